// Mixed traffic from 20 peers against the real window for a while, with the process's memory
// sampled as it goes. Every well-behaved line must reach the inbox in its peer's order, and once
// the inbox is emptied the memory must be back near where it started: what grows is the inbox's
// own text, nothing else. DOVARIN_SOAK_SECONDS (default 20) and DOVARIN_SOAK_SAMPLE_SECONDS
// (default 5) set the length; scripts/stress runs it for 30 minutes, sampling every minute.
//
// The test's own bookkeeping must not grow with the run either, or it would be measured along
// with the program: peers count their lines instead of keeping them, cues are counted, and the
// inbox is checked block by block rather than through one copy of its whole text.
#include "MainWindowFixture.h"
#include "StressSupport.h"

#include "core/ChatLine.h"
#include "media/SoundCue.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <malloc.h>

using namespace stress;

namespace {

constexpr std::uint16_t kPort = 8080;
constexpr int kPeers = 20;

// Bytes the heap has handed out and not taken back, in KiB: unlike RSS, blind to fragmentation
// and to free memory the allocator keeps.
long heapInUseKiB() {
    const struct mallinfo2 m = ::mallinfo2();
    return long((m.uordblks + m.hblkhd) / 1024);
}

int envSeconds(const char* name, int fallback) {
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

// What one peer does with one connection, picked at random: mostly chat, sometimes abuse.
enum class Session { Chat, Drip, MultiLine, OverLong, ResetMidLine, Garbage };

class SoakPeer {
public:
    explicit SoakPeer(int id) : id_(id), rng_(7000 + id) {}

    // Sessions until `deadline`; returns false if the peer could not connect at all.
    bool run(const QDeadlineTimer& deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * id_)); // not all at once
        while (!deadline.hasExpired()) {
            const int fd = connectLoopback(kPort);
            if (fd < 0) return false;
            ++connections_;
            const auto kind = Session(rng_.bounded(100) < 70 ? 0 : rng_.bounded(1, 6));
            bool closed = false;
            switch (kind) {
            case Session::Chat:
                for (int i = int(rng_.bounded(5, 30)); i > 0 && !deadline.hasExpired(); --i) {
                    sendAll(fd, nextLine() + "\r\n");
                    waitBeforeNext();
                }
                break;
            case Session::Drip:
                drip(fd, nextLine() + "\r\n");
                break;
            case Session::MultiLine: {
                const QByteArray first = nextLine(), second = nextLine(); // in this order
                sendAll(fd, first + "\r\n" + second + "\n\r\n");
                break;
            }
            case Session::OverLong:
                sendAll(fd, QByteArray(int(dovarin::kMaxLineLength) + 1000, 'L'));
                seesEnd(fd, 5000);
                break;
            case Session::ResetMidLine:
                sendAll(fd, "soak-line coupée");
                resetClose(fd);
                closed = true;
                break;
            case Session::Garbage: {
                QByteArray junk(int(rng_.bounded(1, 2000)), '\0');
                for (char& b : junk)
                    b = char(rng_.bounded(256));
                sendAll(fd, junk + "\n");
                break;
            }
            }
            if (!closed) ::close(fd);
            waitBeforeNext();
        }
        return true;
    }

    // Lines sent so far, numbered 0, 1, … in this order, and connections made.
    int sent() const { return sent_; }
    int connections() const { return connections_; }

private:
    // "soak-line <peer> <connection> <line>": numbered so that a loss or a swap shows in the
    // inbox. Order holds within a connection; separate connections are separate streams, and
    // under load a line may overtake the previous connection's last one.
    QByteArray nextLine() {
        return "soak-line " + QByteArray::number(id_) + ' ' + QByteArray::number(connections_ - 1) + ' ' +
               QByteArray::number(sent_++);
    }
    void waitBeforeNext() { std::this_thread::sleep_for(std::chrono::milliseconds(rng_.bounded(50, 250))); }

    int id_;
    QRandomGenerator rng_;
    int sent_ = 0;
    int connections_ = 0;
};

} // namespace

class TestStressSoak : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { raiseFdLimit(); }
    void mixedTrafficKeepsMemoryFlat();
};

