#include "DesktopStubs.h"
#include "LoopGapMeter.h"
#include "PrivateSessionBus.h"

#include "desktop/DesktopBus.h"
#include "desktop/UnreadAlerts.h"

#include <QDBusConnectionInterface>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>

using namespace dovarin;

namespace {

AlertTexts testTexts() {
    return {[](int unread) { return unread == 1 ? QString("one unread") : QString("%1 unread").arg(unread); },
            "Show"};
}

// A private session bus with the desktop's services on it (a notification service, a listener
// for the badge), and the alerts under test on a connection of their own.
struct DesktopServices {
    PrivateSessionBus bus;
    NotificationStub service{bus.connect("service")};
    BadgeListener badge{bus.connect("launcher")};
    std::optional<UnreadAlerts> alerts;

    UnreadAlerts& startAlerts(UnreadAlerts::Timing timing) {
        return alerts.emplace(bus.connect("client"), testTexts(), timing);
    }
};

} // namespace

class UnreadAlertsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DesktopServices> desktop_;
    DesktopServices& d() { return *desktop_; }

private slots:
    void init() {
        desktop_ = std::make_unique<DesktopServices>();
        if (!d().bus.isValid()) QSKIP("dbus-daemon did not start");
        QVERIFY(d().service.isRegistered());
        QVERIFY(d().badge.isListening());
    }
    void cleanup() { desktop_.reset(); }

    void aLineWhileInactiveIsNotified();
    void bodyIsCutAndEscaped_data();
    void bodyIsCutAndEscaped();
    void bodyFollowsWhatTheServiceReads_data();
    void bodyFollowsWhatTheServiceReads();
    void capabilitiesAreAskedOncePerService();
    void aBurstIsOneNotificationUpdatedInPlace();
    void activationWithdrawsAndNextBurstIsNew();
    void dismissedNotificationIsNotUpdated();
    void clickOnTheNotificationAsksForTheWindow();
    void nothingWhileActive();
    void absentOrHungServiceNeitherBlocksNorFloodsTheLog_data();
    void absentOrHungServiceNeitherBlocksNorFloodsTheLog();
    void sessionBusIsJoinedWithoutWaiting();
};

void UnreadAlertsTest::aLineWhileInactiveIsNotified() {
    NotificationStub& service = d().service;
    BadgeListener& badge = d().badge;
    UnreadAlerts& alerts = d().startAlerts({200, 1000});
    alerts.lineShown("POSTE-2 (10:00:00)>>> <b>&");
    QTRY_COMPARE(service.notifyCalls.size(), 1);
    const NotifyCall call = service.notifyCalls.first();
    QCOMPARE(call.appName, "Dovarin");
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.appIcon, "io.github.dovarin.Dovarin");
    QCOMPARE(call.summary, "one unread");
    QCOMPARE(call.body, "POSTE-2 (10:00:00)&gt;&gt;&gt; &lt;b&gt;&amp;");
    QCOMPARE(call.actions, QStringList({"default", "Show"}));
    QCOMPARE(call.expireTimeout, -1);
    QCOMPARE(call.hints.value("desktop-entry").toString(), "io.github.dovarin.Dovarin");
    QCOMPARE(call.hints.value("category").toString(), "im.received");
    QCOMPARE(call.hints.value("suppress-sound"), QVariant(true));
    QCOMPARE(call.hints.value("urgency").metaType(), QMetaType::fromType<uchar>());
    QCOMPARE(call.hints.value("urgency").value<uchar>(), uchar(1));

    QTRY_COMPARE(badge.updates.size(), 1);
    QCOMPARE(badge.updates.first().path, "/io/github/dovarin/Dovarin/LauncherEntry");
    QCOMPARE(badge.updates.first().appUri, "application://io.github.dovarin.Dovarin.desktop");
    QCOMPARE(badge.updates.first().properties.value("count").metaType(), QMetaType::fromType<qlonglong>());
    QCOMPARE(badge.updates.first().count(), 1);
    QVERIFY(badge.updates.first().countVisible());
}

