// The whole program under a real X server (a private Xvfb, the xcb platform, no accessibility
// setting), with a session bus that logs the program in and then never answers, one that answers
// the login with garbage, and a real private bus as the control; then with stand-ins in front of
// a real bus that pass the start-up probe and turn silent or slow after it, for the session bus
// and for the system bus. On xcb Qt's screen-reader bridge joins the session bus by itself as the
// first widget is built, and waits on it as long as Qt's D-Bus library lets it; so in each case the
// window must appear, readable by a screen reader, within 3 s, its event loop never held long, the
// bus that is no bus said once in the log, the other bus joined all the same, and the program must
// end soon after its window is closed.
//
// The same binary is both sides. Started with --window it runs the application as main does and,
// once the window is on the screen, prints what a screen reader finds in it; otherwise it is the
// test, which starts the display, the buses and that program. With the real bus the test also
// plays the screen reader's side of AT-SPI: the broker that tells the program where the
// accessibility bus is (here the same private bus), and the registry the program embeds itself
// in; then it reads the window's name over that bus, as a screen reader does.

#include "LoopGapMeter.h"
#include "PrivateSessionBus.h"
#include "TurningBus.h"

#include "app/Application.h"
#include "app/LogFormat.h"
#include "desktop/BusRelay.h"
#include "desktop/DesktopBus.h"
#include "media/SoundCue.h"
#include "ui/MainWindow.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kShownWithinMs = 3000;

// --- The program's side ---

// What a screen reader finds in the window: "readable", or what is missing.
QString readability(dovarin::MainWindow& form) {
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
    if (!window) return "unreadable: no accessible window";
    if (window->role() != QAccessible::Window || window->text(QAccessible::Name) != "Dovarin!")
        return "unreadable: the window reads as \"" + window->text(QAccessible::Name) + "\"";
    // A control deep inside: the server half's "&Activer".
    std::vector<QAccessibleInterface*> left{window};
    while (!left.empty()) {
        QAccessibleInterface* item = left.back();
        left.pop_back();
        if (item->role() == QAccessible::Button && item->text(QAccessible::Name).contains("Activer"))
            return "readable";
        for (int i = 0; i < item->childCount(); ++i)
            if (QAccessibleInterface* c = item->child(i)) left.push_back(c);
    }
    return "unreadable: no button \"Activer\"";
}

// How long the window's event loop stays held at most, from its creation to 3 s after it is on
// the screen, when a bus turns silent or slow as the program starts.
constexpr int kWatchedAfterShownMs = 3000;

// As main does, the log's format included. Prints what a screen reader finds once the window is
// on the screen, then "held <ms>", the longest the event loop was held; a line "close" on its
// input closes the window, as its close box does.
int runWindow(char* program) {
    dovarin::useLogFormat();
    dovarin::setCueHook([](dovarin::Cue) {});
    char* argv[] = {program, nullptr};
    std::unique_ptr<LoopGapMeter> loop;
    return dovarin::runApplication(1, argv, [&loop](dovarin::MainWindow* form) {
        loop = std::make_unique<LoopGapMeter>(10);
        auto* watch = new QTimer(form);
        QObject::connect(watch, &QTimer::timeout, form, [form, watch, &loop] {
            const QWindow* shown = form->windowHandle();
            if (!shown || !shown->isExposed()) return;
            watch->stop();
            std::printf("%s\n", qPrintable(readability(*form)));
            std::fflush(stdout);
            QTimer::singleShot(kWatchedAfterShownMs, form, [&loop] {
                std::printf("held %lld\n", loop->longestGapMs());
                std::fflush(stdout);
            });
        });
        watch->start(10);
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, form);
        QObject::connect(input, &QSocketNotifier::activated, form, [form, input] {
            char line[64];
            const ssize_t n = ::read(STDIN_FILENO, line, sizeof line);
            if (n <= 0) input->setEnabled(false);
            if (n > 0 && QByteArray(line, int(n)).startsWith("close")) form->close();
        });
    });
}

// --- The test's side ---

