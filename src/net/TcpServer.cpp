#include "net/TcpServer.h"

#include "core/HostIdentity.h"
#include "core/LogLimit.h"
#include "net/Endpoint.h"
#include "net/FdGuard.h"
#include "net/NetLog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>

namespace dovarin {

namespace {

constexpr int kListenPollMs = 100;
// After a failed accept (out of descriptors, say) the connection stays queued and poll
// reports it again at once: pause so the listener does not spin.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);
// The stop sleeps, then looks at the peer list, in steps of this length: the bound is spent in
// whole steps (500 ms is two looks), and a stop with no peer still takes one step, as the
// server half's users have always seen it.
constexpr int kStopStepMs = 250;
// A failure that repeats with every connection is written at most this often.
constexpr auto kRepeatedWarningInterval = std::chrono::seconds(10);

QString endpoint(const TcpServer::Binding& b) {
    return QStringLiteral("%1:%2")
        .arg(b.ip.empty() ? QStringLiteral("0.0.0.0") : QString::fromStdString(b.ip))
        .arg(b.port);
}

// The default 8 MiB stack reserve per thread caps how many peers a process can hold.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kPeerStackSize = 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t kPeerStackSize = 1024 * 1024;
#else
constexpr std::size_t kPeerStackSize = 256 * 1024;
#endif
#else
constexpr std::size_t kPeerStackSize = 256 * 1024;
#endif

ServerResult failure(ServerError error, int err = 0) {
    ServerResult r;
    r.error = error;
    if (err != 0) r.cause = std::error_code(err, std::system_category());
    return r;
}

class SocketPeer final : public PeerConnection {
public:
    explicit SocketPeer(FdGuard fd) : fd_(std::move(fd)) {}

    ReadOutcome readChatLine(std::string& line) override {
        const int fd = fd_.get();
        return reader_.read(line, [this, fd](char* buffer, std::size_t capacity) -> long {
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, capacity, 0);
                // After a stop's shutdown a receive ends as a close would, but the peer never
                // said it was done.
                if (n == 0) return shutByServer_.load() ? kReceiveCut : kReceiveClosed;
                if (n > 0) return static_cast<long>(n);
                switch (errno) {
                case EINTR:
                    continue;
                case ECONNRESET:
                case ECONNABORTED:
                case ETIMEDOUT: // keepalive got no answer: the peer's computer vanished
                case ESHUTDOWN:
                case ENOTCONN:
                case EPIPE:
                    return kReceiveCut; // the connection ends, but not by the peer's own close
                default:
                    return -1;
                }
            }
        });
    }

    bool isConnected() const override { return !reader_.isClosed() && !closedHere_ && !shutByServer_.load(); }

    // Called by a stop, under the list lock. Only the owning thread closes the descriptor, so
    // the number cannot be reused under a thread still blocked in recv on it.
    void shutDown() {
        shutByServer_.store(true);
        ::shutdown(fd_.get(), SHUT_RDWR);
    }

    // Owning thread, under the list lock, after leaving the list.
    void close() {
        ::shutdown(fd_.get(), SHUT_WR);
        fd_.reset();
    }

    void markClosed() { closedHere_ = true; }

private:
    FdGuard fd_;
    LineReader reader_;
    bool closedHere_ = false;
    std::atomic<bool> shutByServer_{false};
};

// The lock and the list of peer threads. Each peer thread co-owns it, so a server destroyed
// after a timed-out stop leaves its remaining threads nothing freed to touch.
struct PeerList {
    std::mutex mutex;
    std::vector<SocketPeer*> peers;

    std::size_t count() {
        std::lock_guard lock(mutex);
        return peers.size();
    }
};

// Everything one peer thread uses: its own connection, copies of the handlers, and the list.
struct PeerTask {
    std::shared_ptr<PeerList> list;
    std::unique_ptr<SocketPeer> peer;
    TcpServer::Handler onConnect, onLine, onDisconnect;
};

