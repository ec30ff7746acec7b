// What the user types and clicks during a client step, in the real window offscreen (Enter on
// "Connecter" then typing is test_client_window's enterPressesAFocusedConnectButton): a slow name
// server, a connect to a full accept queue, and a peer that stops reading, all on loopback (run
// in a private network namespace, for the chat port).

#include "ClientWindow.h"
#include "CueRecorder.h"
#include "HungResolver.h"
#include "MainWindowFixture.h"
#include "ModalAnswerer.h"
#include "NetTestSupport.h"
#include "Typing.h"
#include "RawPeer.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace dovarin;
using State = ClientPanel::State;

namespace {

// A key as a user types it: to the control that has the focus now.
void press(MainWindowFixture& f, Qt::Key key, const QString& text = {}, Qt::KeyboardModifiers mods = {}) {
    QWidget* focus = f.window->focusWidget();
    QVERIFY(focus);
    QTest::sendKeyEvent(QTest::Press, focus, key, text, mods);
    QTest::sendKeyEvent(QTest::Release, focus, key, text, mods);
}

// Connected to `listener` with bounds that outlast the test's steps, so that a send waits on a
// peer that stops reading for as long as the test holds it; the accepted peer in `peer`.
void connectForAHeldSend(MainWindowFixture& f, nettest::RawListener& listener, nettest::RawPeer& peer) {
    f.child<ClientPanel>("clientPanel")->setBounds({10000, 10000, 10000});
    resolveRemoteName(f, "127.0.0.2");
    f.child<QPushButton>("connectButton")->click();
    QTRY_COMPARE(f.clientPanel().state(), State::Connected);
    peer = listener.accept();
    QVERIFY(peer.isConnected());
}

} // namespace

class TestHeldInputWindow : public QObject {
    Q_OBJECT

private slots:
    void heldKeysGoWhereTheFocusIsThen();
    void clickHeldAcrossAFailedLookupIsDropped();
    void pasteTakesTheClipboardAsItWasWhenPressed();
    void furtherPressesDuringAConnectAreDropped();
    void accessibilityPressHeldLikeAClick();
    void focusWhereTheUserGoesOn_data();
    void focusWhereTheUserGoesOn();
};

// "slowname", Tab, Tab, Tab, Space: the Tabs move the focus on to "Connecter" and the Space,
// handled there, connects.
void TestHeldInputWindow::heldKeysGoWhereTheFocusIsThen() {
    nettest::RawChatServer server("127.0.0.1");
    QVERIFY(server.isListening());
    HungResolver names;
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    f.host().resolve = names.answering("slowname", "127.0.0.1");
    focusOn(f.child<QLineEdit>("remoteNameEdit"), Qt::TabFocusReason);
    typeAtFocus(f.window, "slowname");
    press(f, Qt::Key_Tab); // leaves the field: the lookup starts
    QCOMPARE(f.clientPanel().state(), State::LookingUp);
    press(f, Qt::Key_Tab);
    press(f, Qt::Key_Tab);
    press(f, Qt::Key_Space, " ");

    names.release();
    QTRY_COMPARE(f.clientPanel().state(), State::Connected);
    QVERIFY(server.accept());
    QVERIFY(boxes.boxes.isEmpty());
}

// An address found, then a new name whose lookup fails while a click on "Connecter" waits: the
// click is dropped, nothing connects, and the emptied name field has the focus.
void TestHeldInputWindow::clickHeldAcrossAFailedLookupIsDropped() {
    nettest::RawChatServer old("127.0.0.5");
    QVERIFY(old.isListening());
    HungResolver names;
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    f.host().resolve = [](const std::string&) -> LookupResult { return std::string("127.0.0.5"); };
    resolveRemoteName(f, "POSTE-5");
    QCOMPARE(f.child<QLineEdit>("remoteAddressEdit")->text(), QString("127.0.0.5"));

    f.host().resolve = names.answering("POSTE-5", "127.0.0.5");
    focusOn(f.child<QLineEdit>("remoteNameEdit"), Qt::TabFocusReason);
    f.child<QLineEdit>("remoteNameEdit")->setText("INCONNU");
    press(f, Qt::Key_Tab);
    QCOMPARE(f.clientPanel().state(), State::LookingUp);
    QTest::mouseClick(f.child<QPushButton>("connectButton"), Qt::LeftButton);
    names.release();

    QTRY_COMPARE(boxes.boxes.size(), 2);
    QTRY_VERIFY(!f.clientPanel().isBusy());
    QCOMPARE(f.clientPanel().state(), State::Ready);
    QVERIFY(!old.accept(300));
    QCOMPARE(f.child<QLineEdit>("remoteNameEdit")->text(), QString());
    QCOMPARE(f.window->focusWidget(), f.child<QLineEdit>("remoteNameEdit"));
}

