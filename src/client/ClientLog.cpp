/*
 * Defines the client layer's log category, debug lines off by default.
 */
#include "client/ClientLog.h"

namespace dovarin {
Q_LOGGING_CATEGORY(lcClient, "dovarin.client", QtInfoMsg)
} // namespace dovarin
