#include "desktop/BusRelay.h"

#include "desktop/DesktopBus.h"
#include "desktop/DesktopLog.h"

#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace dovarin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 kMaxMessage = qint64(128) * 1024 * 1024;
// What may wait for the other side, each way: past it, the other side does not read.
constexpr qsizetype kMaxQueued = 64 * 1024 * 1024;
// What the bus may have said that Qt has not yet taken, before the relay stops reading the bus.
constexpr qsizetype kReadAhead = 1024 * 1024;
constexpr auto kAnswerBound = std::chrono::milliseconds(kBusAnswerBoundMs);
// A call to a service longer than any caller waits (Qt's default is 25 s) is no longer watched.
constexpr auto kForgetAfter = std::chrono::seconds(30);
// Serials of the relay's own questions to the bus, far above any Qt reaches.
constexpr quint32 kFirstOwnSerial = 0xF0000000u;

constexpr char kMethodCall = 1;
constexpr char kMethodReturn = 2;
constexpr char kError = 3;
constexpr quint8 kNoReplyExpected = 0x1;
// A literal, not an object: the relay may still run while the process ends.
constexpr char kBusName[] = "org.freedesktop.DBus";

quint32 readUint32(const QByteArray& b, qsizetype at, bool little) {
    const auto byte = [&](int i) { return quint32(quint8(b.at(at + i))); };
    return little ? byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24
                  : byte(3) | byte(2) << 8 | byte(1) << 16 | byte(0) << 24;
}

qint64 alignUp(qint64 at, int to) {
    return (at + to - 1) / to * to;
}

// A little-endian message of the relay's own.
class MessageWriter {
public:
    MessageWriter(char type, quint8 flags, quint32 serial) {
        bytes_.append('l');
        bytes_.append(type);
        bytes_.append(char(flags));
        bytes_.append('\1');
        appendUint32(0); // the body's length, filled by finish()
        appendUint32(serial);
        appendUint32(0); // the fields' length, filled by finish()
    }
    MessageWriter& text(char code, char type, const QByteArray& value) {
        pad(8);
        bytes_.append(code);
        bytes_.append('\1');
        bytes_.append(type);
        bytes_.append('\0');
        if (type == 'g') {
            bytes_.append(char(value.size()));
        } else {
            pad(4);
            appendUint32(quint32(value.size()));
        }
        bytes_.append(value);
        bytes_.append('\0');
        return *this;
    }
    MessageWriter& number(char code, quint32 value) {
        pad(8);
        bytes_.append(code);
        bytes_.append("\1u\0", 3);
        appendUint32(value);
        return *this;
    }
    // The message, with one string as its body, or none.
    QByteArray finish(const QByteArray& body = QByteArray()) {
        setUint32(12, quint32(bytes_.size() - 16));
        pad(8);
        const qsizetype bodyStart = bytes_.size();
        if (!body.isNull()) {
            appendUint32(quint32(body.size()));
            bytes_.append(body);
            bytes_.append('\0');
        }
        setUint32(4, quint32(bytes_.size() - bodyStart));
        return bytes_;
    }

private:
    void pad(int alignment) {
        while (bytes_.size() % alignment != 0)
            bytes_.append('\0');
    }
    void appendUint32(quint32 value) {
        for (int i = 0; i < 4; ++i)
            bytes_.append(char((value >> (8 * i)) & 0xff));
    }
    void setUint32(qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            bytes_[at + i] = char((value >> (8 * i)) & 0xff);
    }
    QByteArray bytes_;
};

std::atomic<quint32> relaysMade{0};

// Where the accessibility bus's relay, made on a thread of its own, is handed back to the relay
// that carries the session bus: a queue under a lock, and a pipe that wakes its poll.
struct AddressHandover {
    struct Answer {
        quint32 serial;     // Qt's GetAddress
        QByteArray sender;  // who answered it
        QByteArray address; // the accessibility relay's, or empty: answered with an error
    };
    std::mutex mutex;
    std::vector<Answer> answers;
    int wake[2] = {-1, -1};

    AddressHandover() {
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
    }
    ~AddressHandover() {
        for (const int fd : wake)
            if (fd >= 0) ::close(fd);
    }
    void hand(Answer answer) {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(answer));
        // A full pipe already wakes the relay.
        if (wake[1] >= 0 && ::write(wake[1], "", 1) < 0) return;
    }
    std::vector<Answer> take() {
        char drained[64];
        while (wake[0] >= 0 && ::read(wake[0], drained, sizeof drained) > 0) {
        }
        std::lock_guard lock(mutex);
        return std::exchange(answers, {});
    }
};

