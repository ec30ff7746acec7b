/*
 * Checks how names and IPv4 addresses are looked up, read and judged, and how the process
 * listening on a TCP port is found. Most tests are tables: a slot ending in _data fills the rows,
 * and the slot of the same name runs once for each row and fetches its columns. Where the code
 * under test takes a resolver, an interface list or a proc directory as an argument, the tests
 * pass made-up ones, so those results do not depend on the machine. The computer name, plain
 * lookups and the search for this process's own listener run against the real system, and the last
 * of these needs Linux's /proc.
 */
#include "core/HostIdentity.h"
#include "core/PortHolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

using namespace dovarin;

class TestHostIdentity : public QObject {
    Q_OBJECT
private slots:
    void computerName();
    void resolve_data();
    void resolve();
    void unknownName();
    void dottedQuad_data();
    void dottedQuad();
    void ownAddress_data();
    void ownAddress();
    void ownNameUnresolvable();
    void lanFallback_data();
    void lanFallback();
    void announcedInterface_data();
    void announcedInterface();
    void portHolderOfOwnListener_data();
    void portHolderOfOwnListener();
    void portHolderFromProcTables();
    void announcedName_data();
    void announcedName();
    void announcedAddress_data();
    void announcedAddress();
};

void TestHostIdentity::computerName() {
    // The name comes from the machine running the test, so only its shape can be checked: present,
    // and without a domain part.
    const std::string name = localComputerName();
    QVERIFY(!name.empty());
    QVERIFY(name.find('.') == std::string::npos);
}

void TestHostIdentity::resolve_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    // The one row that needs a name looked up; the machine must map localhost to 127.0.0.1. The
    // others are literals that must come back unchanged.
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
    QCOMPARE(QString::fromStdString(hostToIp(name.toStdString()).address), address);
}

void TestHostIdentity::unknownName() {
    // The .invalid domain is reserved and never registered, so this name cannot start to resolve
    // one day. Empty text must report the same error as an unknown name.
    QCOMPARE(hostToIp("no-such-host.invalid").error, LookupError::NotFound);
    QCOMPARE(hostToIp("").error, LookupError::NotFound);
}

