// The client half of the real main window, offscreen, against a bare loopback server on the
// chat port (run in a private network namespace).

#include "CueRecorder.h"
#include "MainWindowFixture.h"
#include "ModalAnswerer.h"
#include "RawChatServer.h"

#include "core/LocalTime.h"
#include "core/HostIdentity.h"
#include "ui/StatusBar.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QtTest>

using namespace dovarin;

namespace {

const QString ConnectFailed = QStringLiteral("Erreur de connection... Serveur non trouvé");
const QString SendFailed = QStringLiteral("Echec d'envoi... Serveur non trouvé");

// With the 24-hour clock, leading zeros and ":" set in init().
QRegularExpression ConnectedText(const QString& address) {
    return QRegularExpression("^Connecté à " + QRegularExpression::escape(address) +
                              R"( \(\d\d:\d\d:\d\d\)$)");
}
QRegularExpression DisconnectedText(const QString& address) {
    return QRegularExpression("^Déconnecté de " + QRegularExpression::escape(address) +
                              R"(\(\d\d:\d\d:\d\d\)$)");
}

// The focus leaves the name field the way a user leaves it: Tab.
void LeaveEdit1(TForm1* form, const QString& name) {
    form->Edit1->setFocus();
    QTRY_VERIFY(form->Edit1->hasFocus());
    form->Edit1->setText(name);
    QTest::keyClick(form->Edit1, Qt::Key_Tab);
}

// Resolves `address` through the name field, then clicks "&Connecter".
void ConnectTo(TForm1* form, const QString& address) {
    LeaveEdit1(form, address);
    QVERIFY(form->SpeedButton3->isEnabled());
    form->SpeedButton3->click();
}

// Types text key by key, any character included (QTest's own typing takes ASCII only).
void Type(QWidget* w, const QString& text) {
    for (QChar c : text) {
        const auto key = c == '\t' ? Qt::Key_Tab : Qt::Key(c.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Click, w, key, QString(c), Qt::NoModifier);
    }
}

bool AllOnUiThread(const CueRecorder& cues) {
    for (const auto& c : cues.Cues())
        if (c.thread != qApp->thread()) return false;
    return true;
}

// Client controls in the ready state: connect usable, nothing to send with.
void VerifyReady(TForm1* form) {
    QVERIFY(form->SpeedButton3->isEnabled());
    QVERIFY(!form->SpeedButton4->isEnabled());
    QVERIFY(form->SpeedButton5->isHidden());
    QVERIFY(!form->Memo2->isEnabled());
    QVERIFY(form->Panel2->isEnabled());
    QVERIFY(form->Panel3->isEnabled());
}

void VerifyConnected(TForm1* form) {
    QVERIFY(!form->SpeedButton3->isEnabled());
    QVERIFY(form->SpeedButton4->isEnabled());
    QVERIFY(!form->SpeedButton5->isHidden());
    QVERIFY(form->Memo2->isEnabled());
    QVERIFY(!form->Panel2->isEnabled());
    QVERIFY(!form->Panel3->isEnabled());
}

// Counts the cues already requested each time the message box takes the focus.
struct FocusWatch : QObject {
    const CueRecorder& cues;
    QList<std::size_t> cuesAtFocusIn;
    FocusWatch(QWidget* w, const CueRecorder& c) : cues(c) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusIn) cuesAtFocusIn << cues.Cues().size();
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
    void cleanup() { TForm1::Identity().resolve = hostToIp; }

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
    void sendAfterTheServerEnded_data();
    void sendAfterTheServerEnded();
    void closingWhileConnectedIsQuiet();
};

void TestClientWindow::leavingAnEmptyNameDoesNothing() {
    CueRecorder cues;
    ModalAnswerer boxes;
    MainWindowFixture f;
    int lookups = 0;
    TForm1::Identity().resolve = [&](const std::string&) -> std::string {
        ++lookups;
        return "10.0.0.7";
    };

    LeaveEdit1(f.Form1, "");

    QVERIFY(f.Form1->Edit2->hasFocus());
    QCOMPARE(lookups, 0);
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(f.Form1->Edit2->text(), QString());
    QVERIFY(!f.Form1->SpeedButton3->isEnabled());
}

void TestClientWindow::unknownNameKeepsTheEarlierAddress_data() {
    QTest::addColumn<bool>("resolvedBefore");
    QTest::newRow("at start") << false;
    QTest::newRow("after a resolved name") << true;
}

