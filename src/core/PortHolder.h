#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovarin {

// The process that holds a listening TCP port.
struct PortHolder {
    std::string program; // its short name as the system lists processes, printable (see below)
    int pid = 0;
};

using PortHolderLookup = std::function<std::optional<PortHolder>(const std::string&, std::uint16_t)>;

// One listening socket of the kernel's TCP tables (`net/tcp` and `net/tcp6` in the proc file system).
struct TcpListener {
    bool any = false;          // bound to every address ("0.0.0.0", or "::", which holds IPv4 too)
    bool ipv4 = false;         // an IPv4 address (plain or mapped) is known
    std::uint32_t address = 0; // IPv4, host order, when `ipv4` and not `any`
    std::uint16_t port = 0;
    unsigned long inode = 0;
};

// The listening sockets in the text of a kernel TCP table: its heading, then one socket a line,
// the local address as the kernel prints it ("0100007F:1F90": each 32-bit word of the address as
// a native integer in hex, then the port). Lines that do not read so are left out.
std::vector<TcpListener> parseTcpListeners(std::string_view table);

// The inodes of the listeners on `port` where a socket bound to `address` (dotted IPv4; empty for
// every address) would clash: on that address, on every address, or anywhere when `address` is
// the wildcard. The exact address comes first. None for an address that does not read as one.
std::vector<unsigned long> clashingInodes(const std::string& address, std::uint16_t port,
                                          const std::vector<TcpListener>& listeners);

// The target of a process's descriptor link that holds the socket `inode`: "socket:[inode]".
std::string socketLinkTarget(unsigned long inode);

// A process id as /proc names its folder: decimal digits only, not 0, within an int.
std::optional<int> parseProcessId(std::string_view text);

// A program's name as it may be shown: its bytes read as UTF-8, every character that is not
// printable (a control such as ESC, a format character such as U+202E, which turns the text
// after it around, a line separator, a byte that is not UTF-8) replaced by U+FFFD. Any process
// picks its own name; this one cannot steer the text it is shown in.
std::string printableProgramName(std::string_view name);

} // namespace dovarin
