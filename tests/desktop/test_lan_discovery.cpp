// The server's announcement and the browse for other servers, against a stub Avahi on a private
// bus: nothing here reaches a network.

#include "LoopGapMeter.h"
#include "PrivateSessionBus.h"
#include "MainWindowFixture.h"
#include "StubAvahi.h"

#include "desktop/ServiceBrowser.h"
#include "desktop/ServicePublisher.h"

#include "core/HostIdentity.h"

#include <QElapsedTimer>
#include <QRegularExpression>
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
    void nameClashTakesAComputerName();
    void alternativeNames_data();
    void alternativeNames();
    void announcedAgainWhenAvahiComesBack();
    void browseKeepsServersWithAddresses();
    void ownAnnouncementIsNotListed();
    void absentOrSilentAvahiCostsNothing_data();
    void absentOrSilentAvahiCostsNothing();
    void refusedCallsAreRetried();
    void floodHidesNeitherRealServerNorOwnAnnouncement();
    void servicesKeptAreCapped();
    void announcedNamesAndAddresses_data();
    void announcedNamesAndAddresses();
    void nameTwoHostsAnnounce();
    void announcedUnderTheLanName_data();
    void announcedUnderTheLanName();
    void followsTheHostRenamed();
    void windowShowsTheLanName();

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
    QCOMPARE(avahi.members(), QStringList({"GetHostName", "EntryGroupNew", "AddService", "Commit"}));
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

// Avahi's "POSTE-1 #2" would be left out by every browser: the name taken must pass their filter.
// Two clashes in a row give one warning, and Avahi is not asked for a name.
void TestLanDiscovery::nameClashTakesAComputerName() {
    StubAvahi avahi(avahiSide());
    avahi.collidingCommits = 2;
    ServicePublisher publisher(programSide());
    QSignalSpy published(&publisher, &ServicePublisher::published);

    QTest::ignoreMessage(
        QtWarningMsg,
        "Avahi: the name POSTE-1 is already announced on the LAN; announcing POSTE-1-2 instead");
    QTest::failOnWarning(QRegularExpression("."));
    publisher.publish("POSTE-1", 8080);

    QTRY_COMPARE(published.size(), 1);
    QCOMPARE(publisher.publishedName(), QString("POSTE-1-3"));
    QVERIFY(isPlausibleComputerName(publisher.publishedName().toStdString()));
    QVERIFY(avahi.callsOf("GetAlternativeServiceName").isEmpty());
    QStringList announced;
    for (const auto& call : avahi.callsOf("AddService"))
        announced << call.arguments.at(3).toString();
    QCOMPARE(announced, QStringList({"POSTE-1", "POSTE-1-2", "POSTE-1-3"}));

    // A new activation starts again from the computer's own name.
    publisher.publish("POSTE-1", 8080);
    QTRY_COMPARE(published.size(), 2);
    QCOMPARE(publisher.publishedName(), QString("POSTE-1"));
}

void TestLanDiscovery::alternativeNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("clashes");
    QTest::addColumn<QString>("alternative");
    QTest::newRow("first clash") << "alicepc" << 1 << "alicepc-2";
    QTest::newRow("ninth clash") << "alicepc" << 9 << "alicepc-10";
    QTest::newRow("15 characters, cut") << "ABCDEFGHIJKLMNO" << 1 << "ABCDEFGHIJKLM-2";
    QTest::newRow("13 characters, fits") << "ABCDEFGHIJKLM" << 1 << "ABCDEFGHIJKLM-2";
    QTest::newRow("cut more for a longer number") << "ABCDEFGHIJKLM" << 99 << "ABCDEFGHIJK-100";
    QTest::newRow("all digits stays a name") << "1234" << 1 << "1234-2";
    QTest::newRow("one character") << "a" << 1 << "a-2";
}