// The accessibility bus at `address`, probed and relayed as the buses are, or empty; the log says
// why not.
QByteArray relayAccessibilityBus(const QByteArray& address) {
    std::optional<BusLink> link;
    const BusProbe probe = probeBus(address, kBusProbeBoundMs, &link);
    if (probe.outcome == BusProbeOutcome::Unprobed) return address; // joined as Qt would, as it is
    if (probe.outcome != BusProbeOutcome::Answered || !link) {
        qCWarning(lcDesktop, "accessibility bus at %s does not answer as a bus (%s): not joined",
                  probe.address.constData(), probe.cause.message().c_str());
        return {};
    }
    qCDebug(lcDesktop, "accessibility bus at %s answers: relayed", probe.address.constData());
    return startBusRelay(std::move(*link), "accessibility");
}

// One relay: Qt's connection on one side, the bus on the other; the thread's only.
class Relay {
public:
    Relay(int listener, BusLink link, const char* busName)
        : listener_(listener), bus_(link.fd), fromBus_(std::move(link.unread)), uniqueName_(std::move(link.uniqueName)),
          address_(std::move(link.address)), busName_(busName),
          guid_(QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0') +
                QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0')) {}
    ~Relay() {
        for (const int fd : {listener_, qt_, bus_})
            if (fd >= 0) ::close(fd);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    void run() {
        while (listener_ >= 0 || qt_ >= 0) {
            pollfd fds[4];
            nfds_t count = 0;
            const auto watch = [&](int fd, bool writing, bool reading = true) {
                fds[count] = {fd, short((reading ? POLLIN : 0) | (writing ? POLLOUT : 0)), 0};
                return count++;
            };
            const nfds_t listenAt = listener_ >= 0 ? watch(listener_, false) : 3;
            const nfds_t qtAt = qt_ >= 0 ? watch(qt_, !toQt_.isEmpty()) : 3;
            // The bus is read only as fast as Qt takes what it says: a flood waits in the bus's
            // own queue, which the bus bounds.
            const nfds_t busAt = bus_ >= 0 ? watch(bus_, !toBus_.isEmpty(), toQt_.size() < kReadAhead) : 3;
            const nfds_t wakeAt = handover_ && handover_->wake[0] >= 0 ? watch(handover_->wake[0], false) : 4;
            // Ticks only while something waits on the bus.
            const int timeoutMs = waiting_.empty() ? -1 : 20;
            if (::poll(fds, count, timeoutMs) < 0 && errno != EINTR) return;
            if (listenAt < 3 && fds[listenAt].revents) acceptQt();
            if (busAt < 3 && bus_ >= 0 && fds[busAt].revents) serveBus(fds[busAt].revents);
            if (qtAt < 3 && qt_ >= 0 && fds[qtAt].revents) serveQt(fds[qtAt].revents);
            if (wakeAt < 4 && fds[wakeAt].revents) answerAddressAsks();
            watchWaits();
        }
    }

private:
    struct Waiting {
        Clock::time_point since;
        bool onBus;  // a call the bus answers itself
        bool ours;   // the relay's own question: its answer stays here
    };

    // Only our own process may use the relay: it speaks to the bus as us.
    void acceptQt() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid != ::getpid()) {
            ::close(fd);
            return;
        }
        qt_ = fd;
        ::close(listener_);
        listener_ = -1;
    }

