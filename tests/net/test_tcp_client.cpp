#include "NetTestSupport.h"

#include "core/ChatLine.h"
#include "net/Handover.h"
#include "net/TcpClient.h"
#include "net/TcpServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace dovarin;
using namespace nettest;

namespace {

void aim(TcpClient& c, std::uint16_t port, const char* host = "127.0.0.1") {
    c.setHost(host);
    c.setPort(port);
}

// A message of `bytes` or a little more, in pieces that each fit a line, as a long paste is.
std::string pieces(std::size_t bytes, char fill = 'x') {
    std::string piece(998, fill);
    piece += "\r\n";
    std::string all;
    all.reserve(bytes + piece.size());
    while (all.size() < bytes)
        all += piece;
    all.resize(all.size() - 2); // the writer adds the last CR LF
    return all;
}

// `nc -N -l 127.0.0.1 port` with its input at its end, so that it shuts its side for writing at
// once and reads on, writing what it reads to `outPath`. Spawned, not forked: the test is
// threaded.
pid_t startNetcat(std::uint16_t port, const QString& outPath) {
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    const QByteArray out = QFile::encodeName(outPath);
    ::posix_spawn_file_actions_addopen(&files, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string portText = std::to_string(port);
    std::string args[] = {"nc", "-N", "-l", "127.0.0.1", portText};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "nc", &files, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&files);
    return rc == 0 ? pid : -1;
}

// A message of `lines` lines of `lineBytes` bytes each, every line of its own letter, joined as
// the window joins them.
std::string numberedLines(int lines, int lineBytes) {
    std::string message;
    for (int i = 0; i < lines; ++i) {
        if (i > 0) message += "\r\n";
        message.append(std::size_t(lineBytes), char('A' + i % 26));
    }
    return message;
}

// Everything received until the stream ends, and whether it ended with a reset rather than the
// orderly end of a close.
QByteArray readUntilEnd(int fd, bool& reset) {
    QByteArray all;
    reset = false;
    while (waitFor(fd, POLLIN, kStallMs)) {
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            all.append(buf, n);
        } else if (n == 0) {
            break;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            reset = errno == ECONNRESET;
            break;
        }
    }
    return all;
}

template <typename Result, typename Error> bool fails(const Result& r, Error e) {
    if (r.error == e) return true;
    qWarning("result %d (%s), expected %d", int(r.error), r.cause.message().c_str(), int(e));
    return false;
}

} // namespace

class TestTcpClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { std::signal(SIGPIPE, SIG_DFL); } // a missed MSG_NOSIGNAL must show

    void writeLineSendsTextThenCrLf_data();
    void writeLineSendsTextThenCrLf();
    void hostTexts_data();
    void hostTexts();
    void connectRefused();
    void connectTimeout();
    void connectWhileConnected();
    void disconnectAtAnyTime();
    void destructionClosesQuietly();
    void writeWithoutConnection();
    void writeAfterServerEnded_data();
    void writeAfterServerEnded();
    void resetDuringLongWrite();
    void resetMidMessageCountsWhatArrived();
    void abortEndsAStalledWrite();
    void writeToStalledServerEndsAtBound_data();
    void writeToStalledServerEndsAtBound();
    void slowReaderCannotHoldTheWrite_data();
    void slowReaderCannotHoldTheWrite();
    void halfClosedReaderGetsEveryLine_data();
    void halfClosedReaderGetsEveryLine();
    void overLongLineWritesNothing_data();
    void overLongLineWritesNothing();
    void writeToOwnServerEndsAtBound();
    void cutSendDeliversWhatItCounts_data();
    void cutSendDeliversWhatItCounts();
    void liveServerAcknowledgesAtOnce_data();
    void liveServerAcknowledgesAtOnce();
};

void TestTcpClient::writeLineSendsTextThenCrLf_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("example, 31 bytes")
        << QByteArray::fromStdString(formatChatLine("POSTE-1", "14:05:09", "Bonjour"))
        << QByteArray::fromHex("504F5354452D312028 31343A30353A3039 29 3E3E3E20 426F6E6A6F7572 0D0A");
    QTest::newRow("message of two lines")
        << QByteArray("P (t)>>> un\r\ndeux") << QByteArray("P (t)>>> un\r\ndeux\r\n");
    QTest::newRow("empty") << QByteArray() << QByteArray("\r\n");
    const QByteArray big = QByteArray::fromStdString(pieces(3 * 1024 * 1024, '\xE9'));
    QTest::newRow("larger than the socket buffers") << big << big + "\r\n";
}

