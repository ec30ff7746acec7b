/*
 * Defines the log category that the TCP client writes to.
 */
#include "net/NetLog.h"

namespace dovarin {
// Debug messages stay off unless logging rules enable them.
Q_LOGGING_CATEGORY(lcNet, "dovarin.net", QtInfoMsg)
} // namespace dovarin