    // Reads what there is, up to kReadAhead at a time; false when the other side has closed or
    // failed, or has sent more than a message can hold.
    static bool readAll(int fd, QByteArray& into) {
        char chunk[16384];
        for (qsizetype taken = 0; taken < kReadAhead;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                into.append(chunk, n);
                taken += n;
                if (into.size() > kMaxQueued) return false;
                continue;
            }
            if (n == 0) return false;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        return true;
    }
    static bool writeSome(int fd, QByteArray& from) {
        while (!from.isEmpty()) {
            const ssize_t n = ::send(fd, from.constData(), std::size_t(from.size()), MSG_NOSIGNAL);
            if (n > 0) {
                from.remove(0, n);
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        }
        return true;
    }

    void serveQt(short events) {
        const bool open = readAll(qt_, fromQt_);
        if (!loggedIn_ && !serveLogin()) return closeQt();
        if (loggedIn_) relayFromQt();
        if (qt_ >= 0 && (events & POLLOUT) && !writeSome(qt_, toQt_)) return closeQt();
        if (!open || toQt_.size() > kMaxQueued) closeQt();
        else if (qt_ >= 0) writeSome(qt_, toQt_);
    }

    void serveBus(short events) {
        const bool open = readAll(bus_, fromBus_);
        relayFromBus();
        if (bus_ >= 0 && (events & POLLOUT) && !writeSome(bus_, toBus_)) return leaveBus("stopped reading");
        if (!open) return leaveBus("closed the connection");
        if (toBus_.size() > kMaxQueued) leaveBus("stopped reading");
    }

    // The login on Qt's side: SASL EXTERNAL for our own user, no passing of file descriptors.
    bool serveLogin() {
        if (!sawNul_) {
            if (fromQt_.isEmpty()) return true;
            if (fromQt_.at(0) != '\0') return false;
            fromQt_.remove(0, 1);
            sawNul_ = true;
        }
        while (!loggedIn_) {
            const qsizetype end = fromQt_.indexOf("\r\n");
            if (end < 0) return fromQt_.size() < 16384;
            const QByteArray line = fromQt_.left(end);
            fromQt_.remove(0, end + 2);
            const QByteArray ourUser = QByteArray::number(quint64(::getuid())).toHex();
            if (line == "AUTH EXTERNAL") {
                toQt_ += "DATA\r\n";
            } else if (line.startsWith("AUTH EXTERNAL ") || line.startsWith("DATA")) {
                const QByteArray claim = line.mid(line.lastIndexOf(' ') + 1).trimmed();
                const bool ours = line == "DATA" || claim == ourUser || claim.isEmpty();
                toQt_ += ours ? "OK " + guid_ + "\r\n" : QByteArray("REJECTED EXTERNAL\r\n");
            } else if (line.startsWith("AUTH") || line == "CANCEL" || line.startsWith("ERROR")) {
                toQt_ += "REJECTED EXTERNAL\r\n";
            } else if (line == "BEGIN") {
                loggedIn_ = true;
            } else {
                toQt_ += "ERROR\r\n"; // NEGOTIATE_UNIX_FD among them: none pass
            }
        }
        return true;
    }

    // Takes the whole messages at the start of `from`; false when the bytes are no message.
    static bool takeMessages(QByteArray& from, const std::function<void(const QByteArray&)>& each) {
        for (;;) {
            const qint64 length = busMessageLength(from);
            if (length < 0) return false;
            if (length == 0 || from.size() < length) return true;
            const QByteArray message = from.left(length);
            from.remove(0, length);
            each(message);
        }
    }

    void relayFromQt() {
        const bool wellFormed = takeMessages(fromQt_, [this](const QByteArray& message) {
            const BusMessageHead head = readBusMessageHead(message);
            const bool call = head.type == kMethodCall && !(head.flags & kNoReplyExpected);
            if (call && !helloAnswered_ && head.member == "Hello" && head.destination == kBusName) {
                toQt_ += MessageWriter(kMethodReturn, kNoReplyExpected, nextOwnSerial_++)
                             .number(5, head.serial)
                             .text(6, 's', uniqueName_)
                             .text(7, 's', kBusName)
                             .text(8, 'g', "s")
                             .finish(uniqueName_);
                helloAnswered_ = true;
                relayFromBus(); // what the bus said meanwhile (its NameAcquired) comes after
                return;
            }
            if (bus_ < 0) {
                if (call) toQt_ += errorFor(head.serial);
                return;
            }
            if (call) waiting_[head.serial] = {Clock::now(), head.destination == kBusName, false};
            if (call && head.member == "GetAddress" && head.destination == "org.a11y.Bus")
                addressAsks_.insert(head.serial);
            toBus_ += message;
        });
        if (!wellFormed) closeQt();
        if (bus_ >= 0 && !toBus_.isEmpty() && !writeSome(bus_, toBus_)) leaveBus("stopped reading");
    }

    void relayFromBus() {
        if (!helloAnswered_) return; // nothing reaches Qt before its Hello is answered
        const bool wellFormed = takeMessages(fromBus_, [this](const QByteArray& message) {
            const BusMessageHead head = readBusMessageHead(message);
            if ((head.type == kMethodReturn || head.type == kError) && head.replySerial != 0) {
                const auto waiting = waiting_.find(head.replySerial);
                if (waiting != waiting_.end()) {
                    const bool ours = waiting->second.ours;
                    waiting_.erase(waiting);
                    if (ours) return;
                }
                if (addressAsks_.erase(head.replySerial) && head.type == kMethodReturn)
                    return relayAddress(head, busMessageFirstString(message));
            }
            toQt_ += message;
        });
        if (!wellFormed) leaveBus("sent what is no message");
    }

    // The bus must answer its own calls within the bound; a call to a service may take longer,
    // so while one does, the bus is asked something of its own, which it must answer in time.
    void watchWaits() {
        if (bus_ < 0) return;
        const Clock::time_point now = Clock::now();
        bool serviceWaits = false;
        bool asked = false;
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            const auto waited = now - it->second.since;
            if (it->second.onBus && waited > kAnswerBound) {
                return leaveBus(QByteArray("does not answer within ") + QByteArray::number(kBusAnswerBoundMs) +
                                " ms");
            }
            if (!it->second.onBus && waited > kForgetAfter) {
                it = waiting_.erase(it);
                continue;
            }
            asked = asked || it->second.ours;
            serviceWaits = serviceWaits || (!it->second.onBus && waited > kAnswerBound);
            ++it;
        }
        if (serviceWaits && !asked && now - lastAsked_ > kAnswerBound) {
            const quint32 serial = nextOwnSerial_++;
            toBus_ += MessageWriter(kMethodCall, 0, serial)
                          .text(1, 'o', "/org/freedesktop/DBus")
                          .text(2, 's', kBusName)
                          .text(3, 's', "GetId")
                          .text(6, 's', kBusName)
                          .finish();
            waiting_[serial] = {now, true, true};
            lastAsked_ = now;
            if (!writeSome(bus_, toBus_)) leaveBus("stopped reading");
        }
    }

