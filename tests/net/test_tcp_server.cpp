#include "NetTestSupport.h"

#include "net/TcpServer.h"

#include <QtTest>

#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <memory>
#include <mutex>

using namespace dovarin;
using namespace nettest;

namespace {

// Counts handler runs and records what the peers sent, a line the connection was cut under as
// "cut:" and its start.
struct Recorder {
    // Counts calls to the line handler, not lines: a run that finds the end of the stream also
    // adds one to lineRuns.
    std::atomic<int> connects{0}, lineRuns{0}, disconnects{0};
    std::mutex m;
    QList<QByteArray> lines;

    void attach(TcpServer& s) {
        s.setOnConnect([this](PeerConnection&) { ++connects; });
        s.setOnLine([this](PeerConnection& c) {
            ++lineRuns;
            std::string line;
            const ReadOutcome read = c.readChatLine(line);
            if (read == ReadOutcome::Line || read == ReadOutcome::CutLine) {
                std::lock_guard lock(m);
                lines << (read == ReadOutcome::CutLine ? "cut:" : "") + QByteArray::fromStdString(line);
            }
        });
        s.setOnDisconnect([this](PeerConnection&) { ++disconnects; });
    }
    QList<QByteArray> linesSoFar() {
        std::lock_guard lock(m);
        return lines;
    }
};

// Port 0 lets the system pick a free port, which listeningPort() reports after the start.
void bindLoopback(TcpServer& s, std::uint16_t port = 0) {
    s.addBinding({"127.0.0.1", port});
}

// Adds user and system time over all threads of the process. With 1 s + 250000 µs of user time and
// 0 s + 500000 µs of system time, the result is 1 + 750000 / 1e6 = 1.75.
double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

class TestTcpServer : public QObject {
    Q_OBJECT

private slots:
    void startFailureLeavesServerInactive_data();
    void startFailureLeavesServerInactive();
    void addressReadInDecimal();
    void handlersPerConnection_data();
    void handlersPerConnection();
    void stopEndsIdlePeersAndReleasesEverything();
    void stopWithoutPeersWaitsOneStep();
    void stopTimesOutWhilePeerIsHeld();
    void reactivationReusesTheBinding();
    void destructionAfterTimeoutLeavesPeersSafe();
    void resetPeerEndsOnlyItsConnection();
    void failedAcceptKeepsListening();
};

void TestTcpServer::startFailureLeavesServerInactive_data() {
    QTest::addColumn<QStringList>("ips");
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<ServerError>("error");

    // A well-formed address passes the parsing and fails at the bind, unlike the NotAnAddress
    // rows.
    QTest::newRow("address not of this machine") << QStringList{"192.0.2.1"} << false << ServerError::Bind;
    QTest::newRow("not an address") << QStringList{"serveur"} << false << ServerError::NotAnAddress;
    QTest::newRow("five fields") << QStringList{"127.0.0.1.1"} << false << ServerError::NotAnAddress;
    QTest::newRow("field over 255") << QStringList{"127.0.0.256"} << false << ServerError::NotAnAddress;
    QTest::newRow("port already listened on") << QStringList{"127.0.0.1"} << true << ServerError::Bind;
    // The first address can be bound, so the descriptor check also covers what was opened before
    // the second one failed.
    QTest::newRow("second binding fails")
        << QStringList{"127.0.0.1", "192.0.2.1"} << false << ServerError::Bind;
}

void TestTcpServer::startFailureLeavesServerInactive() {
    QFETCH(QStringList, ips);
    QFETCH(bool, portTaken);
    QFETCH(ServerError, error);

    TcpServer other; // a second instance already listening
    std::uint16_t port = 0;
    if (portTaken) {
        bindLoopback(other);
        QVERIFY(other.start());
        port = other.listeningPort();
    }
    // Taken after the other instance has started, so its thread and sockets are in both the count
    // before and the count after.
    const int threads = threadCount(), fds = fdCount();

    TcpServer server;
    for (const QString& ip : ips)
        server.addBinding({ip.toStdString(), port});
    const ServerResult started = server.start();
    QVERIFY(!started);
    QCOMPARE(started.error, error);
    QVERIFY(!server.isRunning());
    QCOMPARE(server.listeningPort(), std::uint16_t(0));
    QCOMPARE(threadCount(), threads);
    QCOMPARE(fdCount(), fds);
    QVERIFY(server.stop()); // nothing to stop
    if (portTaken) QVERIFY(other.isRunning());
}

// Address text is read as the client reads it, each number in decimal: leading zeros neither
// refuse the address nor make it octal.
void TestTcpServer::addressReadInDecimal() {
    Recorder rec;
    TcpServer server;
    server.setStopWaitMs(1000);
    server.addBinding({"127.000.000.001", 0});
    rec.attach(server);
    QVERIFY(server.start());
    const int fd = connectLoopback(server.listeningPort());
    QVERIFY(fd >= 0);
    QVERIFY(waitUntil([&] { return rec.connects == 1; }));
    ::close(fd);
    QVERIFY(server.stop());
}

void TestTcpServer::handlersPerConnection_data() {
    QTest::addColumn<QString>("throwing");
    // A run that reads "bonjour" and a run that meets the end make 2 when nothing throws.
    QTest::addColumn<int>("lineRuns");
    QTest::addColumn<int>("disconnects");

    // OnDisconnect runs for every connection whose OnConnect returned, whatever ended the loop.
    QTest::newRow("nothing throws") << QString() << 2 << 1;
    // A connection whose OnConnect throws gets no further handler, hence two zeros.
    QTest::newRow("OnConnect throws") << "connect" << 0 << 0;
    // The throw comes before the read and ends the loop at its first run; OnConnect had returned,
    // so OnDisconnect is still due.
    QTest::newRow("OnLine throws") << "line" << 1 << 1;
    QTest::newRow("OnDisconnect throws") << "disconnect" << 2 << 1;
}

void TestTcpServer::handlersPerConnection() {
    QFETCH(QString, throwing);
    QFETCH(int, lineRuns);
    QFETCH(int, disconnects);

    std::atomic<int> connectCount{0}, lineRunCount{0}, disconnectCount{0};
    // Both flags start at the opposite of the expected value, so a handler that never ran cannot
    // pass the check.
    std::atomic<bool> connectedAtStart{false}, connectedAtEnd{true};
    TcpServer server;
    bindLoopback(server);
    server.setOnConnect([&](PeerConnection& c) {
        connectedAtStart = c.isConnected();
        ++connectCount;
        if (throwing == "connect") throw std::runtime_error("connect");
    });
    server.setOnLine([&](PeerConnection& c) {
        ++lineRunCount;
        if (throwing == "line") throw std::runtime_error("line");
        std::string line;
        c.readChatLine(line);
    });
    server.setOnDisconnect([&](PeerConnection& c) {
        connectedAtEnd = c.isConnected();
        ++disconnectCount;
        // An int is not a std::exception: a catch limited to that type would let it through.
        if (throwing == "disconnect") throw 42;
    });
    QVERIFY(server.start());

    const int fd = connectLoopback(server.listeningPort());
    QVERIFY(fd >= 0);
    QVERIFY(sendAll(fd, "bonjour\r\n"));
    // Shutting down just the sending side keeps the socket readable, so the client can still watch
    // the server end the connection.
    if (throwing.isEmpty() || throwing == "disconnect")
        ::shutdown(fd, SHUT_WR); // the peer leaves: one line, then the end
    // Otherwise the server ends the connection by itself.
    QVERIFY(seesEnd(fd));
    ::close(fd);
    // The counters are compared once the peer thread has left the count, when no handler can still
    // change them.
    QVERIFY(waitUntil([&] { return server.peerThreadCount() == 0; }));

    QVERIFY(connectedAtStart);
    // When OnConnect throws, OnDisconnect never sets this flag, so there is nothing to check.
    if (disconnects > 0) QVERIFY(!connectedAtEnd);
    QCOMPARE(connectCount.load(), 1);
    QCOMPARE(lineRunCount.load(), lineRuns);
    QCOMPARE(disconnectCount.load(), disconnects);
    QVERIFY(server.stop());
    QVERIFY(!server.isRunning());
}

void TestTcpServer::stopEndsIdlePeersAndReleasesEverything() {
    const int threads = threadCount(), fds = fdCount();
    {
        Recorder rec;
        TcpServer server;
        server.setStopWaitMs(500);
        bindLoopback(server);
        rec.attach(server);
        QVERIFY(server.start());
        QCOMPARE(threadCount(), threads + 1); // the listener

        std::vector<int> clients;
        for (int i = 0; i < 20; ++i) {
            const int fd = connectLoopback(server.listeningPort());
            QVERIFY(fd >= 0);
            clients.push_back(fd);
        }
        // The second line is still on its way when the stop cuts it.
        QVERIFY(sendAll(clients[0], "un\r\nde"));
        QVERIFY(waitUntil([&] { return rec.connects == 20 && rec.linesSoFar().size() == 1; }));
        QCOMPARE(server.peerThreadCount(), std::size_t(20));

        // Peers blocked in their reads are woken by the stop and end within its bound.
        QElapsedTimer t;
        t.start();
        QVERIFY(server.stop());
        QVERIFY(t.elapsed() >= 250);
        QVERIFY(t.elapsed() < 5000);
        QVERIFY(!server.isRunning());
        QCOMPARE(server.peerThreadCount(), std::size_t(0));
        QCOMPARE(rec.disconnects.load(), 20);
        QCOMPARE(rec.linesSoFar(), (QList<QByteArray>{"un", "cut:de"}));
        for (const int fd : clients) {
            QVERIFY(seesEnd(fd));
            ::close(fd);
        }
        QCOMPARE(fdCount(), fds);
    }
    // Peer threads end on their own right after leaving the list.
    QVERIFY(waitUntil([&] { return threadCount() == threads; }));
    QCOMPARE(fdCount(), fds);
}

void TestTcpServer::stopWithoutPeersWaitsOneStep() {
    TcpServer server;
    bindLoopback(server);
    QVERIFY(server.start());
    QVERIFY(server.start()); // already active: nothing happens
    QElapsedTimer t;
    t.start();
    QVERIFY(server.stop());
    QVERIFY(t.elapsed() >= 250);
    QVERIFY(t.elapsed() < 5000);
    QVERIFY(!server.isRunning());
}

void TestTcpServer::stopTimesOutWhilePeerIsHeld() {
    Gate gate;
    std::atomic<bool> held{false};
    std::atomic<int> disconnects{0};
    TcpServer server;
    server.setStopWaitMs(500);
    bindLoopback(server);
    server.setOnLine([&](PeerConnection& c) {
        std::string line;
        if (c.readChatLine(line) == ReadOutcome::Line) {
            // Set before blocking, so the test knows the peer thread is inside the handler when it
            // calls stop().
            held = true;
            gate.wait(); // as a peer waiting for the UI thread would
        }
    });
    server.setOnDisconnect([&](PeerConnection&) { ++disconnects; });
    QVERIFY(server.start());
    // Saved now because the port is needed after the first stop has removed the listener.
    const std::uint16_t port = server.listeningPort();

    const int fd = connectLoopback(port);
    QVERIFY(fd >= 0);
    QVERIFY(sendAll(fd, "salut\r\n"));
    QVERIFY(waitUntil([&] { return held.load(); }));

    // The second round shows that a stop that timed out can be called again, with the same result
    // and the held peer still counted.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QCOMPARE(server.stop().error, ServerError::StopTimedOut);
        QVERIFY(server.isRunning());
        QCOMPARE(server.peerThreadCount(), std::size_t(1));
    }
    // The listener is gone: nothing new is accepted while the server stays active.
    QCOMPARE(connectLoopback(port), -1);
    QCOMPARE(errno, ECONNREFUSED);
    // The held peer's connection was shut down by the first stop.
    QVERIFY(seesEnd(fd));
    ::close(fd);

