// The real screen reader on the real program: a private X server (Xvfb), session bus and
// accessibility bus (at-spi-bus-launcher), Orca with its debug log, and Dovarin on the xcb
// platform, all started by the test in a private network namespace (for the chat port) and
// stopped with it, also on failure. Keys are typed with xdotool, as a user types them; what Orca
// says is read from its log's "SPEECH OUTPUT" lines. Orca speaks through a silent speech server
// (tests/desktop/orca): speech-dispatcher without a sound device would wait forever.
//
// The steps run in order, each on the state the one before left: a Tab round, a failure box,
// Activer, a connection of the client half, a peer's line and its leaving, the status-bar
// command, and the How-to window in flat review. Orca runs in the C locale: its own words are
// English, the window's French.

#include "RawPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int kSaidWithinMs = 10000;

// A helper program in a process group of its own, killed with it (and whatever it started) when
// the test ends, and killed by the kernel if the test dies first.
class Helper {
public:
    Helper(const QString& program, const QStringList& args, const QProcessEnvironment& env,
           const QString& logPath) {
        process_.setProgram(program);
        process_.setArguments(args);
        process_.setProcessEnvironment(env);
        process_.setStandardOutputFile(logPath);
        process_.setStandardErrorFile(logPath, QIODevice::Append);
        process_.setChildProcessModifier([] {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        process_.start();
    }
    ~Helper() { stop(); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    bool started() { return process_.waitForStarted(5000); }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        const pid_t group = pid_t(process_.processId());
        ::kill(-group, SIGTERM);
        if (!process_.waitForFinished(3000)) {
            ::kill(-group, SIGKILL);
            process_.waitForFinished(3000);
        }
        ::kill(-group, SIGKILL); // what it started and left behind
    }

private:
    QProcess process_;
};

// A command that ends by itself, bounded.
bool run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
         QByteArray* out = nullptr) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(2000);
        return false;
    }
    if (out) *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class TestRealOrca : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void tabRoundSaysEachCaptionOnce();
    void flatReviewFromAFieldCoversTheWindow();
    void failureBoxSaysItsCause();
    void activerMovesTheFocusOnAndIsAnnounced();
    void howToTextReachedInFlatReview();
    void aboutPicturesNamedInFlatReview();
    void peerLineSpokenWhileWritingAMessage();
    void statusBarCommandReadsTheStatusBar();
    void disconnectClickedFromFlatReview();

private:
    // Every utterance Orca has made so far.
    QStringList utterances() const;
    // Waits until Orca says something that contains `text`, after the first `from` utterances.
    bool says(const QString& text, qsizetype from, int withinMs = kSaidWithinMs) const;
    qsizetype mark() const { return utterances().size(); }
    QStringList saidSince(qsizetype from) const { return utterances().mid(from); }
    bool keys(const QStringList& args) const { return run("xdotool", args, env_); }
    // The keys typed, then the text said for what they reached.
    bool keysSay(const QStringList& args, const QString& text) const {
        const qsizetype from = mark();
        return keys(args) && says(text, from);
    }
    bool focusWindow() const;
    // Alt+A, pressed as a hand presses it: Alt first, A while it is held.
    bool altA() const { return keys({"keydown", "Alt_L"}) && keys({"key", "a"}) && keys({"keyup", "Alt_L"}); }

    QTemporaryDir dir_;
    QProcessEnvironment env_;
    QString orcaLog_;
    std::vector<std::unique_ptr<Helper>> helpers_;
    mutable bool failed_ = false;
};

QStringList TestRealOrca::utterances() const {
    QFile log(orcaLog_);
    QStringList said;
    if (!log.open(QIODevice::ReadOnly)) return said;
    static const QRegularExpression line("SPEECH OUTPUT: '(.*)'");
    for (const QByteArray& raw : log.readAll().split('\n')) {
        if (!raw.contains("SPEECH OUTPUT: '")) continue;
        const QString text = QString::fromUtf8(raw);
        // The text runs to the last quote before Orca's voice settings.
        const qsizetype start = text.indexOf("SPEECH OUTPUT: '") + 16;
        const qsizetype end = text.lastIndexOf('\'', text.indexOf('{', start) > 0 ? text.indexOf('{', start) : -1);
        said << text.mid(start, end > start ? end - start : -1);
    }
    return said;
}