void TestTcpClient::writeLineSendsTextThenCrLf() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, wire);

    RawListener server;
    TcpClient client;
    aim(client, server.port());
    QVERIFY(client.connectToHost());
    QVERIFY(client.isConnected());

    RawPeer peer = server.accept();
    QVERIFY(peer.isConnected());
    QByteArray received;
    std::thread reader([&] { received = peer.readToEnd(); });
    QVERIFY(client.writeLine(line.toStdString()));
    client.disconnectFromHost();
    reader.join();
    QCOMPARE(received.size(), wire.size());
    QCOMPARE(received, wire);
}

void TestTcpClient::hostTexts_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("connects");
    QTest::newRow("dotted") << "127.0.0.1" << true;
    QTest::newRow("dotted, leading zeros read in decimal") << "127.000.000.001" << true;
    // Names are the window's to look up, within its bound: never again here.
    QTest::newRow("a name is refused, not looked up") << "localhost" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("a fifth field") << "127.0.0.1.1" << false;
}

void TestTcpClient::hostTexts() {
    QFETCH(QString, host);
    QFETCH(bool, connects);
    RawListener server;
    TcpClient client;
    const std::string text = host.toStdString();
    aim(client, server.port(), text.c_str());
    const ConnectResult r = client.connectToHost();
    QCOMPARE(client.isConnected(), connects);
    if (!connects) {
        QVERIFY(fails(r, ConnectError::NotAnAddress));
        QVERIFY(!server.accept(0).isConnected());
        return;
    }
    QVERIFY(r);
    RawPeer peer = server.accept();
    QVERIFY(peer.isConnected());
}

void TestTcpClient::connectRefused() {
    const int fds = fdCount();
    RawListener reserved("127.0.0.1", 0, kNotListening); // bound, not listening: the port refuses
    TcpClient client;
    aim(client, reserved.port());
    const ConnectResult r = client.connectToHost();
    QVERIFY(fails(r, ConnectError::System));
    QCOMPARE(r.cause, std::error_code(ECONNREFUSED, std::system_category()));
    QVERIFY(!client.isConnected());
    reserved.close();
    QCOMPARE(fdCount(), fds);
}

// A listener whose accept queue is full drops new SYNs: the attempt stays unanswered and
// must end at our bound.
void TestTcpClient::connectTimeout() {
    const int fds = fdCount();
    RawListener listener("127.0.0.1", 0, 0);
    const std::uint16_t port = listener.port();
    QVERIFY2(listener.fillQueue(), "the accept queue never filled");

    TcpClient client;
    aim(client, port);
    client.setConnectTimeout(400);
    QElapsedTimer t;
    t.start();
    QVERIFY(fails(client.connectToHost(), ConnectError::TimedOut));
    QVERIFY(t.elapsed() >= 390);
    QVERIFY(t.elapsed() < 5000);
    QVERIFY(!client.isConnected());

    listener.close();
    QCOMPARE(fdCount(), fds);
}

void TestTcpClient::connectWhileConnected() {
    RawListener server;
    TcpClient client;
    aim(client, server.port());
    QVERIFY(client.connectToHost());
    RawPeer peer = server.accept();
    QVERIFY(peer.isConnected());

    QVERIFY(fails(client.connectToHost(), ConnectError::AlreadyConnected));
    QVERIFY(client.isConnected());
    // The first connection is untouched and still carries lines.
    QVERIFY(client.writeLine("toujours"));
    client.disconnectFromHost();
    QCOMPARE(peer.readToEnd(), QByteArray("toujours\r\n"));
}

