// The client half of the real main window, offscreen, against a bare loopback server on the
// chat port (run in a private network namespace).

#include "ClientWindow.h"
#include "CueRecorder.h"
#include "HungResolver.h"
#include "LoopGapMeter.h"
#include "MainWindowFixture.h"
#include "ModalAnswerer.h"
#include "RawPeer.h"
#include "Typing.h"

#include "NetTestSupport.h"

#include "core/HostIdentity.h"
#include "core/LocalTime.h"
#include "ui/StatusBar.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QMimeData>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QtTest>

#include <optional>
#include <poll.h>
#include <utility>

using namespace dovarin;
using nettest::RawChatServer;

namespace {

const QString kConnectFailed = QStringLiteral("Erreur de connection... Serveur non trouvé");
const QString kSendFailed = QStringLiteral("Echec d'envoi... Serveur non trouvé");

// With the 24-hour clock, leading zeros and ":" set in init().
QRegularExpression connectedText(const QString& address) {
    return QRegularExpression("^Connecté à " + QRegularExpression::escape(address) +
                              R"( \(\d\d:\d\d:\d\d\)$)");
}
QRegularExpression disconnectedText(const QString& address) {
    return QRegularExpression("^Déconnecté de " + QRegularExpression::escape(address) +
                              R"(\(\d\d:\d\d:\d\d\)$)");
}

using State = dovarin::ClientPanel::State;

// Resolves `address` through the name field, then clicks "&Connecter"; returns once the connect
// ended.
void connectTo(const MainWindowFixture& f, const QString& address) {
    resolveRemoteName(f, address);
    QVERIFY(f.child<QPushButton>("connectButton")->isEnabled());
    f.child<QPushButton>("connectButton")->click();
    waitForClient(f);
}

// The same to `server`, listening on 127.0.0.1, which then takes the connection.
void connectTo(const MainWindowFixture& f, RawChatServer& server) {
    connectTo(f, QStringLiteral("127.0.0.1"));
    QVERIFY(server.accept());
}

bool allOnUiThread(const CueRecorder& cues) {
    for (const auto& c : cues.cues())
        if (c.thread != qApp->thread()) return false;
    return true;
}

// Client controls in the ready state: connect usable, nothing to send with.
void verifyReady(const MainWindowFixture& f) {
    QVERIFY(f.child<QPushButton>("connectButton")->isEnabled());
    QVERIFY(!f.child<QPushButton>("disconnectButton")->isEnabled());
    QVERIFY(f.child<QPushButton>("sendButton")->isHidden());
    QVERIFY(!f.child<QPlainTextEdit>("messageEdit")->isEnabled());
    QVERIFY(f.child<QFrame>("remoteNamePanel")->isEnabled());
    QVERIFY(f.child<QFrame>("remoteAddressPanel")->isEnabled());
}

void verifyConnected(const MainWindowFixture& f) {
    QVERIFY(!f.child<QPushButton>("connectButton")->isEnabled());
    QVERIFY(f.child<QPushButton>("disconnectButton")->isEnabled());
    QVERIFY(!f.child<QPushButton>("sendButton")->isHidden());
    QVERIFY(f.child<QPlainTextEdit>("messageEdit")->isEnabled());
    QVERIFY(!f.child<QFrame>("remoteNamePanel")->isEnabled());
    QVERIFY(!f.child<QFrame>("remoteAddressPanel")->isEnabled());
}

// Counts the cues already requested each time the message box takes the focus.
struct FocusWatch : QObject {
    const CueRecorder& cues;
    QList<std::size_t> cuesAtFocusIn;
    FocusWatch(QWidget* w, const CueRecorder& c) : cues(c) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusIn) cuesAtFocusIn << cues.cues().size();
        return false;
    }
};

} // namespace

class TestClientWindow : public QObject {
    Q_OBJECT

private slots:
    void init() {
        TimeSettings t;
        t.clock24 = true;
        t.leadingZero = true;
        t.separator = ":";
        setTimeSettings(t);
    }

    void leavingAnEmptyNameDoesNothing();
    void unknownNameKeepsTheEarlierAddress_data();
    void unknownNameKeepsTheEarlierAddress();
    void nameResolvesIntoTheAddressField_data();
    void nameResolvesIntoTheAddressField();
    void typingAnAddressNeverEnablesConnect();
    void connectAndDisconnect();
    void mouseOnConnectResolvesTheNameFirst();
    void refusedConnectChangesNothing();
    void connectFromTheNameFieldKeepsItLocked();
    void sendWritesOneChatLine_data();
    void sendWritesOneChatLine();
    void pastedLineBreaksGoAsCrLf_data();
    void pastedLineBreaksGoAsCrLf();
    void ctrlEnterBreaksTheLineOtherEntersSend_data();
    void ctrlEnterBreaksTheLineOtherEntersSend();
    void sendAfterTheServerEnded_data();
    void sendAfterTheServerEnded();
    void closingWhileConnectedIsQuiet();
    void enterPressesAFocusedConnectButton_data();
    void enterPressesAFocusedConnectButton();
    void enteringTheMenuBarIsNotLeavingTheNameField_data();
    void enteringTheMenuBarIsNotLeavingTheNameField();
    void onlyTheCheckedAutoClearButtonIsATabStop_data();
    void onlyTheCheckedAutoClearButtonIsATabStop();
    void overLongMessageIsRefused_data();
    void overLongMessageIsRefused();
    void windowLivesThroughEachWait_data();
    void windowLivesThroughEachWait();
    void closeDuringAnUnansweredConnect();
    void closeDuringAStalledSendAbortsIt();
    void inputDuringASend_data();
    void inputDuringASend();
    void keysDuringAConnectReachTheMessageBox();
    void aboutWindowDuringAConnectHoldsNothing();
};

void TestClientWindow::leavingAnEmptyNameDoesNothing() {
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    int lookups = 0;
    f.host().resolve = [&](const std::string&) -> std::string {
        ++lookups;
        return "10.0.0.7";
    };

    resolveRemoteName(f, "");

    QVERIFY(f.child<QLineEdit>("remoteAddressEdit")->hasFocus());
    QCOMPARE(lookups, 0);
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(f.child<QLineEdit>("remoteAddressEdit")->text(), QString());
    QVERIFY(!f.child<QPushButton>("connectButton")->isEnabled());
}

