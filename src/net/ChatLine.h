#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dovarin {

// Most bytes that may stand before the LF of one line, a CR just before it included.
inline constexpr std::size_t MaxLineLength = 16384;
// Largest single receive of the reader.
inline constexpr std::size_t ReceiveChunk = 32768;

// Fields 1 to 6 of a chat line: name, " (", time, ")>>> ", message. The writer adds CR LF.
std::string FormatChatLine(std::string_view name, std::string_view time, std::string_view message);

enum class ReadOutcome {
    Line,     // a line, without its terminator (may be empty)
    End,      // the peer closed (or the connection was shut down) with nothing buffered
    Failure,  // over-long line, or a receive error other than abort/reset/shutdown
};

} // namespace dovarin