// The one reading of typed address text, for the server's binding and the client's connect
// alike: decimal, as a user types it, so leading zeros neither refuse the address nor turn it
// octal as the system's resolver would.
void TestHostIdentity::dottedQuad_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // empty: not an address
    QTest::newRow("plain") << "192.168.1.5"
                           << "192.168.1.5";
    QTest::newRow("leading zeros") << "127.000.000.001"
                                   << "127.0.0.1";
    // Read as octal, 010 would be 8 and 08 would be no number at all, so only a decimal reading of
    // each field gives 10.0.0.8.
    QTest::newRow("leading zero is not octal") << "010.0.0.08"
                                               << "10.0.0.8";
    QTest::newRow("highest") << "255.255.255.255"
                             << "255.255.255.255";
    QTest::newRow("field over 255") << "127.0.0.256"
                                    << "";
    QTest::newRow("three fields") << "127.0.1"
                                  << "";
    QTest::newRow("five fields") << "127.0.0.1.1"
                                 << "";
    QTest::newRow("empty field") << "127..0.1"
                                 << "";
    QTest::newRow("trailing dot") << "127.0.0.1."
                                  << "";
    QTest::newRow("sign") << "+127.0.0.1"
                          << "";
    QTest::newRow("blank after") << "127.0.0.1 "
                                 << "";
    QTest::newRow("one number") << "2130706433"
                                << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestHostIdentity::dottedQuad() {
    QFETCH(QString, text);
    QFETCH(QString, address);
    const std::optional<std::uint32_t> value = parseIpv4(text.toStdString());
    // Settles the refused rows: their address column is empty, so the parser must return no value
    // and the block below is skipped.
    QCOMPARE(value.has_value(), !address.isEmpty());
    if (value) {
        const std::uint32_t v = *value;
        QCOMPARE(QString("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 255).arg((v >> 8) & 255).arg(v & 255),
                 address);
    }
}

using Interfaces = std::vector<NetInterface>;
// Qt must know the type before it can be a column of a test table, so this has to stand ahead of
// the first addColumn and QFETCH that use it.
Q_DECLARE_METATYPE(Interfaces)

void TestHostIdentity::ownAddress_data() {
    QTest::addColumn<QString>("resolved");
    QTest::addColumn<Interfaces>("interfaces");
    QTest::addColumn<QString>("address");
    // After name and address come two flags: whether the interface is up, then whether it is
    // loopback. The rows below combine these three so that each reason for passing over an
    // interface occurs.
    const NetInterface lo{"lo", "127.0.0.1", true, true};
    const NetInterface eth{"eth0", "192.168.1.5", true, false};
    const NetInterface down{"eth1", "10.0.0.7", false, false};
    QTest::newRow("adapter address kept") << "192.168.1.5" << Interfaces{lo, eth} << "192.168.1.5";
    QTest::newRow("loopback alias replaced") << "127.0.1.1" << Interfaces{lo, eth} << "192.168.1.5";
    QTest::newRow("down interface skipped") << "127.0.1.1" << Interfaces{lo, down, eth} << "192.168.1.5";
    // No interface qualifies: lo is loopback and eth1 is down. The resolved address is then kept
    // rather than the lookup being turned into a failure.
    QTest::newRow("only loopback") << "127.0.1.1" << Interfaces{lo, down} << "127.0.1.1";
    QTest::newRow("no interfaces") << "127.0.1.1" << Interfaces{} << "127.0.1.1";
}

void TestHostIdentity::ownAddress() {
    QFETCH(QString, resolved);
    QFETCH(Interfaces, interfaces);
    QFETCH(QString, address);
    // Gives the row's address whatever name is asked, so the outcome depends only on the resolved
    // address and the interface list.
    auto resolver = [&](const std::string&) { return resolved.toStdString(); };
    auto lister = [&] { return interfaces; };
    QCOMPARE(QString::fromStdString(ownServerAddress("POSTE-1", resolver, lister).address), address);
}

void TestHostIdentity::ownNameUnresolvable() {
    auto resolver = [](const std::string&) { return LookupResult(); };
    auto lister = [] { return Interfaces{{"eth0", "192.168.1.5", true, false}}; };
    // eth0 would be a usable address, yet the result must be a failure: the interface list
    // replaces a loopback answer but does not make up for a name that cannot be resolved.
    QVERIFY(!ownServerAddress("POSTE-1", resolver, lister));
}

// A resolver that knows `known` and records what it was asked, in order.
struct RecordingResolver {
    std::map<std::string, std::string> known;
    // A pointer, so that the const call operator can still append and copies of the resolver write
    // to the same list. The list must outlive every copy.
    QStringList* asked;
    LookupResult operator()(const std::string& name) const {
        *asked << QString::fromStdString(name);
        // A known name converts from its address string to a successful result; the default-made
        // result returned otherwise counts as not found.
        if (auto it = known.find(name); it != known.end()) return it->second;
        return {};
    }
};

void TestHostIdentity::lanFallback_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address"); // empty: not found
    QTest::addColumn<QStringList>("asked");
    // The system knows POSTE-1 and the .local name of POSTE-2; the LAN shows POSTE-2 and POSTE-3.
    QTest::newRow("system first") << "POSTE-1"
                                  << "10.0.0.1" << QStringList{"POSTE-1"};
    QTest::newRow("known only as .local") << "POSTE-2"
                                          << "10.0.0.2" << QStringList{"POSTE-2", "POSTE-2.local"};
    QTest::newRow("shown only on the LAN")
        << "POSTE-3"
        << "10.0.0.3" << QStringList{"POSTE-3", "POSTE-3.local", "lan:POSTE-3"};
    QTest::newRow("unknown both ways") << "INCONNU"
                                       << "" << QStringList{"INCONNU", "INCONNU.local", "lan:INCONNU"};
    // The LAN would know POSTE-2, but a name with a dot is put to the system once, just as typed,
    // and gets no fallback at all.
    QTest::newRow("dotted name never gets .local") << "POSTE-2.lan"
                                                   << "" << QStringList{"POSTE-2.lan"};
    QTest::newRow("trailing dot") << "POSTE-2."
                                  << "" << QStringList{"POSTE-2."};
    // 10 * 16777216 + 2, so a resolver may take these digits for the address 10.0.0.2. Such a name
    // goes to the system alone, with neither .local nor the LAN tried.
    QTest::newRow("number read as an address") << "167772162"
                                               << "" << QStringList{"167772162"};
    // Multicast DNS is a LAN host's claim: a loopback answer would steer a line to this machine.
    QTest::newRow(".local answers loopback") << "POSTE-4"
                                             << "" << QStringList{"POSTE-4", "POSTE-4.local", "lan:POSTE-4"};
    QTest::newRow(".local answers multicast") << "POSTE-5"
                                              << "" << QStringList{"POSTE-5", "POSTE-5.local", "lan:POSTE-5"};
}

