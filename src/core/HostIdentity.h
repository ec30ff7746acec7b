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
    std::string address; // dotted IPv4
    bool up = false;
    bool loopback = false;
    int index = 0; // the system's interface index, 0 when unknown
};

// The IPv4 addresses of this machine's interfaces, in the system's order.
std::vector<NetInterface> localInterfaces();

using Resolver = std::function<std::string(const std::string&)>;
using InterfaceLister = std::function<std::vector<NetInterface>()>;

// Whether `name` is one label that a LAN may know: not empty, no dot, and not a number the
// resolver reads as an address ("3232235777" is one, as "10.0.0.7" is).
bool isSingleLabelName(const std::string& name);

// Resolves through `system`. When that cannot answer a single-label name, asks `system` for
// `<name>.local` (multicast DNS answers there, when the resolver has nss-mdns), then `lan` (the
// servers seen on the LAN); an empty `lan` is skipped. A name with a dot, or an address, only goes
// through `system`. Throws HostNotFound for the name as given when none answers.
Resolver withLanFallback(Resolver system, Resolver lan);

// The index of the interface that holds `address`, for a service announced on that address
// alone; -1 (every interface) for an empty address, the wildcard, or one no interface holds.
int interfaceIndexOf(const std::string& address, const std::vector<NetInterface>& interfaces);

// The address the local server field starts with: the own name resolved; when that gives a
// loopback alias (as /etc/hosts often maps the host name to 127.0.1.1) and an interface that
// is up and not loopback has an IPv4 address, that address instead. Throws HostNotFound when
// the own name does not resolve.
std::string ownServerAddress(const std::string& ownName, const Resolver& resolve = hostToIp,
                             const InterfaceLister& interfaces = localInterfaces);

} // namespace dovarin
