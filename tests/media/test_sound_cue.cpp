#include "NetTestSupport.h"

#include "media/SoundCue.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

extern char** environ;

using namespace dovarin;

namespace {
// The suite's exit code when every case that ran passed but some were skipped, so that ctest
// shows the suite as skipped (SKIP_RETURN_CODE) rather than passed.
constexpr int kSomeCasesSkipped = 77;
bool anyCaseSkipped = false;
} // namespace

// QSKIP, remembered for the suite's exit code.
#define SKIP_CASE(reason)                                                                                    \
    do {                                                                                                     \
        anyCaseSkipped = true;                                                                               \
        QSKIP(reason);                                                                                       \
    } while (false)

#if defined(__SANITIZE_THREAD__)
// libpulse recycles its packets through lock-free lists built on atomics the sanitizer cannot see,
// so two streams on two threads look like a race inside the library.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libpulsecommon-16.1.so\n"
           "called_from_lib:libpulse.so.0\n"
           "called_from_lib:libpulse-simple.so.0\n";
}
#endif

namespace {

// Sends this process's stdout and stderr to a file while alive, so a test can see whether
// anything below it (our code, libpulse, alsa-lib) printed a single byte.
class OutputCapture {
public:
    OutputCapture() : file_(std::tmpfile()) {
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        dup2(fileno(file_), 1);
        dup2(fileno(file_), 2);
    }
    ~OutputCapture() { finish(); }

    QByteArray finish() {
        if (savedOut_ >= 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            dup2(savedOut_, 1);
            dup2(savedErr_, 2);
            close(savedOut_);
            close(savedErr_);
            savedOut_ = savedErr_ = -1;
            std::rewind(file_);
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
                text_.append(buf, static_cast<qsizetype>(n));
            std::fclose(file_);
        }
        return text_;
    }

private:
    FILE* file_;
    int savedOut_ = -1;
    int savedErr_ = -1;
    QByteArray text_;
};

// Sets or clears environment variables for one test row and puts them back afterwards.
class ScopedEnv {
public:
    void set(const char* name, const QByteArray& value) {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name) {
        remember(name);
        qunsetenv(name);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }

private:
    void remember(const char* name) {
        saved_.emplace_back(name,
                            qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

double secondsOf(const QString& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    return static_cast<double>(info.frames) / info.samplerate;
}

// A plain tone in the given container and sample format.
bool writeTone(const QString& path, int format, int rate, int channels, double seconds) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f) return false;
    const auto frames = static_cast<sf_count_t>(std::lround(seconds * rate));
    std::vector<float> data(static_cast<size_t>(frames * channels));
    for (sf_count_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            data[static_cast<size_t>(i * channels + c)] = 0.3f * std::sin(2.0 * M_PI * 660.0 * i / rate);
    const bool ok = sf_writef_float(f, data.data(), frames) == frames;
    sf_close(f);
    return ok;
}

// The private server the test script started, when there is one that answers.
bool privateServerAnswers() {
    const QByteArray server = qgetenv("PULSE_SERVER");
    if (server.isEmpty()) return false;
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16NE, 44100, 1};
    pa_simple* s = pa_simple_new(server.constData(), "dovarin-test", PA_STREAM_PLAYBACK, nullptr, "probe",
                                 &sampleFormat, nullptr, nullptr, nullptr);
    if (!s) return false;
    pa_simple_free(s);
    return true;
}

// PULSE_SERVER as the test script set it: the private server.
QByteArray privateServer;

// Runs a tool with `extraEnv` added to this process's environment; its output, or nothing when
// it failed or did not end within `boundMs`. posix_spawn rather than QProcess: QProcess forks
// with vfork semantics, after which ThreadSanitizer refuses to start any more threads in this
// process.
std::optional<QByteArray> runTool(std::vector<QByteArray> words, const std::vector<QByteArray>& extraEnv = {},
                                  int boundMs = 5000) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const QByteArray& e : extraEnv)
        envp.push_back(const_cast<char*>(e.constData()));
    const auto overridden = [&](const char* entry) {
        return std::any_of(extraEnv.begin(), extraEnv.end(), [&](const QByteArray& e) {
            return std::strncmp(entry, e.constData(), static_cast<size_t>(e.indexOf('=') + 1)) == 0;
        });
    };
    for (char** e = environ; *e; ++e)
        if (!overridden(*e)) envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    QByteArray text;
    QElapsedTimer t;
    t.start();
    bool ended = false;
    while (rc == 0 && !ended && t.elapsed() < boundMs) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0)
            text.append(buf, n);
        else
            ended = true;
    }
    ::close(out[0]);
    if (rc != 0) return std::nullopt;
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// Runs pactl against `server` (the private server unless told), whatever PULSE_SERVER says now.
std::optional<QByteArray> pactl(const QStringList& args, const QByteArray& server = privateServer) {
    std::vector<QByteArray> words{"pactl", "--server=" + server};
    for (const QString& a : args)
        words.push_back(a.toLocal8Bit());
    return runTool(std::move(words));
}

