#pragma once

// Raw sockets standing in for the program's far ends, for every suite that needs one:
//   RawPeer           one TCP connection, made to a server or taken by a listener: sends,
//                     half-closes, resets, reads lines, sees the end of the stream;
//   RawListener       a plain listening socket, or a bound one that refuses connections;
//   RawChatServer     a listener standing in for a remote chat server, one peer at a time;
//   SilentUnixServer  a Unix socket that accepts and never says a word (a hung bus or sound
//                     server).
// The descriptor functions below them serve the tests that handle hundreds of peers at once.
// TCP goes to loopback (127.0.0.0/8) only, and every wait has a bound.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace nettest {

constexpr std::uint16_t kChatPort = 8080;
constexpr int kChatBacklog = 15;  // the program's own
constexpr int kWaitMs = 5000;     // the usual bound of a wait for the other end
constexpr int kStallMs = 30000;   // a transfer that makes no progress for this long has failed
constexpr int kNotListening = -1; // as a backlog: bound only, so connections are refused

// `ip` must be a dotted address in 127.0.0.0/8: tests send to loopback only.
inline sockaddr_in loopbackAddress(std::uint16_t port, const char* ip = "127.0.0.1") {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip, &sa.sin_addr) != 1 || (ntohl(sa.sin_addr.s_addr) >> 24) != 127)
        qFatal("a test may only talk to loopback, not %s", ip);
    return sa;
}

inline std::uint16_t localPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

inline void setBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Nagle off: each send leaves as a segment of its own.
inline void noDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Waits up to `ms` for `events` on `fd`; false on time-out.
inline bool waitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    int rc;
    while ((rc = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return rc > 0;
}

// A connection attempt that is not waited for: a non-blocking socket, or -1.
inline int startConnect(std::uint16_t port, const char* ip = "127.0.0.1") {
    const sockaddr_in sa = loopbackAddress(port, ip);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// A blocking socket connected to ip:port within `ms`, or -1 with errno set (ETIMEDOUT when the
// handshake found no answer in time: a listener whose accept queue is full drops the SYN).
inline int connectLoopback(std::uint16_t port, const char* ip = "127.0.0.1", int ms = kWaitMs) {
    const int fd = startConnect(port, ip);
    if (fd < 0) return -1;
    int err = 0;
    socklen_t len = sizeof err;
    if (!waitFor(fd, POLLOUT, ms))
        err = ETIMEDOUT;
    else
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    setBlocking(fd, true);
    return fd;
}

// Sends all of `bytes`; false on an error, or when the other end took nothing for `stallMs`.
inline bool sendAll(int fd, const QByteArray& bytes, int stallMs = kStallMs) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, std::size_t(bytes.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, stallMs)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Closes with an RST instead of a FIN.
inline void resetClose(int fd) {
    const linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(fd);
}

// One read of what is there after waiting up to `ms`: bytes received (0 when none came), or -1
// at the end of the stream (FIN or RST).
inline int receiveSome(int fd, QByteArray& into, int ms) {
    if (!waitFor(fd, POLLIN, ms)) return 0;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
        into.append(buf, n);
        return int(n);
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return -1;
}

// True when the other end ends the stream (FIN or RST) within `ms`; what it sent is dropped.
inline bool seesEnd(int fd, int ms = kWaitMs) {
    QElapsedTimer t;
    t.start();
    QByteArray dropped;
    while (t.elapsed() < ms) {
        if (receiveSome(fd, dropped, 50) < 0) return true;
        dropped.clear();
    }
    return false;
}

// Everything received until the other end ends the stream, or until nothing came for `stallMs`.
inline QByteArray readToEnd(int fd, int stallMs = kStallMs) {
    QByteArray all;
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < stallMs) {
        const int n = receiveSome(fd, all, 50);
        if (n < 0) break;
        if (n > 0) quiet.restart();
    }
    return all;
}

// The next `n` bytes, or fewer when the stream ends or nothing came for `stallMs`.
inline QByteArray readExactly(int fd, qsizetype n, int stallMs = kStallMs) {
    QByteArray all;
    QElapsedTimer quiet;
    quiet.start();
    while (all.size() < n && quiet.elapsed() < stallMs) {
        char buf[65536];
        if (!waitFor(fd, POLLIN, 50)) continue;
        const ssize_t r =
            ::recv(fd, buf, std::size_t(std::min<qsizetype>(n - all.size(), sizeof buf)), MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        if (r > 0) {
            all.append(buf, r);
            quiet.restart();
        }
    }
    return all;
}

inline void closeAll(std::vector<int>& fds) {
    for (int& fd : fds)
        if (fd >= 0) ::close(std::exchange(fd, -1));
}

// One TCP connection with plain sockets, closed when destroyed: made to ip:port, or taken over
// from a listener. What it receives is kept until read.
class RawPeer {
public:
    explicit RawPeer(const char* ip = "127.0.0.1", std::uint16_t port = kChatPort)
        : fd_(connectLoopback(port, ip)) {}
    explicit RawPeer(std::uint16_t port) : RawPeer("127.0.0.1", port) {}
    static RawPeer adopt(int fd) { return RawPeer(Adopted{fd}); }
    static RawPeer none() { return adopt(-1); }

    RawPeer(RawPeer&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), received_(std::move(other.received_)) {}
    RawPeer& operator=(RawPeer&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
            received_ = std::move(other.received_);
        }
        return *this;
    }
    ~RawPeer() { close(); }

    bool isConnected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool send(const QByteArray& bytes) { return fd_ >= 0 && sendAll(fd_, bytes); }
    bool sendLine(const QByteArray& line) { return send(line + "\r\n"); }

    // Half-close: this end will write no more, and reads on.
    void shutdownWrite() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
    }
    // Ends the connection with an RST instead of a FIN.
    void reset() {
        if (fd_ >= 0) resetClose(std::exchange(fd_, -1));
    }
    void close() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

    // Everything received until `lines` CR LF pairs are in, or `ms` passed; consumed.
    QByteArray readLines(int lines, int ms = kWaitMs) {
        QElapsedTimer t;
        t.start();
        while (received_.count("\r\n") < lines && t.elapsed() < ms)
            if (receiveSome(50) < 0) break;
        return std::exchange(received_, {});
    }
    // What arrives within `ms` beyond what was read; empty when the other end sent nothing more.
    QByteArray readMore(int ms = 200) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            if (receiveSome(20) < 0) break;
        return std::exchange(received_, {});
    }
    // Everything until the other end ends the stream, or nothing came for `stallMs`; consumed.
    QByteArray readToEnd(int stallMs = kStallMs) {
        if (fd_ >= 0) received_ += nettest::readToEnd(fd_, stallMs);
        return std::exchange(received_, {});
    }
    // True once the other end has ended the stream (FIN or RST) within `ms`; what it sent before
    // stays to be read.
    bool seesEnd(int ms = kWaitMs) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            if (receiveSome(50) < 0) return true;
        return false;
    }

