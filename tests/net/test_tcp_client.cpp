#include "NetTestSupport.h"

#include "core/ChatLine.h"
#include "net/Handover.h"
#include "net/TcpClient.h"
#include "net/TcpServer.h"

#include <QtTest>

#include <atomic>
#include <csignal>

using namespace dovarin;
using namespace nettest;

namespace {

// A plain listening socket on 127.0.0.1 standing in for a chat server.
struct RawServer {
    int listenFd = BoundLoopback(16);
    std::uint16_t port = LocalPort(listenFd);

    ~RawServer() { ::close(listenFd); }
    int Accept() const { return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC); }
};

struct Notifications {
    int connected = 0;
    int disconnected = 0;
    void Attach(TcpClient& c) {
        c.setOnConnected([this] { ++connected; });
        c.setOnDisconnected([this] { ++disconnected; });
    }
};

void Aim(TcpClient& c, std::uint16_t port, const char* host = "127.0.0.1") {
    c.setHost(host);
    c.setPort(port);
}

} // namespace

class TestTcpClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { std::signal(SIGPIPE, SIG_DFL); } // a missed MSG_NOSIGNAL must show

    void writeLnSendsLineAndTerminator_data();
    void writeLnSendsLineAndTerminator();
    void hostTexts_data();
    void hostTexts();
    void connectRefused();
    void connectTimeout();
    void connectWhileConnected();
    void failingConnectedHandler();
    void disconnectNotifiesEveryCall();
    void destructionClosesQuietly();
    void writeWithoutConnection();
    void writeAfterServerEnded_data();
    void writeAfterServerEnded();
    void resetDuringLongWrite();
    void writeToStalledServerEndsAtBound_data();
    void writeToStalledServerEndsAtBound();
    void slowReaderIsNeverCutOff();
    void writeToOwnServerEndsAtBound();
};

void TestTcpClient::writeLnSendsLineAndTerminator_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("example, 31 bytes")
        << QByteArray::fromStdString(formatChatLine("POSTE-1", "14:05:09", "Bonjour"))
        << QByteArray::fromHex("504F5354452D312028 31343A30353A3039 29 3E3E3E20 426F6E6A6F7572 0D0A");
    QTest::newRow("message of two lines")
        << QByteArray("P (t)>>> un\r\ndeux") << QByteArray("P (t)>>> un\r\ndeux\r\n");
    QTest::newRow("empty") << QByteArray() << QByteArray("\r\n");
    const QByteArray big(3 * 1024 * 1024, '\xE9');
    QTest::newRow("larger than the socket buffers") << big << big + "\r\n";
}

void TestTcpClient::writeLnSendsLineAndTerminator() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, wire);

    RawServer server;
    TcpClient client;
    Aim(client, server.port);
    bool connectedInside = false;
    client.setOnConnected([&] { connectedInside = client.isConnected(); });
    client.connectToHost();
    QVERIFY(connectedInside); // raised before Connect returned, on an open connection

    const int peer = server.Accept();
    QVERIFY(peer >= 0);
    QByteArray received;
    std::thread reader([&] { received = ReadToEnd(peer); });
    client.writeLine(line.toStdString());
    client.disconnectFromHost();
    reader.join();
    ::close(peer);
    QCOMPARE(received.size(), wire.size());
    QCOMPARE(received, wire);
}

void TestTcpClient::hostTexts_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("dotted") << "127.0.0.1";
    QTest::newRow("dotted, leading zeros read in decimal") << "127.000.000.001";
    QTest::newRow("name through the resolver") << "localhost";
}

void TestTcpClient::hostTexts() {
    QFETCH(QString, host);
    RawServer server;
    TcpClient client;
    const std::string text = host.toStdString();
    Aim(client, server.port, text.c_str());
    client.connectToHost();
    QVERIFY(client.isConnected());
    const int peer = server.Accept();
    QVERIFY(peer >= 0);
    ::close(peer);
}

void TestTcpClient::connectRefused() {
    const int fds = FdCount();
    const int reserved = BoundLoopback(-1); // bound, not listening: the port refuses
    TcpClient client;
    Notifications n;
    n.Attach(client);
    Aim(client, LocalPort(reserved));
    QVERIFY_THROWS_EXCEPTION(TcpError, client.connectToHost());
    QVERIFY(!client.isConnected());
    QCOMPARE(n.connected, 0);
    QCOMPARE(n.disconnected, 0);
    ::close(reserved);
    QCOMPARE(FdCount(), fds);
}

