// The server's announcement and the browse for other servers, against a stub Avahi on a private
// bus: nothing here reaches a network.

#include "LoopGapMeter.h"
#include "PrivateSessionBus.h"
#include "StubAvahi.h"

#include "desktop/ServiceBrowser.h"
#include "desktop/ServicePublisher.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace dovarin;

class TestLanDiscovery : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void publishThenWithdraw();
    void nameConflictTakesAvahisName();
    void announcedAgainWhenAvahiComesBack();
    void browseKeepsServersWithAddresses();
    void ownAnnouncementIsNotListed();
    void absentOrSilentAvahiCostsNothing_data();
    void absentOrSilentAvahiCostsNothing();
    void refusedCallsAreRetried();

private:
    std::unique_ptr<PrivateSessionBus> bus_;
    QDBusConnection avahiSide() { return bus_->connect("avahi" + QString::number(++connections_)); }
    QDBusConnection programSide() { return bus_->connect("program" + QString::number(++connections_)); }
    int connections_ = 0;
};

void TestLanDiscovery::init() {
    bus_ = std::make_unique<PrivateSessionBus>();
    QVERIFY(bus_->isValid());
}

void TestLanDiscovery::cleanup() {
    bus_.reset();
}

void TestLanDiscovery::publishThenWithdraw() {
    StubAvahi avahi(avahiSide());
    auto publisher = std::make_unique<ServicePublisher>(programSide());
    QSignalSpy published(publisher.get(), &ServicePublisher::published);

    publisher->publish("POSTE-1", 8080, 3);

    QTRY_COMPARE(published.size(), 1);
    QVERIFY2(avahi.malformed.isEmpty(), qPrintable(avahi.malformed.join(", ")));
    QCOMPARE(published.first().first().toString(), QString("POSTE-1"));
    QCOMPARE(publisher->publishedName(), QString("POSTE-1"));
    QCOMPARE(avahi.members(), QStringList({"EntryGroupNew", "AddService", "Commit"}));
    const QVariantList add = avahi.callsOf("AddService").first().arguments;
    // interface, IPv4, no flags, name, type, default domain, own host, port, no TXT record
    QCOMPARE(add.mid(0, 8), QVariantList({3, 0, 0u, "POSTE-1", "_dovarin._tcp", "", "", quint16(8080)}));
    QCOMPARE(add.at(7).metaType(), QMetaType::fromType<quint16>()); // "q", as Avahi reads it
    QVERIFY(qvariant_cast<QDBusArgument>(add.at(8)).currentSignature() == "aay");

    publisher->withdraw();
    QTRY_COMPARE(avahi.members().last(), QString("Reset"));
    QVERIFY(publisher->publishedName().isEmpty());

    // The next activation reuses the group, on every interface this time.
    publisher->publish("POSTE-1", 8080, -1);
    QTRY_COMPARE(published.size(), 2);
    QCOMPARE(avahi.callsOf("EntryGroupNew").size(), 1);
    QCOMPARE(avahi.callsOf("AddService").last().arguments.first(), QVariant(-1));

    const QString group = avahi.callsOf("Commit").first().path;
    publisher.reset();
    QTRY_COMPARE(avahi.members().last(), QString("Free"));
    QCOMPARE(avahi.calls.last().path, group);
}

void TestLanDiscovery::nameConflictTakesAvahisName() {
    StubAvahi avahi(avahiSide());
    avahi.collideOnCommit = true;
    ServicePublisher publisher(programSide());
    QSignalSpy published(&publisher, &ServicePublisher::published);

    publisher.publish("POSTE-1", 8080);

    QTRY_COMPARE(published.size(), 1);
    QCOMPARE(publisher.publishedName(), QString("POSTE-1 #2"));
    QCOMPARE(avahi.callsOf("GetAlternativeServiceName").first().arguments, QVariantList({"POSTE-1"}));
    QCOMPARE(avahi.callsOf("AddService").last().arguments.at(3), QVariant("POSTE-1 #2"));
}

void TestLanDiscovery::announcedAgainWhenAvahiComesBack() {
    auto first = std::make_unique<StubAvahi>(avahiSide());
    ServicePublisher publisher(programSide());
    QSignalSpy published(&publisher, &ServicePublisher::published);
    publisher.publish("POSTE-1", 8080);
    QTRY_COMPARE(published.size(), 1);

    first.reset(); // Avahi stops: its groups are gone
    QTRY_VERIFY(publisher.publishedName().isEmpty());
    StubAvahi second(avahiSide());

    QTRY_COMPARE(published.size(), 2);
    QCOMPARE(second.members(), QStringList({"EntryGroupNew", "AddService", "Commit"}));
}