private:
    struct Adopted {
        int fd;
    };
    explicit RawPeer(Adopted a) : fd_(a.fd) {}

    int receiveSome(int ms) { return fd_ < 0 ? -1 : nettest::receiveSome(fd_, received_, ms); }

    int fd_ = -1;
    QByteArray received_;
};

// A plain TCP socket bound to ip:port (0: a port of the system's choosing) and listening with
// `backlog`, or only bound with kNotListening, so that connections to it are refused. It takes
// its address even from connections of earlier tests still in TIME_WAIT.
class RawListener {
public:
    explicit RawListener(const char* ip = "127.0.0.1", std::uint16_t port = 0, int backlog = kChatBacklog,
                         int receiveBuffer = 0) {
        const sockaddr_in sa = loopbackAddress(port, ip);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Inherited by the accepted sockets: a small one makes a reader that holds little.
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        ready_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 &&
                 (backlog == kNotListening || ::listen(fd_, backlog) == 0);
        port_ = localPort(fd_);
        ip_ = ip;
    }
    ~RawListener() { close(); }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    // Bound, and listening unless made with kNotListening.
    bool isListening() const { return fd_ >= 0 && ready_; }
    std::uint16_t port() const { return port_; }

    // The next connection waiting in the backlog, within `ms`; not connected when none came.
    RawPeer accept(int ms = kWaitMs) {
        if (fd_ < 0 || !waitFor(fd_, POLLIN, ms)) return RawPeer::none();
        return RawPeer::adopt(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }

    // Fills the accept queue of a listener made with backlog 0, so that new SYNs are dropped and
    // a connect stays unanswered. True once an attempt went unanswered.
    bool fillQueue() {
        for (int i = 0; i < 8; ++i) {
            const int fd = startConnect(port_, ip_.constData());
            fillers_.push_back(fd);
            if (fd >= 0 && !waitFor(fd, POLLOUT, 200)) return true;
        }
        return false;
    }

    // Closes the listener and the connections that filled its queue.
    void close() {
        closeAll(fillers_);
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
    bool ready_ = false;
    std::uint16_t port_ = 0;
    QByteArray ip_;
    std::vector<int> fillers_;
};

// A bare listener on a loopback address and the chat port, standing in for a remote chat server:
// it takes the client's connection, reads the raw bytes the client writes, and can drop it.
class RawChatServer {
public:
    explicit RawChatServer(const char* ip = "127.0.0.1", std::uint16_t port = kChatPort)
        : listener_(ip, port, kChatBacklog) {}

    bool isListening() const { return listener_.isListening(); }
    std::uint16_t port() const { return listener_.port(); }

    // Takes the next connection waiting in the backlog (the client's connect does not need us),
    // dropping the one before.
    bool accept(int ms = kWaitMs) {
        peer_ = listener_.accept(ms);
        return peer_.isConnected();
    }
    RawPeer& peer() { return peer_; }

    QByteArray readLines(int lines, int ms = kWaitMs) { return peer_.readLines(lines, ms); }
    QByteArray readMore(int ms = 200) { return peer_.readMore(ms); }
    // True once the client has ended its stream (FIN or reset) within `ms`.
    bool peerEnded(int ms = kWaitMs) { return peer_.seesEnd(ms); }
    // Drops the accepted connection: an orderly close, or a reset.
    void closePeer(bool reset = false) { reset ? peer_.reset() : peer_.close(); }

private:
    RawListener listener_;
    RawPeer peer_ = RawPeer::none();
};

// A Unix socket at `path` that takes connections into its queue and never says a word: a bus or
// sound server that hung. Removed when stopped.
class SilentUnixServer {
public:
    explicit SilentUnixServer(const QString& path) : path_(QFile::encodeName(path)) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        if (path_.size() >= qsizetype(sizeof sa.sun_path)) return;
        std::memcpy(sa.sun_path, path_.constData(), std::size_t(path_.size()));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 16) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SilentUnixServer() { stop(); }
    SilentUnixServer(const SilentUnixServer&) = delete;
    SilentUnixServer& operator=(const SilentUnixServer&) = delete;

    bool isListening() const { return fd_ >= 0; }
    // "unix:path=…", for a D-Bus address variable.
    QByteArray busAddress() const { return "unix:path=" + path_; }

    // The server goes away: the connections it held see the end.
    void stop() {
        if (fd_ < 0) return;
        ::close(std::exchange(fd_, -1));
        ::unlink(path_.constData());
    }

private:
    QByteArray path_;
    int fd_ = -1;
};

} // namespace nettest
