#pragma once

// A stand-in for a bus: a Unix socket in front of a real one (a PrivateSessionBus) that carries each
// connection to it, and turns silent or slow once a connection has passed the start-up probe.

#include "desktop/BusRelay.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// What a stand-in in front of a real bus does once a connection has passed the start-up probe.
enum class Turn {
    Honest,                 // carries everything as it comes
    SilentAfterHello,       // carries the login and the answer to Hello, then nothing more
    LaterConnectionsSilent, // carries the first connection; every later one waits without a word
    Slow600,                // each answer of the bus 0.6 s late
    Slow900,                // each answer 0.9 s late
    FirstAnswerSlow1900,    // the first answer (to the login) 1.9 s late, the rest as it comes
    SlowAfterHello600,      // the login and Hello's answer as they come, each answer after 0.6 s late
    FloodAfterHello,        // carries everything, and after Hello's answer floods the connection
                            // with signals, as fast as it reads them
};

// A Unix socket in front of a real bus: each connection is carried to the bus and its answers
// back, as `turn` says.
class TurningBus {
public:
    TurningBus(const QString& path, const QString& busAddress, Turn turn)
        : path_(QFile::encodeName(path)), busPath_(QFile::encodeName(busAddress.section(',', 0, 0).section('=', 1))),
          turn_(turn) {
        fd_ = listenAt(path_);
        if (fd_ < 0) return;
        serving_ = std::thread([this] { serve(); });
    }
    ~TurningBus() {
        stopping_ = true;
        if (serving_.joinable()) serving_.join();
        for (const Carried& c : carried_) {
            ::close(c.client);
            if (c.bus >= 0) ::close(c.bus);
        }
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.constData());
    }
    TurningBus(const TurningBus&) = delete;
    TurningBus& operator=(const TurningBus&) = delete;

    bool isListening() const { return fd_ >= 0; }
    QString address() const { return "unix:path=" + QFile::decodeName(path_); }

private:
    using Clock = std::chrono::steady_clock;
    struct Carried {
        int client = -1;
        int bus = -1;                  // -1: a connection held silent
        QByteArray fromClient;         // kept only to see where the login ends
        bool begun = false;            // the client has said BEGIN: the bus's bytes are messages
        QByteArray messages;           // the bus's bytes since BEGIN, to count its messages
        int messagesCarried = 0;
        int answers = 0;               // chunks read from the bus
        std::deque<std::pair<Clock::time_point, QByteArray>> late; // the bus's answers, each when due
        QByteArray out;                // whole messages on their way to the client
    };

    // A signal nobody asked for, from a sender that is not there.
    static QByteArray floodSignal() {
        QByteArray m("l\4\1\1", 4);
        const auto u32 = [&m](quint32 v) {
            for (int i = 0; i < 4; ++i)
                m.append(char((v >> (8 * i)) & 0xff));
        };
        const auto field = [&](char code, char type, const QByteArray& value) {
            while (m.size() % 8 != 0)
                m.append('\0');
            m.append(code);
            m.append('\1');
            m.append(type);
            m.append('\0');
            u32(quint32(value.size()));
            m.append(value);
            m.append('\0');
        };
        u32(0);
        u32(7);
        u32(0);
        field(1, 'o', "/flood");
        field(2, 's', "org.example.Flood");
        field(3, 's', "Flood");
        field(7, 's', ":1.999");
        const quint32 fields = quint32(m.size() - 16);
        for (int i = 0; i < 4; ++i)
            m[12 + i] = char((fields >> (8 * i)) & 0xff);
        while (m.size() % 8 != 0)
            m.append('\0');
        return m;
    }

    static int listenAt(const QByteArray& path) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path, path.constData(), std::size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    int connectToBus() const {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path, busPath_.constData(), std::size_t(busPath_.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    std::chrono::milliseconds delayOf(const Carried& c) const {
        switch (turn_) {
        case Turn::Slow600: return std::chrono::milliseconds(600);
        case Turn::Slow900: return std::chrono::milliseconds(900);
        case Turn::FirstAnswerSlow1900: return std::chrono::milliseconds(c.answers == 1 ? 1900 : 0);
        case Turn::SlowAfterHello600: return std::chrono::milliseconds(c.messagesCarried > 2 ? 600 : 0);
        default: return std::chrono::milliseconds(0);
        }
    }

    // The bus's chunk, or the part of it that may still reach the client.
    QByteArray carriedPart(Carried& c, const QByteArray& chunk) const {
        const bool byMessage = turn_ == Turn::SilentAfterHello || turn_ == Turn::FloodAfterHello ||
                               turn_ == Turn::SlowAfterHello600;
        if (!byMessage || !c.begun) return chunk;
        c.messages += chunk;
        QByteArray part;
        for (;;) {
            const qint64 length = dovarin::busMessageLength(c.messages);
            if (length <= 0 || c.messages.size() < length) break;
            // Hello's answer and the NameAcquired that follows it; not a word after.
            if (c.messagesCarried++ < 2 || turn_ != Turn::SilentAfterHello) part += c.messages.left(length);
            c.messages.remove(0, length);
        }
        return part;
    }

    void serve() {
        bool first = true;
        while (!stopping_) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (const Carried& c : carried_) {
                fds.push_back({c.client, POLLIN, 0});
                fds.push_back({c.bus, POLLIN, 0});
            }
            ::poll(fds.data(), nfds_t(fds.size()), 10);
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    const bool held = turn_ == Turn::LaterConnectionsSilent && !first;
                    Carried carried;
                    carried.client = client;
                    carried.bus = held ? -1 : connectToBus();
                    carried_.push_back(std::move(carried));
                    first = false;
                }
            }
            const Clock::time_point now = Clock::now();
            for (std::size_t i = 0; i < carried_.size() && 1 + 2 * i < fds.size(); ++i) {
                Carried& c = carried_[i];
                char chunk[65536];
                if (fds[1 + 2 * i].revents & POLLIN) {
                    const ssize_t n = ::recv(c.client, chunk, sizeof chunk, MSG_DONTWAIT);
                    if (n > 0 && c.bus >= 0) {
                        if (!c.begun) {
                            c.fromClient.append(chunk, n);
                            c.begun = c.fromClient.contains("BEGIN\r\n");
                        }
                        ::send(c.bus, chunk, std::size_t(n), MSG_NOSIGNAL);
                    }
                }
                if (c.bus >= 0 && (fds[2 + 2 * i].revents & POLLIN)) {
                    const ssize_t n = ::recv(c.bus, chunk, sizeof chunk, MSG_DONTWAIT);
                    if (n > 0) {
                        ++c.answers;
                        const QByteArray part = carriedPart(c, QByteArray(chunk, int(n)));
                        if (!part.isEmpty()) c.late.emplace_back(now + delayOf(c), part);
                    }
                }
                while (!c.late.empty() && c.late.front().first <= now) {
                    c.out += c.late.front().second;
                    c.late.pop_front();
                }
                if (turn_ == Turn::FloodAfterHello && c.messagesCarried >= 2 && c.out.size() < 256 * 1024) {
                    static const QByteArray flood = floodSignal().repeated(512);
                    c.out += flood;
                }
                if (!c.out.isEmpty()) {
                    const ssize_t sent =
                        ::send(c.client, c.out.constData(), std::size_t(c.out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (sent > 0) c.out.remove(0, sent);
                }
            }
        }
    }

    QByteArray path_;
    QByteArray busPath_;
    Turn turn_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::vector<Carried> carried_; // the serving thread's only, until it has ended
    std::thread serving_;
};

