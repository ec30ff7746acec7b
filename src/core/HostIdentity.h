#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
    // Not found on the local network either: it was asked (<name>.local, the servers seen) and no
    // computer there answers to the name. `error` is still the system resolver's own answer.
    bool notOnLan = false;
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

// Told when the servers seen and `<name>.local` give a name two addresses: the name, the address
// `.local` gave, the announced one (which is taken). Called at most once per name and resolver,
// on the lookup's thread.
using LanDisagreement =
    std::function<void(const std::string& name, const std::string& local, const std::string& announced)>;

// Resolves through `system`. When that cannot answer a single-label name, asks `lan` (the servers
// seen on the LAN), then `system` for `<name>.local` (multicast DNS answers there, when the
// resolver has nss-mdns); an empty `lan` is skipped. A name with a dot, or an address, only goes
// through `system`. A server seen on the LAN answers for its name before `.local`: the user was
// offered that name for that server, and on a LAN of computers installed from one image `.local`
// may name another computer. What answers for `.local` is a LAN host's claim too: an address
// another computer cannot have (loopback, multicast...) is passed over. When neither finds the
// name, the answer is `system`'s own for it: not found, or why it could not say (a name server
// that did not answer), marked `notOnLan` when `.local` was asked and nobody answered.
//
// A computer that answers for its own name does so within milliseconds, while a name nobody
// answers for costs the `.local` lookup its whole time-out (5 s with nss-mdns). So `.local` is
// asked on a thread of its own. For a name the servers seen know, it is awaited for `grace`
// only, to tell `disagreed` when it names another address; for one they do not know, to its
// end, with `lan` asked again after it (a server may have been seen meanwhile). The thread owns
// a copy of `system` and ends on its own, even after the answer it was not waited for.
inline constexpr std::chrono::milliseconds kLocalAnswerGrace{250};
Resolver withLanFallback(Resolver system, Resolver lan, std::chrono::milliseconds grace = kLocalAnswerGrace,
                         LanDisagreement disagreed = {});

// `system`, except for `ownName`, this computer's own name, while `renamed` says the LAN knows
// this computer by another (a computer of that name was there first): an answer for it that is
// this computer's loopback (/etc/hosts maps the own name so) is passed over, since on the LAN
// that name is the other computer's.
Resolver withoutOwnOldName(Resolver system, std::string ownName, std::shared_ptr<const std::atomic<bool>> renamed);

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
