/*
 * Checks how chat lines are formatted, measured against the length limit and cut out of a byte
 * stream. Table rows describe what a peer sends and how it ends; the outcomes are flattened to
 * short texts such as "L:un" or "FAIL", so that a whole conversation compares as one list. The
 * same reading rows run twice, first against a LineReader fed from memory, then through a
 * TcpServer on loopback, where a peer thread fills the list that the test thread compares after
 * the disconnect.
 */
#include "NetTestSupport.h"

#include "core/ChatLine.h"
#include "net/TcpServer.h"

#include <QtTest>

#include <atomic>
#include <mutex>

using namespace dovarin;
using namespace nettest;

namespace {

using Events = QList<QByteArray>;

// End and Failure leave out `line`, which may still hold text from an earlier read. The prefixes
// keep a line whose text is "END" or "FAIL" apart from the outcomes of those names.
QByteArray eventText(ReadOutcome o, const std::string& line) {
    switch (o) {
    case ReadOutcome::Line:
        return "L:" + QByteArray::fromStdString(line);
    case ReadOutcome::CutLine:
        return "CUT:" + QByteArray::fromStdString(line);
    case ReadOutcome::End:
        return "END";
    case ReadOutcome::Failure:
        return "FAIL";
    }
    return "?";
}

// Thrown from inside the receive callback to get out of a read that would otherwise block for ever
// on a silent peer.
struct Stall {};

// How the peer's side ends once its segments are sent.
enum class Ending { Stays, Closes, Resets };

} // namespace
// The macro specialises a Qt template and must stand at global scope, so the unnamed namespace is
// closed before it and reopened after. The Ending column of the tables needs it.
Q_DECLARE_METATYPE(Ending)
namespace {

// Feeds `segments` to a reader the way a socket would, then closes, resets or stalls, and reads
// the way a peer thread does: until the connection counts as closed.
Events readSegments(const QList<QByteArray>& segments, Ending ending, std::size_t* largestAsk = nullptr) {
    LineReader reader;
    qsizetype seg = 0, off = 0;
    const Receiver receive = [&](char* buffer, std::size_t capacity) -> long {
        if (largestAsk) *largestAsk = std::max(*largestAsk, capacity);
        // A loop, not a single step, so that empty segments are skipped too: copying nothing would
        // return 0, which the reader takes for a close.
        while (seg < segments.size() && off == segments[seg].size()) {
            ++seg;
            off = 0;
        }
        if (seg == segments.size()) {
            if (ending == Ending::Closes) return kReceiveClosed;
            if (ending == Ending::Resets) return kReceiveCut;
            throw Stall{};
        }
        // A segment larger than the room offered is handed out over several calls, with `off`
        // keeping the place; two segments are never merged into one receive.
        const qsizetype n = std::min<qsizetype>(static_cast<qsizetype>(capacity), segments[seg].size() - off);
        std::memcpy(buffer, segments[seg].constData() + off, n);
        off += n;
        return static_cast<long>(n);
    };
    Events events;
    std::string line;
    while (!reader.isClosed()) {
        try {
            // The order in which the two arguments are evaluated does not matter: `line` is passed
            // by reference, and eventText looks at it only after the read has filled it.
            events << eventText(reader.read(line, receive), line);
        } catch (const Stall&) {
            // No row expects this text. A row that ends with Stays therefore proves that the
            // reader gave its verdict without asking for bytes beyond those sent.
            events << "WAIT";
            break;
        }
    }
    return events;
}

QByteArray xs(int n) {
    return QByteArray(n, 'x');
}

// `piece` must be above zero or the loop never ends. The last piece may be shorter: 16385 bytes by
// 4096 give four full pieces and one of a single byte.
QList<QByteArray> split(const QByteArray& bytes, int piece) {
    QList<QByteArray> out;
    for (qsizetype i = 0; i < bytes.size(); i += piece)
        out << bytes.mid(i, piece);
    return out;
}

} // namespace

class TestChatLine : public QObject {
    Q_OBJECT

private slots:
    void formatChatLine_data();
    void formatChatLine();

