#pragma once

#include "core/ChatLine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace dovarin {

enum class ServerError {
    None,
    NotAnAddress, // start: a binding's address is not dotted IPv4 text
    Socket,       // start: a socket could not be created
    Bind,         // start: the address is not this machine's, or it and the port are taken
    Listen,       // start: a socket could not be put to listen
    Thread,       // start: a listener thread could not be started
    StopTimedOut, // stop: peer threads remain after the wait; the server still runs
};

struct ServerResult {
    ServerError error = ServerError::None;
    std::error_code cause; // the system's error behind it, when there is one
    explicit operator bool() const { return error == ServerError::None; }
};

// One accepted connection, owned by its peer thread. Only that thread reads from it.
class PeerConnection {
public:
    virtual ~PeerConnection() = default;

    // Reads one chat line (LF-terminated, at most kMaxLineLength bytes before the LF,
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

    // TCP keepalive on every accepted connection, so that a peer whose computer vanished without
    // a word leaves the count within minutes: by default after 2 minutes of silence a probe, then
    // one every 20 s, and the connection is dropped when 6 in a row went unanswered, 4 minutes
    // after the peer's last word. A peer that answers any of them stays, so a lossy Wi-Fi that
    // drops five probes in a row costs nothing. The system's own timing (two hours before the
    // first probe on Linux) would count a vanished client for that long. A field at 0 keeps the
    // system's own value.
    struct Keepalive {
        int idleS = 120;    // silence before the first probe
        int intervalS = 20; // between unanswered probes
        int probes = 6;     // unanswered probes before the connection is dropped
    };

    static constexpr int kDefaultBacklog = 15;
    static constexpr int kDefaultStopWaitMs = 5000;

    TcpServer();
    ~TcpServer(); // stops, with the stop wait then in force
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Appends a binding and returns its index; the list outlives every stop and is read by
    // each start.
    std::size_t addBinding(Binding binding);
    void setBinding(std::size_t index, Binding binding);

    void setBacklog(int backlog); // kDefaultBacklog by default
    // The longest wait for the peer threads when the server stops; kDefaultStopWaitMs by default.
    void setStopWaitMs(int ms);
    int stopWaitMs() const;
    // Keepalive{} by default; read by each start. Tests shorten it.
    void setKeepalive(Keepalive timing);

    // Each runs on the peer's own thread. A failure (an exception) in one ends that connection
    // only; OnDisconnect runs for every connection whose OnConnect returned.
    void setOnConnect(Handler h);
    // Runs again and again while the peer is connected: reads and handles one line.
    void setOnLine(Handler h);
    void setOnDisconnect(Handler h);

    // Listens on every binding. Fails, leaving the server stopped, when a socket cannot be
    // created, bound or put to listen. Does nothing when it runs already.
    ServerResult start();
    // Stops listening, ends the peers' connections and waits for their threads. When some
    // remain after the wait it fails with StopTimedOut and the server still runs: a later stop
    // waits for what remains. Does nothing when it is stopped already.
    ServerResult stop();
    bool isRunning() const;

    // The port the i-th binding listens on while active (useful when the binding's port is 0).
    std::uint16_t listeningPort(std::size_t i = 0) const;
    // Peer threads currently in the server's list.
    std::size_t peerThreadCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace dovarin
