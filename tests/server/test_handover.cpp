// The hand-over from connection threads to the UI thread: order, waiting, closing, and
// serving only while the UI thread waits for the user.
#include "Gate.h"
#include "LoopGapMeter.h"
#include "NetTestSupport.h"
#include "net/Handover.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using dovarin::Handover;
using nettest::waitUntil;

namespace {

// A connection thread that makes one unit and remembers what Run answered.
struct Maker {
    std::atomic<bool> returned{false};
    std::atomic<bool> answer{false};
    std::thread thread;

    Maker(Handover& h, std::function<void()> unit) {
        thread = std::thread([this, &h, unit = std::move(unit)] {
            answer = h.run(unit);
            returned = true;
        });
    }
    ~Maker() {
        if (thread.joinable()) thread.join();
    }
};

} // namespace

class TestHandover : public QObject {
    Q_OBJECT
private slots:
    void unitRunsOnUiThreadWhileMakerWaits();
    void unitsOfManyThreadsServedInOrderMade();
    void unitIsServedWhole();
    void closeReleasesWaitersWithoutRunning();
    void notServedDuringHandlerStepsButOnceTheyEnd();
    void destructionWaitsForGuardedRunsAndBarsNewOnes();
    void timerKeepsTickingDuringQueuedFlood();
    void unitThatClosesEndsThePass();
};