void TestClientWindow::unknownNameKeepsTheEarlierAddress_data() {
    QTest::addColumn<bool>("resolvedBefore");
    QTest::newRow("at start") << false;
    QTest::newRow("after a resolved name") << true;
}

void TestClientWindow::unknownNameKeepsTheEarlierAddress() {
    QFETCH(bool, resolvedBefore);
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    QStringList lookups;
    f.host().resolve = [&](const std::string& name) -> dovarin::LookupResult {
        lookups << QString::fromStdString(name);
        if (name == "POSTE-2") return std::string("192.168.1.20");
        return {};
    };
    if (resolvedBefore) resolveRemoteName(f, "POSTE-2");
    const QString earlierAddress = f.child<QLineEdit>("remoteAddressEdit")->text();

    resolveRemoteName(f, "INCONNU");

    QCOMPARE(boxes.texts(),
             QStringList({"Erreur fatale...Serveur non trouvé", "Vérifiez qu'il existe vraiment! "}));
    for (const auto& box : boxes.boxes) {
        QCOMPARE(box.caption, QString("Dovarin"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
    }
    // A bare name is tried on the LAN too (as <name>.local) before the boxes.
    QCOMPARE(lookups.mid(lookups.size() - 2), QStringList({"INCONNU", "INCONNU.local"}));
    QCOMPARE(f.child<QLineEdit>("remoteNameEdit")->text(), QString());
    // The focus comes back with the window's activation, which offscreen has no desktop to give.
    QCOMPARE(f.window->focusWidget(), f.child<QLineEdit>("remoteNameEdit"));
    f.window->activateWindow();
    QTRY_VERIFY(f.child<QLineEdit>("remoteNameEdit")->hasFocus());
    QCOMPARE(lookups.size(), resolvedBefore ? 3 : 2);
    QCOMPARE(f.child<QLineEdit>("remoteAddressEdit")->text(), earlierAddress);
    QCOMPARE(f.child<QLineEdit>("remoteAddressEdit")->text(),
             resolvedBefore ? QString("192.168.1.20") : QString());
    QCOMPARE(f.child<QPushButton>("connectButton")->isEnabled(), resolvedBefore);
    QCOMPARE(f.clientPanel().remoteAddress(), QString());
    QVERIFY(cues.cues().empty());
}

void TestClientWindow::nameResolvesIntoTheAddressField_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::newRow("localhost") << "localhost"
                               << "127.0.0.1";
    QTest::newRow("dotted literal") << "127.0.0.2"
                                    << "127.0.0.2";
    QTest::newRow("literal off this machine, no traffic") << "10.0.0.7"
                                                          << "10.0.0.7";
}

void TestClientWindow::nameResolvesIntoTheAddressField() {
    QFETCH(QString, name);
    QFETCH(QString, address);
    ClientWindow w;
    auto& [cues, boxes, f] = w;

    resolveRemoteName(f, name);

    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(f.child<QLineEdit>("remoteAddressEdit")->text(), address);
    QVERIFY(f.child<QPushButton>("connectButton")->isEnabled());
    QCOMPARE(f.child<QLineEdit>("remoteNameEdit")->text(), name);
    QCOMPARE(f.clientPanel().remoteAddress(), QString());
}

void TestClientWindow::typingAnAddressNeverEnablesConnect() {
    ClientWindow w;
    auto& [cues, boxes, f] = w;

    f.child<QLineEdit>("remoteAddressEdit")->setFocus();
    QTest::keyClicks(f.child<QLineEdit>("remoteAddressEdit"), "127.0.0.1");
    QTest::keyClick(f.child<QLineEdit>("remoteAddressEdit"), Qt::Key_Tab);

    QCOMPARE(f.child<QLineEdit>("remoteAddressEdit")->text(), QString("127.0.0.1"));
    QVERIFY(!f.child<QPushButton>("connectButton")->isEnabled());
}

void TestClientWindow::connectAndDisconnect() {
    RawChatServer server("127.0.0.2");
    QVERIFY(server.isListening());
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    FocusWatch memoFocus(f.child<QPlainTextEdit>("messageEdit"), cues);

    // Resolve one address, then aim elsewhere by hand: the connect takes what the field holds.
    resolveRemoteName(f, "localhost");
    QCOMPARE(f.child<QLineEdit>("remoteAddressEdit")->text(), QString("127.0.0.1"));
    f.child<QLineEdit>("remoteAddressEdit")->setFocus();
    f.child<QLineEdit>("remoteAddressEdit")->selectAll();
    QTest::keyClicks(f.child<QLineEdit>("remoteAddressEdit"), "127.0.0.2");
    f.child<QPushButton>("connectButton")->click();
    waitForClient(f);

    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(server.accept());
    QCOMPARE(f.clientPanel().remoteAddress(), QString("127.0.0.2"));
    QCOMPARE(f.clientPanel().client().port(), std::uint16_t(8080));
    QVERIFY2(connectedText("127.0.0.2")
                 .match(f.child<dovarin::StatusBar>("clientStatusBar")->text())
                 .hasMatch(),
             qPrintable(f.child<dovarin::StatusBar>("clientStatusBar")->text()));
    verifyConnected(f);
    QTRY_VERIFY(f.child<QPlainTextEdit>("messageEdit")->hasFocus());
    // The connected cue had been played when the box first took the focus.
    QCOMPARE(memoFocus.cuesAtFocusIn.value(0), std::size_t(1));
    QCOMPARE(cues.kinds(), std::vector<Cue>({Cue::Connected}));

    QTest::keyClicks(f.child<QPlainTextEdit>("messageEdit"), "brouillon");
    f.child<QPushButton>("disconnectButton")->click();

    QVERIFY(server.peerEnded());
    QVERIFY2(disconnectedText("127.0.0.2")
                 .match(f.child<dovarin::StatusBar>("clientStatusBar")->text())
                 .hasMatch(),
             qPrintable(f.child<dovarin::StatusBar>("clientStatusBar")->text()));
    verifyReady(f);
    QCOMPARE(f.child<QPlainTextEdit>("messageEdit")->toPlainText(), QString("brouillon"));
    QCOMPARE(cues.kinds(), std::vector<Cue>({Cue::Connected, Cue::Disconnected}));
    QVERIFY(allOnUiThread(cues));
    QVERIFY(boxes.boxes.isEmpty());
}

void TestClientWindow::mouseOnConnectResolvesTheNameFirst() {
    RawChatServer server("127.0.0.1");
    QVERIFY(server.isListening());
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    resolveRemoteName(f, "127.0.0.9");

    focusOn(f.child<QLineEdit>("remoteNameEdit"));
    f.child<QLineEdit>("remoteNameEdit")->clear();
    QTest::keyClicks(f.child<QLineEdit>("remoteNameEdit"), "localhost");
    // The press starts the lookup; the click waits for it, then connects.
    QTest::mouseClick(f.child<QPushButton>("connectButton"), Qt::LeftButton);
    waitForClient(f);

    QVERIFY(server.accept());
    QCOMPARE(f.child<QLineEdit>("remoteAddressEdit")->text(), QString("127.0.0.1"));
    QCOMPARE(f.clientPanel().remoteAddress(), QString("127.0.0.1"));
    verifyConnected(f);
    QVERIFY(boxes.boxes.isEmpty());
}

void TestClientWindow::refusedConnectChangesNothing() {
    RawChatServer first("127.0.0.1");
    QVERIFY(first.isListening());
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    connectTo(f, "127.0.0.1");
    f.child<QPushButton>("disconnectButton")->click();
    const QString statusBefore = f.child<dovarin::StatusBar>("clientStatusBar")->text();
    cues.clear();

    // Nothing listens on 127.0.0.3.
    resolveRemoteName(f, "127.0.0.3");
    f.child<QPushButton>("connectButton")->click();
    waitForClient(f);

    QCOMPARE(boxes.texts(), QStringList{kConnectFailed});
    QCOMPARE(boxes.boxes[0].caption, QString("Dovarin"));
    QCOMPARE(f.clientPanel().remoteAddress(), QString("127.0.0.3"));
    QCOMPARE(f.child<dovarin::StatusBar>("clientStatusBar")->text(), statusBefore);
    verifyReady(f);
    QVERIFY(cues.cues().empty());
    QVERIFY(!f.clientPanel().client().isConnected());

    // Clicking again retries.
    RawChatServer later("127.0.0.3");
    QVERIFY(later.isListening());
    f.child<QPushButton>("connectButton")->click();
    waitForClient(f);
    QVERIFY(later.accept());
    verifyConnected(f);
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(connectedText("127.0.0.3")
                .match(f.child<dovarin::StatusBar>("clientStatusBar")->text())
                .hasMatch());
}

void TestClientWindow::connectFromTheNameFieldKeepsItLocked() {
    RawChatServer server("127.0.0.1");
    QVERIFY(server.isListening());
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    resolveRemoteName(f, "localhost");

    // Alt+C from the name field: the focus stays there until the connection locks the field.
    focusOn(f.child<QLineEdit>("remoteNameEdit"));
    QTest::keyClick(f.window->windowHandle(), Qt::Key_C, Qt::AltModifier);

    QTRY_COMPARE(f.clientPanel().state(), State::Connected); // the accelerator clicks a moment later
    QVERIFY(f.clientPanel().client().isConnected());
    QVERIFY(server.accept());
    QTRY_VERIFY(f.child<QPlainTextEdit>("messageEdit")->hasFocus());
    verifyConnected(f);
    QVERIFY(boxes.boxes.isEmpty());
}

void TestClientWindow::sendWritesOneChatLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("typed"); // typed key by key, or put in whole as a paste does
    QTest::addColumn<bool>("enter"); // Enter, or the send button
    QTest::addColumn<bool>("autoClear");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("Enter, Oui") << "Bonjour" << true << true << true << QByteArray("Bonjour");
    QTest::newRow("Enter, Non") << "Bonjour" << true << true << false << QByteArray("Bonjour");
    QTest::newRow("button, Oui") << "Salut" << true << false << true << QByteArray("Salut");
    QTest::newRow("button, Non") << "Salut" << true << false << false << QByteArray("Salut");
    QTest::newRow("empty message") << "" << true << true << true << QByteArray();
    QTest::newRow("Windows-1252") << "Ça été 5 € l’œuf" << true << true << true
                                  << QByteArray("\xC7"
                                                "a \xE9t\xE9 5 \x80 l\x92\x9C"
                                                "uf");
    QTest::newRow("tab typed") << "a\tb" << true << true << false << QByteArray("a\tb");
    QTest::newRow("two lines") << "a\nb" << false << true << true << QByteArray("a\r\nb");
    QTest::newRow("ends with a break") << "a\n" << false << false << false << QByteArray("a\r\n");
    QTest::newRow("spaces kept") << "  x  " << false << true << false << QByteArray("  x  ");
}

