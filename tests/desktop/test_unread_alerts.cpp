#include "DesktopStubs.h"
#include "PrivateSessionBus.h"

#include "desktop/UnreadAlerts.h"

#include <QtTest>

using namespace dovarin;

namespace {

AlertTexts testTexts() {
    return {[](int unread) { return unread == 1 ? QString("one unread") : QString("%1 unread").arg(unread); },
            "Show"};
}

} // namespace

class UnreadAlertsTest : public QObject {
    Q_OBJECT
private slots:
    void aLineWhileInactiveIsNotified();
};

void UnreadAlertsTest::aLineWhileInactiveIsNotified() {
    PrivateSessionBus bus;
    if (!bus.isValid()) QSKIP("dbus-daemon did not start");
    NotificationStub service(bus.connect("service"));
    QVERIFY(service.isRegistered());
    BadgeListener badge(bus.connect("launcher"));
    QVERIFY(badge.isListening());

    UnreadAlerts alerts(bus.connect("client"), testTexts(), {200, 1000});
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
    QCOMPARE(badge.updates.first().appUri, "application://io.github.dovarin.Dovarin.desktop");
    QCOMPARE(badge.updates.first().properties.value("count").metaType(), QMetaType::fromType<qlonglong>());
    QCOMPARE(badge.updates.first().count(), 1);
    QVERIFY(badge.updates.first().countVisible());
}

QTEST_GUILESS_MAIN(UnreadAlertsTest)
#include "test_unread_alerts.moc"
