/*
 * Checks how typed and announced addresses and names are read, how a computer's name is turned
 * into an address, and which listeners stand in the way of a bind. Resolvers, interface lists and
 * kernel tables are made up by the tests and handed to the tested functions, so the expected
 * answers do not depend on the machine's own network. In the tables an empty expected address
 * means refused or not found. The lookup tests also check which source was asked and in what
 * order, and one holds a lookup open in a second thread to see what is answered meanwhile.
 */
#include "core/HostIdentity.h"
#include "core/PortHolder.h"

#include "HungResolver.h"

#include <QTest>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

using namespace dovarin;

// A slot with a _data twin runs once for each row of its table; ownNameUnresolvable has none and
// runs once.
class TestHostIdentity : public QObject {
    Q_OBJECT
private slots:
    void dottedQuad_data();
    void dottedQuad();
    void ownAddress_data();
    void ownAddress();
    void ownNameUnresolvable();
    void lanFallback_data();
    void lanFallback();
    void announcedInterface_data();
    void announcedInterface();
    void localAnswerAwaitedBriefly_data();
    void localAnswerAwaitedBriefly();
    void singleLabel_data();
    void singleLabel();
    void clashingListeners_data();
    void clashingListeners();
    void printableName_data();
    void printableName();
    void announcedName_data();
    void announcedName();
    void announcedAddress_data();
    void announcedAddress();
};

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
    // Read as octal, 010 would be 8 and 08 would be no number at all; read as decimal they are 10
    // and 8.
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
    // Blanks are not trimmed by the parser: text with one after it is refused, not tidied up.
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
    // Compared before the value is used, so that both a wrong refusal and a wrong acceptance fail
    // here; a refused row has nothing more to compare.
    QCOMPARE(value.has_value(), !address.isEmpty());
    if (value) {
        const std::uint32_t v = *value;
        QCOMPARE(QString("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 255).arg((v >> 8) & 255).arg(v & 255),
                 address);
    }
}

using Interfaces = std::vector<NetInterface>;
// Lets a whole list of interfaces be one cell of a data table.
Q_DECLARE_METATYPE(Interfaces)

void TestHostIdentity::ownAddress_data() {
    QTest::addColumn<QString>("resolved");
    QTest::addColumn<Interfaces>("interfaces");
    QTest::addColumn<QString>("address");
    // The two flags are, in order, whether the interface is up and whether it is a loopback.
    const NetInterface lo{"lo", "127.0.0.1", true, true};
    const NetInterface eth{"eth0", "192.168.1.5", true, false};
    const NetInterface down{"eth1", "10.0.0.7", false, false};
    QTest::newRow("adapter address kept") << "192.168.1.5" << Interfaces{lo, eth} << "192.168.1.5";
    QTest::newRow("loopback alias replaced") << "127.0.1.1" << Interfaces{lo, eth} << "192.168.1.5";
    // `down` stands before `eth` in the list, so taking the first interface that is not a loopback
    // would wrongly give 10.0.0.7.
    QTest::newRow("down interface skipped") << "127.0.1.1" << Interfaces{lo, down, eth} << "192.168.1.5";
    // With no adapter up there is nothing better to offer, and the resolved loopback address is
    // kept rather than reported as a failure.
    QTest::newRow("only loopback") << "127.0.1.1" << Interfaces{lo, down} << "127.0.1.1";
    QTest::newRow("no interfaces") << "127.0.1.1" << Interfaces{} << "127.0.1.1";
}

void TestHostIdentity::ownAddress() {
    QFETCH(QString, resolved);
    QFETCH(Interfaces, interfaces);
    QFETCH(QString, address);
    // Gives the row's address for any name: what is tested is the choice made afterwards, not the
    // lookup.
    auto resolver = [&](const std::string&) { return resolved.toStdString(); };
    auto lister = [&] { return interfaces; };
    QCOMPARE(QString::fromStdString(ownServerAddress("POSTE-1", resolver, lister).address), address);
}

// An adapter that is up is offered on purpose: a name that does not resolve must remain a failure,
// and not be covered by that adapter's address.
void TestHostIdentity::ownNameUnresolvable() {
    auto resolver = [](const std::string&) { return LookupResult(); };
    auto lister = [] { return Interfaces{{"eth0", "192.168.1.5", true, false}}; };
    QVERIFY(!ownServerAddress("POSTE-1", resolver, lister));
}

