#pragma once

#include "core/PortHolder.h"

#include <cstdint>
#include <optional>
#include <string>

namespace dovarin {

// Who listens on TCP `port` where a socket bound to `address` (dotted IPv4; empty for every
// address) would clash (see clashingInodes). Found the way `ss -ltnp` finds it: the socket's
// inode in <procRoot>/net/tcp or tcp6, then the process whose <procRoot>/<pid>/fd holds it, named
// by its <procRoot>/<pid>/comm made printable. Nothing when no listener matches or its process is
// not visible to this user.
std::optional<PortHolder> portHolder(const std::string& address, std::uint16_t port,
                                     const std::string& procRoot = "/proc");

} // namespace dovarin