void TestLanDiscovery::browseKeepsServersWithAddresses() {
    StubAvahi avahi(avahiSide());
    avahi.addresses = {{"POSTE-2", "192.168.1.20"}, {"POSTE-3", "10.0.0.3"}, {"POSTE-6", "fe80::1"}};
    ServiceBrowser browser(programSide());
    QSignalSpy changed(&browser, &ServiceBrowser::namesChanged);
    // Prepared, then started: no result can come before the program listens for it.
    QTRY_COMPARE(avahi.members(), QStringList({"ServiceBrowserPrepare", "Start"}));
    QCOMPARE(avahi.calls.first().arguments, QVariantList({-1, 0, "_dovarin._tcp", "", 0u}));

    avahi.showService("POSTE-3");
    avahi.showService("POSTE-2");
    avahi.showService("POSTE-2", 0, 3); // the same server on a second interface
    avahi.showService("POSTE-4");       // does not resolve
    avahi.showService("POSTE-6");       // no IPv4 address
    QTRY_COMPARE(browser.names(), QStringList({"POSTE-2", "POSTE-3"}));
    QTRY_VERIFY(avahi.callsOf("ResolveService").size() >= 5);
    QVERIFY2(avahi.malformed.isEmpty(), qPrintable(avahi.malformed.join(", ")));
    const QVariantList resolve = avahi.callsOf("ResolveService").first().arguments;
    QCOMPARE(resolve, QVariantList({2, 0, "POSTE-3", "_dovarin._tcp", "local", 0, 0u}));

    const Resolver lookup = browser.resolver();
    QCOMPARE(lookup("poste-2").address, std::string("192.168.1.20")); // the LAN's names ignore case
    QCOMPARE(lookup("POSTE-3").address, std::string("10.0.0.3"));
    QVERIFY(!lookup("POSTE-4"));

    avahi.removeService("POSTE-3");
    avahi.removeService("POSTE-2", 3);
    QTRY_COMPARE(browser.names(), QStringList({"POSTE-2"}));
    QVERIFY(!lookup("POSTE-3"));
    QCOMPARE(changed.last().first().toStringList(), QStringList({"POSTE-2"}));
}

void TestLanDiscovery::ownAnnouncementIsNotListed() {
    StubAvahi avahi(avahiSide());
    avahi.addresses = {{"POSTE-1", "192.168.1.5"}, {"POSTE-2", "192.168.1.20"}};
    ServiceBrowser browser(programSide());
    QTRY_COMPARE(avahi.callsOf("Start").size(), 1);

    avahi.showService("POSTE-1", 16 | 8); // ours, and so local
    avahi.showService("POSTE-2");

    QTRY_COMPARE(browser.names(), QStringList({"POSTE-2"}));
    QVERIFY(!browser.resolver()("POSTE-1"));
}

void TestLanDiscovery::absentOrSilentAvahiCostsNothing_data() {
    QTest::addColumn<QString>("avahi");
    QTest::newRow("no bus") << "no bus";
    QTest::newRow("no Avahi on the bus") << "absent";
    QTest::newRow("Avahi never answers") << "silent";
}

void TestLanDiscovery::absentOrSilentAvahiCostsNothing() {
    QFETCH(QString, avahi);
    std::unique_ptr<StubAvahi> stub;
    if (avahi == "silent") stub = std::make_unique<StubAvahi>(avahiSide(), false);
    const QDBusConnection bus =
        avahi == "no bus" ? QDBusConnection::connectToBus("unix:path=/nonexistent", "none") : programSide();

    LoopGapMeter loop;
    ServicePublisher publisher(bus);
    ServiceBrowser browser(bus);
    publisher.publish("POSTE-1", 8080);
    publisher.withdraw();
    publisher.publish("POSTE-1", 8080);
    const qint64 calling = loop.elapsedMs();
    QTest::qWait(400);
    const qint64 longestGap = loop.longestGapMs();

    qInfo("%s: the calls took %lld ms, longest event-loop gap %lld ms", qPrintable(avahi), calling,
          longestGap);
    // Waiting on one call would hold the loop for the call's bound (5 s).
    QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
    QVERIFY(browser.names().isEmpty());
    QVERIFY(publisher.publishedName().isEmpty());
    if (stub) {
        // The calls were made and are still waiting, which costs the program nothing.
        QTRY_VERIFY(stub->members().contains("EntryGroupNew"));
        QVERIFY(stub->members().contains("ServiceBrowserPrepare"));
    }
    if (avahi == "no bus") QDBusConnection::disconnectFromBus("none");
}

void TestLanDiscovery::refusedCallsAreRetried() {
    StubAvahi avahi(avahiSide());
    avahi.refuseNext = 3; // the group's creation, and its first two retries
    ServicePublisher publisher(programSide());
    QSignalSpy published(&publisher, &ServicePublisher::published);

    publisher.publish("POSTE-1", 8080);

    QTRY_COMPARE_WITH_TIMEOUT(published.size(), 1, 20000);
    QCOMPARE(publisher.publishedName(), QString("POSTE-1"));
    QCOMPARE(avahi.members(), QStringList({"EntryGroupNew", "EntryGroupNew", "EntryGroupNew", "EntryGroupNew",
                                           "AddService", "Commit"}));

    // A refused withdrawal is tried again too: an inactive server is not left announced.
    avahi.refuseNext = 1;
    publisher.withdraw();
    QTRY_COMPARE_WITH_TIMEOUT(avahi.callsOf("Reset").size(), 2, 20000); // refused, then again
    QCOMPARE(avahi.members().last(), QString("Reset"));
}

QTEST_GUILESS_MAIN(TestLanDiscovery)
#include "test_lan_discovery.moc"
