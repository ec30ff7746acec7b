/*
 * Paces retries, recognises an absent service and makes calls whose answers can go stale. Client
 * keeps a number that each owner change raises, and an answer whose call was sent under an older
 * number is dropped.
 */
#include "desktop/Avahi.h"

#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

#include <algorithm>

namespace dovarin::avahi {

// Two failures give 2000 ms, six give 32000, seven 64000 cut to 60000; the capped shift keeps
// large counts from overflowing.
int retryDelayMs(int failures) {
    constexpr int kFirstMs = 1000;
    constexpr int kLongestMs = 60000;
    return failures <= 1 ? kFirstMs : std::min(kLongestMs, kFirstMs << std::min(failures - 1, 6));
}

bool isAbsent(const QDBusError& error) {
    return error.name() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

Client::Client(QDBusConnection bus, QObject* owner, std::function<void(const QString& newOwner)> ownerChanged)
    : bus_(std::move(bus)), owner_(owner) {
    if (!bus_.isConnected()) return;
    auto* watcher = new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, owner);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, owner,
                     [this, ownerChanged = std::move(ownerChanged)](const QString&, const QString&,
                                                                    const QString& newOwner) {
                         // Raised first, so calls sent from within ownerChanged carry the new
                         // number and their answers get through.
                         ++generation_;
                         ownerChanged(newOwner);
                     });
}

void Client::callAsync(const QDBusMessage& call, int timeoutMs,
                       std::function<void(const QDBusPendingCall& reply)> done) {
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, timeoutMs), owner_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner_,
                     [this, sent = generation_, done = std::move(done)](QDBusPendingCallWatcher* w) {
                         // Dropped answers free their watcher too; deletion is deferred because
                         // the watcher is still emitting this signal.
                         w->deleteLater();
                         if (generation_ == sent) done(*w);
                     });
}

} // namespace dovarin::avahi
