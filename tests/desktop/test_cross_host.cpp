// Computers on a LAN, for real: the test runs on bobpc of the private LAN that
// tests/desktop/lan-hosts builds (network namespaces on a bridge, link-local addresses, each
// with its own Avahi, system bus, host name and nss-mdns resolver). bobpc runs the real window,
// offscreen; the others run the program's own publisher and browser, in their network
// namespaces and on their buses, and a plain listener that keeps every byte a line brings:
// alicepc, a second alicepc that its Avahi renamed alicepc-2 (two computers installed from one
// image), carolpc, and evepc behind a link that delays what it receives. Skipped outside
// lan-hosts.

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

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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

// A chat server's far end that keeps the bytes as they came, line ends included: a plain
// listener made in another computer's network namespace, accepting and reading on a thread of
// its own. Each connection's bytes are kept apart.
class RawInbox {
public:
    ~RawInbox() { stop(); }

    // Listens on `address`:8080 of the computer whose namespace is at `netns`.
    bool start(const QString& netns, const QString& address) {
        onComputer(netns, [&] {
            listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(kChatPort);
            ::inet_pton(AF_INET, address.toLatin1().constData(), &at.sin_addr);
            if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_, 15) != 0) {
                ::close(listener_);
                listener_ = -1;
            }
        });
        if (listener_ < 0) return false;
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    }
    // Every connection's bytes so far, in the order they were accepted.
    std::vector<std::string> streams() const {
        std::lock_guard lock(mutex_);
        return streams_;
    }
    std::string all() const {
        std::string joined;
        for (const std::string& s : streams())
            joined += s;
        return joined;
    }
    bool contains(const std::string& bytes) const { return all().find(bytes) != std::string::npos; }

private:
    void serve() {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        std::vector<std::size_t> streamOf{0};
        while (!stopping_) {
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                if (i == 0) {
                    const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (peer < 0) continue;
                    std::lock_guard lock(mutex_);
                    streams_.emplace_back();
                    fds.push_back({peer, POLLIN, 0});
                    streamOf.push_back(streams_.size() - 1);
                    continue;
                }
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    streams_[streamOf[i]].append(buffer, std::size_t(n));
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1; // poll skips it
                }
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i)
            if (fds[i].fd >= 0) ::close(fds[i].fd);
    }

    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> streams_;
};

// One computer's link to the LAN, as the program has it: a publisher and a browser on one
// connection to its system bus; and the bytes its server received.
struct Computer {
    QDBusConnection bus{QString()};
    std::unique_ptr<ServicePublisher> publisher;
    std::unique_ptr<ServiceBrowser> browser;
    QString netns;
    QString address;
    RawInbox inbox;

    void join(const QString& busAddress, const QString& name) {
        bus = QDBusConnection::connectToBus(busAddress, name);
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
    QString addressOf(const char* server) const { return addressOf(QString(server)); }
    QString addressOf(const QString& server) const {
        return QString::fromStdString(browser->servers()->addressOf(server.toStdString()).value_or(""));
    }
};

// An announcement that is not this program's: a service of our type under `name`, on `bus`
// (a stale announcement, or another program). The entry group's path, empty when refused.
QString announceOther(QDBusConnection& bus, const QString& name) {
    const QDBusMessage group = bus.call(
        QDBusMessage::createMethodCall(avahi::kService, avahi::kServerPath, avahi::kServerInterface, "EntryGroupNew"),
        QDBus::Block, 5000);
    if (group.type() != QDBusMessage::ReplyMessage) return {};
    const QString path = qvariant_cast<QDBusObjectPath>(group.arguments().value(0)).path();
    QDBusMessage add = QDBusMessage::createMethodCall(avahi::kService, path, avahi::kEntryGroupInterface, "AddService");
    add << -1 << 0 << 0u << name << avahi::kChatServiceType << QString() << QString()
        << QVariant::fromValue<quint16>(kChatPort) << QVariant::fromValue(QList<QByteArray>());
    if (bus.call(add, QDBus::Block, 5000).type() != QDBusMessage::ReplyMessage) return {};
    const QDBusMessage commit =
        bus.call(QDBusMessage::createMethodCall(avahi::kService, path, avahi::kEntryGroupInterface, "Commit"),
                 QDBus::Block, 5000);
    return commit.type() == QDBusMessage::ReplyMessage ? path : QString();
}

void withdrawOther(QDBusConnection& bus, const QString& path) {
    bus.call(QDBusMessage::createMethodCall(avahi::kService, path, avahi::kEntryGroupInterface, "Free"),
             QDBus::Block, 5000);
}

} // namespace

