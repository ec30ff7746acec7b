#include "desktop/DesktopBus.h"

#include "desktop/BusRelay.h"
#include "desktop/DesktopLog.h"

#include <QDBusError>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace dovarin {

namespace {

using Clock = std::chrono::steady_clock;

// --- The bus address ("transport:key=value,key=value;...", values %-escaped) ---

QByteArray unescapeAddressValue(const QByteArray& value) {
    return QByteArray::fromPercentEncoding(value);
}

QByteArray escapeAddressValue(const QByteArray& value) {
    // The characters the D-Bus address format leaves as they are.
    return value.toPercentEncoding("/\\*.-_");
}

struct UnixSocketAddress {
    QByteArray name;
    bool abstract = false;
};

// The Unix socket an address names, or nothing for another transport.
std::optional<UnixSocketAddress> unixSocketOf(const QByteArray& address) {
    const qsizetype colon = address.indexOf(':');
    if (colon < 0 || address.left(colon) != "unix") return std::nullopt;
    for (const QByteArray& pair : address.mid(colon + 1).split(',')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0) continue;
        const QByteArray key = pair.left(equals);
        if (key == "path" || key == "abstract")
            return UnixSocketAddress{unescapeAddressValue(pair.mid(equals + 1)), key == "abstract"};
    }
    return std::nullopt;
}

// --- One probe: a socket of our own, every step against one deadline ---

class ProbeSocket {
public:
    explicit ProbeSocket(Clock::time_point deadline) : deadline_(deadline) {}
    ~ProbeSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The socket, to be closed by its taker.
    int release() { return std::exchange(fd_, -1); }
    // A nearer deadline for the steps still to come.
    void hurry(Clock::time_point deadline) { deadline_ = std::min(deadline_, deadline); }
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;

    // Connecting to a Unix socket never waits: the kernel accepts it into the listener's backlog
    // or refuses at once.
    std::error_code connectTo(const UnixSocketAddress& address) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        const qsizetype offset = address.abstract ? 1 : 0;
        if (address.name.isEmpty() || address.name.size() + offset >= qsizetype(sizeof sa.sun_path))
            return std::make_error_code(std::errc::invalid_argument);
        std::memcpy(sa.sun_path + offset, address.name.constData(), std::size_t(address.name.size()));
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + address.name.size() +
                                      (address.abstract ? 0 : 1));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) return {errno, std::generic_category()};
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), length) == 0) return {};
        // A listener whose backlog is full: libdbus would wait on it as on a silent bus.
        if (errno == EAGAIN || errno == EINPROGRESS) return std::make_error_code(std::errc::timed_out);
        return {errno, std::generic_category()};
    }

    std::error_code write(const QByteArray& bytes) {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            if (const std::error_code waited = waitFor(POLLOUT)) return waited;
            const ssize_t n =
                ::send(fd_, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR) return {errno, std::generic_category()};
            if (n > 0) sent += n;
        }
        return {};
    }

    // Reads until `enough` says the bytes so far suffice.
    std::error_code readUntil(QByteArray& bytes, const std::function<bool(const QByteArray&)>& enough) {
        char chunk[256];
        while (!enough(bytes)) {
            if (bytes.size() > 4096) return std::make_error_code(std::errc::bad_message);
            if (const std::error_code waited = waitFor(POLLIN)) return waited;
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n == 0) return std::make_error_code(std::errc::connection_reset);
            if (n < 0 && errno != EAGAIN && errno != EINTR) return {errno, std::generic_category()};
            if (n > 0) bytes.append(chunk, n);
        }
        return {};
    }

private:
    std::error_code waitFor(short events) {
        for (;;) {
            // Rounded up: a step that runs out of time has met its deadline, not stopped short of it.
            const Clock::time_point now = Clock::now();
            if (now >= deadline_) return std::make_error_code(std::errc::timed_out);
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
            pollfd p{fd_, events, 0};
            const int ready = ::poll(&p, 1, int(left.count()));
            if (ready > 0) return {};
            if (ready < 0 && errno != EINTR) return {errno, std::generic_category()};
        }
    }

    Clock::time_point deadline_;
    int fd_ = -1;
};

