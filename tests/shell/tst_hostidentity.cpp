#include "core/HostIdentity.h"

#include <QTest>

using namespace dovarin;

class TestHostIdentity : public QObject {
    Q_OBJECT
private slots:
    void computerName();
    void resolve_data();
    void resolve();
    void unknownName();
    void ownAddress_data();
    void ownAddress();
    void ownNameUnresolvable();
};

void TestHostIdentity::computerName() {
    const std::string name = localComputerName();
    QVERIFY(!name.empty());
    QVERIFY(name.find('.') == std::string::npos);
}

void TestHostIdentity::resolve_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::newRow("localhost") << "localhost"
                               << "127.0.0.1";
    QTest::newRow("dotted literal") << "127.0.0.5"
                                    << "127.0.0.5";
    QTest::newRow("no leading zeros") << "10.0.0.7"
                                      << "10.0.0.7";
    QTest::newRow("192.168.1.5") << "192.168.1.5"
                                 << "192.168.1.5";
}

void TestHostIdentity::resolve() {
    QFETCH(QString, name);
    QFETCH(QString, address);
    QCOMPARE(QString::fromStdString(hostToIp(name.toStdString())), address);
}

void TestHostIdentity::unknownName() {
    QVERIFY_THROWS_EXCEPTION(HostNotFound, hostToIp("no-such-host.invalid"));
    QVERIFY_THROWS_EXCEPTION(HostNotFound, hostToIp(""));
}

using Interfaces = std::vector<NetInterface>;
Q_DECLARE_METATYPE(Interfaces)

void TestHostIdentity::ownAddress_data() {
    QTest::addColumn<QString>("resolved");
    QTest::addColumn<Interfaces>("interfaces");
    QTest::addColumn<QString>("address");
    const NetInterface lo{"lo", "127.0.0.1", true, true};
    const NetInterface eth{"eth0", "192.168.1.5", true, false};
    const NetInterface down{"eth1", "10.0.0.7", false, false};
    QTest::newRow("adapter address kept") << "192.168.1.5" << Interfaces{lo, eth} << "192.168.1.5";
    QTest::newRow("loopback alias replaced") << "127.0.1.1" << Interfaces{lo, eth} << "192.168.1.5";
    QTest::newRow("down interface skipped") << "127.0.1.1" << Interfaces{lo, down, eth} << "192.168.1.5";
    QTest::newRow("only loopback") << "127.0.1.1" << Interfaces{lo, down} << "127.0.1.1";
    QTest::newRow("no interfaces") << "127.0.1.1" << Interfaces{} << "127.0.1.1";
}

void TestHostIdentity::ownAddress() {
    QFETCH(QString, resolved);
    QFETCH(Interfaces, interfaces);
    QFETCH(QString, address);
    auto resolver = [&](const std::string&) { return resolved.toStdString(); };
    auto lister = [&] { return interfaces; };
    QCOMPARE(QString::fromStdString(ownServerAddress("POSTE-1", resolver, lister)), address);
}

void TestHostIdentity::ownNameUnresolvable() {
    auto resolver = [](const std::string& n) -> std::string { throw HostNotFound(n); };
    auto lister = [] { return Interfaces{{"eth0", "192.168.1.5", true, false}}; };
    QVERIFY_THROWS_EXCEPTION(HostNotFound, ownServerAddress("POSTE-1", resolver, lister));
}

QTEST_GUILESS_MAIN(TestHostIdentity)
#include "tst_hostidentity.moc"