// A Unix socket that answers each connection's login with `answer`, then says nothing more.
class LoginAnsweringSocket {
public:
    LoginAnsweringSocket(const QString& path, QByteArray answer) : path_(QFile::encodeName(path)) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path, path_.constData(), std::size_t(path_.size()));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 16) != 0)
            return;
        listening_ = true;
        serving_ = std::thread([this, answer] {
            while (!stopping_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) != 1) continue;
                const int peer = ::accept(fd_, nullptr, nullptr);
                if (peer < 0) continue;
                peers_.push_back(peer);
                QByteArray login;
                char chunk[256];
                p = {peer, POLLIN, 0};
                while (!login.contains("\r\n") && ::poll(&p, 1, 5000) == 1) {
                    const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
                    if (n <= 0) break;
                    login.append(chunk, n);
                }
                if (login.contains("AUTH"))
                    ::send(peer, answer.constData(), std::size_t(answer.size()), MSG_NOSIGNAL);
            }
        });
    }
    ~LoginAnsweringSocket() {
        stopping_ = true;
        if (serving_.joinable()) serving_.join();
        for (const int peer : peers_)
            ::close(peer);
        ::close(fd_);
        ::unlink(path_.constData());
    }
    LoginAnsweringSocket(const LoginAnsweringSocket&) = delete;
    LoginAnsweringSocket& operator=(const LoginAnsweringSocket&) = delete;

    bool isListening() const { return listening_; }
    QString address() const { return "unix:path=" + QFile::decodeName(path_); }

private:
    QByteArray path_;
    int fd_ = -1;
    bool listening_ = false;
    std::atomic<bool> stopping_{false};
    std::vector<int> peers_; // the serving thread's only
    std::thread serving_;
};

constexpr auto kRootPath = "/org/a11y/atspi/accessible/root";

// The screen reader's side of AT-SPI on one bus: the broker (org.a11y.Bus) that says the screen
// reader is on and that the accessibility bus is this same bus, and the registry, which learns
// each program's name from its Embed call.
class ScreenReaderSide : public QDBusVirtualObject {
public:
    ScreenReaderSide(QDBusConnection bus, QString address)
        : bus_(std::move(bus)), address_(std::move(address)) {
        registered_ = bus_.registerVirtualObject("/org/a11y", this, QDBusConnection::SubPath) &&
                      bus_.interface()->registerService("org.a11y.Bus").value() ==
                          QDBusConnectionInterface::ServiceRegistered &&
                      bus_.interface()->registerService("org.a11y.atspi.Registry").value() ==
                          QDBusConnectionInterface::ServiceRegistered;
    }
    bool isRegistered() const { return registered_; }
    const QString& embedded() const { return embedded_; }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString call = message.interface() + '.' + message.member();
        if (message.path() == "/org/a11y/bus" && call == "org.a11y.Bus.GetAddress")
            return connection.send(message.createReply(address_));
        if (message.path() == "/org/a11y/bus" && call == "org.freedesktop.DBus.Properties.Get")
            return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(true))));
        if (message.path() == kRootPath && call == "org.a11y.atspi.Socket.Embed") {
            embedded_ = message.service();
            QDBusArgument registry;
            registry.beginStructure();
            registry << bus_.baseService() << QDBusObjectPath(kRootPath);
            registry.endStructure();
            return connection.send(message.createReply(QVariant::fromValue(registry)));
        }
        return false;
    }

    // The names of the top-level windows of the program embedded last, as AT-SPI gives them.
    QStringList windowNames() const {
        QStringList names;
        QDBusMessage children = bus_.call(
            QDBusMessage::createMethodCall(embedded_, kRootPath, "org.a11y.atspi.Accessible", "GetChildren"),
            QDBus::Block, 2000);
        if (children.type() != QDBusMessage::ReplyMessage || children.arguments().isEmpty()) return names;
        const QDBusArgument list = children.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            QDBusMessage get = QDBusMessage::createMethodCall(service, path.path(),
                                                              "org.freedesktop.DBus.Properties", "Get");
            get << QString("org.a11y.atspi.Accessible") << QString("Name");
            const QDBusMessage name = bus_.call(get, QDBus::Block, 2000);
            if (name.type() == QDBusMessage::ReplyMessage && !name.arguments().isEmpty())
                names << name.arguments().first().value<QDBusVariant>().variant().toString();
        }
        list.endArray();
        return names;
    }

