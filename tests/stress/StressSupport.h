#pragma once

// Peers, counters and waits shared by the stress and abuse tests. Everything here talks to
// 127.0.0.1 only.

#include "NetTestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/resource.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace stress {

using nettest::closeAll;
using nettest::connectLoopback;
using nettest::fdCount;
using nettest::noDelay;
using nettest::resetClose;
using nettest::seesEnd;
using nettest::sendAll;
using nettest::threadCount;
using nettest::waitUntil;

// Our threads and descriptors now against a baseline, for a failed check; Qt's pool threads are
// left out of both counts (see nettest::threadCount) and shown apart.
inline QString countsAgainst(int threads, int fds) {
    return QString("threads %1 (was %2), fds %3 (was %4), Qt pool threads left out %5")
        .arg(threadCount())
        .arg(threads)
        .arg(fdCount())
        .arg(fds)
        .arg(nettest::qtPoolThreadCount());
}

inline double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resident set size in KiB.
inline long rssKiB() {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmRSS:")) return l.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// A thousand peers on one side of loopback and their threads on the other need more than the
// usual 1024 descriptors.
inline void raiseFdLimit(rlim_t want = 8192) {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_cur < want) {
        r.rlim_cur = std::min(want, r.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

// Runs `work(i)` for i in [0, count) on `threads` threads and joins them.
inline void parallel(int threads, int count, const std::function<void(int)>& work) {
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i; (i = next++) < count;)
                work(i);
        });
    for (auto& th : pool)
        th.join();
}

// `count` connections to 127.0.0.1:port, made in waves of 10 - within the server's backlog of
// 15 - each wave once `accepted(n)` says the server has taken the first n. A burst larger than
// the accept queue loses connections in the kernel: it drops the handshake's last ACK, the
// client believes itself connected, and the server may never hear of it.
inline std::vector<int> connectInWaves(std::uint16_t port, int count,
                                       const std::function<bool(int)>& accepted) {
    std::vector<int> fds;
    while (int(fds.size()) < count) {
        const int wave = std::min(10, count - int(fds.size()));
        for (int i = 0; i < wave; ++i)
            fds.push_back(connectLoopback(port));
        if (!accepted(int(fds.size()))) break;
    }
    return fds;
}

// Sends one byte per segment: Nagle off and a pause between bytes, so neither end coalesces.
inline bool drip(int fd, const QByteArray& bytes) {
    noDelay(fd);
    for (const char c : bytes) {
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace stress