void TestClientWindow::sendWritesOneChatLine() {
    QFETCH(QString, text);
    QFETCH(bool, typed);
    QFETCH(bool, enter);
    QFETCH(bool, autoClear);
    QFETCH(QByteArray, wire);
    RawChatServer server;
    QVERIFY(server.isListening());
    ClientWindow w(hostNamed("POSTE-É"));
    auto& [cues, boxes, f] = w;
    (autoClear ? f.child<QRadioButton>("autoClearOn") : f.child<QRadioButton>("autoClearOff"))
        ->setChecked(true);
    connectTo(f, server);
    QTRY_VERIFY(f.child<QPlainTextEdit>("messageEdit")->hasFocus());
    cues.clear();

    if (typed)
        type(f.child<QPlainTextEdit>("messageEdit"), text);
    else
        f.child<QPlainTextEdit>("messageEdit")->setPlainText(text);
    const auto send = [&] {
        if (enter)
            QTest::keyClick(f.child<QPlainTextEdit>("messageEdit"), Qt::Key_Return);
        else
            f.child<QPushButton>("sendButton")->click();
        waitForClient(f);
    };
    send();

    const QByteArray line = server.readLines(wire.count("\r\n") + 1);
    // POSTE-É (hh:mm:ss)>>> text CR LF, the name and text in Windows-1252.
    const QByteArray head("POSTE-\xC9 (");
    QVERIFY2(line.startsWith(head), line.toHex(' ').constData());
    const QByteArray time = line.mid(head.size(), 8);
    QVERIFY2(QRegularExpression(R"(^\d\d:\d\d:\d\d$)").match(QString::fromLatin1(time)).hasMatch(), time);
    QCOMPARE(line.mid(head.size() + 8), ")>>> " + wire + "\r\n");
    QCOMPARE(server.readMore(), QByteArray());

    QCOMPARE(f.child<QPlainTextEdit>("messageEdit")->toPlainText(), autoClear ? QString() : text);
    QVERIFY(f.child<QPlainTextEdit>("messageEdit")->hasFocus());
    QCOMPARE(cues.kinds(), std::vector<Cue>({Cue::Sent}));
    QVERIFY(allOnUiThread(cues));
    QVERIFY(boxes.boxes.isEmpty());
    verifyConnected(f);

    if (!autoClear) {
        // The kept text goes out again, unchanged.
        send();
        const QByteArray again = server.readLines(wire.count("\r\n") + 1);
        QVERIFY(again.endsWith(")>>> " + wire + "\r\n"));
        QCOMPARE(f.child<QPlainTextEdit>("messageEdit")->toPlainText(), text);
    }
}