// The handlers are the window's code, run on this thread: whatever one throws must end here,
// or it would end the process. Each catch takes anything because the handlers promise nothing
// about what they throw, and a failure of one ends only this connection.
void runPeer(PeerTask& t) {
    SocketPeer& peer = *t.peer;
    bool connectReturned = false;
    try {
        if (t.onConnect) t.onConnect(peer);
        connectReturned = true;
    } catch (...) {
        // The connection ends without its disconnect handler: it never began.
    }
    if (connectReturned) {
        while (peer.isConnected()) {
            try {
                if (t.onLine) {
                    t.onLine(peer);
                } else {
                    std::string discarded;
                    peer.readChatLine(discarded);
                }
            } catch (...) {
                peer.markClosed();
            }
        }
        try {
            if (t.onDisconnect) t.onDisconnect(peer);
        } catch (...) {
            // The connection is over already.
        }
    }
    // Leaving the list and closing happen together, so a stop never shuts down a descriptor
    // that is already closed, and a completed stop leaves none open.
    std::lock_guard lock(t.list->mutex);
    auto& peers = t.list->peers;
    peers.erase(std::remove(peers.begin(), peers.end(), &peer), peers.end());
    peer.close();
}

void* peerMain(void* arg) {
    std::unique_ptr<PeerTask> task(static_cast<PeerTask*>(arg));
    runPeer(*task);
    return nullptr;
}

// Runs `task` on a detached thread with a stack of `stackSize` bytes; the system's error when none
// starts.
// std::thread cannot size its stack, and a QThread needs an owner that outlives it, which a peer
// thread left over from a timed-out stop has not.
int startDetachedThread(std::size_t stackSize, std::unique_ptr<PeerTask>& task) {
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, stackSize);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    const int rc = ::pthread_create(&tid, &attr, &peerMain, task.get());
    ::pthread_attr_destroy(&attr);
    if (rc != 0) return rc;
    task.release(); // the thread owns it now
    return 0;
}

struct Listener {
    FdGuard fd;
    std::uint16_t port = 0;
    std::thread thread;
};

ServerResult openSocket(const TcpServer::Binding& binding, int backlog, Listener& l);

// Probes a connection that stays silent, so that a peer whose computer vanished is dropped in the
// end instead of counted forever. A zero keeps the system's own value. A failure leaves the
// connection as it is, without that safety net (or with the system's timing): the first one's
// errno is returned, 0 when all went through.
int keepAlive(int fd, const TcpServer::Keepalive& timing) {
    int failed = 0;
    const auto set = [&](int level, int option, int value) {
        if (::setsockopt(fd, level, option, &value, sizeof value) != 0 && failed == 0) failed = errno;
    };
    set(SOL_SOCKET, SO_KEEPALIVE, 1);
    if (timing.idleS > 0) set(IPPROTO_TCP, TCP_KEEPIDLE, timing.idleS);
    if (timing.intervalS > 0) set(IPPROTO_TCP, TCP_KEEPINTVL, timing.intervalS);
    if (timing.probes > 0) set(IPPROTO_TCP, TCP_KEEPCNT, timing.probes);
    return failed;
}

// A socket listening on `binding`, or why there is none.
ServerResult openListener(const TcpServer::Binding& binding, int backlog, Listener& l) {
    ServerResult opened = openSocket(binding, backlog, l);
    if (opened)
        qCDebug(lcNet).noquote() << "listening on" << endpoint(binding);
    else if (opened.error == ServerError::NotAnAddress)
        qCWarning(lcNet) << "listen: the server address is not a dotted IPv4 address";
    else
        qCWarning(lcNet).noquote() << "listen on" << endpoint(binding)
                                   << "failed:" << opened.cause.message().c_str();
    return opened;
}

