#include "client/ResultPort.h"

#include <QMetaObject>
#include <QPointer>

namespace dovarin {

namespace {

// Runs the port's calls on the receiver's thread. A child of the receiver: it goes with it, and
// a wake-up it does not live to see goes with it too.
class ResultWakeUp : public QObject {
    Q_OBJECT
public:
    ResultWakeUp(QObject* receiver, std::weak_ptr<ResultPort> port)
        : QObject(receiver), port_(std::move(port)) {}

    Q_INVOKABLE void runCalls() {
        // A call may end the receiver, and this with it: each call is taken on its own, and none
        // once this has gone.
        const QPointer<ResultWakeUp> alive(this);
        while (alive) {
            const std::shared_ptr<ResultPort> port = port_.lock();
            std::function<void()> call = port ? port->take() : nullptr;
            if (!call) return;
            call();
        }
    }

private:
    std::weak_ptr<ResultPort> port_;
};

} // namespace

std::shared_ptr<ResultPort> ResultPort::create(QObject* receiver) {
    std::shared_ptr<ResultPort> port(new ResultPort);
    port->wakeUp_ = new ResultWakeUp(receiver, port);
    return port;
}

void ResultPort::close() {
    std::lock_guard lock(mutex_);
    wakeUp_ = nullptr;
    calls_.clear();
}

void ResultPort::post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    // Under the lock the wake-up's receiver still exists.
    if (!wakeUp_) return;
    calls_.push_back(std::move(call));
    // By name, so that the wake-up is made inside Qt and carries nothing of ours.
    QMetaObject::invokeMethod(wakeUp_, "runCalls", Qt::QueuedConnection);
}

std::function<void()> ResultPort::take() {
    std::lock_guard lock(mutex_);
    if (calls_.empty()) return nullptr;
    std::function<void()> call = std::move(calls_.front());
    calls_.pop_front();
    return call;
}

} // namespace dovarin

#include "ResultPort.moc"
