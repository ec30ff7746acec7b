/*
 * Defines the desktop layer's log category, enabled from info level up.
 */
#include "desktop/DesktopLog.h"

namespace dovarin {
Q_LOGGING_CATEGORY(lcDesktop, "dovarin.desktop", QtInfoMsg)
} // namespace dovarin