// A resolver that knows `known` and records what it was asked, in order.
struct RecordingResolver {
    std::map<std::string, LookupResult> known;
    // Not owned. Being a pointer, it lets the const call operator write, and copies of the
    // resolver share one log, which has to outlive them.
    QStringList* asked;
    LookupResult operator()(const std::string& name) const {
        *asked << QString::fromStdString(name);
        // Only the exact name matches, so "POSTE-2" and "POSTE-2.local" are separate entries. An
        // unlisted name gets a default LookupResult, which the rows for unknown names expect to
        // see reported as NotFound.
        if (auto it = known.find(name); it != known.end()) return it->second;
        return {};
    }
};

Q_DECLARE_METATYPE(LookupError)

void TestHostIdentity::lanFallback_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address"); // empty: not found
    QTest::addColumn<LookupError>("error");
    // True only where the LAN was asked and nobody there answered to the name.
    QTest::addColumn<bool>("notOnLan");
    // The questions in order: a bare entry went to the system's resolver, one with "lan:" to the
    // servers seen on the LAN.
    QTest::addColumn<QStringList>("asked");
    const LookupError none = LookupError::None, notFound = LookupError::NotFound;
    // The system knows POSTE-1 and the .local names of POSTE-2 and POSTE-7; the LAN shows
    // POSTE-2 (elsewhere), POSTE-3 and POSTE-6.
    QTest::newRow("system first") << "POSTE-1"
                                  << "10.0.0.1" << none << false << QStringList{"POSTE-1"};
    // The LAN is asked before the .local name, but as it does not know POSTE-7 the .local answer
    // is taken.
    QTest::newRow("known only as .local")
        << "POSTE-7"
        << "10.0.0.7" << none << false << QStringList{"POSTE-7", "lan:POSTE-7", "POSTE-7.local"};
    // Two computers of one name: the one whose server was offered under it is the one reached.
    QTest::newRow("announced elsewhere than .local says")
        << "POSTE-2"
        << "10.9.9.9" << none << false << QStringList{"POSTE-2", "lan:POSTE-2", "POSTE-2.local"};
    QTest::newRow("shown only on the LAN")
        << "POSTE-3"
        << "10.0.0.3" << none << false << QStringList{"POSTE-3", "lan:POSTE-3", "POSTE-3.local"};
    // The LAN is asked a second time once .local has failed, which gives a server that shows up in
    // the meantime a last chance.
    QTest::newRow("unknown both ways")
        << "INCONNU"
        << "" << notFound << true << QStringList{"INCONNU", "lan:INCONNU", "INCONNU.local", "lan:INCONNU"};
    // One question and no more: a dotted name is left to the system. As the LAN was not asked,
    // notOnLan stays false.
    QTest::newRow("dotted name never gets .local") << "POSTE-2.lan"
                                                   << "" << notFound << false << QStringList{"POSTE-2.lan"};
    QTest::newRow("trailing dot") << "POSTE-2."
                                  << "" << notFound << false << QStringList{"POSTE-2."};
    QTest::newRow("number read as an address") << "167772162"
                                               << "" << notFound << false << QStringList{"167772162"};
    // Multicast DNS is a LAN host's claim: a loopback answer would steer a line to this machine.
    QTest::newRow(".local answers loopback")
        << "POSTE-4"
        << "" << notFound << false << QStringList{"POSTE-4", "lan:POSTE-4", "POSTE-4.local", "lan:POSTE-4"};
    QTest::newRow(".local answers multicast")
        << "POSTE-5"
        << "" << notFound << false << QStringList{"POSTE-5", "lan:POSTE-5", "POSTE-5.local", "lan:POSTE-5"};
    // Found nowhere, the system's own answer for the name says why: a silent name server is not an
    // unknown name; and whether the LAN was asked and nobody on it answered.
    QTest::newRow("name server silent, nobody on the LAN")
        << "PERSONNE"
        << "" << LookupError::NoAnswer << true
        << QStringList{"PERSONNE", "lan:PERSONNE", "PERSONNE.local", "lan:PERSONNE"};
    // Here the .local question got no answer either, so nothing shows that nobody on the LAN bears
    // the name: notOnLan is false, where PERSONNE, unknown as .local, has it true.
    QTest::newRow("name server silent, .local too")
        << "MUET"
        << "" << LookupError::NoAnswer << false << QStringList{"MUET", "lan:MUET", "MUET.local", "lan:MUET"};
    QTest::newRow("resolver failed")
        << "PANNE"
        << "" << LookupError::System << true << QStringList{"PANNE", "lan:PANNE", "PANNE.local", "lan:PANNE"};
    // The reverse of the PERSONNE row: the system says the name is unknown, and that error is the
    // one reported, not the silence met for .local.
    QTest::newRow("silent for .local only, unknown")
        << "ISOLE"
        << "" << notFound << false << QStringList{"ISOLE", "lan:ISOLE", "ISOLE.local", "lan:ISOLE"};
    // Silence from the name server does not end the search: the LAN's answer still gives a
    // success, with no error left in it.
    QTest::newRow("name server silent, the LAN shows it")
        << "POSTE-6"
        << "10.0.0.6" << none << false << QStringList{"POSTE-6", "lan:POSTE-6", "POSTE-6.local"};
}

