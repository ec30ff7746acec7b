// Two computers on a LAN, for real: the test runs on bobpc of the private LAN that
// tests/desktop/lan-hosts builds (three network namespaces on a bridge, link-local addresses,
// each with its own Avahi, system bus, host name and nss-mdns resolver). bobpc runs the real
// window, offscreen; alicepc and carolpc run the program's own publisher, browser, server and
// client, in their network namespaces and on their buses. Skipped outside lan-hosts.

#include "CueRecorder.h"
#include "MainWindowFixture.h"
#include "ModalAnswerer.h"

#include "core/HostIdentity.h"
#include "system/LocalHost.h"
#include "desktop/ServiceBrowser.h"
#include "desktop/ServicePublisher.h"
#include "net/TcpClient.h"
#include "net/TcpServer.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace dovarin;

namespace {

constexpr int kLanWaitMs = 15000; // an announcement crosses the link in about a second

QString env(const char* name) {
    return qEnvironmentVariable(name);
}

// Runs `work` on a thread of its own inside the network namespace at `path` (another computer
// of the LAN): the sockets it makes stay there, and so do the threads they start.
bool onComputer(const QString& path, const std::function<void()>& work) {
    bool entered = false;
    std::thread thread([&] {
        const int ns = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) return;
        entered = ::setns(ns, CLONE_NEWNET) == 0;
        ::close(ns);
        if (entered) work();
    });
    thread.join();
    return entered;
}

bool avahiRunning(QDBusConnection& bus) {
    const QDBusMessage state = bus.call(QDBusMessage::createMethodCall(avahi::kService, avahi::kServerPath,
                                                                       avahi::kServerInterface, "GetState"),
                                        QDBus::Block, 2000);
    return state.type() == QDBusMessage::ReplyMessage && state.arguments().value(0).toInt() == 2;
}

// One computer's link to the LAN, as the program has it: a publisher and a browser on one
// connection to its system bus.
struct Computer {
    QDBusConnection bus{QString()};
    std::unique_ptr<ServicePublisher> publisher;
    std::unique_ptr<ServiceBrowser> browser;

    void join(const QString& address, const QString& name) {
        bus = QDBusConnection::connectToBus(address, name);
        publisher = std::make_unique<ServicePublisher>(bus);
        browser = std::make_unique<ServiceBrowser>(bus);
    }
    void leave() {
        browser.reset();
        publisher.reset();
        const QString name = bus.name();
        bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name);
    }
    QString addressOf(const char* server) const {
        return QString::fromStdString(browser->servers()->addressOf(server).value_or(""));
    }
};

} // namespace

class TestCrossHost : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void twoComputersTalkByName();
    void nameClashIsStillFound();

private:
    QLineEdit* emptyNameField();
    QStringList offeredFor(const QString& typed);
    QString addressFoundFor(const QString& typed);

    Computer alice_, bob_, carol_;
    std::unique_ptr<MainWindowFixture> window_; // bobpc's
    std::unique_ptr<CueRecorder> cues_;
    std::unique_ptr<ModalAnswerer> boxes_;
    TcpServer aliceServer_;
    std::mutex linesMutex_;
    std::vector<std::string> aliceLines_;
};

