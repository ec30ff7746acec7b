#pragma once

// A bare listening socket on a loopback address and the chat port, standing in for a remote
// chat server: it accepts, reads the raw bytes the client writes, and can drop the peer.

#include <QByteArray>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

class RawChatServer {
public:
    explicit RawChatServer(const char* address = "127.0.0.1", std::uint16_t port = 8080) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &sa.sin_addr);
        listening_ = ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 &&
                     ::listen(listenFd_, 15) == 0;
    }
    ~RawChatServer() {
        ClosePeer();
        ::close(listenFd_);
    }
    RawChatServer(const RawChatServer&) = delete;
    RawChatServer& operator=(const RawChatServer&) = delete;

    bool Listening() const { return listening_; }

    // Takes the next connection waiting in the backlog; the client's connect does not need us.
    bool Accept(int ms = 5000) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        ClosePeer();
        peerFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        received_.clear();
        return peerFd_ >= 0;
    }

    // Everything received until `lines` CR LF pairs are in, or `ms` passed; consumed.
    QByteArray ReadLines(int lines, int ms = 5000) {
        QElapsedTimer t;
        t.start();
        while (received_.count("\r\n") < lines && t.elapsed() < ms)
            if (Receive(50) < 0) break;
        QByteArray all = received_;
        received_.clear();
        return all;
    }

    // Bytes that arrive within `ms` beyond what was read; empty when the client sent nothing more.
    QByteArray Extra(int ms = 200) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            if (Receive(20) < 0) break;
        QByteArray all = received_;
        received_.clear();
        return all;
    }

    // True once the client has ended its stream (FIN or reset) within `ms`.
    bool PeerEnded(int ms = 5000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            if (Receive(50) < 0) return true;
        return false;
    }

    // Drops the accepted connection: an orderly close, or a reset.
    void ClosePeer(bool reset = false) {
        if (peerFd_ < 0) return;
        if (reset) {
            const linger lg{1, 0};
            ::setsockopt(peerFd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        }
        ::close(peerFd_);
        peerFd_ = -1;
    }

private:
    // One wait of at most `ms`: bytes received (0 when none came), or -1 at the end of the stream.
    int Receive(int ms) {
        if (peerFd_ < 0) return -1;
        pollfd p{peerFd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return 0;
        char buf[65536];
        const ssize_t n = ::recv(peerFd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buf, n);
            return int(n);
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        return -1;
    }

    int listenFd_ = -1;
    int peerFd_ = -1;
    bool listening_ = false;
    QByteArray received_;
};
