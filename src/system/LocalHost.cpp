/*
 * Asks the operating system for this machine's name, a host's IPv4 address and the local
 * interfaces. Both address lookups walk or read a list the C library allocates, pass IPv4 entries
 * through one byte-order helper, and release the list before returning. The functions share no
 * state, so they can be called in any order.
 */
#include "system/LocalHost.h"

#include "system/SystemLog.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dovarin {

namespace {

std::uint32_t hostOrder(const sockaddr* address) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

} // namespace

std::string localComputerName() {
    char buf[256] = {};
    // The last byte stays zero, so a truncated name is still terminated.
    if (gethostname(buf, sizeof buf - 1) != 0) {
        qCWarning(lcSystem, "this computer's name cannot be read: %s", std::strerror(errno));
        return {};
    }
    return shortComputerName(buf);
}

LookupResult hostToIp(const std::string& name) {
    if (name.empty()) return {};
    addrinfo hints{};
    // Restricting results to IPv4 is what makes the cast in hostOrder valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &result);
    // errno carries the cause only for EAI_SYSTEM; other codes are the resolver's own.
    if (rc == EAI_SYSTEM) return LookupResult::failed(LookupError::System, {errno, std::system_category()});
    if (rc == EAI_AGAIN) return LookupResult::failed(LookupError::NoAnswer);
    if (rc != 0 || !result) return {};
    std::string text = dottedIpv4(hostOrder(result->ai_addr));
    freeaddrinfo(result);
    return text;
}

std::vector<NetInterface> localInterfaces() {
    std::vector<NetInterface> list;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) {
        qCWarning(lcSystem, "the network interfaces cannot be listed: %s", std::strerror(errno));
        return list;
    }
    for (ifaddrs* it = all; it; it = it->ifa_next) {
        // An interface without an address has a null ifa_addr.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        NetInterface ni;
        ni.name = it->ifa_name ? it->ifa_name : "";
        ni.address = dottedIpv4(hostOrder(it->ifa_addr));
        ni.up = (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING);
        ni.loopback = it->ifa_flags & IFF_LOOPBACK;
        ni.index = static_cast<int>(if_nametoindex(ni.name.c_str()));
        list.push_back(ni);
    }
    freeifaddrs(all);
    return list;
}

} // namespace dovarin
