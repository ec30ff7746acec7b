/*
 * Checks the conversion between QString and Windows-1252 bytes in both directions. Rows that
 * survive a round trip feed one test, which encodes the text and decodes the bytes separately, so
 * a failure tells which direction broke. Text with no encoding has its own rows and is checked
 * only when encoding, since a question mark cannot be turned back into what it replaced.
 */
#include "core/Cp1252.h"

#include <QtTest>

using namespace dovarin;

class TestCp1252 : public QObject {
    Q_OBJECT

private slots:
    void mapsBothWays_data();
    void mapsBothWays();
    void everyByteRoundTrips();
    void unencodableBecomesQuestionMark_data();
    void unencodableBecomesQuestionMark();
};

void TestCp1252::mapsBothWays_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("ascii") << QStringLiteral("Bonjour 14:05:09\r\n\t")
                           << QByteArray("Bonjour 14:05:09\r\n\t");
    QTest::newRow("e acute") << QStringLiteral("\u00E9") << QByteArray("\xE9");
    QTest::newRow("Latin-1 range") << QStringLiteral("\u00A0\u00C0\u00E7\u00FF")
                                   << QByteArray("\xA0\xC0\xE7\xFF");
    QTest::newRow("0x80-0x9F defined")
        << QStringLiteral("\u20AC\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030"
                          "\u0160\u2039\u0152\u017D\u2018\u2019\u201C\u201D"
                          "\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153"
                          "\u017E\u0178")
        << QByteArray("\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E"
                      "\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9E\x9F");
    // The code page assigns no character to these five bytes. Each stands for the control of the
    // same value, 0x81 for U+0081, so decoding loses nothing.
    QTest::newRow("0x80-0x9F undefined")
        << QStringLiteral("\u0081\u008D\u008F\u0090\u009D") << QByteArray("\x81\x8D\x8F\x90\x9D");
    // The literal is split after \x92 because a hex escape takes every hex digit that follows, and
    // the e of "est" is one.
    QTest::newRow("French sentence") << QStringLiteral("C\u2019est l\u2019\u0153uvre \u00E0 5 \u20AC\u2026")
                                     << QByteArray("C\x92"
                                                   "est l\x92\x9Cuvre \xE0 5 \x80\x85");
}

void TestCp1252::mapsBothWays() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(QByteArray::fromStdString(toCp1252(text)), bytes);
    QCOMPARE(fromCp1252(bytes.toStdString()), text);
}

void TestCp1252::everyByteRoundTrips() {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const QString text = fromCp1252(all);
    // One UTF-16 unit per byte, the zero byte included.
    QCOMPARE(text.size(), 256);
    QCOMPARE(toCp1252(text), all);
}

void TestCp1252::unencodableBecomesQuestionMark_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("outside the code page") << QStringLiteral("a\u0100\u4E2D\u20BDb") << QByteArray("a???b");
    // Bytes 0x80 and 0x92 already mean U+20AC and U+2019, so these controls have no byte left.
    QTest::newRow("C1 control that 1252 reuses") << QStringLiteral("\u0080\u0092") << QByteArray("??");
    // A surrogate pair is two QChars but gives a single question mark.
    QTest::newRow("one character beyond the BMP")
        << QString::fromUtf8("x\xF0\x9F\x98\x80y") << QByteArray("x?y");
    QTest::newRow("lone surrogates") << (QString(QChar(0xD800)) + "-" + QChar(0xDC00)) << QByteArray("?-?");
}

void TestCp1252::unencodableBecomesQuestionMark() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(QByteArray::fromStdString(toCp1252(text)), bytes);
}

QTEST_GUILESS_MAIN(TestCp1252)
#include "test_cp1252.moc"
