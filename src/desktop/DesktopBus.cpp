#include "desktop/DesktopBus.h"

#include <QThread>

#include <atomic>
#include <memory>
#include <optional>

namespace dovarin {

namespace {

using JoinedBus = std::shared_ptr<std::optional<QDBusConnection>>;

std::atomic<int> joinsUnderWay{0};

// A thread of its own rather than QThread::create: its std::async state is thread-local, which
// makes the program link the dynamic loader itself (ld-linux) as a library.
class BusJoin : public QThread {
public:
    BusJoin(QDBusConnection::BusType type, JoinedBus bus) : type_(type), bus_(std::move(bus)) {}

private:
    void run() override {
        *bus_ = type_ == QDBusConnection::SystemBus ? QDBusConnection::systemBus()
                                                    : QDBusConnection::sessionBus();
        --joinsUnderWay;
    }
    QDBusConnection::BusType type_;
    JoinedBus bus_;
};

} // namespace

void connectBus(QDBusConnection::BusType type, QObject* context,
                std::function<void(QDBusConnection)> connected, std::function<void()> then) {
    auto bus = std::make_shared<std::optional<QDBusConnection>>();
    auto* thread = new BusJoin(type, bus);
    ++joinsUnderWay;
    QObject::connect(thread, &QThread::finished, context,
                     [bus, connected = std::move(connected), then = std::move(then)] {
                         if (*bus && (*bus)->isConnected()) connected(**bus);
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
