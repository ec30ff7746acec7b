#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace dovarin {

enum class LookupError {
    None,
    NotFound, // no resolver knows the name
    NoAnswer, // the name server did not answer (EAI_AGAIN), or the lookup outlasted its bound
    System,   // the resolver failed on a system error (kept in `cause`)
};

// The answer to a name lookup: the address found, or why there is none.
struct LookupResult {
    LookupResult() = default; // not found
    // Found: a resolver returns the address it found.
    LookupResult(std::string dottedAddress) : address(std::move(dottedAddress)), error(LookupError::None) {}
    static LookupResult failed(LookupError error, std::error_code cause = {}) {
        LookupResult r;
        r.error = error;
        r.cause = cause;
        return r;
    }

    std::string address; // dotted IPv4, when found
    LookupError error = LookupError::NotFound;
    std::error_code cause;
    explicit operator bool() const { return error == LookupError::None; }
};

// The short name of a host, as peers on the LAN know it: `hostName` up to its first dot.
std::string shortComputerName(std::string_view hostName);

// Four dot-separated whole numbers from 0 to 255, each read in decimal ("127.000.000.001" is
// 127.0.0.1, "010.0.0.1" is 10.0.0.1), nothing before or after: the address in host order.
std::optional<std::uint32_t> parseIpv4(std::string_view text);
// The longest text parseIpv4 reads ("255.255.255.255"): what an address field holds.
inline constexpr int kIpv4TextLength = 15;

// The dotted text of `address` (host order), each number without leading zeros.
std::string dottedIpv4(std::uint32_t address);

struct NetInterface {
    std::string name;
    std::string address; // dotted IPv4
    bool up = false;
    bool loopback = false;
    int index = 0; // the system's interface index, 0 when unknown
};

using Resolver = std::function<LookupResult(const std::string&)>;
using InterfaceLister = std::function<std::vector<NetInterface>()>;

// Whether `name` is one label that a LAN may know: not empty, no dot, and not a number the
// resolver reads as an address ("3232235777", "0xC0A80101" and "030052000401" are ones, as
// "10.0.0.7" is).
bool isSingleLabelName(const std::string& name);

// Whether a name the LAN announces may be shown and looked up as a computer's: 1 to 15 ASCII
// letters, digits, hyphens and underscores, and a single-label name. That leaves out every
// control, format, direction and look-alike character a host could use to pass for another.
bool isPlausibleComputerName(std::string_view name);

// Whether `address` (host order) is one that another computer on the LAN can have: a unicast
// IPv4 address, so not in 0.0.0.0/8 (unspecified), 127.0.0.0/8 (this machine's loopback),
// 224.0.0.0/4 (multicast) or 240.0.0.0/4 (reserved, and the broadcast 255.255.255.255).
// Link-local 169.254.0.0/16 is one: cabled pairs without DHCP use it.
bool isLanUnicastAddress(std::uint32_t address);

// The dotted text of a LAN host's claimed address, when it is one another computer can have
// (see above); nothing otherwise, and for anything that is not an IPv4 address.
std::optional<std::string> lanUnicastAddress(std::string_view text);

// Resolves through `system`. When that cannot answer a single-label name, asks `system` for
// `<name>.local` (multicast DNS answers there, when the resolver has nss-mdns), then `lan` (the
// servers seen on the LAN); an empty `lan` is skipped. A name with a dot, or an address, only goes
// through `system`. What answers for `.local` is a LAN host's claim: an address another computer
// cannot have (loopback, multicast...) is passed over. When neither finds the name, the answer is
// `system`'s own for it: not found, or why it could not say (a name server that did not answer).
//
// A computer that answers for its own name does so within milliseconds, while a name nobody
// answers for costs the `.local` lookup its whole time-out (5 s with nss-mdns). So with a `lan`,
// `.local` is asked on a thread of its own and awaited for `grace` only; past that,
// `lan` answers if it knows the name, else the `.local` answer is awaited after all. The thread
// owns a copy of `system` and ends on its own, even after the answer it was not waited for.
// How long withLanFallback waits for a `.local` answer before the servers seen may answer.
inline constexpr std::chrono::milliseconds kLocalAnswerGrace{250};
Resolver withLanFallback(Resolver system, Resolver lan, std::chrono::milliseconds grace = kLocalAnswerGrace);

// The index of the interface that holds `address`, for a service announced on that address
// alone; -1 (every interface) for an empty address, the wildcard, or one no interface holds.
int interfaceIndexOf(const std::string& address, const std::vector<NetInterface>& interfaces);

// The address the local server field starts with: the own name resolved; when that gives a
// loopback alias (as /etc/hosts often maps the host name to 127.0.1.1) and an interface that
// is up and not loopback has an IPv4 address, that address instead. Not found when the own name
// does not resolve.
LookupResult ownServerAddress(const std::string& ownName, const Resolver& resolve,
                              const InterfaceLister& interfaces);

} // namespace dovarin