void TestHostIdentity::lanFallback() {
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(LookupError, error);
    QFETCH(bool, notOnLan);
    QFETCH(QStringList, asked);
    // Shared by the resolver and the LAN lambda, so that the order between the two sources can be
    // checked as well as the order within each.
    QStringList calls;
    const LookupResult silent = LookupResult::failed(LookupError::NoAnswer);
    // What the system knows. Names missing from this map are unknown to it, which is not the same
    // as the entries that answer with `silent`.
    const RecordingResolver system{{{"POSTE-1", std::string("10.0.0.1")},
                                    {"POSTE-2.local", std::string("10.0.0.2")},
                                    {"POSTE-7.local", std::string("10.0.0.7")},
                                    {"POSTE-4.local", std::string("127.0.0.7")},
                                    {"POSTE-5.local", std::string("224.0.0.1")},
                                    {"PERSONNE", silent},
                                    {"MUET", silent},
                                    {"MUET.local", silent},
                                    {"PANNE", LookupResult::failed(LookupError::System, {EIO, std::system_category()})},
                                    {"ISOLE.local", silent},
                                    {"POSTE-6", silent}},
                                   &calls};
    // Stands for the servers seen on the LAN. For POSTE-2 it gives another address than the .local
    // entry above, which makes the disagreement.
    const auto lan = [&](const std::string& n) -> LookupResult {
        calls << "lan:" + QString::fromStdString(n);
        if (n == "POSTE-2") return std::string("10.9.9.9");
        if (n == "POSTE-3") return std::string("10.0.0.3");
        if (n == "POSTE-6") return std::string("10.0.0.6");
        return {};
    };
    QStringList disagreements;
    // Told the name, then the .local address, then the announced one; the final comparison depends
    // on this order.
    const auto disagreed = [&](const std::string& n, const std::string& local, const std::string& announced) {
        disagreements << QString::fromStdString(n + " " + local + " " + announced);
    };
    // Answers come at once here: a grace no machine's scheduling can outlast keeps the order.
    const Resolver resolve = withLanFallback(system, lan, std::chrono::seconds(30), disagreed);
    // Both rounds use the same `resolve`, because it is the resolver that remembers which
    // disagreement it has told.
    for (int round = 0; round < 2; ++round) { // the second time, the disagreement is not told again
        calls.clear();
        const LookupResult found = resolve(name.toStdString());
        // Success and address are checked apart, so that a failed result carrying an address, or a
        // success without one, does not pass.
        QCOMPARE(bool(found), !address.isEmpty());
        QCOMPARE(QString::fromStdString(found.address), address);
        QCOMPARE(found.error, error);
        QCOMPARE(found.notOnLan, notOnLan);
        if (error == LookupError::System) QCOMPARE(found.cause.value(), EIO); // the system's error kept
        // Compares the whole sequence, so a question too many fails the row as much as a missing
        // one. The second round must ask everything again: answers are not kept from the first.
        QCOMPARE(calls, asked);
    }
    // One entry after two rounds shows that the disagreement was told once. The other rows expect
    // none, even where only one of the two sources knew the name.
    QCOMPARE(disagreements, name == "POSTE-2" ? QStringList{"POSTE-2 10.0.0.2 10.9.9.9"} : QStringList{});
}

// A computer that does not answer for its own `.local` name costs that lookup's whole time-out;
// the servers seen on the LAN answer meanwhile. Unanswered, the `.local` lookup still counts.
void TestHostIdentity::localAnswerAwaitedBriefly_data() {
    QTest::addColumn<bool>("lanShowsIt");
    QTest::addColumn<QString>("address");
    // The two addresses differ so that the result shows which source it came from.
    QTest::newRow("the LAN shows it: answered while .local hangs") << true << "192.168.1.30";
    QTest::newRow("the LAN does not: .local awaited") << false << "192.168.1.40";
}