    void readChatLine_data();
    void readChatLine();
    // Qt Test finds a test's rows by the _data suffix, so this forwarding gives the socket test
    // the same table.
    void readChatLineOverSockets_data() { readChatLine_data(); }
    void readChatLineOverSockets();

    void receiveErrorEndsReading();
    void scansEachByteOnce();

    void excessMeasuredAsTheReaderCuts_data();
    void excessMeasuredAsTheReaderCuts();
};

void TestChatLine::formatChatLine_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("wire");

    // The 31 bytes of the example: POSTE-1, 14:05:09, Bonjour.
    QTest::newRow("example") << QByteArray("Bonjour")
                             << QByteArray::fromHex("504F535445 2D31 2028 31343A30353A3039 29 3E3E3E20"
                                                    "426F6E6A6F7572 0D0A");
    QTest::newRow("empty message") << QByteArray() << QByteArray("POSTE-1 (14:05:09)>>> \r\n");
    QTest::newRow("two lines, tab, 0xE9 kept")
        << QByteArray("a\tb\r\nd\xE9j\xE0") << QByteArray("POSTE-1 (14:05:09)>>> a\tb\r\nd\xE9j\xE0\r\n");
}

void TestChatLine::formatChatLine() {
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, wire);
    // Qualified because the unqualified name would find this test method first.
    const std::string line = dovarin::formatChatLine("POSTE-1", "14:05:09", message.toStdString());
    QCOMPARE(QByteArray::fromStdString(line) + "\r\n", wire);
}

void TestChatLine::excessMeasuredAsTheReaderCuts_data() {
    QTest::addColumn<QByteArray>("lineText");
    QTest::addColumn<int>("excess");

    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("16383, the most a line carries") << xs(16383) << 0;
    QTest::newRow("16384") << xs(16384) << 1;
    // The CR of the closing CR LF counts against the 16384 bytes allowed before LF: 17000 + 1 -
    // 16384 = 617.
    QTest::newRow("17000") << xs(17000) << 617;
    // On the wire this ends CR CR LF, and both CRs count: 16382 + 2 = 16384, just within the
    // limit.
    QTest::newRow("ends with a lone CR: 16382 and CR") << xs(16382) + "\r" << 0;
    QTest::newRow("inner piece of 16383 before CR LF") << xs(16383) + "\r\n" + xs(5) << 0;
    QTest::newRow("inner piece of 16384 before CR LF") << xs(16384) + "\r\n" + xs(5) << 1;
    // With a lone LF there is no CR to count, so this piece may hold one byte more than one before
    // CR LF.
    QTest::newRow("inner piece of 16384 before a lone LF") << xs(16384) + "\n" + xs(5) << 0;
    QTest::newRow("inner piece of 16385 before a lone LF") << xs(16385) + "\n" << 1;
    // The pieces exceed by 16386 + 1 - 16384 = 3 and 16390 + 1 - 16384 = 7, and the last not at
    // all. The result is the largest excess, not the sum of 10.
    QTest::newRow("the worst piece counts") << xs(16386) + "\r\n" + xs(16390) + "\r\n" + xs(3) << 7;
    QTest::newRow("a short text ending with a break") << QByteArray("abc\r\n") << 0;
}

// The measure must agree with the reader itself: a text it passes arrives whole, one it
// refuses would have been dropped.
void TestChatLine::excessMeasuredAsTheReaderCuts() {
    QFETCH(QByteArray, lineText);
    QFETCH(int, excess);
    QCOMPARE(excessOverLineLimit(lineText.toStdString()), std::size_t(excess));
    const Events read = readSegments(split(lineText + "\r\n", 4096), Ending::Closes);
    QCOMPARE(read.contains("FAIL"), excess > 0);
}

