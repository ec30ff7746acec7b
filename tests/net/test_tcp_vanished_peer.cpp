// Peers whose computer vanished without a word: every packet from and to 127.0.0.2 dropped by a
// packet filter, in a private network namespace, and no reset ever comes back.

#include "NetTestSupport.h"
#include "VanishedAddress.h"

#include "net/TcpClient.h"
#include "net/TcpServer.h"

#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace dovarin;
using namespace nettest;

namespace {

constexpr const char* kVanishing = "127.0.0.2";

template <typename Result, typename Error> bool fails(const Result& r, Error e) {
    if (r.error == e) return true;
    qWarning("result %d (%s), expected %d", int(r.error), r.cause.message().c_str(), int(e));
    return false;
}

std::uint16_t portOf(const sockaddr_in& a) {
    return ntohs(a.sin_port);
}

std::uint16_t localPortOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? portOf(a) : 0;
}

// The server's end of the connection from `clientPort` to `serverPort`, among this process's
// descriptors; -1 when there is none.
int acceptedSocketOf(std::uint16_t serverPort, std::uint16_t clientPort) {
    for (const QString& entry :
         QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const int fd = entry.toInt();
        sockaddr_in local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            local.sin_family != AF_INET || portOf(local) != serverPort)
            continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
            portOf(peer) == clientPort)
            return fd;
    }
    return -1;
}

int socketOption(int fd, int level, int option) {
    int value = -1;
    socklen_t len = sizeof value;
    return ::getsockopt(fd, level, option, &value, &len) == 0 ? value : -1;
}

} // namespace

class TestTcpVanishedPeer : public QObject {
    Q_OBJECT

private slots:
    void sendToVanishedServerFailsAndNeverArrives();
    void vanishedClientLeavesIdleClientStays();
    void acceptedConnectionsProbeWithinMinutes_data();
    void acceptedConnectionsProbeWithinMinutes();
};

// The line must fail within the bound instead of counting as sent, and the connection must be
// gone: once the peer is back, no retransmission delivers the line after the user resent it.
void TestTcpVanishedPeer::sendToVanishedServerFailsAndNeverArrives() {
    RawListener listener(kVanishing);
    QVERIFY(listener.isListening());
    TcpClient client;
    client.setHost(kVanishing);
    client.setPort(listener.port());
    const int boundMs = 1500;
    client.setSendTimeout(boundMs);
    QVERIFY(client.connectToHost());
    RawPeer peer = listener.accept();
    QVERIFY(peer.isConnected());
    QVERIFY(client.writeLine("P (t)>>> avant"));
    QCOMPARE(peer.readLines(1), QByteArray("P (t)>>> avant\r\n"));

    VanishedAddress vanished(kVanishing);
    QVERIFY2(vanished.drop(), qPrintable(vanished.why()));
    QElapsedTimer t;
    t.start();
    const SendResult r = client.writeLine("P (t)>>> On mange ?");
    const qint64 took = t.elapsed();
    QVERIFY(fails(r, SendError::NotAcknowledged));
    QVERIFY2(took >= boundMs - 10 && took < boundMs + 3000, qPrintable(QString::number(took)));
    QVERIFY(!client.isConnected()); // aborted
    client.disconnectFromHost(); // the window's failure path, as after any failed send

    QVERIFY2(vanished.lift(), qPrintable(vanished.why()));
    // Retransmissions of the line would have left at about 0.2, 0.6, 1.4, 3 and 6.2 s after the
    // send: four seconds after the lift cover at least two of them.
    QCOMPARE(peer.readMore(4000), QByteArray());
    // Nothing of the connection is left on our side: the peer's first byte is answered by a reset.
    QVERIFY(peer.send("?"));
    QVERIFY(peer.seesEnd());
}