void TestLanDiscovery::alternativeNames() {
    QFETCH(QString, name);
    QFETCH(int, clashes);
    QFETCH(QString, alternative);
    QCOMPARE(alternativeServiceName(name, clashes), alternative);
    QVERIFY(isPlausibleComputerName(alternative.toStdString()));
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
    QCOMPARE(second.members(), QStringList({"GetHostName", "EntryGroupNew", "AddService", "Commit"}));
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
    QCOMPARE(avahi.members(), QStringList({"GetHostName", "EntryGroupNew", "EntryGroupNew", "EntryGroupNew",
                                           "EntryGroupNew", "AddService", "Commit"}));

    // A refused withdrawal is tried again too: an inactive server is not left announced.
    avahi.refuseNext = 1;
    publisher.withdraw();
    QTRY_COMPARE_WITH_TIMEOUT(avahi.callsOf("Reset").size(), 2, 20000); // refused, then again
    QCOMPARE(avahi.members().last(), QString("Reset"));
}

// A host floods the LAN with announcements that resolve slowly, or not at all (Avahi gives up after
// 5 s; the stub after a shorter time, so that the test stays short).
void TestLanDiscovery::floodHidesNeitherRealServerNorOwnAnnouncement() {
    StubAvahi avahi(avahiSide());
    avahi.unresolvedDelayMs = 100;
    avahi.addresses = {{"POSTE-REEL", "192.168.1.30"}};
    // One connection for both, as the program has: the bus counts pending calls per connection.
    const QDBusConnection program = programSide();
    ServiceBrowser browser(program);
    ServicePublisher publisher(program);
    QSignalSpy published(&publisher, &ServicePublisher::published);
    QTRY_COMPARE(avahi.callsOf("Start").size(), 1);

    // A call the bus refused (it allows 128 pending calls per connection) would be a warning.
    QTest::failOnWarning(QRegularExpression("Avahi: .* failed"));
    LoopGapMeter loop;
    for (int i = 0; i < 200; ++i)
        avahi.showService(QString("LEURRE-%1").arg(i, 3, 10, QChar('0')));
    avahi.showService("POSTE-REEL");
    publisher.publish("POSTE-1", 8080);

    QTRY_VERIFY_WITH_TIMEOUT(!published.isEmpty(), 30000);
    const qint64 announcedAfter = loop.elapsedMs();
    QTRY_COMPARE_WITH_TIMEOUT(browser.names(), QStringList({"POSTE-REEL"}), 30000);
    const qint64 offeredAfter = loop.elapsedMs();
    QCOMPARE(browser.resolver()("POSTE-REEL").address, std::string("192.168.1.30"));
    QCOMPARE(avahi.refusedPastLimit, 0);
    QVERIFY2(avahi.mostPending <= ServiceBrowser::kMaxResolving,
             qPrintable(QString::number(avahi.mostPending)));

    // The flood is tried a few times, then dropped: what is kept is the real server.
    QTRY_COMPARE_WITH_TIMEOUT(browser.servicesSeen(), std::size_t(1), 60000);
    const qint64 longestGap = loop.longestGapMs();
    const qsizetype resolves = avahi.callsOf("ResolveService").size();
    qInfo("200 slow announcements: ours announced after %lld ms, the real server offered after %lld ms, "
          "the flood dropped after %lld ms and %lld resolves; longest event-loop gap %lld ms",
          announcedAfter, offeredAfter, loop.elapsedMs(), qlonglong(resolves), longestGap);
    QCOMPARE(resolves, qsizetype(200 * ServiceBrowser::kMaxResolveAttempts + 1));
    QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));

    // Announced again, a dropped service is resolved again.
    avahi.addresses.insert("LEURRE-007", "192.168.1.31");
    avahi.removeService("LEURRE-007");
    avahi.showService("LEURRE-007");
    QTRY_COMPARE(browser.names(), QStringList({"LEURRE-007", "POSTE-REEL"}));
}

