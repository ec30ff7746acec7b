#pragma once

// Small helpers shared by the Qt benchmarks: clocks, medians, memory, and the result lines
// that scripts/bench collects ("RESULT <key> <value> <unit>").

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}
inline double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// The p-th percentile (0..100) by nearest rank; sorts `v`.
inline double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size()) + 0.5);
    rank = std::clamp<std::size_t>(rank, 1, v.size());
    return v[rank - 1];
}
inline double median(std::vector<double> v) {
    return percentile(v, 50);
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), 0 if missing.
inline long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == std::string(field) + ":") {
            in >> value;
            return value;
        }
        std::getline(in, key);
    }
    return 0;
}
inline long rssKiB() {
    return statusKiB("VmRSS");
}

inline void result(const std::string& key, double value, const char* unit) {
    std::printf("RESULT %s %.6g %s\n", key.c_str(), value, unit);
    std::fflush(stdout);
}

} // namespace bench
