#include "net/TcpClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace dovarin {

namespace {

std::string errorText(const std::string& what, int err) {
    return what + ": " + std::system_category().message(err);
}

// Four dot-separated whole numbers, each read in decimal and from 0 to 255.
bool parseDottedQuad(const std::string& text, in_addr& out) {
    std::uint32_t value = 0;
    int fields = 0;
    std::size_t i = 0;
    while (fields < 4) {
        unsigned field = 0;
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            field = field * 10 + static_cast<unsigned>(text[i] - '0');
            if (field > 255) return false;
            ++i;
        }
        if (i == start) return false;
        value = (value << 8) | field;
        ++fields;
        if (fields < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    if (i != text.size()) return false;
    out.s_addr = htonl(value);
    return true;
}

in_addr resolve(const std::string& host) {
    in_addr addr{};
    if (parseDottedQuad(host, addr)) return addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res)
        throw TcpError("Host not found: " + host +
                       (rc != 0 ? std::string(" (") + ::gai_strerror(rc) + ")" : ""));
    addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return addr;
}

// Owns a descriptor until it is handed over.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

} // namespace

TcpClient::TcpClient() = default;

TcpClient::~TcpClient() {
    closeSocket();
}

void TcpClient::setHost(std::string host) {
    host_ = std::move(host);
}
const std::string& TcpClient::host() const {
    return host_;
}
void TcpClient::setPort(std::uint16_t port) {
    port_ = port;
}
std::uint16_t TcpClient::port() const {
    return port_;
}
void TcpClient::setOnConnected(std::function<void()> h) {
    onConnected_ = std::move(h);
}
void TcpClient::setOnDisconnected(std::function<void()> h) {
    onDisconnected_ = std::move(h);
}
void TcpClient::setConnectTimeout(int ms) {
    connectTimeoutMs_ = ms;
}
void TcpClient::setSendTimeout(int ms) {
    sendTimeoutMs_ = ms;
}

void TcpClient::connectToHost() {
    if (fd_ >= 0) throw TcpError("Already connected.");

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port_);
    sa.sin_addr = resolve(host_);

    FdGuard fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) throw TcpError(errorText("socket", errno));

    // Non-blocking only for the connect, so that an unanswered attempt ends at our bound
    // rather than after the system's two minutes.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) throw TcpError(errorText("connect " + host_, errno));
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(connectTimeoutMs_);
        for (;;) {
            int wait = -1;
            if (connectTimeoutMs_ > 0) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                wait = left > 0 ? static_cast<int>(left) : 0;
            }
            pollfd p{fd.get(), POLLOUT, 0};
            const int r = ::poll(&p, 1, wait);
            if (r > 0) break;
            if (r == 0) throw TcpError(errorText("connect " + host_, ETIMEDOUT));
            if (errno != EINTR) throw TcpError(errorText("connect " + host_, errno));
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) throw TcpError(errorText("connect " + host_, err));
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw TcpError(errorText("fcntl", errno));

    fd_ = fd.release();
    if (onConnected_) {
        try {
            onConnected_();
        } catch (...) {
            closeSocket();
            throw;
        }
    }
}

void TcpClient::closeSocket() {
    if (fd_ < 0) return;
    // Orderly end of the stream, so the server sees the peer leave.
    ::shutdown(fd_, SHUT_WR);
    ::close(fd_);
    fd_ = -1;
}

void TcpClient::disconnectFromHost() {
    closeSocket();
    if (onDisconnected_) onDisconnected_();
}

bool TcpClient::isPeerAlive() const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return false;
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return true;
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void TcpClient::writeLine(std::string_view line) {
    if (fd_ < 0) throw TcpError("Not connected.");
    // Without this look, a line written after the server has gone is taken by TCP and lost.
    if (!isPeerAlive()) throw TcpError("Connection closed by the remote end.");

    std::string buffer;
    buffer.reserve(line.size() + 2);
    buffer.append(line);
    buffer.append("\r\n");
    // The socket stays blocking, but each send takes only what fits now (MSG_DONTWAIT) and
    // the wait for room is bounded: a peer whose window stays shut (it stopped reading, or it
    // waits for this very thread) must not hold the caller forever. The bound restarts at
    // every accepted byte, so a slow reader is never cut off.
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(sendTimeoutMs_);
    std::size_t sent = 0;
    while (sent < buffer.size()) {
        const ssize_t n =
            ::send(fd_, buffer.data() + sent, buffer.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            deadline = Clock::now() + std::chrono::milliseconds(sendTimeoutMs_);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw TcpError(errorText("send", errno));
        int wait = -1;
        if (sendTimeoutMs_ > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) throw TcpError(errorText("send", ETIMEDOUT));
            wait = static_cast<int>(left);
        }
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, wait) < 0 && errno != EINTR) throw TcpError(errorText("poll", errno));
        // Ready, error or hang-up: the next send tells which.
    }
}

bool TcpClient::isConnected() const {
    return fd_ >= 0;
}

} // namespace dovarin
