// What this machine tells of itself: its name, the system resolver, and who holds a port, read
// from the real /proc and from a /proc made for the test.

#include "system/LocalHost.h"
#include "system/PortHolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace dovarin;

class TestMachine : public QObject {
    Q_OBJECT
private slots:
    void computerName();
    void resolve_data();
    void resolve();
    void unknownName();
    void portHolderOfOwnListener_data();
    void portHolderOfOwnListener();
    void portHolderFromProcTables();
};

void TestMachine::computerName() {
    const std::string name = localComputerName();
    QVERIFY(!name.empty());
    QVERIFY(name.find('.') == std::string::npos);
}

void TestMachine::resolve_data() {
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

void TestMachine::resolve() {
    QFETCH(QString, name);
    QFETCH(QString, address);
    QCOMPARE(QString::fromStdString(hostToIp(name.toStdString()).address), address);
}

void TestMachine::unknownName() {
    QCOMPARE(hostToIp("no-such-host.invalid").error, LookupError::NotFound);
    QCOMPARE(hostToIp("").error, LookupError::NotFound);
}

namespace {

// A socket of this process bound to `ip` and a port of the system's choice; listening or not.
struct OwnSocket {
    int fd = -1;
    std::uint16_t port = 0;
    OwnSocket(const char* ip, bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

std::string ownProgramName() {
    QFile comm("/proc/self/comm");
    if (!comm.open(QIODevice::ReadOnly)) return {};
    return comm.readAll().trimmed().toStdString();
}

} // namespace

void TestMachine::portHolderOfOwnListener_data() {
    QTest::addColumn<QString>("listenOn");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");
    QTest::newRow("the same address") << "127.0.0.1" << true << "127.0.0.1" << true;
    QTest::newRow("every address holds each one") << "0.0.0.0" << true << "127.0.0.2" << true;
    QTest::newRow("asked for every address") << "127.0.0.1" << true << "" << true;
    QTest::newRow("another address does not clash") << "127.0.0.1" << true << "127.0.0.2" << false;
    QTest::newRow("bound, not listening") << "127.0.0.1" << false << "127.0.0.1" << false;
}

void TestMachine::portHolderOfOwnListener() {
    QFETCH(QString, listenOn);
    QFETCH(bool, listening);
    QFETCH(QString, asked);
    QFETCH(bool, found);
    const OwnSocket own(listenOn.toLatin1().constData(), listening);
    QVERIFY(own.port != 0);
    const std::optional<PortHolder> holder = portHolder(asked.toStdString(), own.port);
    QCOMPARE(holder.has_value(), found);
    if (!found) return;
    QCOMPARE(holder->pid, int(::getpid()));
    QCOMPARE(holder->program, ownProgramName());
}

// A dual-stack listener on "::" holds the IPv4 port; a process whose descriptors this user may
// not read is not named.
void TestMachine::portHolderFromProcTables() {
    QTemporaryDir proc;
    QVERIFY(proc.isValid());
    const QDir root(proc.path());
    QVERIFY(root.mkpath("net") && root.mkpath("4321/fd") && root.mkpath("4322/fd") && root.mkpath("99"));
    const auto write = [&](const QString& path, const QByteArray& text) {
        QFile f(root.filePath(path));
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    const QByteArray heading =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";
    QVERIFY(write("net/tcp",
                  heading + "   0: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  "
                            "1000        0 555 1 0000000000000000 100 0 0 10 0\n"
                            "   1: 00000000:1F93 00000000:0000 0A 00000000:00000000 00:00000000 00000000  "
                            "1000        0 888 1 0000000000000000 100 0 0 10 0\n"));
    QVERIFY(write("net/tcp6", heading +
                                  "   0: 00000000000000000000000000000000:1F90 "
                                  "00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 "
                                  "00000000  1000        0 777 1 0000000000000000 100 0 0 10 0\n"));
    QVERIFY(write("4321/comm", "webserver\n"));
    QVERIFY(QFile::link("socket:[777]", root.filePath("4321/fd/5")));
    // A name that would turn the box's text around.
    QVERIFY(write("4322/comm", "\xe2\x80\xaetxt.exe\n"));
    QVERIFY(QFile::link("socket:[888]", root.filePath("4322/fd/3")));

    const std::optional<PortHolder> web = portHolder("192.168.1.5", 8080, proc.path().toStdString());
    QVERIFY(web);
    QCOMPARE(web->program, std::string("webserver"));
    QCOMPARE(web->pid, 4321);
    // Port 8081 is held on 127.0.0.1 (inode 555) by a process whose fd directory is not visible.
    QVERIFY(!portHolder("127.0.0.1", 8081, proc.path().toStdString()));
    QVERIFY(!portHolder("127.0.0.1", 8082, proc.path().toStdString()));
    const std::optional<PortHolder> steering = portHolder("", 8083, proc.path().toStdString());
    QVERIFY(steering);
    QCOMPARE(QString::fromStdString(steering->program), QString(QChar::ReplacementCharacter) + "txt.exe");
}

QTEST_GUILESS_MAIN(TestMachine)
#include "tst_machine.moc"
