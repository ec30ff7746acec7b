#pragma once

#include "core/HostIdentity.h"
#include "core/PortHolder.h"
#include "net/TcpClient.h"
#include "net/TcpServer.h"
#include "ui/Dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace dovarin {

// The one place where the window words what the network layers report: each result to the
// message boxes it shows, in order. Each box keeps its fixed text; the cause, in plain words
// naming what the user can act on, goes under it.

// What the window found out about an activation that failed, to name its cause.
struct StartFailurePlace {
    QString address; // as typed; empty for every address
    std::uint16_t port = 0;
    std::optional<PortHolder> holder;      // who holds the port, when it is taken and /proc shows it
    std::vector<std::string> ownAddresses; // this computer's IPv4 addresses
};

// The local server could not listen.
QList<MessageText> startFailureTexts(const ServerResult& result, const StartFailurePlace& place);
// A stop's first time-out, told to the user before the second stop.
QString stopTimedOutText(const ServerResult& result);
// A stop that failed again: the text of the error box.
QString stopFailureText(const ServerResult& result);

// The remote name `name` did not resolve.
QList<MessageText> lookupFailureTexts(const LookupResult& result, const QString& name);
// The connect to `address`, port `port`, failed; `boundMs` is the connect's bound that was in
// force (0 or less: none of our own).
MessageText connectFailureText(const ConnectResult& result, const QString& address, std::uint16_t port,
                               int boundMs);
// The send to `address` failed: a line too long (nothing sent), or a connection gone; a message
// cut on its way says how much of it arrived. `boundMs` is the send's bound that was in force.
MessageText sendFailureText(const SendResult& result, const QString& address, int boundMs);

} // namespace dovarin
