#include "core/HostIdentity.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace dovarin {

namespace {

// The value of `c` as a digit in `base`, or -1.
int digitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value < base ? value : -1;
}

// Whether the resolver reads a text without dots as an address: one number of 32 bits at most,
// written as C writes it (decimal; octal after a 0; hex after 0x), with nothing after it.
bool isOneNumberAddress(std::string_view text) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    int base = 10;
    std::size_t i = 0;
    if (text[0] == '0') {
        base = 8;
        i = 1;
        // "0x" needs a hex digit after it; otherwise the number is the 0 and "x..." follows it.
        if (text.size() > 2 && (text[1] == 'x' || text[1] == 'X') && digitValue(text[2], 16) >= 0) {
            base = 16;
            i = 2;
        }
    }
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i], base);
        if (digit < 0) return false;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFu) return false;
    }
    return true;
}

} // namespace

std::string shortComputerName(std::string_view hostName) {
    return std::string(hostName.substr(0, hostName.find('.')));
}

std::string dottedIpv4(std::uint32_t address) {
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
           std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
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

bool isSingleLabelName(const std::string& name) {
    return !name.empty() && name.find('.') == std::string::npos && !isOneNumberAddress(name);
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
    return dottedIpv4(*address);
}

namespace {

// A wait on a resolver that never returns still ends: long after any resolver's own time-out
// (multicast DNS gives up after 5 s, DNS after its attempts) and the lookup's own bound.
constexpr std::chrono::seconds kLocalAnswerBound{30};

// One `.local` lookup on a thread of its own, shared by that thread and the lookup waiting for it.
class LocalLookup {
public:
    static std::shared_ptr<LocalLookup> start(const Resolver& system, const std::string& name) {
        auto lookup = std::shared_ptr<LocalLookup>(new LocalLookup);
        try {
            std::thread([lookup, system, name] { lookup->end(ask(system, name)); }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: asked here, with nothing to answer meanwhile.
            lookup->end(ask(system, name));
        }
        return lookup;
    }

    // The answer, once there; nothing when `bound` passed first.
    std::optional<LookupResult> waitFor(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, bound, [this] { return answer_.has_value(); });
        return answer_;
    }

private:
    LocalLookup() = default;

    static LookupResult ask(const Resolver& system, const std::string& name) {
        try {
            return system(name);
        } catch (...) {
            // Whatever the resolver throws reads as no answer: leaving this thread, it would end
            // the program.
            return LookupResult::failed(LookupError::NoAnswer);
        }
    }
    void end(LookupResult answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
        ended_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<LookupResult> answer_;
};

// What a `.local` answer may be taken for: a LAN host's claim, so an address another computer can have.
std::optional<std::string> lanClaim(const LookupResult& local) {
    return local ? lanUnicastAddress(local.address) : std::nullopt;
}

} // namespace

Resolver withLanFallback(Resolver system, Resolver lan, std::chrono::milliseconds grace,
                         LanDisagreement disagreed) {
    struct Told {
        std::mutex mutex;
        std::set<std::string> names;
    };
    auto told = std::make_shared<Told>();
    return [system = std::move(system), lan = std::move(lan), grace, disagreed = std::move(disagreed),
            told](const std::string& name) -> LookupResult {
        LookupResult found = system(name);
        if (found || !isSingleLabelName(name)) return found;
        const LookupResult seen = lan ? lan(name) : LookupResult{};
        const std::shared_ptr<LocalLookup> local = LocalLookup::start(system, name + ".local");
        if (seen) {
            // What the user was offered for this name; `.local` is only checked against it.
            const std::optional<LookupResult> answer = local->waitFor(grace);
            const std::optional<std::string> other = answer ? lanClaim(*answer) : std::nullopt;
            if (other && *other != seen.address && disagreed) {
                bool first = false;
                {
                    std::lock_guard lock(told->mutex);
                    first = told->names.insert(name).second;
                }
                if (first) disagreed(name, *other, seen.address);
            }
            return seen;
        }
        const std::optional<LookupResult> answer = local->waitFor(kLocalAnswerBound);
        if (answer) {
            if (auto address = lanClaim(*answer)) return *address;
        }
        if (lan) {
            if (LookupResult seen = lan(name)) return seen;
        }
        found.notOnLan = answer && answer->error == LookupError::NotFound;
        return found;
    };
}

Resolver withoutOwnOldName(Resolver system, std::string ownName, std::shared_ptr<const std::atomic<bool>> renamed) {
    const auto sameName = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    return [system = std::move(system), ownName = std::move(ownName), renamed = std::move(renamed),
            sameName](const std::string& name) -> LookupResult {
        LookupResult found = system(name);
        const bool loopback = found && found.address.rfind("127.", 0) == 0;
        if (loopback && renamed && *renamed && sameName(name, ownName)) return {};
        return found;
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