// How many of the server's clients (or playback streams) belong to this process.
int oursIn(const QByteArray& listing) {
    return static_cast<int>(
        listing.count("application.process.id = \"" + QByteArray::number(getpid()) + "\""));
}

// What a capture holds once the program's own warnings (category dovarin.media, which a cue
// that cannot play writes on purpose) are taken out: the libraries' output, if any.
QByteArray libraryOutput(const QByteArray& printed) {
    QByteArray rest;
    for (const QByteArray& line : printed.split('\n'))
        if (!line.isEmpty() && !line.contains(" dovarin.media: ")) rest += line + '\n';
    return rest;
}

int ownWarnings(const QByteArray& printed) {
    return int(printed.count(" dovarin.media: "));
}

// A sound server of one test's own, from the script that starts the suite's, so that the test
// may stop or kill it and leave the suite's alone. Cues find it through `address()`, a link that
// follows the server when it is started again.
class OwnSoundServer {
public:
    explicit OwnSoundServer(const QString& folder)
        : state_(QFile::encodeName(folder + "/state")), link_(folder + "/native") {}
    ~OwnSoundServer() {
        forgetSoundServer(); // let go first: a connection the server ends is a warning
        signal(SIGCONT);     // a stopped server would hold up the script's stop
        runTool({DOVARIN_PULSE_TEST_SERVER, "stop"}, {"DOVARIN_PULSE_STATE=" + state_});
    }
    OwnSoundServer(const OwnSoundServer&) = delete;
    OwnSoundServer& operator=(const OwnSoundServer&) = delete;

    // Starts a server (another one after a kill) and points the link at it.
    bool start() {
        const auto printed = runTool({DOVARIN_PULSE_TEST_SERVER, "start"}, {"DOVARIN_PULSE_STATE=" + state_}, 15000);
        if (!printed || !printed->startsWith("unix:")) return false;
        socket_ = printed->trimmed();
        const QString folder = QFile::decodeName(socket_.mid(5, socket_.size() - 5 - 7)); // less "/native"
        QFile pidFile(folder + "/pid");
        if (!pidFile.open(QIODevice::ReadOnly)) return false;
        pid_ = pidFile.readAll().trimmed().toInt();
        QFile::remove(link_);
        return pid_ > 0 && QFile::link(QFile::decodeName(socket_.mid(5)), link_);
    }
    void signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    QByteArray address() const { return "unix:" + QFile::encodeName(link_); }
    // The server's own socket, for pactl.
    const QByteArray& socket() const { return socket_; }

