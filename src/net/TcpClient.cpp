#include "net/TcpClient.h"

#include "core/ChatLine.h"
#include "core/HostIdentity.h"
#include "net/Endpoint.h"
#include "net/NetLog.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <utility>

namespace dovarin {

namespace {

using Clock = std::chrono::steady_clock;

template <typename Result, typename Error> Result failed(Error error, int err) {
    Result r;
    r.error = error;
    if (err != 0) r.cause = std::error_code(err, std::system_category());
    return r;
}

ConnectResult failure(ConnectError error, int err = 0) {
    return failed<ConnectResult>(error, err);
}

SendResult failure(SendError error, int err = 0) {
    return failed<SendResult>(error, err);
}

// Both kinds of step read the system's time-out alike.
template <typename Error> auto systemFailure(int err) {
    return failure(err == ETIMEDOUT ? Error::TimedOut : Error::System, err);
}

// The host text as the address to connect to, read in decimal as typed. A name is refused rather
// than looked up here, where no bound would hold the lookup.
std::optional<in_addr> hostAddress(const std::string& host) {
    const std::optional<std::uint32_t> value = parseIpv4(host);
    if (!value) return std::nullopt;
    in_addr address{};
    address.s_addr = htonl(*value);
    return address;
}

// Milliseconds left until `deadline` for poll: -1 without a bound, 0 once it has passed.
int pollWait(bool bounded, Clock::time_point deadline) {
    if (!bounded) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The looks at the acknowledgement: back to back, giving way to other threads, for as long as a
// loopback or LAN round trip takes (a sleep of the shortest length costs more than that), then
// after ever longer pauses, so that a receiver that delays its acknowledgement (about 40 ms on
// Linux, up to 200 ms on Windows) is seen at most one pause late.
constexpr auto kBackToBackLooks = std::chrono::microseconds(200);
constexpr auto kFirstAckPause = std::chrono::microseconds(50);
constexpr auto kLongestAckPause = std::chrono::microseconds(10000);
static_assert(kLongestAckPause <= WriteAbort::kAbortLook, "an abort is seen within its look");

// Bytes written but not yet acknowledged by the other end (unsent ones included), or -1.
int unacknowledgedBytes(int fd) {
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

// Whether the other end's last word was that it has no room for more: its computer answers,
// its program does not read. (glibc's tcp_info stops short of the window; the kernel's has it
// where the kernel is new enough to fill it.)
bool peerWindowClosed(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
    if (len < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) return false;
    return info.tcpi_snd_wnd == 0;
}

// Connects the non-blocking socket `fd`, so that an unanswered attempt ends at our bound rather
// than after the system's two minutes; 0 or less for no bound of our own.
ConnectResult connectWithin(int fd, const sockaddr_in& address, int timeoutMs) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return {};
    if (errno != EINPROGRESS && errno != EINTR) return systemFailure<ConnectError>(errno);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, pollWait(timeoutMs > 0, deadline));
        if (r > 0) break;
        if (r == 0) return failure(ConnectError::TimedOut, ETIMEDOUT);
        if (errno != EINTR) return systemFailure<ConnectError>(errno);
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    return err != 0 ? systemFailure<ConnectError>(err) : ConnectResult{};
}

// Back to blocking once connected: the sends bound themselves.
bool setBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

} // namespace

TcpClient::TcpClient() = default;

TcpClient::~TcpClient() {
    closeSocket();
}

void TcpClient::setHost(std::string host) {
    host_ = std::move(host);
}
void TcpClient::setPort(std::uint16_t port) {
    port_ = port;
}
std::uint16_t TcpClient::port() const {
    return port_;
}
void TcpClient::setConnectTimeout(int ms) {
    connectTimeoutMs_ = ms;
}
void TcpClient::setSendTimeout(int ms) {
    sendTimeoutMs_ = ms;
}

ConnectResult TcpClient::connectToHost() {
    if (fd_) return failure(ConnectError::AlreadyConnected);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port_);
    if (const std::optional<in_addr> address = hostAddress(host_)) {
        server.sin_addr = *address;
    } else {
        qCWarning(lcNet) << "connect: the host text is not a dotted IPv4 address";
        return failure(ConnectError::NotAnAddress);
    }
    ConnectResult made = openConnection(server);
    if (!made) {
        qCWarning(lcNet).noquote() << "connect to" << endpoint(server)
                                   << "failed:" << made.cause.message().c_str();
        return made;
    }
    qCDebug(lcNet).noquote() << "connected to" << endpoint(server);
    return {};
}