    // Once released, the handler returns, the next read meets the connection already shut down,
    // and the thread ends through OnDisconnect.
    gate.open();
    QVERIFY(waitUntil([&] { return server.peerThreadCount() == 0; }));
    QCOMPARE(disconnects.load(), 1);
    QVERIFY(server.stop());
    QVERIFY(!server.isRunning());
}

// A stop closes the peers' connections from this side, leaving them in TIME_WAIT; the next
// activation on the same address and port must still succeed.
void TestTcpServer::reactivationReusesTheBinding() {
    Recorder rec;
    TcpServer server;
    server.setStopWaitMs(1000);
    const std::size_t binding = server.addBinding({"127.0.0.1", 0});
    rec.attach(server);
    QVERIFY(server.start());
    const std::uint16_t port = server.listeningPort();
    // Replaces port 0 by the port obtained, so that the second start asks for this one and not for
    // any free port.
    server.setBinding(binding, {"127.0.0.1", port});

    const int fd = connectLoopback(port);
    QVERIFY(fd >= 0);
    // The connection must be accepted before the stop, otherwise the server would have no peer
    // connection to close from its side.
    QVERIFY(waitUntil([&] { return rec.connects == 1; }));
    QVERIFY(server.stop());
    QVERIFY(seesEnd(fd));
    ::close(fd);

    QVERIFY(server.start());
    QCOMPARE(server.listeningPort(), port);
    const int again = connectLoopback(port);
    QVERIFY(again >= 0);
    // A bare line feed ends a line as well as CR LF does.
    QVERIFY(sendAll(again, "encore\n"));
    QVERIFY(waitUntil([&] { return rec.linesSoFar().size() == 1; }));
    QCOMPARE(rec.linesSoFar().first(), QByteArray("encore"));
    ::close(again);
    QVERIFY(server.stop());
}

