#pragma once

// The peers of the network benchmarks: plain loopback sockets that connect and write chat
// lines, and a sender that keeps many of them writing at once.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {

// A blocking connection to 127.0.0.1:port, or -1.
inline int ConnectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool SendAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd pf{fd, POLLOUT, 0};
                ::poll(&pf, 1, -1);
                continue;
            }
            return false;
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// Writes `stream` whole on every socket in `fds`, all of them at once: whichever socket can
// take bytes gets them. Returns false if a write failed.
inline bool SendToAll(const std::vector<int>& fds, const std::string& stream) {
    std::vector<std::size_t> sent(fds.size(), 0);
    for (const int fd : fds)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t left = fds.size();
    std::vector<pollfd> pfs;
    std::vector<std::size_t> which;
    bool ok = true;
    while (left > 0) {
        pfs.clear();
        which.clear();
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (sent[i] < stream.size()) {
                pfs.push_back({fds[i], POLLOUT, 0});
                which.push_back(i);
            }
        if (::poll(pfs.data(), pfs.size(), -1) < 0 && errno != EINTR) return false;
        for (std::size_t j = 0; j < pfs.size(); ++j) {
            if (!(pfs[j].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
            const std::size_t i = which[j];
            const ssize_t k = ::send(fds[i], stream.data() + sent[i], stream.size() - sent[i], MSG_NOSIGNAL);
            if (k > 0) sent[i] += static_cast<std::size_t>(k);
            if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                ok = false;
                sent[i] = stream.size();
            }
            if (sent[i] == stream.size()) --left;
        }
    }
    for (const int fd : fds)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return ok;
}

} // namespace bench
