// The clock shows its whole time text within its panel in every locale: a 12-hour time with its
// designator as well as the designed 8-character one. Locales come from a private LOCPATH built
// with localedef, so no root and no installed locale is needed. CTest runs this at scale 1 and 2.
#include "MainWindowFixture.h"
#include "PrivateLocales.h"

#include "core/LocalTime.h"
#include "ui/ClockLabel.h"

#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

class TestClock : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void wholeTextFitsThePanel_data();
    void wholeTextFitsThePanel();
    void anyTimeFitsThePanel();
    void fittingKeepsTheDesignedFontForEightCharacters_data();
    void fittingKeepsTheDesignedFontForEightCharacters();

private:
    PrivateLocales locales_;
    QStringList built_;
};

namespace {

QFont designedClockFont(const MainWindowFixture& f) {
    // What the window asks for, before any fitting: the 24-hour face.
    QFont font = f.child<QLabel>("clockLabel")->font();
    font.setPixelSize(27);
    font.setStretch(70);
    return font;
}

int roomOf(const QLabel* clock) {
    return clock->parentWidget()->contentsRect().right() + 1 - clock->x();
}

} // namespace

void TestClock::initTestCase() {
    built_ = locales_.build({"en_US", "fr_FR", "ja_JP", "fi_FI"});
    if (built_.isEmpty()) QSKIP("localedef could build no locale (package locales missing)");
    qunsetenv("LC_ALL");
}

void TestClock::cleanup() {
    qunsetenv("LC_TIME");
    dovarin::reloadTimeSettings();
}

void TestClock::wholeTextFitsThePanel_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("12-hour, en_US") << "en_US.UTF-8"
                                    << R"(^\d{1,2}:\d\d:\d\d (AM|PM)$)";
    QTest::newRow("24-hour, fr_FR") << "fr_FR.UTF-8"
                                    << R"(^\d\d:\d\d:\d\d$)";
    // "%H時%M分%S秒": units, not a separator, so the usual one.
    QTest::newRow("24-hour, ja_JP") << "ja_JP.UTF-8"
                                    << R"(^\d\d:\d\d:\d\d$)";
    QTest::newRow("24-hour, fi_FI, a dot") << "fi_FI.UTF-8"
                                           << R"(^\d\d\.\d\d\.\d\d$)";
}

void TestClock::wholeTextFitsThePanel() {
    QFETCH(QString, locale);
    QFETCH(QString, pattern);
    if (!built_.contains(locale.section('.', 0, 0))) QSKIP(qPrintable(locale + " could not be built"));
    qputenv("LC_TIME", locale.toLocal8Bit());
    dovarin::reloadTimeSettings();
    MainWindowFixture f;
    auto* clock = f.child<QLabel>("clockLabel");
    QTRY_VERIFY_WITH_TIMEOUT(QRegularExpression(pattern).match(clock->text()).hasMatch(), 3000);

    // Nothing cut off: the label is as wide as its text, and the panel holds the label.
    QVERIFY2(clock->width() >= clock->sizeHint().width(), qPrintable(clock->text()));
    QVERIFY2(clock->geometry().right() < clock->parentWidget()->contentsRect().right() + 1,
             qPrintable(QString("%1: %2 px from %3, room %4")
                            .arg(clock->text())
                            .arg(clock->width())
                            .arg(clock->x())
                            .arg(roomOf(clock))));
    QVERIFY(clock->height() <= clock->parentWidget()->height());
    if (clock->text().size() == 8) {
        // The 24-hour look is the designed one.
        const QFont designed = designedClockFont(f);
        QCOMPARE(clock->font().pixelSize(), designed.pixelSize());
        QCOMPARE(clock->font().stretch(), designed.stretch());
        QVERIFY(clock->font().bold());
        QCOMPARE(clock->pos(), QPoint(3, 13));
        // In the designed face, the table's first stand-in for the Windows family, installed;
        // the digits' baseline as deep as designed (Arial's ascent), whatever the face's version.
        QCOMPARE(QFontInfo(clock->font()).family().toLower(), QFont::substitutes(designed.family()).value(0));
        const QFontMetrics metrics(clock->font());
        QCOMPARE(clock->contentsRect().top() + metrics.ascent(), 25);
        QVERIFY(clock->contentsRect().bottom() + 1 >= clock->contentsRect().top() + metrics.height());
    }
}

// Whatever time it is: every hour and minute, on either clock, with or without a designator
// (seconds run through the same digits as the minutes), shows whole inside the panel, as the
// label sizes itself.
void TestClock::anyTimeFitsThePanel() {
    MainWindowFixture f;
    auto* clock = f.child<dovarin::ClockLabel>("clockLabel");
    const int room = clock->parentWidget()->contentsRect().right() + 1;
    QStringList problems;
    const auto check = [&](const QString& text) {
        clock->showTime(text);
        if (clock->width() < clock->sizeHint().width() || clock->geometry().right() >= room)
            problems << QString("%1: %2 px from %3, room %4")
                            .arg(text)
                            .arg(clock->width())
                            .arg(clock->x())
                            .arg(room);
    };
    for (int m = 0; m < 60; ++m) {
        const QString ms = QString(":%1:%2").arg(m, 2, 10, QChar('0')).arg((m * 7) % 60, 2, 10, QChar('0'));
        for (int h = 0; h < 24; ++h)
            check(QString("%1").arg(h, 2, 10, QChar('0')) + ms);
        for (int h = 1; h <= 12; ++h) {
            const QString time = QString("%1").arg(h, 2, 10, QChar('0')) + ms;
            check(time + " AM");
            check(time + " PM");
        }
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 10).join('\n')));
}

void TestClock::fittingKeepsTheDesignedFontForEightCharacters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("designed");
    QTest::newRow("00:00:00") << "00:00:00" << true;
    QTest::newRow("23:59:59") << "23:59:59" << true;
    QTest::newRow("12:30:00 AM") << "12:30:00 AM" << false;
    QTest::newRow("10:00:00 PM") << "10:00:00 PM" << false;
    QTest::newRow("PM 10:00:00") << "PM 10:00:00" << false;
}

// The font changes only as far as a longer text needs, and never for the 8-character one.
void TestClock::fittingKeepsTheDesignedFontForEightCharacters() {
    QFETCH(QString, text);
    QFETCH(bool, designed);
    MainWindowFixture f;
    const QFont font = designedClockFont(f);
    const int room = roomOf(f.child<QLabel>("clockLabel"));
    const QFont fitted = dovarin::ClockLabel::fittedFont(font, text, room);
    QVERIFY(dovarin::ClockLabel::textWidth(fitted, text) <= room);
    QCOMPARE(fitted == font, designed);
    if (!designed) {
        // One step wider would not fit: narrowed or shrunk no further than needed.
        QFont wider = fitted;
        if (fitted.pixelSize() < font.pixelSize())
            wider.setPixelSize(fitted.pixelSize() + 1);
        else
            wider.setStretch(fitted.stretch() + 5);
        QVERIFY(dovarin::ClockLabel::textWidth(wider, text) > room);
    }
}

QTEST_MAIN(TestClock)
#include "tst_clock.moc"
