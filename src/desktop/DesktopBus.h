#pragma once

#include <QByteArray>
#include <QDBusConnection>

#include <functional>
#include <memory>
#include <optional>
#include <system_error>

class QObject;

namespace dovarin {

class BusCheck;
struct BusLink;

// Connects to the session or system bus on a thread of its own, then calls `connected` on
// `context`'s thread; nothing waits for it. A bus that is slow or hung never holds the caller,
// and without the bus `connected` is never called; the log says why, once. Dropped if `context`
// goes first. `then`, if given, follows on `context`'s thread once the join has ended, whatever
// its outcome.
//
// Qt makes every D-Bus connection of the process (session, system, accessibility) on one thread
// of its own, and a bus that accepts and never answers holds that thread as long as the D-Bus
// library lets it. So the bus is first proven to answer (BusCheck), then handed to Qt through a
// relay over the probe's own connection (startBusRelay), which bounds every wait on it; one that is
// absent, silent or answers as no bus does is not joined. A system bus at an address that cannot be probed (not a
// Unix socket) is not joined; a session bus at one (autolaunch, TCP) is handed to Qt as it is,
// as any Qt program would.
void connectBus(QDBusConnection::BusType type, QObject* context,
                std::function<void(QDBusConnection)> connected, std::function<void()> then = {});
// The same with the verdict of a check already under way.
void connectBus(const BusCheck& check, QObject* context, std::function<void(QDBusConnection)> connected,
                std::function<void()> then = {});

// True while a join is still waiting on its bus. Qt's D-Bus clean-up at process exit waits for
// it too, without end. Only a session bus handed to Qt unproven can wait so.
bool busJoinUnderWay();

// The bound of a probe: connecting, authenticating and the bus's answer to Hello together.
inline constexpr int kBusProbeBoundMs = 2000;

enum class BusProbeOutcome {
    Answered, // the bus authenticated us and answered Hello
    Unprobed, // the address is not a Unix socket's: nothing was tried
    Absent,   // nothing listens (no socket, or it refused the connection)
    Silent,   // connected, but no answer within the bound (a hung bus)
    Slow,     // logged in, but did not answer Hello as soon as a bus answers its own calls
    Refused,  // something answered, but not as a bus that takes us: refused login, error, closed
};

struct BusProbe {
    BusProbeOutcome outcome = BusProbeOutcome::Absent;
    std::error_code cause; // the system's error, when there is one
    QByteArray address;    // the address tried last, as written in the bus address
};

// Tries the bus at `addresses` ("unix:path=...;unix:abstract=...", as in DBUS_SYSTEM_BUS_ADDRESS) the
// way the D-Bus library does: each in turn until one connects, then SASL EXTERNAL and Hello on
// that one, within `boundMs` in all. Blocks the calling thread for at most `boundMs`. An answered
// probe leaves its connection in `link` when one is given, and closes it otherwise.
BusProbe probeBus(const QByteArray& addresses, int boundMs = kBusProbeBoundMs,
                  std::optional<BusLink>* link = nullptr);

// The address the D-Bus library would use for `type`, from the environment.
QByteArray busAddress(QDBusConnection::BusType type);

// One bus's probe (probeBus at busAddress), begun on a thread of its own when the check is made;
// copies share it. Its verdict decides, once, whether the bus may be handed to Qt, and a bus that
// may not is said once in the log, whoever asks first.
class BusCheck {
public:
    static BusCheck start(QDBusConnection::BusType type);

    QDBusConnection::BusType type() const { return type_; }
    // Whether the bus may be handed to Qt. Waits for the probe at most its bound and a margin
    // for a busy machine; a probe still under way then counts as a silent bus.
    bool mayJoin() const;
    // The answered probe's connection, once, for a relay (BusRelay); nothing for a bus that may
    // not be joined or cannot be probed.
    std::optional<BusLink> takeLink() const;
    // Whether Qt's own connection to this bus goes through a relay (handSessionBusToQt).
    bool relayedAsDefault() const;

private:
    friend void handSessionBusToQt(const BusCheck& session);
    struct State;
    BusCheck(QDBusConnection::BusType type, std::shared_ptr<State> state);
    QDBusConnection::BusType type_;
    std::shared_ptr<State> state_;
};

// The session and the system bus, probed at the same time, each within its own bound.
struct DesktopBusChecks {
    BusCheck session;
    BusCheck system;
};
DesktopBusChecks checkDesktopBuses();

// Qt joins the session bus by itself, on the UI thread and without a bound of ours: the
// accessibility bridge as the first widget is built, the platform theme with the first menu bar.
// The D-Bus library reads the session bus address once, at its first use; so before the
// application object exists, this waits for `session`'s verdict and points that address at a
// relay (startBusRelay) over the probe's own connection, or, for a bus that may not be joined, at
// none, which the library refuses at once. The screen reader reaches the window through the
// relay; later joins of the session bus share Qt's connection. A session bus that cannot be
// probed is left as it is.
void handSessionBusToQt(const BusCheck& session);

} // namespace dovarin