void UnreadAlertsTest::bodyIsCutAndEscaped_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("body"); // for a service that reads markup
    QTest::addColumn<QString>("text"); // for one that shows the text as it is
    const QString ellipsis(QChar(0x2026));
    const QString a200(200, 'a');
    QTest::newRow("plain") << "POSTE-2 (10:00:00)>>> salut"
                           << "POSTE-2 (10:00:00)&gt;&gt;&gt; salut"
                           << "POSTE-2 (10:00:00)>>> salut";
    QTest::newRow("markup") << "<b>x</b> &amp; <img src=y>"
                            << "&lt;b&gt;x&lt;/b&gt; &amp;amp; &lt;img src=y&gt;"
                            << "<b>x</b> &amp; <img src=y>";
    QTest::newRow("quotes") << "<a href=\"x\">'y'</a>"
                            << "&lt;a href=&quot;x&quot;&gt;'y'&lt;/a&gt;"
                            << "<a href=\"x\">'y'</a>";
    QTest::newRow("200 kept whole") << a200 << a200 << a200;
    QTest::newRow("201 cut to 200") << a200 + "b" << QString(199, 'a') + ellipsis << QString(199, 'a') + ellipsis;
    // Cut first, then escaped: an entity is never cut in half, and the user reads 200 characters.
    QTest::newRow("entity at the cut") << QString(198, 'a') + "&<>" << QString(198, 'a') + "&amp;" + ellipsis
                                       << QString(198, 'a') + "&" + ellipsis;
    // A character outside the BMP that straddles the cut goes whole.
    const QString clef = QString::fromUcs4(U"\U0001D11E");
    QTest::newRow("surrogate pair at the cut")
        << QString(198, 'a') + clef + "zz" << QString(198, 'a') + ellipsis << QString(198, 'a') + ellipsis;
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void UnreadAlertsTest::bodyIsCutAndEscaped() {
    QFETCH(QString, line);
    QFETCH(QString, body);
    QFETCH(QString, text);
    QCOMPARE(UnreadAlerts::notificationText(line), text);
    QCOMPARE(DesktopNotifier::bodyFor(UnreadAlerts::notificationText(line), true), body);
    QCOMPARE(DesktopNotifier::bodyFor(UnreadAlerts::notificationText(line), false), text);
}

// What the service says it reads decides the body: a daemon that shows text as it is gets the
// line itself, one that reads markup gets it escaped, and one that cannot say, or never does
// within the bound, gets it escaped too, the cause in the log.
void UnreadAlertsTest::bodyFollowsWhatTheServiceReads_data() {
    QTest::addColumn<std::optional<QStringList>>("capabilities");
    QTest::addColumn<bool>("neverAnswers");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("warning");
    const QString escaped = "&lt;b&gt;x&lt;/b&gt; &amp;amp;";
    QTest::newRow("reads markup") << std::optional(QStringList{"body", "body-markup"}) << false << escaped << "";
    QTest::newRow("shows plain text") << std::optional(QStringList{"body", "actions"}) << false
                                      << "<b>x</b> &amp;"
                                      << "";
    QTest::newRow("cannot say") << std::optional<QStringList>() << false << escaped
                                << "GetCapabilities failed: org.freedesktop.DBus.Error.UnknownMethod";
    QTest::newRow("never says") << std::optional(QStringList{"body"}) << true << escaped
                                << "GetCapabilities failed: org.freedesktop.DBus.Error.NoReply";
}

void UnreadAlertsTest::bodyFollowsWhatTheServiceReads() {
    QFETCH(std::optional<QStringList>, capabilities);
    QFETCH(bool, neverAnswers);
    QFETCH(QString, body);
    QFETCH(QString, warning);
    NotificationStub& service = d().service;
    service.capabilities = capabilities;
    service.capabilitiesHung = neverAnswers;
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^notifications: .*" + QRegularExpression::escape(warning)));
    UnreadAlerts& alerts = d().startAlerts({100, 500});

    alerts.lineShown("<b>x</b> &amp;");
    QTRY_COMPARE(service.notifyCalls.size(), 1);
    QCOMPARE(service.notifyCalls.first().body, body);
    // The next goes once the first was answered, so the log has said what it had to.
    alerts.lineShown("<b>x</b> &amp;");
    QTRY_COMPARE(service.notifyCalls.size(), 2);
    QCOMPARE(service.notifyCalls[1].body, body);
    QCOMPARE(service.capabilitiesCalls, 1);
}

