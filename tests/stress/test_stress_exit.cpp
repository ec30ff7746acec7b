// The whole program, as a process, closed through "&Exit" while 100 peers keep sending: 50 times
// in a row it must exit with code 0 within the stop bound, and every peer must see its
// connection end. Unlike the in-process tests this covers what happens after the windows are
// gone: the return from the event loop, static destruction and process exit with peer threads
// that may still be finishing.
//
// The same binary is both sides. Started with --program it runs the application as main does,
// with the server activated on 127.0.0.1, reporting the peer count on stdout and closing the
// window once every peer is counted and lines are arriving; otherwise it is the test, which
// starts that program, plays the peers and watches the exit.
#include "StressSupport.h"

#include "MainWindowFixture.h"
#include "app/Application.h"
#include "media/SoundCue.h"
#include "system/LocalHost.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

using namespace stress;

namespace {

constexpr std::uint16_t kPort = 8080;
constexpr int kPeers = 100;
constexpr int kRounds = 50;
// The stop at destruction waits at most the stop wait (5 s) after the listener's end; the
// rest of the way out must fit in the margin.
constexpr int kStopBoundMs = 5000 + 1000;

void report(const char* what, int n = 0) {
    std::printf("%s %d\n", what, n);
    std::fflush(stdout);
}

// The server half activated on 127.0.0.1, its state told to the test.
void activateOnLoopback(dovarin::MainWindow& form) {
    child<QLineEdit>(form, "addressEdit")->setText("127.0.0.1");
    child<QPushButton>(form, "activateButton")->click();
    report("active", serverPanelOf(form).isActive());
}

// The program side. Cues are silenced: they are not what is under test, and the test must not
// depend on a sound server.
int runProgram(int argc, char* argv[]) {
    dovarin::setCueHook([](dovarin::Cue) {});
    return dovarin::runApplication(argc, argv, [](dovarin::MainWindow* form) {
        QTimer::singleShot(0, form, [form] {
            activateOnLoopback(*form);
            auto* watch = new QTimer(form);
            QObject::connect(watch, &QTimer::timeout, form, [form, watch, last = -1]() mutable {
                if (peerCountOf(*form) != last) report("count", last = peerCountOf(*form));
                // Every peer counted and at least one line each in the inbox (a line and an
                // empty line per message): peer threads are now busy with hand-overs.
                if (peerCountOf(*form) == kPeers &&
                    child<QPlainTextEdit>(*form, "inbox")->document()->blockCount() > 2 * kPeers) {
                    watch->stop();
                    report("closing");
                    child<QAction>(*form, "exitAction")->trigger();
                }
            });
            watch->start(2);
        });
    });
}

// The program side for a signal: the server active on 127.0.0.1, reporting the peer count, until
// the test sends its signal.
int runProgramUntilSignal(int argc, char* argv[]) {
    dovarin::setCueHook([](dovarin::Cue) {});
    return dovarin::runApplication(argc, argv, [](dovarin::MainWindow* form) {
        QTimer::singleShot(0, form, [form] {
            activateOnLoopback(*form);
            auto* watch = new QTimer(form);
            QObject::connect(watch, &QTimer::timeout, form, [form, last = -1]() mutable {
                if (peerCountOf(*form) != last) report("count", last = peerCountOf(*form));
            });
            watch->start(2);
        });
    });
}

// The program side with buses that never answer: it shows its window, then closes it at once.
int runProgramBriefly(int argc, char* argv[]) {
    dovarin::setCueHook([](dovarin::Cue) {});
    return dovarin::runApplication(argc, argv, [](dovarin::MainWindow* form) {
        QTimer::singleShot(300, form, [form] {
            report("closing");
            child<QAction>(*form, "exitAction")->trigger();
        });
    });
}

// The program side with the client half waiting on the network: a lookup that never answers, a
// connect that gets no answer (127.0.0.3), or a send to a peer that reads only once the program
// has ended (127.0.0.2). The window closes 300 ms into the step, as the window does from
// "&Exit": the windows go, then the program returns from main.
int runProgramDuringAStep(int argc, char* argv[], const QByteArray& step) {
    QApplication app(argc, argv);
    dovarin::setCueHook([](dovarin::Cue) {});
    dovarin::HostServices host = hostNamed("POSTE-1");
    host.resolve = [](const std::string& name) -> dovarin::LookupResult {
        if (name != "muet") return dovarin::hostToIp(name);
        std::this_thread::sleep_for(std::chrono::hours(1)); // never answers
        return {};
    };
    MainWindowFixture f(host);
    dovarin::MainWindow* form = f.window;
    const dovarin::ClientPanel& client = clientPanelOf(*form);
    auto* name = child<QLineEdit>(*form, "remoteNameEdit");
    const auto leaveName = [name](const QString& text) {
        name->setFocus();
        name->setText(text);
        QTest::keyClick(name, Qt::Key_Tab);
    };
    const auto waitThenClose = [form] {
        report("waiting");
        QTimer::singleShot(300, form, [form] {
            report("closing");
            child<QAction>(*form, "exitAction")->trigger();
        });
    };
    auto* steps = new QTimer(form);
    QObject::connect(steps, &QTimer::timeout, form, [=, &client, stage = 0]() mutable {
        if (client.isBusy()) return;
        const int now = stage++;
        if (step == "lookup") {
            leaveName("muet");
        } else if (now == 0) {
            leaveName(step == "connect" ? "127.0.0.3" : "127.0.0.2");
            return;
        } else if (now == 1) {
            child<QPushButton>(*form, "connectButton")->click();
            if (step != "connect") return;
        } else {
            // 6 MB in lines of 100 bytes, more than both socket buffers hold.
            QString text;
            for (int i = 0; i < 60000; ++i)
                text += QString(98, 'x') + "\n";
            child<QPlainTextEdit>(*form, "messageEdit")->setPlainText(text);
            child<QPushButton>(*form, "sendButton")->click();
        }
        steps->stop();
        waitThenClose();
    });
    steps->start(10);
    app.exec();
    return 0;
}

// Sets a variable for the program started meanwhile, and puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), before_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, before_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray before_;
};

