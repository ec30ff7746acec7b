#pragma once

#include <QDBusConnection>

#include <functional>

class QObject;

namespace dovarin {

// Connects to the session or system bus on a thread of its own, then calls `connected` on
// `context`'s thread; nothing waits for it. A bus that is slow or hung never holds the caller,
// and without the bus `connected` is never called and nothing is said. Dropped if `context` goes
// first. `then`, if given, follows on `context`'s thread once the join has ended, whatever its
// outcome: while one join waits on a bus, Qt's D-Bus thread is held, and a watcher or a new
// connection made meanwhile on any thread waits for it, so joins are made one after the other.
void connectBus(QDBusConnection::BusType type, QObject* context,
                std::function<void(QDBusConnection)> connected, std::function<void()> then = {});

// True while a join is still waiting on its bus. Qt's D-Bus clean-up at process exit waits for
// it too, without end.
bool busJoinUnderWay();

} // namespace dovarin
