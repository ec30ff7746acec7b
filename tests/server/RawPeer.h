#pragma once

// Raw loopback peers for the server window tests, and a cue hook that can hold cues.

#include "CueRecorder.h"
#include "NetTestSupport.h"

#include "media/SoundCue.h"

#include <QByteArray>
#include <QThread>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace servertest {

using nettest::Address;
using nettest::ThreadCount;

// One client connection made with plain sockets; closed when destroyed.
class Peer {
public:
    explicit Peer(const char* ip = "127.0.0.1", std::uint16_t port = 8080) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in sa = Address(ip, port);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Peer() { close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool isConnected() const { return fd_ >= 0; }

    bool Send(const QByteArray& bytes) { return nettest::SendAll(fd_, bytes); }

    // True once the server has ended the stream (FIN or RST) within `ms`.
    bool SeesEnd(int ms = 5000) { return nettest::SeesEnd(fd_, ms); }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A plain listener that keeps an address and port taken.
class Blocker {
public:
    Blocker(const char* ip, std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1; // connections left in TIME_WAIT by earlier tests must not stop it
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in sa = Address(ip, port);
        listening_ =
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd_, 4) == 0;
    }
    ~Blocker() { ::close(fd_); }
    bool Listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

// Records the cues asked for, with the asking thread, instead of playing them. A cue kind can
// be held: each request of it then blocks, as a long sound would, until released.
class HeldCues {
public:
    using Request = RequestedCue;

    HeldCues() {
        dovarin::setCueHook([this](dovarin::Cue c) {
            std::unique_lock lock(mutex_);
            requests_.push_back({c, QThread::currentThread()});
            changed_.notify_all();
            if (!held_[c]) return;
            changed_.wait(lock, [&] { return passes_[c] > 0 || !held_[c]; });
            if (held_[c]) --passes_[c];
        });
    }
    ~HeldCues() {
        ReleaseAll();
        dovarin::setCueHook({});
    }

    void Hold(dovarin::Cue c) {
        std::lock_guard lock(mutex_);
        held_[c] = true;
    }
    // Lets one held request of `c` end.
    void PassOne(dovarin::Cue c) {
        std::lock_guard lock(mutex_);
        ++passes_[c];
        changed_.notify_all();
    }
    void ReleaseAll() {
        std::lock_guard lock(mutex_);
        held_.clear();
        changed_.notify_all();
    }

    std::vector<Request> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<dovarin::Cue> Kinds() const {
        std::vector<dovarin::Cue> k;
        for (const auto& r : Requests())
            k.push_back(r.cue);
        return k;
    }
    int count(dovarin::Cue c) const {
        int n = 0;
        for (const auto& r : Requests())
            n += r.cue == c;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Request> requests_;
    std::map<dovarin::Cue, bool> held_;
    std::map<dovarin::Cue, int> passes_;
};

} // namespace servertest
