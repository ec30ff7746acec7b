#include "desktop/DesktopBus.h"

#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dovarin {

namespace {

// What a join leaves for the UI thread. The lock orders the join's writes before the UI thread's
// reads where Qt's own hand-over (the queued `finished`) is invisible to the thread sanitizer.
struct JoinedBus {
    std::mutex mutex;
    std::optional<QDBusConnection> bus;

    std::optional<QDBusConnection> take() {
        std::lock_guard lock(mutex);
        return std::exchange(bus, std::nullopt);
    }
};

std::atomic<int> joinsUnderWay{0};

// A thread of its own rather than QThread::create: its std::async state is thread-local, which
// makes the program link the dynamic loader itself (ld-linux) as a library.
class BusJoin : public QThread {
public:
    BusJoin(QDBusConnection::BusType type, std::shared_ptr<JoinedBus> joined)
        : type_(type), joined_(std::move(joined)) {}
    ~BusJoin() override { std::lock_guard lock(joined_->mutex); }

private:
    void run() override {
        QDBusConnection bus = type_ == QDBusConnection::SystemBus ? QDBusConnection::systemBus()
                                                                  : QDBusConnection::sessionBus();
        {
            std::lock_guard lock(joined_->mutex);
            joined_->bus = std::move(bus);
        }
        --joinsUnderWay;
    }
    QDBusConnection::BusType type_;
    std::shared_ptr<JoinedBus> joined_;
};

} // namespace

void connectBus(QDBusConnection::BusType type, QObject* context,
                std::function<void(QDBusConnection)> connected, std::function<void()> then) {
    auto joined = std::make_shared<JoinedBus>();
    auto* thread = new BusJoin(type, joined);
    ++joinsUnderWay;
    QObject::connect(thread, &QThread::finished, context,
                     [joined, connected = std::move(connected), then = std::move(then)] {
                         const std::optional<QDBusConnection> bus = joined->take();
                         if (bus && bus->isConnected()) connected(*bus);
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