bool TestRealOrca::says(const QString& text, qsizetype from, int withinMs) const {
    QElapsedTimer waited;
    waited.start();
    do {
        for (const QString& said : saidSince(from))
            if (said.contains(text)) return true;
        QTest::qWait(50);
    } while (waited.elapsed() < withinMs);
    qWarning("Orca did not say \"%s\"; it said:\n%s", qPrintable(text), qPrintable(saidSince(from).join('\n')));
    failed_ = true;
    return false;
}

// Without a window manager nothing gives the window the input focus back when a box closes: the
// test does what a window manager would.
bool TestRealOrca::focusWindow() const {
    QByteArray found;
    if (!run("xdotool", {"search", "--name", "^Dovarin!$"}, env_, &found) || found.trimmed().isEmpty())
        return false;
    return keys({"windowfocus", "--sync", QString::fromLatin1(found.trimmed().split('\n').first())});
}

void TestRealOrca::initTestCase() {
    const QStringList needed{"orca", "xdotool", "Xvfb", "dbus-daemon"};
    for (const QString& program : needed)
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP(qPrintable(program + " is not installed (scripts/deps.sh installs it)"));
    const QString launcher = "/usr/libexec/at-spi-bus-launcher";
    if (!QFile::exists(launcher)) QSKIP("at-spi-bus-launcher is not installed (package at-spi2-core)");
    QVERIFY(dir_.isValid());
    const QString xdg = dir_.filePath("runtime");
    QVERIFY(QDir().mkpath(xdg));
    QFile::setPermissions(xdg, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString prefs = dir_.filePath("orca-prefs");
    QVERIFY(QDir().mkpath(prefs));
    QVERIFY(QFile::copy(DOVARIN_ORCA_HELPERS "/user-settings.conf", prefs + "/user-settings.conf"));
    orcaLog_ = dir_.filePath("orca.log");

    env_ = QProcessEnvironment::systemEnvironment();
    for (const char* setting : {"QT_ACCESSIBILITY", "AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                                "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "LANGUAGE"})
        env_.remove(setting);
    env_.insert("HOME", dir_.path());
    env_.insert("XDG_RUNTIME_DIR", xdg);
    env_.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
    env_.insert("XDG_DATA_HOME", dir_.filePath("data"));
    env_.insert("XDG_CACHE_HOME", dir_.filePath("cache"));
    env_.insert("LANG", "C.UTF-8");
    env_.insert("LC_ALL", "C.UTF-8");
    env_.insert("NO_AT_BRIDGE", "0");
    env_.insert("GSETTINGS_BACKEND", "memory");

    // The display: Xvfb picks a free one and writes its number.
    const QString displayFile = dir_.filePath("display");
    {
        QProcessEnvironment xenv = env_;
        auto xvfb = std::make_unique<Helper>(
            "sh", QStringList{"-c", "exec Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>\"$0\"", displayFile},
            xenv, dir_.filePath("xvfb.log"));
        QVERIFY2(xvfb->started(), "Xvfb did not start");
        helpers_.push_back(std::move(xvfb));
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFile(displayFile).size() > 0, 10000);
    QFile display(displayFile);
    QVERIFY(display.open(QIODevice::ReadOnly));
    env_.insert("DISPLAY", ":" + QString::fromLatin1(display.readAll()).trimmed());

    // The session bus, then the accessibility bus and its registry through the launcher.
    const QString busAddress = "unix:path=" + dir_.filePath("session-bus");
    auto bus = std::make_unique<Helper>(
        "dbus-daemon", QStringList{"--session", "--nofork", "--nopidfile", "--address=" + busAddress}, env_,
        dir_.filePath("bus.log"));
    QVERIFY2(bus->started(), "dbus-daemon did not start");
    helpers_.push_back(std::move(bus));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir_.filePath("session-bus")), 10000);
    env_.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    auto atspi = std::make_unique<Helper>(launcher, QStringList{"--launch-immediately"}, env_,
                                          dir_.filePath("atspi.log"));
    QVERIFY2(atspi->started(), "at-spi-bus-launcher did not start");
    helpers_.push_back(std::move(atspi));

    // Orca, its log line by line, speaking through the silent server.
    QProcessEnvironment orcaEnv = env_;
    orcaEnv.insert("PYTHONPATH", DOVARIN_ORCA_HELPERS);
    auto orca = std::make_unique<Helper>(
        "/usr/bin/python3",
        QStringList{DOVARIN_ORCA_HELPERS "/run-orca.py", "-u", prefs, "-d", "braille", "--debug-file=" + orcaLog_},
        orcaEnv, dir_.filePath("orca.out"));
    QVERIFY2(orca->started(), "Orca did not start");
    helpers_.push_back(std::move(orca));
    // Up once it logs; the program's window then tells whether it listens.
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(orcaLog_).size() > 0, "Orca did not come up within 20 s", 20000);

    // The program as a user starts it, with the screen reader on.
    QProcessEnvironment programEnv = env_;
    programEnv.insert("QT_QPA_PLATFORM", "xcb");
    programEnv.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    // Under AddressSanitizer the leak check is left to the other tests: Qt's screen-reader bridge
    // keeps a copy of each key event it offered the screen reader until that answers, and the
    // copies still waiting when the program is ended are left behind.
    if (programEnv.contains("ASAN_OPTIONS"))
        programEnv.insert("ASAN_OPTIONS", programEnv.value("ASAN_OPTIONS") + ":detect_leaks=0");
    const qsizetype before = mark();
    auto program = std::make_unique<Helper>(DOVARIN_PROGRAM, QStringList{}, programEnv, dir_.filePath("dovarin.log"));
    QVERIFY2(program->started(), "the program did not start");
    helpers_.push_back(std::move(program));
    QVERIFY2(says("Dovarin!", before, 20000), "Orca never found the window");
    QVERIFY(focusWindow());
    QVERIFY(says("IP serveur local", before));
    // The address the server half will listen on.
    QVERIFY(keys({"key", "End"}));
    for (int i = 0; i < 15; ++i)
        QVERIFY(keys({"key", "BackSpace"}));
    QVERIFY(keys({"type", "--delay", "20", "127.0.0.1"}));
}

