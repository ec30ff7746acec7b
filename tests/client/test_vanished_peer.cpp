// The client half of the real main window, offscreen, sending to a remote server whose computer
// vanished without a word: every packet from and to 127.0.0.2 dropped by a packet filter, in a
// private network namespace. Each send is started by a key and its outcome waited for, whether
// the window waits for the write inside the handler or after it.

#include "ClientWindow.h"
#include "CueRecorder.h"
#include "MainWindowFixture.h"
#include "ModalAnswerer.h"
#include "RawPeer.h"
#include "VanishedAddress.h"

#include "core/LocalTime.h"
#include "ui/StatusBar.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace dovarin;
using nettest::RawChatServer;

namespace {

constexpr const char* kVanishing = "127.0.0.2";
const QString kSendFailed = QStringLiteral("Echec d'envoi... Serveur non trouvé");

} // namespace

class TestVanishedPeer : public QObject {
    Q_OBJECT

private slots:
    void sendToVanishedServerKeepsTheText();
};

// A live server gets its line and the box empties; once its computer has vanished the next send
// shows the failure box within the bound, keeps the text and disconnects; when the computer is
// back, the failed line never reaches it.
void TestVanishedPeer::sendToVanishedServerKeepsTheText() {
    RawChatServer server(kVanishing);
    QVERIFY(server.isListening());
    ClientWindow w;
    auto& [cues, boxes, f] = w;
    const int sendBoundMs = 1500;
    f.child<ClientPanel>("clientPanel")->setBounds({kClientBoundMs, kClientBoundMs, sendBoundMs});
    f.host().resolve = [](const std::string&) { return std::string(kVanishing); };
    auto* name = f.child<QLineEdit>("remoteNameEdit");
    name->setFocus();
    name->setText("POSTE-2");
    QTest::keyClick(name, Qt::Key_Tab);
    QTRY_VERIFY(f.child<QPushButton>("connectButton")->isEnabled());
    f.child<QPushButton>("connectButton")->click();
    QVERIFY(server.accept());
    auto* message = f.child<QPlainTextEdit>("messageEdit");
    QTRY_VERIFY(message->isEnabled());
    QTRY_VERIFY(message->hasFocus());

    QTest::keyClicks(message, "avant");
    QTest::keyClick(message, Qt::Key_Return);
    QVERIFY(server.readLines(1).endsWith(")>>> avant\r\n"));
    QTRY_COMPARE(message->toPlainText(), QString()); // Auto Clear, once the send has returned
    QVERIFY(boxes.boxes.isEmpty());

    nettest::VanishedAddress vanished(kVanishing);
    QVERIFY2(vanished.drop(), qPrintable(vanished.why()));
    QTest::keyClicks(message, "On mange ?");
    QElapsedTimer t;
    t.start();
    QTest::keyClick(message, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts(), QStringList{kSendFailed}, sendBoundMs + 10000);
    QVERIFY2(t.elapsed() >= sendBoundMs - 10, qPrintable(QString::number(t.elapsed())));
    QTRY_VERIFY(!message->isEnabled()); // disconnected, through the usual failure path
    QVERIFY(f.child<QPushButton>("connectButton")->isEnabled());
    QVERIFY(f.child<StatusBar>("clientStatusBar")->text().startsWith("Déconnecté de 127.0.0.2("));
    QCOMPARE(message->toPlainText(), QString("On mange ?"));
    QCOMPARE(cues.kinds(), std::vector<Cue>({Cue::Connected, Cue::Sent, Cue::Sent, Cue::Disconnected}));

    QVERIFY2(vanished.lift(), qPrintable(vanished.why()));
    // Long enough for two retransmissions of the line, had the connection been left to retry.
    QCOMPARE(server.readMore(4000), QByteArray());
    QCOMPARE(boxes.boxes.size(), 1);
}

QTEST_MAIN(TestVanishedPeer)
#include "test_vanished_peer.moc"
