#pragma once

// Names and numbers of Avahi's D-Bus interface, as the publisher and the browser use them.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <functional>

class QObject;

namespace dovarin::avahi {

inline const QString Service = QStringLiteral("org.freedesktop.Avahi");
inline const QString ServerPath = QStringLiteral("/");
inline const QString ServerInterface = QStringLiteral("org.freedesktop.Avahi.Server");
inline const QString Server2Interface = QStringLiteral("org.freedesktop.Avahi.Server2");
inline const QString EntryGroupInterface = QStringLiteral("org.freedesktop.Avahi.EntryGroup");
inline const QString ServiceBrowserInterface = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
inline const QString CollisionError = QStringLiteral("org.freedesktop.Avahi.CollisionError");

// Our service type; announced and browsed in the default domain.
inline const QString ChatServiceType = QStringLiteral("_dovarin._tcp");

constexpr int AnyInterface = -1;
constexpr int ProtocolIPv4 = 0; // names and addresses are IPv4 only, as the resolver asks

enum EntryGroupState { Uncommitted = 0, Registering = 1, Established = 2, Collision = 3, Failure = 4 };

// Set on a browse result that this client announced itself.
constexpr uint LookupResultOurOwn = 16;

// No call is waited for; these only bound how long one may stay in flight.
constexpr int CallTimeoutMs = 5000;
constexpr int ResolveTimeoutMs = 10000;

// Sends `call` on `bus` and returns at once; `done` runs on `context`'s thread with the answer
// (an error after `timeoutMs` at the latest), unless `*generation` has changed meanwhile (Avahi
// restarted, so the answer speaks of objects that are gone).
void whenAnswered(QDBusConnection& bus, const QDBusMessage& call, int timeoutMs, QObject* context,
                  const int* generation, std::function<void(const QDBusMessage& reply)> done);

} // namespace dovarin::avahi