ConnectResult TcpClient::openConnection(const sockaddr_in& server) {
    FdGuard fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return systemFailure<ConnectError>(errno);
    if (ConnectResult made = connectWithin(fd.get(), server, connectTimeoutMs_); !made) return made;
    if (!setBlocking(fd.get())) return systemFailure<ConnectError>(errno);
    fd_ = std::move(fd);
    return {};
}

void TcpClient::closeSocket() {
    if (!fd_) return;
    // Orderly end of the stream, so the server sees the peer leave.
    ::shutdown(fd_.get(), SHUT_WR);
    fd_.reset();
}

void TcpClient::disconnectFromHost() {
    if (fd_)
        qCDebug(lcNet).noquote() << "disconnected from" << QString::fromStdString(host_) << "port" << port_;
    closeSocket();
}

bool TcpClient::isPeerAlive() const {
    if (!fd_) return false;
    pollfd p{fd_.get(), POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return false;
    char c;
    const ssize_t n = ::recv(fd_.get(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return true;
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

SendResult TcpClient::writeLine(std::string_view line) {
    if (!fd_) return failure(SendError::NotConnected);
    // Every server drops a longer piece and the connection with it: better say so than lose it.
    if (const std::size_t over = excessOverLineLimit(line); over > 0) {
        SendResult r = failure(SendError::TooLong);
        r.overBy = over;
        return r;
    }
    // A reset already here means the server is gone: the line would be lost.
    if (SendResult gone = failIfReset(); !gone) return gone;

    std::string buffer;
    buffer.reserve(line.size() + 2);
    buffer.append(line);
    buffer.append("\r\n");
    // One bound from the first byte to the last acknowledgement.
    const auto deadline = Clock::now() + std::chrono::milliseconds(sendTimeoutMs_);
    std::size_t sent = 0;
    SendResult result = sendAll(buffer, sent, deadline);
    if (result) result = awaitAcknowledgement(deadline);
    if (!result) cutSend(result, buffer, sent);
    return result;
}

SendResult TcpClient::sendAll(const std::string& buffer, std::size_t& sent, Clock::time_point deadline) {
    // The socket stays blocking, but each send takes only what fits now (MSG_DONTWAIT) and the
    // wait for room is bounded as a whole, from the first byte: neither a server that stopped
    // reading nor one that takes a little now and then holds the caller past the bound.
    const bool bounded = sendTimeoutMs_ > 0;
    while (sent < buffer.size()) {
        if (abort_->aborted()) return failure(SendError::System, ECANCELED);
        const ssize_t n =
            ::send(fd_.get(), buffer.data() + sent, buffer.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return failure(errno == EPIPE || errno == ECONNRESET ? SendError::PeerGone : SendError::System,
                           errno);
        const int wait = pollWait(bounded, deadline);
        if (wait == 0) return failure(SendError::TimedOut, ETIMEDOUT);
        // Looked at again within an abort's look: nothing else wakes a stalled write.
        const int look = static_cast<int>(WriteAbort::kAbortLook.count());
        pollfd p{fd_.get(), POLLOUT, 0};
        if (::poll(&p, 1, wait < 0 ? look : std::min(wait, look)) < 0 && errno != EINTR)
            return systemFailure<SendError>(errno);
        // Ready, error, hang-up, or a look: the next turn tells which.
    }
    return {};
}

// Bytes handed to our kernel may never reach a computer that vanished: the line counts as sent
// once the other end's TCP has acknowledged the last byte. No event says so, hence the looks.
// A FIN alone says only that the server will not write, which it never does; a server that has
// closed altogether answers our bytes with a reset, which ends the wait at once.
SendResult TcpClient::awaitAcknowledgement(Clock::time_point deadline) {
    const bool bounded = sendTimeoutMs_ > 0;
    for (const auto until = Clock::now() + kBackToBackLooks; Clock::now() < until;) {
        if (unacknowledgedBytes(fd_.get()) == 0) return {};
        std::this_thread::yield();
    }
    auto pause = std::chrono::duration_cast<Clock::duration>(kFirstAckPause);
    for (;;) {
        const int left = unacknowledgedBytes(fd_.get());
        if (left == 0) return {};
        if (abort_->aborted()) return failure(SendError::System, ECANCELED);
        if (left < 0) return systemFailure<SendError>(errno);
        auto wait = pause;
        if (bounded) {
            const auto remaining = deadline - Clock::now();
            if (remaining <= Clock::duration::zero())
                // A server that answers with no room has not taken the message: the same as a
                // write that did not fit, not a computer gone quiet.
                return failure(peerWindowClosed(fd_.get()) ? SendError::TimedOut : SendError::NotAcknowledged,
                               ETIMEDOUT);
            wait = std::min(wait, remaining);
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd p{fd_.get(), 0, 0}; // errors and hang-ups are always reported
        const int r = ::ppoll(&p, 1, &ts, nullptr);
        if (r < 0 && errno != EINTR) return systemFailure<SendError>(errno);
        if (r > 0) {
            if (SendResult gone = failIfReset(); !gone) return gone;
        }
        pause = std::min(pause * 2, std::chrono::duration_cast<Clock::duration>(kLongestAckPause));
    }
}

// A write that failed may leave bytes in our kernel, which would go on delivering them after the
// user was told the send failed, and after they sent the message again. What the server's
// computer acknowledged has arrived (written minus still queued): that is counted, the rest
// dropped with the connection (a reader that takes bytes in the instant between the count and
// the abort may get a few more). A reset has ended the connection already: what was acknowledged
// before it is counted all the same. The failure itself is the caller's to report.
void TcpClient::cutSend(SendResult& failed, const std::string& buffer, std::size_t sent) {
    if (sent == 0) return;
    const int queued = unacknowledgedBytes(fd_.get());
    if (queued >= 0) {
        const auto arrived = static_cast<std::ptrdiff_t>(sent - std::min(sent, std::size_t(queued)));
        Delivery& d = failed.delivered;
        d.lines = static_cast<std::size_t>(std::count(buffer.begin(), buffer.end(), '\n'));
        d.wholeLines = static_cast<std::size_t>(std::count(buffer.begin(), buffer.begin() + arrived, '\n'));
        d.piece = arrived > 0 && buffer[std::size_t(arrived) - 1] != '\n';
    }
    // Nothing left to arrive late: all of it acknowledged, or a reset has dropped the rest.
    if (queued == 0 || failed.error == SendError::PeerGone) return;
    qCDebug(lcNet).noquote() << "send to" << peerEndpoint(fd_.get()) << "cut with"
                             << queued << "of" << sent << "bytes written unacknowledged; connection aborted";
    abortConnection();
}

// Drops what the kernel still holds for the server and ends the connection with a reset, so
// that no retransmission can deliver the line after the user has sent it again.
void TcpClient::abortConnection() {
    const linger drop{1, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &drop, sizeof drop);
    fd_.reset();
}

// Whether the connection has been reset or closed both ways, looking without waiting.
SendResult TcpClient::failIfReset() const {
    pollfd p{fd_.get(), 0, 0}; // errors and hang-ups are always reported
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r <= 0 || !(p.revents & (POLLHUP | POLLERR))) return {};
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    return failure(SendError::PeerGone, err != 0 ? err : ECONNRESET);
}

bool TcpClient::isConnected() const {
    return static_cast<bool>(fd_);
}

} // namespace dovarin
