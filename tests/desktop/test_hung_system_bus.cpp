// A bus that accepts the connection and never answers costs nothing: it is probed on a socket of
// our own, within a bound, and never handed to Qt, whose one D-Bus thread it would hold (and with
// it every other connection of the process: the session bus, the accessibility bus). The real
// window, its server half on 127.0.0.1:8080 in a private network namespace. Its own program,
// because the D-Bus library reads the bus addresses once per process, and Qt keeps the first
// session and system bus connection it makes.

#include "DesktopStubs.h"
#include "LoopGapMeter.h"
#include "MainWindowFixture.h"
#include "PrivateSessionBus.h"
#include "RawPeer.h"
#include "TurningBus.h"

#include "app/Application.h"
#include "desktop/BusRelay.h"
#include "desktop/DesktopBus.h"

#include <QAccessible>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using dovarin::BusProbeOutcome;

Q_DECLARE_METATYPE(dovarin::BusProbeOutcome)
Q_DECLARE_METATYPE(Turn)

namespace {

// The socket path of a "unix:path=…,guid=…" address.
QString socketPathOf(const QString& address) {
    return address.section(u',', 0, 0).section(u'=', 1);
}

// Makes the bus at `link` (the address the environment names) the one at `socketPath`. The D-Bus
// library reads the environment's bus addresses once per process, so each test changes what
// they lead to rather than the addresses.
bool pointBus(const QString& link, const QString& socketPath) {
    QFile::remove(link);
    return QFile::link(socketPath, link);
}

void activateServer(MainWindowFixture& f) {
    f.child<QLineEdit>("addressEdit")->setText("127.0.0.1");
    f.child<QPushButton>("activateButton")->click();
    QVERIFY(f.serverPanel().isActive());
}

// Every warning of the desktop's log while the object lives, from any thread.
class DesktopLog {
public:
    DesktopLog() {
        previous_ = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                if (type == QtWarningMsg && QByteArray(context.category) == "dovarin.desktop") {
                    std::lock_guard lock(mutex_);
                    lines_ << text;
                }
                // Printed as ever, the test's own lines and the log alike.
                previous_(type, context, text);
            });
    }
    ~DesktopLog() {
        qInstallMessageHandler(previous_);
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    QStringList lines(const QString& containing) const {
        std::lock_guard lock(mutex_);
        return lines_.filter(containing);
    }
    QString all() const {
        std::lock_guard lock(mutex_);
        return lines_.join('\n');
    }

private:
    static inline std::mutex mutex_;
    static inline QStringList lines_;
    static inline QtMessageHandler previous_ = nullptr;
};

// A socket that answers a login with a refusal, as a bus does to a user it does not know; at a
// path, or at an abstract name (no file: the first byte of the address is a zero).
class RefusingBus {
public:
    RefusingBus(const QByteArray& name, bool abstract) : name_(name), abstract_(abstract) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        const int offset = abstract ? 1 : 0;
        std::memcpy(sa.sun_path + offset, name_.constData(), std::size_t(name_.size()));
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + name_.size() + 1 - offset);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), length) != 0 || ::listen(fd_, 4) != 0) return;
        answering_ = std::thread([this] {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) return;
            const int peer = ::accept(fd_, nullptr, nullptr);
            char login[256];
            p = {peer, POLLIN, 0};
            if (::poll(&p, 1, 10000) == 1 && ::recv(peer, login, sizeof login, 0) > 0)
                ::send(peer, "REJECTED EXTERNAL\r\n", 19, MSG_NOSIGNAL);
            ::close(peer);
        });
    }
    ~RefusingBus() {
        if (answering_.joinable()) answering_.join();
        ::close(fd_);
        if (!abstract_) ::unlink(name_.constData());
    }
    QString address() const {
        return QString(abstract_ ? "unix:abstract=" : "unix:path=") + QFile::decodeName(name_);
    }

