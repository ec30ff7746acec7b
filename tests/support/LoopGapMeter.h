#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>

// Ticks on the event loop of the thread it lives on, every few milliseconds, and keeps the longest
// time between two ticks: how long anything held that loop while it ran. Given a count of work
// done on that loop (units served, lines shown), it also keeps the most work done between two
// ticks: how much of a flood ran in one go before timers had their turn.
class LoopGapMeter {
public:
    explicit LoopGapMeter(int intervalMs = 5, std::function<int()> workDone = {})
        : workDone_(std::move(workDone)) {
        ticker_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            ++ticks_;
            measure();
        });
        if (workDone_) workAtTick_ = workDone_();
        clock_.start();
        ticker_.start(intervalMs);
    }

    // Count the time and the work since the last tick too, for a wait that ends without one.
    qint64 longestGapMs() {
        measure();
        return longestGap_;
    }
    int mostWorkBetweenTicks() {
        measure();
        return mostWork_;
    }
    int ticks() const { return ticks_; }
    qint64 elapsedMs() const { return clock_.elapsed(); }
    void stop() {
        measure();
        ticker_.stop();
    }
    // Ticks again after stop(): the time it was stopped counts as no gap and no work.
    void resume() {
        if (ticker_.isActive()) return;
        lastTick_ = clock_.elapsed();
        if (workDone_) workAtTick_ = workDone_();
        ticker_.start();
    }

private:
    void measure() {
        if (!ticker_.isActive()) return;
        const qint64 now = clock_.elapsed();
        longestGap_ = std::max(longestGap_, now - lastTick_);
        lastTick_ = now;
        if (!workDone_) return;
        const int work = workDone_();
        mostWork_ = std::max(mostWork_, work - workAtTick_);
        workAtTick_ = work;
    }

    std::function<int()> workDone_;
    QTimer ticker_;
    QElapsedTimer clock_;
    qint64 lastTick_ = 0;
    qint64 longestGap_ = 0;
    int ticks_ = 0;
    int workAtTick_ = 0;
    int mostWork_ = 0;
};
