// Two main windows in one process, as two users on one machine: A serves on 127.0.0.1 and B
// on 127.0.0.2 (private network namespace), each client connected to the other's server,
// and accented messages going both ways.

#include "CueRecorder.h"
#include "MainWindowFixture.h"
#include "Typing.h"
#include "ModalAnswerer.h"

#include "core/LocalTime.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

using namespace dovarin;

namespace {

// What a user does on one side: names the machine, activates the server on `ownAddress`,
// then connects the client to `peerAddress` through the name field.
void serve(dovarin::MainWindow* form, const QString& ownAddress) {
    child<QLineEdit>(*form, "addressEdit")->setText(ownAddress);
    child<QPushButton>(*form, "activateButton")->click();
    QVERIFY(serverPanelOf(*form).isActive());
}
void connectTo(dovarin::MainWindow* form, const QString& peerAddress) {
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    auto* name = child<QLineEdit>(*form, "remoteNameEdit");
    focusOn(name);
    name->setText(peerAddress);
    QTest::keyClick(name, Qt::Key_Tab); // leaving the field resolves the name
    QTRY_VERIFY(!clientPanelOf(*form).isBusy());
    child<QPushButton>(*form, "connectButton")->click();
    QTRY_VERIFY(!clientPanelOf(*form).isBusy());
    QVERIFY(child<QPushButton>(*form, "disconnectButton")->isEnabled());
}

void say(dovarin::MainWindow* form, const QString& text) {
    type(child<QPlainTextEdit>(*form, "messageEdit"), text);
    QTest::keyClick(child<QPlainTextEdit>(*form, "messageEdit"), Qt::Key_Return);
    QTRY_VERIFY(!clientPanelOf(*form).isBusy());
    QCOMPARE(child<QPlainTextEdit>(*form, "messageEdit")->toPlainText(), QString());
}

// The inbox entry of one chat line: the line, then an empty line.
QRegularExpression entry(const QString& name, const QString& text) {
    return QRegularExpression("^" + QRegularExpression::escape(name) + R"( \(\d\d:\d\d:\d\d\)>>> )" +
                                  QRegularExpression::escape(text) + "\n\n",
                              QRegularExpression::MultilineOption);
}

} // namespace

class TestTwoWindowsChat : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        TimeSettings t;
        t.clock24 = true;
        t.leadingZero = true;
        setTimeSettings(t);
    }
    void chatBothWays();
};

void TestTwoWindowsChat::chatBothWays() {
    CueRecorder cues;
    ModalAnswerer boxes;
    MainWindowFixture a(hostNamed("POSTE-A"));
    MainWindowFixture b(hostNamed("POSTE-É"));
    serve(a.window, "127.0.0.1");
    serve(b.window, "127.0.0.2");
    connectTo(a.window, "127.0.0.2");
    connectTo(b.window, "127.0.0.1");
    QTRY_COMPARE(peerCountOf(*a.window), 1);
    QTRY_COMPARE(peerCountOf(*b.window), 1);

    const QString fromA1 = "Salut ! Ça va ? L’été coûte 5 €";
    const QString fromB1 = "Très bien, merci — à bientôt « Zoë »";
    const QString fromA2 = "Œuvre déjà vue…";
    say(a.window, fromA1);
    say(b.window, fromB1);
    say(a.window, fromA2);

    const auto inbox = [](const MainWindowFixture& f) {
        return f.child<QPlainTextEdit>("inbox")->toPlainText();
    };
    QTRY_VERIFY2(entry("POSTE-A", fromA2).match(inbox(b)).hasMatch(), qPrintable(inbox(b)));
    QVERIFY2(entry("POSTE-A", fromA1).match(inbox(b)).hasMatch(), qPrintable(inbox(b)));
    QVERIFY(inbox(b).indexOf(fromA1) < inbox(b).indexOf(fromA2));
    QTRY_VERIFY2(entry("POSTE-É", fromB1).match(inbox(a)).hasMatch(), qPrintable(inbox(a)));
    // Each inbox holds only the other side's lines.
    QVERIFY(!inbox(a).contains("POSTE-A"));
    QVERIFY(!inbox(b).contains("POSTE-É"));
    QVERIFY(boxes.boxes.isEmpty());

    const auto count = [&](Cue cue) {
        const auto kinds = cues.kinds();
        return std::count(kinds.begin(), kinds.end(), cue);
    };
    QCOMPARE(count(Cue::Sent), 3);
    QTRY_COMPARE(count(Cue::Received), 3);

    a.child<QPushButton>("disconnectButton")->click();
    b.child<QPushButton>("disconnectButton")->click();
    QTRY_COMPARE(peerCountOf(*a.window), 0);
    QTRY_COMPARE(peerCountOf(*b.window), 0);
}

QTEST_MAIN(TestTwoWindowsChat)
#include "test_two_windows_chat.moc"