private:
    QByteArray name_;
    bool abstract_;
    int fd_ = -1;
    std::thread answering_;
};

// A service that answers each call `delayMs` late, from the event loop of the thread it lives on.
class LateService : public QDBusVirtualObject {
public:
    explicit LateService(int delayMs) : delayMs_(delayMs) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QTimer::singleShot(delayMs_, this, [connection, reply = message.createReply(QString("late"))] {
            QDBusConnection(connection).send(reply);
        });
        return true;
    }

private:
    int delayMs_;
};

// One blocking call, made on a thread of its own so that the test's loop serves the service.
struct TimedCall {
    QDBusMessage answer; // read once done() has said so
    std::atomic<qint64> tookMs{-1};
    std::thread thread;

    bool done() {
        if (tookMs < 0) return false;
        if (thread.joinable()) thread.join();
        return true;
    }

    TimedCall(QDBusConnection bus, QDBusMessage call) {
        thread = std::thread([this, bus, call]() mutable {
            QElapsedTimer clock;
            clock.start();
            answer = bus.call(call, QDBus::Block, 20000);
            tookMs = clock.elapsed();
        });
    }
    ~TimedCall() {
        if (thread.joinable()) thread.join();
    }
};

} // namespace

class TestHungSystemBus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void probe_data();
    void probe();
    void relayBoundsTheWaitOnABus_data();
    void relayBoundsTheWaitOnABus();
    void relayServesOnlyItsOwnProcess();
    // In this order: each makes the process's first connection to one of the buses.
    void hungSessionBusLeavesTheWindowAndTheSystemBus();
    void hungSystemBusLeavesTheWindowAndItsNotifications();

private:
    QString sessionLink() const { return folder_.filePath("session_bus"); }
    QString systemLink() const { return folder_.filePath("system_bus"); }

    QTemporaryDir folder_;
    std::unique_ptr<nettest::SilentUnixServer> silentBus_; // accepts into its backlog; never says a word
};

void TestHungSystemBus::initTestCase() {
    QVERIFY(folder_.isValid());
    silentBus_ = std::make_unique<nettest::SilentUnixServer>(folder_.filePath("silent_bus_socket"));
    QVERIFY(silentBus_->isListening());
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName("unix:path=" + sessionLink()));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QFile::encodeName("unix:path=" + systemLink()));
    dovarin::setCueHook([](dovarin::Cue) {});
}

void TestHungSystemBus::probe_data() {
    QTest::addColumn<QString>("address"); // "$BUS" is a real bus, "$SILENT" the silent one
    QTest::addColumn<BusProbeOutcome>("outcome");
    QTest::newRow("a bus") << "$BUS" << BusProbeOutcome::Answered;
    QTest::newRow("a bus that never answers") << "$SILENT" << BusProbeOutcome::Silent;
    QTest::newRow("no socket") << "unix:path=/nonexistent/bus" << BusProbeOutcome::Absent;
    QTest::newRow("nothing, then a bus") << "unix:path=/nonexistent/bus;$BUS" << BusProbeOutcome::Answered;
    // The library would wait on the first that connects, never try the next.
    QTest::newRow("silent, then a bus") << "$SILENT;$BUS" << BusProbeOutcome::Silent;
    QTest::newRow("a bus that refuses the login") << "$REFUSING" << BusProbeOutcome::Refused;
    // Each answer 0.6 s late: the login passes, Hello's answer comes later than a bus's should.
    QTest::newRow("a slow bus") << "$SLOW" << BusProbeOutcome::Slow;
    QTest::newRow("an abstract name") << "$REFUSING_ABSTRACT" << BusProbeOutcome::Refused;
    QTest::newRow("not a local socket") << "tcp:host=127.0.0.1,port=9" << BusProbeOutcome::Unprobed;
    QTest::newRow("autolaunch") << "autolaunch:" << BusProbeOutcome::Unprobed;
    QTest::newRow("escaped path") << "unix:path=/nonexistent%2cbus" << BusProbeOutcome::Absent;
}

