// Feeds the line reader arbitrary segmentations of a byte stream, ending in a close, a
// receive error or a stall, and checks every outcome against a plain model of the framing.
//
// Input: one byte choosing the ending, then segments. Each segment starts with a byte: if its
// top bit is clear, its low 7 bits count the raw bytes that follow; if set, two more bytes give
// a length below 2 * MaxLineLength + 64 and a fourth the byte repeated, so short inputs reach
// the length limit. The stream is cut near 64 KiB to keep runs fast.

#include "net/ChatLine.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using dovarin::LineReader;
using dovarin::MaxLineLength;
using dovarin::ReadOutcome;
using dovarin::ReceiveChunk;

namespace {

enum class Ending { Close, Error, Stall };
struct Stall {};

struct Event {
    ReadOutcome outcome;
    bool stalled = false;
    std::string line;
    bool operator==(const Event& o) const {
        return outcome == o.outcome && stalled == o.stalled && line == o.line;
    }
};

void Check(bool ok) {
    if (!ok) std::abort();
}

std::vector<Event> Model(const std::string& s, Ending ending) {
    std::vector<Event> events;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t lf = s.find('\n', pos);
        if (lf != std::string::npos) {
            if (lf - pos > MaxLineLength) {
                events.push_back({ReadOutcome::Failure});
                return events;
            }
            std::size_t len = lf - pos;
            if (len > 0 && s[lf - 1] == '\r') --len;
            events.push_back({ReadOutcome::Line, false, s.substr(pos, len)});
            pos = lf + 1;
            continue;
        }
        const std::size_t rest = s.size() - pos;
        if (rest > MaxLineLength) {
            events.push_back({ReadOutcome::Failure});
        } else if (ending == Ending::Close) {
            // The partial line comes back as the last line; with nothing left, the end.
            events.push_back(rest > 0 ? Event{ReadOutcome::Line, false, s.substr(pos)}
                                      : Event{ReadOutcome::End});
        } else if (ending == Ending::Error) {
            events.push_back({ReadOutcome::Failure});
        } else {
            events.push_back({ReadOutcome::End, true});
        }
        return events;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Ending ending = static_cast<Ending>(data[0] % 3);
    std::vector<std::string> segments;
    std::size_t i = 1;
    std::size_t total = 0;
    while (i < size && total < 64 * 1024) {
        const std::uint8_t head = data[i++];
        if (!(head & 0x80)) {
            const std::size_t n = std::min<std::size_t>(head, size - i);
            segments.emplace_back(reinterpret_cast<const char*>(data + i), n);
            total += n;
            i += n;
        } else {
            if (size - i < 3) break;
            const std::size_t n = (data[i] | (std::size_t(data[i + 1]) << 8)) % (2 * MaxLineLength + 64);
            segments.emplace_back(n, static_cast<char>(data[i + 2]));
            total += n;
            i += 3;
        }
    }
    std::string stream;
    for (const std::string& s : segments)
        stream += s;

    LineReader reader;
    std::size_t seg = 0, off = 0, delivered = 0;
    bool receivedAfterEnd = false;
    const dovarin::Receiver receive = [&](char* buffer, std::size_t capacity) -> long {
        Check(capacity == ReceiveChunk);
        receivedAfterEnd |= reader.Closed();
        while (seg < segments.size() && off == segments[seg].size()) {
            ++seg;
            off = 0;
        }
        if (seg == segments.size()) {
            if (ending == Ending::Close) return 0;
            if (ending == Ending::Error) return -1;
            throw Stall{};
        }
        const std::size_t n = std::min(capacity, segments[seg].size() - off);
        std::memcpy(buffer, segments[seg].data() + off, n);
        off += n;
        delivered += n;
        return static_cast<long>(n);
    };

    // Read as a peer thread does: until the connection counts as closed.
    std::vector<Event> events;
    std::string line;
    while (!reader.Closed()) {
        try {
            const ReadOutcome o = reader.Read(line, receive);
            events.push_back({o, false, o == ReadOutcome::Line ? line : std::string()});
            if (o == ReadOutcome::Line) Check(line.size() <= MaxLineLength);
        } catch (const Stall&) {
            events.push_back({ReadOutcome::End, true});
            break;
        }
    }
    Check(!receivedAfterEnd);
    Check(events == Model(stream, ending));
    Check(reader.ScannedBytes() <= delivered);
    // Once closed, the reader stays so and never receives again.
    if (reader.Closed()) {
        const ReadOutcome again = reader.Read(line, receive);
        Check(again != ReadOutcome::Line);
    }
    Check(!receivedAfterEnd);
    return 0;
}
