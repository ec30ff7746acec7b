// The real main window's server half under load, offscreen, with raw peers on 127.0.0.1:8080:
// connect/disconnect storms, a thousand peers at once, garbage, resets while hand-overs wait,
// and the window closed under load again and again.
#include "CueRecorder.h"
#include "MainWindowFixture.h"
#include "ModalAnswerer.h"
#include "StressSupport.h"

#include "net/Handover.h"
#include "ui/StatusBar.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <semaphore>

using dovarin::Cue;
using namespace stress;

namespace {

constexpr std::uint16_t kPort = 8080;
const QString kInactive = QStringLiteral("Désactivé");
const QString kWaiting = QStringLiteral("En attante de connexion...");
const QString kServerBusy = QStringLiteral("Le Serveur est utilisé. Avisez le(s) Client(s)");

QString countText(int n) {
    return QString::number(n) + " Clients connecté(s)";
}

int countOf(const CueRecorder& cues, Cue c) {
    const auto k = cues.kinds();
    return int(std::count(k.begin(), k.end(), c));
}

void activate(MainWindowFixture& f) {
    f.child<QLineEdit>("addressEdit")->setText("127.0.0.1");
    f.child<QPushButton>("activateButton")->click();
    QVERIFY(f.serverPanel().isActive());
}

// Units the server half's peer threads have made and the window has not yet served: with the
// event loop not running, each is a peer thread waiting in its hand-over.
std::size_t pendingHandOvers(MainWindowFixture& f) {
    return f.child<dovarin::Handover>("handover")->pending();
}

// Runs the event loop, so hand-overs are served, until `done` holds. Unlike QTest::qWait it
// never sleeps while events are pending: thousands of hand-overs stay a matter of seconds.
bool serveUntil(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    QTimer tick; // wakes the loop to look at `done` again
    tick.start(5);
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Peers the window has counted in, in waves the backlog can take.
std::vector<int> connectCounted(MainWindowFixture& f, int n) {
    const int before = f.peerCount();
    return connectInWaves(
        kPort, n, [&](int k) { return serveUntil([&] { return f.peerCount() >= before + k; }, 10000); });
}

struct Baseline {
    int threads = threadCount(), fds = fdCount();
    bool reached(MainWindowFixture& f, int ms = 30000) const {
        return serveUntil(
            [&] {
                return f.serverPanel().server().peerThreadCount() == 0 && threadCount() <= threads &&
                       fdCount() <= fds;
            },
            ms);
    }
    QString counts(MainWindowFixture& f) const {
        return QString("peers %1, ").arg(f.serverPanel().server().peerThreadCount()) +
               countsAgainst(threads, fds);
    }
};

} // namespace

class TestStressWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { raiseFdLimit(); }
    void connectDisconnectCycles();
    void thousandPeersLeaveThenDeactivation();
    void garbageIsShownNeverFatal();
    void resetsWhileHandOversWait();
    void closingUnderLoadRepeatedly();
    void floodOfLongLinesLeavesTheWindowAnswering();
};

void TestStressWindow::connectDisconnectCycles() {
    constexpr int kThreads = 50;
    constexpr int kCycles = 10000;
    MainWindowFixture f;
    activate(f);
    const Baseline base;

    // At most 10 connections not yet taken by the server at any time (see connectInWaves): a
    // slot frees when the window has counted the connection in and plays its cue.
    std::counting_semaphore<10> untaken(10);
    std::atomic<int> connectedCues{0}, disconnectedCues{0};
    dovarin::setCueHook([&](Cue c) {
        if (c == Cue::Connected) {
            ++connectedCues;
            untaken.release();
        }
        if (c == Cue::Disconnected) ++disconnectedCues;
    });
    auto unhook = qScopeGuard([] { dovarin::setCueHook({}); });
    std::atomic<int> failed{0}, finished{0};
    std::thread storm([&] {
        parallel(kThreads, kCycles, [&](int) {
            untaken.acquire();
            const int fd = connectLoopback(kPort);
            if (fd >= 0) return void(::close(fd));
            ++failed;
            untaken.release();
        });
        finished = 1;
    });
    const bool done = serveUntil([&] { return finished == 1; }, 240000);
    if (!done) untaken.release(kThreads); // let the storm end so that the failure is reported
    storm.join();
    QVERIFY2(done, qPrintable(QString("%1 of %2 counted in").arg(connectedCues.load()).arg(kCycles)));
    QCOMPARE(failed.load(), 0);
    // Every connection counted in and out exactly once, and nothing left behind.
    QVERIFY(serveUntil([&] { return disconnectedCues == kCycles; }));
    QCOMPARE(connectedCues.load(), kCycles);
    QCOMPARE(f.peerCount(), 0);
    QCOMPARE(f.child<dovarin::StatusBar>("serverStatusBar")->panelText(1), countText(0));
    QCOMPARE(f.child<dovarin::StatusBar>("serverStatusBar")->panelText(0), kWaiting);
    QVERIFY2(base.reached(f), qPrintable(base.counts(f)));
}