void TestTcpClient::disconnectAtAnyTime() {
    RawListener server;
    TcpClient client;
    client.disconnectFromHost(); // never connected: nothing to do
    QVERIFY(!client.isConnected());

    aim(client, server.port());
    QVERIFY(client.connectToHost());
    RawPeer peer = server.accept();
    QVERIFY(peer.isConnected());
    client.disconnectFromHost();
    QVERIFY(!client.isConnected());
    char c;
    QCOMPARE(::recv(peer.fd(), &c, 1, 0), ssize_t(0)); // an orderly end, not a reset
    peer.close();

    client.disconnectFromHost();
}

void TestTcpClient::destructionClosesQuietly() {
    RawListener server;
    RawPeer peer = RawPeer::none();
    {
        TcpClient client;
        aim(client, server.port());
        QVERIFY(client.connectToHost());
        peer = server.accept();
    }
    QVERIFY(peer.isConnected());
    char c;
    QCOMPARE(::recv(peer.fd(), &c, 1, 0), ssize_t(0));
}

void TestTcpClient::writeWithoutConnection() {
    TcpClient client;
    QVERIFY(fails(client.writeLine("rien"), SendError::NotConnected));
    RawListener server;
    aim(client, server.port());
    QVERIFY(client.connectToHost());
    client.disconnectFromHost();
    QVERIFY(fails(client.writeLine("rien"), SendError::NotConnected));
}

void TestTcpClient::writeAfterServerEnded_data() {
    QTest::addColumn<bool>("reset");
    QTest::newRow("server closed") << false;
    QTest::newRow("server reset") << true;
}

// The first line after the server has gone must fail instead of vanishing into TCP.
void TestTcpClient::writeAfterServerEnded() {
    QFETCH(bool, reset);
    RawListener server;
    TcpClient client;
    aim(client, server.port());
    QVERIFY(client.connectToHost());
    RawPeer peer = server.accept();
    QVERIFY(peer.isConnected());
    QVERIFY(client.writeLine("avant"));
    QVERIFY(client.isPeerAlive());
    char buf[16];
    QCOMPARE(::recv(peer.fd(), buf, sizeof buf, 0), ssize_t(7));

    if (reset) {
        peer.reset();
    } else {
        peer.shutdownWrite();
        peer.close();
    }
    QVERIFY(waitUntil([&] { return !client.isPeerAlive(); })); // the FIN or RST has arrived
    QVERIFY(fails(client.writeLine("perdu"), SendError::PeerGone));
    QVERIFY(!client.isPeerAlive());
    QVERIFY(client.isConnected()); // the caller decides to disconnect
    client.disconnectFromHost();
}

// A send that fails mid-line reports the error and does not kill the process with SIGPIPE.
void TestTcpClient::resetDuringLongWrite() {
    RawListener server;
    TcpClient client;
    aim(client, server.port());
    QVERIFY(client.connectToHost());
    RawPeer peer = server.accept();
    QVERIFY(peer.isConnected());
    std::thread resetter([&peer] {
        std::vector<char> buf(1 << 20);
        ::recv(peer.fd(), buf.data(), buf.size(), MSG_WAITALL);
        peer.reset();
    });
    const std::string huge = pieces(64 * 1024 * 1024);
    QVERIFY(fails(client.writeLine(huge), SendError::PeerGone));
    resetter.join();
    client.disconnectFromHost();
}

// A server that reads 3 of 12 lines, then resets: the send fails as the server gone, and says how
// many lines reached its computer, as a send cut at its bound does (at least what it read; what
// its kernel held unread counts too, having been acknowledged).
void TestTcpClient::resetMidMessageCountsWhatArrived() {
    RawListener listener("127.0.0.1", 0, 4, 4 * 1024);
    QVERIFY(listener.isListening());
    TcpClient client;
    aim(client, listener.port());
    QVERIFY(client.connectToHost());
    RawPeer peer = listener.accept();
    QVERIFY(peer.isConnected());
    QByteArray read;
    std::thread reader([&] {
        read = peer.readLines(3, 10000);
        peer.reset();
    });
    const std::string line = formatChatLine("POSTE-1", "14:05:09", numberedLines(12, 16000));
    const SendResult r = client.writeLine(line);
    reader.join();
    QVERIFY(fails(r, SendError::PeerGone));
    QCOMPARE(r.delivered.lines, std::size_t(12));
    QVERIFY2(r.delivered.wholeLines >= std::size_t(read.count('\n')), qPrintable(QString::number(r.delivered.wholeLines)));
    QVERIFY(read.count('\n') >= 3);
    QVERIFY2(r.delivered.wholeLines < 12, qPrintable(QString::number(r.delivered.wholeLines)));
    client.disconnectFromHost();
}

