// Feeds the line reader arbitrary segmentations of a byte stream, ending in a close, a
// receive error or a stall, and checks every outcome against a plain model of the framing.
//
// Input: one byte choosing the ending, then segments. Each segment starts with a byte: if its
// top bit is clear, its low 7 bits count the raw bytes that follow; if set, two more bytes give
// a length below 2 * kMaxLineLength + 64 and a fourth the byte repeated, so short inputs reach
// the length limit. The stream is cut near 64 KiB to keep runs fast.
//
// The model is checked one outcome at a time as the reader produces it, and the stream lives in
// one buffer kept across inputs: a stream of thousands of short lines would otherwise cost
// thousands of string copies and two large vectors per input, which under ASan is page faults
// rather than fuzzing.

#include "core/ChatLine.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using dovarin::kMaxLineLength;
using dovarin::kReceiveChunk;
using dovarin::LineReader;
using dovarin::ReadOutcome;

namespace {

enum class Ending { Close, Error, Stall, Reset };
struct Stall {};

constexpr std::size_t kStreamCap = 64 * 1024;

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Expected {
    ReadOutcome outcome;
    bool stalled = false;
    std::string_view line;
};

// The framing written the plain way: find the LF, measure, cut.
class Model {
public:
    Model(std::string_view s, Ending ending) : s_(s), ending_(ending) {}

    bool Finished() const { return finished_; }

    Expected Next() {
        Check(!finished_);
        const std::size_t lf = s_.find('\n', pos_);
        if (lf != std::string_view::npos) {
            if (lf - pos_ > kMaxLineLength) return Last({ReadOutcome::Failure, false, {}});
            std::size_t len = lf - pos_;
            if (len > 0 && s_[lf - 1] == '\r') --len;
            const Expected e{ReadOutcome::Line, false, s_.substr(pos_, len)};
            pos_ = lf + 1;
            return e;
        }
        const std::size_t rest = s_.size() - pos_;
        if (rest > kMaxLineLength) return Last({ReadOutcome::Failure, false, {}});
        if (ending_ == Ending::Close || ending_ == Ending::Reset) {
            // The partial line comes back as the last line, cut by a reset; with nothing left, the end.
            const ReadOutcome last = ending_ == Ending::Close ? ReadOutcome::Line : ReadOutcome::CutLine;
            return Last(rest > 0 ? Expected{last, false, s_.substr(pos_)}
                                 : Expected{ReadOutcome::End, false, {}});
        }
        if (ending_ == Ending::Error) return Last({ReadOutcome::Failure, false, {}});
        return Last({ReadOutcome::End, true, {}});
    }

private:
    Expected Last(Expected e) {
        finished_ = true;
        return e;
    }

    std::string_view s_;
    Ending ending_;
    std::size_t pos_ = 0;
    bool finished_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Ending ending = static_cast<Ending>(data[0] % 4);

    // Segment ends as offsets into one stream buffer, both reused from input to input.
    static std::string stream;
    static std::vector<std::size_t> cuts;
    stream.clear();
    cuts.clear();
    std::size_t i = 1;
    while (i < size && stream.size() < kStreamCap) {
        const std::uint8_t head = data[i++];
        if (!(head & 0x80)) {
            const std::size_t n = std::min<std::size_t>(head, size - i);
            stream.append(reinterpret_cast<const char*>(data + i), n);
            i += n;
        } else {
            if (size - i < 3) break;
            const std::size_t n = (data[i] | (std::size_t(data[i + 1]) << 8)) % (2 * kMaxLineLength + 64);
            stream.append(n, static_cast<char>(data[i + 2]));
            i += 3;
        }
        cuts.push_back(stream.size());
    }

    LineReader reader;
    std::size_t seg = 0, off = 0;
    bool receivedAfterEnd = false;
    const dovarin::Receiver receive = [&](char* buffer, std::size_t capacity) -> long {
        Check(capacity == kReceiveChunk);
        receivedAfterEnd |= reader.isClosed();
        while (seg < cuts.size() && off == cuts[seg])
            ++seg;
        if (seg == cuts.size()) {
            if (ending == Ending::Close) return dovarin::kReceiveClosed;
            if (ending == Ending::Reset) return dovarin::kReceiveCut;
            if (ending == Ending::Error) return -1;
            throw Stall{};
        }
        const std::size_t n = std::min(capacity, cuts[seg] - off);
        std::memcpy(buffer, stream.data() + off, n);
        off += n;
        return static_cast<long>(n);
    };

    // Read as a peer thread does: until the connection counts as closed.
    Model model(stream, ending);
    static std::string line;
    while (!reader.isClosed()) {
        ReadOutcome got;
        bool stalled = false;
        try {
            got = reader.read(line, receive);
        } catch (const Stall&) {
            got = ReadOutcome::End;
            stalled = true;
        }
        const Expected want = model.Next();
        Check(got == want.outcome && stalled == want.stalled);
        if (got == ReadOutcome::Line || got == ReadOutcome::CutLine)
            Check(line.size() <= kMaxLineLength && std::string_view(line) == want.line);
        if (stalled) break;
    }
    Check(model.Finished());
    Check(!receivedAfterEnd);
    Check(reader.scannedBytes() <= off);
    // Once closed, the reader stays so and never receives again.
    if (reader.isClosed()) {
        const ReadOutcome again = reader.read(line, receive);
        Check(again != ReadOutcome::Line && again != ReadOutcome::CutLine);
    }
    Check(!receivedAfterEnd);
    return 0;
}
