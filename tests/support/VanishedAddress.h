#pragma once

// A loopback address whose computer has vanished without a word, as a closed lid, a pulled
// cable or a freeze looks on a LAN: an nftables table drops every packet from it and to it, and
// no reset ever comes back. Lifted when destroyed, and only then do packets pass again.
//
// Only inside a private network namespace (the NETNS option of dovarin_add_test), where the
// rules reach nothing but that namespace's loopback. Needs nft (nftables).

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace nettest {

constexpr int kNotStarted = -1;

// Runs a tool with its output and errors written to the files named, within 10 s: its exit
// status, or kNotStarted. Spawned, not forked: the tests are threaded, and ThreadSanitizer
// refuses threads started after a fork of a threaded process.
inline int runTool(std::vector<std::string> args, const QByteArray& outPath, const QByteArray& errPath) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&files, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_addopen(&files, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&files);
    if (rc != 0) return kNotStarted;
    int status = 0;
    QElapsedTimer t;
    t.start();
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (t.elapsed() > 10000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return 128 + SIGKILL;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class VanishedAddress {
public:
    // `ip`: a dotted address in 127.0.0.0/8 other than 127.0.0.1, which the other peers keep.
    explicit VanishedAddress(const char* ip) : ip_(ip) {}
    ~VanishedAddress() { lift(); }
    VanishedAddress(const VanishedAddress&) = delete;
    VanishedAddress& operator=(const VanishedAddress&) = delete;

    // Every packet from or to the address is dropped from now on; false (with why()) when the
    // filter could not be set.
    bool drop() {
        in_addr a{};
        if (::inet_pton(AF_INET, ip_.constData(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127 ||
            ip_ == "127.0.0.1")
            return fail("not a loopback address other than 127.0.0.1: " + ip_);
        if (!inPrivateNamespace()) return fail("not in a private network namespace: run it through netns-run");
        // Every loopback packet passes the output hook once, whichever way it goes.
        const QByteArray rules = QByteArray("table ip ") + kTable + " {\n"
                                 "  chain output {\n"
                                 "    type filter hook output priority 0; policy accept;\n"
                                 "    ip saddr " + ip_ + " drop\n"
                                 "    ip daddr " + ip_ + " drop\n"
                                 "  }\n"
                                 "}\n";
        QFile file(dir_.filePath("rules.nft"));
        if (!dir_.isValid() || !file.open(QIODevice::WriteOnly) || file.write(rules) != rules.size())
            return fail("cannot write the rules");
        file.close();
        if (!nft({"-f", QFile::encodeName(file.fileName()).toStdString()})) return false;
        dropping_ = true;
        return true;
    }

    // Packets pass again.
    bool lift() {
        if (!dropping_) return true;
        dropping_ = false;
        return nft({"delete", "table", "ip", kTable});
    }

    QString why() const { return why_; }

private:
    static constexpr const char* kTable = "dovarin_vanished";

    // Only the loopback interface: the namespace netns-run makes, not the machine's own.
    static bool inPrivateNamespace() {
        QFile dev("/proc/self/net/dev");
        if (!dev.open(QIODevice::ReadOnly)) return false;
        const QList<QByteArray> lines = dev.readAll().trimmed().split('\n');
        return lines.size() == 3 && lines[2].trimmed().startsWith("lo:");
    }

    bool nft(std::vector<std::string> args) {
        args.insert(args.begin(), "nft");
        const QByteArray errPath = QFile::encodeName(dir_.filePath("nft.err"));
        const int status = runTool(std::move(args), "/dev/null", errPath);
        if (status == 0) return true;
        QFile err(QString::fromLocal8Bit(errPath));
        return fail(status == kNotStarted ? QByteArray("nft (nftables) is missing")
                                          : "nft failed: " + (err.open(QIODevice::ReadOnly) ? err.readAll() : QByteArray()));
    }

    bool fail(const QByteArray& why) {
        why_ = QString::fromLocal8Bit(why);
        return false;
    }

    QByteArray ip_;
    QTemporaryDir dir_; // the rules and nft's complaints
    bool dropping_ = false;
    QString why_;
};

} // namespace nettest