// A listener whose accept queue is full drops new SYNs: the attempt stays unanswered and
// must end at our bound.
void TestTcpClient::connectTimeout() {
    const int fds = FdCount();
    const int listener = BoundLoopback(0);
    const std::uint16_t port = LocalPort(listener);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const sockaddr_in sa = Loopback(port);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        fillers.push_back(fd);
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 200) == 0) break; // this one is left unanswered: the queue is full
    }
    QVERIFY2(fillers.size() < 8, "the accept queue never filled");

    TcpClient client;
    Notifications n;
    n.Attach(client);
    Aim(client, port);
    client.setConnectTimeout(400);
    QElapsedTimer t;
    t.start();
    QVERIFY_THROWS_EXCEPTION(TcpError, client.connectToHost());
    QVERIFY(t.elapsed() >= 390);
    QVERIFY(t.elapsed() < 5000);
    QVERIFY(!client.isConnected());
    QCOMPARE(n.connected + n.disconnected, 0);

    for (const int fd : fillers)
        ::close(fd);
    ::close(listener);
    QCOMPARE(FdCount(), fds);
}

void TestTcpClient::connectWhileConnected() {
    RawServer server;
    TcpClient client;
    Notifications n;
    n.Attach(client);
    Aim(client, server.port);
    client.connectToHost();
    const int peer = server.Accept();
    QVERIFY(peer >= 0);

    QVERIFY_THROWS_EXCEPTION(TcpError, client.connectToHost());
    QVERIFY(client.isConnected());
    QCOMPARE(n.connected, 1);
    QCOMPARE(n.disconnected, 0);
    // The first connection is untouched and still carries lines.
    client.writeLine("toujours");
    client.disconnectFromHost();
    QCOMPARE(ReadToEnd(peer), QByteArray("toujours\r\n"));
    ::close(peer);
}

void TestTcpClient::failingConnectedHandler() {
    RawServer server;
    TcpClient client;
    int disconnected = 0;
    client.setOnConnected([] { throw std::runtime_error("handler"); });
    client.setOnDisconnected([&] { ++disconnected; });
    Aim(client, server.port);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, client.connectToHost());
    QVERIFY(!client.isConnected());
    QCOMPARE(disconnected, 0);
    const int peer = server.Accept();
    QVERIFY(peer >= 0);
    QVERIFY(SeesEnd(peer));
    ::close(peer);
}

void TestTcpClient::disconnectNotifiesEveryCall() {
    RawServer server;
    TcpClient client;
    Notifications n;
    n.Attach(client);
    client.disconnectFromHost(); // never connected: notified all the same
    QCOMPARE(n.disconnected, 1);

    Aim(client, server.port);
    client.connectToHost();
    const int peer = server.Accept();
    QVERIFY(peer >= 0);
    client.disconnectFromHost();
    QCOMPARE(n.disconnected, 2);
    QVERIFY(!client.isConnected());
    char c;
    QCOMPARE(::recv(peer, &c, 1, 0), ssize_t(0)); // an orderly end, not a reset
    ::close(peer);

    client.disconnectFromHost();
    QCOMPARE(n.disconnected, 3);
    QCOMPARE(n.connected, 1);
}

void TestTcpClient::destructionClosesQuietly() {
    RawServer server;
    Notifications n;
    int peer = -1;
    {
        TcpClient client;
        n.Attach(client);
        Aim(client, server.port);
        client.connectToHost();
        peer = server.Accept();
    }
    QVERIFY(peer >= 0);
    QCOMPARE(n.disconnected, 0);
    char c;
    QCOMPARE(::recv(peer, &c, 1, 0), ssize_t(0));
    ::close(peer);
}

void TestTcpClient::writeWithoutConnection() {
    TcpClient client;
    QVERIFY_THROWS_EXCEPTION(TcpError, client.writeLine("rien"));
    RawServer server;
    Aim(client, server.port);
    client.connectToHost();
    client.disconnectFromHost();
    QVERIFY_THROWS_EXCEPTION(TcpError, client.writeLine("rien"));
}

void TestTcpClient::writeAfterServerEnded_data() {
    QTest::addColumn<bool>("reset");
    QTest::newRow("server closed") << false;
    QTest::newRow("server reset") << true;
}

