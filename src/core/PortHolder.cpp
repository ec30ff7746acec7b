/*
 * Turns the text of the kernel's TCP tables into listeners, picks those that would clash with a
 * wanted address and port, and supplies small helpers for tracing a socket to a process.
 * parseTcpListeners reads each row through parseLocal; its result is what clashingInodes takes,
 * and socketLinkTarget spells an inode from there as a descriptor link's target. The functions
 * share no state, so callers bring the text and order the steps.
 */
#include "core/PortHolder.h"

#include "core/HostIdentity.h"

#include <QList>
#include <QString>

#include <array>
#include <charconv>
#include <cstring>
#include <sstream>

namespace dovarin {

namespace {

constexpr std::string_view kListenState = "0A";

// A whole field of hex or decimal digits, nothing else, within T.
template <typename T>
std::optional<T> wholeNumber(std::string_view text, int base) {
    // from_chars stops at the first odd character without an error, so the end is compared too:
    // "12x" is refused.
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// The four bytes of one address word as the kernel printed it: a native integer, so its bytes in
// memory are the address's bytes in network order.
std::array<unsigned char, 4> wordBytes(std::string_view hex) {
    // On a little-endian machine "0100007F" reads as 0x0100007F and lies in memory as 7F 00 00 01,
    // which is 127.0.0.1.
    std::array<unsigned char, 4> bytes{};
    const std::optional<std::uint32_t> word = wholeNumber<std::uint32_t>(hex, 16);
    if (word) std::memcpy(bytes.data(), &*word, bytes.size());
    return bytes;
}

// Guards wordBytes, whose zero bytes for an unreadable word would otherwise pass for part of a
// wildcard address.
bool isHexWords(std::string_view hex) {
    return (hex.size() == 8 || hex.size() == 32) &&
           hex.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::uint32_t networkOrder(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

// "0100007F:1F90" (tcp) or 32 hex digits and a port (tcp6).
bool parseLocal(std::string_view field, TcpListener& l) {
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view hex = field.substr(0, colon);
    const std::optional<std::uint16_t> port = wholeNumber<std::uint16_t>(field.substr(colon + 1), 16);
    if (!port || !isHexWords(hex)) return false;
    l.port = *port;
    std::array<unsigned char, 16> address{};
    for (std::size_t i = 0; i < hex.size() / 8; ++i) {
        const std::array<unsigned char, 4> word = wordBytes(hex.substr(i * 8, 8));
        std::memcpy(address.data() + i * 4, word.data(), word.size());
    }
    if (hex.size() == 8) {
        l.address = networkOrder(address.data());
        l.any = l.address == 0;
        l.ipv4 = true;
        return true;
    }
    const auto zeroes = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (address[i] != 0) return false;
        return true;
    };
    if (zeroes(0, 16)) {
        l.any = true; // a dual-stack listener on "::" holds the IPv4 port too
        return true;
    }
    if (zeroes(0, 10) && address[10] == 0xFF && address[11] == 0xFF) { // ::ffff:a.b.c.d
        l.address = networkOrder(address.data() + 12);
        l.ipv4 = true;
    }
    // An IPv6 address that is neither, such as ::1, succeeds with no flag set, so clashingInodes
    // counts it only against a wildcard.
    return true;
}

} // namespace

std::vector<TcpListener> parseTcpListeners(std::string_view table) {
    std::vector<TcpListener> found;
    std::istringstream in{std::string(table)};
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // A short line leaves its last fields empty, and an empty state or inode is refused below.
        std::array<std::string, 10> f;
        for (std::string& field : f)
            fields >> field;
        TcpListener l;
        if (f[3] != kListenState || !parseLocal(f[1], l)) continue;
        const std::optional<unsigned long> inode = wholeNumber<unsigned long>(f[9], 10);
        if (inode && *inode != 0) {
            l.inode = *inode;
            found.push_back(l);
        }
    }
    return found;
}

std::vector<unsigned long> clashingInodes(const std::string& address, std::uint16_t port,
                                          const std::vector<TcpListener>& listeners) {
    // Zero means every address; text that cannot be read returns early rather than pass for that.
    std::uint32_t wanted = 0;
    if (!address.empty()) {
        const auto parsed = parseIpv4(address);
        if (!parsed) return {};
        wanted = *parsed;
    }
    std::vector<unsigned long> exact, wide;
    for (const TcpListener& l : listeners) {
        if (l.port != port) continue;
        if (l.ipv4 && !l.any && l.address == wanted)
            exact.push_back(l.inode);
        else if (l.any || wanted == 0)
            wide.push_back(l.inode);
    }
    exact.insert(exact.end(), wide.begin(), wide.end());
    return exact;
}

std::string socketLinkTarget(unsigned long inode) {
    return "socket:[" + std::to_string(inode) + "]";
}

std::optional<int> parseProcessId(std::string_view text) {
    // from_chars takes a minus sign for an int, so "-5" has to be refused here; empty text gets
    // past this and fails in wholeNumber.
    if (text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const std::optional<int> pid = wholeNumber<int>(text, 10);
    if (!pid || *pid == 0) return std::nullopt;
    return pid;
}

std::string printableProgramName(std::string_view name) {
    // Invalid UTF-8 comes out of fromUtf8 as U+FFFD already.
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    QString shown;
    // Goes by code points, not UTF-16 units, so a character beyond U+FFFF is judged whole, not as
    // two surrogates.
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        // isPrint accepts the line and paragraph separators, so they are excluded by category.
        const bool printable = QChar::isPrint(c) && category != QChar::Separator_Line &&
                               category != QChar::Separator_Paragraph;
        shown += printable ? QString::fromUcs4(&c, 1) : QString(QChar::ReplacementCharacter);
    }
    return shown.toStdString();
}

} // namespace dovarin
