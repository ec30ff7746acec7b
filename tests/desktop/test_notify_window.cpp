// The real main window offscreen, with peers on 127.0.0.1:8080 inside a private network namespace,
// and the desktop's notification service on a private session bus.
#include "DesktopStubs.h"
#include "LoopGapMeter.h"
#include "MainWindowFixture.h"
#include "PrivateSessionBus.h"
#include "RawPeer.h"

#include "desktop/DesktopBus.h"
#include "desktop/UnreadAlerts.h"
#include "media/SoundCue.h"
#include "ui/NotificationTexts.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

QString inboxText(const MainWindowFixture& f) {
    return f.child<QPlainTextEdit>("inbox")->toPlainText();
}

// Another window takes the focus.
void focusLeaves(MainWindowFixture& f, QWidget& other) {
    other.setWindowTitle("another program");
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_VERIFY(!f.window->isActiveWindow());
}

// The desktop's services on a private session bus (a notification service, a listener for the
// badge), and the window telling them its unread lines. `setUp` readies the service before the
// window's notifier first asks it anything.
struct AlertedWindow {
    AlertedWindow(PrivateSessionBus& bus, dovarin::UnreadAlerts::Timing timing,
                  const std::function<void(NotificationStub&)>& setUp)
        : service(bus.connect("service")), badge(bus.connect("launcher")) {
        if (setUp) setUp(service);
        alerts.emplace(bus.connect("client"), dovarin::notificationTexts(), timing);
        window.emplace(fixedHost());
        window->window->setUnreadAlerts(&*alerts);
    }

    // The server half listening on 127.0.0.1:8080.
    bool activateServer() {
        window->child<QLineEdit>("addressEdit")->setText("127.0.0.1");
        window->child<QPushButton>("activateButton")->click();
        return window->serverPanel().isActive();
    }

    NotificationStub service;
    BadgeListener badge;
    std::optional<dovarin::UnreadAlerts> alerts; // outlives the window that tells it
    std::optional<MainWindowFixture> window;
};

} // namespace

class NotifyWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<PrivateSessionBus> bus_;
    std::unique_ptr<AlertedWindow> window_;

    // The window and its services on this test's bus.
    AlertedWindow& openWindow(dovarin::UnreadAlerts::Timing timing = {100, 2000},
                              const std::function<void(NotificationStub&)>& setUp = {}) {
        window_ = std::make_unique<AlertedWindow>(*bus_, timing, setUp);
        return *window_;
    }

private slots:
    void initTestCase() {
        dovarin::setCueHook([](dovarin::Cue) {});
    }
    void cleanupTestCase() { dovarin::setCueHook({}); }
    void init() {
        bus_ = std::make_unique<PrivateSessionBus>();
        if (!bus_->isValid()) QSKIP("dbus-daemon did not start");
    }
    void cleanup() {
        window_.reset();
        bus_.reset();
    }

    void lineWhileInactiveIsNotifiedAndWithdrawnOnReturn_data();
    void lineWhileInactiveIsNotifiedAndWithdrawnOnReturn();
    void clickOnTheNotificationBringsTheWindowBack();
    void bodyIsTheLineAsTheInboxShowsIt_data();
    void bodyIsTheLineAsTheInboxShowsIt();
    void floodOfPeersIsOneNotification_data();
    void floodOfPeersIsOneNotification();
    void withoutSessionBusTheLogSaysSoOnce();
};

void NotifyWindowTest::lineWhileInactiveIsNotifiedAndWithdrawnOnReturn_data() {
    QTest::addColumn<bool>("minimize");
    QTest::newRow("another window has the focus") << false;
    QTest::newRow("minimized") << true;
}

