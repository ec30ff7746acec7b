/*
 * Defines the system layer's log category, with debug messages off by default.
 */
#include "system/SystemLog.h"

namespace dovarin {
Q_LOGGING_CATEGORY(lcSystem, "dovarin.system", QtInfoMsg)
} // namespace dovarin
