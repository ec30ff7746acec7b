/*
 * Names the process that holds a TCP port by joining two views of the proc tree. The socket tables
 * give the inodes of clashing listeners, which become link texts; the process directories are then
 * scanned for a descriptor whose link matches one. The order of the inodes decides which holder
 * wins when several processes match.
 */
#include "system/PortHolders.h"

#include "system/SystemLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace dovarin {

namespace {

namespace fs = std::filesystem;

// The whole of a small system file; nothing when it cannot be opened (errno as the open left it).
std::optional<std::string> readText(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<TcpListener> listeners(const std::string& procRoot) {
    std::vector<TcpListener> all;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        // Cleared so that the warning below cannot report an error left by an earlier call.
        errno = 0;
        const std::optional<std::string> text = readText(procRoot + table);
        if (!text) {
            // A machine without IPv6 has no tcp6; without tcp nobody can be named.
            if (std::strcmp(table, "/net/tcp") == 0)
                qCWarning(lcSystem, "%s%s cannot be read to name a port's holder: %s", procRoot.c_str(), table,
                          std::strerror(errno));
            continue;
        }
        const std::vector<TcpListener> found = parseTcpListeners(*text);
        all.insert(all.end(), found.begin(), found.end());
    }
    return all;
}

// A process that ended meanwhile has no comm to read, and the name passed on is then empty.
std::string programName(const fs::path& processDir) {
    std::ifstream in(processDir / "comm");
    std::string name;
    std::getline(in, name);
    return printableProgramName(name);
}

} // namespace

std::optional<PortHolder> portHolder(const std::string& address, std::uint16_t port,
                                     const std::string& procRoot) {
    const std::vector<unsigned long> inodes = clashingInodes(address, port, listeners(procRoot));
    if (inodes.empty()) return std::nullopt;
    std::vector<std::string> links;
    for (unsigned long inode : inodes)
        links.push_back(socketLinkTarget(inode));

    std::optional<PortHolder> best;
    // One past the last valid rank, meaning no holder yet. With three links it starts at 3; a
    // process matching the third sets it to 2, and a later one matching the first replaces that
    // with 0.
    std::size_t bestRank = links.size();
    std::error_code ec;
    for (const fs::directory_entry& process : fs::directory_iterator(procRoot, ec)) {
        const std::optional<int> pid = parseProcessId(process.path().filename().string());
        if (!pid) continue;
        std::error_code fdError; // another user's process: its descriptors are not ours to see
        for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            std::error_code linkError;
            const std::string target = fs::read_symlink(fd.path(), linkError).string();
            // A descriptor can be closed between the listing and this read, so a failure skips
            // only that entry.
            if (linkError) continue;
            const auto it = std::find(links.begin(), links.end(), target);
            if (it == links.end()) continue;
            const auto rank = static_cast<std::size_t>(it - links.begin());
            if (rank < bestRank) {
                bestRank = rank;
                best = PortHolder{programName(process.path()), *pid};
            }
            break;
        }
        // No later process can beat the first link, so the scan ends.
        if (bestRank == 0) break;
    }
    return best;
}

} // namespace dovarin
