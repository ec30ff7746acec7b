// The network benchmarks, against the real main window (Qt offscreen, cues silent), its
// server activated on 127.0.0.1:8080 as a user would. Port 8080 is fixed, so scripts/bench
// runs each mode inside a private network namespace.
//
//   bench_net ingest [lines]     lines/s from 1, 10 and 100 peers into the inbox; beside it,
//                                nc -lk draining the same bytes into /dev/null, and the bare
//                                appends to the inbox in this process
//   bench_net latency [n] [gap]  client write to the line standing in the inbox, one line at a
//                                time with `gap` microseconds of idle window between lines
//   bench_net scale <peers>      idle peers connected at once: counted, memory per peer,
//                                time to accept them, time for a deactivation to close them
//   bench_net send [n] [gap]     Enter in the message box until Auto Clear empties it (the
//                                send has returned), and TcpClient::writeLine's own return,
//                                against a live loopback peer that reads; beside them, a bare
//                                send() of the same bytes
//   bench_net flood [peers] [s] [solid]
//                                a key typed into "Nom serveur distant" until the field paints
//                                it, and a 50 ms heartbeat's lateness: idle, then while `peers`
//                                peers send 16,383-byte lines (words, or one unbroken run) for
//                                `s` seconds
//
// Prints RESULT lines for scripts/bench.
#include "BenchUtil.h"
#include "LoadPeers.h"

#include "MainWindowFixture.h"
#include "ModalAnswerer.h"

#include "core/ChatLine.h"
#include "media/SoundCue.h"
#include "net/TcpClient.h"
#include "ui/Inbox.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

constexpr std::uint16_t kNcPort = 9000;

// Runs the event loop (so hand-overs are served) until `done` holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60000, int pollMs = 1) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    bool met = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            met = true;
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(pollMs);
    loop.exec();
    return met || done();
}

// One chat line of about 60 bytes, as a client sends it (Windows-1252, CR LF).
std::string chatLineBytes(int n) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "Bonjour, la r\xE9union est \xE0 15 heures. n\xB0%05d", n % 100000);
    return dovarin::formatChatLine("POSTE-1", "14:05:09", msg) + "\r\n";
}

std::string chatStream(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i)
        s += chatLineBytes(i);
    return s;
}

struct Window {
    MainWindowFixture fx;
    dovarin::MainWindow& f = *fx.window;

    Window() {
        child<QLineEdit>(f, "addressEdit")->setText("127.0.0.1");
        child<QPushButton>(f, "activateButton")->click();
        if (!serverPanelOf(f).isActive()) {
            std::fprintf(stderr, "the server did not start on 127.0.0.1:%u\n", dovarin::kChatPort);
            std::exit(1);
        }
    }
    int blocks() const { return child<QPlainTextEdit>(f, "inbox")->document()->blockCount(); }
    void clearInbox() {
        child<QPlainTextEdit>(f, "inbox")->clear();
        QCoreApplication::processEvents();
    }
};

// Connects `n` peers, never more than a few ahead of the listener, so the backlog of 15
// never overflows and no connect waits for a SYN to be sent again.
std::vector<int> connectPaced(Window& w, int n) {
    std::vector<int> fds;
    fds.reserve(n);
    const std::size_t before = serverPanelOf(w.f).server().peerThreadCount();
    for (int i = 0; i < n; ++i) {
        while (fds.size() - (serverPanelOf(w.f).server().peerThreadCount() - before) > 12)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        const int fd = nettest::connectLoopback(dovarin::kChatPort);
        if (fd < 0) break;
        fds.push_back(fd);
    }
    return fds;
}

void closeAll(std::vector<int>& fds) {
    for (const int fd : fds)
        ::close(fd);
    fds.clear();
}

// --- ingest ---

