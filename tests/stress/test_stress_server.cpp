// Abuse of the TCP server layer on loopback: slow drip, over-long lines from many peers at
// once, resets mid-line, running out of descriptors and out of threads. Each case ends with
// the server's threads and descriptors back where they started.
#include "LoopGapMeter.h"
#include "StressSupport.h"

#include "net/Handover.h"
#include "net/TcpServer.h"

#include <QElapsedTimer>
#include <QTest>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>

#include <map>
#include <mutex>

using namespace dovarin;
using namespace stress;

namespace {

// Thread exhaustion on demand. RLIMIT_NPROC is ignored for root and a low RLIMIT_AS starves
// the test itself, so peer-thread creation is made to fail here instead: this definition
// takes the place of the C library's for the whole process and forwards to it otherwise.
std::atomic<bool> refuseDetachedThreads{false};

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    int detached = PTHREAD_CREATE_JOINABLE;
    if (attr) ::pthread_attr_getdetachstate(attr, &detached);
    // Only peer threads are detached; the listener and the test's own threads are not.
    if (refuseDetachedThreads.load() && detached == PTHREAD_CREATE_DETACHED) return EAGAIN;
    return real(thread, attr, start, arg);
}

namespace {

// Lines as the server read them, per connection, in arrival order. Connections are told apart
// by the order they were taken in, not by address: a connection that has ended is freed, and
// the next may be made at the same address.
struct Lines {
    std::mutex m;
    std::map<const PeerConnection*, int> connectionAt; // the connection living at that address
    std::map<int, QList<QByteArray>> byConnection;
    int taken = 0;
    std::atomic<int> connects{0}, disconnects{0};

    void attach(TcpServer& s) {
        s.setOnConnect([this](PeerConnection& c) {
            {
                std::lock_guard lock(m);
                connectionAt[&c] = taken++;
            }
            ++connects;
        });
        s.setOnLine([this](PeerConnection& c) {
            std::string line;
            if (c.readChatLine(line) != ReadOutcome::Line) return;
            std::lock_guard lock(m);
            byConnection[connectionAt[&c]] << QByteArray::fromStdString(line);
        });
        s.setOnDisconnect([this](PeerConnection&) { ++disconnects; });
    }
    // The lines of the connection whose first line is `first`.
    QList<QByteArray> of(const QByteArray& first) {
        std::lock_guard lock(m);
        for (const auto& [connection, lines] : byConnection)
            if (!lines.isEmpty() && lines.first() == first) return lines;
        return {};
    }
    int total() {
        std::lock_guard lock(m);
        int n = 0;
        for (const auto& [connection, lines] : byConnection)
            n += int(lines.size());
        return n;
    }
};

QByteArray numbered(const char* tag, int peer, int count, QList<QByteArray>* lines = nullptr) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        const QByteArray l = QByteArray(tag) + ' ' + QByteArray::number(peer) + ' ' + QByteArray::number(i) +
                             " (12:00:00)>>> ligne \xe9\tavec du texte";
        bytes += l + "\r\n";
        if (lines) *lines << l;
    }
    return bytes;
}

class Listening {
public:
    Listening() {
        server.addBinding({"127.0.0.1", 0});
        lines.attach(server);
        if (!server.start()) qFatal("the test server does not listen on loopback");
        threads = threadCount();
        fds = fdCount();
    }
    std::uint16_t port() const { return server.listeningPort(); }
    // Peers the server has taken; those already connected count as taken.
    std::vector<int> connectPeers(int n) {
        const int before = lines.connects;
        return connectInWaves(port(), n, [&](int k) {
            return nettest::waitUntil([&] { return lines.connects >= before + k; }, 10000);
        });
    }
    // Every peer gone: the server's list, the process's threads and descriptors as at start.
    bool backToBaseline(int ms = 20000) {
        return nettest::waitUntil(
            [&] { return server.peerThreadCount() == 0 && threadCount() == threads && fdCount() == fds; },
            ms);
    }
    QString counts() const {
        return QString("peers %1, ").arg(server.peerThreadCount()) + countsAgainst(threads, fds);
    }

    Lines lines;
    TcpServer server;
    int threads = 0, fds = 0;
};

} // namespace

class TestStressServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { raiseFdLimit(); }
    void slowDripDeliversTheSameLines();
    void overLongLinesFromManyPeersSpareTheGoodOne();
    void resetsMidLine();
    void outOfDescriptorsNeitherSpinsNorStops();
    void peerWithoutThreadIsClosedOthersGoOn();
    void longLineFloodLeavesTheLoopTurning();
};

