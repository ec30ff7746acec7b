/*
 * Checks how a time of day becomes text, from finished settings, from raw items and from the
 * system's locale. format() passes settings straight to the formatter, items() first turns raw
 * items into settings, with their fallbacks, and localeMapping() goes the whole way from the
 * LC_ALL variable through the locale's items to the text. The locales for that last step are built
 * once, before the first test, and a row whose locale cannot be loaded is skipped.
 */
#include "PrivateLocales.h"

#include "core/LocalTime.h"

#include <QTest>

#include <cstdlib>
#include <locale.h>

using namespace dovarin;

// Lets the settings be a column of the test table, so it must precede their use there.
Q_DECLARE_METATYPE(TimeSettings)

class TestLocalTime : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void format_data();
    void format();
    void items_data();
    void items();
    void localeMapping_data();
    void localeMapping();

private:
    PrivateLocales locales_;
};

namespace {
// Shortens the table rows: the defaults put AM or PM after the time, so a row names only what
// differs from that.
TimeSettings timeSettings(QString sep, bool zero, bool clock24, bool before = false, QString am = "AM",
                          QString pm = "PM") {
    TimeSettings s;
    s.separator = sep;
    s.leadingZero = zero;
    s.clock24 = clock24;
    s.designatorBefore = before;
    s.am = am;
    s.pm = pm;
    return s;
}
} // namespace

void TestLocalTime::initTestCase() {
    // LC_ALL outranks the other locale variables, so a value inherited from the shell would
    // otherwise influence the run.
    qunsetenv("LC_ALL");
    locales_.build({"ja_JP", "zh_CN", "zh_TW", "fi_FI"});
}

void TestLocalTime::format_data() {
    QTest::addColumn<QTime>("time");
    QTest::addColumn<TimeSettings>("settings");
    QTest::addColumn<QString>("text");
    const auto h24 = timeSettings(":", true, true);
    QTest::newRow("24h morning") << QTime(9, 7, 5) << h24 << "09:07:05";
    QTest::newRow("24h afternoon") << QTime(14, 5, 9) << h24 << "14:05:09";
    QTest::newRow("24h no leading zero") << QTime(9, 7, 5) << timeSettings(":", false, true) << "9:07:05";
    QTest::newRow("24h midnight") << QTime(0, 0, 0) << h24 << "00:00:00";
    // The fraction is cut off, not rounded: 999 ms do not turn second 9 into 10.
    QTest::newRow("milliseconds ignored") << QTime(14, 5, 9, 999) << h24 << "14:05:09";
    const auto h12 = timeSettings(":", false, false);
    QTest::newRow("12h afternoon") << QTime(14, 5, 9) << h12 << "2:05:09 PM";
    // On the 12-hour clock hour 0 is written 12 with AM, and the next row's hour 12 stays 12 but
    // takes PM; 14 becomes 2.
    QTest::newRow("12h half past midnight") << QTime(0, 30, 0) << h12 << "12:30:00 AM";
    QTest::newRow("12h noon") << QTime(12, 0, 0) << h12 << "12:00:00 PM";
    QTest::newRow("12h eleven") << QTime(11, 59, 59) << h12 << "11:59:59 AM";
    QTest::newRow("12h leading zero") << QTime(9, 7, 5) << timeSettings(":", true, false) << "09:07:05 AM";
    QTest::newRow("designator before")
        << QTime(14, 5, 9) << timeSettings(":", false, false, true) << "PM 2:05:09";
    // The space belongs to the layout, not to the designator, so the text ends in a blank.
    QTest::newRow("empty designator keeps its space")
        << QTime(14, 5, 9) << timeSettings(":", false, false, false, "", "") << "2:05:09 ";
    QTest::newRow("empty separator") << QTime(14, 5, 9) << timeSettings("", true, true) << "140509";
    QTest::newRow("dot separator") << QTime(14, 5, 9) << timeSettings(".", true, true) << "14.05.09";
}

