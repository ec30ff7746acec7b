/*
 * Feeds a limiter for repeated log lines with made-up times, so no test has to wait, and checks
 * what each occurrence reports, along with the note that words the held-back count.
 */
#include "core/LogLimit.h"

#include <QTest>

#include <vector>

using namespace dovarin;
using namespace std::chrono_literals;

class TestLogLimit : public QObject {
    Q_OBJECT
private slots:
    void occurrences_data();
    void occurrences();
    void note();
};

using Times = std::vector<int>; // milliseconds after the first occurrence
using Written = std::vector<long>; // for each occurrence: -1 held back, else the count it reports
Q_DECLARE_METATYPE(Times)
Q_DECLARE_METATYPE(Written)

void TestLogLimit::occurrences_data() {
    QTest::addColumn<Times>("at");
    QTest::addColumn<Written>("written");
    QTest::newRow("the first line") << Times{0} << Written{0};
    // 9999 is the last millisecond of the 10 s window opened at 0; the next row shows 10000
    // opening a new one.
    QTest::newRow("the rest of its window held back") << Times{0, 1, 9999} << Written{0, -1, -1};
    QTest::newRow("the next window tells how many") << Times{0, 1, 2, 10000} << Written{0, -1, -1, 2};
    // The line at 10000 reports the one held back at 5, and the line at 20000 only the one from
    // 10005, so 1 and not 2.
    QTest::newRow("the count starts again") << Times{0, 5, 10000, 10005, 20000} << Written{0, -1, 1, -1, 1};
    QTest::newRow("quiet spells cost nothing") << Times{0, 30000, 90000} << Written{0, 0, 0};
}

void TestLogLimit::occurrences() {
    QFETCH(Times, at);
    QFETCH(Written, written);
    LogLimit limit(10s);
    const LogLimit::Clock::time_point start = LogLimit::Clock::now();
    Written seen;
    for (const int ms : at) {
        // No row expects -2, so a pass that leaves the count unset fails the comparison.
        long heldBack = -2;
        const bool passed = limit.pass(heldBack, start + std::chrono::milliseconds(ms));
        seen.push_back(passed ? heldBack : -1);
    }
    QCOMPARE(seen, written);
}

// A line that stands for itself alone says nothing of the others.
void TestLogLimit::note() {
    QCOMPARE(heldBackNote(0), std::string());
    QCOMPARE(heldBackNote(3), std::string(" (3 more since the last one)"));
}

QTEST_GUILESS_MAIN(TestLogLimit)
#include "tst_loglimit.moc"