void TestHungSystemBus::probe() {
    QFETCH(QString, address);
    QFETCH(BusProbeOutcome, outcome);
    PrivateSessionBus bus;
    if (!bus.isValid()) QSKIP("dbus-daemon did not start");
    std::unique_ptr<RefusingBus> refusing;
    if (address.startsWith("$REFUSING")) {
        const bool abstract = address.endsWith("ABSTRACT");
        refusing = std::make_unique<RefusingBus>(
            abstract ? "dovarin-test-bus-" + QByteArray::number(QCoreApplication::applicationPid())
                     : QFile::encodeName(folder_.filePath("refusing_bus_socket")),
            abstract);
        address = refusing->address();
    }
    std::unique_ptr<TurningBus> slow;
    if (address == "$SLOW") {
        slow = std::make_unique<TurningBus>(folder_.filePath("slow_bus_socket"), bus.address(), Turn::Slow600);
        address = slow->address();
    }
    address.replace("$BUS", bus.address()).replace("$SILENT", QString::fromUtf8(silentBus_->busAddress()));

    const int boundMs = 1500;
    QElapsedTimer clock;
    clock.start();
    const dovarin::BusProbe probe = dovarin::probeBus(address.toUtf8(), boundMs);
    const qint64 tookMs = clock.elapsed();
    qInfo("%s: %lld ms", qPrintable(address), tookMs);
    QCOMPARE(probe.outcome, outcome);
    // Only a silent bus takes the whole bound; and nothing takes longer.
    QVERIFY2(tookMs < boundMs + 500, qPrintable(QString::number(tookMs)));
    if (outcome != BusProbeOutcome::Silent) QVERIFY2(tookMs < boundMs, qPrintable(QString::number(tookMs)));
    if (outcome == BusProbeOutcome::Absent) QCOMPARE(probe.cause, std::errc::no_such_file_or_directory);
}

void TestHungSystemBus::relayBoundsTheWaitOnABus_data() {
    QTest::addColumn<Turn>("turn");
    QTest::addColumn<bool>("toTheBus"); // a call the bus answers itself, or one to a service
    QTest::addColumn<int>("serviceDelayMs");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("withinMs"); // the answer, or the error, comes within this
    // The bus answers the relay's question meanwhile: the service's answer is waited for.
    QTest::newRow("a service that answers after 1.5 s") << Turn::Honest << false << 1500 << true << 5000;
    QTest::newRow("the bus, silent after Hello") << Turn::SilentAfterHello << true << 0 << false
                                                 << dovarin::kBusAnswerBoundMs + 400;
    QTest::newRow("a service, the bus silent after Hello")
        << Turn::SilentAfterHello << false << 0 << false << 2 * dovarin::kBusAnswerBoundMs + 400;
}