// During a send held by a peer that stops reading: "abc", Ctrl+V (the clipboard holds "PASTE"),
// Return; the clipboard then changes. The peer gets "abcPASTE": what the user saw pasted.
void TestHeldInputWindow::pasteTakesTheClipboardAsItWasWhenPressed() {
    nettest::RawListener listener("127.0.0.2", nettest::kChatPort, 1, 4 * 1024);
    QVERIFY(listener.isListening());
    ClientWindow w(hostNamed("POSTE-1"));
    auto& [cues, boxes, f] = w;
    nettest::RawPeer peer = nettest::RawPeer::none();
    connectForAHeldSend(f, listener, peer);
    if (QTest::currentTestFailed()) return;
    // More than both socket buffers hold: the send waits on the peer.
    constexpr int kLines = 60000;
    QString text;
    for (int i = 0; i < kLines; ++i)
        text += QString(98, 'x') + "\n";
    auto* box = f.child<QPlainTextEdit>("messageEdit");
    box->setPlainText(text);
    QTRY_VERIFY(box->hasFocus());
    press(f, Qt::Key_Return, "\r");
    QCOMPARE(f.clientPanel().state(), State::Sending);

    QGuiApplication::clipboard()->setText("PASTE");
    typeAtFocus(f.window, "abc");
    press(f, Qt::Key_V, QString(), Qt::ControlModifier);
    press(f, Qt::Key_Return, "\r");
    QGuiApplication::clipboard()->setText("LATER");

    std::atomic<bool> done{false};
    QByteArray received;
    std::thread reader([&] {
        received = peer.readLines(kLines + 2, 20000);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 25000);
    reader.join();
    QVERIFY2(received.endsWith(")>>> abcPASTE\r\n"), received.right(40).constData());
}

// Six presses of "Connecter" during a connect that gets no answer: one attempt, one box.
void TestHeldInputWindow::furtherPressesDuringAConnectAreDropped() {
    nettest::RawListener deaf("127.0.0.3", nettest::kChatPort, 0);
    QVERIFY(deaf.isListening());
    QVERIFY2(deaf.fillQueue(), "the accept queue never filled");
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    f.child<ClientPanel>("clientPanel")->setBounds({1000, 1000, 1000});
    resolveRemoteName(f, "127.0.0.3");
    auto* connect = f.child<QPushButton>("connectButton");
    QTest::mouseClick(connect, Qt::LeftButton);
    QCOMPARE(f.clientPanel().state(), State::Connecting);
    for (int i = 0; i < 5; ++i)
        QTest::mouseClick(connect, Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 10000);
    QTRY_VERIFY(!f.clientPanel().isBusy());
    QTest::qWait(300); // a further attempt, were one started, would be under way by now
    QVERIFY(!f.clientPanel().isBusy());
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(f.clientPanel().state(), State::Ready);
}

// What a screen reader or a switch device does: "Déconnecter" pressed through its accessibility
// action during a send held by a peer that stops reading, and the send button's own action again.
// The press waits like a click and disconnects once the line is sent; the second send is dropped.
void TestHeldInputWindow::accessibilityPressHeldLikeAClick() {
    nettest::RawListener listener("127.0.0.2", nettest::kChatPort, 1, 4 * 1024);
    QVERIFY(listener.isListening());
    ClientWindow w(hostNamed("POSTE-1"));
    auto& [cues, boxes, f] = w;
    nettest::RawPeer peer = nettest::RawPeer::none();
    connectForAHeldSend(f, listener, peer);
    if (QTest::currentTestFailed()) return;
    const auto press = [&](const char* button) {
        QAccessibleActionInterface* action =
            QAccessible::queryAccessibleInterface(f.child<QPushButton>(button))->actionInterface();
        QVERIFY2(action && action->actionNames().contains(QAccessibleActionInterface::pressAction()), button);
        action->doAction(QAccessibleActionInterface::pressAction());
    };
    constexpr int kLines = 60000; // more than both socket buffers hold: the send waits on the peer
    QString text;
    for (int i = 0; i < kLines; ++i)
        text += QString(98, 'x') + "\n";
    f.child<QPlainTextEdit>("messageEdit")->setPlainText(text);
    press("sendButton");
    QCOMPARE(f.clientPanel().state(), State::Sending);
    press("disconnectButton");
    press("sendButton");
    QTest::qWait(200);
    QCOMPARE(f.clientPanel().state(), State::Sending); // held, not acted on, not lost

    // The peer reads now, to the end of the connection, which the held press closes.
    std::atomic<bool> done{false};
    QByteArray received;
    std::thread reader([&] {
        received = peer.readToEnd(10000);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 25000);
    reader.join();
    QCOMPARE(f.clientPanel().state(), State::Ready);
    QCOMPARE(received.count("\r\n"), kLines + 1); // one send: the line, whole
    QVERIFY(boxes.boxes.isEmpty());
}

void TestHeldInputWindow::focusWhereTheUserGoesOn_data() {
    QTest::addColumn<bool>("sendFails");
    QTest::newRow("after Déconnecter") << false;
    QTest::newRow("after a failed send") << true;
}

// After "Déconnecter" and after a failed send, "Connecter" has the focus: Space connects again.
void TestHeldInputWindow::focusWhereTheUserGoesOn() {
    QFETCH(bool, sendFails);
    nettest::RawChatServer server("127.0.0.1");
    QVERIFY(server.isListening());
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    resolveRemoteName(f, "127.0.0.1");
    f.child<QPushButton>("connectButton")->click();
    QTRY_COMPARE(f.clientPanel().state(), State::Connected);
    QVERIFY(server.accept());
    if (sendFails) {
        server.closePeer(true);
        QTRY_VERIFY(!f.clientPanel().client().isPeerAlive());
        typeAtFocus(f.window, "perdu");
        press(f, Qt::Key_Return, "\r");
        QTRY_COMPARE(boxes.boxes.size(), 1);
    } else {
        f.child<QPushButton>("disconnectButton")->click();
    }
    QTRY_COMPARE(f.clientPanel().state(), State::Ready);
    QCOMPARE(f.window->focusWidget(), f.child<QPushButton>("connectButton"));
}

QTEST_MAIN(TestHeldInputWindow)
#include "test_held_input_window.moc"
