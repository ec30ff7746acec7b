// The server's announcement against the real avahi-daemon, which the test starts on a private
// system bus of its own, inside private namespaces where it sees no network interface and none of
// the machine's files (tests/desktop/avahi-sandbox): it sends nothing on any network. Skipped
// without root, unshare, dbus-daemon or avahi-daemon.

#include "desktop/ServiceBrowser.h"
#include "desktop/ServicePublisher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

using namespace dovarin;

namespace {

QString findProgram(const QString& name) {
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) path = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin"});
    return path;
}

// A daemon goes with the test, even one that crashes or is killed for its time.
void diesWithTest(QProcess& process) {
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The states Avahi reports for the entry groups of one connection.
class GroupStates : public QObject {
    Q_OBJECT
public:
    QList<int> states;
public slots:
    void onStateChanged(int state, const QString&) { states << state; }
};

} // namespace

class TestRealAvahi : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void announcementEstablishedThenWithdrawn();

private:
    bool startDaemons(QString* why);
    QString daemonLog();

    QTemporaryDir folder_;
    QProcess bus_;
    QProcess avahi_;
    QString address_;
    QByteArray avahiLog_;
};

void TestRealAvahi::init() {
    if (geteuid() != 0) QSKIP("needs root, to give avahi-daemon namespaces of its own");
    for (const char* program : {"unshare", "dbus-daemon", "avahi-daemon"})
        if (findProgram(program).isEmpty()) QSKIP(qPrintable(QString("%1 is not installed").arg(program)));
    QVERIFY(folder_.isValid());
    QString why;
    QVERIFY2(startDaemons(&why), qPrintable(why + "\n" + daemonLog()));
}

void TestRealAvahi::cleanup() {
    QDBusConnection::disconnectFromBus("program");
    stop(avahi_);
    stop(bus_);
}

bool TestRealAvahi::startDaemons(QString* why) {
    // The system bus of the test: Avahi may own its name, the test may call it.
    QFile busConfig(folder_.filePath("bus.conf"));
    if (!busConfig.open(QIODevice::WriteOnly)) return false;
    busConfig.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
                    QFile::encodeName(folder_.filePath("bus")) + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow own="org.freedesktop.Avahi"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow send_type="signal"/>
  </policy>
</busconfig>
)");
    busConfig.close();
    bus_.setProgram(findProgram("dbus-daemon"));
    diesWithTest(bus_);
    bus_.setArguments(
        {"--nofork", "--nopidfile", "--print-address=1", "--config-file=" + busConfig.fileName()});
    bus_.start();
    if (!bus_.waitForStarted(5000)) return *why = "dbus-daemon did not start", false;
    while (!bus_.canReadLine() && bus_.waitForReadyRead(5000)) {
    }
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    if (address_.isEmpty()) return *why = "dbus-daemon gave no address", false;

    // No interface to use (the one allowed does not exist), nothing of its own to publish.
    QFile avahiConfig(folder_.filePath("avahi-daemon.conf"));
    if (!avahiConfig.open(QIODevice::WriteOnly)) return false;
    // A host name other than the one published: the one the LAN would know is the daemon's.
    avahiConfig.write(R"([server]
host-name=POSTE-2
use-ipv4=yes
use-ipv6=no
allow-interfaces=dovarin-none0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=no
publish-hinfo=no
publish-workstation=no
publish-domain=no
[reflector]
enable-reflector=no
)");
    avahiConfig.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder_.filePath("bus"));
    avahi_.setProcessEnvironment(environment);
    avahi_.setProcessChannelMode(QProcess::MergedChannels);
    avahi_.setProgram(QStringLiteral(DOVARIN_AVAHI_SANDBOX));
    diesWithTest(avahi_);
    avahi_.setArguments({"-f", avahiConfig.fileName(), "--no-drop-root", "--no-chroot", "--no-rlimits"});
    avahi_.start();
    if (!avahi_.waitForStarted(5000)) return *why = "the Avahi sandbox did not start", false;

    QDBusConnection program = QDBusConnection::connectToBus(address_, "program");
    if (!program.isConnected()) return *why = "cannot join the private bus", false;
    // Running: its host name settled, which needs no network when there is none to ask.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && avahi_.state() == QProcess::Running) {
        const QDBusMessage state =
            program.call(QDBusMessage::createMethodCall(avahi::kService, avahi::kServerPath,
                                                        avahi::kServerInterface, "GetState"),
                         QDBus::Block, 2000);
        if (state.type() == QDBusMessage::ReplyMessage && state.arguments().value(0).toInt() == 2)
            return true;
        QTest::qWait(100);
    }
    return *why = "avahi-daemon did not reach its running state", false;
}

QString TestRealAvahi::daemonLog() {
    avahiLog_ += avahi_.readAll();
    return QString::fromLocal8Bit(avahiLog_);
}

void TestRealAvahi::announcementEstablishedThenWithdrawn() {
    // Any failure the publisher or the browser meets would be a warning.
    QTest::failOnWarning(QRegularExpression("."));
    QDBusConnection program = QDBusConnection::connectToBus(address_, "program");
    GroupStates groups;
    QVERIFY(program.connect(avahi::kService, QString(), avahi::kEntryGroupInterface, "StateChanged", &groups,
                            SLOT(onStateChanged(int, QString))));
    ServiceBrowser browser(program); // as the program has it: both on one connection
    ServicePublisher publisher(program);
    QSignalSpy published(&publisher, &ServicePublisher::published);

    publisher.publish("POSTE-1", 8080);

    QVERIFY2(published.wait(20000), qPrintable(daemonLog()));
    QCOMPARE(publisher.publishedName(), QString("POSTE-2"));
    QCOMPARE(publisher.hostName(), QString("POSTE-2"));
    QTRY_VERIFY(groups.states.contains(avahi::Established));

    publisher.withdraw();
    QTRY_COMPARE_WITH_TIMEOUT(groups.states.last(), int(avahi::Uncommitted), 10000);
    QVERIFY(publisher.publishedName().isEmpty());

    const QString log = daemonLog();
    QVERIFY2(!log.contains("Error parsing"), qPrintable(log));
    QVERIFY2(avahi_.state() == QProcess::Running, qPrintable(log));
    qInfo("group states: %s", qPrintable([&] {
              QStringList list;
              for (int s : groups.states)
                  list << QString::number(s);
              return list.join(" ");
          }()));
}

QTEST_GUILESS_MAIN(TestRealAvahi)
#include "test_real_avahi.moc"