// Through the relay, a call waits on the bus at most the relay's bound: a bus that turns silent
// after the probe is left, the call that waited gets an error, and the next fails at once; a slow
// service on a bus that answers is waited for as its caller asked.
void TestHungSystemBus::relayBoundsTheWaitOnABus() {
    QFETCH(Turn, turn);
    QFETCH(bool, toTheBus);
    QFETCH(int, serviceDelayMs);
    QFETCH(bool, answered);
    QFETCH(int, withinMs);
    PrivateSessionBus bus;
    if (!bus.isValid()) QSKIP("dbus-daemon did not start");
    LateService late(serviceDelayMs);
    QDBusConnection serviceSide = bus.connect("late service");
    QVERIFY(serviceSide.registerVirtualObject("/late", &late));
    TurningBus standIn(folder_.filePath("turning_bus_socket"), bus.address(), turn);
    QVERIFY(standIn.isListening());
    QVERIFY(pointBus(systemLink(), folder_.filePath("turning_bus_socket")));
    DesktopLog log;

    QObject context;
    std::optional<QDBusConnection> joined;
    dovarin::connectBus(QDBusConnection::SystemBus, &context, [&](QDBusConnection c) { joined = c; });
    QTRY_VERIFY_WITH_TIMEOUT(joined.has_value(), dovarin::kBusProbeBoundMs + 3000);

    const QDBusMessage call =
        toTheBus ? QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner")
                       << QString("org.example.Nobody")
                 : QDBusMessage::createMethodCall(serviceSide.baseService(), "/late", "org.example.Late", "Echo");
    auto first = std::make_unique<TimedCall>(*joined, call);
    QTRY_VERIFY_WITH_TIMEOUT(first->done(), 25000);
    qInfo("answered in %lld ms: %s", first->tookMs.load(), qPrintable(first->answer.errorName()));
    QVERIFY2(first->tookMs < withinMs, qPrintable(QString::number(first->tookMs.load())));
    if (answered) {
        QCOMPARE(first->answer.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(first->answer.arguments().value(0).toString(), "late");
        QVERIFY(log.lines("left").isEmpty());
        return;
    }
    QCOMPARE(first->answer.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(log.lines(": left").size(), 1);
    QVERIFY2(log.lines(": left").first().contains(systemLink() + " does not answer within"), qPrintable(log.all()));
    // Left for good: the next call fails at once.
    TimedCall second(*joined, call);
    QTRY_VERIFY_WITH_TIMEOUT(second.done(), 5000);
    QVERIFY2(second.tookMs < 200, qPrintable(QString::number(second.tookMs.load())));
    QCOMPARE(second.answer.type(), QDBusMessage::ErrorMessage);
}

// The relay speaks to the bus as us, at an abstract name any local process could connect to: it
// lets in only a connection from our own process, and no other once ours is in.
void TestHungSystemBus::relayServesOnlyItsOwnProcess() {
    PrivateSessionBus bus;
    if (!bus.isValid()) QSKIP("dbus-daemon did not start");
    std::optional<dovarin::BusLink> link;
    QCOMPARE(dovarin::probeBus(bus.address().toUtf8(), dovarin::kBusProbeBoundMs, &link).outcome,
             BusProbeOutcome::Answered);
    QVERIFY(link.has_value());
    const QString relay = QString::fromLatin1(dovarin::startBusRelay(std::move(*link), "test"));
    QVERIFY(relay.startsWith("unix:abstract="));

    const auto askFromAnotherProcess = [&relay] {
        QProcess other;
        other.start("dbus-send", {"--address=" + relay, "--print-reply", "--dest=org.freedesktop.DBus",
                                  "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"});
        if (!other.waitForFinished(10000)) other.kill();
        return other.exitStatus() == QProcess::NormalExit && other.exitCode() == 0;
    };
    QVERIFY(!askFromAnotherProcess());

    QDBusConnection ours = QDBusConnection::connectToBus(relay, "relay of the test's own");
    QVERIFY2(ours.isConnected(), qPrintable(ours.lastError().message()));
    const QDBusMessage id = ours.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                                     "org.freedesktop.DBus", "GetId"),
                                      QDBus::Block, 5000);
    QCOMPARE(id.type(), QDBusMessage::ReplyMessage);
    QVERIFY(!askFromAnotherProcess());
    QDBusConnection::disconnectFromBus("relay of the test's own");
}