void NotifyWindowTest::lineWhileInactiveIsNotifiedAndWithdrawnOnReturn() {
    QFETCH(bool, minimize);
    AlertedWindow& w = openWindow();
    QVERIFY(w.activateServer());
    MainWindowFixture& f = *w.window;
    const NotificationStub& service = w.service;
    const BadgeListener& badge = w.badge;

    // Seen as it arrives: the inbox and the cue are enough.
    nettest::RawPeer peer;
    QVERIFY(peer.sendLine("POSTE-2 (10:00:00)>>> vu"));
    QTRY_VERIFY(inboxText(f).contains("vu"));
    QTest::qWait(300);
    QCOMPARE(service.notifyCalls.size(), 0);

    QWidget other;
    if (minimize)
        f.window->showMinimized();
    else
        focusLeaves(f, other);
    QVERIFY(peer.sendLine("POSTE-2 (10:00:01)>>> On mange ? <b>&"));
    QTRY_COMPARE(service.notifyCalls.size(), 1);
    QVERIFY(inboxText(f).contains("On mange ?"));
    const NotifyCall call = service.notifyCalls.first();
    QCOMPARE(call.summary, "Nouveau message");
    QCOMPARE(call.body, "POSTE-2 (10:00:01)&gt;&gt;&gt; On mange ? &lt;b&gt;&amp;");
    QCOMPARE(call.actions, QStringList({"default", "Afficher"}));
    QVERIFY(peer.sendLine("POSTE-2 (10:00:02)>>> Alors ?"));
    QTRY_COMPARE(service.notifyCalls.size(), 2);
    QCOMPARE(service.notifyCalls[1].summary, "2 nouveaux messages");
    QCOMPARE(service.notifyCalls[1].replacesId, 41u);
    QTRY_COMPARE(badge.updates.size(), 2);
    QCOMPARE(badge.updates[1].count(), 2);
    // Never raised by a line: only the user brings it back.
    if (minimize)
        QVERIFY(f.window->isMinimized());
    else
        QVERIFY(other.isActiveWindow());

    if (minimize) f.window->showNormal();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window));
    QTRY_COMPARE(service.closeCalls, QList<uint>{41});
    QTRY_COMPARE(badge.updates.size(), 3);
    QVERIFY(!badge.updates[2].countVisible());
}

void NotifyWindowTest::clickOnTheNotificationBringsTheWindowBack() {
    AlertedWindow& w = openWindow();
    QVERIFY(w.activateServer());
    const MainWindowFixture& f = *w.window;
    NotificationStub& service = w.service;
    f.window->showMinimized();

    nettest::RawPeer peer;
    QVERIFY(peer.sendLine("POSTE-2 (10:00:00)>>> Tu es la ?"));
    QTRY_COMPARE(service.notifyCalls.size(), 1);
    QTest::qWait(100); // the id reaches the window's notifier
    service.emitActionInvoked(41, "default");
    QTRY_VERIFY(!f.window->isMinimized());
    QTRY_VERIFY(f.window->isActiveWindow());
    QTRY_COMPARE(service.closeCalls, QList<uint>{41});
}

void NotifyWindowTest::bodyIsTheLineAsTheInboxShowsIt_data() {
    QTest::addColumn<QByteArray>("sent"); // without its CR LF
    QTest::addColumn<QString>("shown");   // in the inbox
    QTest::addColumn<QString>("body");    // of the notification
    QTest::addColumn<bool>("markup");     // read by the notification daemon
    // The whole line, each symbol where the inbox has it: not cut at the NUL, no CR in the body.
    QTest::newRow("NUL and CR") << QByteArray("POSTE-2 (10:00:01)>>> avant") + '\0' + "apr\xE8s\rfin"
                                << QString::fromUtf8("POSTE-2 (10:00:01)>>> avant␀après␍fin")
                                << QString::fromUtf8("POSTE-2 (10:00:01)&gt;&gt;&gt; avant␀après␍fin") << true;
    QTest::newRow("markup and quotes")
        << QByteArray("A (1)>>> <i>\"x\"</i>") << QString("A (1)>>> <i>\"x\"</i>")
        << QString("A (1)&gt;&gt;&gt; &lt;i&gt;&quot;x&quot;&lt;/i&gt;") << true;
    // dunst with "markup = no": what it shows is the body itself.
    QTest::newRow("daemon that shows plain text")
        << QByteArray("A (1)>>> <b>x</b> &amp;") << QString("A (1)>>> <b>x</b> &amp;")
        << QString("A (1)>>> <b>x</b> &amp;") << false;
}