// The bus's own Hello, the first call of every client, as a little-endian message of its own.
QByteArray helloMessage() {
    QByteArray message;
    const auto pad = [&message](int alignment) {
        while (message.size() % alignment != 0)
            message.append('\0');
    };
    const auto appendUint32 = [&message](quint32 value) {
        for (int i = 0; i < 4; ++i)
            message.append(char((value >> (8 * i)) & 0xff));
    };
    const auto appendField = [&](char code, char type, const QByteArray& value) {
        pad(8);
        message.append(code);
        message.append('\1');
        message.append(type);
        message.append('\0');
        pad(4);
        appendUint32(quint32(value.size()));
        message.append(value);
        message.append('\0');
    };
    message.append("l\1\0\1", 4); // little-endian, method call, no flags, protocol 1
    appendUint32(0);              // no body
    appendUint32(1);              // serial
    appendUint32(0);              // the header fields' length, filled below
    appendField(1, 'o', "/org/freedesktop/DBus");
    appendField(2, 's', "org.freedesktop.DBus");
    appendField(3, 's', "Hello");
    appendField(6, 's', "org.freedesktop.DBus");
    const quint32 fieldsLength = quint32(message.size() - 16);
    for (int i = 0; i < 4; ++i)
        message[12 + i] = char((fieldsLength >> (8 * i)) & 0xff);
    pad(8);
    return message;
}

// SASL EXTERNAL as our user, then Hello: the bus's first message back is Hello's answer. The bus
// must answer Hello within kBusAnswerBoundMs, as it must answer every call of its own later; an
// answered probe leaves `link` holding the connection.
BusProbe greet(ProbeSocket& socket, const QByteArray& address, std::optional<BusLink>* link) {
    // A step that ran out of time met a silent bus; any other failure is an answer of sorts.
    const auto failedStep = [&address](std::error_code failed) {
        return BusProbe{failed == std::errc::timed_out ? BusProbeOutcome::Silent : BusProbeOutcome::Refused,
                        failed, address};
    };
    QByteArray login("\0AUTH EXTERNAL ", 15);
    login += QByteArray::number(quint64(::getuid())).toHex() + "\r\n";
    if (const std::error_code failed = socket.write(login)) return failedStep(failed);
    QByteArray answer;
    if (const std::error_code failed =
            socket.readUntil(answer, [](const QByteArray& b) { return b.contains("\r\n"); }))
        return failedStep(failed);
    if (!answer.startsWith("OK ")) {
        const std::errc why =
            answer.startsWith("REJECTED") ? std::errc::permission_denied : std::errc::protocol_error;
        return {BusProbeOutcome::Refused, std::make_error_code(why), address};
    }

    if (const std::error_code failed = socket.write("BEGIN\r\n" + helloMessage())) return failedStep(failed);
    const Clock::time_point helloSent = Clock::now();
    socket.hurry(helloSent + std::chrono::milliseconds(kBusAnswerBoundMs));
    QByteArray reply;
    const auto whole = [](const QByteArray& b) {
        const qint64 length = busMessageLength(b);
        return length < 0 || (length > 0 && b.size() >= length);
    };
    if (const std::error_code failed = socket.readUntil(reply, whole)) {
        // Answering the login but not Hello in time: a bus too slow to hand to anyone.
        if (failed == std::errc::timed_out &&
            Clock::now() - helloSent >= std::chrono::milliseconds(kBusAnswerBoundMs))
            return {BusProbeOutcome::Slow, failed, address};
        return failedStep(failed);
    }
    // A method return (2) to our Hello, with our name: the rest is what the bus said next.
    const qint64 length = busMessageLength(reply);
    if (length < 0 || readBusMessageHead(reply).type != 2 || readBusMessageHead(reply).replySerial != 1)
        return {BusProbeOutcome::Refused, std::make_error_code(std::errc::protocol_error), address};
    const QByteArray name = busMessageFirstString(reply.left(length));
    if (name.isEmpty())
        return {BusProbeOutcome::Refused, std::make_error_code(std::errc::protocol_error), address};
    if (link) *link = BusLink{socket.release(), name, reply.mid(length), address};
    return {BusProbeOutcome::Answered, {}, address};
}

const char* busName(QDBusConnection::BusType type) {
    return type == QDBusConnection::SystemBus ? "system" : "session";
}

// --- The verdict ---