// Under a shortened keepalive, a client whose computer vanished leaves the count like one that
// closed; a client that only says nothing answers the probes and stays.
void TestTcpVanishedPeer::vanishedClientLeavesIdleClientStays() {
    std::atomic<int> connects{0}, disconnects{0}, lines{0};
    TcpServer server;
    server.addBinding({"", 0}); // every local address: the idle client on 127.0.0.1, the other on .2
    server.setKeepalive({1, 1, 2});
    server.setOnConnect([&](PeerConnection&) { ++connects; });
    server.setOnLine([&](PeerConnection& p) {
        std::string line;
        if (p.readChatLine(line) == ReadOutcome::Line) ++lines;
    });
    server.setOnDisconnect([&](PeerConnection&) { ++disconnects; });
    QVERIFY(server.start());

    const int idle = connectLoopback(server.listeningPort(), "127.0.0.1");
    const int vanishing = connectLoopback(server.listeningPort(), kVanishing);
    QVERIFY(idle >= 0 && vanishing >= 0);
    QVERIFY(waitUntil([&] { return connects == 2; }));

    VanishedAddress vanished(kVanishing);
    QVERIFY2(vanished.drop(), qPrintable(vanished.why()));
    // One idle second, then two unanswered probes a second apart: about three seconds.
    QVERIFY(waitUntil([&] { return disconnects == 1; }, 20000));
    QCOMPARE(server.peerThreadCount(), std::size_t(1));
    QVERIFY(!waitUntil([&] { return disconnects > 1; }, 4000)); // several more probe rounds
    QVERIFY(sendAll(idle, "P (t)>>> toujours l\xE0\r\n"));
    QVERIFY(waitUntil([&] { return lines == 1; }));

    ::close(idle);
    QVERIFY(waitUntil([&] { return disconnects == 2; }));
    QVERIFY(server.stop());
    ::close(vanishing);
}

void TestTcpVanishedPeer::acceptedConnectionsProbeWithinMinutes_data() {
    QTest::addColumn<bool>("seam");
    QTest::addColumn<int>("idleS");
    QTest::addColumn<int>("intervalS");
    QTest::addColumn<int>("probes");
    QTest::addColumn<int>("wantIdleS"); // -1: the system's own
    QTest::addColumn<int>("wantIntervalS");
    QTest::addColumn<int>("wantProbes");
    // A vanished client is dropped 2 min + 6 x 20 s = 4 min after its last word.
    QTest::newRow("the program's") << false << 0 << 0 << 0 << 120 << 20 << 6;
    QTest::newRow("shortened") << true << 1 << 1 << 2 << 1 << 1 << 2;
    QTest::newRow("a zero keeps the system's") << true << 0 << 30 << 3 << -1 << 30 << 3;
}

// Read back from the accepted socket itself, in this process: the kernel's own view of the timing.
void TestTcpVanishedPeer::acceptedConnectionsProbeWithinMinutes() {
    QFETCH(bool, seam);
    QFETCH(int, idleS);
    QFETCH(int, intervalS);
    QFETCH(int, probes);
    QFETCH(int, wantIdleS);
    QFETCH(int, wantIntervalS);
    QFETCH(int, wantProbes);
    if (wantIdleS < 0) {
        QFile timeFile("/proc/sys/net/ipv4/tcp_keepalive_time");
        QVERIFY(timeFile.open(QIODevice::ReadOnly));
        wantIdleS = timeFile.readAll().trimmed().toInt();
    }
    TcpServer server;
    server.addBinding({"127.0.0.1", 0});
    if (seam) server.setKeepalive({idleS, intervalS, probes});
    QVERIFY(server.start());
    RawPeer client(server.listeningPort());
    QVERIFY(client.isConnected());
    QVERIFY(waitUntil([&] { return server.peerThreadCount() == 1; }));

    const int accepted = acceptedSocketOf(server.listeningPort(), localPortOf(client.fd()));
    QVERIFY(accepted >= 0);
    QCOMPARE(socketOption(accepted, SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(socketOption(accepted, IPPROTO_TCP, TCP_KEEPIDLE), wantIdleS);
    QCOMPARE(socketOption(accepted, IPPROTO_TCP, TCP_KEEPINTVL), wantIntervalS);
    QCOMPARE(socketOption(accepted, IPPROTO_TCP, TCP_KEEPCNT), wantProbes);

    if (!seam) {
        // The kernel's keepalive timer runs, first due within the two minutes.
        QTemporaryDir dir;
        const QByteArray outPath = QFile::encodeName(dir.filePath("ss.out"));
        const std::string port = ":" + std::to_string(server.listeningPort());
        QCOMPARE(runTool({"ss", "-tnoH", "state", "established", "sport", "=", port}, outPath, "/dev/null"),
                 0);
        QFile outFile(QString::fromLocal8Bit(outPath));
        QVERIFY(outFile.open(QIODevice::ReadOnly));
        const QString out = QString::fromLatin1(outFile.readAll());
        const QRegularExpressionMatch m = QRegularExpression(R"(timer:\(keepalive,(?:(\d+)min)?)").match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        QVERIFY2(m.captured(1).toInt() <= 2, qPrintable(out));
    }
    client.close();
    QVERIFY(server.stop());
}

QTEST_GUILESS_MAIN(TestTcpVanishedPeer)
#include "test_tcp_vanished_peer.moc"