void TestRealOrca::cleanupTestCase() {
    // The program first, the servers it talks to after it.
    while (!helpers_.empty())
        helpers_.pop_back();
    if (failed_) {
        dir_.setAutoRemove(false);
        qInfo("Orca's log, the program's and the servers' are kept in %s", qPrintable(dir_.path()));
    }
}

// Tab goes round the fields: each is said with its caption, once, and the checked radio button
// with the question it answers.
void TestRealOrca::tabRoundSaysEachCaptionOnce() {
    const qsizetype round = mark();
    const QList<std::pair<QString, QString>> stops{{"Boîte de Réception", "text"},
                                                   {"Nom serveur distant", "text"},
                                                   {"IP Serveur distant", "text"},
                                                   {"Oui", "radio button"},
                                                   {"IP serveur local", "text"}};
    for (const auto& [caption, role] : stops) {
        const qsizetype from = mark();
        QVERIFY(keys({"key", "Tab"}));
        QVERIFY(says(caption, from));
        QVERIFY(says(role, from));
    }
    QTest::qWait(300); // anything Orca adds to the last stop
    const QStringList said = saidSince(round);
    qInfo("a Tab round:\n%s", qPrintable(said.join('\n')));
    for (const char* caption : {"Boîte de Réception", "Nom serveur distant", "IP Serveur distant", "IP serveur local"})
        QVERIFY2(said.filter(caption).size() == 1, qPrintable(QString(caption) + " said " + QString::number(said.filter(caption).size()) + " times"));
    QVERIFY2(!said.filter("Auto Clear").isEmpty(), "the radio buttons' question was not said");
}