void TestClientWindow::pastedLineBreaksGoAsCrLf_data() {
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("line separator U+2028") << QString::fromUtf16(u"un\u2028deux") << QByteArray("un\r\ndeux");
    QTest::newRow("paragraph separator U+2029") << QString::fromUtf16(u"un\u2029deux") << QByteArray("un\r\ndeux");
    QTest::newRow("both, and a line feed")
        << QString::fromUtf16(u"un\u2028deux\u2029trois\nquatre") << QByteArray("un\r\ndeux\r\ntrois\r\nquatre");
}

// Text pasted from a word processor or a web page may break its lines with Unicode's separators,
// which Windows-1252 cannot carry: they go as the line breaks they are, never as "?".
void TestClientWindow::pastedLineBreaksGoAsCrLf() {
    QFETCH(QString, pasted);
    QFETCH(QByteArray, wire);
    RawChatServer server;
    QVERIFY(server.isListening());
    ClientWindow w(hostNamed("POSTE-1"));
    auto& [cues, boxes, f] = w;
    connectTo(f, server);
    auto* box = f.child<QPlainTextEdit>("messageEdit");
    QTRY_VERIFY(box->hasFocus());
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Return);
    waitForClient(f);
    const QByteArray line = server.readLines(wire.count("\r\n") + 1);
    QVERIFY2(line.endsWith(")>>> " + wire + "\r\n"), line.constData());
    QVERIFY(boxes.boxes.isEmpty());
}

void TestClientWindow::ctrlEnterBreaksTheLineOtherEntersSend_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("breaks");
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << true;
    QTest::newRow("Ctrl+keypad Enter")
        << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << true;
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << false;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false;
    QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false;
}

// Ctrl+Enter puts a line break where the caret stands, and the message of two lines goes out
// with CR LF between them at the next Enter; every other Enter sends at once.
void TestClientWindow::ctrlEnterBreaksTheLineOtherEntersSend() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, breaks);
    RawChatServer server;
    QVERIFY(server.isListening());
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    connectTo(f, server);
    auto* box = f.child<QPlainTextEdit>("messageEdit");
    QTRY_VERIFY(box->hasFocus());

    type(box, "undeux");
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(box, Qt::Key_Left);
    QTest::keyClick(box, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (breaks) {
        QCOMPARE(box->toPlainText(), "un\ndeux");
        QCOMPARE(box->textCursor().position(), 3); // just after the break
        QCOMPARE(server.readMore(), QByteArray()); // nothing sent
        QTest::keyClick(box, Qt::Key_Return);
    }
    waitForClient(f);

    const QByteArray wire = breaks ? "un\r\ndeux" : "undeux";
    const QByteArray line = server.readLines(breaks ? 2 : 1);
    QVERIFY2(line.endsWith(")>>> " + wire + "\r\n"), line.constData());
    QCOMPARE(server.readMore(), QByteArray());
    QCOMPARE(box->toPlainText(), QString()); // sent, and "Oui" clears
    QVERIFY(boxes.boxes.isEmpty());
}

void TestClientWindow::sendAfterTheServerEnded_data() {
    QTest::addColumn<bool>("reset");
    QTest::newRow("server closed") << false;
    QTest::newRow("server reset") << true;
}

void TestClientWindow::sendAfterTheServerEnded() {
    QFETCH(bool, reset);
    RawChatServer server;
    QVERIFY(server.isListening());
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    QString statusWhileBoxOpen;
    std::vector<Cue> cuesWhileBoxOpen;
    boxes.setOnOpen([&](const SeenBox&) {
        statusWhileBoxOpen = f.child<dovarin::StatusBar>("clientStatusBar")->text();
        cuesWhileBoxOpen = cues.kinds();
    });
    connectTo(f, server);
    QTest::keyClicks(f.child<QPlainTextEdit>("messageEdit"), "perdu?");

    server.closePeer(reset);
    QTRY_VERIFY(!f.clientPanel().client().isPeerAlive());
    // Still shown as connected: the client does not watch its connection.
    verifyConnected(f);
    QTest::keyClick(f.child<QPlainTextEdit>("messageEdit"), Qt::Key_Return);
    waitForClient(f);

    QCOMPARE(boxes.texts(), QStringList{kSendFailed});
    QCOMPARE(boxes.boxes[0].caption, QString("Dovarin"));
    // The box comes after the sent cue and before the disconnection.
    QVERIFY(connectedText("127.0.0.1").match(statusWhileBoxOpen).hasMatch());
    QCOMPARE(cuesWhileBoxOpen, std::vector<Cue>({Cue::Connected, Cue::Sent}));
    QCOMPARE(cues.kinds(), std::vector<Cue>({Cue::Connected, Cue::Sent, Cue::Disconnected}));
    QVERIFY(allOnUiThread(cues));
    QVERIFY(disconnectedText("127.0.0.1")
                .match(f.child<dovarin::StatusBar>("clientStatusBar")->text())
                .hasMatch());
    verifyReady(f);
    QCOMPARE(f.child<QPlainTextEdit>("messageEdit")->toPlainText(), QString("perdu?"));

    // After reconnecting the kept message goes out.
    f.child<QPushButton>("connectButton")->click();
    waitForClient(f);
    QVERIFY(server.accept());
    verifyConnected(f);
    QTest::keyClick(f.child<QPlainTextEdit>("messageEdit"), Qt::Key_Return);
    waitForClient(f);
    QVERIFY(server.readLines(1).endsWith(")>>> perdu?\r\n"));
    QCOMPARE(boxes.boxes.size(), 1);
}