void TestStressServer::slowDripDeliversTheSameLines() {
    Listening l;
    constexpr int kPeers = 20, kLines = 25;
    std::vector<QList<QByteArray>> sent(kPeers);
    std::atomic<int> failures{0};
    parallel(kPeers, kPeers, [&](int p) {
        const int fd = connectLoopback(l.port());
        const QByteArray bytes = numbered("goutte", p, kLines, &sent[p]);
        if (fd < 0 || !drip(fd, bytes)) ++failures;
        if (fd >= 0) ::close(fd);
    });
    QCOMPARE(failures.load(), 0);
    QVERIFY(nettest::waitUntil([&] { return l.lines.disconnects == kPeers; }, 20000));
    for (int p = 0; p < kPeers; ++p)
        QCOMPARE(l.lines.of(sent[p].first()), sent[p]);
    QCOMPARE(l.lines.total(), kPeers * kLines);
    QVERIFY2(l.backToBaseline(), qPrintable(l.counts()));
}

void TestStressServer::overLongLinesFromManyPeersSpareTheGoodOne() {
    Listening l;
    constexpr int kAbusers = 100, kGoodLines = 500;
    const int good = connectLoopback(l.port());
    QVERIFY(good >= 0);
    QList<QByteArray> goodLines;
    const QByteArray goodBytes = numbered("sage", 0, kGoodLines, &goodLines);

    std::vector<int> abusers = l.connectPeers(kAbusers);
    QVERIFY(std::count(abusers.begin(), abusers.end(), -1) == 0);
    std::thread goodSender([&] {
        // In small writes, so its lines interleave with the abuse.
        for (qsizetype at = 0; at < goodBytes.size(); at += 97)
            sendAll(good, goodBytes.mid(at, 97));
    });
    // More than kMaxLineLength bytes and no LF: each is dropped once that much has arrived.
    const QByteArray flood(kMaxLineLength + 2000, 'x');
    std::atomic<int> dropped{0};
    parallel(20, kAbusers, [&](int i) {
        sendAll(abusers[i], flood); // may fail once the server has reset it
        if (seesEnd(abusers[i], 10000)) ++dropped;
    });
    goodSender.join();
    QCOMPARE(dropped.load(), kAbusers);
    closeAll(abusers);

    QVERIFY(nettest::waitUntil([&] { return l.lines.total() == kGoodLines; }, 20000));
    QCOMPARE(l.lines.of(goodLines.first()), goodLines);
    QCOMPARE(l.lines.disconnects.load(), kAbusers); // the good peer is still connected
    QCOMPARE(l.server.peerThreadCount(), std::size_t(1));
    ::close(good);
    QVERIFY2(l.backToBaseline(), qPrintable(l.counts()));
}

void TestStressServer::resetsMidLine() {
    Listening l;
    constexpr int kPeers = 100;
    const int good = connectLoopback(l.port());
    QVERIFY(nettest::waitUntil([&] { return l.lines.connects == 1; }));
    std::vector<int> peers = l.connectPeers(kPeers);
    QVERIFY(nettest::waitUntil([&] { return l.lines.connects == kPeers + 1; }));
    parallel(20, kPeers, [&](int i) {
        sendAll(peers[i], "complete " + QByteArray::number(i) + "\r\nhalf a li");
        resetClose(std::exchange(peers[i], -1));
    });
    QVERIFY(nettest::waitUntil([&] { return l.lines.disconnects == kPeers; }));
    // The one that was left alone is still served.
    QVERIFY(sendAll(good, "encore là\r\n"));
    QVERIFY(nettest::waitUntil([&] { return !l.lines.of("encore là").isEmpty(); }));
    ::close(good);
    QVERIFY2(l.backToBaseline(), qPrintable(l.counts()));
}

void TestStressServer::outOfDescriptorsNeitherSpinsNorStops() {
    Listening l;
    constexpr int kPending = 40;
    // The peers' own sockets exist before the limit drops; only the server's accepts need new ones.
    std::vector<int> peers;
    for (int i = 0; i < kPending; ++i)
        peers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);

    for (const int fd : peers) {
        const sockaddr_in sa = nettest::loopbackAddress(l.port());
        ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    }
    const double cpuBefore = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu = cpuSeconds() - cpuBefore;
    const int acceptedMeanwhile = l.lines.connects.load();
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    QCOMPARE(acceptedMeanwhile, 0);
    QVERIFY2(cpu < 0.3, qPrintable(QString("%1 s of CPU in 1 s while out of descriptors").arg(cpu)));
    // With descriptors back, every queued and retried connection is served.
    for (int i = 0; i < kPending; ++i) {
        pollfd p{peers[i], POLLOUT, 0};
        QVERIFY(::poll(&p, 1, 15000) == 1);
        const int flags = ::fcntl(peers[i], F_GETFL);
        ::fcntl(peers[i], F_SETFL, flags & ~O_NONBLOCK);
        QVERIFY(sendAll(peers[i], "servi " + QByteArray::number(i) + "\r\n"));
    }
    QVERIFY(nettest::waitUntil([&] { return l.lines.total() == kPending; }, 15000));
    closeAll(peers);
    QVERIFY2(l.backToBaseline(), qPrintable(l.counts()));
}