// Flat review started in the address field goes on past its panel, line by line, down to the
// buttons and the status bars.
void TestRealOrca::flatReviewFromAFieldCoversTheWindow() {
    const qsizetype review = mark();
    QVERIFY(keys({"key", "KP_Subtract"}));
    QVERIFY(says("lat review", review));
    QVERIFY(keys({"keydown", "Insert", "key", "KP_Home", "keyup", "Insert"}));
    for (int line = 0; line < 14; ++line)
        QVERIFY(keys({"key", "KP_Page_Up"}));
    QVERIFY(says("Boîte de Réception", review));
    QVERIFY(says("Heure locale", review));
    QVERIFY(says("Activer Désactiver Connecter Déconnecter", review));
    QVERIFY(says("Désactivé 0 Clients connecté(s)", review));
    const qsizetype left = mark();
    QVERIFY(keys({"key", "KP_Subtract"}));
    QVERIFY(says("lat review", left));
}

// The client connects where no server listens: the box is said with its fixed text and the cause.
void TestRealOrca::failureBoxSaysItsCause() {
    QVERIFY(keys({"key", "Tab", "Tab"}));
    QVERIFY(keys({"type", "--delay", "20", "127.0.0.1"}));
    QVERIFY(keys({"key", "Tab"})); // leaving the field looks the name up
    QVERIFY(keysSay({"key", "Tab"}, "Oui"));
    QVERIFY(keysSay({"key", "Tab"}, "Connecter"));
    const qsizetype pressed = mark();
    QVERIFY(keys({"key", "Return"}));
    QVERIFY(says("Erreur de connection... Serveur non trouvé", pressed));
    QVERIFY(says("aucun serveur n'écoute sur son port 8080", pressed));
    QVERIFY(says("OK", pressed));
    QVERIFY(keys({"key", "Return"}));
    QVERIFY(focusWindow());
    QVERIFY(says("Connecter", pressed));
}

// Alt+A with the focus in the address field: the field locks, the focus goes on to the inbox and
// is said there, and the server's new state is announced.
void TestRealOrca::activerMovesTheFocusOnAndIsAnnounced() {
    QVERIFY(keysSay({"key", "Tab"}, "IP serveur local"));
    const qsizetype pressed = mark();
    QVERIFY(altA());
    QVERIFY(says("Boîte de Réception", pressed));
    QVERIFY(says("En attante de connexion...", pressed));
}

// "A Propos..." from the Aide menu, then flat review: the two pictures are there by name.
void TestRealOrca::aboutPicturesNamedInFlatReview() {
    QVERIFY(altA());
    QTest::qWait(500);
    QVERIFY(keys({"key", "Down"}));
    const qsizetype opened = mark();
    QVERIFY(keys({"key", "Return"}));
    QVERIFY(says("A propos... dialog", opened));
    const qsizetype review = mark();
    QVERIFY(keys({"key", "KP_Subtract"}));
    QVERIFY(says("lat review", review));
    QVERIFY(keys({"keydown", "Insert", "key", "KP_Home", "keyup", "Insert"}));
    for (int item = 0; item < 6; ++item)
        QVERIFY(keys({"key", "KP_Right"}));
    QVERIFY(says("Icône de Dovarin", review));
    QVERIFY(says("Photo de Dovarin", review));
    qInfo("the About window in flat review:\n%s", qPrintable(saidSince(review).join('\n')));
    QVERIFY(keys({"key", "KP_Subtract"}));
    const qsizetype closed = mark();
    QVERIFY(keys({"key", "Return"})); // Fermer
    QVERIFY(focusWindow());
    QVERIFY(says("Boîte de Réception", closed));
}

