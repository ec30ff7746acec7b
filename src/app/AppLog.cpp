/*
 * Defines the application's log category; by default its debug messages stay off.
 */
#include "app/AppLog.h"

namespace dovarin {
Q_LOGGING_CATEGORY(lcApp, "dovarin.app", QtInfoMsg)
} // namespace dovarin