void TestStressServer::peerWithoutThreadIsClosedOthersGoOn() {
    Listening l;
    const int before = connectLoopback(l.port());
    QVERIFY(nettest::waitUntil([&] { return l.lines.connects == 1; }));

    refuseDetachedThreads = true;
    std::vector<int> refused;
    for (int i = 0; i < 50; ++i)
        refused.push_back(connectLoopback(l.port()));
    int closed = 0;
    for (const int fd : refused)
        closed += fd >= 0 && seesEnd(fd, 5000);
    refuseDetachedThreads = false;
    QCOMPARE(closed, 50);
    QCOMPARE(l.lines.connects.load(), 1);
    closeAll(refused);

    // The peer that had a thread, and new ones, are served as before.
    std::vector<int> after = l.connectPeers(20);
    for (int i = 0; i < 20; ++i)
        QVERIFY(sendAll(after[i], "après " + QByteArray::number(i) + "\r\n"));
    QVERIFY(sendAll(before, "avant\r\n"));
    QVERIFY(nettest::waitUntil([&] { return l.lines.total() == 21; }));
    closeAll(after);
    ::close(before);
    QVERIFY2(l.backToBaseline(), qPrintable(l.counts()));
}

// 300 peers flooding 16,383-byte lines, each line handed over to this thread as the window
// does; the unit stands in for the inbox append of a long line (about 1 ms of work). A timer
// goes on ticking between units, every line arrives whole and in its connection's order, and
// threads and descriptors return to their baseline.
void TestStressServer::longLineFloodLeavesTheLoopTurning() {
    constexpr int kPeers = 300;
    constexpr int kPerPeer = 5;
    constexpr int kLength = 16381; // 16,383 bytes with the CR LF
    Handover handover;
    TcpServer server;
    server.addBinding({"127.0.0.1", 0});
    server.setBacklog(kPeers); // all connect at once; no wave pacing needed
    std::map<int, int> nextOf; // peer -> next line number; the UI thread only
    int served = 0, wrong = 0;
    server.setOnLine([&](PeerConnection& c) {
        std::string line;
        if (c.readChatLine(line) != ReadOutcome::Line) return;
        handover.run([&, line = std::move(line)] {
            int peer = -1, n = -1;
            if (std::sscanf(line.c_str(), "P%d L%d", &peer, &n) != 2 || line.size() != std::size_t(kLength) ||
                nextOf[peer]++ != n)
                ++wrong;
            ++served;
            QElapsedTimer work;
            work.start();
            while (work.nsecsElapsed() < 1'000'000) {
            }
        });
    });
    QVERIFY(server.start());
    const int threads = threadCount(), fds = fdCount();

    LoopGapMeter loop(5, [&served] { return served; });

    std::atomic<int> sent{0};
    std::vector<std::thread> peers;
    for (int p = 0; p < kPeers; ++p)
        peers.emplace_back([&, p] {
            const int fd = connectLoopback(server.listeningPort());
            if (fd < 0) return;
            for (int i = 0; i < kPerPeer; ++i) {
                QByteArray line = "P" + QByteArray::number(p) + " L" + QByteArray::number(i) + " ";
                line += QByteArray(kLength - line.size(), 'x') + "\r\n";
                if (!sendAll(fd, line)) break;
                ++sent;
            }
            ::shutdown(fd, SHUT_WR);
            seesEnd(fd, 60000);
            ::close(fd);
        });
    QTRY_COMPARE_WITH_TIMEOUT(served, kPeers * kPerPeer, 120000);
    loop.stop();
    for (auto& t : peers)
        t.join();
    const int mostBetweenTicks = loop.mostWorkBetweenTicks();
    qInfo("%d lines; at most %d units between two ticks of a 5 ms timer, %lld ms late at worst", served,
          mostBetweenTicks, loop.longestGapMs() - 5);

    QCOMPARE(sent.load(), kPeers * kPerPeer);
    QCOMPARE(wrong, 0);
    // All queued at once, they would all run between two ticks.
    QVERIFY2(mostBetweenTicks <= kPeers / 10, qPrintable(QString::number(mostBetweenTicks)));
    QVERIFY(nettest::waitUntil(
        [&] { return server.peerThreadCount() == 0 && threadCount() == threads && fdCount() == fds; },
        20000));
    handover.close();
    QVERIFY(server.stop());
}

QTEST_GUILESS_MAIN(TestStressServer)
#include "test_stress_server.moc"
