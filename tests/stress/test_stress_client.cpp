// The client's blocking write against a remote end that stops reading until every buffer on
// the way is full, then either reads again or resets. The write completes or reports; it never
// takes the process down (no SIGPIPE) and never returns early.
#include "StressSupport.h"

#include "net/TcpClient.h"

#include <QTest>

#include <future>

using namespace dovarin;
using namespace stress;

class TestStressClient : public QObject {
    Q_OBJECT

private slots:
    void writeAgainstStalledReader_data();
    void writeAgainstStalledReader();
};

void TestStressClient::writeAgainstStalledReader_data() {
    QTest::addColumn<bool>("resumes");
    QTest::addColumn<int>("readBeforeReset");
    QTest::newRow("reader resumes") << true << 0;
    QTest::newRow("reset with nothing read") << false << 0;
    QTest::newRow("reset after 4 MiB") << false << 4 * 1024 * 1024;
}

void TestStressClient::writeAgainstStalledReader() {
    QFETCH(bool, resumes);
    QFETCH(int, readBeforeReset);
    const int threads = threadCount(), fds = fdCount();
    nettest::RawListener listener("127.0.0.1", 0, 1);
    QVERIFY(listener.isListening());

    TcpClient client;
    client.setHost("127.0.0.1");
    client.setPort(listener.port());
    QVERIFY(client.connectToHost());
    nettest::RawPeer remote = listener.accept();
    QVERIFY(remote.isConnected());
    // Far more than the two socket buffers hold together.
    // Pieces short enough for any server, ending in "z".
    std::string line;
    while (line.size() < 48 * 1024 * 1024)
        line += std::string(1000, 'z') + "\r\n";
    line.resize(line.size() - 2);
    auto write = std::async(std::launch::async, [&] {
        const SendResult r = client.writeLine(line);
        return r ? QString() : QString::fromStdString("failed: " + r.cause.message());
    });
    QCOMPARE(write.wait_for(std::chrono::milliseconds(500)),
             std::future_status::timeout); // blocked, not lost

    if (resumes) {
        const QByteArray got = nettest::readExactly(remote.fd(), qsizetype(line.size()) + 2);
        QCOMPARE(write.get(), QString());
        QCOMPARE(got.size(), qsizetype(line.size()) + 2);
        QVERIFY(got.endsWith("z\r\n"));
        remote.close();
    } else {
        if (readBeforeReset > 0)
            QCOMPARE(nettest::readExactly(remote.fd(), readBeforeReset).size(), qsizetype(readBeforeReset));
        remote.reset();
        QVERIFY(!write.get().isEmpty()); // reported, and the process is still here
    }
    client.disconnectFromHost();
    listener.close();
    QVERIFY(waitUntil([&] { return threadCount() == threads && fdCount() == fds; }));
}

QTEST_GUILESS_MAIN(TestStressClient)
#include "test_stress_client.moc"