private:
    QDBusConnection bus_;
    QString address_;
    QString embedded_;
    bool registered_ = false;
};

int clientsOn(QDBusConnection& bus) {
    return int(bus.interface()->registeredServiceNames().value().size());
}

} // namespace

Q_DECLARE_METATYPE(Turn)

class TestSessionBusX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void windowAppearsReadable_data();
    void windowAppearsReadable();

private:
    QTemporaryDir folder_;
    QProcess xvfb_;
    QString display_;
    std::unique_ptr<PrivateSessionBus> systemBus_; // a bus of the test's own stands for the system bus
};

void TestSessionBusX11::initTestCase() {
    QVERIFY(folder_.isValid());
    // A display of its own: Xvfb picks a free one and writes its number.
    xvfb_.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    QVERIFY2(xvfb_.waitForStarted(5000), "Xvfb did not start (package xvfb)");
    QElapsedTimer waited;
    waited.start();
    while (!xvfb_.canReadLine() && waited.elapsed() < 10000)
        xvfb_.waitForReadyRead(500);
    display_ = ":" + QString::fromLatin1(xvfb_.readLine()).trimmed();
    QVERIFY2(display_.size() > 1, qPrintable(xvfb_.readAllStandardError()));
    systemBus_ = std::make_unique<PrivateSessionBus>();
    QVERIFY2(systemBus_->isValid(), "dbus-daemon did not start (package dbus)");
}

void TestSessionBusX11::cleanupTestCase() {
    systemBus_.reset();
    xvfb_.terminate();
    if (!xvfb_.waitForFinished(5000)) xvfb_.kill();
}

void TestSessionBusX11::windowAppearsReadable_data() {
    QTest::addColumn<QByteArray>("answerToLogin"); // the session bus's, when it is no bus; else empty
    QTest::addColumn<Turn>("sessionTurn");         // a stand-in's in front of the real session bus
    QTest::addColumn<Turn>("systemTurn");          // the same for the system bus
    QTest::addColumn<bool>("sessionKept");         // whether the session bus stays joined
    QTest::addColumn<bool>("systemKept");          // whether the system bus stays joined
    QTest::addColumn<Turn>("accessibilityTurn");   // a stand-in's for the accessibility bus
    const QByteArray bus;
    QTest::newRow("silent after OK") << QByteArray("OK 0123456789abcdef0123456789abcdef\r\n") << Turn::Honest
                                     << Turn::Honest << false << true << Turn::Honest;
    QTest::newRow("garbage") << QByteArray("\x07\xff\xfe no bus here\r\n") << Turn::Honest << Turn::Honest
                             << false << true << Turn::Honest;
    QTest::newRow("a real bus") << bus << Turn::Honest << Turn::Honest << true << true << Turn::Honest;
    QTest::newRow("session: silent after Hello") << bus << Turn::SilentAfterHello << Turn::Honest << false << true << Turn::Honest;
    QTest::newRow("session: later connections silent")
        << bus << Turn::LaterConnectionsSilent << Turn::Honest << true << true << Turn::Honest;
    QTest::newRow("session: 0.6 s a message") << bus << Turn::Slow600 << Turn::Honest << false << true << Turn::Honest;
    QTest::newRow("session: 0.9 s a message") << bus << Turn::Slow900 << Turn::Honest << false << true << Turn::Honest;
    QTest::newRow("session: 0.6 s a message after Hello")
        << bus << Turn::SlowAfterHello600 << Turn::Honest << false << true << Turn::Honest;
    QTest::newRow("session: first answer 1.9 s") << bus << Turn::FirstAnswerSlow1900 << Turn::Honest << true << true << Turn::Honest;
    QTest::newRow("session: a flood after Hello") << bus << Turn::FloodAfterHello << Turn::Honest << true << true << Turn::Honest;
    QTest::newRow("system: silent after Hello") << bus << Turn::Honest << Turn::SilentAfterHello << true << false << Turn::Honest;
    QTest::newRow("system: later connections silent")
        << bus << Turn::Honest << Turn::LaterConnectionsSilent << true << true << Turn::Honest;
    QTest::newRow("system: 0.6 s a message") << bus << Turn::Honest << Turn::Slow600 << true << false << Turn::Honest;
    QTest::newRow("system: 0.6 s a message after Hello")
        << bus << Turn::Honest << Turn::SlowAfterHello600 << true << false << Turn::Honest;
    // The accessibility bus, whose address the session bus gives, silent once past Hello: the
    // screen reader cannot reach the window, but the window is not held.
    QTest::newRow("accessibility: silent after Hello")
        << bus << Turn::Honest << Turn::Honest << true << true << Turn::SilentAfterHello;
    QTest::newRow("system: a flood after Hello") << bus << Turn::Honest << Turn::FloodAfterHello << true << true << Turn::Honest;
}