double windowRate(Window& w, int peers, int totalLines) {
    std::vector<int> fds;
    std::thread connector([&] { fds = connectPaced(w, peers); });
    waitUntil([&] { return peerCountOf(w.f) == peers; });
    connector.join();
    w.clearInbox();
    const int perPeer = totalLines / peers;
    const std::string stream = chatStream(perPeer);
    const int target = 1 + 2 * perPeer * peers;

    const auto t0 = bench::Clock::now();
    std::thread sender([&] { bench::sendToAll(fds, stream); });
    const bool all = waitUntil([&] { return w.blocks() >= target; }, 120000);
    const double s = bench::seconds(bench::Clock::now() - t0);
    sender.join();
    closeAll(fds);
    waitUntil([&] { return peerCountOf(w.f) == 0; });
    if (!all) std::fprintf(stderr, "ingest: %d of %d blocks\n", w.blocks(), target);
    return perPeer * peers / s;
}

double bareAppendRate(Window& w, int totalLines) {
    w.clearInbox();
    const QString line = QString::fromLatin1(chatLineBytes(0).c_str()).chopped(2);
    const auto t0 = bench::Clock::now();
    for (int i = 0; i < totalLines; ++i) {
        dovarin::appendInboxMessage(*child<QPlainTextEdit>(w.f, "inbox"), line);
    }
    const double s = bench::seconds(bench::Clock::now() - t0);
    QCoreApplication::processEvents();
    return totalLines / s;
}

// The same appends with the window repainted after each message, as the event loop does when
// lines arrive one at a time.
double appendPaintRate(Window& w, int totalLines) {
    w.clearInbox();
    const QString line = QString::fromLatin1(chatLineBytes(0).c_str()).chopped(2);
    const auto t0 = bench::Clock::now();
    for (int i = 0; i < totalLines; ++i) {
        dovarin::appendInboxMessage(*child<QPlainTextEdit>(w.f, "inbox"), line);
        QCoreApplication::processEvents();
    }
    return totalLines / bench::seconds(bench::Clock::now() - t0);
}

long readChars(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long v = 0;
    while (in >> key >> v)
        if (key == "rchar:") return v;
    return -1;
}

