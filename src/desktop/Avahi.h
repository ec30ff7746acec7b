#pragma once

// Names and numbers of Avahi's D-Bus interface, and the link to Avahi that the publisher and the
// browser share.

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QObject>
#include <QString>

#include <functional>

namespace dovarin::avahi {

inline const QString kService = QStringLiteral("org.freedesktop.Avahi");
inline const QString kServerPath = QStringLiteral("/");
inline const QString kServerInterface = QStringLiteral("org.freedesktop.Avahi.Server");
inline const QString kServer2Interface = QStringLiteral("org.freedesktop.Avahi.Server2");
inline const QString kEntryGroupInterface = QStringLiteral("org.freedesktop.Avahi.EntryGroup");
inline const QString kServiceBrowserInterface = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
inline const QString kCollisionError = QStringLiteral("org.freedesktop.Avahi.CollisionError");

// Our service type; announced and browsed in the default domain.
inline const QString kChatServiceType = QStringLiteral("_dovarin._tcp");

constexpr int kAnyInterface = -1;
constexpr int kProtocolIPv4 = 0; // names and addresses are IPv4 only, as the resolver asks

enum ServerState { ServerRegistering = 1, ServerRunning = 2, ServerCollision = 3 };
enum EntryGroupState { Uncommitted = 0, Registering = 1, Established = 2, Collision = 3, Failure = 4 };

// Set on a browse result that this client announced itself.
constexpr uint kLookupResultOurOwn = 16;

// No call is waited for; these only bound how long one may stay in flight.
constexpr int kCallTimeoutMs = 5000;
// A server that is on the LAN resolves from Avahi's cache, filled by its announcement, or within
// a few hundred milliseconds; a name that does not resolve holds Avahi 5 s. Giving up sooner keeps
// a flood of those from hiding real servers for minutes (a failure is retried later).
constexpr int kResolveTimeoutMs = 1000;

// How long to wait before trying again after `failures` failed calls in a row: 1 s, then
// doubling, at most a minute.
int retryDelayMs(int failures);

// ResolveService's answer ("iissssisqaayu") as far as it is read: interface, protocol, name, type,
// domain, host, the address's protocol, the address, the port. Typed, an answer of another shape
// is an error.
using ResolvedService = QDBusPendingReply<int, int, QString, QString, QString, QString, int, QString, quint16>;
constexpr int kResolvedAddress = 7;
// ResolveHostName's answer ("iisisu"): interface, protocol, name, the address's protocol, the
// address, flags.
using ResolvedHost = QDBusPendingReply<int, int, QString, int, QString, uint>;

// Whether `error` says there is no Avahi on the bus: its return is awaited, not retried.
bool isAbsent(const QDBusError& error);

// The signals of a service browser (ItemNew, ItemRemove), with their D-Bus types ("iisssu"),
// relayed from the bus by connectBusSignal().
class BrowserSignals : public QObject {
    Q_OBJECT
signals:
    void itemNew(int interfaceIndex, int protocol, const QString& name, const QString& type,
                 const QString& domain, uint flags);
    void itemRemove(int interfaceIndex, int protocol, const QString& name, const QString& type,
                    const QString& domain, uint flags);
};

// The signal of Avahi's server (StateChanged, "is"): Running once its host name is settled.
class ServerSignals : public QObject {
    Q_OBJECT
signals:
    void stateChanged(int state, const QString& error);
};

// The signal of an entry group (StateChanged, "is").
class EntryGroupSignals : public QObject {
    Q_OBJECT
signals:
    void stateChanged(int state, const QString& error);
};

// One object's link to Avahi on `bus`: it follows Avahi leaving and coming back, and makes calls
// whose answers are dropped once Avahi has restarted (they speak of objects that are gone).
// Everything runs on `owner`'s thread; the link lives as long as its owner.
class Client {
public:
    // `ownerChanged(newOwner)` runs when Avahi leaves the bus (empty) or comes to it. Without a
    // connected bus nothing is watched.
    Client(QDBusConnection bus, QObject* owner, std::function<void(const QString& newOwner)> ownerChanged);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    QDBusConnection& bus() { return bus_; }

    // Sends `call` and returns at once; `done` runs with the finished call (an error after
    // `timeoutMs` at the latest), unless Avahi has left or come back meanwhile. It reads the
    // answer as a QDBusPendingReply of the method's types, which checks the answer's signature.
    void callAsync(const QDBusMessage& call, int timeoutMs, std::function<void(const QDBusPendingCall& reply)> done);

private:
    QDBusConnection bus_;
    QObject* owner_;
    int generation_ = 0; // counts Avahi's comings and goings
};

} // namespace dovarin::avahi