void TestSessionBusX11::windowAppearsReadable() {
    QFETCH(QByteArray, answerToLogin);
    QFETCH(Turn, sessionTurn);
    QFETCH(Turn, systemTurn);
    QFETCH(bool, sessionKept);
    QFETCH(bool, systemKept);
    QFETCH(Turn, accessibilityTurn);
    const bool sessionIsBus = answerToLogin.isEmpty();
    const bool readerReaches = sessionKept && accessibilityTurn == Turn::Honest;
    PrivateSessionBus session;
    QVERIFY2(session.isValid(), "dbus-daemon did not start");
    LoginAnsweringSocket fake(folder_.filePath("fake_bus_socket"), answerToLogin);
    QVERIFY(fake.isListening());
    TurningBus sessionStandIn(folder_.filePath("session_stand_in"), session.address(), sessionTurn);
    TurningBus systemStandIn(folder_.filePath("system_stand_in"), systemBus_->address(), systemTurn);
    TurningBus accessibilityStandIn(folder_.filePath("accessibility_stand_in"), session.address(), accessibilityTurn);
    QVERIFY(sessionStandIn.isListening() && systemStandIn.isListening() && accessibilityStandIn.isListening());
    const QString sessionAddress = !sessionIsBus                ? fake.address()
                                   : sessionTurn == Turn::Honest ? session.address()
                                                                 : sessionStandIn.address();
    const QString systemAddress = systemTurn == Turn::Honest ? systemBus_->address() : systemStandIn.address();
    ScreenReaderSide screenReader(session.connect("screen reader"), accessibilityTurn == Turn::Honest
                                                                        ? session.address()
                                                                        : accessibilityStandIn.address());
    QVERIFY(screenReader.isRegistered());
    QDBusConnection systemWatcher =
        systemBus_->connect(QString("system watcher %1").arg(QTest::currentDataTag()));
    const int systemClientsBefore = clientsOn(systemWatcher);

    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* setting : {"QT_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "AT_SPI_BUS_ADDRESS",
                                "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "QT_MESSAGE_PATTERN"})
        env.remove(setting);
    env.insert("QT_LOGGING_RULES", "dovarin.desktop.debug=true");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display_);
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", sessionAddress);
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", systemAddress);
    QProcess program;
    program.setProcessEnvironment(env);
    QElapsedTimer sinceStart;
    sinceStart.start();
    program.start(QCoreApplication::applicationFilePath(), {"--window"});
    QVERIFY(program.waitForStarted(5000));
    const auto stop = qScopeGuard([&] {
        if (QTest::currentTestFailed())
            qInfo("after %lld ms the program had said:\n%s", sinceStart.elapsed(),
                  program.readAllStandardError().constData());
        program.kill();
        program.waitForFinished(5000);
    });

    QByteArray shown;
    QTRY_VERIFY2_WITH_TIMEOUT((shown += program.readAllStandardOutput()).contains('\n'),
                              "no window on the screen within 3 s", kShownWithinMs);
    const qint64 shownAfter = sinceStart.elapsed();
    QCOMPARE(shown.left(shown.indexOf('\n')), QByteArray("readable"));
    if (readerReaches) {
        // Over AT-SPI, as a screen reader: the program embeds itself, then its window reads.
        QTRY_VERIFY_WITH_TIMEOUT(!screenReader.embedded().isEmpty(), 5000);
        QCOMPARE(screenReader.windowNames(), QStringList{"Dovarin!"});
        // Within 3 s when nothing delays the session bus on purpose.
        if (sessionTurn != Turn::FirstAnswerSlow1900)
            QVERIFY2(sinceStart.elapsed() < kShownWithinMs, qPrintable(QString::number(sinceStart.elapsed())));
    }
    const qint64 readableAfter = readerReaches ? sinceStart.elapsed() : -1;

    // The system bus is joined whatever the session bus did: the program says so, and stays on it
    // (counted once it said so, past its probe's own short-lived connection).
    QByteArray log;
    if (systemKept) {
        QTRY_VERIFY_WITH_TIMEOUT((log += program.readAllStandardError()).contains("system bus joined"),
                                 dovarin::kBusProbeBoundMs + 3000);
        QVERIFY(clientsOn(systemWatcher) > systemClientsBefore);
    }

    // The event loop is never held long, however the buses turn.
    QTRY_VERIFY_WITH_TIMEOUT((shown += program.readAllStandardOutput()).contains("held "), kWatchedAfterShownMs + 5000);
    const qint64 held = shown.mid(shown.indexOf("held ") + 5).trimmed().toLongLong();
    QVERIFY2(held < 1500, qPrintable(QString::number(held)));

    // Closed as by its close box, the program ends soon, whatever its buses do.
    QElapsedTimer closing;
    closing.start();
    program.write("close\n");
    QVERIFY2(program.waitForFinished(5000), "still running 5 s after its window closed");
    const qint64 endedAfter = closing.elapsed();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    qInfo("window on the screen after %lld ms, read over AT-SPI after %lld ms, event loop held %lld ms at most, "
          "ended %lld ms after the close",
          shownAfter, readableAfter, held, endedAfter);

    log += program.readAllStandardError();
    const QStringList warnings = QString::fromUtf8(log).split('\n').filter(" warning: ");
    const QStringList saidOfSession = warnings.filter("session bus");
    if (sessionKept) {
        QVERIFY2(saidOfSession.isEmpty(), qPrintable(saidOfSession.join('\n')));
    } else {
        QVERIFY2(saidOfSession.size() == 1, qPrintable(saidOfSession.join('\n')));
        QVERIFY2(saidOfSession.first().contains("dovarin.desktop") && saidOfSession.first().contains(sessionAddress) &&
                     (saidOfSession.first().contains("not joined") || saidOfSession.first().contains(": left")),
                 qPrintable(saidOfSession.first()));
    }
    // The screen reader's bus too is reached through a relay, and one that turns silent is said once.
    const QStringList saidOfAccessibility = warnings.filter("accessibility bus at");
    if (accessibilityTurn == Turn::Honest) {
        QVERIFY2(saidOfAccessibility.isEmpty(), qPrintable(saidOfAccessibility.join('\n')));
        if (readerReaches)
            QVERIFY2(log.contains("accessibility bus at " + session.address().toUtf8() + " answers: relayed"),
                     log.constData());
    } else {
        QVERIFY2(saidOfAccessibility.size() == 1, qPrintable(warnings.join('\n')));
        QVERIFY2(saidOfAccessibility.first().contains(accessibilityStandIn.address()),
                 qPrintable(saidOfAccessibility.first()));
    }
    // Said once, with its address (what it costs Avahi is said by Avahi's own lines).
    const QStringList saidOfSystem = warnings.filter("system bus at");
    if (systemKept) {
        QVERIFY2(saidOfSystem.isEmpty(), qPrintable(saidOfSystem.join('\n')));
    } else {
        QVERIFY2(saidOfSystem.size() == 1, qPrintable(saidOfSystem.join('\n')));
        QVERIFY2(saidOfSystem.first().contains(systemAddress), qPrintable(saidOfSystem.first()));
    }
}

int main(int argc, char* argv[]) {
    if (argc > 1 && std::strcmp(argv[1], "--window") == 0) return runWindow(argv[0]);
    QCoreApplication app(argc, argv);
    TestSessionBusX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_session_bus_x11.moc"
