/*
 * Finds out who this machine is on the network and turns names into IPv4 addresses. Text addresses
 * become host-order numbers through parseIpv4, which the range check works on, and go back to text
 * through dotted. Lookups travel as LookupResult, so a failure keeps its reason while
 * withLanFallback tries further sources and ownServerAddress swaps a loopback answer for an
 * interface address. No state is kept between calls: each one asks the system or the resolver it
 * was given.
 */
#include "core/HostIdentity.h"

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

std::string dotted(const in_addr& addr) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

} // namespace

std::string localComputerName() {
    char buf[256] = {};
    // One byte is held back so that a name cut to fit still ends in a zero.
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    std::string name(buf);
    // The short name, as peers on the LAN know the machine.
    if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    return name;
}

std::optional<std::uint32_t> parseIpv4(std::string_view text) {
    std::uint32_t value = 0;
    std::size_t i = 0;
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        unsigned number = 0;
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            number = number * 10 + static_cast<unsigned>(text[i] - '0');
            // Checked after each digit, so a long run of digits can't overflow, while leading
            // zeros pass.
            if (number > 255) return std::nullopt;
            ++i;
        }
        if (i == start) return std::nullopt;
        value = (value << 8) | number;
    }
    if (i != text.size()) return std::nullopt;
    return value;
}

LookupResult hostToIp(const std::string& name) {
    if (name.empty()) return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With one socket type the resolver doesn't list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &result);
    // EAI_SYSTEM leaves the reason in errno, so it is taken before another call can change it.
    if (rc == EAI_SYSTEM) return LookupResult::failed(LookupError::System, {errno, std::system_category()});
    if (rc == EAI_AGAIN) return LookupResult::failed(LookupError::NoAnswer);
    if (rc != 0 || !result) return {};
    std::string text = dotted(reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr);
    freeaddrinfo(result);
    return text;
}

std::vector<NetInterface> localInterfaces() {
    std::vector<NetInterface> list;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return list;
    for (ifaddrs* it = all; it; it = it->ifa_next) {
        // An interface without an address has a null ifa_addr. Entries come per address, so one
        // interface may be listed twice.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        NetInterface ni;
        ni.name = it->ifa_name ? it->ifa_name : "";
        ni.address = dotted(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr);
        ni.up = (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING);
        ni.loopback = it->ifa_flags & IFF_LOOPBACK;
        ni.index = static_cast<int>(if_nametoindex(ni.name.c_str()));
        list.push_back(ni);
    }
    freeifaddrs(all);
    return list;
}

bool isSingleLabelName(const std::string& name) {
    in_addr address{};
    return !name.empty() && name.find('.') == std::string::npos && inet_aton(name.c_str(), &address) == 0;
}

bool isPlausibleComputerName(std::string_view name) {
    constexpr std::size_t kMaxComputerNameLength = 15; // as Windows names them
    if (name.empty() || name.size() > kMaxComputerNameLength) return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_';
        if (!allowed) return false;
    }
    // The character test lets "12345" through; this rejects it, since inet_aton reads it as an
    // address.
    return isSingleLabelName(std::string(name));
}

bool isLanUnicastAddress(std::uint32_t address) {
    const std::uint32_t first = address >> 24;
    return first != 0 && first != 127 && first < 224;
}

std::optional<std::string> lanUnicastAddress(std::string_view text) {
    const std::optional<std::uint32_t> address = parseIpv4(text);
    if (!address || !isLanUnicastAddress(*address)) return std::nullopt;
    in_addr network{};
    network.s_addr = htonl(*address);
    return dotted(network);
}

Resolver withLanFallback(Resolver system, Resolver lan) {
    return [system = std::move(system), lan = std::move(lan)](const std::string& name) -> LookupResult {
        LookupResult found = system(name);
        if (found || !isSingleLabelName(name)) return found;
        if (LookupResult local = system(name + ".local")) {
            // An unusable claim doesn't end the search; it falls through to `lan`.
            if (auto address = lanUnicastAddress(local.address)) return *address;
        }
        // Without `lan` the first failure is returned, its reason intact; otherwise the answer of
        // `lan` replaces it, even a failure.
        if (!lan) return found;
        return lan(name);
    };
}

int interfaceIndexOf(const std::string& address, const std::vector<NetInterface>& interfaces) {
    if (address.empty() || address == "0.0.0.0") return -1;
    for (const NetInterface& ni : interfaces) {
        // Index 0 means the system gave none, so such an entry can't match.
        if (ni.address == address && ni.index > 0) return ni.index;
    }
    return -1;
}

LookupResult ownServerAddress(const std::string& ownName, const Resolver& resolve,
                              const InterfaceLister& interfaces) {
    LookupResult own = resolve(ownName);
    if (!own || own.address.rfind("127.", 0) != 0) return own;
    for (const NetInterface& ni : interfaces()) {
        if (ni.up && !ni.loopback && ni.address.rfind("127.", 0) != 0) return ni.address;
    }
    // With no usable interface, as when offline, the loopback address stands.
    return own;
}

} // namespace dovarin