ServerResult openSocket(const TcpServer::Binding& binding, int backlog, Listener& l) {
    in_addr addr{};
    if (binding.ip.empty()) {
        addr.s_addr = htonl(INADDR_ANY);
    } else if (const std::optional<std::uint32_t> value = parseIpv4(binding.ip)) {
        addr.s_addr = htonl(*value);
    } else {
        return failure(ServerError::NotAnAddress);
    }

    l.fd = FdGuard(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!l.fd) return failure(ServerError::Socket, errno);
    const int fd = l.fd.get();
    // A re-activation must not be refused because of connections in TIME_WAIT; a second
    // listener on the same address and port is still refused.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(binding.port);
    sa.sin_addr = addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return failure(ServerError::Bind, errno);
    if (::listen(fd, backlog) != 0) return failure(ServerError::Listen, errno);
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) l.port = ntohs(sa.sin_port);
    return {};
}

} // namespace

struct TcpServer::Impl {
    std::vector<Binding> bindings;
    int backlog = kDefaultBacklog;
    int stopWaitMs = kDefaultStopWaitMs;
    Keepalive keepalive;        // as set
    Keepalive runningKeepalive; // as the listeners read it, fixed by each start
    Handler onConnect, onLine, onDisconnect; // guarded by list->mutex
    bool running = false;

    std::shared_ptr<PeerList> list = std::make_shared<PeerList>();
    std::vector<Listener> listeners;
    std::atomic<bool> stopping{false};
    LogLimit acceptWarnings{kRepeatedWarningInterval};
    LogLimit threadWarnings{kRepeatedWarningInterval};
    LogLimit keepaliveWarnings{kRepeatedWarningInterval};

    ServerResult start();
    ServerResult startListenerThreads();
    ServerResult stop();
    bool waitForPeers();
    void stopListeners();
    void listen(int fd);
    void startPeer(FdGuard fd, const sockaddr_in& from);
};

ServerResult TcpServer::Impl::start() {
    if (running) return {};
    stopping.store(false);
    runningKeepalive = keepalive;
    // Every socket is bound and listening before any listener runs, so a failing binding
    // leaves no accepted connection behind.
    for (const Binding& b : bindings) {
        if (ServerResult opened = openListener(b, backlog, listeners.emplace_back()); !opened) {
            stopListeners();
            return opened;
        }
    }
    if (ServerResult started = startListenerThreads(); !started) {
        stopListeners();
        return started;
    }
    running = true;
    return {};
}

ServerResult TcpServer::Impl::startListenerThreads() {
    try {
        for (Listener& l : listeners)
            l.thread = std::thread(&Impl::listen, this, l.fd.get());
    } catch (const std::system_error& e) {
        qCWarning(lcNet) << "listen: no listener thread:" << e.code().message().c_str();
        return failure(ServerError::Thread, e.code().value());
    }
    return {};
}

void TcpServer::Impl::stopListeners() {
    stopping.store(true);
    for (Listener& l : listeners) {
        if (l.thread.joinable()) l.thread.join();
    }
    listeners.clear();
}

ServerResult TcpServer::Impl::stop() {
    if (!running) return {};
    stopListeners();
    {
        std::lock_guard lock(list->mutex);
        for (SocketPeer* p : list->peers)
            p->shutDown();
    }
    if (!waitForPeers()) {
        qCWarning(lcNet) << "stop:" << list->count() << "peer threads still running after" << stopWaitMs
                         << "ms";
        return failure(ServerError::StopTimedOut); // still running
    }
    qCDebug(lcNet) << "stopped listening";
    running = false;
    return {};
}

// Waits up to stopWaitMs, in steps, for every peer thread to leave the list.
bool TcpServer::Impl::waitForPeers() {
    const int rounds = stopWaitMs / kStopStepMs;
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopStepMs));
        if (list->count() == 0) return true;
    }
    return rounds <= 0 && list->count() == 0;
}

