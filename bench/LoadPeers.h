#pragma once

// The peers of the network benchmarks are the tests' raw peers (tests/support/RawPeer.h); this
// adds a sender that keeps many of them writing at once.

#include "RawPeer.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace bench {

// Writes `stream` whole on every socket in `fds`, all of them at once: whichever socket can
// take bytes gets them. Returns false if a write failed.
inline bool sendToAll(const std::vector<int>& fds, const std::string& stream) {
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