// Holds the .local lookup open for as long as the test wants, runs the whole lookup in a second
// thread, and looks at whether it comes back before the .local answer is let go.
void TestHostIdentity::localAnswerAwaitedBriefly() {
    QFETCH(bool, lanShowsIt);
    QFETCH(QString, address);
    HungResolver hung;
    // Atomic because it is set from the lookup and polled from the test's own thread.
    std::atomic<bool> lanAsked{false};
    // The .local lookup may outlive this test once the LAN has answered: it owns what it sets.
    const auto localReturned = std::make_shared<std::atomic<bool>>(false);
    const Resolver system = [&hung, localReturned](const std::string& name) -> LookupResult {
        // The plain name is unknown at once, which sends the search on to the LAN and to .local.
        if (name != "DAVEPC.local") return {};
        // Called only to block; its result is ignored and the address below is given instead.
        hung.resolver()(name); // until released
        *localReturned = true;
        return std::string("192.168.1.40");
    };
    // Notes that it was asked before it answers, so the test can tell that the search has got this
    // far.
    const Resolver lan = [&](const std::string&) -> LookupResult {
        lanAsked = true;
        if (!lanShowsIt) return {};
        return std::string("192.168.1.30");
    };
    // No grace period is given here, unlike in lanFallback: the default one is under test.
    const Resolver resolve = withLanFallback(system, lan);

    // `found` and `localReturnedFirst` are plain variables: the thread writes them, and they are
    // read only after join(). `returned` is polled while the thread runs, so it has to be atomic.
    LookupResult found;
    std::atomic<bool> returned{false};
    bool localReturnedFirst = false;
    std::thread lookup([&] {
        found = resolve("DAVEPC");
        // Read as soon as resolve() returns: read later, after the release, it could be true even
        // though the LAN had answered first.
        localReturnedFirst = *localReturned;
        returned = true;
    });
    // Releasing before the LAN has been asked would let .local answer first, and the row would no
    // longer test a hanging lookup.
    QVERIFY(nettest::waitUntil([&] { return lanAsked.load(); }));
    // When the LAN shows the name, the lookup has to return while .local is still held. In the
    // other row this wait would be in vain, since the answer comes only after the release below.
    if (lanShowsIt) QVERIFY(nettest::waitUntil([&] { return returned.load(); }));
    hung.release();
    lookup.join();
    // True only when .local had to be awaited: in the LAN's row the answer must have come without
    // it.
    QCOMPARE(localReturnedFirst, !lanShowsIt);
    QCOMPARE(QString::fromStdString(found.address), address);
}

void TestHostIdentity::announcedInterface_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("index");
    // -1 stands for no single interface, both for a server on every address and for an address
    // that no interface holds.
    QTest::newRow("every address") << "" << -1;
    QTest::newRow("wildcard") << "0.0.0.0" << -1;
    QTest::newRow("an adapter's address") << "192.168.1.5" << 3;
    QTest::newRow("loopback") << "127.0.0.1" << 1;
    QTest::newRow("no interface holds it") << "10.0.0.7" << -1;
}

void TestHostIdentity::announcedInterface() {
    QFETCH(QString, address);
    QFETCH(int, index);
    // The last number is the system's index for the interface. eth0 has 3 although it is second in
    // the list, so returning a position would fail.
    const Interfaces interfaces{{"lo", "127.0.0.1", true, true, 1}, {"eth0", "192.168.1.5", true, false, 3}};
    QCOMPARE(interfaceIndexOf(address.toStdString(), interfaces), index);
}

