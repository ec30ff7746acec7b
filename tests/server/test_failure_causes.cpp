// Each failure a user meets first, in the real window inside a private network namespace: the
// fixed texts stay, the cause under them tells the failures apart, and the log keeps one warning
// with the system's error and never a peer's text. Every wait is on a condition, so the client's
// handlers may answer before or after the click returns.
#include "CueRecorder.h"
#include "HungResolver.h"
#include "MainWindowFixture.h"
#include "ModalAnswerer.h"
#include "NetTestSupport.h"
#include "RawPeer.h"

#include "ui/StatusBar.h"

#include <QFile>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMutex>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <unistd.h>

using nettest::RawChatServer;
using nettest::RawListener;
using nettest::RawPeer;

namespace {

const QStringList kStartFailed{QStringLiteral("Impossible d'affecter l'adresse IP requise."),
                               QStringLiteral("Vérifiez que vous avez un accès réseau.")};
const QStringList kConnectFailed{QStringLiteral("Erreur de connection... Serveur non trouvé")};
const QStringList kSendFailed{QStringLiteral("Echec d'envoi... Serveur non trouvé")};
const QStringList kLookupFailed{QStringLiteral("Erreur fatale...Serveur non trouvé"),
                                QStringLiteral("Vérifiez qu'il existe vraiment! ")};

// Every line the program logs while it lives, through a handler of the test's own.
class LogCapture {
public:
    struct Line {
        QtMsgType type;
        QString category;
        QString text;
    };
    LogCapture() {
        current_ = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<Line> lines() const {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    // The program's own lines of `type`, as "category: text".
    QStringList ours(QtMsgType type) const {
        QStringList found;
        for (const Line& line : lines())
            if (line.type == type && line.category.startsWith("dovarin."))
                found << line.category + ": " + line.text;
        return found;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (LogCapture* self = current_) {
            QMutexLocker lock(&self->mutex_);
            self->lines_ << Line{type, QString::fromLatin1(context.category), text};
        }
    }

    static inline LogCapture* current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    mutable QMutex mutex_;
    QList<Line> lines_;
};

QString systemText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

QString ownProgramName() {
    QFile comm("/proc/self/comm");
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed()) : QString();
}

// The focus leaves the name field the way a user leaves it: Tab.
void leaveRemoteName(MainWindowFixture& f, const QString& name) {
    auto* edit = f.child<QLineEdit>("remoteNameEdit");
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    edit->setText(name);
    QTest::keyClick(edit, Qt::Key_Tab);
}

} // namespace

class TestFailureCauses : public QObject {
    Q_OBJECT
private slots:
    void portHeldNamesTheHolder();
    void clientFailures_data();
    void clientFailures();
    void floodLeavesNoPeerTextInTheLog();
};

// The port is held by a listener of this very process: the box names it, and the log keeps one
// warning with the system's error and the address.
void TestFailureCauses::portHeldNamesTheHolder() {
    CueRecorder cues;
    MainWindowFixture f;
    // A program chooses its own name: the cause is never read as markup.
    bool causeIsPlainText = false;
    ModalAnswerer boxes([&](const SeenBox& seen) {
        if (seen.cause.isEmpty()) return;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        auto* label = box ? box->findChild<QLabel*>("qt_msgbox_informativelabel") : nullptr;
        causeIsPlainText = label && label->textFormat() == Qt::PlainText;
    });
    RawListener holder("127.0.0.1", 8080);
    QVERIFY(holder.isListening());
    LogCapture log;

    f.child<QLineEdit>("addressEdit")->setText("127.0.0.1");
    f.child<QPushButton>("activateButton")->click();

    QTRY_COMPARE(boxes.texts(), kStartFailed);
    QCOMPARE(boxes.boxes[0].cause,
             QString("Le port 8080 de 127.0.0.1 est déjà utilisé par un autre programme : "
                     "%1 (n° %2).")
                 .arg(ownProgramName())
                 .arg(::getpid()));
    QVERIFY(boxes.boxes[1].cause.isEmpty());
    QVERIFY(causeIsPlainText);

    const QStringList warnings = log.ours(QtWarningMsg);
    QCOMPARE(int(warnings.size()), 1);
    QVERIFY2(warnings[0].contains("127.0.0.1:8080") && warnings[0].contains(systemText(EADDRINUSE)),
             qPrintable(warnings[0]));
}

enum class ClientCase { Refused, PastedName, Unanswered, SilentNameServer, UnknownName, ClosedByServer };
Q_DECLARE_METATYPE(ClientCase)

void TestFailureCauses::clientFailures_data() {
    QTest::addColumn<ClientCase>("failure");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("causeStart");
    QTest::addColumn<QString>("logged");
    // Addresses are written alike, unquoted, whichever layer writes the line.
    QTest::newRow("connect refused: nothing listens on 127.0.0.3")
        << ClientCase::Refused << kConnectFailed
        << "127.0.0.3 répond, mais aucun serveur n'écoute sur son port 8080 : Dovarin y est-il activé ?"
        << "dovarin.net: connect to 127.0.0.3:8080 failed: " + systemText(ECONNREFUSED);
    QTest::newRow("a name pasted into the address field fails at once")
        << ClientCase::PastedName << kConnectFailed << "« localhost » n'est pas une adresse IPv4"
        << "not a dotted IPv4 address";
    QTest::newRow("connect unanswered")
        << ClientCase::Unanswered << kConnectFailed << "127.0.0.3 ne répond pas (" << systemText(ETIMEDOUT);
    QTest::newRow("name server silent past the bound")
        << ClientCase::SilentNameServer << kLookupFailed << "Le serveur de noms ne répond pas"
        << "name server did not answer";
    QTest::newRow("name nobody knows") << ClientCase::UnknownName << kLookupFailed << "Aucun ordinateur nommé"
                                       << "dovarin.ui: name lookup failed: name not known";
    QTest::newRow("send after the server closed")
        << ClientCase::ClosedByServer << kSendFailed << "127.0.0.2 a fermé la connexion"
        << "dovarin.ui: send to 127.0.0.2 failed:";
}

void TestFailureCauses::clientFailures() {
    QFETCH(ClientCase, failure);
    QFETCH(QStringList, texts);
    QFETCH(QString, causeStart);
    QFETCH(QString, logged);

    HungResolver silent;
    dovarin::HostServices host = dovarin::machineServices();
    if (failure == ClientCase::SilentNameServer) host.resolve = silent.resolver();
    if (failure == ClientCase::UnknownName)
        host.resolve = [](const std::string&) {
            return dovarin::LookupResult::failed(dovarin::LookupError::NotFound);
        };
    const auto releaseLookup = qScopeGuard([&] {
        silent.release();
        QVERIFY(nettest::waitUntil([&] { return silent.inside.load() == 0; }));
    });
    CueRecorder cues;
    MainWindowFixture f(host);
    f.child<dovarin::ClientPanel>("clientPanel")->setBounds({1000, 1000, 1000});
    ModalAnswerer boxes;
    RawListener deaf("127.0.0.3", 8080, 0);
    if (failure == ClientCase::Unanswered)
        QVERIFY2(deaf.fillQueue(), "the accept queue never filled");
    else
        deaf.close();
    RawChatServer server("127.0.0.2");
    LogCapture log;

    auto* connect = f.child<QPushButton>("connectButton");
    switch (failure) {
    case ClientCase::Refused:
    case ClientCase::Unanswered:
        leaveRemoteName(f, "127.0.0.3");
        QTRY_VERIFY(connect->isEnabled());
        connect->click();
        break;
    case ClientCase::PastedName:
        leaveRemoteName(f, "127.0.0.3");
        QTRY_VERIFY(connect->isEnabled());
        f.child<QLineEdit>("remoteAddressEdit")->setText("localhost"); // as a paste leaves it
        connect->click();
        break;
    case ClientCase::SilentNameServer:
        leaveRemoteName(f, "muet");
        break;
    case ClientCase::UnknownName:
        leaveRemoteName(f, "inconnu");
        break;
    case ClientCase::ClosedByServer:
        leaveRemoteName(f, "127.0.0.2");
        QTRY_VERIFY(connect->isEnabled());
        connect->click();
        QVERIFY(server.accept());
        QTRY_VERIFY(f.child<QPlainTextEdit>("messageEdit")->isEnabled());
        server.closePeer();
        QVERIFY(server.peerEnded());
        f.child<QPlainTextEdit>("messageEdit")->setPlainText("bonjour");
        f.child<QPushButton>("sendButton")->click();
        break;
    }

    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts(), texts, 10000);
    QVERIFY2(boxes.boxes[0].cause.startsWith(causeStart), qPrintable(boxes.boxes[0].cause));
    // The cause goes under the first box only.
    for (qsizetype i = 1; i < boxes.boxes.size(); ++i)
        QVERIFY(boxes.boxes[i].cause.isEmpty());
    QTRY_COMPARE(int(log.ours(QtWarningMsg).size()), 1);
    const QString line = log.ours(QtWarningMsg)[0];
    QVERIFY2(line.contains(logged), qPrintable(line));
    QVERIFY2(line == line.trimmed(), qPrintable('"' + line + '"'));
}