// Whether the bus a probe found may be handed to Qt; says once, in the log, why not. Anything
// that does not log us in and answer Hello as a bus does would hold the D-Bus library, which
// waits on it without a bound.
bool mayHandToQt(QDBusConnection::BusType type, const BusProbe& probe) {
    const QByteArray cause = QByteArray::fromStdString(probe.cause.message());
    switch (probe.outcome) {
    case BusProbeOutcome::Answered:
        qCDebug(lcDesktop, "%s bus at %s answers", busName(type), probe.address.constData());
        return true;
    case BusProbeOutcome::Unprobed:
        if (type == QDBusConnection::SessionBus) {
            qCDebug(lcDesktop, "session bus at %s cannot be probed: joined as it is",
                    probe.address.constData());
            return true;
        }
        qCWarning(lcDesktop, "system bus at %s is not a local socket: not joined, no LAN discovery",
                  probe.address.constData());
        return false;
    case BusProbeOutcome::Absent:
        qCWarning(lcDesktop, "no %s bus at %s (%s): not joined", busName(type), probe.address.constData(),
                  cause.constData());
        return false;
    case BusProbeOutcome::Silent:
        qCWarning(lcDesktop, "%s bus at %s does not answer within %d ms: not joined", busName(type),
                  probe.address.constData(), kBusProbeBoundMs);
        return false;
    case BusProbeOutcome::Slow:
        qCWarning(lcDesktop, "%s bus at %s does not answer Hello within %d ms: not joined", busName(type),
                  probe.address.constData(), kBusAnswerBoundMs);
        return false;
    case BusProbeOutcome::Refused:
        qCWarning(lcDesktop, "%s bus at %s answers, but not as a bus (%s): not joined", busName(type),
                  probe.address.constData(), cause.constData());
        return false;
    }
    return false;
}

// A probe may run late on a busy machine; past this it counts as a silent bus.
constexpr auto kVerdictWait = std::chrono::milliseconds(kBusProbeBoundMs + 1000);

} // namespace

// What one probe found, and what was decided from it: each written once, under the lock.
struct BusCheck::State {
    std::mutex mutex;
    std::condition_variable probed;
    QByteArray address;
    std::optional<BusProbe> found;
    std::optional<BusLink> link; // an answered probe's connection, until a relay takes it
    std::optional<bool> joinable;
    bool relayedAsDefault = false; // Qt's own connection to the bus goes through a relay of ours

    ~State() {
        if (link) ::close(link->fd);
    }
};

BusCheck::BusCheck(QDBusConnection::BusType type, std::shared_ptr<State> state)
    : type_(type), state_(std::move(state)) {}

BusCheck BusCheck::start(QDBusConnection::BusType type) {
    auto state = std::make_shared<State>();
    state->address = busAddress(type);
    // Detached: the probe ends within its own bound, and the state outlives whichever goes first.
    std::thread([state] {
        std::optional<BusLink> link;
        BusProbe probe = probeBus(state->address, kBusProbeBoundMs, &link);
        std::lock_guard lock(state->mutex);
        state->found = std::move(probe);
        state->link = std::move(link);
        state->probed.notify_all();
    }).detach();
    return BusCheck(type, std::move(state));
}

bool BusCheck::mayJoin() const {
    std::unique_lock lock(state_->mutex);
    if (!state_->joinable) {
        state_->probed.wait_for(lock, kVerdictWait, [this] { return state_->found.has_value(); });
        const BusProbe probe = state_->found.value_or(
            BusProbe{BusProbeOutcome::Silent, std::make_error_code(std::errc::timed_out), state_->address});
        state_->joinable = mayHandToQt(type_, probe);
    }
    return *state_->joinable;
}

DesktopBusChecks checkDesktopBuses() {
    return {BusCheck::start(QDBusConnection::SessionBus), BusCheck::start(QDBusConnection::SystemBus)};
}

std::optional<BusLink> BusCheck::takeLink() const {
    if (!mayJoin()) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->link, std::nullopt);
}

bool BusCheck::relayedAsDefault() const {
    std::lock_guard lock(state_->mutex);
    return state_->relayedAsDefault;
}

void handSessionBusToQt(const BusCheck& session) {
    // The library reads the address once, at its first use, which comes after this.
    if (std::optional<BusLink> link = session.takeLink()) {
        const QByteArray relay = startBusRelay(std::move(*link), "session");
        if (!relay.isEmpty()) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", relay);
            std::lock_guard lock(session.state_->mutex);
            session.state_->relayedAsDefault = true;
            return;
        }
    } else if (session.mayJoin()) {
        return; // an address that cannot be probed, handed to Qt as it is
    }
    // No transport has this name: the library fails on it without opening anything.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "none:");
}

namespace {

// --- The join ---

// What a join leaves for the UI thread. The lock orders the join's writes before the UI thread's
// reads where Qt's own hand-over (the queued `finished`) is invisible to the thread sanitizer.
struct JoinedBus {
    std::mutex mutex;
    std::optional<QDBusConnection> bus;