    // The accessibility bus is probed and relayed off this thread; its answer comes back through
    // the hand-over, and meanwhile everything else is carried as ever.
    void relayAddress(const BusMessageHead& head, const QByteArray& address) {
        if (!handover_) handover_ = std::make_shared<AddressHandover>();
        std::thread([handover = handover_, serial = head.replySerial, sender = head.sender, address] {
            handover->hand({serial, sender, relayAccessibilityBus(address)});
        }).detach();
    }

    void answerAddressAsks() {
        for (const AddressHandover::Answer& answer : handover_->take()) {
            if (qt_ < 0) return;
            if (answer.address.isEmpty()) {
                toQt_ += MessageWriter(kError, kNoReplyExpected, nextOwnSerial_++)
                             .number(5, answer.serial)
                             .text(4, 's', "org.freedesktop.DBus.Error.NoReply")
                             .text(6, 's', uniqueName_)
                             .text(7, 's', answer.sender)
                             .text(8, 'g', "s")
                             .finish("the accessibility bus does not answer");
                continue;
            }
            toQt_ += MessageWriter(kMethodReturn, kNoReplyExpected, nextOwnSerial_++)
                         .number(5, answer.serial)
                         .text(6, 's', uniqueName_)
                         .text(7, 's', answer.sender)
                         .text(8, 'g', "s")
                         .finish(answer.address);
        }
    }

    QByteArray errorFor(quint32 serial) {
        return MessageWriter(kError, kNoReplyExpected, nextOwnSerial_++)
            .number(5, serial)
            .text(4, 's', "org.freedesktop.DBus.Error.NoReply")
            .text(6, 's', uniqueName_)
            .text(7, 's', kBusName)
            .text(8, 'g', "s")
            .finish(QByteArray(busName_) + " bus left: " + why_);
    }

    // From now on every call of Qt's is answered with an error at once. Qt's connection stays
    // open: the D-Bus library aborts the process on a blocking call that meets a connection it has
    // just seen close.
    void leaveBus(const QByteArray& why) {
        if (bus_ < 0) return;
        why_ = why;
        qCWarning(lcDesktop, "%s bus at %s %s: left", busName_, address_.constData(), why.constData());
        ::close(bus_);
        bus_ = -1;
        toBus_.clear();
        fromBus_.clear();
        for (const auto& [serial, waiting] : waiting_)
            if (!waiting.ours) toQt_ += errorFor(serial);
        waiting_.clear();
    }