// The session bus never answers: no notification, but the window works, the system bus is joined,
// and the join ends.
void TestHungSystemBus::hungSessionBusLeavesTheWindowAndTheSystemBus() {
    PrivateSessionBus system; // a bus of the test's own stands for the system bus
    if (!system.isValid()) QSKIP("dbus-daemon did not start");
    QDBusConnection watcher = system.connect("watcher");
    const int clientsBefore = watcher.interface()->registeredServiceNames().value().size();
    QVERIFY(pointBus(sessionLink(), folder_.filePath("silent_bus_socket")));
    QVERIFY(pointBus(systemLink(), socketPathOf(system.address())));
    DesktopLog log;

    QObject services;
    MainWindowFixture f(fixedHost());
    LoopGapMeter loop;
    dovarin::joinDesktopBuses(services, *f.window, std::make_shared<dovarin::LanServerTable>());
    // The system bus is joined although the session bus never answered. Counted once the joins
    // have ended: the probe's own short-lived connection would otherwise come and go in the count.
    QTRY_VERIFY_WITH_TIMEOUT(!dovarin::busJoinUnderWay(), dovarin::kBusProbeBoundMs + 5000);
    QTRY_VERIFY_WITH_TIMEOUT(watcher.interface()->registeredServiceNames().value().size() > clientsBefore,
                             dovarin::kBusProbeBoundMs + 10000);
    QVERIFY(log.lines("system bus").isEmpty());
    activateServer(f);
    QVERIFY(f.window->isVisible());
    const qint64 longestGap = loop.longestGapMs();
    qInfo("event loop held %lld ms at most", longestGap);
    QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
    // Said once, with the address.
    QCOMPARE(log.lines("session bus").size(), 1);
    QVERIFY2(log.lines("session bus").first().contains(sessionLink() + " does not answer"),
             qPrintable(log.all()));
}

// The system bus never answers: the window stays readable by a screen reader, and a line that
// comes while it is inactive is notified on the session bus, whose connection Qt's D-Bus thread
// still serves.
void TestHungSystemBus::hungSystemBusLeavesTheWindowAndItsNotifications() {
    PrivateSessionBus session;
    if (!session.isValid()) QSKIP("dbus-daemon did not start");
    NotificationStub service(session.connect("service"));
    QVERIFY(service.isRegistered());
    QVERIFY(pointBus(sessionLink(), socketPathOf(session.address())));
    QVERIFY(pointBus(systemLink(), folder_.filePath("silent_bus_socket")));
    DesktopLog log;

    QObject services;
    MainWindowFixture f(fixedHost());
    LoopGapMeter loop;
    dovarin::joinDesktopBuses(services, *f.window, std::make_shared<dovarin::LanServerTable>());
    // Both joins end, the system bus's at its probe's bound, with nothing handed to Qt: said once.
    QTRY_VERIFY_WITH_TIMEOUT(!log.lines("system bus").isEmpty(), dovarin::kBusProbeBoundMs + 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!dovarin::busJoinUnderWay(), 5000);
    QCOMPARE(log.lines("system bus").size(), 1);
    QVERIFY2(log.lines("system bus").first().contains("does not answer"), qPrintable(log.all()));

    QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(f.window);
    QVERIFY(readable);
    QCOMPARE(readable->role(), QAccessible::Window);
    QVERIFY(!readable->text(QAccessible::Name).isEmpty());
    QVERIFY(readable->childCount() > 0);

    activateServer(f);
    QWidget other;
    other.setWindowTitle("another program");
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_VERIFY(!f.window->isActiveWindow());
    nettest::RawPeer peer;
    QVERIFY(peer.sendLine("POSTE-2 (10:00:01)>>> Tu es la ?"));
    QTRY_COMPARE_WITH_TIMEOUT(service.notifyCalls.size(), 1, 10000);
    QCOMPARE(service.notifyCalls.first().summary, "Nouveau message");

    // A connection made now is made at once: Qt's D-Bus thread is free.
    QElapsedTimer connecting;
    connecting.start();
    QDBusConnection late = session.connect("late");
    QVERIFY(late.isConnected());
    QVERIFY(late.interface()->isServiceRegistered("org.freedesktop.Notifications"));
    QVERIFY2(connecting.elapsed() < 2000, qPrintable(QString::number(connecting.elapsed())));

    const qint64 longestGap = loop.longestGapMs();
    qInfo("event loop held %lld ms at most", longestGap);
    QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
}

QTEST_MAIN(TestHungSystemBus)
#include "test_hung_system_bus.moc"