void TestStressWindow::thousandPeersLeaveThenDeactivation() {
    constexpr int kPeers = 1000;
    CueRecorder cues;
    MainWindowFixture f;
    activate(f);
    const Baseline base;

    for (int round = 0; round < 2; ++round) {
        std::vector<int> peers = connectCounted(f, kPeers);
        QCOMPARE(f.peerCount(), kPeers);
        QCOMPARE(std::count(peers.begin(), peers.end(), -1), 0);
        QCOMPARE(f.child<dovarin::StatusBar>("serverStatusBar")->panelText(1), countText(kPeers));

        if (round == 0) {
            closeAll(peers);
            QVERIFY(serveUntil([&] { return f.peerCount() == 0; }));
            QCOMPARE(f.child<dovarin::StatusBar>("serverStatusBar")->panelText(0), kWaiting);
            QVERIFY2(base.reached(f), qPrintable(base.counts(f)));
            continue;
        }
        // Deactivating with all of them connected: the time-out path, whose box is where the
        // thousand disconnections are carried out.
        bool drainedInsideBox = false;
        ModalAnswerer answerer([&](const SeenBox& box) {
            if (box.text == kServerBusy) drainedInsideBox = serveUntil([&] { return f.peerCount() == 0; });
        });
        f.child<QPushButton>("deactivateButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(drainedInsideBox, 20000); // the box opens once the handler has returned
        QCOMPARE(answerer.texts(), QStringList{kServerBusy});
        QCOMPARE(f.child<dovarin::StatusBar>("serverStatusBar")->panelText(0), kInactive);
        QCOMPARE(f.child<dovarin::StatusBar>("serverStatusBar")->panelText(1), countText(0));
        QVERIFY(f.child<QPushButton>("activateButton")->isHidden());
        f.child<QPushButton>("deactivateButton")->click();
        QVERIFY(!f.child<QPushButton>("activateButton")->isHidden() &&
                f.child<QPushButton>("activateButton")->isEnabled());
        QVERIFY(!f.serverPanel().server().isRunning());
        int ended = 0;
        for (const int fd : peers)
            ended += seesEnd(fd, 2000);
        QCOMPARE(ended, kPeers);
        closeAll(peers);
    }
    QVERIFY(serveUntil([&] { return countOf(cues, Cue::Disconnected) == 2 * kPeers; }));
    QCOMPARE(countOf(cues, Cue::Connected), 2 * kPeers);
    // The listener is gone with the deactivation: one thread and one descriptor fewer.
    QVERIFY(serveUntil([&] { return threadCount() <= base.threads - 1 && fdCount() <= base.fds - 1; }));
}

void TestStressWindow::garbageIsShownNeverFatal() {
    constexpr int kPeers = 20, kChunks = 200;
    CueRecorder cues;
    MainWindowFixture f;
    activate(f);
    const Baseline base;

    // Random bytes, NUL, lone CRs and every high byte included, with an LF now and then; each
    // peer ends with a plain line that must show up.
    std::atomic<int> lfs{0};
    std::thread senders([&] {
        parallel(kPeers, kPeers, [&](int p) {
            QRandomGenerator rng(1000 + p);
            const int fd = connectLoopback(kPort);
            for (int c = 0; c < kChunks; ++c) {
                QByteArray chunk(int(rng.bounded(1, 200)), '\0');
                for (char& b : chunk) {
                    const quint32 r = rng.bounded(16);
                    b = r == 0 ? '\n' : r == 1 ? '\r' : r == 2 ? '\0' : char(rng.bounded(256));
                }
                lfs += int(chunk.count('\n'));
                sendAll(fd, chunk);
            }
            sendAll(fd, "\nfin " + QByteArray::number(p) + "\r\n");
            lfs += 2;
            ::close(fd);
        });
    });
    const bool sent = serveUntil([&] { return countOf(cues, Cue::Disconnected) == kPeers; }, 120000);
    senders.join();
    QVERIFY(sent);
    // One entry per LF-terminated piece, the leftover after the last LF of each peer none.
    QCOMPARE(countOf(cues, Cue::Received), lfs.load());
    const QString inbox = f.child<QPlainTextEdit>("inbox")->toPlainText();
    for (int p = 0; p < kPeers; ++p)
        QVERIFY(inbox.contains("\nfin " + QString::number(p) + "\n"));
    QVERIFY(f.child<QPlainTextEdit>("inbox")->document()->blockCount() >= 2 * lfs.load());
    QCOMPARE(f.peerCount(), 0);
    QVERIFY2(base.reached(f), qPrintable(base.counts(f)));
}

void TestStressWindow::resetsWhileHandOversWait() {
    constexpr int kPeers = 100;
    CueRecorder cues;
    MainWindowFixture f;
    activate(f);
    const Baseline base;

    std::vector<int> peers = connectCounted(f, kPeers);
    QCOMPARE(f.peerCount(), kPeers);
    // Without the event loop: half send a line and wait in its hand-over, half stop mid-line;
    // then every one resets.
    for (int i = 0; i < kPeers; ++i)
        sendAll(peers[i],
                i % 2 ? QByteArray("à moitié") : QByteArray("une ligne " + QByteArray::number(i) + "\r\n"));
    QVERIFY(waitUntil([&] { return pendingHandOvers(f) == std::size_t(kPeers / 2); }));
    for (int& fd : peers)
        resetClose(std::exchange(fd, -1));

    // Each disconnected cue plays after its hand-over, so wait for the cues rather than the count.
    QVERIFY(serveUntil([&] { return countOf(cues, Cue::Disconnected) == kPeers; }));
    QCOMPARE(f.peerCount(), 0);
    // Every complete line was read before its reset and is shown.
    const QString inbox = f.child<QPlainTextEdit>("inbox")->toPlainText();
    for (int i = 0; i < kPeers; i += 2)
        QVERIFY(inbox.contains("une ligne " + QString::number(i) + "\n"));
    QCOMPARE(f.child<dovarin::StatusBar>("serverStatusBar")->panelText(0), kWaiting);
    QVERIFY2(base.reached(f), qPrintable(base.counts(f)));
}

void TestStressWindow::closingUnderLoadRepeatedly() {
    constexpr int kRounds = 50;
    constexpr int kPeers = 100;
    // The stop at destruction waits at most the stop wait (5 s) after the listener's end.
    constexpr int kStopBoundMs = 5000 + 100;
    CueRecorder cues;
    // Qt starts some threads of its own with the first window; they are not ours to count.
    std::optional<MainWindowFixture>(std::in_place).reset();
    const int threads = threadCount(), fds = fdCount();
    qint64 slowest = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::optional<MainWindowFixture> f(std::in_place);
        activate(*f);
        std::vector<int> peers = connectCounted(*f, kPeers);
        QCOMPARE(f->peerCount(), kPeers);
        // Each peer thread now waits in the hand-over of its line.
        for (const int fd : peers)
            sendAll(fd, "au revoir\r\n");
        QVERIFY(waitUntil([&] { return pendingHandOvers(*f) == std::size_t(kPeers); }));

        QElapsedTimer t;
        t.start();
        f.reset();
        slowest = std::max(slowest, t.elapsed());
        QVERIFY2(t.elapsed() < kStopBoundMs,
                 qPrintable(QString("round %1: %2 ms").arg(round).arg(t.elapsed())));
        int ended = 0;
        for (const int fd : peers)
            ended += seesEnd(fd, 2000);
        QCOMPARE(ended, kPeers);
        closeAll(peers);
    }
    qInfo("slowest close: %lld ms", slowest);
    QVERIFY2(serveUntil([&] { return threadCount() <= threads && fdCount() <= fds; }, 10000),
             qPrintable(countsAgainst(threads, fds)));
}