void TestLocalTime::format() {
    QFETCH(QTime, time);
    QFETCH(TimeSettings, settings);
    QFETCH(QString, text);
    QCOMPARE(formatTimeText(time, settings), text);
}

void TestLocalTime::items_data() {
    QTest::addColumn<QString>("separator");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("zero");
    QTest::addColumn<bool>("clock24");
    QTest::addColumn<bool>("before");
    QTest::addColumn<QString>("text"); // for 14:05:09
    QTest::newRow("24h") << ":" << true << true << true << false << "14:05:09";
    // More than one character is not accepted as a separator, and the colon takes its place.
    QTest::newRow("separator too long") << "::" << true << true << true << false << "14:05:09";
    // This row and the next have the same empty text, and the flag decides: unreadable falls back
    // to the colon, while one read as empty is respected and gives 140509.
    QTest::newRow("separator unreadable") << "" << false << true << true << false << "14:05:09";
    QTest::newRow("separator empty") << "" << true << true << true << false << "140509";
    // The items set below carry no designator text, so the lower-case "pm" is the default of the
    // conversion.
    QTest::newRow("12h, designator after") << ":" << true << false << false << false << "2:05:09 pm";
    QTest::newRow("12h designator before") << ":" << true << false << false << true << "pm 2:05:09";
    QTest::newRow("position ignored on 24h") << ":" << true << false << true << true << "14:05:09";
    // The time text goes into chat lines: a character without a Windows-1252 byte would be '?'.
    QTest::newRow("separator the wire cannot carry")
        << QString::fromUtf8("時") << true << true << true << false << "14:05:09";
    // The middle dot has a byte in Windows-1252, so it is kept, unlike the character in the row
    // above.
    QTest::newRow("separator in Windows-1252")
        << QString::fromUtf8("·") << true << true << true << false << QString::fromUtf8("14·05·09");
}

void TestLocalTime::items() {
    QFETCH(QString, separator);
    QFETCH(bool, readable);
    QFETCH(bool, zero);
    QFETCH(bool, clock24);
    QFETCH(bool, before);
    QFETCH(QString, text);
    TimeItems items;
    items.separator = separator;
    items.separatorReadable = readable;
    items.leadingZero = zero;
    items.clock24 = clock24;
    items.designatorBefore = before;
    QCOMPARE(formatTimeText(QTime(14, 5, 9), TimeSettings::fromItems(items)), text);
}

void TestLocalTime::localeMapping_data() {
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("text"); // for 14:05:09
    QTest::newRow("C") << QByteArray("C") << "14:05:09";
    QTest::newRow("C.UTF-8") << QByteArray("C.UTF-8") << "14:05:09";
    // Units after each field ("%H時%M分%S秒"), not one separator: the time reads as usual.
    QTest::newRow("ja_JP") << QByteArray("ja_JP.UTF-8") << "14:05:09";
    QTest::newRow("zh_CN") << QByteArray("zh_CN.UTF-8") << "14:05:09";
    QTest::newRow("zh_TW") << QByteArray("zh_TW.UTF-8") << "14:05:09";
    // Shows that the separator is really taken from the locale, since the colon expected in the
    // other rows is also the fallback.
    QTest::newRow("fi_FI, a dot") << QByteArray("fi_FI.UTF-8") << "14.05.09";
}

void TestLocalTime::localeMapping() {
    QFETCH(QByteArray, locale);
    QFETCH(QString, text);
    // A locale that does not load would fall back to C and pass for the wrong reason.
    if (!PrivateLocales::loads(locale))
        QSKIP(qPrintable("locale " + locale + " not available (localedef or package locales missing)"));
    // Must be set before the items are read. As LC_ALL outranks LANG and LC_TIME, the row alone
    // decides which locale applies.
    qputenv("LC_ALL", locale);
    QCOMPARE(formatTimeText(QTime(14, 5, 9), TimeSettings::fromItems(readLocaleTimeItems())), text);
    qunsetenv("LC_ALL");
}

QTEST_GUILESS_MAIN(TestLocalTime)
#include "tst_localtime.moc"