void TestCrossHost::initTestCase() {
    if (env("DOVARIN_LAN_BUS_B").isEmpty()) QSKIP("runs on the private LAN of tests/desktop/lan-hosts");
    alice_.join(env("DOVARIN_LAN_BUS_A"), "alicepc");
    bob_.join(env("DOVARIN_LAN_BUS_B"), "bobpc");
    carol_.join(env("DOVARIN_LAN_BUS_C"), "carolpc");
    for (Computer* c : {&alice_, &bob_, &carol_}) {
        QVERIFY(c->bus.isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(avahiRunning(c->bus), 20000);
    }
    QCOMPARE(QString::fromStdString(localComputerName()), QString("bobpc"));

    cues_ = std::make_unique<CueRecorder>();
    boxes_ = std::make_unique<ModalAnswerer>();
    window_ = std::make_unique<MainWindowFixture>(machineServices(), true,
                                                  LanDiscovery{bob_.publisher.get(), bob_.browser.get()});

    aliceServer_.addBinding({env("DOVARIN_LAN_ADDRESS_A").toStdString(), kChatPort});
    aliceServer_.setOnLine([this](PeerConnection& p) {
        std::string line;
        if (p.readChatLine(line) != ReadOutcome::Line) return;
        std::lock_guard lock(linesMutex_);
        aliceLines_.push_back(line);
    });
    bool started = false;
    QVERIFY(onComputer(env("DOVARIN_LAN_NETNS_A"), [&] { started = bool(aliceServer_.start()); }));
    QVERIFY(started);
}

void TestCrossHost::cleanupTestCase() {
    window_.reset();
    boxes_.reset();
    cues_.reset();
    (void)aliceServer_.stop();
    for (Computer* c : {&alice_, &bob_, &carol_})
        if (c->bus.isConnected()) c->leave();
}

// The name field, emptied and with the focus; null when it does not get the focus.
QLineEdit* TestCrossHost::emptyNameField() {
    auto* name = window_->child<QLineEdit>("remoteNameEdit");
    window_->window->activateWindow();
    name->clear();
    name->setFocus();
    return QTest::qWaitFor([&] { return name->hasFocus(); }, 5000) ? name : nullptr;
}

// What the name field offers once `typed` is typed into it.
QStringList TestCrossHost::offeredFor(const QString& typed) {
    QLineEdit* name = emptyNameField();
    if (!name) return {"(no focus)"};
    QTest::keyClicks(name, typed);
    QAbstractItemView* popup = name->completer()->popup();
    if (!QTest::qWaitFor([&] { return popup->isVisible(); }, 5000)) return {};
    QStringList offered;
    for (int row = 0; row < popup->model()->rowCount(); ++row)
        offered << popup->model()->index(row, 0).data().toString();
    QTest::keyClick(popup, Qt::Key_Escape);
    name->clear();
    return offered;
}

// The address the window finds for `typed` once the user leaves the name field; empty when the
// lookup does not end.
QString TestCrossHost::addressFoundFor(const QString& typed) {
    QLineEdit* name = emptyNameField();
    if (!name) return {};
    QTest::keyClicks(name, typed);
    QTest::keyClick(name, Qt::Key_Tab);
    if (!QTest::qWaitFor([&] { return !window_->clientPanel().isBusy(); }, 10000)) return {};
    return window_->child<QLineEdit>("remoteAddressEdit")->text();
}

void TestCrossHost::twoComputersTalkByName() {
    const QString aliceAddress = env("DOVARIN_LAN_ADDRESS_A");
    const QString bobAddress = env("DOVARIN_LAN_ADDRESS_B");
    auto* name = window_->child<QLineEdit>("remoteNameEdit");

    // Nothing is announced yet: a bare name can only be found through nss-mdns.
    QVERIFY(bob_.browser->names().isEmpty());
    QElapsedTimer lookup;
    lookup.start();
    QCOMPARE(addressFoundFor("alicepc"), aliceAddress);
    qInfo("bare name through nss-mdns: %lld ms", lookup.elapsed());
    QVERIFY(boxes_->boxes.isEmpty());

    // alicepc's server announced: seen from bobpc, offered as bobpc's user types.
    QSignalSpy alicePublished(alice_.publisher.get(), &ServicePublisher::published);
    QElapsedTimer seen;
    seen.start();
    alice_.publisher->publish("alicepc", kChatPort);
    QVERIFY(alicePublished.wait(kLanWaitMs));
    QCOMPARE(alice_.publisher->publishedName(), QString("alicepc"));
    QTRY_COMPARE_WITH_TIMEOUT(bob_.addressOf("alicepc"), aliceAddress, kLanWaitMs);
    qInfo("announcement seen from the other computer: %lld ms", seen.elapsed());
    QCOMPARE(offeredFor("ali"), QStringList({"alicepc"}));

    // bobpc -> alicepc, by name, the text exact in Windows-1252.
    QCOMPARE(addressFoundFor("alicepc"), aliceAddress);
    auto* connect = window_->child<QPushButton>("connectButton");
    QTRY_VERIFY(connect->isEnabled());
    connect->click();
    auto* message = window_->child<QPlainTextEdit>("messageEdit");
    QTRY_VERIFY_WITH_TIMEOUT(message->isEnabled() && window_->clientPanel().client().isConnected(), 10000);
    message->setPlainText(QString::fromUtf8("ça coûte 5 € !"));
    window_->child<QPushButton>("sendButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            std::lock_guard lock(linesMutex_);
            return !aliceLines_.empty();
        }(),
        10000);
    {
        std::lock_guard lock(linesMutex_);
        const std::string& line = aliceLines_.front();
        QVERIFY2(line.rfind("bobpc (", 0) == 0, line.c_str());
        const std::string text = ")>>> \xE7"
                                 "a co\xFB"
                                 "te 5 \x80 !";
        QVERIFY2(line.size() > text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0,
                 line.c_str());
    }
    QVERIFY(boxes_->boxes.isEmpty());

    // alicepc -> bobpc, to the address alicepc's browser found for bobpc's announcement.
    window_->child<QLineEdit>("addressEdit")->setText(bobAddress);
    window_->child<QPushButton>("activateButton")->click();
    QVERIFY(window_->serverPanel().isActive());
    QTRY_COMPARE_WITH_TIMEOUT(alice_.addressOf("bobpc"), bobAddress, kLanWaitMs);
    bool sent = false;
    QVERIFY(onComputer(env("DOVARIN_LAN_NETNS_A"), [&] {
        TcpClient client;
        client.setHost(alice_.addressOf("bobpc").toStdString());
        client.setPort(kChatPort);
        sent = client.connectToHost() && client.writeLine("alicepc (12:00:00)>>> r\xE9ponse");
        client.disconnectFromHost();
    }));
    QVERIFY(sent);
    QTRY_VERIFY_WITH_TIMEOUT(window_->child<QPlainTextEdit>("inbox")->toPlainText().contains(
                                 QString::fromUtf8("alicepc (12:00:00)>>> réponse")),
                             10000);
    QVERIFY(boxes_->boxes.isEmpty());

    // The name field is locked while connected.
    window_->child<QPushButton>("disconnectButton")->click();
    QTRY_VERIFY(name->isEnabled());
}