// The program as a child process with its stdout on a pipe. posix_spawn rather than QProcess:
// QProcess forks with vfork semantics, which ThreadSanitizer takes for a fork of this whole
// multi-threaded test, after which it refuses to start the peers' threads.
class Program {
public:
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    bool start(const QString& path, const char* mode = "--program") {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        const QByteArray file = path.toLocal8Bit();
        char* argv[] = {const_cast<char*>(file.constData()), const_cast<char*>(mode), nullptr};
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        out_ = pipe[0];
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    // Reads the program's reports until one says `kind` reached `n`; false on time-out or exit.
    bool waitFor(const QByteArray& kind, int n, int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            for (int nl; (nl = int(pending_.indexOf('\n'))) >= 0;) {
                const QList<QByteArray> w = pending_.left(nl).split(' ');
                pending_.remove(0, nl + 1);
                if (w.value(0) == kind && w.value(1).toInt() >= n) return true;
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[512];
            const ssize_t got = ::read(out_, buf, sizeof buf);
            if (got <= 0) return false; // the program ended
            pending_.append(buf, got);
        }
        return false;
    }

    void signal(int sig) { ::kill(pid_, sig); }

    // The wait status once the program ends within `ms`.
    std::optional<int> wait(int ms) {
        QElapsedTimer t;
        t.start();
        do {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (t.elapsed() < ms);
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    QByteArray pending_;
};

} // namespace

class TestStressExit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        raiseFdLimit();
        QVERIFY(runtimeDir_.isValid());
        qputenv("XDG_RUNTIME_DIR", runtimeDir_.path().toLocal8Bit());
    }
    void exitUnderLoadRepeatedly();
    void exitWhileTheBusesNeverAnswer();
    void exitDuringAStep_data();
    void exitDuringAStep();
    void signalEndsItAsTheCloseBox_data();
    void signalEndsItAsTheCloseBox();

private:
    QTemporaryDir runtimeDir_; // a private XDG_RUNTIME_DIR, so the program has nothing to warn about
};

void TestStressExit::exitUnderLoadRepeatedly() {
    qint64 slowest = 0;
    for (int round = 0; round < kRounds; ++round) {
        Program program;
        QVERIFY(program.start(QCoreApplication::applicationFilePath()));
        auto waitFor = [&](const QByteArray& kind, int n) { return program.waitFor(kind, n, 10000); };
        QVERIFY2(waitFor("active", 1), qPrintable(QString("round %1: not active").arg(round)));
        std::vector<int> peers = connectInWaves(kPort, kPeers, [&](int k) { return waitFor("count", k); });
        QCOMPARE(int(peers.size()), kPeers);
        QCOMPARE(std::count(peers.begin(), peers.end(), -1), 0);

        // Each peer sends until the program ends its connection.
        std::atomic<int> ended{0};
        std::vector<std::thread> senders;
        for (const int fd : peers)
            senders.emplace_back([fd, &ended] {
                QElapsedTimer t;
                t.start();
                while (t.elapsed() < 20000 && sendAll(fd, "au revoir\r\n")) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 1) > 0) break; // FIN or RST: the server closed
                }
                ended += seesEnd(fd, 20000);
            });

        QVERIFY2(waitFor("closing", 0), qPrintable(QString("round %1: never closed").arg(round)));
        QElapsedTimer t;
        t.start();
        const std::optional<int> status = program.wait(kStopBoundMs);
        const qint64 took = t.elapsed();
        for (auto& s : senders)
            s.join();
        closeAll(peers);
        QVERIFY2(status, qPrintable(QString("round %1: still running after %2 ms").arg(round).arg(took)));
        QVERIFY2(WIFEXITED(*status) && WEXITSTATUS(*status) == 0,
                 qPrintable(QString("round %1: wait status %2").arg(round).arg(*status)));
        QCOMPARE(ended.load(), kPeers);
        slowest = std::max(slowest, took);
    }
    qInfo("%d rounds, slowest exit after closing: %lld ms", kRounds, slowest);
}

