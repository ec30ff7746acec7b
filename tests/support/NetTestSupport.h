#pragma once

// Process counters and bounded waits shared by the network tests, and their raw peers.

#include "Gate.h"
#include "RawPeer.h"

#include <QDir>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace nettest {

inline int entryCount(const char* dir) {
    return static_cast<int>(
        QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}
inline int threadCount() {
    return entryCount("/proc/self/task");
}
inline int fdCount() {
    return entryCount("/proc/self/fd");
}

// Polls `done` until it holds or `ms` have passed.
inline bool waitUntil(const std::function<bool()>& done, int ms = kWaitMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace nettest