    // Whether this process has a stream playing on it.
    bool playsOurs() const { return oursIn(pactl({"list", "sink-inputs"}, socket_).value_or(QByteArray())) > 0; }
    // Whether the cue player (not ALSA's plugin, which is another client of the same process) is
    // connected to it.
    bool hasOurPlayer() const {
        const QByteArray listing = pactl({"list", "clients"}, socket_).value_or(QByteArray());
        for (const QByteArray& client : listing.split('#'))
            if (oursIn(client) == 1 && client.contains("application.name = \"Dovarin\"")) return true;
        return false;
    }

private:
    QByteArray state_;
    QString link_;
    QByteArray socket_;
    pid_t pid_ = -1;
};

// What becomes of the server while cues are playing on it.
enum class Fault {
    Stopped, // stops answering (SIGSTOP) and stays so past the cues' bound
    Paused,  // stops answering and goes on again within the bound
    Killed,  // is gone; its socket refuses
};

enum class Audio { PrivateServer, DeadServer, NothingRunning };

// Plays `path` and checks that the call lasted as long as the sound and printed nothing.
void verifyPlaysToItsEnd(const QString& path) {
    const double seconds = secondsOf(path);
    QVERIFY(seconds > 0);

    QElapsedTimer timer;
    OutputCapture capture;
    timer.start();
    const CueResult result = playSoundFile(path.toStdString());
    const double elapsed = timer.nsecsElapsed() / 1e9;
    const QByteArray printed = capture.finish();

    QCOMPARE(result, CueResult::Played);
    // The sink's clock and ours may differ by a sample period or so.
    QVERIFY2(elapsed >= seconds - 0.005,
             qPrintable(QStringLiteral("%1 s for %2 s").arg(elapsed).arg(seconds)));
    QVERIFY2(elapsed <= seconds + 1.5, qPrintable(QStringLiteral("%1 s for %2 s").arg(elapsed).arg(seconds)));
    // Played through ALSA when no server runs: that it runs none is logged, nothing else.
    QCOMPARE(libraryOutput(printed), QByteArray());
}

} // namespace

