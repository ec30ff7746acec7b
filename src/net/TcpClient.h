#pragma once

#include "net/FdGuard.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

struct sockaddr_in;

namespace dovarin {

// The bound on each step of the client half: a connect, a whole write, and (in the window) a
// name lookup.
inline constexpr int kClientBoundMs = 20000;

// What went wrong with a connect, in terms of the network.
enum class ConnectError {
    None,
    AlreadyConnected, // one is open already, and stays
    NotAnAddress,     // the host text is not a dotted IPv4 address
    TimedOut,         // its bound passed with no answer
    System,           // any other failure the system reported (a refusal, no route...)
};

struct ConnectResult {
    ConnectError error = ConnectError::None;
    std::error_code cause; // the system's error behind it, when there is one
    explicit operator bool() const { return error == ConnectError::None; }
};

// What went wrong with a send, in terms of the network.
enum class SendError {
    None,
    NotConnected,    // no connection is open
    TooLong,         // a piece of the line is longer than any server takes; nothing left
    PeerGone,        // the server has closed or reset the connection
    TimedOut,        // its bound passed: the server did not take it all, its computer saying it
                     // had no room
    NotAcknowledged, // every byte left, but the server's computer did not acknowledge them
                     // within the bound (it vanished, or stopped answering)
    System,          // any other failure the system reported
};

// What of a cut send reached the server's computer: the bytes its TCP acknowledged, counted in
// the lines a reader cuts them into (each up to its LF).
struct Delivery {
    std::size_t lines = 0;      // lines of the whole message; 0 when nothing was counted
    std::size_t wholeLines = 0; // of them, those that arrived whole
    bool piece = false;         // the start of the next one arrived too
};

struct SendResult {
    SendError error = SendError::None;
    std::error_code cause;  // the system's error behind it, when there is one
    std::size_t overBy = 0; // TooLong: bytes too many in the longest piece
    Delivery delivered{};   // a message cut on its way: what arrived before the abort or the reset
    explicit operator bool() const { return error == SendError::None; }
};

// Ends a write under way from any thread: the write fails within a look (kAbortLook), as a
// system error (ECANCELED), and aborts its connection as a write past its bound does. For good:
// every later write of its client fails the same way. For a program that is closing.
class WriteAbort {
public:
    static constexpr std::chrono::milliseconds kAbortLook{50};
    void abort() { aborted_ = true; }
    bool aborted() const { return aborted_.load(); }

private:
    std::atomic<bool> aborted_{false};
};

// A blocking TCP client that only writes. Not shared between threads: one thread at a time may
// use it, and hands it on only when its call has returned.
class TcpClient {
public:
    TcpClient();
    ~TcpClient(); // closes an open socket, as disconnectFromHost does
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    void setHost(std::string host);
    void setPort(std::uint16_t port);
    std::uint16_t port() const;

    // What ends this client's writes from another thread.
    const std::shared_ptr<WriteAbort>& writeAbort() const { return abort_; }

    // Bound on an unanswered connect attempt; kClientBoundMs by default, 0 or less for none of our own.
    void setConnectTimeout(int ms);
    // Bound on one whole write, from its first byte until the server's computer has acknowledged
    // the last one: a server that keeps taking a little at a time, or one that vanished, cannot
    // hold it longer. kClientBoundMs by default, 0 or less for none.
    void setSendTimeout(int ms);

    // Takes dotted IPv4 text only: names are the caller's to look up, within its own bound.
    // Refuses when already connected (that connection stays open); on any failure the socket is
    // closed.
    ConnectResult connectToHost();
    // Orderly shutdown then close, if open; nothing otherwise.
    void disconnectFromHost();
    // Writes line + CR LF in one buffer, then waits until the server's TCP has acknowledged every
    // byte: a line counts as sent only once the other computer has it. Refuses, writing nothing,
    // when not connected, when the server has already reset the connection, or when a piece of
    // the line is longer than a server reads. A server that has only finished its own writing
    // (it never writes in this protocol) still gets the line; if it turns out to be gone, the
    // write fails. A write that fails with bytes of it still queued (the bound passed while
    // writing or while waiting for the acknowledgement, or an error) aborts the connection, so
    // that nothing of it arrives after the caller was told it failed, and says how much had
    // arrived (`delivered`); the client is then no longer connected. The caller disconnects
    // after any failure.
    SendResult writeLine(std::string_view line);
    bool isConnected() const;
    // False when not connected or when the remote end has already closed or reset the
    // connection. Looks without consuming anything: the server never writes, so a pending
    // end of stream or reset is all there can be. A write does not ask it, since a reader that
    // has only finished its own writing still reads; it is for whoever must know that the
    // server's end has reached this side before writing (the tests of a write's failures).
    bool isPeerAlive() const;

private:
    ConnectResult openConnection(const sockaddr_in& server);
    void closeSocket();
    SendResult sendAll(const std::string& buffer, std::size_t& sent,
                       std::chrono::steady_clock::time_point deadline);
    SendResult awaitAcknowledgement(std::chrono::steady_clock::time_point deadline);
    void cutSend(SendResult& failed, const std::string& buffer, std::size_t sent);
    void abortConnection();
    SendResult failIfReset() const;

    FdGuard fd_;
    std::string host_;
    std::uint16_t port_ = 0;
    int connectTimeoutMs_ = kClientBoundMs;
    int sendTimeoutMs_ = kClientBoundMs;
    std::shared_ptr<WriteAbort> abort_ = std::make_shared<WriteAbort>();
};

} // namespace dovarin
