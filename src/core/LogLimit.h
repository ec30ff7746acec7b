#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace dovarin {

// Lets a repeated warning through at most once per interval and counts the ones it held back, so
// that a flood of the same failure cannot fill a journal. Safe from any thread.
class LogLimit {
public:
    using Clock = std::chrono::steady_clock;
    explicit LogLimit(Clock::duration interval) : interval_(interval) {}

    // True when this occurrence may be written; `heldBack` is then the number dropped since the
    // last one written.
    bool pass(long& heldBack) { return pass(heldBack, Clock::now()); }
    // The same, for an occurrence at `now`.
    bool pass(long& heldBack, Clock::time_point now) {
        std::lock_guard lock(mutex_);
        if (written_ && now - last_ < interval_) {
            ++heldBack_;
            return false;
        }
        written_ = true;
        last_ = now;
        heldBack = heldBack_;
        heldBack_ = 0;
        return true;
    }

private:
    std::mutex mutex_;
    Clock::duration interval_;
    Clock::time_point last_{};
    bool written_ = false;
    long heldBack_ = 0;
};

// The end of a warning that stands for others: " (3 more since the last one)"; nothing when it
// stands for itself alone.
inline std::string heldBackNote(long heldBack) {
    return heldBack > 0 ? " (" + std::to_string(heldBack) + " more since the last one)" : std::string();
}

} // namespace dovarin
