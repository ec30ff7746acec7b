#include "net/TcpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace dovarin {

namespace {

constexpr int kListenPollMs = 100;
// After a failed accept (out of descriptors, say) the connection stays queued and poll
// reports it again at once: pause so the listener does not spin.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);
constexpr int kStopStepMs = 250;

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

std::string errorText(const std::string& what, int err) {
    return what + ": " + std::system_category().message(err);
}

std::string endpoint(const TcpServer::Binding& b) {
    return (b.ip.empty() ? std::string("*") : b.ip) + ":" + std::to_string(b.port);
}

class SocketPeer final : public PeerConnection {
public:
    explicit SocketPeer(int fd) : fd_(fd) {}

    ReadOutcome readChatLine(std::string& line) override {
        const int fd = fd_;
        return reader_.read(line, [fd](char* buffer, std::size_t capacity) -> long {
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, capacity, 0);
                if (n >= 0) return static_cast<long>(n);
                switch (errno) {
                case EINTR:
                    continue;
                case ECONNRESET:
                case ECONNABORTED:
                case ESHUTDOWN:
                case ENOTCONN:
                case EPIPE:
                    return 0; // aborted or shut down: the same as a close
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
        ::shutdown(fd_, SHUT_RDWR);
    }

    // Owning thread, under the list lock, after leaving the list.
    void close() {
        ::shutdown(fd_, SHUT_WR);
        ::close(fd_);
        fd_ = -1;
    }

    void markClosed() { closedHere_ = true; }

private:
    int fd_;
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
    TcpServer::Handler onConnect, onExecute, onDisconnect;
};

void runPeer(PeerTask& t) {
    SocketPeer& peer = *t.peer;
    bool connectReturned = false;
    try {
        if (t.onConnect) t.onConnect(peer);
        connectReturned = true;
    } catch (...) {
    }
    if (connectReturned) {
        while (peer.isConnected()) {
            try {
                if (t.onExecute) {
                    t.onExecute(peer);
                } else {
                    std::string discarded;
                    peer.readChatLine(discarded);
                }
            } catch (...) {
                // Whatever the failure, it ends only this connection.
                peer.markClosed();
            }
        }
        try {
            if (t.onDisconnect) t.onDisconnect(peer);
        } catch (...) {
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

struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    std::thread thread;
};

} // namespace

struct TcpServer::Impl {
    std::vector<Binding> bindings;
    std::uint16_t defaultPort = 0;
    int listenQueue = 15;
    int terminateWaitTime = 5000;
    Handler onConnect, onExecute, onDisconnect; // guarded by list->mutex
    bool active = false;

    std::shared_ptr<PeerList> list = std::make_shared<PeerList>();
    std::vector<Listener> listeners;
    std::atomic<bool> stopping{false};

    void start();
    void stop();
    void stopListeners();
    void listen(int fd);
    void startPeer(int fd);
};

void TcpServer::Impl::start() {
    if (active) return;
    stopping.store(false);
    try {
        // Every socket is bound and listening before any listener runs, so a failing binding
        // leaves no accepted connection behind.
        for (const Binding& b : bindings) {
            in_addr addr{};
            if (b.ip.empty())
                addr.s_addr = htonl(INADDR_ANY);
            else if (::inet_pton(AF_INET, b.ip.c_str(), &addr) != 1)
                throw TcpError("Not an IPv4 address: " + b.ip);

            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) throw TcpError(errorText("socket", errno));
            Listener& l = listeners.emplace_back();
            l.fd = fd;

            // A re-activation must not be refused because of connections in TIME_WAIT; a second
            // listener on the same address and port is still refused.
            const int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(b.port);
            sa.sin_addr = addr;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
                throw TcpError(errorText("bind " + endpoint(b), errno));
            if (::listen(fd, listenQueue) != 0) throw TcpError(errorText("listen " + endpoint(b), errno));
            socklen_t len = sizeof sa;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) l.port = ntohs(sa.sin_port);
        }
        for (Listener& l : listeners)
            l.thread = std::thread(&Impl::listen, this, l.fd);
    } catch (const TcpError&) {
        stopListeners();
        throw;
    } catch (const std::exception& e) {
        stopListeners();
        throw TcpError(std::string("listener thread: ") + e.what());
    }
    active = true;
}

void TcpServer::Impl::stopListeners() {
    stopping.store(true);
    for (Listener& l : listeners) {
        if (l.thread.joinable()) l.thread.join();
        if (l.fd >= 0) ::close(l.fd);
    }
    listeners.clear();
}

void TcpServer::Impl::stop() {
    if (!active) return;
    stopListeners();
    {
        std::lock_guard lock(list->mutex);
        for (SocketPeer* p : list->peers)
            p->shutDown();
    }
    const int rounds = terminateWaitTime / kStopStepMs;
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopStepMs));
        if (list->count() == 0) {
            active = false;
            return;
        }
    }
    if (rounds <= 0 && list->count() == 0) {
        active = false;
        return;
    }
    // Still active: a later stop shuts down and waits for what remains.
    throw TerminateThreadTimeout();
}