void TestClientWindow::closingWhileConnectedIsQuiet() {
    RawChatServer server;
    QVERIFY(server.isListening());
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    connectTo(f, server);
    f.end();
    QVERIFY(server.peerEnded());
    QCOMPARE(cues.kinds(), std::vector<Cue>({Cue::Connected}));
    QVERIFY(boxes.boxes.isEmpty());
}

void TestClientWindow::enterPressesAFocusedConnectButton_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

// Return and keypad Enter press "Connecter" at once, as Space does: no animated click holds back
// the keys typed after it.
void TestClientWindow::enterPressesAFocusedConnectButton() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    RawChatServer server("127.0.0.1");
    QVERIFY(server.isListening());
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    resolveRemoteName(f, "localhost");
    auto* connect = f.child<QPushButton>("connectButton");
    focusOn(connect, Qt::TabFocusReason);

    QTest::keyClick(connect, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Typed straight after, 15 ms a key, to the control focused then: none of it is lost.
    for (QChar c : QString("abcdefgh")) {
        QTest::qWait(15);
        QTest::keyClick(f.window->focusWidget(), c.toLatin1());
    }

    QTRY_COMPARE(f.clientPanel().state(), State::Connected);
    QVERIFY(f.clientPanel().client().isConnected());
    QVERIFY(server.accept());
    verifyConnected(f);
    QVERIFY(boxes.boxes.isEmpty());
    QTRY_COMPARE(f.child<QPlainTextEdit>("messageEdit")->toPlainText(), QString("abcdefgh"));
}

void TestClientWindow::enteringTheMenuBarIsNotLeavingTheNameField_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Alt") << "Alt";
    QTest::newRow("Alt+D") << "Alt+D";
    QTest::newRow("click on the menu bar") << "click";
}

// The menu bar takes the keyboard without the user leaving the field: no lookup, no box, and the
// address typed by hand stays. Leaving by Tab afterwards still looks the name up.
void TestClientWindow::enteringTheMenuBarIsNotLeavingTheNameField() {
    QFETCH(QString, how);
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    QStringList lookups;
    f.host().resolve = [&](const std::string& name) -> dovarin::LookupResult {
        lookups << QString::fromStdString(name);
        return {};
    };
    auto* name = f.child<QLineEdit>("remoteNameEdit");
    focusOn(name);
    name->setText("nosuchhost-xyz");
    f.child<QLineEdit>("remoteAddressEdit")->setText("10.0.0.9");

    auto* bar = f.child<QMenuBar>("mainMenuBar");
    if (how == "Alt") {
        QTest::keyPress(name, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(name, Qt::Key_Alt, Qt::NoModifier);
    } else if (how == "Alt+D") {
        QTest::keyClick(f.window->windowHandle(), Qt::Key_D, Qt::AltModifier);
        QTRY_VERIFY(QApplication::activePopupWidget());
    } else {
        QAction* dovarinMenu = bar->actions().first();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(dovarinMenu).center());
        QTRY_VERIFY(QApplication::activePopupWidget());
    }
    QTest::qWait(50);
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    QTest::keyClick(bar, Qt::Key_Escape); // leaves the menu bar if the keyboard is in it
    QTest::qWait(50);

    QVERIFY2(lookups.isEmpty(), qPrintable(lookups.join(',')));
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(name->text(), QString("nosuchhost-xyz"));
    QCOMPARE(f.child<QLineEdit>("remoteAddressEdit")->text(), QString("10.0.0.9"));

    focusOn(name);
    QTest::keyClick(name, Qt::Key_Tab);
    waitForClient(f);
    QCOMPARE(lookups, QStringList({"nosuchhost-xyz", "nosuchhost-xyz.local"}));
    QCOMPARE(boxes.texts(),
             QStringList({"Erreur fatale...Serveur non trouvé", "Vérifiez qu'il existe vraiment! "}));
}

void TestClientWindow::onlyTheCheckedAutoClearButtonIsATabStop_data() {
    QTest::addColumn<QString>("checked");
    QTest::newRow("Oui checked") << "autoClearOn";
    QTest::newRow("Non checked") << "autoClearOff";
}

void TestClientWindow::onlyTheCheckedAutoClearButtonIsATabStop() {
    QFETCH(QString, checked);
    ClientWindow w;
    auto& f = w.f;
    f.host().resolve = [](const std::string&) { return std::string("127.0.0.1"); };
    resolveRemoteName(f, "POSTE-2");
    auto* stop = f.child<QRadioButton>(checked.toLatin1());
    stop->setChecked(true);
    auto* connect = f.child<QPushButton>("connectButton");
    auto* address = f.child<QLineEdit>("remoteAddressEdit");
    QVERIFY(connect->isEnabled());

    focusOn(connect);
    QTest::keyClick(connect, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), stop);
    QTest::keyClick(stop, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), address);
    QTest::keyClick(address, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), stop);
    QTest::keyClick(stop, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), connect);
}

namespace {

// The window's own server half listening on 127.0.0.1, the chat port.
void activateOwnServer(const MainWindowFixture& f) {
    f.child<QLineEdit>("addressEdit")->setText("127.0.0.1");
    f.child<QPushButton>("activateButton")->click();
    QVERIFY(f.serverPanel().isActive());
}

bool inboxHas(const MainWindowFixture& f, const QString& text) {
    return f.child<QPlainTextEdit>("inbox")->toPlainText().contains(text);
}

bool waitCursorShows() {
    return QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
}

} // namespace

void TestClientWindow::overLongMessageIsRefused_data() {
    QTest::addColumn<int>("characters");
    QTest::addColumn<QString>("box");
    // POSTE-1 (hh:mm:ss)>>> is 22 bytes: 16,361 characters make 16,383 bytes of line text.
    QTest::newRow("16383 bytes of line text") << 16361 << QString();
    QTest::newRow("17000 characters") << 17000
                                      << "Message trop long de 639 octets : une ligne ne peut dépasser 16383 "
                                         "octets. Il n'a pas été envoyé.";
    QTest::newRow("one byte over")
        << 16362
        << "Message trop long de 1 octet : une ligne ne peut dépasser 16383 octets. "
           "Il n'a pas été envoyé.";
}

