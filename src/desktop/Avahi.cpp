#include "desktop/Avahi.h"

#include <QDBusPendingCallWatcher>

namespace dovarin::avahi {

void whenAnswered(QDBusConnection& bus, const QDBusMessage& call, int timeoutMs, QObject* context,
                  const int* generation, std::function<void(const QDBusMessage& reply)> done) {
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [generation, sent = *generation, done = std::move(done)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         if (*generation == sent) done(w->reply());
                     });
}

} // namespace dovarin::avahi