    std::optional<QDBusConnection> take() {
        std::lock_guard lock(mutex);
        return std::exchange(bus, std::nullopt);
    }
};

std::atomic<int> joinsUnderWay{0};

// A thread of its own rather than QThread::create: its std::async state is thread-local, which
// makes the program link the dynamic loader itself (ld-linux) as a library.
class BusJoin : public QThread {
public:
    BusJoin(BusCheck check, std::shared_ptr<JoinedBus> joined)
        : check_(std::move(check)), joined_(std::move(joined)) {}
    // The run's last step takes the same lock: whatever it did is over before the thread goes,
    // in a way the sanitizers see (Qt's own hand-over of `finished` is invisible to them).
    ~BusJoin() override { std::lock_guard lock(joined_->mutex); }

private:
    void run() override {
        std::optional<QDBusConnection> bus;
        const QDBusConnection::BusType type = check_.type();
        if (check_.mayJoin()) {
            bool relayed = false;
            bus = join(type, relayed);
            // A relay that has left its bus has said why already.
            if (bus && !bus->isConnected() && !relayed)
                qCWarning(lcDesktop, "%s bus: %s", busName(type), qUtf8Printable(bus->lastError().message()));
            if (bus && !bus->isConnected() && relayed)
                qCDebug(lcDesktop, "%s bus: %s", busName(type), qUtf8Printable(bus->lastError().message()));
        }
        std::lock_guard lock(joined_->mutex);
        if (bus) joined_->bus = std::move(*bus);
        --joinsUnderWay;
    }
    // Through a relay of our own, which answers Qt's connect itself and bounds every wait on the
    // bus; Qt's own connection when it already goes through one; a session bus that cannot be
    // probed as it is.
    std::optional<QDBusConnection> join(QDBusConnection::BusType type, bool& relayed) {
        relayed = true;
        if (type == QDBusConnection::SessionBus && check_.relayedAsDefault()) return QDBusConnection::sessionBus();
        if (std::optional<BusLink> link = check_.takeLink()) {
            const QByteArray relay = startBusRelay(std::move(*link), busName(type));
            if (relay.isEmpty()) return std::nullopt;
            static std::atomic<int> joins{0};
            return QDBusConnection::connectToBus(QString::fromLatin1(relay),
                                                 QString("dovarin %1 bus %2").arg(busName(type)).arg(++joins));
        }
        relayed = false;
        if (type == QDBusConnection::SessionBus) return QDBusConnection::sessionBus();
        return std::nullopt;
    }

    BusCheck check_;
    std::shared_ptr<JoinedBus> joined_;
};

} // namespace

QByteArray busAddress(QDBusConnection::BusType type) {
    if (type == QDBusConnection::SystemBus) {
        const QByteArray set = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        return set.isEmpty() ? QByteArray("unix:path=/run/dbus/system_bus_socket") : set;
    }
    const QByteArray set = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!set.isEmpty()) return set;
    // As the D-Bus library looks for it: the user's bus in the runtime folder, or else autolaunch.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(runtime + "/bus")))
        return "unix:path=" + escapeAddressValue(runtime + "/bus");
    return "autolaunch:";
}

BusProbe probeBus(const QByteArray& addresses, int boundMs, std::optional<BusLink>* link) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    BusProbe last{BusProbeOutcome::Absent, std::make_error_code(std::errc::no_such_file_or_directory),
                  addresses};
    for (const QByteArray& address : addresses.split(';')) {
        if (address.isEmpty()) continue;
        const std::optional<UnixSocketAddress> socketAddress = unixSocketOf(address);
        // The library would try this one next, and we cannot say how it would fare.
        if (!socketAddress) return {BusProbeOutcome::Unprobed, {}, address};
        ProbeSocket socket(deadline);
        const std::error_code failed = socket.connectTo(*socketAddress);
        if (failed == std::errc::timed_out) return {BusProbeOutcome::Silent, failed, address};
        if (failed) {
            last = {BusProbeOutcome::Absent, failed, address};
            continue;
        }
        return greet(socket, address, link);
    }
    return last;
}

void connectBus(QDBusConnection::BusType type, QObject* context,
                std::function<void(QDBusConnection)> connected, std::function<void()> then) {
    connectBus(BusCheck::start(type), context, std::move(connected), std::move(then));
}

void connectBus(const BusCheck& check, QObject* context, std::function<void(QDBusConnection)> connected,
                std::function<void()> then) {
    const QDBusConnection::BusType type = check.type();
    auto joined = std::make_shared<JoinedBus>();
    auto* thread = new BusJoin(check, joined);
    ++joinsUnderWay;
    QObject::connect(thread, &QThread::finished, context,
                     [joined, type, connected = std::move(connected), then = std::move(then)] {
                         const std::optional<QDBusConnection> bus = joined->take();
                         if (bus && bus->isConnected()) {
                             qCDebug(lcDesktop, "%s bus joined", busName(type));
                             connected(*bus);
                         }
                         if (then) then();
                     });
    // A thread still connecting when the program ends is left to the end of the process.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

bool busJoinUnderWay() {
    return joinsUnderWay > 0;
}

} // namespace dovarin
