#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace dovarin {

// The process that holds a listening TCP port.
struct PortHolder {
    std::string program; // its short name, as the system lists processes
    int pid = 0;
};

// Who listens on TCP `port` where a socket bound to `address` (dotted IPv4; empty for every
// address) would clash: a listener on that address, on every address, or anywhere when `address`
// is the wildcard. Found the way `ss -ltnp` finds it: the socket's inode in <procRoot>/net/tcp or
// tcp6, then the process whose <procRoot>/<pid>/fd holds it. Nothing when no listener matches or
// its process is not visible to this user.
std::optional<PortHolder> portHolder(const std::string& address, std::uint16_t port,
                                     const std::string& procRoot = "/proc");

using PortHolderLookup = std::function<std::optional<PortHolder>(const std::string&, std::uint16_t)>;

} // namespace dovarin