// A write to a server that has stopped reading, aborted from another thread (a program closing):
// it fails at once rather than at its bound, its connection reset, so that the rest never
// arrives; later writes fail alike.
void TestTcpClient::abortEndsAStalledWrite() {
    RawListener listener("127.0.0.1", 0, 4, 4 * 1024);
    TcpClient client;
    aim(client, listener.port());
    client.setSendTimeout(60000);
    QVERIFY(client.connectToHost());
    RawPeer peer = listener.accept();
    QVERIFY(peer.isConnected());
    const std::shared_ptr<WriteAbort> abort = client.writeAbort();
    std::thread closing([&] {
        QVERIFY(waitFor(peer.fd(), POLLIN, 10000)); // the write is under way
        abort->abort();
    });
    QElapsedTimer t;
    t.start();
    const SendResult r = client.writeLine(pieces(64 * 1024 * 1024));
    closing.join();
    QVERIFY(fails(r, SendError::System));
    QCOMPARE(r.cause, std::error_code(ECANCELED, std::system_category()));
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(!client.isConnected());
    bool reset = false;
    readUntilEnd(peer.fd(), reset);
    QVERIFY(reset);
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
    const int fds = fdCount();
    RawPeer peer = RawPeer::none();
    {
        RawListener server;
        TcpClient client;
        aim(client, server.port());
        client.setSendTimeout(300);
        QVERIFY(client.connectToHost());
        if (accepted) {
            peer = server.accept();
            QVERIFY(peer.isConnected());
        }
        const std::string huge = pieces(64 * 1024 * 1024); // far beyond any loopback buffers
        QElapsedTimer t;
        t.start();
        QVERIFY(fails(client.writeLine(huge), SendError::TimedOut));
        QVERIFY2(t.elapsed() >= 290, qPrintable(QString::number(t.elapsed())));
        QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
        // Aborted with the rest of the line still queued, so that none of it arrives later; the
        // caller's disconnect then only notifies, as after any failure.
        QVERIFY(!client.isConnected());
        client.disconnectFromHost();
        peer.reset();
    }
    QCOMPARE(fdCount(), fds);
}

void TestTcpClient::slowReaderCannotHoldTheWrite_data() {
    QTest::addColumn<int>("boundMs");
    QTest::addColumn<int>("receiveBuffer"); // 0: the system's own
    QTest::addColumn<int>("pauseMs");       // between two reads of the server
    QTest::addColumn<int>("readBytes");
    QTest::addColumn<bool>("completes");
    QTest::newRow("reader fast enough for the bound") << 20000 << 0 << 10 << 256 * 1024 << true;
    // It takes a little every pause, which is progress: the bound still holds.
    QTest::newRow("reader too slow for the bound") << 800 << 4 * 1024 << 100 << 16 * 1024 << false;
}

