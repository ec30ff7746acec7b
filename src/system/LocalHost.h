#pragma once

#include "core/HostIdentity.h"

#include <string>
#include <vector>

namespace dovarin {

// This machine's short host name (gethostname, up to its first dot); empty when the system does
// not give it, which the log then says.
std::string localComputerName();

// The first IPv4 address the system resolver (getaddrinfo) gives for `name`, as dotted text; or
// why none: not found, no answer from the name server (EAI_AGAIN), or a system error.
LookupResult hostToIp(const std::string& name);

// The IPv4 addresses of this machine's interfaces (getifaddrs), in the system's order; none when
// the system does not list them, which the log then says.
std::vector<NetInterface> localInterfaces();

} // namespace dovarin