// carolpc already announces a server named "alicepc" (a stale announcement, or a second computer
// of that name): alicepc's server must still be offered on bobpc, under a name it takes.
void TestCrossHost::nameClashIsStillFound() {
    const QString aliceAddress = env("DOVARIN_LAN_ADDRESS_A");
    alice_.publisher->withdraw();
    QTRY_VERIFY_WITH_TIMEOUT(bob_.addressOf("alicepc").isEmpty(), kLanWaitMs);

    QSignalSpy carolPublished(carol_.publisher.get(), &ServicePublisher::published);
    carol_.publisher->publish("alicepc", kChatPort);
    QVERIFY(carolPublished.wait(kLanWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(bob_.addressOf("alicepc"), env("DOVARIN_LAN_ADDRESS_C"), kLanWaitMs);

    QTest::ignoreMessage(
        QtWarningMsg,
        "Avahi: the name alicepc is already announced on the LAN; announcing alicepc-2 instead");
    QSignalSpy alicePublished(alice_.publisher.get(), &ServicePublisher::published);
    QElapsedTimer renamed;
    renamed.start();
    alice_.publisher->publish("alicepc", kChatPort);
    QTRY_VERIFY_WITH_TIMEOUT(!alicePublished.isEmpty(), kLanWaitMs);
    QCOMPARE(alicePublished.last().first().toString(), QString("alicepc-2"));
    QTRY_COMPARE_WITH_TIMEOUT(bob_.addressOf("alicepc-2"), aliceAddress, kLanWaitMs);
    qInfo("clash settled and seen: %lld ms", renamed.elapsed());
    QCOMPARE(bob_.addressOf("alicepc"), env("DOVARIN_LAN_ADDRESS_C")); // the first one seen keeps it
    QTRY_COMPARE(bob_.browser->names(), QStringList({"alicepc", "alicepc-2"}));
    QCOMPARE(offeredFor("ali"), QStringList({"alicepc", "alicepc-2"}));
}

QTEST_MAIN(TestCrossHost)
#include "test_cross_host.moc"