void TestLanDiscovery::servicesKeptAreCapped() {
    StubAvahi avahi(avahiSide());
    const int cap = int(ServiceBrowser::kMaxServicesSeen);
    for (int i = 0; i < cap; ++i)
        avahi.addresses.insert(QString("P%1").arg(i, 4, 10, QChar('0')),
                               QString("10.0.%1.%2").arg(i / 200).arg(i % 200 + 1));
    avahi.addresses.insert("NOUVEAU", "10.9.0.1");
    ServiceBrowser browser(programSide());
    QTRY_COMPARE(avahi.callsOf("Start").size(), 1);

    for (int i = 0; i < cap; ++i)
        avahi.showService(QString("P%1").arg(i, 4, 10, QChar('0')));
    QTRY_COMPARE_WITH_TIMEOUT(browser.names().size(), cap, 60000);
    avahi.showService("NOUVEAU"); // past the cap: dropped, the ones kept stay
    avahi.removeService("P0000");
    QTRY_COMPARE(browser.servicesSeen(), std::size_t(cap - 1));
    QVERIFY(!browser.names().contains("NOUVEAU"));
    QVERIFY(!browser.resolver()("NOUVEAU"));

    avahi.showService("NOUVEAU"); // room again
    QTRY_VERIFY(browser.names().contains("NOUVEAU"));
    QCOMPARE(browser.servicesSeen(), std::size_t(cap));
}

void TestLanDiscovery::announcedNamesAndAddresses_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("offered");
    QTest::newRow("computer name") << "POSTE-7"
                                   << "192.168.1.7" << true;
    QTest::newRow("link-local address") << "POSTE-7"
                                        << "169.254.3.4" << true;
    QTest::newRow("zero-width space") << QString("POSTE-2") + QChar(0x200B) << "192.168.1.7" << false;
    QTest::newRow("right-to-left override") << QString("POS") + QChar(0x202E) + "ET-2"
                                            << "192.168.1.7" << false;
    QTest::newRow("Cyrillic O") << QString("P") + QChar(0x041E) + "STE-2"
                                << "192.168.1.7" << false;
    QTest::newRow("line break") << "POSTE\n2"
                                << "192.168.1.7" << false;
    QTest::newRow("16 characters") << "POSTE-DE-JEANNE2"
                                   << "192.168.1.7" << false;
    QTest::newRow("unspecified") << "POSTE-7"
                                 << "0.0.0.0" << false;
    QTest::newRow("broadcast") << "POSTE-7"
                               << "255.255.255.255" << false;
    QTest::newRow("multicast") << "POSTE-7"
                               << "224.0.0.1" << false;
    QTest::newRow("loopback alias") << "POSTE-7"
                                    << "127.0.0.7" << false;
    QTest::newRow("IPv6") << "POSTE-7"
                          << "fe80::1" << false;
}

void TestLanDiscovery::announcedNamesAndAddresses() {
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(bool, offered);
    StubAvahi avahi(avahiSide());
    avahi.addresses = {{name, address}, {"POSTE-2", "192.168.1.20"}};
    ServiceBrowser browser(programSide());
    QTRY_COMPARE(avahi.callsOf("Start").size(), 1);

    avahi.showService(name);
    avahi.showService("POSTE-2"); // resolved after the one tried, which has then been answered
    QTRY_VERIFY(browser.names().contains("POSTE-2"));

    QCOMPARE(browser.names().contains(name), offered);
    const LookupResult found = browser.resolver()(name.toStdString());
    QCOMPARE(bool(found), offered);
    if (offered) QCOMPARE(QString::fromStdString(found.address), address);
    // Nothing the host could write with it is looked up as a similar name either.
    QCOMPARE(bool(browser.resolver()("POSTE-7")), offered);
}