// Sent to the window's own server: a line at the limit arrives whole; one over it is refused
// with a box, stays in the box whatever Auto Clear says, and the connection carries on.
void TestClientWindow::overLongMessageIsRefused() {
    QFETCH(int, characters);
    QFETCH(QString, box);
    ClientWindow w(hostNamed("POSTE-1"));
    auto& [cues, boxes, f] = w;
    activateOwnServer(f);
    connectTo(f, "127.0.0.1");
    QVERIFY(f.child<QRadioButton>("autoClearOn")->isChecked());
    const QString text(characters, QChar(0xE9));
    f.child<QPlainTextEdit>("messageEdit")->setPlainText(text);
    QTest::keyClick(f.child<QPlainTextEdit>("messageEdit"), Qt::Key_Return);
    waitForClient(f);

    if (box.isEmpty()) {
        QTRY_VERIFY(inboxHas(f, ">>> " + text + "\n"));
        QVERIFY(boxes.boxes.isEmpty());
        QCOMPARE(f.child<QPlainTextEdit>("messageEdit")->toPlainText(), QString());
    } else {
        QCOMPARE(boxes.texts(), QStringList{box});
        QCOMPARE(f.child<QPlainTextEdit>("messageEdit")->toPlainText(), text);
        verifyConnected(f);
        f.child<QPlainTextEdit>("messageEdit")->setPlainText("après");
        QTest::keyClick(f.child<QPlainTextEdit>("messageEdit"), Qt::Key_Return);
        waitForClient(f);
        QTRY_VERIFY(inboxHas(f, ">>> après"));
        QVERIFY(!inboxHas(f, text.left(100)));
        QCOMPARE(f.peerCount(), 1);
    }
}

enum class Wait { SlowReaderSend, UnansweredConnect, HungLookup };
Q_DECLARE_METATYPE(Wait)

namespace {

// Far ends that make the client wait, on the chat port of loopback addresses of their own.
struct UnhelpfulServers {
    std::optional<nettest::RawListener> slow; // 127.0.0.2: a 4 KiB receive buffer, 16 KiB taken every 100 ms
    std::optional<nettest::RawListener> deaf; // 127.0.0.3: its accept queue full, so new SYNs are dropped
    std::thread reader;
    std::atomic<bool> stop{false};

    ~UnhelpfulServers() {
        stop = true;
        if (reader.joinable()) reader.join();
    }

    bool startSlowReader() {
        slow.emplace("127.0.0.2", nettest::kChatPort, 1, 4 * 1024);
        if (!slow->isListening()) return false;
        reader = std::thread([this] {
            const nettest::RawPeer peer = slow->accept(10000);
            if (!peer.isConnected()) return;
            std::vector<char> buf(16 * 1024);
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (::recv(peer.fd(), buf.data(), buf.size(), MSG_DONTWAIT) == 0) break;
            }
        });
        return true;
    }

    bool fillDeaf() {
        deaf.emplace("127.0.0.3", nettest::kChatPort, 0);
        return deaf->isListening() && deaf->fillQueue();
    }
};

} // namespace

void TestClientWindow::windowLivesThroughEachWait_data() {
    QTest::addColumn<Wait>("wait");
    QTest::addColumn<QStringList>("expectedBoxes");
    QTest::addColumn<QString>("causeStart"); // the first box's cause names the bound set, 1 s
    QTest::newRow("send to a slow reader")
        << Wait::SlowReaderSend << QStringList{kSendFailed}
        << "127.0.0.2 n'a pas pris le message en 1 s :";
    QTest::newRow("connect that gets no answer")
        << Wait::UnansweredConnect << QStringList{kConnectFailed} << "127.0.0.3 ne répond pas (1 s) :";
    QTest::newRow("lookup that never answers")
        << Wait::HungLookup << QStringList{"Erreur fatale...Serveur non trouvé", "Vérifiez qu'il existe vraiment! "}
        << "Le serveur de noms ne répond pas :";
}

