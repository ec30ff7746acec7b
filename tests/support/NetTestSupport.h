#pragma once

// Process counters and bounded waits shared by the network tests, and their raw peers.

#include "Gate.h"
#include "RawPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLatin1StringView>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include <unistd.h>

namespace nettest {

inline int entryCount(const char* dir) {
    return static_cast<int>(
        QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// Threads of Qt's own pools (QThreadPool names them "Thread (pooled)"), which Qt starts for its
// own work, such as converting and scaling images while a window paints: how many depends on the
// machine's cores, and an idle one ends only after 30 s. The program starts no pool, so they are
// never ours; each holds one eventfd, the wake-up of its event dispatcher.
inline constexpr QLatin1StringView kQtPoolThreadName{"Thread (pooled)"};

inline int qtPoolThreadCount() {
    int n = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == kQtPoolThreadName) ++n;
    }
    return n;
}

inline int eventFdCount() {
    int n = 0;
    for (const QString& fd :
         QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        char target[64] = {};
        const QByteArray link = "/proc/self/fd/" + fd.toLatin1();
        if (::readlink(link.constData(), target, sizeof target - 1) > 0 &&
            std::string_view(target) == "anon_inode:[eventfd]")
            ++n;
    }
    return n;
}

// The process's threads and descriptors that are the program's (and the test's), leaving out Qt's
// pool threads and the eventfd each of them holds: a thread or a descriptor of ours left behind
// still shows, an eventfd included, however many pool threads Qt has at the time.
inline int threadCount() {
    return entryCount("/proc/self/task") - qtPoolThreadCount();
}
inline int fdCount() {
    const int pooled = qtPoolThreadCount();
    return entryCount("/proc/self/fd") - (pooled > 0 ? std::min(pooled, eventFdCount()) : 0);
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