// Asked once per daemon: not again for each line, and again when another daemon takes the name.
void UnreadAlertsTest::capabilitiesAreAskedOncePerService() {
    NotificationStub& plain = d().service;
    plain.capabilities = QStringList{"body"};
    UnreadAlerts& alerts = d().startAlerts({50, 1000});
    alerts.lineShown("<i>1</i>");
    QTRY_COMPARE(plain.notifyCalls.size(), 1);
    QTest::qWait(100);
    alerts.lineShown("<i>2</i>");
    QTRY_COMPARE(plain.notifyCalls.size(), 2);
    QCOMPARE(plain.notifyCalls[1].body, "<i>2</i>");
    QCOMPARE(plain.notifyCalls[1].replacesId, 41u);
    QCOMPARE(plain.capabilitiesCalls, 1);

    plain.leave();
    NotificationStub markup(d().bus.connect("another service"));
    QVERIFY(markup.isRegistered());
    QTRY_COMPARE(markup.capabilitiesCalls, 1);
    alerts.lineShown("<i>3</i>");
    QTRY_COMPARE(markup.notifyCalls.size(), 1);
    QCOMPARE(markup.notifyCalls[0].body, "&lt;i&gt;3&lt;/i&gt;");
    // The other daemon's id means nothing to this one.
    QCOMPARE(markup.notifyCalls[0].replacesId, 0u);
    QCOMPARE(plain.notifyCalls.size(), 2);
    QCOMPARE(markup.capabilitiesCalls, 1);
}

void UnreadAlertsTest::aBurstIsOneNotificationUpdatedInPlace() {
    NotificationStub& service = d().service;
    BadgeListener& badge = d().badge;
    const int foldMs = 300;
    UnreadAlerts& alerts = d().startAlerts({foldMs, 1000});

    for (int i = 1; i <= 10; ++i) {
        alerts.lineShown(QString("line %1").arg(i));
        QTest::qWait(5);
    }
    // The first line at once, the other nine folded into one update that still goes out.
    QTRY_COMPARE(service.notifyCalls.size(), 2);
    QTRY_COMPARE(badge.updates.size(), 2);
    QTest::qWait(3 * foldMs);
    QCOMPARE(service.notifyCalls.size(), 2);
    QCOMPARE(badge.updates.size(), 2);

    const NotifyCall first = service.notifyCalls[0];
    const NotifyCall last = service.notifyCalls[1];
    QCOMPARE(first.replacesId, 0u);
    QCOMPARE(first.body, "line 1");
    QCOMPARE(last.replacesId, 41u); // the id the stub returned
    QCOMPARE(last.summary, "10 unread");
    QCOMPARE(last.body, "line 10");
    // Timers may fire a little early; a second update right away would be far below this.
    QVERIFY2(last.atMs - first.atMs >= foldMs * 8 / 10, qPrintable(QString::number(last.atMs - first.atMs)));
    QCOMPARE(badge.updates[0].count(), 1);
    QCOMPARE(badge.updates[1].count(), 10);
    QVERIFY(badge.updates[1].countVisible());

    // A later line, after a quiet fold, updates the same notification at once.
    alerts.lineShown("line 11");
    QTRY_COMPARE(service.notifyCalls.size(), 3);
    QCOMPARE(service.notifyCalls[2].replacesId, 41u);
    QCOMPARE(service.notifyCalls[2].summary, "11 unread");
}