void NotifyWindowTest::bodyIsTheLineAsTheInboxShowsIt() {
    QFETCH(QByteArray, sent);
    QFETCH(QString, shown);
    QFETCH(QString, body);
    QFETCH(bool, markup);
    AlertedWindow& w = openWindow({100, 2000}, [&](NotificationStub& service) {
        if (!markup) service.capabilities = QStringList{"body", "actions"};
    });
    QVERIFY(w.activateServer());
    MainWindowFixture& f = *w.window;
    const NotificationStub& service = w.service;
    QWidget other;
    focusLeaves(f, other);

    nettest::RawPeer peer;
    QVERIFY(peer.sendLine(sent));
    QTRY_COMPARE(service.notifyCalls.size(), 1);
    QVERIFY2(inboxText(f).contains(shown + "\n"), qPrintable(inboxText(f)));
    QCOMPARE(service.notifyCalls.first().body, body);
}

void NotifyWindowTest::floodOfPeersIsOneNotification_data() {
    QTest::addColumn<bool>("hung");
    QTest::newRow("service answers") << false;
    QTest::newRow("service never answers") << true;
}

void NotifyWindowTest::floodOfPeersIsOneNotification() {
    QFETCH(bool, hung);
    // The program's own fold.
    AlertedWindow& w = openWindow({}, [&](NotificationStub& service) { service.hung = hung; });
    QVERIFY(w.activateServer());
    MainWindowFixture& f = *w.window;
    const NotificationStub& service = w.service;
    QWidget other;
    focusLeaves(f, other);

    // All connected first, then every line at once: a burst, not the pace of accepting peers.
    const int peers = 300;
    std::vector<std::unique_ptr<nettest::RawPeer>> connections;
    for (int i = 0; i < peers; ++i)
        connections.push_back(std::make_unique<nettest::RawPeer>());
    QTRY_COMPARE_WITH_TIMEOUT(f.peerCount(), peers, 60000);
    LoopGapMeter loop; // the window's event loop: the longest gap is the longest it was held
    for (int i = 0; i < peers; ++i)
        QVERIFY(
            connections[i]->sendLine(QByteArray("PEER-") + QByteArray::number(i) + " (10:00:00)>>> salut"));
    QTRY_COMPARE_WITH_TIMEOUT(inboxText(f).count("salut"), peers, 60000);
    const qint64 floodMs = loop.elapsedMs();
    // The update of the last fold still goes out, with the whole count.
    // (A service that never answers is asked what it reads first: no call may have come yet.)
    QTRY_COMPARE_WITH_TIMEOUT(service.notifyCalls.isEmpty() ? QString() : service.notifyCalls.last().summary,
                              QString("%1 nouveaux messages").arg(peers),
                              10000);
    const qint64 spanMs = loop.elapsedMs();
    QTest::qWait(2500);
    loop.stop();
    const qint64 longestGap = loop.longestGapMs();
    qInfo("%d peers: lines shown in %lld ms, %lld notification call(s) in %lld ms, event loop held "
          "%lld ms at most",
          peers, floodMs, qint64(service.notifyCalls.size()), spanMs, longestGap);
    // One at once, then at most one per 2 s fold.
    QVERIFY2(service.notifyCalls.size() <= spanMs / 2000 + 2,
             qPrintable(QString::number(service.notifyCalls.size())));
    // Waiting for the service even once would hold the loop for the call's whole bound (3 s).
    QVERIFY2(longestGap < 2000, qPrintable(QString::number(longestGap)));
    if (!hung)
        for (int i = 1; i < service.notifyCalls.size(); ++i)
            QCOMPARE(service.notifyCalls[i].replacesId, 41u);
}

// As the program starts on a desktop without a session bus: the window never hears of the bus,
// and the log says so once, with the address.
void NotifyWindowTest::withoutSessionBusTheLogSaysSoOnce() {
    const QByteArray address = QFile::encodeName("unix:path=" + QDir::tempPath() + "/no-such-bus");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QStringList printed;
    static QStringList* sink = nullptr;
    sink = &printed;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            *sink << QString::fromLatin1(context.category) + ": " + text;
        });
    MainWindowFixture f(fixedHost());
    bool joined = false;
    bool ended = false;
    dovarin::connectBus(
        QDBusConnection::SessionBus, f.window, [&](QDBusConnection) { joined = true; },
        [&] { ended = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ended, 5000);
    qInstallMessageHandler(previous);
    QVERIFY(!joined);
    QCOMPARE(printed.size(), 1);
    QVERIFY2(printed.first().startsWith("dovarin.desktop: no session bus at " + address),
             qPrintable(printed.first()));
}

QTEST_MAIN(NotifyWindowTest)
#include "test_notify_window.moc"