// nc -lk serves one connection at a time: each peer connects, writes its share and closes,
// and the next one connects once nc has read it all. Timed until nc has read every byte.
double ncRate(pid_t nc, int peers, int totalLines) {
    const int perPeer = totalLines / peers;
    const std::string stream = chatStream(perPeer);
    long expected = readChars(nc);
    const auto t0 = bench::Clock::now();
    for (int i = 0; i < peers; ++i) {
        const int fd = nettest::connectLoopback(kNcPort);
        if (fd < 0) return 0;
        nettest::sendAll(fd, QByteArray::fromRawData(stream.data(), qsizetype(stream.size())));
        ::close(fd);
        expected += static_cast<long>(stream.size());
        while (readChars(nc) < expected)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return perPeer * peers / bench::seconds(bench::Clock::now() - t0);
}

pid_t startNc() {
    const std::string port = std::to_string(kNcPort);
    std::vector<char*> argv{const_cast<char*>("nc"),         const_cast<char*>("-d"),
                            const_cast<char*>("-lk"),        const_cast<char*>("127.0.0.1"),
                            const_cast<char*>(port.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "nc", &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // Ready once it accepts a connection (this one sends nothing and ends at once).
    for (int i = 0; pid > 0 && i < 200; ++i) {
        const int fd = nettest::connectLoopback(kNcPort);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

int ingest(int totalLines) {
    Window w;
    const pid_t nc = startNc();
    constexpr int kRounds = 3;
    std::vector<double> bare;
    for (int r = 0; r < kRounds; ++r)
        bare.push_back(bareAppendRate(w, totalLines));
    bench::result("ingest.bare_append_lps", bench::median(bare), "lines/s");
    std::vector<double> painted;
    for (int r = 0; r < kRounds; ++r)
        painted.push_back(appendPaintRate(w, totalLines / 4));
    bench::result("ingest.append_paint_lps", bench::median(painted), "lines/s");
    for (const int peers : {1, 10, 100}) {
        std::vector<double> win, ref;
        for (int r = 0; r < kRounds; ++r) {
            win.push_back(windowRate(w, peers, totalLines));
            if (nc > 0) ref.push_back(ncRate(nc, peers, totalLines));
        }
        const std::string k = "ingest." + std::to_string(peers);
        bench::result(k + ".window_lps", bench::median(win), "lines/s");
        if (nc > 0) bench::result(k + ".nc_lps", bench::median(ref), "lines/s");
    }
    if (nc > 0) {
        ::kill(nc, SIGTERM);
        ::waitpid(nc, nullptr, 0);
    }
    return 0;
}

// --- latency ---

// The floor under any server on this machine: a loopback write to a thread blocked in recv
// that wakes and takes the line, with the same pacing as the window's run.
double loopbackFloorUs(int lines, int gapUs, double* p99) {
    nettest::RawListener listener("127.0.0.1", kNcPort + 1, 1);
    if (!listener.isListening()) return 0;
    nettest::RawPeer client(kNcPort + 1);
    const nettest::RawPeer server = listener.accept();
    const int cfd = client.fd(), sfd = server.fd();
    std::vector<bench::Clock::time_point> sent(lines), got(lines);
    std::atomic<int> received{-1};
    std::thread reader([&] {
        dovarin::LineReader r;
        std::string line;
        const dovarin::Receiver rx = [&](char* b, std::size_t n) {
            return static_cast<long>(::recv(sfd, b, n, 0));
        };
        for (int i = 0; i < lines && r.read(line, rx) == dovarin::ReadOutcome::Line; ++i) {
            got[i] = bench::Clock::now();
            received.store(i);
            received.notify_one();
        }
    });
    for (int i = 0; i < lines; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
        const std::string text = chatLineBytes(i);
        sent[i] = bench::Clock::now();
        nettest::sendAll(cfd, QByteArray::fromStdString(text));
        for (int s = received.load(); s < i; s = received.load())
            received.wait(s);
    }
    reader.join();
    std::vector<double> us;
    for (int i = 0; i < lines; ++i)
        us.push_back(bench::micros(got[i] - sent[i]));
    *p99 = bench::percentile(us, 99);
    return bench::percentile(us, 50);
}

int latency(int lines, int gapUs) {
    double floorP99 = 0;
    const double floorMedian = loopbackFloorUs(lines, gapUs, &floorP99);
    bench::result("latency.floor_median_us", floorMedian, "us");
    bench::result("latency.floor_p99_us", floorP99, "us");
    Window w;
    w.clearInbox();
    std::atomic<int> served{-1}; // index of the last line fully handed over
    std::vector<bench::Clock::time_point> sent(lines), standing(lines);
    const int base = w.blocks();
    // A message adds its line and its empty line (one edit or two): it stands once its line
    // block exists, and is served once its empty line does.
    int stood = 0;
    QObject::connect(child<QPlainTextEdit>(w.f, "inbox")->document(), &QTextDocument::blockCountChanged,
                     [&](int blocks) {
                         const int added = blocks - base;
                         if (added <= 0) return;
                         const auto now = bench::Clock::now();
                         for (; stood < std::min((added + 1) / 2, lines); ++stood)
                             standing[stood] = now;
                         if (added / 2 > 0) {
                             served.store(std::min(added / 2, lines) - 1);
                             served.notify_one();
                         }
                     });

    std::atomic<bool> failed{false};
    std::thread client([&] {
        dovarin::TcpClient c;
        c.setHost("127.0.0.1");
        c.setPort(dovarin::kChatPort);
        try {
            if (!c.connectToHost()) throw std::runtime_error("connect failed");
            for (int i = 0; i < lines; ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
                const std::string text = chatLineBytes(i);
                sent[i] = bench::Clock::now();
                if (!c.writeLine(std::string_view(text).substr(0, text.size() - 2)))
                    throw std::runtime_error("send failed");
                for (int s = served.load(); s < i; s = served.load())
                    served.wait(s);
            }
            c.disconnectFromHost();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "latency client: %s\n", e.what());
            failed = true;
            served.store(lines);
        }
    });
    waitUntil([&] { return served.load() >= lines - 1 || failed.load(); }, 600000, 5);
    client.join();
    if (failed) return 1;
    std::vector<double> us;
    us.reserve(lines);
    for (int i = 0; i < lines; ++i)
        us.push_back(bench::micros(standing[i] - sent[i]));
    bench::result("latency.count", lines, "lines");
    bench::result("latency.median_us", bench::percentile(us, 50), "us");
    bench::result("latency.p99_us", bench::percentile(us, 99), "us");
    bench::result("latency.max_us", bench::percentile(us, 100), "us");
    return 0;
}

// --- send ---

// A live peer on 127.0.0.2: a thread blocked in recv takes every byte, as a reading server
// does, until the connection ends.
class ReadingPeer {
public:
    explicit ReadingPeer(std::uint16_t port) : listener_("127.0.0.2", port, 1) {
        thread_ = std::thread([this] {
            nettest::RawPeer peer = listener_.accept(60000);
            char buf[65536];
            while (peer.isConnected() && ::recv(peer.fd(), buf, sizeof buf, 0) > 0) {
            }
        });
    }
    ~ReadingPeer() { thread_.join(); }
    bool isListening() const { return listener_.isListening(); }

private:
    nettest::RawListener listener_;
    std::thread thread_;
};

struct Spread {
    double median, p99;
};
Spread spread(std::vector<double> us) {
    const double p99 = bench::percentile(us, 99);
    return {bench::percentile(us, 50), p99};
}

// writeLine's return, one line at a time with `gapUs` of idle between lines; or, with `bare`,
// one send() of the same bytes on a plain socket (what "handed to our kernel" costs).
Spread clientSendUs(int lines, int gapUs, bool bare) {
    const std::uint16_t port = kNcPort + (bare ? 3 : 2);
    ReadingPeer peer(port);
    if (!peer.isListening()) return {0, 0};
    std::vector<double> us;
    us.reserve(lines);
    if (bare) {
        nettest::RawPeer raw("127.0.0.2", port);
        for (int i = 0; i < lines; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
            const std::string text = chatLineBytes(i);
            const auto t0 = bench::Clock::now();
            ::send(raw.fd(), text.data(), text.size(), MSG_NOSIGNAL);
            us.push_back(bench::micros(bench::Clock::now() - t0));
        }
        return spread(us);
    }
    dovarin::TcpClient c;
    c.setHost("127.0.0.2");
    c.setPort(port);
    if (!c.connectToHost()) return {0, 0};
    for (int i = 0; i < lines; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
        const std::string text = chatLineBytes(i);
        const auto t0 = bench::Clock::now();
        const bool sent = bool(c.writeLine(std::string_view(text).substr(0, text.size() - 2)));
        us.push_back(bench::micros(bench::Clock::now() - t0));
        if (!sent) return {0, 0};
    }
    c.disconnectFromHost();
    return spread(us);
}

// The window connected to a reading peer on 127.0.0.2:8080; Enter in the message box until
// Auto Clear empties it, which happens once the send has returned, whatever the handler waits
// in.
int sendFromWindow(int lines, int gapUs) {
    ReadingPeer peer(dovarin::kChatPort);
    if (!peer.isListening()) return 1;
    MainWindowFixture fx;
    fx.host().resolve = [](const std::string&) { return std::string("127.0.0.2"); };
    auto* name = fx.child<QLineEdit>("remoteNameEdit");
    name->setFocus();
    name->setText("pair");
    QTest::keyClick(name, Qt::Key_Tab);
    if (!waitUntil([&] { return fx.child<QPushButton>("connectButton")->isEnabled(); }, 10000)) return 1;
    fx.child<QPushButton>("connectButton")->click();
    auto* box = fx.child<QPlainTextEdit>("messageEdit");
    if (!waitUntil([&] { return box->isEnabled(); }, 10000)) return 1;

    // The loop sleeps between events, as the window's does: polling it would keep a CPU busy
    // that the send's worker and the peer need.
    bench::Clock::time_point emptied{};
    QEventLoop* waiting = nullptr;
    QObject::connect(box, &QPlainTextEdit::textChanged, [&] {
        if (!box->document()->isEmpty()) return;
        emptied = bench::Clock::now();
        if (waiting) waiting->quit();
    });
    const auto waitEmptied = [&] {
        if (emptied != bench::Clock::time_point{}) return true;
        QEventLoop loop;
        waiting = &loop;
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        waiting = nullptr;
        return emptied != bench::Clock::time_point{};
    };
    ModalAnswerer failures;
    std::vector<double> us;
    us.reserve(lines);
    for (int i = 0; i < lines; ++i) {
        box->setPlainText(QString::fromLatin1("Bonjour, la r\xE9union est \xE0 15 heures. n\xB0") +
                          QString::number(i));
        waitUntil([] { return false; }, std::max(1, gapUs / 1000));
        emptied = {};
        const auto t0 = bench::Clock::now();
        QTest::keyClick(box, Qt::Key_Return);
        if (!waitEmptied() || !failures.boxes.isEmpty()) {
            std::fprintf(stderr, "send: message %d did not go out\n", i);
            return 1;
        }
        us.push_back(bench::micros(emptied - t0));
    }
    const Spread window = spread(us);
    bench::result("send.window_median_us", window.median, "us");
    bench::result("send.window_p99_us", window.p99, "us");
    return 0;
}

int send(int lines, int gapUs) {
    const Spread bare = clientSendUs(lines, gapUs, true);
    const Spread client = clientSendUs(lines, gapUs, false);
    if (client.median == 0) return 1;
    bench::result("send.count", lines, "lines");
    bench::result("send.bare_median_us", bare.median, "us");
    bench::result("send.bare_p99_us", bare.p99, "us");
    bench::result("send.client_median_us", client.median, "us");
    bench::result("send.client_p99_us", client.p99, "us");
    return sendFromWindow(lines, gapUs);
}

// --- scale ---

int scale(int peers) {
    rlimit nofile{};
    getrlimit(RLIMIT_NOFILE, &nofile);
    nofile.rlim_cur = nofile.rlim_max;
    setrlimit(RLIMIT_NOFILE, &nofile);
    if (nofile.rlim_cur < static_cast<rlim_t>(2 * peers + 200)) {
        std::fprintf(stderr, "scale: RLIMIT_NOFILE %lu is too low for %d peers\n",
                     static_cast<unsigned long>(nofile.rlim_cur), peers);
        return 1;
    }
    Window w;
    // Let the window settle before taking the baseline.
    waitUntil([] { return false; }, 300);
    const long rss0 = bench::rssKiB();

    std::vector<int> fds;
    bench::Clock::time_point accepted{}, counted{};
    const auto t0 = bench::Clock::now();
    std::thread connector([&] { fds = connectPaced(w, peers); });
    waitUntil(
        [&] {
            if (accepted == bench::Clock::time_point{} &&
                serverPanelOf(w.f).server().peerThreadCount() >= static_cast<std::size_t>(peers))
                accepted = bench::Clock::now();
            return peerCountOf(w.f) >= peers;
        },
        120000);
    counted = bench::Clock::now();
    connector.join();
    if (accepted == bench::Clock::time_point{}) accepted = counted;
    // Idle: every peer thread back in its read.
    waitUntil([] { return false; }, 1000);
    const long rss1 = bench::rssKiB();
    const std::string k = "scale." + std::to_string(peers);
    bench::result(k + ".connected", static_cast<double>(fds.size()), "peers");
    bench::result(k + ".counted", peerCountOf(w.f), "peers");
    bench::result(k + ".accept_s", bench::seconds(accepted - t0), "s");
    bench::result(k + ".count_s", bench::seconds(counted - t0), "s");
    bench::result(k + ".rss_per_peer_kib", static_cast<double>(rss1 - rss0) / peers, "KiB");

    // Deactivation. With peers connected it always ends in the time-out box; the user is
    // taken to read it until every peer has gone, then to press OK.
    ModalAnswerer answerer;
    answerer.hold(true);
    bench::Clock::time_point closed{};
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (closed == bench::Clock::time_point{} && serverPanelOf(w.f).server().peerThreadCount() == 0 &&
            peerCountOf(w.f) == 0) {
            closed = bench::Clock::now();
            answerer.hold(false);
        }
    });
    watch.start(1);
    const auto t1 = bench::Clock::now();
    child<QPushButton>(w.f, "deactivateButton")->click();
    // The box opens without a loop of its own: the click returns at once, and the user reads the
    // box until every peer has gone, then answers it, within two minutes at the most.
    waitUntil([&] { return closed != bench::Clock::time_point{}; }, 120000);
    watch.stop();
    if (closed == bench::Clock::time_point{}) closed = bench::Clock::now();
    answerer.hold(false);
    waitUntil([] { return QApplication::activeModalWidget() == nullptr; }, 10000);

    // Every client must see its connection closed by the server.
    int eof = 0;
    for (const int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        char c;
        if (::poll(&p, 1, 1000) == 1 && ::recv(fd, &c, 1, 0) <= 0) ++eof;
    }
    bench::result(k + ".deactivate_s", bench::seconds(closed - t1), "s");
    bench::result(k + ".closed", eof, "peers");
    bench::result(k + ".left_counted", peerCountOf(w.f), "peers");
    bench::result(k + ".boxes", answerer.boxes.size(), "boxes");
    closeAll(fds);
    return 0;
}

// --- flood ---

// Keys typed into a field, each timed from its key event until the field paints it, and a
// heartbeat timer's lateness. Keys are posted events, queued as input is queued.
class Responsiveness : public QObject {
public:
    explicit Responsiveness(QLineEdit* edit) : edit_(edit) {
        edit_->installEventFilter(this);
        heartbeat_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&heartbeat_, &QTimer::timeout, [this] {
            const auto now = bench::Clock::now();
            worstLateMs_ = std::max(worstLateMs_, bench::seconds(now - lastTick_) * 1000 - kHeartbeatMs);
            lastTick_ = now;
        });
        typist_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&typist_, &QTimer::timeout, [this] { type(); });
    }

    // Runs the event loop for `ms` while typing a key every 100 ms.
    void measure(int ms) {
        echoesUs_.clear();
        worstLateMs_ = 0;
        lastTick_ = bench::Clock::now();
        heartbeat_.start(kHeartbeatMs);
        typist_.start(100);
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        heartbeat_.stop();
        typist_.stop();
    }
    double medianEchoUs() const { return bench::median(echoesUs_); }
    double worstLateMs() const { return worstLateMs_; }
    std::size_t keys() const { return echoesUs_.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == edit_ && event->type() == QEvent::Paint && waiting_ &&
            edit_->text().size() >= expected_) {
            echoesUs_.push_back(bench::micros(bench::Clock::now() - typed_));
            waiting_ = false;
        }
        return false;
    }

