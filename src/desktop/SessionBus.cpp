#include "desktop/SessionBus.h"

#include <QThread>

#include <memory>
#include <optional>

namespace dovarin {

void connectSessionBus(QObject* context, std::function<void(QDBusConnection)> connected) {
    auto bus = std::make_shared<std::optional<QDBusConnection>>();
    QThread* thread = QThread::create([bus] { *bus = QDBusConnection::sessionBus(); });
    QObject::connect(thread, &QThread::finished, context, [bus, connected = std::move(connected)] {
        if (*bus && (*bus)->isConnected()) connected(**bus);
    });
    // A thread still connecting when the program ends is left to the end of the process.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

} // namespace dovarin
