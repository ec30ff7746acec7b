#pragma once

#include "core/HostIdentity.h"
#include "net/TcpClient.h"
#include "net/TcpServer.h"

#include <QString>
#include <QStringList>

namespace dovarin {

// The one place where the window words what the network layers report: each result to the
// French text its message box shows, one text per box, in order.

// The local server could not listen, whatever the cause.
QStringList startFailureTexts(const ServerResult& result);
// A stop's first time-out, told to the user before the second stop.
QString stopTimedOutText(const ServerResult& result);
// A stop that failed again: the text of the error box.
QString stopFailureText(const ServerResult& result);

// The remote name did not resolve.
QStringList lookupFailureTexts(const LookupResult& result);
// The connect failed, whatever the cause.
QString connectFailureText(const ConnectResult& result);
// The send failed: a line too long (nothing sent), or a connection gone.
QString sendFailureText(const SendResult& result);

} // namespace dovarin
