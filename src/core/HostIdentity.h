#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dovarin {

class HostNotFound : public std::runtime_error {
public:
    explicit HostNotFound(const std::string& name) : std::runtime_error("host not found: " + name) {}
};

// This machine's short host name.
std::string localComputerName();

// The first IPv4 address the system resolver gives for `name`, as dotted text.
// Throws HostNotFound when the name cannot be resolved.
std::string hostToIp(const std::string& name);

struct NetInterface {
    std::string name;
    std::string address;  // dotted IPv4
    bool up = false;
    bool loopback = false;
};

// The IPv4 addresses of this machine's interfaces, in the system's order.
std::vector<NetInterface> localInterfaces();

using Resolver = std::function<std::string(const std::string&)>;
using InterfaceLister = std::function<std::vector<NetInterface>()>;

// The address the local server field starts with: the own name resolved; when that gives a
// loopback alias (as /etc/hosts often maps the host name to 127.0.1.1) and an interface that
// is up and not loopback has an IPv4 address, that address instead. Throws HostNotFound when
// the own name does not resolve.
std::string ownServerAddress(const std::string& ownName, const Resolver& resolve = hostToIp,
                             const InterfaceLister& interfaces = localInterfaces);

} // namespace dovarin
