#pragma once

#include "net/TcpServer.h" // TcpError

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace dovarin {

// A blocking TCP client that only writes.
class TcpClient {
public:
    TcpClient();
    ~TcpClient(); // closes an open socket without the disconnected notification
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    void setHost(std::string host);
    const std::string& host() const;
    void setPort(std::uint16_t port);
    std::uint16_t port() const;

    void setOnConnected(std::function<void()> h);
    void setOnDisconnected(std::function<void()> h);

    // Bound on an unanswered connect attempt; 20 s by default, 0 or less for none of our own.
    void setConnectTimeout(int ms);
    // Bound on a write that makes no progress (the socket accepts no byte at all); 20 s by
    // default, 0 or less for none. A write that keeps progressing is never cut off.
    void setSendTimeout(int ms);

    // Dotted IPv4 text is used directly, anything else goes through the resolver.
    // Raises OnConnected before returning. Throws TcpError if already connected (that
    // connection stays open) or on any failure (socket closed, no notification).
    void connectToHost();
    // Orderly shutdown then close if open; raises OnDisconnected on every call.
    void disconnectFromHost();
    // Writes line + CR LF in one buffer until every byte is accepted. Throws TcpError when
    // not connected, when the remote end has already closed or reset the connection, when
    // the system reports an error, or when no byte is accepted for the send bound (a server
    // that stopped reading). After a failure part of the line may have left; the caller
    // disconnects.
    void writeLine(std::string_view line);
    bool isConnected() const;
    // False when not connected or when the remote end has already closed or reset the
    // connection. Looks without consuming anything: the server never writes, so a pending
    // end of stream or reset is all there can be.
    bool isPeerAlive() const;

private:
    void closeSocket();

    int fd_ = -1;
    std::string host_;
    std::uint16_t port_ = 0;
    int connectTimeoutMs_ = 20000;
    int sendTimeoutMs_ = 20000;
    std::function<void()> onConnected_;
    std::function<void()> onDisconnected_;
};

} // namespace dovarin
