#pragma once

#include "core/ChatLine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace dovarin {

class TcpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown by a stop whose peer threads have not all ended within terminateWaitTime.
class TerminateThreadTimeout : public TcpError {
public:
    TerminateThreadTimeout() : TcpError("Dépassement de temps de thread de terminaison") {}
};

// One accepted connection, owned by its peer thread. Only that thread reads from it.
class PeerConnection {
public:
    virtual ~PeerConnection() = default;

    // Reads one chat line (LF-terminated, at most MaxLineLength bytes before the LF,
    // one CR before the LF dropped), blocking without time limit. After End or Failure
    // the connection counts as closed and the peer thread's loop ends.
    virtual ReadOutcome readChatLine(std::string& line) = 0;

    // True until the peer closed, the read failed, or this side closed the connection.
    virtual bool isConnected() const = 0;
};

// A multi-threaded TCP server: one listener thread per binding, one new thread per peer.
class TcpServer {
public:
    struct Binding {
        std::string ip; // dotted IPv4; empty means every local address
        std::uint16_t port = 0;
    };
    using Handler = std::function<void(PeerConnection&)>;

    TcpServer();
    ~TcpServer(); // stops, with the terminateWaitTime then in force; never throws
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    void setDefaultPort(std::uint16_t port);
    std::uint16_t defaultPort() const;
    // Appends a binding with an empty address and defaultPort; the list outlives every stop.
    Binding& addBinding();
    const std::vector<Binding>& bindings() const;

    void setListenQueue(int backlog); // 15 by default
    int listenQueue() const;
    void setTerminateWaitTime(int ms); // 5000 by default
    int terminateWaitTime() const;

    void setOnConnect(Handler h);
    void setOnExecute(Handler h);
    void setOnDisconnect(Handler h);

    // Start: throws TcpError (server stays inactive) when a socket cannot be created,
    // bound or put to listen. Stop: throws TerminateThreadTimeout and stays active when
    // peer threads remain after the wait. Both do nothing when already in that state.
    void setActive(bool active);
    bool isActive() const;

    // The port the i-th binding listens on while active (useful when the binding's port is 0).
    std::uint16_t listeningPort(std::size_t i = 0) const;
    // Peer threads currently in the server's list.
    std::size_t peerThreadCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace dovarin
