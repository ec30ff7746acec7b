#pragma once

#include "core/HostIdentity.h"
#include "net/TcpClient.h"

#include <QString>

namespace dovarin {

// One warning line for a failure the client half shows, with the system's error and the address:
// the message box tells the user, the log keeps it for whoever looks later. Never the message.
void logLookupFailure(const LookupResult& result);
void logSendFailure(const SendResult& result, const QString& address);

} // namespace dovarin