void TestStressSoak::mixedTrafficKeepsMemoryFlat() {
    const int seconds = envSeconds("DOVARIN_SOAK_SECONDS", 20);
    const int sampleSeconds = envSeconds("DOVARIN_SOAK_SAMPLE_SECONDS", 5);
    std::atomic<long> cues{0};
    dovarin::setCueHook([&](dovarin::Cue) { ++cues; });
    auto unhook = qScopeGuard([] { dovarin::setCueHook({}); });
    MainWindowFixture f;
    f.child<QLineEdit>("addressEdit")->setText("127.0.0.1");
    f.child<QPushButton>("activateButton")->click();
    QVERIFY(f.serverPanel().isActive());
    const int threads = threadCount(), fds = fdCount();
    ::malloc_trim(0);
    const long rssStart = rssKiB(), heapStart = heapInUseKiB();

    auto sample = [&](int n) {
        qInfo("sample %d: rss %ld KiB, heap in use %ld KiB, inbox %d characters in %d blocks, %d peers", n,
              rssKiB(), heapInUseKiB(), f.child<QPlainTextEdit>("inbox")->document()->characterCount(),
              f.child<QPlainTextEdit>("inbox")->document()->blockCount(), f.peerCount());
    };
    int samples = 0;
    sample(samples++);
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { sample(samples++); });
    sampler.start(sampleSeconds * 1000);

    const QDeadlineTimer deadline(std::chrono::seconds{seconds});
    std::vector<std::unique_ptr<SoakPeer>> peers;
    for (int i = 0; i < kPeers; ++i)
        peers.push_back(std::make_unique<SoakPeer>(i));
    std::atomic<int> finished{0}, unconnected{0};
    std::vector<std::thread> running;
    for (auto& p : peers)
        running.emplace_back([&, peer = p.get()] {
            if (!peer->run(deadline)) ++unconnected;
            ++finished;
        });
    const bool ended = QTest::qWaitFor([&] { return finished == kPeers; }, (seconds + 120) * 1000);
    for (auto& t : running)
        t.join();
    QVERIFY(ended);
    QCOMPARE(unconnected.load(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.peerCount(), 0, 30000);
    sampler.stop();
    sample(samples++);

    // Every chat line exactly once, in its connection's order; garbage may show up around them,
    // never inside.
    {
        struct Seen {
            std::vector<int> lastInConnection; // -1: none yet
            std::vector<bool> line;
            int count = 0, highest = -1, overtaken = 0;
        };
        std::vector<Seen> seen(kPeers);
        for (int i = 0; i < kPeers; ++i) {
            seen[i].lastInConnection.assign(peers[i]->connections(), -1);
            seen[i].line.assign(peers[i]->sent(), false);
        }
        static const QRegularExpression chat("^soak-line (\\d+) (\\d+) (\\d+)$");
        QString wrong;
        const QTextDocument* inbox = f.child<QPlainTextEdit>("inbox")->document();
        for (QTextBlock b = inbox->begin(); b.isValid() && wrong.isEmpty(); b = b.next()) {
            const auto m = chat.match(b.text());
            if (!m.hasMatch()) continue;
            const int peer = m.captured(1).toInt(), c = m.captured(2).toInt(), n = m.captured(3).toInt();
            if (peer >= kPeers || c >= int(seen[peer].lastInConnection.size()) ||
                n >= int(seen[peer].line.size())) {
                wrong = "never sent: " + b.text();
                continue;
            }
            Seen& s = seen[peer];
            if (s.line[n]) wrong = "twice: " + b.text();
            if (n < s.lastInConnection[c]) wrong = "out of order: " + b.text();
            s.line[n] = true;
            s.lastInConnection[c] = n;
            ++s.count;
            if (n < s.highest) ++s.overtaken;
            s.highest = std::max(s.highest, n);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        int lines = 0, overtaken = 0;
        for (int i = 0; i < kPeers; ++i) {
            QCOMPARE(seen[i].count, peers[i]->sent()); // none lost
            lines += seen[i].count;
            overtaken += seen[i].overtaken;
        }
        qInfo("%d lines arrived after a later connection's line", overtaken);
        qInfo("%d chat lines from %d peers in %d s, %ld cues", lines, kPeers, seconds, cues.load());
    }

    QVERIFY2(QTest::qWaitFor([&] { return threadCount() <= threads && fdCount() <= fds; }, 10000),
             qPrintable(countsAgainst(threads, fds)));
    // Without the inbox's text, the process is back near its start.
    f.child<QPlainTextEdit>("inbox")->clear();
    ::malloc_trim(0);
    const long rssEnd = rssKiB(), heapEnd = heapInUseKiB();
    qInfo("rss at start %ld KiB, after emptying the inbox %ld KiB", rssStart, rssEnd);
    qInfo("heap in use at start %ld KiB, after emptying the inbox %ld KiB", heapStart, heapEnd);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory in quarantine and shadow it: RSS says nothing here, and
    // LeakSanitizer checks for leaks at exit instead.
    Q_UNUSED(rssStart);
    Q_UNUSED(heapStart);
#else
    // RSS also holds what the allocator keeps and fragmentation; the heap in use is the sharper
    // test for memory that stays with the program (30 minutes: +0.6 MiB, as after 20 s).
    QVERIFY2(rssEnd - rssStart < 16 * 1024, qPrintable(QString("rss %1 KiB more").arg(rssEnd - rssStart)));
    QVERIFY2(heapEnd - heapStart < 2 * 1024,
             qPrintable(QString("heap in use %1 KiB more").arg(heapEnd - heapStart)));
#endif
}

QTEST_MAIN(TestStressSoak)
#include "test_stress_soak.moc"