void TestHandover::unitRunsOnUiThreadWhileMakerWaits() {
    Handover h;
    QThread* ranOn = nullptr;
    Maker maker(h, [&] { ranOn = QThread::currentThread(); });

    QVERIFY(waitUntil([&] { return h.pending() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QVERIFY(!maker.returned); // nothing served it yet: the maker still waits
    QVERIFY(!ranOn);

    QTRY_VERIFY(maker.returned.load());
    QCOMPARE(ranOn, QThread::currentThread());
    QVERIFY(maker.answer);
    QCOMPARE(h.pending(), std::size_t(0));
}

void TestHandover::unitsOfManyThreadsServedInOrderMade() {
    Handover h;
    std::vector<int> served;
    std::vector<std::unique_ptr<Maker>> makers;
    for (int i = 0; i < 8; ++i) {
        makers.push_back(std::make_unique<Maker>(h, [&served, i] { served.push_back(i); }));
        // The next one is made only once this one is queued, so the making order is known.
        QVERIFY(waitUntil([&] { return h.pending() == std::size_t(i + 1); }));
    }
    QTRY_COMPARE(served.size(), std::size_t(8));
    QCOMPARE(served, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

void TestHandover::unitIsServedWhole() {
    Handover h;
    std::vector<QString> steps;
    Maker first(h, [&] {
        steps.push_back("first begins");
        QCoreApplication::processEvents(); // a unit that spins the loop must not let the next in
        steps.push_back("first ends");
    });
    QVERIFY(waitUntil([&] { return h.pending() == 1; }));
    Maker second(h, [&] { steps.push_back("second"); });
    QVERIFY(waitUntil([&] { return h.pending() == 2; }));

    QTRY_VERIFY(second.returned.load());
    QCOMPARE(steps, (std::vector<QString>{"first begins", "first ends", "second"}));
}

void TestHandover::closeReleasesWaitersWithoutRunning() {
    Handover h;
    std::atomic<int> ran{0};
    std::vector<std::unique_ptr<Maker>> makers;
    for (int i = 0; i < 5; ++i)
        makers.push_back(std::make_unique<Maker>(h, [&] { ++ran; }));
    QVERIFY(waitUntil([&] { return h.pending() == 5; }));

    h.close();
    for (auto& m : makers)
        QVERIFY(waitUntil([&] { return m->returned.load(); }, 1000));
    for (auto& m : makers)
        QVERIFY(!m->answer);
    QCoreApplication::processEvents();
    QCOMPARE(ran.load(), 0);

    // After closing, a unit is neither made nor waited for.
    Maker late(h, [&] { ++ran; });
    QVERIFY(waitUntil([&] { return late.returned.load(); }, 1000));
    QVERIFY(!late.answer);
    QCOMPARE(ran.load(), 0);
}

// A handler's steps serve nothing, even nested ones that spin the event loop; once the outermost
// ends, the units held go through, as they do while a box it opened waits for the user.
void TestHandover::notServedDuringHandlerStepsButOnceTheyEnd() {
    Handover h;
    std::atomic<int> ran{0};
    std::optional<Handover::Busy> busy;
    busy.emplace(h);

    Maker during(h, [&] { ++ran; });
    QVERIFY(waitUntil([&] { return h.pending() == 1; }));
    // Steps of a handler that happen to spin the event loop serve nothing.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qSleep(5);
    }
    QCOMPARE(ran.load(), 0);
    {
        // A handler's own steps within it ("Désactiver"'s second stop) hold the unit too.
        Handover::Busy inner(h);
        QCoreApplication::processEvents();
        QCOMPARE(ran.load(), 0);
    }
    QCoreApplication::processEvents();
    QCOMPARE(ran.load(), 0);

    busy.reset(); // the handler ends, its box opening after it: the held unit goes through
    QTRY_COMPARE(ran.load(), 1);
    QVERIFY(waitUntil([&] { return during.returned.load(); }));

    Maker after(h, [&] { ++ran; }); // while the box waits for the user
    QTRY_COMPARE(ran.load(), 2);
    QVERIFY(waitUntil([&] { return after.returned.load(); }));
}

void TestHandover::destructionWaitsForGuardedRunsAndBarsNewOnes() {
    auto* h = new Handover;
    std::atomic<bool> inside{false}, left{false};
    std::atomic<int> entries{0};
    Gate gate;
    std::function<void(int&)> handler = h->guard([&](int& value) {
        ++entries;
        inside = true;
        gate.wait();
        value = 42;
        left = true;
    });

    int value = 0;
    std::thread peer([&] { handler(value); });
    QVERIFY(waitUntil([&] { return inside.load(); }));
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        gate.open();
    });
    delete h; // returns only after the run inside has left
    QVERIFY(left);
    QCOMPARE(value, 42);
    peer.join();
    opener.join();

    handler(value); // the window behind it is gone: not entered any more
    QCOMPARE(entries.load(), 1);
}

// Many units queued at once must not be served in one go: timers, input and painting get
// their turn between them. Each unit is slow; the timer counts how many ran between ticks.
void TestHandover::timerKeepsTickingDuringQueuedFlood() {
    constexpr int kUnits = 200;
    Handover h;
    int served = 0;
    std::vector<std::unique_ptr<Maker>> makers;
    for (int i = 0; i < kUnits; ++i)
        makers.push_back(std::make_unique<Maker>(h, [&served] {
            QElapsedTimer t;
            t.start();
            while (t.nsecsElapsed() < 2'000'000) {
            } // 2 ms of work, as a long line's append
            ++served;
        }));
    // All queued before the event loop runs once, as when peers outrun the window.
    QVERIFY(waitUntil([&] { return h.pending() == std::size_t(kUnits); }, 20000));

    LoopGapMeter loop(10, [&served] { return served; });
    QTRY_COMPARE_WITH_TIMEOUT(served, kUnits, 30000);
    loop.stop();
    const int mostBetweenTicks = loop.mostWorkBetweenTicks();

    // 400 ms of units against a 10 ms timer: a pass serves a few ms' worth, never the flood.
    QVERIFY2(mostBetweenTicks <= kUnits / 4,
             qPrintable(QStringLiteral("%1 units ran between two ticks").arg(mostBetweenTicks)));
    QVERIFY2(loop.ticks() >= 10, qPrintable(QStringLiteral("%1 ticks").arg(loop.ticks())));
    for (auto& m : makers)
        QVERIFY(waitUntil([&] { return m->returned.load(); }));
    for (auto& m : makers)
        QVERIFY(m->answer);
}

// A unit that closes the hand-over (the window closing) ends the pass: the units queued
// behind it are released without running, even with budget left.
void TestHandover::unitThatClosesEndsThePass() {
    Handover h;
    std::atomic<int> ran{0};
    Maker closer(h, [&] {
        ++ran;
        h.close();
    });
    QVERIFY(waitUntil([&] { return h.pending() == 1; }));
    Maker behind1(h, [&] { ++ran; });
    Maker behind2(h, [&] { ++ran; });
    QVERIFY(waitUntil([&] { return h.pending() == 3; }));

    QTRY_VERIFY(closer.returned.load());
    QVERIFY(waitUntil([&] { return behind1.returned && behind2.returned; }, 1000));
    QVERIFY(closer.answer);
    QVERIFY(!behind1.answer);
    QVERIFY(!behind2.answer);
    QCOMPARE(ran.load(), 1);
}

QTEST_GUILESS_MAIN(TestHandover)
#include "test_handover.moc"