// 300 peers pour 16,383-byte lines in: a key typed meanwhile shows while the flood is still being
// served, not after it, and every line arrives.
void TestStressWindow::floodOfLongLinesLeavesTheWindowAnswering() {
    constexpr int kPeers = 300;
    constexpr int kLinesEach = 3;
    CueRecorder cues;
    MainWindowFixture f;
    activate(f);
    std::vector<int> peers = connectCounted(f, kPeers);
    QCOMPARE(std::count(peers.begin(), peers.end(), -1), 0);

    QByteArray line = "POSTE-1 (14:05:09)>>> ";
    while (line.size() < 16381)
        line += "Bonjour, la r\xE9union est \xE0 15 heures. ";
    line.resize(16381);
    line += "\r\n";
    std::atomic<int> sent{0};
    std::thread flood([&] {
        parallel(8, kPeers, [&](int i) {
            for (int k = 0; k < kLinesEach; ++k)
                if (sendAll(peers[i], line)) ++sent;
        });
    });
    auto* inbox = f.child<QPlainTextEdit>("inbox");
    const int allBlocks = 1 + 2 * kPeers * kLinesEach;
    QVERIFY(serveUntil([&] { return inbox->document()->blockCount() > 10; }));

    auto* name = f.child<QLineEdit>("remoteNameEdit");
    name->setFocus();
    QCoreApplication::postEvent(name, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    QCoreApplication::postEvent(name, new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a"));
    QVERIFY(serveUntil([&] { return name->text() == "a"; }));
    const int blocksWhenTyped = inbox->document()->blockCount();

    const bool allShown = serveUntil([&] { return inbox->document()->blockCount() >= allBlocks; }, 120000);
    flood.join();
    QVERIFY2(allShown,
             qPrintable(QString("%1 of %2 blocks").arg(inbox->document()->blockCount()).arg(allBlocks)));
    QCOMPARE(sent.load(), kPeers * kLinesEach);
    QVERIFY2(blocksWhenTyped < allBlocks, qPrintable(QString::number(blocksWhenTyped)));
    QTRY_COMPARE(countOf(cues, Cue::Received), kPeers * kLinesEach);
    closeAll(peers);
    QVERIFY(serveUntil([&] { return f.peerCount() == 0; }));
}

QTEST_MAIN(TestStressWindow)
#include "test_stress_window.moc"