// While a send, a connect or a lookup waits on the network, timers fire and the server half
// shows what a peer sends; the wait ends at its bound, and a click meanwhile starts nothing.
void TestClientWindow::windowLivesThroughEachWait() {
    QFETCH(Wait, wait);
    QFETCH(QStringList, expectedBoxes);
    QFETCH(QString, causeStart);
    const int boundMs = 1000;

    HungResolver hung;
    dovarin::HostServices host = dovarin::machineServices();
    if (wait == Wait::HungLookup) host.resolve = hung.resolver();
    UnhelpfulServers servers;
    if (wait == Wait::SlowReaderSend) QVERIFY(servers.startSlowReader());
    if (wait == Wait::UnansweredConnect) QVERIFY2(servers.fillDeaf(), "the accept queue never filled");

    QElapsedTimer clock;
    clock.start();
    qint64 boxAt = -1;
    // How the window's loop fares under the wait cursor: from its first tick there to the box.
    std::optional<LoopGapMeter> meter;
    qint64 firstTick = -1;
    ClientWindow w(host);
    auto& [cues, boxes, f] = w;
    boxes.setOnOpen([&](const SeenBox&) {
        if (boxAt < 0) boxAt = clock.elapsed();
        if (meter) meter->stop();
    });
    f.child<dovarin::ClientPanel>("clientPanel")->setBounds({boundMs, boundMs, boundMs});
    activateOwnServer(f);
    nettest::RawPeer peer;
    QVERIFY(peer.isConnected());
    QTRY_COMPARE(f.peerCount(), 1);

    if (wait == Wait::SlowReaderSend) {
        connectTo(f, "127.0.0.2");
        verifyConnected(f);
        // A long paste: 6 MB in lines of 100 bytes, more than both socket buffers hold.
        QString text;
        for (int i = 0; i < 60000; ++i)
            text += QString(98, 'x') + "\n";
        f.child<QPlainTextEdit>("messageEdit")->setPlainText(text);
    } else if (wait == Wait::UnansweredConnect) {
        resolveRemoteName(f, "127.0.0.3");
        QVERIFY(f.child<QPushButton>("connectButton")->isEnabled());
    }

    // What the window does while the client waits.
    bool peerSpoke = false, inboxShowedIt = false;
    QTimer tick;
    tick.setInterval(20);
    connect(&tick, &QTimer::timeout, [&] {
        if (!waitCursorShows()) {
            if (meter) meter->stop();
            return;
        }
        if (!meter) {
            firstTick = clock.elapsed();
            meter.emplace(20);
        } else {
            meter->resume();
        }
        if (!peerSpoke) {
            peerSpoke = peer.send("POSTE-9 (00:00:00)>>> pendant\r\n");
            // Nothing may start while the client is busy, not even by a click from the program.
            f.child<QPushButton>("sendButton")->click();
            f.child<QPushButton>("connectButton")->click();
        }
        if (inboxHas(f, ">>> pendant")) inboxShowedIt = true;
    });
    tick.start();

    const int threadsBefore = nettest::threadCount();
    const qint64 started = clock.elapsed();
    switch (wait) {
    case Wait::SlowReaderSend:
        f.child<QPushButton>("sendButton")->click();
        break;
    case Wait::UnansweredConnect:
        f.child<QPushButton>("connectButton")->click();
        break;
    case Wait::HungLookup:
        resolveRemoteName(f, "muet");
        break;
    }
    waitForClient(f, boundMs + 10000);
    tick.stop();
    QVERIFY(meter);
    meter->stop();
    const int ticks = meter->ticks();
    const qint64 longestGap = meter->longestGapMs();
    // Not before the bound; and not much after it, counted from the first tick under the wait
    // cursor (what a send does before it waits, building 6 MB of line, is not the wait's).
    const qint64 took = boxAt - started, waited = boxAt - firstTick;
    qInfo("box after %lld ms, %lld ms under the wait cursor; %d ticks of 20 ms, longest gap %lld ms", took,
          waited, ticks, longestGap);

    QCOMPARE(boxes.texts(), expectedBoxes);
    const QString cause = boxes.boxes.first().cause;
    QVERIFY2(cause.startsWith(causeStart), qPrintable(cause));
    QVERIFY2(took >= boundMs - 10, qPrintable(QString::number(took)));
    QVERIFY2(waited < boundMs + 2000, qPrintable(QString::number(waited)));
    QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
    QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap)));
    QVERIFY(peerSpoke);
    QVERIFY(inboxShowedIt);
    QVERIFY(!waitCursorShows());
    if (wait == Wait::SlowReaderSend) {
        verifyReady(f);
        QVERIFY(!f.child<QPlainTextEdit>("messageEdit")->toPlainText().isEmpty()); // the text stays
    } else {
        QVERIFY(!f.child<QPushButton>("disconnectButton")->isEnabled());
    }

    // The lookup left behind ends once answered, before the resolver it calls is replaced.
    hung.release();
    QVERIFY(nettest::waitUntil(
        [&] { return hung.inside.load() == 0 && nettest::threadCount() <= threadsBefore; }));
}

namespace {

// Text dragged from another program over `box`: whether the box takes it as the drag enters.
// The drag then leaves without a drop.
bool takesDrag(QPlainTextEdit* box, const QString& text) {
    QMimeData data;
    data.setText(text);
    const QPoint at = box->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box->viewport(), &enter);
    QDragLeaveEvent leave;
    QApplication::sendEvent(box->viewport(), &leave);
    return enter.isAccepted();
}

// The same, dropped: whether the box took the drag as it entered, and whether it took the drop.
std::pair<bool, bool> dropText(QPlainTextEdit* box, const QString& text) {
    QMimeData data;
    data.setText(text);
    const QPoint at = box->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box->viewport(), &enter);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box->viewport(), &drop);
    return {enter.isAccepted(), drop.isAccepted() && drop.dropAction() != Qt::IgnoreAction};
}

} // namespace

// Alt+F4 during a connect that gets no answer: the window closes at once, and the connect's end
// later shows nothing, plays nothing and touches nothing.
void TestClientWindow::closeDuringAnUnansweredConnect() {
    const int boundMs = 1500;
    UnhelpfulServers servers;
    QVERIFY2(servers.fillDeaf(), "the accept queue never filled");
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    f.child<dovarin::ClientPanel>("clientPanel")->setBounds({boundMs, boundMs, boundMs});
    resolveRemoteName(f, "127.0.0.3");
    const int threadsBefore = nettest::threadCount();
    f.child<QPushButton>("connectButton")->click();
    QCOMPARE(f.clientPanel().state(), State::Connecting);
    QVERIFY(waitCursorShows());

    f.child<QAction>("exitAction")->trigger();

    QVERIFY(!f.window->isVisible());
    QVERIFY(!waitCursorShows());
    QCOMPARE(f.clientPanel().state(), State::Closed);
    // The worker ends at the connect's bound; what it hands back is dropped.
    QTRY_VERIFY_WITH_TIMEOUT(nettest::threadCount() <= threadsBefore, boundMs + 5000);
    QCoreApplication::sendPostedEvents();
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(cues.cues().empty());
    QCOMPARE(f.clientPanel().state(), State::Closed);
}

// A close during a send that waits on a reader that has stopped: the window closes at once, and
// its end does not wait for the send's bound. The send is aborted: the reader then gets the
// piece that had reached its computer, and a reset instead of the rest.
void TestClientWindow::closeDuringAStalledSendAbortsIt() {
    constexpr int kBoundMs = 60000;
    nettest::RawListener listener("127.0.0.2", nettest::kChatPort, 1, 4 * 1024);
    QVERIFY(listener.isListening());
    ClientWindow w(hostNamed("POSTE-1"));
    auto& [cues, boxes, f] = w;
    f.child<dovarin::ClientPanel>("clientPanel")->setBounds({kBoundMs, kBoundMs, kBoundMs});
    connectTo(f, "127.0.0.2");
    nettest::RawPeer peer = listener.accept();
    QVERIFY(peer.isConnected());
    // 6 MB in lines of 100 bytes, more than both socket buffers hold.
    constexpr int kLines = 60000;
    QString text;
    for (int i = 0; i < kLines; ++i)
        text += QString(98, 'x') + "\n";
    f.child<QPlainTextEdit>("messageEdit")->setPlainText(text);
    f.child<QPushButton>("sendButton")->click();
    QCOMPARE(f.clientPanel().state(), State::Sending);
    pollfd arriving{peer.fd(), POLLIN, 0};
    QVERIFY(::poll(&arriving, 1, 10000) == 1); // the line is on its way

    f.window->close();
    QVERIFY(!f.window->isVisible());
    QVERIFY(!waitCursorShows());
    QElapsedTimer ending;
    ending.start();
    f.end();
    const qint64 endedAfter = ending.elapsed();
    qInfo("the window's end waited %lld ms for the aborted send", endedAfter);
    // Far below the send's bound, which the end used to wait for.
    QVERIFY2(endedAfter < kBoundMs / 4, qPrintable(QString::number(endedAfter)));

    // The reader reads only now.
    const QByteArray received = peer.readToEnd(5000);
    QVERIFY2(received.startsWith("POSTE-1 ("), received.left(40).constData());
    QVERIFY(received.size() < qsizetype(kLines) * 100);
    QVERIFY(!received.endsWith("x\r\n\r\n"));
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(cues.kinds(), std::vector<Cue>({Cue::Connected, Cue::Sent}));
}