void UnreadAlertsTest::activationWithdrawsAndNextBurstIsNew() {
    NotificationStub& service = d().service;
    BadgeListener& badge = d().badge;
    UnreadAlerts& alerts = d().startAlerts({100, 1000});

    alerts.lineShown("one");
    alerts.lineShown("two");
    QTRY_COMPARE(service.notifyCalls.size(), 2);
    QTRY_COMPARE(badge.updates.size(), 2);

    alerts.setWindowActive(true);
    QTRY_COMPARE(service.closeCalls, QList<uint>{41});
    QTRY_COMPARE(badge.updates.size(), 3);
    QCOMPARE(badge.updates[2].count(), 0);
    QVERIFY(!badge.updates[2].countVisible());
    QCOMPARE(alerts.unread(), 0);

    alerts.setWindowActive(false);
    alerts.lineShown("three");
    QTRY_COMPARE(service.notifyCalls.size(), 3);
    QCOMPARE(service.notifyCalls[2].replacesId, 0u);
    QCOMPARE(service.notifyCalls[2].summary, "one unread");
    QCOMPARE(service.notifyCalls[2].body, "three");
    QTRY_COMPARE(badge.updates.size(), 4);
    QCOMPARE(badge.updates[3].count(), 1);
}

void UnreadAlertsTest::dismissedNotificationIsNotUpdated() {
    NotificationStub& service = d().service;
    UnreadAlerts& alerts = d().startAlerts({100, 1000});

    alerts.lineShown("one");
    QTRY_COMPARE(service.notifyCalls.size(), 1);
    QTest::qWait(50); // the reply reaches the notifier
    // Closed by another program's notification: not ours, so ours is still updated in place.
    service.emitClosed(7, 2);
    QTest::qWait(150);
    alerts.lineShown("two");
    QTRY_COMPARE(service.notifyCalls.size(), 2);
    QCOMPARE(service.notifyCalls[1].replacesId, 41u);

    service.emitClosed(41, 2); // the user dismissed ours
    QTest::qWait(150);
    alerts.lineShown("three");
    QTRY_COMPARE(service.notifyCalls.size(), 3);
    QCOMPARE(service.notifyCalls[2].replacesId, 0u);
    QCOMPARE(service.notifyCalls[2].summary, "3 unread");
    // Nothing left to withdraw of the dismissed one; the new one is.
    QTest::qWait(50);
    alerts.setWindowActive(true);
    QTRY_COMPARE(service.closeCalls, QList<uint>{42});
}

void UnreadAlertsTest::clickOnTheNotificationAsksForTheWindow() {
    NotificationStub& service = d().service;
    UnreadAlerts& alerts = d().startAlerts({100, 1000});
    QSignalSpy showRequested(&alerts, &UnreadAlerts::showRequested);

    alerts.lineShown("one");
    QTRY_COMPARE(service.notifyCalls.size(), 1);
    QTest::qWait(50);
    service.emitActionInvoked(41, "other");
    service.emitActionInvoked(7, "default");
    // A signal of another shape is not read in part: the id with a key of another type, or more.
    for (const QVariantList& arguments : {QVariantList{41u, 5}, QVariantList{41u, "default", "more"}}) {
        QDBusMessage odd = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                      "org.freedesktop.Notifications", "ActionInvoked");
        odd.setArguments(arguments);
        QVERIFY(d().bus.connect("service").send(odd));
    }
    QTest::qWait(100);
    QCOMPARE(showRequested.size(), 0);
    service.emitActionInvoked(41, "default");
    QTRY_COMPARE(showRequested.size(), 1);
}

void UnreadAlertsTest::nothingWhileActive() {
    NotificationStub& service = d().service;
    BadgeListener& badge = d().badge;
    UnreadAlerts& alerts = d().startAlerts({50, 1000});

    alerts.setWindowActive(true);
    for (int i = 0; i < 5; ++i)
        alerts.lineShown("seen");
    QTest::qWait(200);
    QCOMPARE(service.notifyCalls.size(), 0);
    QCOMPARE(service.closeCalls.size(), 0);
    QCOMPARE(badge.updates.size(), 0);
    QCOMPARE(alerts.unread(), 0);
}

// Every message Qt or the bus code would print while a row runs, after its category.
QStringList printed;
void recordMessage(QtMsgType, const QMessageLogContext& context, const QString& text) {
    printed << QString::fromLatin1(context.category) + ": " + text;
}

void UnreadAlertsTest::absentOrHungServiceNeitherBlocksNorFloodsTheLog_data() {
    QTest::addColumn<QString>("service");
    QTest::newRow("no session bus") << "none";
    QTest::newRow("no service on the bus") << "absent";
    QTest::newRow("service that never answers") << "hung";
}

