#include "NetTestSupport.h"

#include "net/ChatLine.h"
#include "net/TcpClient.h"

#include <QtTest>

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
        c.SetOnConnected([this] { ++connected; });
        c.SetOnDisconnected([this] { ++disconnected; });
    }
};

void Aim(TcpClient& c, std::uint16_t port, const char* host = "127.0.0.1") {
    c.SetHost(host);
    c.SetPort(port);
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
};

void TestTcpClient::writeLnSendsLineAndTerminator_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("example, 31 bytes")
        << QByteArray::fromStdString(FormatChatLine("POSTE-1", "14:05:09", "Bonjour"))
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
    client.SetOnConnected([&] { connectedInside = client.Connected(); });
    client.Connect();
    QVERIFY(connectedInside); // raised before Connect returned, on an open connection

    const int peer = server.Accept();
    QVERIFY(peer >= 0);
    QByteArray received;
    std::thread reader([&] { received = ReadToEnd(peer); });
    client.WriteLn(line.toStdString());
    client.Disconnect();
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
    client.Connect();
    QVERIFY(client.Connected());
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
    QVERIFY_THROWS_EXCEPTION(TcpError, client.Connect());
    QVERIFY(!client.Connected());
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
    client.SetConnectTimeout(400);
    QElapsedTimer t;
    t.start();
    QVERIFY_THROWS_EXCEPTION(TcpError, client.Connect());
    QVERIFY(t.elapsed() >= 390);
    QVERIFY(t.elapsed() < 5000);
    QVERIFY(!client.Connected());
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
    client.Connect();
    const int peer = server.Accept();
    QVERIFY(peer >= 0);

    QVERIFY_THROWS_EXCEPTION(TcpError, client.Connect());
    QVERIFY(client.Connected());
    QCOMPARE(n.connected, 1);
    QCOMPARE(n.disconnected, 0);
    // The first connection is untouched and still carries lines.
    client.WriteLn("toujours");
    client.Disconnect();
    QCOMPARE(ReadToEnd(peer), QByteArray("toujours\r\n"));
    ::close(peer);
}

void TestTcpClient::failingConnectedHandler() {
    RawServer server;
    TcpClient client;
    int disconnected = 0;
    client.SetOnConnected([] { throw std::runtime_error("handler"); });
    client.SetOnDisconnected([&] { ++disconnected; });
    Aim(client, server.port);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, client.Connect());
    QVERIFY(!client.Connected());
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
    client.Disconnect(); // never connected: notified all the same
    QCOMPARE(n.disconnected, 1);

    Aim(client, server.port);
    client.Connect();
    const int peer = server.Accept();
    QVERIFY(peer >= 0);
    client.Disconnect();
    QCOMPARE(n.disconnected, 2);
    QVERIFY(!client.Connected());
    char c;
    QCOMPARE(::recv(peer, &c, 1, 0), ssize_t(0)); // an orderly end, not a reset
    ::close(peer);

    client.Disconnect();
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
        client.Connect();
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
    QVERIFY_THROWS_EXCEPTION(TcpError, client.WriteLn("rien"));
    RawServer server;
    Aim(client, server.port);
    client.Connect();
    client.Disconnect();
    QVERIFY_THROWS_EXCEPTION(TcpError, client.WriteLn("rien"));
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
    client.Connect();
    const int peer = server.Accept();
    QVERIFY(peer >= 0);
    client.WriteLn("avant");
    QVERIFY(client.PeerAlive());
    char buf[16];
    QCOMPARE(::recv(peer, buf, sizeof buf, 0), ssize_t(7));

    if (reset) {
        ResetClose(peer);
    } else {
        ::shutdown(peer, SHUT_WR);
        ::close(peer);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let the FIN or RST arrive
    QVERIFY_THROWS_EXCEPTION(TcpError, client.WriteLn("perdu"));
    QVERIFY(!client.PeerAlive());
    QVERIFY(client.Connected()); // the caller decides to disconnect
    client.Disconnect();
}

// A send that fails mid-line reports the error and does not kill the process with SIGPIPE.
void TestTcpClient::resetDuringLongWrite() {
    RawServer server;
    TcpClient client;
    Aim(client, server.port);
    client.Connect();
    const int peer = server.Accept();
    QVERIFY(peer >= 0);
    std::thread resetter([peer] {
        std::vector<char> buf(1 << 20);
        ::recv(peer, buf.data(), buf.size(), MSG_WAITALL);
        ResetClose(peer);
    });
    const std::string huge(64 * 1024 * 1024, 'x');
    QVERIFY_THROWS_EXCEPTION(TcpError, client.WriteLn(huge));
    resetter.join();
    client.Disconnect();
}

QTEST_GUILESS_MAIN(TestTcpClient)
#include "test_tcp_client.moc"