void TestLanDiscovery::nameTwoHostsAnnounce() {
    StubAvahi avahi(avahiSide());
    avahi.addresses = {{"POSTE-7@2", "192.168.1.7"},
                       {"POSTE-7@3", "10.0.0.7"},
                       {"alice", "192.168.1.10"},
                       {"ALICE", "192.168.1.11"}};
    ServiceBrowser browser(programSide());
    QTRY_COMPARE(avahi.callsOf("Start").size(), 1);
    const Resolver lookup = browser.resolver();

    avahi.showService("POSTE-7", 0, 2);
    QTRY_COMPARE(browser.names(), QStringList({"POSTE-7"}));
    avahi.showService("POSTE-7", 0, 3); // a second host, the same name
    avahi.showService("alice");
    avahi.showService("ALICE");
    QTRY_COMPARE(browser.names().size(), 3);

    // Offered once, with the address of the first one seen.
    QCOMPARE(browser.names().count("POSTE-7"), 1);
    QCOMPARE(lookup("POSTE-7").address, std::string("192.168.1.7"));
    QCOMPARE(lookup("poste-7").address, std::string("192.168.1.7"));
    // An exact match first; otherwise, without regard to case, the first one seen.
    QCOMPARE(lookup("ALICE").address, std::string("192.168.1.11"));
    QCOMPARE(lookup("alice").address, std::string("192.168.1.10"));
    QCOMPARE(lookup("Alice").address, std::string("192.168.1.10"));

    avahi.removeService("POSTE-7", 2); // the first leaves: the other takes the name
    QTRY_COMPARE(lookup("POSTE-7").address, std::string("10.0.0.7"));
    QCOMPARE(browser.names().count("POSTE-7"), 1);
}

// The name announced is the one the LAN reaches this computer by: Avahi's host name, cut to a
// computer name's length; a clash's new name is neither the name itself nor a name another
// computer's host holds.
void TestLanDiscovery::announcedUnderTheLanName_data() {
    QTest::addColumn<QString>("hostName");   // as Avahi gives it; empty: it does not
    QTest::addColumn<QStringList>("held");   // other computers' host names
    QTest::addColumn<int>("clashes");        // commits the LAN refuses
    QTest::addColumn<QStringList>("announced");
    QTest::addColumn<QString>("warning");
    QTest::newRow("renamed by Avahi") << "alicepc-2" << QStringList{} << 0 << QStringList{"alicepc-2"} << "";
    QTest::newRow("Avahi does not say") << "" << QStringList{} << 0 << QStringList{"alicepc"} << "";
    QTest::newRow("Avahi's name is no computer's")
        << "alice pc" << QStringList{} << 0 << QStringList{"alicepc"}
        << "Avahi: its host name is not one a computer can have; left aside";
    QTest::newRow("long name cut, its number kept")
        << "abcdefghijklmno-2" << QStringList{} << 0 << QStringList{"abcdefghijklm-2"} << "";
    QTest::newRow("cut name another computer's host holds")
        << "abcdefghijklmno-2" << QStringList{"abcdefghijklm-2"} << 0 << QStringList{"abcdefghijklm-3"} << "";
    QTest::newRow("clash: another computer's host name skipped")
        << "alicepc" << QStringList{"alicepc-2"} << 1 << QStringList{"alicepc", "alicepc-3"}
        << "Avahi: the name alicepc is already announced on the LAN; announcing alicepc-3 instead";
    QTest::newRow("clash of a name that ends as an alternative")
        << "abcdefghijklm-2" << QStringList{} << 1 << QStringList{"abcdefghijklm-2", "abcdefghijklm-3"}
        << "Avahi: the name abcdefghijklm-2 is already announced on the LAN; announcing abcdefghijklm-3 instead";
}

void TestLanDiscovery::announcedUnderTheLanName() {
    QFETCH(QString, hostName);
    QFETCH(QStringList, held);
    QFETCH(int, clashes);
    QFETCH(QStringList, announced);
    QFETCH(QString, warning);
    StubAvahi avahi(avahiSide());
    avahi.hostName = hostName;
    for (const QString& name : held)
        avahi.hostAddresses.insert(name + ".local", "169.254.77.20");
    avahi.collidingCommits = clashes;
    if (!warning.isEmpty()) QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QTest::failOnWarning(QRegularExpression("."));
    ServicePublisher publisher(programSide());
    QSignalSpy published(&publisher, &ServicePublisher::published);
    // Avahi's answer taken first (an answer that changes nothing may come later).
    QTRY_COMPARE(publisher.lanName(), isPlausibleHostName(hostName) ? fittedServiceName(hostName) : QString());

    publisher.publish("alicepc", 8080);

    QTRY_COMPARE(published.size(), 1);
    QCOMPARE(publisher.publishedName(), announced.last());
    QCOMPARE(publisher.lanName(), announced.last());
    QVERIFY(isPlausibleComputerName(publisher.lanName().toStdString()));
    QStringList names;
    for (const auto& call : avahi.callsOf("AddService"))
        names << call.arguments.at(3).toString();
    QCOMPARE(names, announced);
}

