/*
 * Finds the process behind a listening TCP port by joining two views of the proc tree. The socket
 * tables are parsed into Listening records, filtered down to those that clash with the wanted
 * address and port, and reduced to socket inodes ordered from best match to worst. portHolder then
 * walks the process directories, comparing descriptor links with those inodes, and keeps the
 * process whose inode stands earliest in the list. Malformed table lines and unreadable
 * descriptors are skipped, so the result is best effort.
 */
#include "core/PortHolder.h"

#include "core/HostIdentity.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace dovarin {

namespace {

namespace fs = std::filesystem;

constexpr char kListenState[] = "0A";

struct Listening {
    bool any = false;          // bound to every address
    std::uint32_t address = 0; // IPv4, host order, when not `any`
    bool ipv4 = false;         // an IPv4 address (plain or mapped) is known
    std::uint16_t port = 0;
    unsigned long inode = 0;
};

// The kernel prints each 32-bit word of an address as a native integer in hex.
std::optional<std::uint32_t> hexWord(const std::string& text) {
    // Exactly 8 digits fit in 32 bits, so the cast below loses nothing.
    if (text.size() != 8) return std::nullopt;
    try {
        return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
    } catch (...) {
        return std::nullopt;
    }
}

// "0100007F:1F90" (tcp) or 32 hex digits and a port (tcp6).
bool parseLocal(const std::string& field, Listening& l) {
    const auto colon = field.find(':');
    if (colon == std::string::npos) return false;
    const std::string hex = field.substr(0, colon);
    try {
        l.port = static_cast<std::uint16_t>(std::stoul(field.substr(colon + 1), nullptr, 16));
    } catch (...) {
        return false;
    }
    if (hex.size() == 8) {
        const auto word = hexWord(hex);
        if (!word) return false;
        in_addr a{};
        a.s_addr = *word;
        l.address = ntohl(a.s_addr);
        l.any = l.address == 0;
        l.ipv4 = true;
        return true;
    }
    if (hex.size() != 32) return false;
    in6_addr a{};
    for (int i = 0; i < 4; ++i) {
        const auto word = hexWord(hex.substr(static_cast<std::size_t>(i) * 8, 8));
        if (!word) return false;
        // Copied word by word without swapping: each native integer already lays its four bytes
        // down in network order.
        std::memcpy(a.s6_addr + i * 4, &*word, 4);
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&a)) {
        l.any = true; // a dual-stack listener on "::" holds the IPv4 port too
        return true;
    }
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        std::uint32_t v4 = 0;
        std::memcpy(&v4, a.s6_addr + 12, 4);
        l.address = ntohl(v4);
        l.ipv4 = true;
    }
    // Any other IPv6 address is still a valid entry, but with `ipv4` false it can clash only with
    // a wildcard request.
    return true;
}

std::vector<Listening> listeners(const std::string& table) {
    std::vector<Listening> found;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::array<std::string, 10> f;
        // A short line leaves the remaining fields empty; an empty inode field then makes stoul
        // throw and the line is skipped.
        for (std::string& field : f)
            fields >> field;
        Listening l;
        if (f[3] != kListenState || !parseLocal(f[1], l)) continue;
        try {
            l.inode = std::stoul(f[9]);
        } catch (...) {
            continue;
        }
        if (l.inode != 0) found.push_back(l);
    }
    return found;
}

// The inodes of the listeners that clash, the exact address first.
std::vector<unsigned long> clashingInodes(const std::string& address, std::uint16_t port,
                                          const std::string& procRoot) {
    std::uint32_t wanted = 0;
    if (!address.empty()) {
        const auto parsed = parseIpv4(address);
        if (!parsed) return {};
        wanted = *parsed;
    }
    std::vector<unsigned long> exact, wide;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        for (const Listening& l : listeners(procRoot + table)) {
            if (l.port != port) continue;
            // With `wanted` 0 this branch cannot match, since a zero address is marked `any`;
            // every listener on the port then goes to `wide`.
            if (l.ipv4 && !l.any && l.address == wanted)
                exact.push_back(l.inode);
            else if (l.any || wanted == 0)
                wide.push_back(l.inode);
        }
    }
    // The position in this list becomes the rank in portHolder, so exact matches must stay in
    // front.
    exact.insert(exact.end(), wide.begin(), wide.end());
    return exact;
}

std::string programName(const fs::path& processDir) {
    std::ifstream in(processDir / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

} // namespace

std::optional<PortHolder> portHolder(const std::string& address, std::uint16_t port,
                                     const std::string& procRoot) {
    const std::vector<unsigned long> inodes = clashingInodes(address, port, procRoot);
    if (inodes.empty()) return std::nullopt;
    std::vector<std::string> links;
    // Same text as the kernel gives for a socket's descriptor link, so links can be compared as
    // plain strings.
    for (unsigned long inode : inodes)
        links.push_back("socket:[" + std::to_string(inode) + "]");

    std::optional<PortHolder> best;
    // One past the worst rank, so the first match of any kind is accepted.
    std::size_t bestRank = links.size();
    // With an error code, a root that cannot be opened gives an empty loop instead of an
    // exception.
    std::error_code ec;
    for (const fs::directory_entry& process : fs::directory_iterator(procRoot, ec)) {
        const std::string pidText = process.path().filename().string();
        if (pidText.empty() || !std::all_of(pidText.begin(), pidText.end(),
                                            [](unsigned char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::error_code fdError; // another user's process: its descriptors are not ours to see
        for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            std::error_code linkError;
            const std::string target = fs::read_symlink(fd.path(), linkError).string();
            // A descriptor may be closed between listing and reading it; that one is passed over.
            if (linkError) continue;
            const auto it = std::find(links.begin(), links.end(), target);
            if (it == links.end()) continue;
            const auto rank = static_cast<std::size_t>(it - links.begin());
            // Strictly less: when several processes share one socket, as after a fork, the first
            // one listed is kept.
            if (rank < bestRank) {
                bestRank = rank;
                best = PortHolder{programName(process.path()), std::stoi(pidText)};
            }
            break;
        }
        // Nothing can beat rank 0, so the remaining processes need no look.
        if (bestRank == 0) break;
    }
    return best;
}

} // namespace dovarin