// A destroyed server whose wait timed out must leave its remaining peer thread able to finish
// safely (the sanitizer build checks that nothing freed is touched).
void TestTcpServer::destructionAfterTimeoutLeavesPeersSafe() {
    const int threads = threadCount(), fds = fdCount();
    Gate gate;
    std::atomic<bool> held{false};
    // Captured by value in the handler, so the counter is shared with a handler that runs after
    // the server is gone.
    auto disconnects = std::make_shared<std::atomic<int>>(0);
    auto server = std::make_unique<TcpServer>();
    server->setStopWaitMs(500);
    bindLoopback(*server);
    server->setOnConnect([&](PeerConnection&) {
        held = true;
        gate.wait();
    });
    server->setOnDisconnect([disconnects](PeerConnection&) { ++*disconnects; });
    QVERIFY(server->start());
    const int fd = connectLoopback(server->listeningPort());
    QVERIFY(fd >= 0);
    QVERIFY(waitUntil([&] { return held.load(); }));

    QElapsedTimer t;
    t.start();
    server.reset(); // times out quietly
    // The held peer cannot end, so the destructor uses up the whole 500 ms wait.
    QVERIFY(t.elapsed() >= 500);
    QVERIFY(t.elapsed() < 5000);

    QVERIFY(seesEnd(fd));
    ::close(fd);
    gate.open();
    // With no server left to ask, the end of the peer thread shows in the process counts. It must
    // be awaited before returning, since the OnConnect handler refers to the local gate and flag.
    QVERIFY(waitUntil([&] { return threadCount() == threads && fdCount() == fds; }));
    // OnConnect returned, so OnDisconnect still runs once.
    QCOMPARE(disconnects->load(), 1);
}