void TestChatLine::readChatLine_data() {
    QTest::addColumn<QList<QByteArray>>("segments");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<Events>("expected");

    const QByteArray example = "POSTE-1 (14:05:09)>>> Bonjour";
    QTest::newRow("example: 31 bytes give 29")
        << QList<QByteArray>{example + "\r\n"} << Ending::Closes << Events{"L:" + example, "END"};
    QTest::newRow("two lines in one segment")
        << QList<QByteArray>{"un\r\ndeux\r\n"} << Ending::Closes << Events{"L:un", "L:deux", "END"};
    QTest::newRow("one line in many segments")
        << QList<QByteArray>{"POS", "TE-1 (14:0", "5:09)>>> Bon", "jour\r", "\n"} << Ending::Closes
        << Events{"L:" + example, "END"};
    QTest::newRow("16384 before LF, CR included")
        << split(xs(16383) + "\r\n", 4096) << Ending::Closes << Events{"L:" + xs(16383), "END"};
    QTest::newRow("16384 before LF, no CR")
        << split(xs(16384) + "\n", 4096) << Ending::Closes << Events{"L:" + xs(16384), "END"};
    // Nothing is reported for "after": a failed read closes the reader, so what follows an
    // over-long line is not taken for a new one.
    QTest::newRow("16385 before LF, CR included")
        << split(xs(16384) + "\r\nafter\r\n", 4096) << Ending::Stays << Events{"FAIL"};
    QTest::newRow("line before an over-long one")
        << QList<QByteArray>{"ok\r\n" + xs(16385) + "\n"} << Ending::Stays << Events{"L:ok", "FAIL"};
    QTest::newRow("over 16384 without LF, peer stays")
        << split(xs(16385), 4096) << Ending::Stays << Events{"FAIL"};
    QTest::newRow("LF alone") << QList<QByteArray>{"un\ndeux\n"} << Ending::Closes
                              << Events{"L:un", "L:deux", "END"};
    QTest::newRow("CR CR LF keeps one CR")
        << QList<QByteArray>{"a\r\r\n"} << Ending::Closes << Events{"L:a\r", "END"};
    QTest::newRow("CR inside a line stays")
        << QList<QByteArray>{"a\rb\r\n"} << Ending::Closes << Events{"L:a\rb", "END"};
    QTest::newRow("CR LF alone") << QList<QByteArray>{"\r\n"} << Ending::Closes << Events{"L:", "END"};
    QTest::newRow("close after a complete line")
        << QList<QByteArray>{"abc\r\n"} << Ending::Closes << Events{"L:abc", "END"};
    // The unfinished text is handed over as a line and the reader then counts as closed, so no END
    // follows, unlike after a complete line.
    QTest::newRow("close after a partial line")
        << QList<QByteArray>{"abc\r\nde", "f"} << Ending::Closes << Events{"L:abc", "L:def"};
    QTest::newRow("close after 16384 bytes without LF")
        << split(xs(16384), 4096) << Ending::Closes << Events{"L:" + xs(16384)};
    QTest::newRow("close with nothing sent") << QList<QByteArray>{} << Ending::Closes << Events{"END"};
    // A reset is no close: what came before it may be only the start of a line.
    QTest::newRow("reset after a partial line")
        << QList<QByteArray>{"abc\r\nCUT-BY-RESET half of a lo"} << Ending::Resets
        << Events{"L:abc", "CUT:CUT-BY-RESET half of a lo"};
    QTest::newRow("reset after a complete line")
        << QList<QByteArray>{"abc\r\n"} << Ending::Resets << Events{"L:abc", "END"};
    QTest::newRow("reset with nothing sent") << QList<QByteArray>{} << Ending::Resets << Events{"END"};
    // The piece left after a line moves to the buffer's start; the search for the next LF must
    // move with it.
    QTest::newRow("a segment ends one line and starts the next")
        << QList<QByteArray>{"un\r\nde", "ux\r\n", "trois\r\n"} << Ending::Closes
        << Events{"L:un", "L:deux", "L:trois", "END"};
    QTest::newRow("0xE9 passes unchanged")
        << QList<QByteArray>{"caf\xE9\x80\xFF\r\n"} << Ending::Closes << Events{"L:caf\xE9\x80\xFF", "END"};
}

void TestChatLine::readChatLine() {
    QFETCH(QList<QByteArray>, segments);
    QFETCH(Ending, ending);
    QFETCH(Events, expected);

    std::size_t largestAsk = 0;
    QCOMPARE(readSegments(segments, ending, &largestAsk), expected);
    // However much of a long line is already held, no receive may offer more room than
    // kReceiveChunk, and at least one must offer exactly that.
    if (!segments.isEmpty()) QCOMPARE(largestAsk, kReceiveChunk);
}