class TestSoundCue : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    bool serverAnswers_ = false;

    QString fixture(const QString& name) const { return dir_.filePath(name); }

    // Puts the process into the requested audio situation for the current row.
    void enter(Audio audio, ScopedEnv& env, QTemporaryDir& home) {
        switch (audio) {
        case Audio::PrivateServer:
            if (!serverAnswers_) SKIP_CASE("no private sound server (scripts/pulse-test-server start)");
            break;
        case Audio::DeadServer:
            env.set("PULSE_SERVER", QFile::encodeName("unix:" + home.filePath("native")));
            break;
        case Audio::NothingRunning:
            // The default lookup with empty home and runtime folders: nothing answers, and autospawn
            // would show up as a socket in the runtime folder.
            env.unset("PULSE_SERVER");
            env.unset("DISPLAY");
            env.set("HOME", QFile::encodeName(home.path()));
            env.set("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
            env.set("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
            break;
        }
    }

private slots:
    // Each case finds the sound server afresh, as a new program would.
    void init() { forgetSoundServer(); }

    void initTestCase() {
        QVERIFY(dir_.isValid());
        serverAnswers_ = privateServerAnswers();
        // Kept for the cases that point PULSE_SERVER elsewhere for a while.
        privateServer = qgetenv("PULSE_SERVER");

        QFile garbage(fixture("garbage.wav"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("RIFF\x10\0\0\0WAVEfmt this is not a sound at all", 40);
        garbage.close();
        QFile empty(fixture("empty.wav"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QVERIFY(writeTone(fixture("no-frames.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 0));

        QVERIFY(writeTone(fixture("u8-mono-22050.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, 1, 0.25));
        QVERIFY(writeTone(fixture("s16-stereo-48000.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 0.25));
        QVERIFY(writeTone(fixture("s24-mono-96000.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 1, 0.25));
        QVERIFY(writeTone(fixture("s32-stereo-44100.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100, 2, 0.25));
        QVERIFY(writeTone(fixture("float-mono-8000.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 1, 0.25));
        QVERIFY(writeTone(fixture("long-tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 1.0));
    }

    void cueFilesAreShippedWhereThePlayerLooks_data() {
        QTest::addColumn<Cue>("cue");
        QTest::addColumn<QString>("file");
        QTest::newRow("connected") << Cue::Connected << "connected.wav";
        QTest::newRow("disconnected") << Cue::Disconnected << "disconnected.wav";
        QTest::newRow("sent") << Cue::Sent << "sent.wav";
        QTest::newRow("received") << Cue::Received << "received.wav";
    }
    void cueFilesAreShippedWhereThePlayerLooks() {
        QFETCH(Cue, cue);
        QFETCH(QString, file);
        // The folder is the one the install step copies the cues into, whatever the working folder.
        QCOMPARE(QString::fromStdString(soundFolder()), QStringLiteral(DOVARIN_INSTALLED_SOUNDS));
        QCOMPARE(QString::fromStdString(cuePath(cue)), QStringLiteral(DOVARIN_INSTALLED_SOUNDS) + file);
        const double seconds = secondsOf(QStringLiteral(DOVARIN_SOURCE_SOUNDS) + file);
        QVERIFY2(seconds > 0.02 && seconds < 0.5, qPrintable(QString::number(seconds)));
    }

    void hookSeesEveryCueInOrderOnItsThread() {
        struct Call {
            Cue cue;
            std::thread::id thread;
        };
        std::mutex mutex;
        std::vector<Call> calls;
        setCueHook([&](Cue cue) {
            std::lock_guard lock(mutex);
            calls.push_back({cue, std::this_thread::get_id()});
        });
        playCue(Cue::Sent);
        std::thread::id worker;
        std::thread t([&] {
            worker = std::this_thread::get_id();
            playCue(Cue::Connected);
            playCue(Cue::Received);
        });
        t.join();
        playCue(Cue::Disconnected);
        setCueHook({});

        QCOMPARE(calls.size(), size_t(4));
        const auto main = std::this_thread::get_id();
        QVERIFY(calls[0].cue == Cue::Sent && calls[0].thread == main);
        QVERIFY(calls[1].cue == Cue::Connected && calls[1].thread == worker);
        QVERIFY(calls[2].cue == Cue::Received && calls[2].thread == worker);
        QVERIFY(calls[3].cue == Cue::Disconnected && calls[3].thread == main);

        // With the hook gone the real player is back, and the recorder hears nothing more.
        playCue(Cue::Sent);
        QCOMPARE(calls.size(), size_t(4));
    }

    void returnsPromptlyAndSilently_data() {
        QTest::addColumn<Audio>("audio");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("boundMs");
        QTest::addColumn<CueResult>("result");
        const QList<std::pair<const char*, Audio>> audios{{"private server", Audio::PrivateServer},
                                                          {"dead server", Audio::DeadServer},
                                                          {"nothing running", Audio::NothingRunning}};
        for (const auto& [label, audio] : audios) {
            for (const char* name : {"missing.wav", "garbage.wav", "empty.wav", "no-frames.wav"})
                QTest::addRow("%s, %s", label, name)
                    << audio << fixture(name) << 500 << CueResult::Unreadable;
            QTest::addRow("%s, a folder", label) << audio << dir_.path() << 500 << CueResult::Unreadable;
            if (audio == Audio::PrivateServer) continue;
            // A real cue with no sound output anywhere: nothing to wait for.
            for (const char* name : {"connected.wav", "received.wav"})
                QTest::addRow("%s, %s", label, name)
                    << audio << QStringLiteral(DOVARIN_SOURCE_SOUNDS) + name << 1000 << CueResult::NotPlayed;
        }
    }
    void returnsPromptlyAndSilently() {
        QFETCH(Audio, audio);
        QFETCH(QString, path);
        QFETCH(int, boundMs);
        QFETCH(CueResult, result);
        ScopedEnv env;
        QTemporaryDir home;
        QVERIFY(home.isValid());
        enter(audio, env, home);

        QElapsedTimer timer;
        OutputCapture capture;
        timer.start();
        const CueResult played = playSoundFile(path.toStdString());
        const qint64 elapsed = timer.elapsed();
        const QByteArray printed = capture.finish();

        QCOMPARE(played, result);
        QVERIFY2(elapsed < boundMs, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        QCOMPARE(libraryOutput(printed), QByteArray());
        QVERIFY2(!QFile::exists(home.filePath("pulse/native")), "a sound server was spawned");
    }

    void playsToItsEnd_data() {
        QTest::addColumn<QString>("path");
        for (const char* name : {"connected.wav", "disconnected.wav", "sent.wav", "received.wav"})
            QTest::newRow(name) << QStringLiteral(DOVARIN_SOURCE_SOUNDS) + name;
        for (const char* name : {"u8-mono-22050.wav", "s16-stereo-48000.wav", "s24-mono-96000.wav",
                                 "s32-stereo-44100.wav", "float-mono-8000.wav"})
            QTest::newRow(name) << fixture(name);
    }
    void playsToItsEnd() {
        QFETCH(QString, path);
        if (!serverAnswers_) SKIP_CASE("no private sound server (scripts/pulse-test-server start)");
        verifyPlaysToItsEnd(path);
    }

    // The mixer lists a cue as an event sound of Dovarin's, named for what it marks.
    void cueStreamIsAnEventSoundOfDovarin() {
        if (!serverAnswers_) QSKIP("no private sound server (scripts/pulse-test-server start)");
        std::thread player(
            [path = fixture("long-tone.wav").toStdString()] { playSoundFile(path, "Message reçu"); });
        QByteArray stream; // our sink input's properties, while it plays
        QElapsedTimer t;
        t.start();
        while (stream.isEmpty() && t.elapsed() < 3000) {
            const QByteArray listing = pactl({"list", "sink-inputs"}).value_or(QByteArray());
            for (const QByteArray& input : listing.split('#'))
                if (oursIn(input) == 1) stream = input;
            if (stream.isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        player.join();
        QVERIFY2(!stream.isEmpty(), "no stream of ours seen while the cue played");
        for (const char* property :
             {"media.name = \"Message reçu\"", "media.role = \"event\"", "application.name = \"Dovarin\"",
              "application.id = \"io.github.dovarin.Dovarin\"",
              "application.icon_name = \"io.github.dovarin.Dovarin\""})
            QVERIFY2(stream.contains(property), stream.constData());
    }

    // No server answers the player, but ALSA's default device leads (through ALSA's own PulseAudio
    // plugin, the only device there is here) to the private server: the fallback must play to the end.
    void fallsBackToAlsaWhenNoServerAnswers() {
        if (!serverAnswers_) SKIP_CASE("no private sound server (scripts/pulse-test-server start)");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QFile config(home.filePath("asound.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("</usr/share/alsa/alsa.conf>\npcm.!default { type pulse server \"" +
                     qgetenv("PULSE_SERVER") + "\" }\n");
        config.close();
        ScopedEnv env;
        env.set("ALSA_CONFIG_PATH", QFile::encodeName(config.fileName()));
        env.set("PULSE_SERVER", QFile::encodeName("unix:" + home.filePath("native")));

        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
            SKIP_CASE("ALSA's PulseAudio plugin is not installed");
        snd_pcm_close(pcm);

        verifyPlaysToItsEnd(QStringLiteral(DOVARIN_SOURCE_SOUNDS "connected.wav"));
    }

    // 150 peers flooding: every cue thread shares the one connection, at most 8 cues play at
    // once and the rest return at once, the server goes on serving its other clients, and
    // descriptors do not grow with the cues.
    void floodSharesOneConnection() {
        if (!serverAnswers_) SKIP_CASE("no private sound server (scripts/pulse-test-server start)");
        const std::string path = fixture("long-tone.wav").toStdString();
        const double seconds = secondsOf(fixture("long-tone.wav"));
        OutputCapture capture;
        const int fdsBefore = nettest::fdCount();

        std::atomic<bool> stop{false};
        std::atomic<int> played{0}, skipped{0}, odd{0};
        std::vector<std::thread> peers;
        for (int i = 0; i < 150; ++i)
            peers.emplace_back([&] {
                while (!stop) {
                    QElapsedTimer t;
                    t.start();
                    const CueResult result = playSoundFile(path);
                    const double took = t.nsecsElapsed() / 1e9;
                    if (took >= seconds - 0.005 && result == CueResult::Played)
                        ++played;
                    else if (took < 0.5 && result == CueResult::TurnedAway)
                        ++skipped;
                    else
                        ++odd; // neither played whole nor turned away, or not said so
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });

        int mostClients = 0, mostStreams = 0, mostFds = 0, infos = 0, infosAnswered = 0;
        QElapsedTimer flood;
        flood.start();
        while (flood.elapsed() < 4000) {
            if (const auto clients = pactl({"list", "clients"}))
                mostClients = std::max(mostClients, oursIn(*clients));
            if (const auto streams = pactl({"list", "sink-inputs"}))
                mostStreams = std::max(mostStreams, oursIn(*streams));
            ++infos;
            if (pactl({"info"})) ++infosAnswered;
            mostFds = std::max(mostFds, nettest::fdCount());
            QTest::qSleep(100);
        }
        stop = true;
        for (auto& t : peers)
            t.join();
        const QByteArray printed = capture.finish();
        qInfo("%d cues played whole, %d turned away; at most %d connection(s), %d stream(s), %d more "
              "descriptor(s); pactl info answered %d of %d",
              played.load(), skipped.load(), mostClients, mostStreams, mostFds - fdsBefore, infosAnswered,
              infos);

        QCOMPARE(mostClients, 1);
        QVERIFY2(mostStreams >= 1 && mostStreams <= 8, qPrintable(QString::number(mostStreams)));
        QCOMPARE(infosAnswered, infos);
        // The files of the 8 cues playing, the shared connection and its loop; never one per
        // cue waiting or per thread.
        QVERIFY2(mostFds - fdsBefore <= 16,
                 qPrintable(QStringLiteral("%1 -> %2").arg(fdsBefore).arg(mostFds)));
        QVERIFY2(played >= 8, qPrintable(QString::number(played)));
        QVERIFY(skipped > 0);
        QCOMPARE(odd.load(), 0);
        QCOMPARE(printed, QByteArray());
    }

    // The server drops our connection (as when it restarts): the next cue opens a new one.
    // Our cues go through a second socket of the private server, which is closed and opened
    // again; pactl keeps to the first.
    void connectionOpenedAgainAfterItBreaks() {
        if (!serverAnswers_) SKIP_CASE("no private sound server (scripts/pulse-test-server start)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString socket = dir.filePath("native");
        const auto openSocket = [&] {
            const auto module =
                pactl({"load-module", "module-native-protocol-unix", "socket=" + socket, "auth-anonymous=1"});
            return module ? module->trimmed() : QByteArray();
        };
        QByteArray module = openSocket();
        QVERIFY(!module.isEmpty());
        ScopedEnv env;
        env.set("PULSE_SERVER", QFile::encodeName("unix:" + socket));
        const QString path = QStringLiteral(DOVARIN_SOURCE_SOUNDS "sent.wav");
        verifyPlaysToItsEnd(path);
        QCOMPARE(oursIn(pactl({"list", "clients"}).value_or(QByteArray())), 1);

        QVERIFY(pactl({"unload-module", QString::fromLatin1(module)}));
        QTRY_COMPARE(oursIn(pactl({"list", "clients"}).value_or(QByteArray())), 0);
        module = openSocket();
        QVERIFY(!module.isEmpty());
        verifyPlaysToItsEnd(path); // no back-off: it had worked
        QCOMPARE(oursIn(pactl({"list", "clients"}).value_or(QByteArray())), 1);
        forgetSoundServer();
        QVERIFY(pactl({"unload-module", QString::fromLatin1(module)}));
    }

    // A server that accepts the connection and never answers. On a desktop ALSA's default
    // device is the PulseAudio plugin, which would wait on the same server for about 30 s, so
    // it is set up that way here when the plugin is installed. The first cue waits once, for
    // the connect bound; the cues after it return at once; once the server answers again,
    // cues play after the back-off.
    void deadServerCostsOneBoundedWait() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString socketPath = home.filePath("native");
        nettest::SilentUnixServer silent(socketPath); // a sound server that hung
        QVERIFY(silent.isListening());
        ScopedEnv env;
        env.set("PULSE_SERVER", QFile::encodeName("unix:" + socketPath));
        QFile config(home.filePath("asound.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("</usr/share/alsa/alsa.conf>\npcm.!default { type pulse server \"unix:" +
                     QFile::encodeName(socketPath) + "\" }\n");
        config.close();
        env.set("ALSA_CONFIG_PATH", QFile::encodeName(config.fileName()));

        const std::string cue = DOVARIN_SOURCE_SOUNDS "connected.wav";
        OutputCapture capture;
        QElapsedTimer t;
        t.start();
        playSoundFile(cue);
        const qint64 first = t.restart();
        playSoundFile(cue);
        playSoundFile(cue);
        const qint64 next = t.elapsed();
        const QByteArray printed = capture.finish();
        QCOMPARE(libraryOutput(printed), QByteArray());
        // The dead server is logged once, not once per cue.
        QCOMPARE(ownWarnings(printed), 1);
        qInfo("first cue %lld ms, the next two %lld ms", first, next);
        // About 2 s for the first; far from the plugin's 30 s, and nothing for the others.
        QVERIFY2(first >= 1500 && first < 5000, qPrintable(QStringLiteral("%1 ms").arg(first)));
        QVERIFY2(next < 300, qPrintable(QStringLiteral("%1 ms for two more").arg(next)));

        if (!serverAnswers_) return;
        // The same address now leads to a live server: after the back-off, cues play again.
        silent.stop();
        QVERIFY(privateServer.startsWith("unix:"));
        QVERIFY(QFile::link(QFile::decodeName(privateServer.mid(5)), socketPath));
        QTest::qSleep(5500);
        verifyPlaysToItsEnd(QString::fromStdString(cue));
    }

    // One cue playing, then the server fails and more peers' cues come on their own threads. No
    // cue may read the connection after another cue's back-off closed it; each returns within its
    // bound, the failure is said once and truly; once the server is back, a cue reconnects.
    void cuesInFlightOutliveTheServer_data() {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QByteArray>("warning"); // the one warning of the cues in flight, if any
        QTest::newRow("stopped") << Fault::Stopped << QByteArray("a cue timed out, no answer within 3.0 s");
        QTest::newRow("stopped, then going on") << Fault::Paused << QByteArray();
        QTest::newRow("killed") << Fault::Killed
                                << QByteArray("the connection to the sound server broke: Connection terminated");
    }
    void cuesInFlightOutliveTheServer() {
        QFETCH(Fault, fault);
        QFETCH(QByteArray, warning);
        if (!serverAnswers_) SKIP_CASE("no private sound server (scripts/pulse-test-server start)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        OwnSoundServer server(dir.path());
        QVERIFY(server.start());
        ScopedEnv env;
        env.set("PULSE_SERVER", server.address());
        const std::string path = fixture("long-tone.wav").toStdString();
        const double bound = secondsOf(fixture("long-tone.wav")) + 2.0; // the cue's own bound

        constexpr int kLate = 5; // the peers whose cues come once the server failed
        struct Call {
            CueResult result = CueResult::Unreadable;
            double seconds = -1;
        };
        std::vector<Call> calls(kLate + 1);
        std::atomic<int> begun{0};
        const auto play = [&](Call& call) {
            ++begun;
            QElapsedTimer t;
            t.start();
            call.result = playSoundFile(path);
            call.seconds = t.nsecsElapsed() / 1e9;
        };

        OutputCapture capture;
        std::vector<std::thread> threads;
        threads.emplace_back(play, std::ref(calls[0]));
        QVERIFY(nettest::waitUntil([&] { return server.playsOurs(); }, 3000));
        server.signal(fault == Fault::Killed ? SIGKILL : SIGSTOP);
        for (int i = 1; i <= kLate; ++i)
            threads.emplace_back(play, std::ref(calls[static_cast<size_t>(i)]));
        if (fault == Fault::Paused) {
            QVERIFY(nettest::waitUntil([&] { return begun == kLate + 1; }, 3000));
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the server's pause
            server.signal(SIGCONT);
        }
        for (auto& t : threads)
            t.join();
        const QByteArray printed = capture.finish();

        for (const Call& call : calls) {
            const QString said = QStringLiteral("%1 s, result %2").arg(call.seconds).arg(int(call.result));
            // Without a server, a killed one's cues may still go to the sound card.
            if (fault != Fault::Killed)
                QVERIFY2(call.result == (fault == Fault::Paused ? CueResult::Played : CueResult::NotPlayed),
                         qPrintable(said));
            // Some slack over the bound for a slow machine; a cue that waited for the server
            // again, or for ALSA's plugin, would take far longer.
            QVERIFY2(call.seconds >= 0 && call.seconds < bound + 1.5, qPrintable(said));
        }
        QCOMPARE(libraryOutput(printed), QByteArray());
        QVERIFY2(!printed.contains("Bad state"), printed.constData());
        if (warning.isEmpty())
            QCOMPARE(ownWarnings(printed), 0);
        else
            QVERIFY2(printed.count(warning) == 1, printed.constData());
        if (fault == Fault::Stopped) QCOMPARE(ownWarnings(printed), 1);
        if (fault == Fault::Paused) return;

        // Back: going on again, or started again on the same address.
        if (fault == Fault::Stopped)
            server.signal(SIGCONT);
        else
            QVERIFY(server.start());
        const auto reconnected = [&] {
            return playSoundFile(DOVARIN_SOURCE_SOUNDS "sent.wav") == CueResult::Played && server.hasOurPlayer();
        };
        // Past the 5 s back-off, each try a short cue or none.
        QVERIFY(nettest::waitUntil(reconnected, 10000));
    }

    void cuesFromTwoThreadsPlayTogether() {
        if (!serverAnswers_) SKIP_CASE("no private sound server (scripts/pulse-test-server start)");
        const std::string path = fixture("long-tone.wav").toStdString();
        const double seconds = secondsOf(fixture("long-tone.wav"));
        double spent[2] = {0, 0};

        QElapsedTimer total;
        OutputCapture capture;
        total.start();
        std::thread threads[2];
        for (int i = 0; i < 2; ++i) {
            threads[i] = std::thread([&, i] {
                QElapsedTimer timer;
                timer.start();
                playSoundFile(path);
                spent[i] = timer.nsecsElapsed() / 1e9;
            });
        }
        for (auto& t : threads)
            t.join();
        const double together = total.nsecsElapsed() / 1e9;
        const QByteArray printed = capture.finish();

        for (double s : spent)
            QVERIFY2(s >= seconds - 0.005, qPrintable(QStringLiteral("one cue took only %1 s").arg(s)));
        // One after the other would take twice the length.
        QVERIFY2(together < 1.8 * seconds, qPrintable(QStringLiteral("%1 s for both").arg(together)));
        QCOMPARE(printed, QByteArray());
    }
};

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    TestSoundCue test;
    QTEST_SET_MAIN_SOURCE_PATH
    const int failures = QTest::qExec(&test, argc, argv);
    if (failures == 0 && anyCaseSkipped) {
        std::puts("Some cases were skipped (see SKIP above): the suite reports itself skipped.");
        return kSomeCasesSkipped;
    }
    return failures;
}
#include "test_sound_cue.moc"