// Both buses accept the program's connection and never say a word: the program neither waits for
// them while it runs nor when it ends.
void TestStressExit::exitWhileTheBusesNeverAnswer() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    nettest::SilentUnixServer silentBus(folder.filePath("silent_bus_socket"));
    QVERIFY(silentBus.isListening());
    const QByteArray bus = silentBus.busAddress();
    Program program;
    bool started;
    {
        const ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus);
        const ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus);
        started = program.start(QCoreApplication::applicationFilePath(), "--program-briefly");
    }
    QVERIFY(started);
    QVERIFY(program.waitFor("closing", 0, 10000));
    const std::optional<int> status = program.wait(kStopBoundMs);
    silentBus.stop();
    QVERIFY2(status, "still running with a silent bus");
    QVERIFY2(WIFEXITED(*status) && WEXITSTATUS(*status) == 0, qPrintable(QString::number(*status)));
}

void TestStressExit::exitDuringAStep_data() {
    QTest::addColumn<QByteArray>("step");
    QTest::newRow("lookup that never answers") << QByteArray("lookup");
    QTest::newRow("connect that gets no answer") << QByteArray("connect");
    QTest::newRow("send to a peer that has stopped reading") << QByteArray("send");
}

// A close while the client half waits on the network: the program ends within a second of it,
// leaving the lookup or the connect behind, and aborting the send, so that the peer receives a
// piece of the line and a reset, never the rest later.
void TestStressExit::exitDuringAStep() {
    QFETCH(QByteArray, step);
    nettest::RawListener deaf("127.0.0.3", kPort, 0);
    if (step == "connect") QVERIFY2(deaf.isListening() && deaf.fillQueue(), "the accept queue never filled");
    nettest::RawListener slow("127.0.0.2", kPort, 1, 4 * 1024);
    QVERIFY(slow.isListening());
    // ThreadSanitizer pauses a second at exit while threads still run; that pause is not the
    // program's.
    const QByteArray sanitizer = qgetenv("TSAN_OPTIONS");
    const ScopedEnv noPause("TSAN_OPTIONS",
                            sanitizer + (sanitizer.isEmpty() ? "" : ":") + "atexit_sleep_ms=0");
    Program program;
    QVERIFY(program.start(QCoreApplication::applicationFilePath(), ("--program-during-" + step).constData()));
    QVERIFY(program.waitFor("waiting", 0, 10000));
    nettest::RawPeer peer = step == "send" ? slow.accept() : nettest::RawPeer::none();
    QVERIFY(program.waitFor("closing", 0, 10000));

    QElapsedTimer t;
    t.start();
    const std::optional<int> status = program.wait(1000);
    const qint64 took = t.elapsed();
    qInfo("ended %lld ms after the close", took);
    QVERIFY2(status, qPrintable(QString("still running %1 ms after the close").arg(took)));
    QVERIFY2(WIFEXITED(*status) && WEXITSTATUS(*status) == 0, qPrintable(QString::number(*status)));
    if (step == "send") {
        const QByteArray received = peer.readToEnd(5000);
        QVERIFY2(received.startsWith("POSTE-1 ("), received.left(40).constData());
        QVERIFY(received.size() < qsizetype(60000) * 100);
        QVERIFY(!received.endsWith("x\r\n\r\n"));
    }
}

void TestStressExit::signalEndsItAsTheCloseBox_data() {
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP, a logout") << SIGHUP;
}

// A SIGTERM or a logout's SIGHUP closes the window as its close box does: the server's peers see
// their connections end, and the program exits with code 0 within the stop's bound.
void TestStressExit::signalEndsItAsTheCloseBox() {
    QFETCH(int, sig);
    Program program;
    QVERIFY(program.start(QCoreApplication::applicationFilePath(), "--program-until-signal"));
    QVERIFY(program.waitFor("active", 1, 10000));
    std::vector<int> peers = connectInWaves(kPort, 1, [&](int k) { return program.waitFor("count", k, 10000); });
    QCOMPARE(int(peers.size()), 1);
    QVERIFY(peers.front() >= 0);

    program.signal(sig);
    const std::optional<int> status = program.wait(kStopBoundMs);
    const bool ended = seesEnd(peers.front(), 5000);
    closeAll(peers);
    QVERIFY2(status, "still running after the signal");
    QVERIFY2(WIFEXITED(*status) && WEXITSTATUS(*status) == 0, qPrintable(QString::number(*status)));
    QVERIFY(ended);
}

int main(int argc, char* argv[]) {
    if (argc > 1 && std::strcmp(argv[1], "--program") == 0) return runProgram(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--program-briefly") == 0) return runProgramBriefly(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--program-until-signal") == 0) return runProgramUntilSignal(argc, argv);
    if (argc > 1 && std::strncmp(argv[1], "--program-during-", 17) == 0)
        return runProgramDuringAStep(argc, argv, QByteArray(argv[1] + 17));
    QCoreApplication app(argc, argv);
    TestStressExit test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_stress_exit.moc"