void TestClientWindow::unknownNameKeepsTheEarlierAddress() {
    QFETCH(bool, resolvedBefore);
    CueRecorder cues;
    ModalAnswerer boxes;
    MainWindowFixture f;
    QStringList lookups;
    TForm1::Identity().resolve = [&](const std::string& name) -> std::string {
        lookups << QString::fromStdString(name);
        if (name == "POSTE-2") return "192.168.1.20";
        throw HostNotFound(name);
    };
    if (resolvedBefore) LeaveEdit1(f.Form1, "POSTE-2");
    const QString earlierAddress = f.Form1->Edit2->text();

    LeaveEdit1(f.Form1, "INCONNU");

    QCOMPARE(boxes.Texts(),
             QStringList({"Erreur fatale...Serveur non trouvé", "Vérifiez qu'il existe vraiment! "}));
    for (const auto& box : boxes.boxes) {
        QCOMPARE(box.caption, QString("Dovarin"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
    }
    QCOMPARE(lookups.last(), QString("INCONNU"));
    QCOMPARE(f.Form1->Edit1->text(), QString());
    // The focus comes back with the window's activation, which offscreen has no desktop to give.
    QCOMPARE(f.Form1->focusWidget(), f.Form1->Edit1);
    f.Form1->activateWindow();
    QTRY_VERIFY(f.Form1->Edit1->hasFocus());
    QCOMPARE(lookups.size(), resolvedBefore ? 2 : 1);
    QCOMPARE(f.Form1->Edit2->text(), earlierAddress);
    QCOMPARE(f.Form1->Edit2->text(), resolvedBefore ? QString("192.168.1.20") : QString());
    QCOMPARE(f.Form1->SpeedButton3->isEnabled(), resolvedBefore);
    QCOMPARE(f.Form1->RemoteServerIP, QString());
    QVERIFY(cues.Cues().empty());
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
    CueRecorder cues;
    ModalAnswerer boxes;
    MainWindowFixture f;

    LeaveEdit1(f.Form1, name);

    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(f.Form1->Edit2->text(), address);
    QVERIFY(f.Form1->SpeedButton3->isEnabled());
    QCOMPARE(f.Form1->Edit1->text(), name);
    QCOMPARE(f.Form1->RemoteServerIP, QString());
}

void TestClientWindow::typingAnAddressNeverEnablesConnect() {
    CueRecorder cues;
    ModalAnswerer boxes;
    MainWindowFixture f;

    f.Form1->Edit2->setFocus();
    QTest::keyClicks(f.Form1->Edit2, "127.0.0.1");
    QTest::keyClick(f.Form1->Edit2, Qt::Key_Tab);

    QCOMPARE(f.Form1->Edit2->text(), QString("127.0.0.1"));
    QVERIFY(!f.Form1->SpeedButton3->isEnabled());
}

void TestClientWindow::connectAndDisconnect() {
    RawChatServer server("127.0.0.2");
    QVERIFY(server.Listening());
    CueRecorder cues;
    ModalAnswerer boxes;
    MainWindowFixture f;
    TForm1* form = f.Form1;
    FocusWatch memoFocus(form->Memo2, cues);

    // Resolve one address, then aim elsewhere by hand: the connect takes what the field holds.
    LeaveEdit1(form, "localhost");
    QCOMPARE(form->Edit2->text(), QString("127.0.0.1"));
    form->Edit2->setFocus();
    form->Edit2->selectAll();
    QTest::keyClicks(form->Edit2, "127.0.0.2");
    form->SpeedButton3->click();

    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(server.Accept());
    QCOMPARE(form->RemoteServerIP, QString("127.0.0.2"));
    QCOMPARE(form->IdTCPClient1.port(), std::uint16_t(8080));
    QVERIFY2(ConnectedText("127.0.0.2").match(form->StatusBar2->simpleText()).hasMatch(),
             qPrintable(form->StatusBar2->simpleText()));
    VerifyConnected(form);
    QTRY_VERIFY(form->Memo2->hasFocus());
    // The connected cue had been played when the box first took the focus.
    QCOMPARE(memoFocus.cuesAtFocusIn.value(0), std::size_t(1));
    QCOMPARE(cues.Kinds(), std::vector<Cue>({Cue::Connected}));

    QTest::keyClicks(form->Memo2, "brouillon");
    form->SpeedButton4->click();

    QVERIFY(server.PeerEnded());
    QVERIFY2(DisconnectedText("127.0.0.2").match(form->StatusBar2->simpleText()).hasMatch(),
             qPrintable(form->StatusBar2->simpleText()));
    VerifyReady(form);
    QCOMPARE(form->Memo2->toPlainText(), QString("brouillon"));
    QCOMPARE(cues.Kinds(), std::vector<Cue>({Cue::Connected, Cue::Disconnected}));
    QVERIFY(AllOnUiThread(cues));
    QVERIFY(boxes.boxes.isEmpty());
}

void TestClientWindow::mouseOnConnectResolvesTheNameFirst() {
    RawChatServer server("127.0.0.1");
    QVERIFY(server.Listening());
    CueRecorder cues;
    ModalAnswerer boxes;
    MainWindowFixture f;
    TForm1* form = f.Form1;
    LeaveEdit1(form, "127.0.0.9");

    form->Edit1->setFocus();
    QTRY_VERIFY(form->Edit1->hasFocus());
    form->Edit1->clear();
    QTest::keyClicks(form->Edit1, "localhost");
    QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);

    QVERIFY(server.Accept());
    QCOMPARE(form->Edit2->text(), QString("127.0.0.1"));
    QCOMPARE(form->RemoteServerIP, QString("127.0.0.1"));
    VerifyConnected(form);
    QVERIFY(boxes.boxes.isEmpty());
}

void TestClientWindow::refusedConnectChangesNothing() {
    RawChatServer first("127.0.0.1");
    QVERIFY(first.Listening());
    CueRecorder cues;
    ModalAnswerer boxes;
    MainWindowFixture f;
    TForm1* form = f.Form1;
    ConnectTo(form, "127.0.0.1");
    form->SpeedButton4->click();
    const QString statusBefore = form->StatusBar2->simpleText();
    cues.Clear();

    // Nothing listens on 127.0.0.3.
    LeaveEdit1(form, "127.0.0.3");
    form->SpeedButton3->click();

    QCOMPARE(boxes.Texts(), QStringList{ConnectFailed});
    QCOMPARE(boxes.boxes[0].caption, QString("Dovarin"));
    QCOMPARE(form->RemoteServerIP, QString("127.0.0.3"));
    QCOMPARE(form->StatusBar2->simpleText(), statusBefore);
    VerifyReady(form);
    QVERIFY(cues.Cues().empty());
    QVERIFY(!form->IdTCPClient1.isConnected());

    // Clicking again retries.
    RawChatServer later("127.0.0.3");
    QVERIFY(later.Listening());
    form->SpeedButton3->click();
    QVERIFY(later.Accept());
    VerifyConnected(form);
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(ConnectedText("127.0.0.3").match(form->StatusBar2->simpleText()).hasMatch());
}

void TestClientWindow::connectFromTheNameFieldKeepsItLocked() {
    RawChatServer server("127.0.0.1");
    QVERIFY(server.Listening());
    CueRecorder cues;
    ModalAnswerer boxes;
    MainWindowFixture f;
    TForm1* form = f.Form1;
    LeaveEdit1(form, "localhost");

    // Alt+C from the name field: the focus stays there until the connection locks the field.
    form->Edit1->setFocus();
    QTRY_VERIFY(form->Edit1->hasFocus());
    QTest::keyClick(form->windowHandle(), Qt::Key_C, Qt::AltModifier);

    QTRY_VERIFY(form->IdTCPClient1.isConnected()); // the accelerator clicks a moment later
    QVERIFY(server.Accept());
    QTRY_VERIFY(form->Memo2->hasFocus());
    VerifyConnected(form);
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
    QVERIFY(server.Listening());
    CueRecorder cues;
    ModalAnswerer boxes;
    MainWindowFixture f;
    TForm1* form = f.Form1;
    form->LabeledEdit1->setText("POSTE-É");
    (autoClear ? form->Oui : form->Non)->setChecked(true);
    ConnectTo(form, "127.0.0.1");
    QVERIFY(server.Accept());
    QTRY_VERIFY(form->Memo2->hasFocus());
    cues.Clear();

    if (typed)
        Type(form->Memo2, text);
    else
        form->Memo2->setPlainText(text);
    const auto send = [&] {
        if (enter)
            QTest::keyClick(form->Memo2, Qt::Key_Return);
        else
            form->SpeedButton5->click();
    };
    send();

    const QByteArray line = server.ReadLines(wire.count("\r\n") + 1);
    // POSTE-É (hh:mm:ss)>>> text CR LF, the name and text in Windows-1252.
    const QByteArray head("POSTE-\xC9 (");
    QVERIFY2(line.startsWith(head), line.toHex(' ').constData());
    const QByteArray time = line.mid(head.size(), 8);
    QVERIFY2(QRegularExpression(R"(^\d\d:\d\d:\d\d$)").match(QString::fromLatin1(time)).hasMatch(), time);
    QCOMPARE(line.mid(head.size() + 8), ")>>> " + wire + "\r\n");
    QCOMPARE(server.Extra(), QByteArray());

    QCOMPARE(form->Memo2->toPlainText(), autoClear ? QString() : text);
    QVERIFY(form->Memo2->hasFocus());
    QCOMPARE(cues.Kinds(), std::vector<Cue>({Cue::Sent}));
    QVERIFY(AllOnUiThread(cues));
    QVERIFY(boxes.boxes.isEmpty());
    VerifyConnected(form);

    if (!autoClear) {
        // The kept text goes out again, unchanged.
        send();
        const QByteArray again = server.ReadLines(wire.count("\r\n") + 1);
        QVERIFY(again.endsWith(")>>> " + wire + "\r\n"));
        QCOMPARE(form->Memo2->toPlainText(), text);
    }
}

void TestClientWindow::sendAfterTheServerEnded_data() {
    QTest::addColumn<bool>("reset");
    QTest::newRow("server closed") << false;
    QTest::newRow("server reset") << true;
}

void TestClientWindow::sendAfterTheServerEnded() {
    QFETCH(bool, reset);
    RawChatServer server;
    QVERIFY(server.Listening());
    CueRecorder cues;
    TForm1* form = nullptr;
    QString statusWhileBoxOpen;
    std::vector<Cue> cuesWhileBoxOpen;
    ModalAnswerer boxes([&](const SeenBox&) {
        statusWhileBoxOpen = form->StatusBar2->simpleText();
        cuesWhileBoxOpen = cues.Kinds();
    });
    MainWindowFixture f;
    form = f.Form1;
    ConnectTo(form, "127.0.0.1");
    QVERIFY(server.Accept());
    QTest::keyClicks(form->Memo2, "perdu?");

    server.ClosePeer(reset);
    QTRY_VERIFY(!form->IdTCPClient1.isPeerAlive());
    // Still shown as connected: the client does not watch its connection.
    VerifyConnected(form);
    QTest::keyClick(form->Memo2, Qt::Key_Return);

    QCOMPARE(boxes.Texts(), QStringList{SendFailed});
    QCOMPARE(boxes.boxes[0].caption, QString("Dovarin"));
    // The box comes after the sent cue and before the disconnection.
    QVERIFY(ConnectedText("127.0.0.1").match(statusWhileBoxOpen).hasMatch());
    QCOMPARE(cuesWhileBoxOpen, std::vector<Cue>({Cue::Connected, Cue::Sent}));
    QCOMPARE(cues.Kinds(), std::vector<Cue>({Cue::Connected, Cue::Sent, Cue::Disconnected}));
    QVERIFY(AllOnUiThread(cues));
    QVERIFY(DisconnectedText("127.0.0.1").match(form->StatusBar2->simpleText()).hasMatch());
    VerifyReady(form);
    QCOMPARE(form->Memo2->toPlainText(), QString("perdu?"));

    // After reconnecting the kept message goes out.
    form->SpeedButton3->click();
    QVERIFY(server.Accept());
    VerifyConnected(form);
    QTest::keyClick(form->Memo2, Qt::Key_Return);
    QVERIFY(server.ReadLines(1).endsWith(")>>> perdu?\r\n"));
    QCOMPARE(boxes.boxes.size(), 1);
}

void TestClientWindow::closingWhileConnectedIsQuiet() {
    RawChatServer server;
    QVERIFY(server.Listening());
    CueRecorder cues;
    ModalAnswerer boxes;
    {
        MainWindowFixture f;
        ConnectTo(f.Form1, "127.0.0.1");
        QVERIFY(server.Accept());
    }
    QVERIFY(server.PeerEnded());
    QCOMPARE(cues.Kinds(), std::vector<Cue>({Cue::Connected}));
    QVERIFY(boxes.boxes.isEmpty());
}

QTEST_MAIN(TestClientWindow)
#include "test_client_window.moc"
