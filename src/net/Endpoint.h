#pragma once

#include <QString>

struct sockaddr_in;

namespace dovarin {

// "a.b.c.d:port", for the log.
QString endpoint(const sockaddr_in& address);
// The other end of the connected socket `fd`, the same way; "?" when the system will not say.
QString peerEndpoint(int fd);

} // namespace dovarin