// The first line after the server has gone must fail instead of vanishing into TCP.
void TestTcpClient::writeAfterServerEnded() {
    QFETCH(bool, reset);
    RawServer server;
    TcpClient client;
    Aim(client, server.port);
    client.connectToHost();
    const int peer = server.Accept();
    QVERIFY(peer >= 0);
    client.writeLine("avant");
    QVERIFY(client.isPeerAlive());
    char buf[16];
    QCOMPARE(::recv(peer, buf, sizeof buf, 0), ssize_t(7));

    if (reset) {
        ResetClose(peer);
    } else {
        ::shutdown(peer, SHUT_WR);
        ::close(peer);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let the FIN or RST arrive
    QVERIFY_THROWS_EXCEPTION(TcpError, client.writeLine("perdu"));
    QVERIFY(!client.isPeerAlive());
    QVERIFY(client.isConnected()); // the caller decides to disconnect
    client.disconnectFromHost();
}

// A send that fails mid-line reports the error and does not kill the process with SIGPIPE.
void TestTcpClient::resetDuringLongWrite() {
    RawServer server;
    TcpClient client;
    Aim(client, server.port);
    client.connectToHost();
    const int peer = server.Accept();
    QVERIFY(peer >= 0);
    std::thread resetter([peer] {
        std::vector<char> buf(1 << 20);
        ::recv(peer, buf.data(), buf.size(), MSG_WAITALL);
        ResetClose(peer);
    });
    const std::string huge(64 * 1024 * 1024, 'x');
    QVERIFY_THROWS_EXCEPTION(TcpError, client.writeLine(huge));
    resetter.join();
    client.disconnectFromHost();
}

void TestTcpClient::writeToStalledServerEndsAtBound_data() {
    QTest::addColumn<bool>("accepted");
    QTest::newRow("accepted, never read") << true;
    // The kernel takes bytes for a connection still in the accept queue, up to its buffer.
    QTest::newRow("never accepted") << false;
}

// A server that reads nothing fills the buffers, then accepts no byte at all: the write must
// fail at the bound, not wait for a window that never opens.
void TestTcpClient::writeToStalledServerEndsAtBound() {
    QFETCH(bool, accepted);
    const int fds = FdCount();
    int peer = -1;
    {
        RawServer server;
        TcpClient client;
        Notifications n;
        n.Attach(client);
        Aim(client, server.port);
        client.setSendTimeout(300);
        client.connectToHost();
        if (accepted) {
            peer = server.Accept();
            QVERIFY(peer >= 0);
        }
        const std::string huge(64 * 1024 * 1024, 'x'); // far beyond any loopback buffers
        QElapsedTimer t;
        t.start();
        QVERIFY_THROWS_EXCEPTION(TcpError, client.writeLine(huge));
        QVERIFY2(t.elapsed() >= 290, qPrintable(QString::number(t.elapsed())));
        QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(client.isConnected()); // the caller decides to disconnect, as for any failure
        client.disconnectFromHost();
        QCOMPARE(n.disconnected, 1);
        if (peer >= 0) ResetClose(peer);
    }
    QCOMPARE(FdCount(), fds);
}

// A reader that takes a little at a time, pausing under the bound each time, keeps the write
// progressing: it completes long after the bound has passed, with every byte in order.
void TestTcpClient::slowReaderIsNeverCutOff() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 16 * 1024; // inherited by the accepted socket: the reader holds little
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in any = Loopback(0);
    QVERIFY(::bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0);
    QVERIFY(::listen(listener, 4) == 0);

    TcpClient client;
    Aim(client, LocalPort(listener));
    const int boundMs = 300;
    client.setSendTimeout(boundMs);
    client.connectToHost();
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    QVERIFY(peer >= 0);

    // Twice what the client's send buffer can grow to, so most of it waits on the reader.
    QByteArray line(8 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < line.size(); ++i)
        line[i] = static_cast<char>('a' + i % 26);
    QByteArray received;
    std::thread reader([&] {
        std::vector<char> buf(256 * 1024);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(boundMs / 3));
            const ssize_t n = ::recv(peer, buf.data(), buf.size(), MSG_WAITALL);
            if (n <= 0) break;
            received.append(buf.data(), n);
        }
    });
    QElapsedTimer t;
    t.start();
    client.writeLine(line.toStdString());
    const qint64 took = t.elapsed();
    client.disconnectFromHost();
    reader.join();
    ::close(peer);
    ::close(listener);
    QVERIFY2(took > 3 * boundMs,
             qPrintable(QStringLiteral("%1 ms: the reader never held the write back").arg(took)));
    QCOMPARE(received.size(), line.size() + 2);
    QVERIFY(received == line + "\r\n");
}

// The program sending to its own server: the UI thread sits in the write while the peer
// thread that reads that connection waits for a hand-over only the UI thread can serve. The
// write must end at its bound, and the hand-overs then go through.
void TestTcpClient::writeToOwnServerEndsAtBound() {
    Handover handover;
    std::atomic<int> handed{0};
    TcpServer server;
    server.addBinding().ip = "127.0.0.1";
    server.setOnExecute([&](PeerConnection& peer) {
        std::string line;
        if (peer.readChatLine(line) != ReadOutcome::Line) return;
        handover.run([&] { ++handed; });
    });
    server.setActive(true);

    TcpClient client;
    Aim(client, server.listeningPort());
    client.setSendTimeout(300);
    client.connectToHost();
    // A pasted message of 60,000 lines, far more than the socket buffers hold.
    std::string message;
    for (int i = 0; i < 60000; ++i)
        message += std::string(98, 'x') + "\r\n";
    QElapsedTimer t;
    t.start();
    QVERIFY_THROWS_EXCEPTION(TcpError, client.writeLine(message));
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(handed.load(), 0); // nothing could be served while the write held the UI thread
    client.disconnectFromHost();

    // Back in the event loop: the waiting hand-over runs, then the lines the server still holds.
    QTRY_VERIFY(handed.load() >= 1);
    const int before = handed.load();
    QTRY_VERIFY(handed.load() > before);
    handover.close();
    server.setActive(false);
}

QTEST_GUILESS_MAIN(TestTcpClient)
#include "test_tcp_client.moc"
