#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dovarin {

// The TCP port every chat server listens on, and every client connects to.
inline constexpr std::uint16_t kChatPort = 8080;
// Most bytes that may stand before the LF of one line, a CR just before it included.
inline constexpr std::size_t kMaxLineLength = 16384;
// Largest single receive of the reader.
inline constexpr std::size_t kReceiveChunk = 32768;

// Fields 1 to 6 of a chat line: name, " (", time, ")>>> ", message. The writer adds CR LF.
std::string formatChatLine(std::string_view name, std::string_view time, std::string_view message);

// How many bytes the longest piece of a line text stands over what a reader takes, measured as
// the reader will once the writer has added CR LF: each piece up to its LF, a CR before it
// included. 0 when every piece fits, as at most 16,383 bytes of text before a CR LF do.
std::size_t excessOverLineLimit(std::string_view lineText);

enum class ReadOutcome {
    Line,    // a line, without its terminator (may be empty)
    CutLine, // the start of a line whose end never came: the connection was cut under it
    End,     // the connection ended with nothing buffered
    Failure, // over-long line, or a receive error other than a close or a cut
};

// What a Receiver returns besides a count of bytes: the peer closed its side (FIN), having said
// all it meant to; or the connection was cut (reset, aborted, its computer vanished, or shut down
// by this side), so whatever the peer was sending may not be whole.
inline constexpr long kReceiveClosed = 0;
inline constexpr long kReceiveCut = -2;

// One receive for the reader: fills at most `capacity` bytes of `buffer` and returns how many
// arrived, kReceiveClosed, kReceiveCut, or another negative value for any other failure. It may
// block without time limit.
using Receiver = std::function<long(char* buffer, std::size_t capacity)>;

// The per-connection state of readChatLine, free of sockets: the buffer of received bytes
// that no read has consumed yet, and how it is cut into lines.
class LineReader {
public:
    LineReader();
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // One readChatLine call. Buffered complete lines are returned without receiving. When the
    // peer closes after a partial line, those bytes come back as the last Line; when the
    // connection is cut after one, as a CutLine. Either way isClosed() is then true and the next
    // call reports End. After End or Failure nothing is received any more.
    ReadOutcome read(std::string& line, const Receiver& receive);

    // Received bytes not yet returned as a line.
    std::size_t buffered() const { return end_ - begin_; }
    // The peer's close or a failure has been seen: the connection has nothing more to give.
    bool isClosed() const { return state_ != State::Open; }
    // Bytes searched for the LF so far; never more than the bytes received.
    std::uint64_t scannedBytes() const { return scannedTotal_; }

private:
    enum class State { Open, Ended, Failed };
    ReadOutcome fail();
    // The position of the next LF in the buffer, searching only what is new.
    std::optional<std::size_t> findLineFeed();
    // The bytes before the LF at `lfPos` (a CR before it dropped), or a failure when too many.
    ReadOutcome takeLine(std::size_t lfPos, std::string& line);
    // Takes the buffer at the first receive, and moves what is left to its start.
    void makeRoom();
    // The connection ended: what the peer sent last without an LF is its last line, whole when
    // it closed, cut when the connection was cut.
    ReadOutcome takeLastPiece(std::string& line, ReadOutcome asWhat);

    std::unique_ptr<char[]> buf_; // kMaxLineLength + kReceiveChunk bytes, taken at the first receive
    std::size_t begin_ = 0;       // first unconsumed byte
    std::size_t scan_ = 0;        // bytes in [begin_, scan_) are known to hold no LF
    std::size_t end_ = 0;         // one past the last received byte
    std::uint64_t scannedTotal_ = 0;
    State state_ = State::Open;
};

} // namespace dovarin