class TestCrossHost : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void twoComputersTalkByName();
    void twoComputersOfOneName_data();
    void twoComputersOfOneName();
    void nameAnnouncedElsewhereThanLocal();
    void hostRenamedWhileRunning();
    void sendAcrossADelayedLink();
    void nobodyOnTheLan();

private:
    QLineEdit* emptyNameField();
    QStringList offeredFor(const QString& typed);
    QString addressFoundFor(const QString& typed);
    bool connectTo(const QString& name, const QString& address);
    bool sendFromWindow(const QString& text);
    bool disconnectWindow();
    QString shownBoxes() const;

    Computer alice_, bob_, carol_, alice2_, eve_;
    std::unique_ptr<MainWindowFixture> window_; // bobpc's
    std::unique_ptr<CueRecorder> cues_;
    std::unique_ptr<ModalAnswerer> boxes_;
};

void TestCrossHost::initTestCase() {
    if (env("DOVARIN_LAN_BUS_B").isEmpty()) QSKIP("runs on the private LAN of tests/desktop/lan-hosts");
    alice_.join(env("DOVARIN_LAN_BUS_A"), "alicepc");
    bob_.join(env("DOVARIN_LAN_BUS_B"), "bobpc");
    carol_.join(env("DOVARIN_LAN_BUS_C"), "carolpc");
    alice2_.join(env("DOVARIN_LAN_BUS_D"), "alicepc2");
    for (Computer* c : {&alice_, &bob_, &carol_, &alice2_}) {
        QVERIFY(c->bus.isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(avahiRunning(c->bus), 20000);
    }
    QCOMPARE(QString::fromStdString(localComputerName()), QString("bobpc"));
    // The second alicepc is alicepc-2 to the LAN, and knows it.
    QTRY_COMPARE(alice2_.publisher->hostName(), QString("alicepc-2"));
    QCOMPARE(alice_.publisher->hostName(), QString("alicepc"));

    cues_ = std::make_unique<CueRecorder>();
    boxes_ = std::make_unique<ModalAnswerer>();
    window_ = std::make_unique<MainWindowFixture>(machineServices(), true,
                                                  LanDiscovery{bob_.publisher.get(), bob_.browser.get()});

    alice_.netns = env("DOVARIN_LAN_NETNS_A");
    alice_.address = env("DOVARIN_LAN_ADDRESS_A");
    alice2_.netns = env("DOVARIN_LAN_NETNS_D");
    alice2_.address = env("DOVARIN_LAN_ADDRESS_D");
    eve_.netns = env("DOVARIN_LAN_NETNS_E");
    eve_.address = env("DOVARIN_LAN_ADDRESS_E");
    carol_.address = env("DOVARIN_LAN_ADDRESS_C");
    bob_.address = env("DOVARIN_LAN_ADDRESS_B");
    for (Computer* c : {&alice_, &alice2_, &eve_})
        QVERIFY2(c->inbox.start(c->netns, c->address), qPrintable(c->address));
}

void TestCrossHost::cleanupTestCase() {
    window_.reset();
    boxes_.reset();
    cues_.reset();
    for (Computer* c : {&alice_, &bob_, &carol_, &alice2_, &eve_}) {
        c->inbox.stop();
        if (c->bus.isConnected()) c->leave();
    }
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
    // The names offered close first: a Tab would only close them. They show for a name that
    // begins one of them.
    QAbstractItemView* popup = name->completer() ? name->completer()->popup() : nullptr;
    const bool offered = popup && std::any_of(bob_.browser->names().begin(), bob_.browser->names().end(),
                                              [&](const QString& n) { return n.startsWith(typed, Qt::CaseInsensitive); });
    if (offered && QTest::qWaitFor([&] { return popup->isVisible(); }, 5000)) {
        QTest::keyClick(popup, Qt::Key_Escape);
        // Offscreen, the window may not get the focus back by itself.
        window_->window->activateWindow();
        name->setFocus();
        if (!QTest::qWaitFor([&] { return name->hasFocus() && !popup->isVisible(); }, 5000)) return {};
    }
    window_->child<QLineEdit>("remoteAddressEdit")->clear();
    QTest::keyClick(name, Qt::Key_Tab);
    if (!QTest::qWaitFor([&] { return !window_->clientPanel().isBusy(); }, 10000)) return {};
    return window_->child<QLineEdit>("remoteAddressEdit")->text();
}

// Looks `name` up as the user does, and connects to what it finds, which must be `address`.
bool TestCrossHost::connectTo(const QString& name, const QString& address) {
    const QString found = addressFoundFor(name);
    if (found != address) {
        qWarning("%s found at %s, not %s", qPrintable(name), qPrintable(found), qPrintable(address));
        return false;
    }
    auto* connect = window_->child<QPushButton>("connectButton");
    if (!QTest::qWaitFor([&] { return connect->isEnabled(); }, 5000)) return false;
    connect->click();
    auto* message = window_->child<QPlainTextEdit>("messageEdit");
    return QTest::qWaitFor(
        [&] { return message->isEnabled() && window_->clientPanel().client().isConnected(); }, 10000);
}

// Types `text` into the message box and sends it with Enter; true once the box has cleared.
bool TestCrossHost::sendFromWindow(const QString& text) {
    auto* message = window_->child<QPlainTextEdit>("messageEdit");
    message->setPlainText(text);
    window_->window->activateWindow();
    message->setFocus();
    if (!QTest::qWaitFor([&] { return message->hasFocus(); }, 5000)) return false;
    QTest::keyClick(message, Qt::Key_Return);
    return QTest::qWaitFor([&] { return message->toPlainText().isEmpty() && !window_->clientPanel().isBusy(); },
                           10000);
}

QString TestCrossHost::shownBoxes() const {
    QStringList shown;
    for (const SeenBox& box : boxes_->boxes)
        shown << box.text + " | " + box.cause;
    return shown.join("; ");
}

bool TestCrossHost::disconnectWindow() {
    window_->child<QPushButton>("disconnectButton")->click();
    auto* name = window_->child<QLineEdit>("remoteNameEdit");
    return QTest::qWaitFor([&] { return name->isEnabled(); }, 5000);
}

void TestCrossHost::twoComputersTalkByName() {
    // Nothing is announced yet: a bare name can only be found through nss-mdns.
    QVERIFY(bob_.browser->names().isEmpty());
    QElapsedTimer lookup;
    lookup.start();
    QCOMPARE(addressFoundFor("alicepc"), alice_.address);
    qInfo("bare name through nss-mdns: %lld ms", lookup.elapsed());
    QVERIFY2(boxes_->boxes.isEmpty(), qPrintable(shownBoxes()));

    // alicepc's server announced: seen from bobpc, offered as bobpc's user types.
    QSignalSpy alicePublished(alice_.publisher.get(), &ServicePublisher::published);
    QElapsedTimer seen;
    seen.start();
    alice_.publisher->publish("alicepc", kChatPort);
    QVERIFY(alicePublished.wait(kLanWaitMs));
    QCOMPARE(alice_.publisher->publishedName(), QString("alicepc"));
    QTRY_COMPARE_WITH_TIMEOUT(bob_.addressOf("alicepc"), alice_.address, kLanWaitMs);
    qInfo("announcement seen from the other computer: %lld ms", seen.elapsed());
    QCOMPARE(offeredFor("ali"), QStringList({"alicepc"}));

    // bobpc -> alicepc, by name: one line, CR LF ended, the text exact in Windows-1252, where it
    // differs from Latin-1 (€, œ) and where it does not (ç, û).
    QVERIFY(connectTo("alicepc", alice_.address));
    QVERIFY(sendFromWindow(QString::fromUtf8("ça coûte 5 € ! œuvre")));
    const std::string text = ")>>> \xE7"
                             "a co\xFB"
                             "te 5 \x80 ! \x9Cuvre\r\n";
    QTRY_VERIFY_WITH_TIMEOUT(alice_.inbox.contains(text), 10000);
    {
        const std::string stream = alice_.inbox.streams().back();
        QVERIFY2(stream.rfind("bobpc (", 0) == 0, stream.c_str());
        QVERIFY2(stream.size() > text.size() && stream.compare(stream.size() - text.size(), text.size(), text) == 0,
                 stream.c_str());
        QCOMPARE(std::count(stream.begin(), stream.end(), '\n'), 1);
        QCOMPARE(std::count(stream.begin(), stream.end(), '\r'), 1);
    }
    QVERIFY2(boxes_->boxes.isEmpty(), qPrintable(shownBoxes()));
    QVERIFY(disconnectWindow());

    // alicepc -> bobpc, to the address alicepc's browser found for bobpc's announcement; what
    // the inbox shows of the bytes is Windows-1252 read as such.
    window_->child<QLineEdit>("addressEdit")->setText(bob_.address);
    window_->child<QPushButton>("activateButton")->click();
    QVERIFY(window_->serverPanel().isActive());
    QTRY_COMPARE_WITH_TIMEOUT(alice_.addressOf("bobpc"), bob_.address, kLanWaitMs);
    bool sent = false;
    QVERIFY(onComputer(alice_.netns, [&] {
        TcpClient client;
        client.setHost(alice_.addressOf("bobpc").toStdString());
        client.setPort(kChatPort);
        sent = client.connectToHost() && client.writeLine("alicepc (12:00:00)>>> r\xE9ponse \x80 \x9C");
        client.disconnectFromHost();
    }));
    QVERIFY(sent);
    QTRY_VERIFY_WITH_TIMEOUT(window_->child<QPlainTextEdit>("inbox")->toPlainText().contains(
                                 QString::fromUtf8("alicepc (12:00:00)>>> réponse € œ")),
                             10000);
    QVERIFY2(boxes_->boxes.isEmpty(), qPrintable(shownBoxes()));

    // Deactivated once alicepc's connection has ended: with a peer, it would ask to warn it.
    QTRY_COMPARE_WITH_TIMEOUT(window_->peerCount(), 0, 10000);
    window_->child<QPushButton>("deactivateButton")->click();
    QTRY_VERIFY(!window_->serverPanel().isActive());
    alice_.publisher->withdraw();
    QTRY_VERIFY_WITH_TIMEOUT(bob_.addressOf("alicepc").isEmpty(), kLanWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(alice_.addressOf("bobpc").isEmpty(), kLanWaitMs);
}

// Two computers installed from one image, both named alicepc; the second is alicepc-2 to the
// LAN. Whichever activates first, each is offered under the name that leads to it, and shows it.
void TestCrossHost::twoComputersOfOneName_data() {
    QTest::addColumn<bool>("renamedFirst");
    QTest::newRow("alicepc activated first") << false;
    QTest::newRow("the second alicepc activated first") << true;
}

void TestCrossHost::twoComputersOfOneName() {
    QFETCH(bool, renamedFirst);
    Computer* const inOrder[] = {renamedFirst ? &alice2_ : &alice_, renamedFirst ? &alice_ : &alice2_};
    for (Computer* c : inOrder) {
        QSignalSpy published(c->publisher.get(), &ServicePublisher::published);
        c->publisher->publish("alicepc", kChatPort); // the computer's own name, on both
        QVERIFY(published.wait(kLanWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(bob_.addressOf(c->publisher->publishedName()), c->address, kLanWaitMs);
        if (c == inOrder[0]) // alone on the LAN, it is offered under its own name already
            QCOMPARE(offeredFor("ali"), QStringList({c->publisher->publishedName()}));
    }
    QCOMPARE(alice_.publisher->publishedName(), QString("alicepc"));
    QCOMPARE(alice2_.publisher->publishedName(), QString("alicepc-2"));
    QCOMPARE(offeredFor("ali"), QStringList({"alicepc", "alicepc-2"}));

    // Each name the window offers, and each computer shows (and sends under), leads to it.
    for (Computer* c : {&alice_, &alice2_}) {
        const QString name = c->publisher->lanName();
        QCOMPARE(name, c->publisher->publishedName());
        const QString text = "pour " + name + (renamedFirst ? " (2)" : " (1)");
        QVERIFY(connectTo(name, c->address));
        QVERIFY(sendFromWindow(text));
        QVERIFY(disconnectWindow());
        const std::string bytes = ">>> " + text.toStdString() + "\r\n";
        QTRY_VERIFY_WITH_TIMEOUT(c->inbox.contains(bytes), 10000);
        Computer* other = c == &alice_ ? &alice2_ : &alice_;
        QVERIFY2(!other->inbox.contains(bytes), qPrintable(text));
    }
    QVERIFY2(boxes_->boxes.isEmpty(), qPrintable(shownBoxes()));

    for (Computer* c : inOrder)
        c->publisher->withdraw();
    QTRY_VERIFY_WITH_TIMEOUT(bob_.browser->names().isEmpty(), kLanWaitMs);
}

// Another program announces our service as "alicepc" from carolpc (a stale announcement, say),
// and "bobpc" too. Which source a name is taken from: the system's resolver first (bobpc is in
// /etc/hosts), then an announcement, then `.local`; and alicepc's own server, renamed past the
// clash and past the second alicepc's host name, is reached under the name it takes.
void TestCrossHost::nameAnnouncedElsewhereThanLocal() {
    const QString otherAlice = announceOther(carol_.bus, "alicepc");
    const QString otherBob = announceOther(carol_.bus, "bobpc");
    QVERIFY(!otherAlice.isEmpty() && !otherBob.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(bob_.addressOf("alicepc"), carol_.address, kLanWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(bob_.addressOf("bobpc"), carol_.address, kLanWaitMs);

    QTest::ignoreMessage(
        QtWarningMsg, "Avahi: the name alicepc is already announced on the LAN; announcing alicepc-3 instead");
    QSignalSpy alicePublished(alice_.publisher.get(), &ServicePublisher::published);
    QElapsedTimer renamed;
    renamed.start();
    alice_.publisher->publish("alicepc", kChatPort);
    QTRY_VERIFY_WITH_TIMEOUT(!alicePublished.isEmpty(), kLanWaitMs);
    QCOMPARE(alice_.publisher->publishedName(), QString("alicepc-3"));
    QCOMPARE(alice_.publisher->lanName(), QString("alicepc-3"));
    QTRY_COMPARE_WITH_TIMEOUT(bob_.addressOf("alicepc-3"), alice_.address, kLanWaitMs);
    qInfo("clash settled and seen: %lld ms", renamed.elapsed());
    QCOMPARE(offeredFor("ali"), QStringList({"alicepc", "alicepc-3"}));

    // The name offered for carolpc's announcement leads there, though alicepc.local is .11; said once.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QString("the server announced as alicepc is at %1, while alicepc.local is %2: "
                                            "the announced one is taken")
                                        .arg(carol_.address, alice_.address)));
    QCOMPARE(addressFoundFor("alicepc"), carol_.address);
    QCOMPARE(addressFoundFor("alicepc"), carol_.address);
    QCOMPARE(addressFoundFor("bobpc"), QString("127.0.1.1"));         // the system's resolver first
    QCOMPARE(addressFoundFor("alicepc-2"), alice2_.address);           // announced by no one: .local
    QVERIFY(connectTo("alicepc-3", alice_.address));
    QVERIFY(sendFromWindow("pour alicepc-3"));
    QVERIFY(disconnectWindow());
    QTRY_VERIFY_WITH_TIMEOUT(alice_.inbox.contains(">>> pour alicepc-3\r\n"), 10000);
    QVERIFY2(boxes_->boxes.isEmpty(), qPrintable(shownBoxes()));

    withdrawOther(carol_.bus, otherAlice);
    withdrawOther(carol_.bus, otherBob);
    alice_.publisher->withdraw();
    QTRY_VERIFY_WITH_TIMEOUT(bob_.browser->names().isEmpty(), kLanWaitMs);
}

// Avahi renames a computer while the program runs (here at the test's request, as after a
// conflict on a LAN it joins again): its announcement, and the name it shows, follow.
void TestCrossHost::hostRenamedWhileRunning() {
    const auto setHostName = [&](const QString& name) {
        QDBusMessage call = QDBusMessage::createMethodCall(avahi::kService, avahi::kServerPath,
                                                           avahi::kServerInterface, "SetHostName");
        call << name;
        return alice2_.bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    };
    QSignalSpy published(alice2_.publisher.get(), &ServicePublisher::published);
    alice2_.publisher->publish("alicepc", kChatPort);
    QVERIFY(published.wait(kLanWaitMs));
    QCOMPARE(alice2_.publisher->lanName(), QString("alicepc-2"));

    QVERIFY(setHostName("alicepc-7"));
    QTRY_COMPARE_WITH_TIMEOUT(alice2_.publisher->publishedName(), QString("alicepc-7"), kLanWaitMs);
    QCOMPARE(alice2_.publisher->lanName(), QString("alicepc-7"));
    QTRY_COMPARE_WITH_TIMEOUT(bob_.addressOf("alicepc-7"), alice2_.address, kLanWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(bob_.addressOf("alicepc-2").isEmpty(), kLanWaitMs);

    QVERIFY(setHostName("alicepc-2"));
    QTRY_COMPARE_WITH_TIMEOUT(alice2_.publisher->publishedName(), QString("alicepc-2"), kLanWaitMs);
    alice2_.publisher->withdraw();
    QTRY_VERIFY_WITH_TIMEOUT(bob_.browser->names().isEmpty(), kLanWaitMs);
}

// evepc's link delays what it receives, as a computer that acknowledges late: the message box
// clears once evepc has taken the line, so no sooner than the round trip.
void TestCrossHost::sendAcrossADelayedLink() {
    const int delayMs = env("DOVARIN_LAN_DELAY_MS").toInt();
    QVERIFY(delayMs > 0);
    // The round trip, as a connection's handshake takes it (the first one also waits for ARP).
    qint64 roundTripMs = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        TcpClient probe;
        probe.setHost(eve_.address.toStdString());
        probe.setPort(kChatPort);
        QElapsedTimer handshake;
        handshake.start();
        QVERIFY(bool(probe.connectToHost()));
        roundTripMs = handshake.elapsed();
        probe.disconnectFromHost();
    }
    QVERIFY2(roundTripMs >= delayMs * 9 / 10, qPrintable(QString::number(roundTripMs)));

    QVERIFY(connectTo(eve_.address, eve_.address));
    for (const int lines : {1, 40}) {
        QStringList text;
        for (int i = 1; i <= lines; ++i)
            text << QString("ligne %1 sur %2").arg(i).arg(lines);
        QElapsedTimer cleared;
        cleared.start();
        QVERIFY(sendFromWindow(text.join('\n')));
        const qint64 clearedMs = cleared.elapsed();
        qInfo("%d lines: the box cleared after %lld ms, the round trip %lld ms", lines, clearedMs, roundTripMs);
        QVERIFY2(clearedMs >= roundTripMs * 9 / 10, qPrintable(QString::number(clearedMs)));
        QTRY_VERIFY_WITH_TIMEOUT(eve_.inbox.contains(QString("ligne %1 sur %1\r\n").arg(lines).toStdString()),
                                 10000);
    }

    // Typed while the line is on its way: the keys wait, in order, for the box to clear, and a
    // Return typed ahead sends what was typed before it as a line of its own, afterwards.
    auto* message = window_->child<QPlainTextEdit>("messageEdit");
    message->setPlainText("premier");
    QTest::keyClick(message, Qt::Key_Return);
    QTest::keyClicks(message, "second");
    QTest::keyClick(message, Qt::Key_Return);
    const QString typedAhead = "abcdefghijklmnopqrstuvwxyz0123"; // 30 keys
    QTest::keyClicks(message, typedAhead);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->clientPanel().isBusy() && message->toPlainText() == typedAhead, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(eve_.inbox.contains(">>> second\r\n"), 10000);
    const std::string received = eve_.inbox.streams().back();
    QVERIFY(received.find(">>> premier\r\n") < received.find(">>> second\r\n"));
    message->clear();
    QVERIFY(disconnectWindow());
    QVERIFY2(boxes_->boxes.isEmpty(), qPrintable(shownBoxes()));
}

// No name server on a LAN of link-local addresses (the resolver asks 127.0.0.1, where nothing
// listens): a name no computer has is the LAN's news, not the network's fault.
void TestCrossHost::nobodyOnTheLan() {
    QElapsedTimer lookup;
    lookup.start();
    addressFoundFor("nobodypc");
    qInfo("nobodypc: %lld ms", lookup.elapsed());
    QCOMPARE(boxes_->boxes.size(), 2);
    QVERIFY2(boxes_->boxes.first().cause.startsWith(
                 QString::fromUtf8("Aucun ordinateur du réseau local ne répond au nom « nobodypc »")),
             qPrintable(boxes_->boxes.first().cause));
    boxes_->boxes.clear();
}

QTEST_MAIN(TestCrossHost)
#include "test_cross_host.moc"