// One bound for the whole write, from its first byte: a reader that keeps taking a little
// cannot hold it longer, and one that keeps up gets every byte in order.
void TestTcpClient::slowReaderCannotHoldTheWrite() {
    QFETCH(int, boundMs);
    QFETCH(int, receiveBuffer);
    QFETCH(int, pauseMs);
    QFETCH(int, readBytes);
    QFETCH(bool, completes);
    // A small receive buffer makes the reader hold little.
    RawListener listener("127.0.0.1", 0, 4, receiveBuffer);
    QVERIFY(listener.isListening());

    TcpClient client;
    aim(client, listener.port());
    client.setSendTimeout(boundMs);
    QVERIFY(client.connectToHost());
    RawPeer peer = listener.accept();
    QVERIFY(peer.isConnected());

    // Twice what the client's send buffer can grow to, so most of it waits on the reader.
    const std::string line = pieces(8 * 1024 * 1024);
    std::atomic<int> reads{0}; // that took bytes
    std::atomic<bool> stop{false};
    QByteArray received;
    std::thread reader([&] {
        std::vector<char> buf(readBytes);
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            const ssize_t n = ::recv(peer.fd(), buf.data(), buf.size(), 0);
            if (n <= 0) break;
            received.append(buf.data(), n);
            ++reads;
        }
    });
    QElapsedTimer t;
    t.start();
    const SendResult result = client.writeLine(line);
    const qint64 took = t.elapsed();
    const int progressed = reads.load();
    stop = !result; // what the client's buffer still holds would take the slow reader long
    client.disconnectFromHost();
    reader.join();
    peer.close();
    listener.close();
    if (completes) {
        QVERIFY(result);
        QCOMPARE(received.size(), qsizetype(line.size()) + 2);
        QVERIFY(received == QByteArray::fromStdString(line) + "\r\n");
    } else {
        QVERIFY(fails(result, SendError::TimedOut));
        QVERIFY2(took >= boundMs - 10 && took < boundMs + 1000, qPrintable(QString::number(took)));
        QVERIFY2(progressed >= 4, "the reader made no progress: this is a stall, not a slow reader");
    }
}

enum class Peer { HalfClosedReader, NetcatHalfClosing, Closed, OurServerDeactivated };
Q_DECLARE_METATYPE(Peer)

void TestTcpClient::halfClosedReaderGetsEveryLine_data() {
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<bool>("arrive");
    // It has finished writing (which it never does here) and reads on to the end.
    QTest::newRow("shut for writing, reads on") << Peer::HalfClosedReader << true;
    QTest::newRow("nc -N -l, input closed") << Peer::NetcatHalfClosing << true;
    QTest::newRow("closed") << Peer::Closed << false;
    QTest::newRow("our server deactivated") << Peer::OurServerDeactivated << false;
}