void TestClientWindow::inputDuringASend_data() {
    QTest::addColumn<bool>("fails");
    QTest::newRow("send that succeeds") << false;
    QTest::newRow("send that fails") << true;
}

// Keys typed during a send are held and reach the message box after it, in order: after a send
// that succeeds (and Auto Clear) the Return among them sends what came before it; after one
// that fails, once its box is answered, they join the kept text and the Return sends nothing.
// A drop meanwhile is refused, and its text stays with the program it came from.
void TestClientWindow::inputDuringASend() {
    QFETCH(bool, fails);
    RawChatServer server;
    QVERIFY(server.isListening());
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    auto* box = f.child<QPlainTextEdit>("messageEdit");
    QString textWhileBoxOpen;
    boxes.setOnOpen([&](const SeenBox&) { textWhileBoxOpen = box->toPlainText(); });
    connectTo(f, server);
    QTRY_VERIFY(box->hasFocus());
    QTest::keyClicks(box, "premier");
    QVERIFY(takesDrag(box, "glissé")); // between steps, the box takes a drag
    if (fails) {
        server.closePeer(true);
        QTRY_VERIFY(!f.clientPanel().client().isPeerAlive());
    }

    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(f.clientPanel().state(), State::Sending);
    QTest::keyClicks(box, "abc");
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, "de");
    const auto [entered, dropped] = dropText(box, "glissé");
    QVERIFY(!entered);
    QVERIFY(!dropped);
    QCOMPARE(box->toPlainText(), QString("premier")); // nothing acted yet

    waitForClient(f);
    if (fails) {
        QCOMPARE(boxes.texts(), QStringList{kSendFailed});
        QCOMPARE(textWhileBoxOpen, QString("premier")); // held while the box was open
        QCOMPARE(box->toPlainText(), QString("premierabcde"));
        verifyReady(f);
        QCOMPARE(cues.kinds(), std::vector<Cue>({Cue::Connected, Cue::Sent, Cue::Disconnected}));
    } else {
        const QByteArray lines = server.readLines(2);
        QCOMPARE(lines.count("\r\n"), 2);
        QVERIFY2(lines.contains(")>>> premier\r\n") && lines.endsWith(")>>> abc\r\n"), lines.constData());
        QCOMPARE(server.readMore(), QByteArray());
        QCOMPARE(box->toPlainText(), QString("de"));
        QVERIFY(boxes.boxes.isEmpty());
        verifyConnected(f);
        QVERIFY(box->hasFocus());
        QCOMPARE(cues.kinds(), std::vector<Cue>({Cue::Connected, Cue::Sent, Cue::Sent}));
    }
}

// Typing right after "&Connecter": the keys aimed at the button, which the connection disables,
// reach the message box that takes the focus, as they did when the window waited in place.
void TestClientWindow::keysDuringAConnectReachTheMessageBox() {
    RawChatServer server;
    QVERIFY(server.isListening());
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    resolveRemoteName(f, "127.0.0.1");
    auto* connect = f.child<QPushButton>("connectButton");
    focusOn(connect, Qt::TabFocusReason);

    QTest::keyClick(connect, Qt::Key_Space);
    QTRY_COMPARE(f.clientPanel().state(), State::Connecting); // the button clicks a moment later
    QTest::keyClicks(connect, "bonjour");
    waitForClient(f);

    QVERIFY(server.accept());
    verifyConnected(f);
    QCOMPARE(f.child<QPlainTextEdit>("messageEdit")->toPlainText(), QString("bonjour"));
    QVERIFY(boxes.boxes.isEmpty());
}

// The About window, opened from the menu during a connect that gets no answer and left open past
// the connect's bound: the connect still ends at its bound, and its box shows over About.
void TestClientWindow::aboutWindowDuringAConnectHoldsNothing() {
    const int boundMs = 1500;
    UnhelpfulServers servers;
    QVERIFY2(servers.fillDeaf(), "the accept queue never filled");
    QElapsedTimer clock;
    qint64 boxAt = -1, aboutClosedAt = -1;
    bool aboutOpenAtBox = false;
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    dovarin::AboutWindow* about = f.about;
    boxes.setOnOpen([&](const SeenBox&) {
        boxAt = clock.elapsed();
        aboutOpenAtBox = about->isVisible();
    });
    f.child<dovarin::ClientPanel>("clientPanel")->setBounds({boundMs, boundMs, boundMs});
    resolveRemoteName(f, "127.0.0.3");

    clock.start();
    f.child<QPushButton>("connectButton")->click();
    QTimer::singleShot(100, f.window, [&] {
        QTimer::singleShot(boundMs + 1500, about, [&] {
            aboutClosedAt = clock.elapsed();
            about->reject();
        });
        f.child<QAction>("aboutAction")->trigger(); // returns once About is closed
    });
    QTRY_VERIFY_WITH_TIMEOUT(aboutClosedAt >= 0 && !f.clientPanel().isBusy(), boundMs + 10000);
    qInfo("connect box after %lld ms, About closed after %lld ms", boxAt, aboutClosedAt);

    QCOMPARE(boxes.texts(), QStringList{kConnectFailed});
    const QString cause = boxes.boxes.first().cause;
    QVERIFY2(cause.startsWith("127.0.0.3 ne répond pas (1,5 s) :"), qPrintable(cause)); // the bound set here
    QVERIFY(aboutOpenAtBox);
    QVERIFY2(boxAt >= boundMs - 10 && boxAt < aboutClosedAt, qPrintable(QString::number(boxAt)));
    verifyReady(f);
    QVERIFY(!waitCursorShows());
}

QTEST_MAIN(TestClientWindow)
#include "test_client_window.moc"
