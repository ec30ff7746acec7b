// A system bus that accepts the connection and never answers: joining it holds nobody. Its own
// program, because the process looks the system bus address up once, on first use.

#include "RawPeer.h"

#include "desktop/DesktopBus.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

class TestHungSystemBus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void joinHoldsNeitherCallerNorEventLoop();

private:
    QTemporaryDir folder_;
    std::unique_ptr<nettest::SilentUnixServer> silentBus_; // listens; never accepts, never says a word
};

void TestHungSystemBus::initTestCase() {
    QVERIFY(folder_.isValid());
    silentBus_ = std::make_unique<nettest::SilentUnixServer>(folder_.filePath("system_bus_socket"));
    QVERIFY(silentBus_->isListening());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", silentBus_->busAddress());
}

void TestHungSystemBus::joinHoldsNeitherCallerNorEventLoop() {
    QObject context;
    bool joined = false;
    QElapsedTimer call;
    call.start();
    dovarin::connectBus(QDBusConnection::SystemBus, &context, [&](QDBusConnection) { joined = true; });
    QVERIFY2(call.elapsed() < 500, qPrintable(QString::number(call.elapsed())));

    // The event loop keeps turning while the join waits on the bus.
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestGap = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    ticks.start(10);
    QTest::qWait(1500);
    ticks.stop();
    longestGap = std::max(longestGap, sinceTick.elapsed());
    qInfo("longest gap between ticks: %lld ms", longestGap);
    QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap)));
    QVERIFY(!joined);

    // The bus goes away: the join ends without a word.
    silentBus_->stop();
    QTest::qWait(300);
    QVERIFY(!joined);
}

QTEST_GUILESS_MAIN(TestHungSystemBus)
#include "test_hung_system_bus.moc"