void TcpServer::Impl::listen(int fd) {
    while (!stopping.load()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kListenPollMs) <= 0) continue;
        const int cfd = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (cfd >= 0) {
            startPeer(cfd);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
        std::this_thread::sleep_for(kAcceptBackoff);
    }
}

void TcpServer::Impl::startPeer(int cfd) {
    try {
        auto task = std::make_unique<PeerTask>();
        task->list = list;
        task->peer = std::make_unique<SocketPeer>(cfd);

        std::lock_guard lock(list->mutex);
        task->onConnect = onConnect;
        task->onExecute = onExecute;
        task->onDisconnect = onDisconnect;
        list->peers.push_back(task->peer.get());

        pthread_attr_t attr;
        ::pthread_attr_init(&attr);
        ::pthread_attr_setstacksize(&attr, kPeerStackSize);
        ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t tid;
        const int rc = ::pthread_create(&tid, &attr, &peerMain, task.get());
        ::pthread_attr_destroy(&attr);
        if (rc == 0) {
            task.release(); // the thread owns it now
            return;
        }
        list->peers.pop_back();
    } catch (...) {
        // Out of memory before the connection joined the list.
    }
    // No thread for this connection: drop it and keep listening.
    ::close(cfd);
}

TcpServer::TcpServer() : d(std::make_unique<Impl>()) {}

TcpServer::~TcpServer() {
    try {
        d->stop();
    } catch (...) {
        // Timed out: the remaining peer threads own their connections and co-own the list,
        // so they end on their own once their handlers return.
    }
    d->stopListeners();
}

void TcpServer::setDefaultPort(std::uint16_t port) {
    d->defaultPort = port;
}
std::uint16_t TcpServer::defaultPort() const {
    return d->defaultPort;
}

TcpServer::Binding& TcpServer::addBinding() {
    Binding& b = d->bindings.emplace_back();
    b.port = d->defaultPort;
    return b;
}

const std::vector<TcpServer::Binding>& TcpServer::bindings() const {
    return d->bindings;
}

void TcpServer::setListenQueue(int backlog) {
    d->listenQueue = backlog;
}
int TcpServer::listenQueue() const {
    return d->listenQueue;
}
void TcpServer::setTerminateWaitTime(int ms) {
    d->terminateWaitTime = ms;
}
int TcpServer::terminateWaitTime() const {
    return d->terminateWaitTime;
}

void TcpServer::setOnConnect(Handler h) {
    std::lock_guard lock(d->list->mutex);
    d->onConnect = std::move(h);
}

void TcpServer::setOnExecute(Handler h) {
    std::lock_guard lock(d->list->mutex);
    d->onExecute = std::move(h);
}

void TcpServer::setOnDisconnect(Handler h) {
    std::lock_guard lock(d->list->mutex);
    d->onDisconnect = std::move(h);
}

void TcpServer::setActive(bool active) {
    if (active)
        d->start();
    else
        d->stop();
}

bool TcpServer::isActive() const {
    return d->active;
}

std::uint16_t TcpServer::listeningPort(std::size_t i) const {
    return i < d->listeners.size() ? d->listeners[i].port : 0;
}

std::size_t TcpServer::peerThreadCount() const {
    return d->list->count();
}

} // namespace dovarin