void TestHostIdentity::lanFallback() {
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QStringList, asked);
    QStringList calls;
    const RecordingResolver system{{{"POSTE-1", "10.0.0.1"},
                                    {"POSTE-2.local", "10.0.0.2"},
                                    {"POSTE-4.local", "127.0.0.7"},
                                    {"POSTE-5.local", "224.0.0.1"}},
                                   &calls};
    const auto lan = [&](const std::string& n) -> LookupResult {
        // Both lookups write to one list, and the prefix tells them apart, so the order between
        // system and LAN can be compared too.
        calls << "lan:" + QString::fromStdString(n);
        // POSTE-2 has another address here than under its .local name, so asking the LAN too early
        // would show up as a wrong address.
        if (n == "POSTE-2" || n == "POSTE-3") return std::string(n == "POSTE-2" ? "10.9.9.9" : "10.0.0.3");
        return {};
    };
    const Resolver resolve = withLanFallback(system, lan);
    const LookupResult found = resolve(name.toStdString());
    QCOMPARE(bool(found), !address.isEmpty());
    QCOMPARE(QString::fromStdString(found.address), address);
    // Comparing the whole list also proves that nothing more was asked once an answer had been
    // accepted.
    QCOMPARE(calls, asked);
}

void TestHostIdentity::announcedInterface_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("index");
    QTest::newRow("every address") << "" << -1;
    QTest::newRow("wildcard") << "0.0.0.0" << -1;
    QTest::newRow("an adapter's address") << "192.168.1.5" << 3;
    QTest::newRow("loopback") << "127.0.0.1" << 1;
    QTest::newRow("no interface holds it") << "10.0.0.7" << -1;
}

void TestHostIdentity::announcedInterface() {
    QFETCH(QString, address);
    QFETCH(int, index);
    // The fifth field is the system's index of the interface, not its place in this list: eth0
    // comes second but must give 3.
    const Interfaces interfaces{{"lo", "127.0.0.1", true, true, 1}, {"eth0", "192.168.1.5", true, false, 3}};
    QCOMPARE(interfaceIndexOf(address.toStdString(), interfaces), index);
}

