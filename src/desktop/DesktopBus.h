#pragma once

#include <QDBusConnection>

#include <functional>

class QObject;

namespace dovarin {

// Connects to the session or system bus on a thread of its own, then calls `connected` on
// `context`'s thread; nothing waits for it. A bus that is slow or hung never holds the caller,
// and without the bus `connected` is never called and nothing is said. Dropped if `context` goes
// first.
void connectBus(QDBusConnection::BusType type, QObject* context,
                std::function<void(QDBusConnection)> connected);

} // namespace dovarin