// The same cases through the server's own connections: the peer loop, the receive errors it
// maps to a close, and the close of the connection after a failed read.
void TestChatLine::readChatLineOverSockets() {
    QFETCH(QList<QByteArray>, segments);
    QFETCH(Ending, ending);
    QFETCH(Events, expected);

    // Declared before the server and so destroyed after it, since its handlers hold references to
    // these three.
    std::mutex m;
    Events events;
    std::atomic<bool> done{false};
    TcpServer server;
    server.setStopWaitMs(1000);
    server.addBinding({"127.0.0.1", 0});
    server.setOnLine([&](PeerConnection& c) {
        std::string line;
        const ReadOutcome o = c.readChatLine(line);
        std::lock_guard lock(m);
        events << eventText(o, line);
    });
    server.setOnDisconnect([&](PeerConnection&) { done = true; });
    QVERIFY(server.start());

    const int fd = connectLoopback(server.listeningPort());
    QVERIFY(fd >= 0);
    noDelay(fd);
    for (const QByteArray& s : segments) {
        QVERIFY(sendAll(fd, s));
        // TCP keeps no segment boundaries; the pause only makes it likely that the pieces arrive
        // apart. The expected events do not depend on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Only the sending half is shut, so that the descriptor can still be used below to see the
    // server close its own side.
    if (ending == Ending::Closes) ::shutdown(fd, SHUT_WR);
    if (ending == Ending::Resets) resetClose(fd);
    QVERIFY(waitUntil([&] { return done.load(); }));
    {
        std::lock_guard lock(m);
        QCOMPARE(events, expected);
    }
    if (ending != Ending::Resets) {
        // Whichever way it ended, the server has closed its side without this peer closing first.
        QVERIFY(seesEnd(fd));
        ::close(fd);
    }
    QVERIFY(server.stop());
}

// After the first line "def" is still held. An error, unlike a close or a reset, discards that
// rest, and the third read repeats Failure without calling receive, so `calls` stays at 2.
void TestChatLine::receiveErrorEndsReading() {
    LineReader reader;
    int calls = 0;
    const Receiver receive = [&](char* buffer, std::size_t) -> long {
        if (++calls > 1) return -1;
        std::memcpy(buffer, "abc\ndef", 7);
        return 7;
    };
    std::string line;
    QCOMPARE(reader.read(line, receive), ReadOutcome::Line);
    QCOMPARE(line, std::string("abc"));
    QCOMPARE(reader.read(line, receive), ReadOutcome::Failure);
    QVERIFY(reader.isClosed());
    QCOMPARE(reader.buffered(), std::size_t(0));
    QCOMPARE(reader.read(line, receive), ReadOutcome::Failure);
    QCOMPARE(calls, 2);
}

// A long line in one-byte pieces must not be searched again from its start at every piece.
void TestChatLine::scansEachByteOnce() {
    const QByteArray bytes = xs(16000) + "\r\n" + xs(384) + "\nz";
    const QList<QByteArray> pieces = split(bytes, 1);
    LineReader reader;
    qsizetype next = 0;
    const Receiver receive = [&](char* buffer, std::size_t) -> long {
        if (next == pieces.size()) return 0;
        buffer[0] = pieces[next++][0];
        return 1;
    };
    std::string line;
    QCOMPARE(reader.read(line, receive), ReadOutcome::Line);
    QCOMPARE(line.size(), std::size_t(16000));
    QCOMPARE(reader.read(line, receive), ReadOutcome::Line);
    QCOMPARE(line.size(), std::size_t(384));
    QCOMPARE(reader.read(line, receive), ReadOutcome::Line);
    QCOMPARE(line, std::string("z"));
    QCOMPARE(reader.read(line, receive), ReadOutcome::End);
    // The total is 16000 + 2 + 384 + 1 + 1 = 16388. Searching again from the start at every byte
    // would cost about 128 million for the first line alone.
    QCOMPARE(reader.scannedBytes(), std::uint64_t(bytes.size()));
}

// The test runs without a display. The moc output is included below because the Q_OBJECT class is
// defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestChatLine)
#include "test_chat_line.moc"