void TestTcpServer::resetPeerEndsOnlyItsConnection() {
    Recorder rec;
    TcpServer server;
    server.setStopWaitMs(1000);
    bindLoopback(server);
    rec.attach(server);
    QVERIFY(server.start());

    const int stays = connectLoopback(server.listeningPort());
    const int resets = connectLoopback(server.listeningPort());
    QVERIFY(stays >= 0 && resets >= 0);
    QVERIFY(waitUntil([&] { return rec.connects == 2; }));
    QVERIFY(sendAll(resets, "moiti"));
    resetClose(resets);
    QVERIFY(waitUntil([&] { return rec.disconnects == 1; }));
    QCOMPARE(server.peerThreadCount(), std::size_t(1));
    // What came before the reset is kept, as cut.
    QCOMPARE(rec.linesSoFar(), QList<QByteArray>{"cut:moiti"});

    QVERIFY(sendAll(stays, "toujours l\xE0\r\n"));
    QVERIFY(waitUntil([&] { return rec.linesSoFar().size() == 2; }));
    QCOMPARE(rec.linesSoFar(), (QList<QByteArray>{"cut:moiti", "toujours l\xE0"}));
    ::close(stays);
    QVERIFY(waitUntil([&] { return rec.disconnects == 2; }));
    QVERIFY(server.stop());
}

// Out of descriptors, accept fails while the connection stays queued: the listener must keep
// going without spinning, and take the connection once descriptors are free again.
void TestTcpServer::failedAcceptKeepsListening() {
    Recorder rec;
    TcpServer server;
    bindLoopback(server);
    rec.attach(server);
    QVERIFY(server.start());

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Created before the limit is lowered, because connecting an existing socket needs no new
    // descriptor.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    // dup returns the lowest free number, and closing it at once makes that number free again.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = saved;
    // The limit is one above the highest number allowed. If the lowest free descriptor is 9, then
    // 0 to 8 are in use and a limit of 9 leaves none to hand out. The hard limit is kept, so the
    // soft one can be raised again.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree); // no new descriptor anywhere in the process
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);

    const sockaddr_in sa = loopbackAddress(server.listeningPort());
    // The result is kept and checked later: a failing check returns from the test, which would
    // leave the process with the tight limit.
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    const double cpuBefore = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const double cpu = cpuSeconds() - cpuBefore;
    const int acceptedMeanwhile = rec.connects.load();
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    QCOMPARE(rc, 0); // completed by the kernel, queued for accept
    QCOMPARE(acceptedMeanwhile, 0);
    // A listener retrying without pause would use close to 0.6 s of CPU in this time; half of that
    // separates it from one that waits between attempts.
    QVERIFY2(cpu < 0.3, qPrintable(QString("listener burnt %1 s of CPU in 0.6 s").arg(cpu)));
    // No second connect is made, so this count can come only from the connection that stayed
    // queued.
    QVERIFY(waitUntil([&] { return rec.connects == 1; }));
    QVERIFY(server.isRunning());
    ::close(fd);
    QVERIFY(waitUntil([&] { return rec.disconnects == 1; }));
    QVERIFY(server.stop());
}

QTEST_GUILESS_MAIN(TestTcpServer)
#include "test_tcp_server.moc"