// Peers flood the server with lines made to forge log entries, and the window's own client sends
// a message: with every debug line on, no log line holds a byte of either, and the count of lines
// does not grow with the flood.
void TestFailureCauses::floodLeavesNoPeerTextInTheLog() {
    QLoggingCategory::setFilterRules(QStringLiteral("dovarin.*.debug=true"));
    const auto rulesBack = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    CueRecorder cues;
    MainWindowFixture f;
    ModalAnswerer boxes;
    LogCapture log;

    f.child<QLineEdit>("addressEdit")->setText("127.0.0.1");
    f.child<QPushButton>("activateButton")->click();
    QTRY_VERIFY(f.serverPanel().isActive());

    const QByteArray marker = "PEERTEXT";
    const QByteArray forged = "%s%n%x\n2026-12-16 20:00:00.000 dovarin.net warning: " + marker + " forged\n";
    const int kPeers = 4, kLines = 200;
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int p = 0; p < kPeers; ++p) {
        peers.push_back(std::make_unique<RawPeer>("127.0.0.1", 8080));
        QVERIFY(peers.back()->isConnected());
    }
    for (int i = 0; i < kLines; ++i)
        for (auto& peer : peers)
            QVERIFY(peer->sendLine("POSTE-9 (00:00:00)>>> " + marker + " " + QByteArray::number(i) + " " +
                                   forged));
    for (auto& peer : peers)
        QVERIFY(peer->sendLine("POSTE-9 (00:00:00)>>> " + marker + " fin"));
    QTRY_VERIFY_WITH_TIMEOUT(f.child<QPlainTextEdit>("inbox")->toPlainText().count(marker + " fin") == kPeers,
                             60000);

    // The window's own client says something private to its own server.
    leaveRemoteName(f, "127.0.0.1");
    QTRY_VERIFY(f.child<QPushButton>("connectButton")->isEnabled());
    f.child<QPushButton>("connectButton")->click();
    QTRY_VERIFY(f.child<QPlainTextEdit>("messageEdit")->isEnabled());
    f.child<QPlainTextEdit>("messageEdit")->setPlainText("SECRETMESSAGE %s\n" + QString::fromLatin1(forged));
    f.child<QPushButton>("sendButton")->click();
    QTRY_VERIFY(f.child<QPlainTextEdit>("inbox")->toPlainText().contains("SECRETMESSAGE"));
    peers.clear();
    QTRY_COMPARE_WITH_TIMEOUT(f.peerCount(), 1, 20000);

    const QList<LogCapture::Line> lines = log.lines();
    QVERIFY(!lines.isEmpty()); // the lifecycle was logged
    for (const LogCapture::Line& line : lines) {
        QVERIFY2(!line.text.contains(QString::fromLatin1(marker)) && !line.text.contains("SECRETMESSAGE") &&
                     !line.text.contains("forged") && !line.text.contains("%s"),
                 qPrintable(line.text));
    }
    QVERIFY(log.ours(QtWarningMsg).isEmpty());
    // Peers counted in and out, and the connect: a few lines, not one per line received.
    QVERIFY2(lines.size() < kLines, qPrintable(QString::number(lines.size())));
    QVERIFY(boxes.boxes.isEmpty());
}

QTEST_MAIN(TestFailureCauses)
#include "test_failure_causes.moc"