private:
    static constexpr int kHeartbeatMs = 50;

    void type() {
        if (waiting_) return; // the last key has not shown yet; it is still being timed
        if (edit_->text().size() >= 10) {
            edit_->clear();
            return; // its repaint is not a key's
        }
        expected_ = edit_->text().size() + 1;
        waiting_ = true;
        typed_ = bench::Clock::now();
        QCoreApplication::postEvent(edit_, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
        QCoreApplication::postEvent(edit_, new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a"));
    }

    QLineEdit* edit_;
    QTimer heartbeat_, typist_;
    bench::Clock::time_point lastTick_{}, typed_{};
    double worstLateMs_ = 0;
    bool waiting_ = false;
    qsizetype expected_ = 0;
    std::vector<double> echoesUs_;
};

// Keeps every peer sending 16,383-byte lines (16,381 bytes and CR LF, one short of the
// limit) as fast as the server takes them, until `stop`. The text is words, or with `solid`
// one unbroken run of letters, which the inbox can only wrap anywhere: Qt's slowest layout.
void floodPeers(const std::vector<int>& fds, bool solid, const std::atomic<bool>& stop) {
    std::string line = dovarin::formatChatLine("POSTE-1", "14:05:09", "");
    while (line.size() < 16381)
        line += solid ? "x" : "Bonjour, la r\xE9union est \xE0 15 heures. ";
    line.resize(16381);
    line += "\r\n";
    std::vector<std::size_t> at(fds.size(), 0);
    std::vector<pollfd> pfs;
    for (const int fd : fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        pfs.push_back({fd, POLLOUT, 0});
    }
    while (!stop) {
        if (::poll(pfs.data(), pfs.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < pfs.size(); ++i) {
            if (!(pfs[i].revents & POLLOUT)) continue;
            const ssize_t k = ::send(fds[i], line.data() + at[i], line.size() - at[i], MSG_NOSIGNAL);
            if (k > 0) at[i] = (at[i] + static_cast<std::size_t>(k)) % line.size();
        }
    }
}

int flood(int peers, int seconds, bool solid) {
    // The received cue's real length, on the peer thread, as the player would take it.
    dovarin::setCueHook([](dovarin::Cue cue) {
        if (cue == dovarin::Cue::Received) std::this_thread::sleep_for(std::chrono::milliseconds(450));
    });
    Window w;
    auto* edit = child<QLineEdit>(w.f, "remoteNameEdit");
    Responsiveness probe(edit);

    probe.measure(3000);
    bench::result("flood.idle.key_us", probe.medianEchoUs(), "us");
    bench::result("flood.idle.late_ms", probe.worstLateMs(), "ms");
    bench::result("flood.idle.keys", static_cast<double>(probe.keys()), "keys");

    std::vector<int> fds;
    std::thread connector([&] { fds = connectPaced(w, peers); });
    waitUntil([&] { return peerCountOf(w.f) == peers; }, 120000);
    connector.join();
    std::atomic<bool> stop{false};
    std::thread sender([&] { floodPeers(fds, solid, stop); });
    waitUntil([] { return false; }, 1000); // the queue fills
    const int blocks0 = w.blocks();
    probe.measure(seconds * 1000);
    const int lines = (w.blocks() - blocks0) / 2;
    bench::result("flood.peers", peerCountOf(w.f), "peers");
    bench::result("flood.key_us", probe.medianEchoUs(), "us");
    bench::result("flood.late_ms", probe.worstLateMs(), "ms");
    bench::result("flood.keys", static_cast<double>(probe.keys()), "keys");
    bench::result("flood.lines_per_s", static_cast<double>(lines) / seconds, "lines/s");
    stop = true;
    sender.join();
    // 300 peers waiting in their hand-overs and a large inbox: the process ends here rather
    // than measure a teardown that is not part of this figure.
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

int main(int argc, char* argv[]) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Dovarin");
    dovarin::setCueHook([](dovarin::Cue) {});

    const std::string mode = argc > 1 ? argv[1] : "";
    const auto arg = [&](int i, int def) { return argc > i ? std::atoi(argv[i]) : def; };
    if (mode == "ingest") return ingest(arg(2, 20000));
    if (mode == "latency") return latency(arg(2, 10000), arg(3, 2000));
    if (mode == "send") return send(arg(2, 1000), arg(3, 2000));
    if (mode == "scale") return scale(arg(2, 1000));
    if (mode == "flood") return flood(arg(2, 300), arg(3, 8), argc > 4 && std::string(argv[4]) == "solid");
    std::fprintf(stderr, "usage: bench_net ingest [lines] | latency [n] [gap_us] | send [n] [gap_us] | scale <peers> | flood "
                         "[peers] [s] [solid]\n");
    return 2;
}