void TestHostIdentity::announcedName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plausible");
    QTest::newRow("letters, digits, hyphen") << "POSTE-2" << true;
    QTest::newRow("underscore, lower case") << "poste_2" << true;
    QTest::newRow("15 characters") << "ABCDEFGHIJKLMNO" << true;
    // 15 characters is the longest name accepted; the two rows stand on either side of that limit.
    QTest::newRow("16 characters") << "ABCDEFGHIJKLMNOP" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("zero-width space") << QString("alice") + QChar(0x200B) << false;
    QTest::newRow("right-to-left override") << QString("ali") + QChar(0x202E) + "ec" << false;
    // U+0430 looks like a Latin "a" on screen, so a name containing it could pass for "alice".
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
    // The length is passed along with the bytes. From a bare C string, the row with a NUL would be
    // cut to "ali" and accepted.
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
    // 224 begins the multicast range, so this row is just below the limit and the "multicast, all
    // hosts" row just above it.
    QTest::newRow("last unicast") << "223.255.255.254"
                                  << "223.255.255.254";
    // An accepted address comes back in plain form, so one computer is not known under two
    // spellings.
    QTest::newRow("leading zeros written plainly") << "010.000.000.001"
                                                   << "10.0.0.1";
    QTest::newRow("unspecified") << "0.0.0.0"
                                 << "";
    // The whole 0.x.x.x range is refused, not just 0.0.0.0.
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
    QTest::newRow("trailing text") << "10.0.0.3 "
                                   << "";
}

void TestHostIdentity::announcedAddress() {
    QFETCH(QString, announced);
    QFETCH(QString, taken);
    // Gives text and not a number, and nothing for an address that no single computer on a LAN
    // could have.
    const std::optional<std::string> address = lanUnicastAddress(announced.toStdString());
    QCOMPARE(address.has_value(), !taken.isEmpty());
    if (address) QCOMPARE(QString::fromStdString(*address), taken);
}

// A bare number is an address to the resolver, in any of C's bases; anything else is a name.
void TestHostIdentity::singleLabel_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("single");
    QTest::newRow("a name") << "poste" << true;
    QTest::newRow("digits then letters") << "12ab" << true;
    QTest::newRow("decimal") << "167772162" << false;
    QTest::newRow("hex") << "0xC0A80101" << false;
    QTest::newRow("hex, capital X") << "0X1f" << false;
    QTest::newRow("octal") << "030052000401" << false;
    QTest::newRow("zero") << "0" << false;
    QTest::newRow("highest") << "4294967295" << false;
    // 4294967295 is the largest 32-bit value; one more cannot be an IPv4 address and counts as a
    // name again.
    QTest::newRow("past 32 bits") << "4294967296" << true;
    // The leading 0 announces octal, where 8 is not a digit, so this is no number and remains a
    // name.
    QTest::newRow("not octal") << "08" << true;
    QTest::newRow("0x without digits") << "0x" << true;
    QTest::newRow("0x, then not hex") << "0xg1" << true;
    // False for another reason than the numbers: it has two labels.
    QTest::newRow("dotted") << "poste.lan" << false;
    QTest::newRow("empty") << "" << false;
}

void TestHostIdentity::singleLabel() {
    QFETCH(QString, name);
    QFETCH(bool, single);
    QCOMPARE(isSingleLabelName(name.toStdString()), single);
}

// The kernel's tables as it prints them (little- or big-endian words alike): who clashes with a
// bind to an address, the exact address first.
void TestHostIdentity::clashingListeners_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QList<unsigned long>>("inodes");
    // Inode 10 comes before 11 in the table built below, so this order shows that the exact
    // address is put first. Inode 30 listens on every IPv6 address and counts for IPv4 too.
    QTest::newRow("the exact address, then every address") << "127.0.0.1" << 8080 << QList<unsigned long>{11, 10, 30};
    QTest::newRow("another address: every address only") << "192.168.1.5" << 8080 << QList<unsigned long>{10, 30};
    QTest::newRow("an IPv4-mapped listener") << "192.168.1.5" << 8081 << QList<unsigned long>{20};
    // A bind to every address meets each listener on the port, even inode 21, which has an IPv6
    // address of its own and is absent from the row above.
    QTest::newRow("asked for every address") << "" << 8081 << QList<unsigned long>{20, 21};
    QTest::newRow("connected, not listening") << "127.0.0.1" << 8083 << QList<unsigned long>{};
    QTest::newRow("not an address") << "poste" << 8080 << QList<unsigned long>{};
}

namespace {

// An address word as this machine's kernel prints it: the native integer of its four bytes.
QByteArray kernelWord(std::uint32_t address) {
    // The four bytes in network order, the first field first, as the kernel holds the address in
    // memory.
    const unsigned char bytes[4] = {static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16),
                                    static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address)};
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, 4);
    // Padded to eight digits, as the kernel prints it: without the padding, address 0 would be a
    // single "0".
    return QByteArray::number(word, 16).rightJustified(8, '0').toUpper();
}