void UnreadAlertsTest::absentOrHungServiceNeitherBlocksNorFloodsTheLog() {
    QFETCH(QString, service);
    NotificationStub* stub = nullptr;
    if (service == "hung") {
        stub = &d().service;
        stub->hung = true;
    } else {
        d().service.leave();
    }
    QDBusConnection client =
        service == "none"
            ? QDBusConnection::connectToBus(QString("unix:path=%1/no-bus").arg(QDir::tempPath()), "nowhere")
            : d().bus.connect("client");

    printed.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    // The window's life: lines while inactive, a look, lines again; a tick every 5 ms meanwhile.
    const int callTimeoutMs = 2000;
    UnreadAlerts alerts(client, testTexts(), {50, callTimeoutMs});
    LoopGapMeter loop;
    int shown = 0;
    QTimer lines;
    QObject::connect(&lines, &QTimer::timeout, [&] {
        alerts.lineShown(QString("line %1").arg(++shown));
        if (shown == 150) alerts.setWindowActive(true);
        if (shown == 160) alerts.setWindowActive(false);
        if (shown == 300) lines.stop();
    });
    lines.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(shown == 300, 20000);
    // A service that never answers is known to have failed once two calls have passed their bound
    // (what it reads, then the notification).
    if (service != "none") QTRY_VERIFY_WITH_TIMEOUT(!printed.isEmpty(), 3 * callTimeoutMs);
    QTest::qWait(100);
    const qint64 elapsed = loop.elapsedMs();
    loop.stop();
    const qint64 longestGap = loop.longestGapMs();
    qInstallMessageHandler(previous);

    qInfo("%s: longest event-loop gap %lld ms over %lld ms", qPrintable(service), longestGap, elapsed);
    // The service's failure is said once, not once a line; a connection that is not one is never
    // used, and the bus's join has said why.
    QCOMPARE(printed.size(), service == "none" ? 0 : 1);
    if (service != "none") {
        QVERIFY2(printed.first().startsWith("dovarin.desktop: notifications: Notify failed"),
                 qPrintable(printed.first()));
        QVERIFY2(!printed.first().contains("line"), qPrintable(printed.first()));
    }
    // The unread lines since the look are all counted.
    QCOMPARE(alerts.unread(), 300 - 160);
    // A wait for the service, even one, would show as a gap of the call's whole bound.
    QVERIFY2(longestGap < callTimeoutMs * 3 / 4, qPrintable(QString::number(longestGap)));
    if (stub) {
        // One call in flight at a time: a hung service sees one call per bound, not one per line.
        QVERIFY2(stub->notifyCalls.size() + stub->closeCalls.size() <= elapsed / callTimeoutMs + 2,
                 qPrintable(QString::number(stub->notifyCalls.size())));
        QVERIFY(!stub->notifyCalls.isEmpty());
    }
    if (service == "none") QDBusConnection::disconnectFromBus("nowhere");
}

// The session bus of the environment, joined on another thread; the connection arrives on the
// caller's. (Qt looks the session bus up once per process: the case without one is the window's
// test.)
void UnreadAlertsTest::sessionBusIsJoinedWithoutWaiting() {
    const PrivateSessionBus& bus = d().bus;
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const auto restore = qScopeGuard([&] { qputenv("DBUS_SESSION_BUS_ADDRESS", saved); });
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());

    QObject context;
    std::optional<QDBusConnection> joined;
    QThread* joinedOn = nullptr;
    connectBus(QDBusConnection::SessionBus, &context, [&](QDBusConnection connection) {
        joined = connection;
        joinedOn = QThread::currentThread();
    });
    QVERIFY(!joined); // not before the caller's event loop runs
    QTRY_VERIFY(joined.has_value());
    QCOMPARE(joinedOn, QThread::currentThread());
    QVERIFY(joined->interface()->isServiceRegistered("org.freedesktop.Notifications"));
}

QTEST_GUILESS_MAIN(UnreadAlertsTest)
#include "test_unread_alerts.moc"
