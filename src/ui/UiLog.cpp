/*
 * Defines the "dovarin.ui" logging category, with debug messages off by default.
 */
#include "ui/UiLog.h"

namespace dovarin {
Q_LOGGING_CATEGORY(lcUi, "dovarin.ui", QtInfoMsg)
} // namespace dovarin
