#include "desktop/SessionBus.h"

#include <QThread>

#include <memory>
#include <optional>

namespace dovarin {

namespace {

using JoinedBus = std::shared_ptr<std::optional<QDBusConnection>>;

// A thread of its own rather than QThread::create: its std::async state is thread-local, which
// makes the program link the dynamic loader itself (ld-linux) as a library.
class BusJoin : public QThread {
public:
    explicit BusJoin(JoinedBus bus) : bus_(std::move(bus)) {}

private:
    void run() override { *bus_ = QDBusConnection::sessionBus(); }
    JoinedBus bus_;
};

} // namespace

void connectSessionBus(QObject* context, std::function<void(QDBusConnection)> connected) {
    auto bus = std::make_shared<std::optional<QDBusConnection>>();
    auto* thread = new BusJoin(bus);
    QObject::connect(thread, &QThread::finished, context, [bus, connected = std::move(connected)] {
        if (*bus && (*bus)->isConnected()) connected(**bus);
    });
    // A thread still connecting when the program ends is left to the end of the process.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

} // namespace dovarin
