// Mixed traffic from 20 peers against the real window for a while, with the process's memory
// sampled as it goes. Every well-behaved line must reach the inbox in its peer's order, and once
// the inbox is emptied the memory must be back near where it started: what grows is the inbox's
// own text, nothing else. DOVARIN_SOAK_SECONDS (default 20) and DOVARIN_SOAK_SAMPLE_SECONDS
// (default 5) set the length; scripts/stress runs it for 30 minutes, sampling every minute.
#include "CueRecorder.h"
#include "MainWindowFixture.h"
#include "StressSupport.h"

#include "net/ChatLine.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <malloc.h>

#include <map>
#include <mutex>

using namespace stress;

namespace {

constexpr std::uint16_t kPort = 8080;
constexpr int kPeers = 20;

int EnvSeconds(const char* name, int fallback) {
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

// What one peer does with one connection, picked at random: mostly chat, sometimes abuse.
enum class Session { Chat, Drip, MultiLine, OverLong, ResetMidLine, Garbage };

class SoakPeer {
public:
    explicit SoakPeer(int id) : id_(id), rng_(7000 + id) {}

    // Sessions until `deadline`; returns false if the peer could not connect at all.
    bool Run(const QDeadlineTimer& deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * id_)); // not all at once
        while (!deadline.hasExpired()) {
            const int fd = ConnectLoopback(kPort);
            if (fd < 0) return false;
            const auto kind = Session(rng_.bounded(100) < 70 ? 0 : rng_.bounded(1, 6));
            bool closed = false;
            switch (kind) {
            case Session::Chat:
                for (int i = int(rng_.bounded(5, 30)); i > 0 && !deadline.hasExpired(); --i) {
                    SendAll(fd, NextLine() + "\r\n");
                    Pause();
                }
                break;
            case Session::Drip:
                Drip(fd, NextLine() + "\r\n");
                break;
            case Session::MultiLine: {
                const QByteArray first = NextLine(), second = NextLine(); // in this order
                SendAll(fd, first + "\r\n" + second + "\n\r\n");
                break;
            }
            case Session::OverLong:
                SendAll(fd, QByteArray(int(dovarin::MaxLineLength) + 1000, 'L'));
                SeesEnd(fd, 5000);
                break;
            case Session::ResetMidLine:
                SendAll(fd, "soak-line coupée");
                ResetClose(fd);
                closed = true;
                break;
            case Session::Garbage: {
                QByteArray junk(int(rng_.bounded(1, 2000)), '\0');
                for (char& b : junk)
                    b = char(rng_.bounded(256));
                SendAll(fd, junk + "\n");
                break;
            }
            }
            if (!closed) ::close(fd);
            Pause();
        }
        return true;
    }

    QStringList Sent() const { return sent_; }

private:
    // Lines the inbox must show, in this order, numbered so that a loss or a swap shows.
    QByteArray NextLine() {
        const QString line = QString("soak-line %1 %2").arg(id_).arg(sent_.size());
        sent_ << line;
        return line.toLatin1();
    }
    void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(rng_.bounded(50, 250))); }

    int id_;
    QRandomGenerator rng_;
    QStringList sent_;
};

} // namespace

class TestStressSoak : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { RaiseFdLimit(); }
    void mixedTrafficKeepsMemoryFlat();
};

void TestStressSoak::mixedTrafficKeepsMemoryFlat() {
    const int seconds = EnvSeconds("DOVARIN_SOAK_SECONDS", 20);
    const int sampleSeconds = EnvSeconds("DOVARIN_SOAK_SAMPLE_SECONDS", 5);
    CueRecorder cues;
    MainWindowFixture f;
    f.Form1->AdressIpServer->setText("127.0.0.1");
    f.Form1->SpeedButton1->click();
    QVERIFY(f.Form1->ServerActive);
    const int threads = ThreadCount(), fds = FdCount();
    ::malloc_trim(0);
    const long rssStart = RssKiB();

    auto sample = [&](int n) {
        qInfo("sample %d: rss %ld KiB, inbox %d characters in %d blocks, %d peers", n, RssKiB(),
              f.Form1->Memo1->document()->characterCount(), f.Form1->Memo1->document()->blockCount(),
              f.Form1->ClientCount);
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
            if (!peer->Run(deadline)) ++unconnected;
            ++finished;
        });
    const bool ended = QTest::qWaitFor([&] { return finished == kPeers; }, (seconds + 120) * 1000);
    for (auto& t : running)
        t.join();
    QVERIFY(ended);
    QCOMPARE(unconnected.load(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.Form1->ClientCount, 0, 30000);
    sampler.stop();
    sample(samples++);

    // Every chat line, in each peer's order; garbage may show up around them, never inside.
    std::map<int, QStringList> seen;
    static const QRegularExpression chat("^soak-line (\\d+) \\d+$");
    for (const QString& line : f.Form1->Memo1->toPlainText().split('\n'))
        if (const auto m = chat.match(line); m.hasMatch()) seen[m.captured(1).toInt()] << line;
    int lines = 0;
    for (int i = 0; i < kPeers; ++i) {
        QCOMPARE(seen[i], peers[i]->Sent());
        lines += int(peers[i]->Sent().size());
    }
    qInfo("%d chat lines from %d peers in %d s", lines, kPeers, seconds);

    QVERIFY(QTest::qWaitFor([&] { return ThreadCount() <= threads && FdCount() <= fds; }, 10000));
    // Without the inbox's text, the process is back near its start.
    f.Form1->Memo1->clear();
    ::malloc_trim(0);
    const long rssEnd = RssKiB();
    qInfo("rss at start %ld KiB, after emptying the inbox %ld KiB", rssStart, rssEnd);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory in quarantine and shadow it: RSS says nothing here, and
    // LeakSanitizer checks for leaks at exit instead.
    Q_UNUSED(rssStart);
#else
    QVERIFY2(rssEnd - rssStart < 16 * 1024, qPrintable(QString("%1 KiB more").arg(rssEnd - rssStart)));
#endif
}

QTEST_MAIN(TestStressSoak)
#include "test_stress_soak.moc"
