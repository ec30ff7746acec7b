// The chat line reader over in-memory streams, beside a bare memchr pass over the same bytes.
//
//   BM_MemchrPass/<line>             every LF found with memchr, nothing else: the reference
//   BM_LineReader/<line>/<piece>     LineReader::read until End, the stream arriving in
//                                    <piece>-byte receives
//
// <line> is the whole line on the wire, CR LF included. Bytes/s of a reader run divided by
// bytes/s of the memchr pass with the same <line> is the figure scripts/bench reports.
#include "core/ChatLine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kStreamBytes = 1 << 20;

// Lines of `lineLength` bytes ending in CR LF, as many as fit in kStreamBytes.
const std::string& stream(std::size_t lineLength) {
    static std::vector<std::pair<std::size_t, std::string>> cache;
    for (const auto& [len, s] : cache)
        if (len == lineLength) return s;
    std::string s;
    const std::size_t lines = std::max<std::size_t>(1, kStreamBytes / lineLength);
    s.reserve(lines * lineLength);
    for (std::size_t i = 0; i < lines; ++i) {
        for (std::size_t j = 0; j + 2 < lineLength; ++j)
            s.push_back(static_cast<char>('A' + (i + j) % 58));
        s.append("\r\n");
    }
    return cache.emplace_back(lineLength, std::move(s)).second;
}

void BM_MemchrPass(benchmark::State& state) {
    const std::string& s = stream(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const char* p = s.data();
        const char* const end = p + s.size();
        std::size_t lines = 0;
        while (const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
            ++lines;
            p = static_cast<const char*>(lf) + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

void BM_LineReader(benchmark::State& state) {
    const std::string& s = stream(static_cast<std::size_t>(state.range(0)));
    const auto piece = static_cast<std::size_t>(state.range(1));
    const std::size_t expected = s.size() / static_cast<std::size_t>(state.range(0));
    std::string line;
    for (auto _ : state) {
        std::size_t pos = 0;
        const dovarin::Receiver receive = [&](char* buffer, std::size_t capacity) -> long {
            const std::size_t n = std::min({capacity, piece, s.size() - pos});
            std::memcpy(buffer, s.data() + pos, n);
            pos += n;
            return static_cast<long>(n);
        };
        dovarin::LineReader reader;
        std::size_t lines = 0;
        while (reader.read(line, receive) == dovarin::ReadOutcome::Line)
            ++lines;
        if (lines != expected) {
            state.SkipWithError("wrong number of lines");
            break;
        }
        benchmark::DoNotOptimize(line.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

// What any reader that receives into its own buffer must do: copy each 32 KiB piece in and
// find every LF; with `copyOut`, also copy every line out. Shows how much of the gap to the
// bare memchr pass is the copies themselves.
void BM_CopyScanFloor(benchmark::State& state) {
    const std::string& s = stream(static_cast<std::size_t>(state.range(0)));
    const bool copyOut = state.range(1) != 0;
    std::vector<char> buffer(dovarin::kMaxLineLength + dovarin::kReceiveChunk);
    std::string line;
    for (auto _ : state) {
        std::size_t lines = 0;
        std::size_t carried = 0;
        for (std::size_t pos = 0; pos < s.size();) {
            const std::size_t n = std::min(dovarin::kReceiveChunk, s.size() - pos);
            std::memcpy(buffer.data() + carried, s.data() + pos, n);
            pos += n;
            const char* p = buffer.data();
            const char* const end = p + carried + n;
            while (const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
                const char* next = static_cast<const char*>(lf) + 1;
                if (copyOut) line.assign(p, static_cast<std::size_t>(next - p) - 2);
                ++lines;
                p = next;
            }
            carried = static_cast<std::size_t>(end - p);
            if (carried) std::memmove(buffer.data(), p, carried);
        }
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(line.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

} // namespace

BENCHMARK(BM_CopyScanFloor)->Args({100, 0})->Args({100, 1})->Args({16384, 0})->Args({16384, 1});
BENCHMARK(BM_MemchrPass)->Arg(100)->Arg(1024)->Arg(4096)->Arg(16384);
BENCHMARK(BM_LineReader)
    ->Args({100, 32768})
    ->Args({16384, 32768})
    ->Args({100, 1})
    ->Args({1024, 1})
    ->Args({4096, 1})
    ->Args({16384, 1});

BENCHMARK_MAIN();