// Of this line the tests vary the local address with its port, the state and the inode, which is
// the tenth column. State 0A is a listening socket, 01 an established connection.
QByteArray tableLine(const QByteArray& local, const char* state, int inode) {
    return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000  1000        0 " +
           QByteArray::number(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}

} // namespace

void TestHostIdentity::clashingListeners() {
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QList<unsigned long>, inodes);
    // The tables open with this line of titles, which the parser must not take for a socket.
    const QByteArray heading = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                               "timeout inode\n";
    // Ports are in hexadecimal: 1F90 is 8080, 1F91 is 8081 and 1F93 is 8083. The last lines have
    // no usable address or no inode, and must neither appear in the result nor stop the reading.
    const QByteArray tcp = heading + tableLine(kernelWord(0) + ":1F90", "0A", 10) +
                           tableLine(kernelWord(0x7F000001) + ":1F90", "0A", 11) +
                           tableLine(kernelWord(0x7F000001) + ":1F93", "01", 12) + // connected
                           "garbage\n" + tableLine("XYZ:1F90", "0A", 13) + tableLine(kernelWord(0x7F000001) + ":1F90", "0A", 0);
    const QByteArray zero = kernelWord(0);
    const QByteArray tcp6 = heading + tableLine(zero + zero + kernelWord(0xFFFF) + kernelWord(0xC0A80105) + ":1F91", "0A", 20) +
                            tableLine(kernelWord(0xFE800000) + zero + zero + kernelWord(1) + ":1F91", "0A", 21) +
                            tableLine(zero + zero + zero + zero + ":1F90", "0A", 30);
    std::vector<TcpListener> listeners = parseTcpListeners(tcp.toStdString());
    // Each table is parsed on its own, since each has its heading; the listeners are then put in
    // one list, IPv4 first.
    const std::vector<TcpListener> six = parseTcpListeners(tcp6.toStdString());
    listeners.insert(listeners.end(), six.begin(), six.end());
    const std::vector<unsigned long> found = clashingInodes(address.toStdString(), std::uint16_t(port), listeners);
    // Compares the order as well as the inodes.
    QCOMPARE(QList<unsigned long>(found.begin(), found.end()), inodes);
}

// Any process picks its own name: what the box shows of it cannot turn the text around, colour
// it or break it.
void TestHostIdentity::printableName_data() {
    // U+FFFD, the character expected wherever something has been replaced.
    const QString replaced(QChar::ReplacementCharacter);
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("qbittorrent") << "qbittorrent";
    QTest::newRow("spaces and accents kept") << QString("serveur été").toUtf8() << "serveur été";
    QTest::newRow("right-to-left override") << (QString(QChar(0x202E)) + "txt.exe").toUtf8() << replaced + "txt.exe";
    // Only the escape character is replaced: without it, "[31m" is ordinary text and colours
    // nothing.
    QTest::newRow("escape sequence") << QByteArray("\x1b[31mrouge") << replaced + "[31mrouge";
    QTest::newRow("line break") << QByteArray("a\nb") << "a" + replaced + "b";
    // The bytes C2 9B are U+009B, a control character in valid UTF-8. The literal is split because
    // the "b" would otherwise be read as one more digit of the escape.
    QTest::newRow("C1 control") << QByteArray("a\xc2\x9b" "b") << "a" + replaced + "b";
    QTest::newRow("zero-width joiner") << (QString("a") + QChar(0x200D) + "b").toUtf8() << "a" + replaced + "b";
    QTest::newRow("line separator") << (QString("a") + QChar(0x2028) + "b").toUtf8() << "a" + replaced + "b";
    // E9 is "é" in Latin-1 but an unfinished sequence in UTF-8, so the byte is replaced and not
    // guessed at.
    QTest::newRow("not UTF-8") << QByteArray("caf\xe9") << "caf" + replaced;
    // The kernel keeps 15 bytes of a name, which may end inside a character: each byte replaced.
    QTest::newRow("cut inside a character") << QByteArray("ab\xe2\x82") << "ab" + replaced + replaced;
}

// The name goes in as raw bytes, since it may not be valid UTF-8; what comes out must be.
void TestHostIdentity::printableName() {
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(printableProgramName(name.toStdString())), shown);
}

// No window system is needed: the lookup that waits does so in a thread of its own, without a GUI.
QTEST_GUILESS_MAIN(TestHostIdentity)
#include "tst_hostidentity.moc"
