#pragma once

// A loopback address whose computer has vanished without a word, as a closed lid, a pulled
// cable or a freeze looks on a LAN: an nftables table drops every packet from it and to it, and
// no reset ever comes back. Lifted when destroyed, and only then do packets pass again.
//
// Only inside a private network namespace (the NETNS option of dovarin_add_test), where the
// rules reach nothing but that namespace's loopback. Needs nft (nftables).

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>

namespace nettest {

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
        if (!nft({"-f", "-"}, rules)) return false;
        dropping_ = true;
        return true;
    }

    // Packets pass again.
    bool lift() {
        if (!dropping_) return true;
        dropping_ = false;
        return nft({"delete", "table", "ip", QString::fromLatin1(kTable)});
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

    bool nft(const QStringList& args, const QByteArray& input = {}) {
        QProcess p;
        p.start("nft", args);
        if (!p.waitForStarted(10000)) return fail("nft (nftables) is missing");
        if (!input.isEmpty()) p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return fail("nft failed: " + p.readAllStandardError());
        return true;
    }

    bool fail(const QByteArray& why) {
        why_ = QString::fromLocal8Bit(why);
        return false;
    }

    QByteArray ip_;
    bool dropping_ = false;
    QString why_;
};

} // namespace nettest