// Avahi renames the host while the program runs (a computer of that name came to the LAN): the
// announcement and the name told follow it.
void TestLanDiscovery::followsTheHostRenamed() {
    StubAvahi avahi(avahiSide());
    avahi.hostName = "alicepc";
    ServicePublisher publisher(programSide());
    QSignalSpy told(&publisher, &ServicePublisher::lanNameChanged);
    QTRY_COMPARE(publisher.lanName(), QString("alicepc"));
    QSignalSpy published(&publisher, &ServicePublisher::published);
    publisher.publish("alicepc", 8080);
    QTRY_COMPARE(published.size(), 1);

    avahi.renameHost("alicepc-2");

    QTRY_COMPARE(published.size(), 2);
    QCOMPARE(publisher.publishedName(), QString("alicepc-2"));
    QCOMPARE(told.last().first().toString(), QString("alicepc-2"));
    QCOMPARE(avahi.callsOf("AddService").last().arguments.at(3).toString(), QString("alicepc-2"));

    // Withdrawn, the computer is still known by Avahi's name; Avahi gone, by its own.
    publisher.withdraw();
    QCOMPARE(publisher.lanName(), QString("alicepc-2"));
    avahi.leave();
    QTRY_VERIFY(publisher.lanName().isEmpty());
}

// "Nom serveur local" shows the name the LAN knows, and follows it. The computer's own name,
// once the LAN knows this computer by another, leads to the computer that has it there, not to
// this one's loopback (as /etc/hosts maps it).
void TestLanDiscovery::windowShowsTheLanName() {
    StubAvahi avahi(avahiSide());
    avahi.hostName = "POSTE-1-2";
    ServicePublisher publisher(programSide());
    HostServices host = fixedHost();
    host.resolve = [](const std::string& name) -> LookupResult {
        if (name == "POSTE-1") return std::string("127.0.1.1");
        return {};
    };
    auto lanServers = std::make_shared<LanServerTable>();
    lanServers->replace({{"POSTE-1", "192.168.1.9"}}); // the first POSTE-1, announced
    MainWindowFixture window(host, true, LanDiscovery{&publisher, nullptr}, lanServers);
    auto* shown = window.child<QLineEdit>("localNameEdit");
    const auto addressFoundFor = [&](const QString& name) {
        auto* field = window.child<QLineEdit>("remoteNameEdit");
        focusOn(field);
        field->setText(name);
        window.child<QLineEdit>("remoteAddressEdit")->clear();
        QTest::keyClick(field, Qt::Key_Tab);
        if (!QTest::qWaitFor([&] { return !window.clientPanel().isBusy(); }, 5000)) return QString("(busy)");
        return window.child<QLineEdit>("remoteAddressEdit")->text();
    };

    QTRY_COMPARE(shown->text(), QString("POSTE-1-2"));
    QCOMPARE(addressFoundFor("POSTE-1"), QString("192.168.1.9"));
    avahi.renameHost("POSTE-1-3");
    QTRY_COMPARE(shown->text(), QString("POSTE-1-3"));
    avahi.leave();
    QTRY_COMPARE(shown->text(), QString("POSTE-1")); // the computer's own, without Avahi
    QCOMPARE(addressFoundFor("POSTE-1"), QString("127.0.1.1"));
}

QTEST_MAIN(TestLanDiscovery)
#include "test_lan_discovery.moc"