    void closeQt() {
        if (qt_ >= 0) ::close(qt_);
        qt_ = -1;
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    }

    int listener_;
    int qt_ = -1;
    int bus_;
    QByteArray fromQt_, toQt_, toBus_, fromBus_;
    QByteArray uniqueName_;
    QByteArray address_;
    const char* busName_;
    QByteArray guid_;
    QByteArray why_;
    bool sawNul_ = false;
    bool loggedIn_ = false;
    bool helloAnswered_ = false;
    std::map<quint32, Waiting> waiting_;
    std::set<quint32> addressAsks_;              // Qt's asks for the accessibility bus's address
    std::shared_ptr<AddressHandover> handover_; // made at the first answer to one
    quint32 nextOwnSerial_ = kFirstOwnSerial;
    Clock::time_point lastAsked_{};
};

} // namespace

qint64 busMessageLength(const QByteArray& bytes) {
    if (bytes.size() < 16) return 0;
    const char order = bytes.at(0);
    if ((order != 'l' && order != 'B') || bytes.at(3) != 1) return -1;
    const bool little = order == 'l';
    const qint64 total = alignUp(16 + qint64(readUint32(bytes, 12, little)), 8) + readUint32(bytes, 4, little);
    return total > kMaxMessage ? -1 : total;
}

BusMessageHead readBusMessageHead(const QByteArray& message) {
    BusMessageHead head;
    const bool little = message.at(0) == 'l';
    head.type = message.at(1);
    head.flags = quint8(message.at(2));
    head.serial = readUint32(message, 8, little);
    const qint64 end = 16 + qint64(readUint32(message, 12, little));
    qint64 at = 16;
    // Each field: its code, a signature of one type, the value; a type of another kind ends the read.
    for (;;) {
        at = alignUp(at, 8);
        if (at + 4 > end) break;
        const char code = message.at(at);
        const char type = message.at(at + 2);
        if (message.at(at + 1) != 1) break;
        at += 4;
        if (type == 's' || type == 'o') {
            at = alignUp(at, 4);
            if (at + 4 > end) break;
            const qint64 length = readUint32(message, at, little);
            at += 4;
            if (length + 1 > end - at) break;
            const QByteArray value = message.mid(at, length);
            at += length + 1;
            if (code == 3) head.member = value;
            if (code == 6) head.destination = value;
            if (code == 7) head.sender = value;
        } else if (type == 'g') {
            if (at + 1 > end) break;
            at += 1 + quint8(message.at(at)) + 1;
        } else if (type == 'u') {
            at = alignUp(at, 4);
            if (at + 4 > end) break;
            if (code == 5) head.replySerial = readUint32(message, at, little);
            at += 4;
        } else {
            break;
        }
    }
    return head;
}

QByteArray busMessageFirstString(const QByteArray& message) {
    const bool little = message.at(0) == 'l';
    const qint64 bodyAt = alignUp(16 + qint64(readUint32(message, 12, little)), 8);
    if (bodyAt + 4 > message.size()) return {};
    const qint64 length = readUint32(message, bodyAt, little);
    if (length > message.size() - bodyAt - 4) return {};
    return message.mid(bodyAt + 4, length);
}

QByteArray startBusRelay(BusLink link, const char* busName) {
    // An abstract name: nothing on disk to leave behind; only our own process is let in.
    const QByteArray name = "dovarin-bus-" + QByteArray::number(::getpid()) + '-' +
                            QByteArray::number(++relaysMade) + '-' +
                            QByteArray::number(QRandomGenerator::global()->generate(), 16);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path + 1, name.constData(), std::size_t(name.size()));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&sa), length) != 0 ||
        ::listen(listener, 4) != 0) {
        const int error = errno;
        qCWarning(lcDesktop, "%s bus at %s: no relay for it (%s): not joined", busName, link.address.constData(),
                  std::strerror(error));
        if (listener >= 0) ::close(listener);
        ::close(link.fd);
        return {};
    }
    // Detached: it ends when Qt's connection or the bus goes, and the process may end first.
    std::thread([relay = std::make_shared<Relay>(listener, std::move(link), busName)] { relay->run(); }).detach();
    return "unix:abstract=" + name;
}

} // namespace dovarin
