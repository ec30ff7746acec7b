/*
 * Turns IPv4 socket addresses into log text, peerEndpoint asking the system for the address and
 * endpoint formatting it.
 */
#include "net/Endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace dovarin {

QString endpoint(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    // The port is stored in network byte order: bytes 0x1F 0x90 print as 8080.
    return QStringLiteral("%1:%2").arg(QLatin1String(text)).arg(ntohs(address.sin_port));
}

QString peerEndpoint(int fd) {
    sockaddr_in address{};
    socklen_t len = sizeof address;
    // An IPv6 peer also gives "?", since its bytes would misread as sockaddr_in.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0 || address.sin_family != AF_INET)
        return QStringLiteral("?");
    return endpoint(address);
}

} // namespace dovarin
