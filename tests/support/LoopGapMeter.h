#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// Ticks on the event loop of the thread it lives on, every few milliseconds, and keeps the longest
// time between two ticks: how long anything held that loop while it ran.
class LoopGapMeter {
public:
    explicit LoopGapMeter(int intervalMs = 5) {
        ticker_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        ticker_.start(intervalMs);
    }

    // Counts the time since the last tick too, for a wait that ends without one.
    qint64 longestGapMs() {
        tick();
        return longestGap_;
    }
    qint64 elapsedMs() const { return clock_.elapsed(); }
    void stop() {
        tick();
        ticker_.stop();
    }

private:
    void tick() {
        if (!ticker_.isActive()) return;
        const qint64 now = clock_.elapsed();
        longestGap_ = std::max(longestGap_, now - lastTick_);
        lastTick_ = now;
    }

    QTimer ticker_;
    QElapsedTimer clock_;
    qint64 lastTick_ = 0;
    qint64 longestGap_ = 0;
};