// A FIN alone is no reason to fail: only a server that is gone, and answers with a reset, is.
void TestTcpClient::halfClosedReaderGetsEveryLine() {
    QFETCH(Peer, peer);
    QFETCH(bool, arrive);
    RawListener raw;
    TcpServer ours;
    pid_t netcat = -1;
    QTemporaryDir netcatOutput;
    TcpClient client;
    RawPeer accepted = RawPeer::none();
    QByteArray received;
    std::thread reader;

    switch (peer) {
    case Peer::HalfClosedReader:
    case Peer::Closed:
        aim(client, raw.port());
        QVERIFY(client.connectToHost());
        accepted = raw.accept();
        QVERIFY(accepted.isConnected());
        accepted.shutdownWrite();
        if (peer == Peer::Closed)
            accepted.close();
        else
            reader = std::thread([&] { received = accepted.readToEnd(); });
        break;
    case Peer::NetcatHalfClosing: {
        const std::uint16_t port = RawListener("127.0.0.1", 0, kNotListening).port(); // now free
        netcat = startNetcat(port, netcatOutput.filePath("received"));
        QVERIFY2(netcat > 0, "nc (netcat-openbsd) is missing");
        aim(client, port);
        QVERIFY(waitUntil([&] { return bool(client.connectToHost()); }));
        break;
    }
    case Peer::OurServerDeactivated:
        ours.addBinding({"127.0.0.1", 0});
        ours.setOnLine([](PeerConnection& p) {
            std::string line;
            p.readChatLine(line);
        });
        QVERIFY(ours.start());
        aim(client, ours.listeningPort());
        QVERIFY(client.connectToHost());
        QTRY_COMPARE(ours.peerThreadCount(), std::size_t(1));
        QVERIFY(ours.stop());
        break;
    }
    QTRY_VERIFY(!client.isPeerAlive()); // the FIN is in before the first line

    QByteArray expected;
    for (int i = 1; i <= 10; ++i) {
        const std::string line = "P (t)>>> message " + std::to_string(i);
        const SendResult r = client.writeLine(line);
        if (!arrive) {
            QVERIFY(fails(r, SendError::PeerGone));
            break;
        }
        QVERIFY2(r, r.cause.message().c_str());
        expected += QByteArray::fromStdString(line) + "\r\n";
    }
    client.disconnectFromHost();
    if (reader.joinable()) reader.join();
    accepted.close();
    if (netcat > 0) {
        QVERIFY(waitUntil([&] { return ::waitpid(netcat, nullptr, WNOHANG) == netcat; }));
        QFile out(netcatOutput.filePath("received"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        received = out.readAll();
    }
    if (arrive) QCOMPARE(received, expected);
}

void TestTcpClient::overLongLineWritesNothing_data() {
    QTest::addColumn<int>("messageBytes");
    QTest::addColumn<int>("overBy");
    const int prefix = int(std::string("POSTE-1 (14:05:09)>>> ").size());
    QTest::newRow("16383 bytes of line text") << 16383 - prefix << 0;
    QTest::newRow("16384 bytes of line text") << 16384 - prefix << 1;
    QTest::newRow("17000 characters") << 17000 << 17000 + prefix - 16383;
}

// At the limit a line goes out and arrives whole at our own server; over it nothing is written,
// and the connection carries the next line.
void TestTcpClient::overLongLineWritesNothing() {
    QFETCH(int, messageBytes);
    QFETCH(int, overBy);
    std::mutex mutex;
    std::vector<std::string> lines;
    TcpServer server;
    server.addBinding({"127.0.0.1", 0});
    server.setOnLine([&](PeerConnection& peer) {
        std::string line;
        if (peer.readChatLine(line) != ReadOutcome::Line) return;
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    QVERIFY(server.start());
    const auto received = [&] {
        std::lock_guard lock(mutex);
        return lines;
    };

    TcpClient client;
    aim(client, server.listeningPort());
    QVERIFY(client.connectToHost());
    const std::string line = formatChatLine("POSTE-1", "14:05:09", std::string(messageBytes, '\xE9'));
    const SendResult r = client.writeLine(line);
    if (overBy == 0) {
        QVERIFY(r);
        QTRY_COMPARE(received().size(), std::size_t(1));
        QCOMPARE(received()[0].size(), std::size_t(16383));
        QCOMPARE(received()[0], line);
    } else {
        QVERIFY(fails(r, SendError::TooLong));
        QCOMPARE(r.overBy, std::size_t(overBy));
    }
    QVERIFY(client.writeLine("P (t)>>> apr\xE8s"));
    QTRY_COMPARE(received().size(), std::size_t(overBy == 0 ? 2 : 1));
    QCOMPARE(received().back(), std::string("P (t)>>> apr\xE8s"));
    QCOMPARE(server.peerThreadCount(), std::size_t(1));
    client.disconnectFromHost();
    QVERIFY(server.stop());
}

// The program sending to its own server: the UI thread sits in the write while the peer
// thread that reads that connection waits for a hand-over only the UI thread can serve. The
// write must end at its bound, and the hand-overs then go through.
void TestTcpClient::writeToOwnServerEndsAtBound() {
    Handover handover;
    std::atomic<int> handed{0};
    TcpServer server;
    server.addBinding({"127.0.0.1", 0});
    server.setOnLine([&](PeerConnection& peer) {
        std::string line;
        if (peer.readChatLine(line) != ReadOutcome::Line) return;
        handover.run([&] { ++handed; });
    });
    QVERIFY(server.start());

    TcpClient client;
    aim(client, server.listeningPort());
    client.setSendTimeout(300);
    QVERIFY(client.connectToHost());
    // A pasted message of 60,000 lines, far more than the socket buffers hold.
    std::string message;
    for (int i = 0; i < 60000; ++i)
        message += std::string(98, 'x') + "\r\n";
    QElapsedTimer t;
    t.start();
    QVERIFY(fails(client.writeLine(message), SendError::TimedOut));
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(handed.load(), 0); // nothing could be served while the write held the UI thread
    client.disconnectFromHost();

    // Back in the event loop: the waiting hand-over runs, then the lines the server still holds.
    QTRY_VERIFY(handed.load() >= 1);
    const int before = handed.load();
    QTRY_VERIFY(handed.load() > before);
    handover.close();
    QVERIFY(server.stop());
}

void TestTcpClient::cutSendDeliversWhatItCounts_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("lineBytes");
    QTest::addColumn<int>("receiveBuffer"); // 0: the system's own
    QTest::addColumn<int>("boundMs");
    // Far more than the client's buffers hold: the bound passes while it is written.
    QTest::newRow("6.4 MB in 400 lines, 4 KB reader buffer") << 400 << 16000 << 4 * 1024 << 500;
    // All of it fits in the client's buffers: the bound passes waiting for the acknowledgement.
    QTest::newRow("40 lines of 16,000 bytes, system's buffers") << 40 << 16000 << 0 << 500;
    QTest::newRow("40 lines of 1,000 bytes, 4 KB reader buffer") << 40 << 1000 << 4 * 1024 << 500;
    QTest::newRow("one line of 16,000 bytes, 4 KB reader buffer") << 1 << 16000 << 4 * 1024 << 500;
}

// A server that does not read until the send has failed: the failure aborts the connection,
// so that the server then reads only what had reached its computer, as many whole lines as the
// result says, and a reset instead of the rest of the message.
void TestTcpClient::cutSendDeliversWhatItCounts() {
    QFETCH(int, lines);
    QFETCH(int, lineBytes);
    QFETCH(int, receiveBuffer);
    QFETCH(int, boundMs);
    RawListener listener("127.0.0.1", 0, 4, receiveBuffer);
    QVERIFY(listener.isListening());
    TcpClient client;
    aim(client, listener.port());
    client.setSendTimeout(boundMs);
    QVERIFY(client.connectToHost());
    RawPeer peer = listener.accept();
    QVERIFY(peer.isConnected());

    const std::string line = formatChatLine("POSTE-1", "14:05:09", numberedLines(lines, lineBytes));
    const SendResult r = client.writeLine(line);
    // Whether the bound passed while writing or while waiting for the acknowledgement, a server
    // that answers with no room has not taken the message: its computer is there.
    QCOMPARE(int(r.error), int(SendError::TimedOut));
    QVERIFY(!client.isConnected()); // aborted when it failed, not when the user has read the box
    client.disconnectFromHost();    // the window's failure path

    bool reset = false;
    const QByteArray received = readUntilEnd(peer.fd(), reset);
    const QByteArray wire = QByteArray::fromStdString(line) + "\r\n";
    QVERIFY(reset);
    QVERIFY(received.size() < wire.size());
    QVERIFY(wire.startsWith(received));
    QCOMPARE(r.delivered.lines, std::size_t(lines));
    QCOMPARE(r.delivered.wholeLines, std::size_t(received.count('\n')));
    QCOMPARE(r.delivered.piece, !received.isEmpty() && !received.endsWith('\n'));
}

void TestTcpClient::liveServerAcknowledgesAtOnce_data() {
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("reads");
    QTest::newRow("reads") << true << true;
    // The server's kernel acknowledges what it holds for the program, read or not.
    QTest::newRow("accepted, not reading yet") << true << false;
    QTest::newRow("still in the accept queue") << false << false;
}

// A send waits for the server's acknowledgement, which a live server gives within a round trip:
// the send returns long before its bound, and the server gets the line.
void TestTcpClient::liveServerAcknowledgesAtOnce() {
    QFETCH(bool, accepted);
    QFETCH(bool, reads);
    RawListener server;
    TcpClient client;
    aim(client, server.port());
    QVERIFY(client.connectToHost());
    RawPeer peer = accepted ? server.accept() : RawPeer::none();
    QCOMPARE(peer.isConnected(), accepted);
    QByteArray received;
    std::thread reader;
    if (reads) reader = std::thread([&] { received = peer.readLines(3, 10000); });

    QElapsedTimer t;
    t.start();
    for (const char* line : {"un", "deux", "trois"})
        QVERIFY(client.writeLine(line));
    QVERIFY2(t.elapsed() < kClientBoundMs / 4, qPrintable(QString::number(t.elapsed())));
    QVERIFY(client.isConnected());
    if (reader.joinable()) reader.join();
    if (!accepted) peer = server.accept();
    if (!reads) received = peer.readLines(3);
    QCOMPARE(received, QByteArray("un\r\ndeux\r\ntrois\r\n"));
    client.disconnectFromHost();
}

QTEST_GUILESS_MAIN(TestTcpClient)
#include "test_tcp_client.moc"