// From the inbox, the client half connects to this server (its own first peer); a second peer comes, sends a line
// while the focus is in the message box, and leaves: each is said without the focus moving.
void TestRealOrca::peerLineSpokenWhileWritingAMessage() {
    QVERIFY(keys({"key", "Tab", "Tab"}));
    QVERIFY(keysSay({"key", "Tab"}, "Oui"));
    QVERIFY(keysSay({"key", "Tab"}, "Connecter"));
    const qsizetype pressed = mark();
    QVERIFY(keys({"key", "Return"}));
    QVERIFY(says("Exprimez-vous ici!", pressed));
    QVERIFY(says("Connecté à 127.0.0.1 (", pressed));
    QVERIFY(says("1 Clients connecté(s)", pressed));

    const qsizetype arrived = mark();
    nettest::RawPeer peer;
    QVERIFY(peer.isConnected());
    QVERIFY(says("2 Clients connecté(s)", arrived));
    const qsizetype line = mark();
    QVERIFY(peer.sendLine("pierre (12:00:00)>>> Salut"));
    QVERIFY(says("pierre (12:00:00)>>> Salut", line));
    const qsizetype left = mark();
    peer.close();
    QVERIFY(says("1 Clients connecté(s)", left));
    // All the while the focus stayed in the message box: nothing said it moved.
    QVERIFY2(saidSince(arrived).filter("Exprimez-vous ici!").isEmpty(), qPrintable(saidSince(arrived).join('\n')));
}

// Orca's status-bar command (Insert, Enter on the keypad twice) finds the window's status bar:
// Orca 43 the client half's, the last in the window, with its text; Orca 48 names the first, the
// server half's.
void TestRealOrca::statusBarCommandReadsTheStatusBar() {
    const qsizetype asked = mark();
    QVERIFY(keys({"keydown", "Insert", "key", "KP_Enter", "key", "KP_Enter", "keyup", "Insert"}));
    QVERIFY(says("CLIENT status", asked) || says("SERVEUR LOCAL status", asked)); // "statusbar" in Orca 43
    if (!saidSince(asked).filter("CLIENT status").isEmpty())
        QVERIFY(says("Connecté à 127.0.0.1 (", asked));
    QVERIFY2(saidSince(asked).filter("not found").isEmpty(), qPrintable(saidSince(asked).join('\n')));
}

// "Comment utiliser?" from the Aide menu (Alt+A, the server being active), then flat review from
// its top: the text above the footer is reached, line by line.
void TestRealOrca::howToTextReachedInFlatReview() {
    // The menu opens on its first item; without a window manager Orca does not always say it.
    QVERIFY(altA());
    QTest::qWait(500);
    const qsizetype opened = mark();
    QVERIFY(keys({"key", "Return"}));
    QVERIFY(says("Comment utiliser? dialog", opened));
    // Orca 43 then says where the keys go, the close button; Orca 48 reads the dialog's text.
    QVERIFY(says("Fermer", opened) || says("vous avez la possibilité", opened));
    const qsizetype review = mark();
    QVERIFY(keys({"key", "KP_Subtract"}));
    QVERIFY(says("lat review", review));
    QVERIFY(keys({"keydown", "Insert", "key", "KP_Home", "keyup", "Insert"}));
    QVERIFY(says("Avec Dovarin,", review));
    QVERIFY(keys({"key", "KP_Page_Up"}));
    QVERIFY(says("vous avez la possibilité soit de vous connecté à un serveur distant", review));
    QVERIFY(keys({"key", "KP_Subtract"}));
    const qsizetype closed = mark();
    QVERIFY(keys({"key", "Return"})); // Fermer
    QVERIFY(focusWindow());
    QVERIFY(says("Boîte de Réception", closed)); // back where the user was
}

// "Déconnecter" takes no focus, as designed: a screen-reader user reaches it in flat review and
// clicks it there (Orca's left click on the reviewed item). The status line that follows is said.
void TestRealOrca::disconnectClickedFromFlatReview() {
    const qsizetype review = mark();
    QVERIFY(keys({"key", "KP_Subtract"}));
    QVERIFY(says("lat review", review));
    QVERIFY(keys({"keydown", "Insert", "key", "KP_Page_Up", "keyup", "Insert"})); // the last line
    QVERIFY(keys({"key", "KP_Home"}));                                            // the buttons
    QVERIFY(says("Déconnecter", review));
    QVERIFY(keys({"keydown", "Insert", "key", "KP_End", "keyup", "Insert"})); // its last item
    const qsizetype clicked = mark();
    QVERIFY(keys({"key", "KP_Divide"}));
    QVERIFY(says("Déconnecté de 127.0.0.1(", clicked));
    QVERIFY(keys({"key", "KP_Subtract"}));
}

QTEST_GUILESS_MAIN(TestRealOrca)
#include "test_real_orca.moc"