void TcpServer::Impl::listen(int fd) {
    while (!stopping.load()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kListenPollMs) <= 0) continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        FdGuard accepted(::accept4(fd, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_CLOEXEC));
        if (accepted) {
            if (const int err = keepAlive(accepted.get(), runningKeepalive); err != 0) {
                if (long heldBack = 0; keepaliveWarnings.pass(heldBack))
                    qCWarning(lcNet, "keepalive not set on a connection from %s: %s%s",
                              qUtf8Printable(endpoint(from)), std::generic_category().message(err).c_str(),
                              heldBackNote(heldBack).c_str());
            }
            startPeer(std::move(accepted), from);
            continue;
        }
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) continue;
        // In printf form: written while descriptors may have run out, where a stream's type check
        // under the sanitizers cannot run.
        if (long heldBack = 0; acceptWarnings.pass(heldBack))
            qCWarning(lcNet, "accept failed: %s%s", std::generic_category().message(err).c_str(),
                      heldBackNote(heldBack).c_str());
        std::this_thread::sleep_for(kAcceptBackoff);
    }
}

// Without a thread for it (no memory, no thread), the connection is dropped and the listener
// goes on.
void TcpServer::Impl::startPeer(FdGuard fd, const sockaddr_in& from) {
    const auto dropped = [&](int err) {
        if (long heldBack = 0; threadWarnings.pass(heldBack))
            qCWarning(lcNet, "connection from %s dropped, no peer thread: %s%s", qUtf8Printable(endpoint(from)),
                      std::generic_category().message(err).c_str(), heldBackNote(heldBack).c_str());
    };
    std::unique_ptr<PeerTask> task;
    try {
        task = std::make_unique<PeerTask>();
        task->list = list;
        task->peer = std::make_unique<SocketPeer>(std::move(fd));
    } catch (const std::bad_alloc&) {
        return dropped(ENOMEM);
    }
    std::lock_guard lock(list->mutex);
    try {
        task->onConnect = onConnect;
        task->onLine = onLine;
        task->onDisconnect = onDisconnect;
        list->peers.push_back(task->peer.get());
    } catch (const std::bad_alloc&) {
        return dropped(ENOMEM);
    }
    if (const int rc = startDetachedThread(kPeerStackSize, task); rc != 0) {
        list->peers.pop_back();
        dropped(rc);
    }
}

TcpServer::TcpServer() : d(std::make_unique<Impl>()) {}

TcpServer::~TcpServer() {
    // A stop that times out leaves the remaining peer threads running: they own their
    // connections and co-own the list, so they end on their own once their handlers return.
    d->stop();
    d->stopListeners();
}

std::size_t TcpServer::addBinding(Binding binding) {
    d->bindings.push_back(std::move(binding));
    return d->bindings.size() - 1;
}

void TcpServer::setBinding(std::size_t index, Binding binding) {
    d->bindings.at(index) = std::move(binding);
}

void TcpServer::setBacklog(int backlog) {
    d->backlog = backlog;
}
void TcpServer::setStopWaitMs(int ms) {
    d->stopWaitMs = ms;
}
int TcpServer::stopWaitMs() const {
    return d->stopWaitMs;
}
void TcpServer::setKeepalive(Keepalive timing) {
    d->keepalive = timing;
}

void TcpServer::setOnConnect(Handler h) {
    std::lock_guard lock(d->list->mutex);
    d->onConnect = std::move(h);
}

void TcpServer::setOnLine(Handler h) {
    std::lock_guard lock(d->list->mutex);
    d->onLine = std::move(h);
}

void TcpServer::setOnDisconnect(Handler h) {
    std::lock_guard lock(d->list->mutex);
    d->onDisconnect = std::move(h);
}

ServerResult TcpServer::start() {
    return d->start();
}

ServerResult TcpServer::stop() {
    return d->stop();
}

bool TcpServer::isRunning() const {
    return d->running;
}

std::uint16_t TcpServer::listeningPort(std::size_t i) const {
    return i < d->listeners.size() ? d->listeners[i].port : 0;
}

std::size_t TcpServer::peerThreadCount() const {
    return d->list->count();
}

} // namespace dovarin