namespace {

// A socket of this process bound to `ip` and a port of the system's choice; listening or not.
struct OwnSocket {
    int fd = -1;
    std::uint16_t port = 0;
    // The port stays 0 if bind or listen fails, and the test checks for that before it searches.
    OwnSocket(const char* ip, bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so sin_port is 0 and bind lets the system choose a free port. That is why
        // getsockname has to be asked afterwards which port it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) return;
        if (listening && ::listen(fd, 1) != 0) return;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~OwnSocket() { ::close(fd); }
};

// Reads the name the kernel keeps for this process. Linux cuts it to 15 characters, so a program
// called tst_hostidentity, which has 16, appears without its last letter; comparing with the file
// name would fail. The trim removes the closing line feed.
std::string ownProgramName() {
    QFile comm("/proc/self/comm");
    if (!comm.open(QIODevice::ReadOnly)) return {};
    return comm.readAll().trimmed().toStdString();
}

} // namespace

void TestHostIdentity::portHolderOfOwnListener_data() {
    QTest::addColumn<QString>("listenOn");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");
    QTest::newRow("the same address") << "127.0.0.1" << true << "127.0.0.1" << true;
    QTest::newRow("every address holds each one") << "0.0.0.0" << true << "127.0.0.2" << true;
    // Empty text asks about all addresses, so a listener on any one of them is in the way.
    QTest::newRow("asked for every address") << "127.0.0.1" << true << "" << true;
    QTest::newRow("another address does not clash") << "127.0.0.1" << true << "127.0.0.2" << false;
    // The port is taken, but the socket is not in the listening state, and the search reports
    // listeners only.
    QTest::newRow("bound, not listening") << "127.0.0.1" << false << "127.0.0.1" << false;
}

void TestHostIdentity::portHolderOfOwnListener() {
    QFETCH(QString, listenOn);
    QFETCH(bool, listening);
    QFETCH(QString, asked);
    QFETCH(bool, found);
    // The temporary byte array lives until the end of this statement, which is enough: the
    // constructor only reads the text and keeps no pointer to it.
    const OwnSocket own(listenOn.toLatin1().constData(), listening);
    // Tells a socket that could not be set up apart from a failed search. Port 0 would make the
    // search meaningless.
    QVERIFY(own.port != 0);
    const std::optional<PortHolder> holder = portHolder(asked.toStdString(), own.port);
    QCOMPARE(holder.has_value(), found);
    if (!found) return;
    QCOMPARE(holder->pid, int(::getpid()));
    QCOMPARE(holder->program, ownProgramName());
}

// A dual-stack listener on "::" holds the IPv4 port; a process whose descriptors this user may
// not read is not named.
void TestHostIdentity::portHolderFromProcTables() {
    // A small proc tree of the test's own, so the tables, process numbers and descriptors are
    // known in advance.
    QTemporaryDir proc;
    QVERIFY(proc.isValid());
    const QDir root(proc.path());
    // Process 4321 gets a descriptor directory. Process 99 gets none, which is how a process with
    // unreadable descriptors looks to the search.
    QVERIFY(root.mkpath("net") && root.mkpath("4321/fd") && root.mkpath("99"));
    const auto write = [&](const QString& path, const QByteArray& text) {
        QFile f(root.filePath(path));
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    const QByteArray heading =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";
    QVERIFY(write("net/tcp",
                  heading + "   0: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  "
                            "1000        0 555 1 0000000000000000 100 0 0 10 0\n"));
    // The all-zero address is "::", 1F90 is port 8080, and the inode is 777. No IPv4 row has this
    // port, so the holder can be found only through this table.
    QVERIFY(write("net/tcp6", heading +
                                  "   0: 00000000000000000000000000000000:1F90 "
                                  "00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 "
                                  "00000000  1000        0 777 1 0000000000000000 100 0 0 10 0\n"));
    QVERIFY(write("4321/comm", "webserver\n"));
    // Descriptors in /proc are links whose target text carries the inode. This link is what ties
    // socket 777 to process 4321; its target need not exist, as only the text matters.
    QVERIFY(QFile::link("socket:[777]", root.filePath("4321/fd/5")));

    const std::optional<PortHolder> web = portHolder("192.168.1.5", 8080, proc.path().toStdString());
    QVERIFY(web);
    QCOMPARE(web->program, std::string("webserver"));
    QCOMPARE(web->pid, 4321);
    // Port 8081 is held on 127.0.0.1 (inode 555) by a process whose fd directory is not visible.
    QVERIFY(!portHolder("127.0.0.1", 8081, proc.path().toStdString()));
    // No table has a row for 8082, so nobody listens. The case above has a listener that cannot be
    // named; callers get an empty result for both.
    QVERIFY(!portHolder("127.0.0.1", 8082, proc.path().toStdString()));
}

void TestHostIdentity::announcedName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plausible");
    QTest::newRow("letters, digits, hyphen") << "POSTE-2" << true;
    QTest::newRow("underscore, lower case") << "poste_2" << true;
    // Together with the next row this fixes the limit: A to O is 15 characters and passes, and
    // adding P makes 16 and fails.
    QTest::newRow("15 characters") << "ABCDEFGHIJKLMNO" << true;
    QTest::newRow("16 characters") << "ABCDEFGHIJKLMNOP" << false;
    QTest::newRow("empty") << "" << false;
    // This row and the next two look like, or nearly like, a plain name on screen while being
    // different text, so a reader could not tell the two names apart.
    QTest::newRow("zero-width space") << QString("alice") + QChar(0x200B) << false;
    QTest::newRow("right-to-left override") << QString("ali") + QChar(0x202E) + "ec" << false;
    QTest::newRow("Cyrillic a") << QString(QChar(0x0430)) + "lice" << false;
    QTest::newRow("line break") << "ali\nce" << false;
    QTest::newRow("NUL") << QString("ali") + QChar(0) + "ce" << false;
    QTest::newRow("space") << "mon poste" << false;
    QTest::newRow("dot") << "poste.lan" << false;
    QTest::newRow("Latin-1 letter") << QString("h") + QChar(0xE9) + "lo" << false;
    QTest::newRow("number read as an address") << "167772162" << false;
}

void TestHostIdentity::announcedName() {
    QFETCH(QString, name);
    QFETCH(bool, plausible);
    const QByteArray utf8 = name.toUtf8();
    // The size is passed along because the NUL row needs it: a view made from the pointer alone
    // would end at "ali", and the NUL would go unseen.
    QCOMPARE(isPlausibleComputerName(std::string_view(utf8.constData(), utf8.size())), plausible);
}

void TestHostIdentity::announcedAddress_data() {
    QTest::addColumn<QString>("announced");
    QTest::addColumn<QString>("taken"); // empty: refused
    QTest::newRow("private") << "192.168.1.20"
                             << "192.168.1.20";
    QTest::newRow("ten") << "10.0.0.3"
                         << "10.0.0.3";
    QTest::newRow("link-local") << "169.254.10.20"
                                << "169.254.10.20";
    // The highest first field that still names single hosts; multicast starts at 224.
    QTest::newRow("last unicast") << "223.255.255.254"
                                  << "223.255.255.254";
    // The address is given back in plain form, not as it was announced, so one host cannot appear
    // under two spellings.
    QTest::newRow("leading zeros written plainly") << "010.000.000.001"
                                                   << "10.0.0.1";
    QTest::newRow("unspecified") << "0.0.0.0"
                                 << "";
    // The whole block starting with 0 is refused, not just 0.0.0.0.
    QTest::newRow("this network") << "0.1.2.3"
                                  << "";
    QTest::newRow("loopback") << "127.0.0.1"
                              << "";
    QTest::newRow("loopback alias") << "127.0.0.7"
                                    << "";
    QTest::newRow("multicast, all hosts") << "224.0.0.1"
                                          << "";
    QTest::newRow("multicast, highest") << "239.255.255.255"
                                        << "";
    QTest::newRow("reserved") << "240.0.0.1"
                              << "";
    QTest::newRow("broadcast") << "255.255.255.255"
                               << "";
    QTest::newRow("IPv6") << "fe80::1"
                          << "";
    QTest::newRow("not an address") << "poste"
                                    << "";
    // The blank is not trimmed: text that is not exactly an address is refused.
    QTest::newRow("trailing text") << "10.0.0.3 "
                                   << "";
}

void TestHostIdentity::announcedAddress() {
    QFETCH(QString, announced);
    QFETCH(QString, taken);
    const std::optional<std::string> address = lanUnicastAddress(announced.toStdString());
    QCOMPARE(address.has_value(), !taken.isEmpty());
    if (address) QCOMPARE(QString::fromStdString(*address), taken);
}

// Creates an application object without a GUI, so these tests need no display.
QTEST_GUILESS_MAIN(TestHostIdentity)
#include "tst_hostidentity.moc"
