#include "core/ChatLine.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace dovarin {

std::string formatChatLine(std::string_view name, std::string_view time, std::string_view message) {
    std::string line;
    line.reserve(name.size() + time.size() + message.size() + 7);
    line.append(name);
    line.append(" (");
    line.append(time);
    line.append(")>>> ");
    line.append(message);
    return line;
}

std::size_t excessOverLineLimit(std::string_view lineText) {
    std::size_t worst = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = lineText.find('\n', start);
        // The last piece ends at the CR LF the writer adds: its CR counts too.
        const std::size_t beforeLf = lf == std::string_view::npos ? lineText.size() - start + 1 : lf - start;
        if (beforeLf > kMaxLineLength) worst = std::max(worst, beforeLf - kMaxLineLength);
        if (lf == std::string_view::npos) return worst;
        start = lf + 1;
    }
}

LineReader::LineReader() = default;
LineReader::~LineReader() = default;

ReadOutcome LineReader::fail() {
    // The over-long piece and everything behind it are dropped with the connection.
    state_ = State::Failed;
    begin_ = scan_ = end_ = 0;
    return ReadOutcome::Failure;
}

ReadOutcome LineReader::read(std::string& line, const Receiver& receive) {
    if (state_ == State::Ended) return ReadOutcome::End;
    if (state_ == State::Failed) return ReadOutcome::Failure;

    for (;;) {
        if (const std::optional<std::size_t> lf = findLineFeed()) return takeLine(*lf, line);
        // No LF buffered: fail now rather than wait for one that would come too late.
        if (buffered() > kMaxLineLength) return fail();
        makeRoom();
        const long n = receive(buf_.get() + end_, kReceiveChunk);
        if (n == kReceiveClosed) return takeLastPiece(line, ReadOutcome::Line);
        if (n == kReceiveCut) return takeLastPiece(line, ReadOutcome::CutLine);
        if (n < 0 || static_cast<std::size_t>(n) > kReceiveChunk) return fail();
        end_ += static_cast<std::size_t>(n);
    }
}

std::optional<std::size_t> LineReader::findLineFeed() {
    // Only bytes that arrived since the last search are searched.
    if (scan_ >= end_) return std::nullopt;
    const char* from = buf_.get() + scan_;
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', end_ - scan_));
    if (!lf) {
        scannedTotal_ += end_ - scan_;
        scan_ = end_;
        return std::nullopt;
    }
    scannedTotal_ += static_cast<std::size_t>(lf - from) + 1;
    return static_cast<std::size_t>(lf - buf_.get());
}

ReadOutcome LineReader::takeLine(std::size_t lfPos, std::string& line) {
    const std::size_t before = lfPos - begin_;
    if (before > kMaxLineLength) return fail();
    std::size_t textLen = before;
    if (textLen > 0 && buf_[lfPos - 1] == '\r') --textLen;
    line.assign(buf_.get() + begin_, textLen);
    begin_ = scan_ = lfPos + 1;
    if (begin_ == end_) begin_ = scan_ = end_ = 0;
    return ReadOutcome::Line;
}

void LineReader::makeRoom() {
    // Not zeroed: only received bytes are ever read, and most peers never fill more than a page.
    if (!buf_) buf_ = std::make_unique_for_overwrite<char[]>(kMaxLineLength + kReceiveChunk);
    // At most kMaxLineLength bytes are left here, so moving them is cheap and leaves a full
    // chunk of room behind them.
    if (begin_ > 0) {
        std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        scan_ -= begin_;
        begin_ = 0;
    }
}

ReadOutcome LineReader::takeLastPiece(std::string& line, ReadOutcome asWhat) {
    // A partial line is what the peer sent last: hand it over rather than lose it, saying whether
    // the peer ended it or the connection was cut under it.
    state_ = State::Ended;
    if (end_ == begin_) return ReadOutcome::End;
    line.assign(buf_.get() + begin_, end_ - begin_);
    begin_ = scan_ = end_ = 0;
    return asWhat;
}

} // namespace dovarin
