#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace dovarin {

// Where workers hand their results back to one object's thread: calls queued under a lock, and
// a queued call there that runs them. Shared by the receiver and its workers, which may outlive
// it. What a worker hands over passes only through the lock, never through Qt's event queue, so
// ThreadSanitizer sees it ordered.
class ResultPort {
public:
    // The calls run on `receiver`'s thread, while it lives.
    static std::shared_ptr<ResultPort> create(QObject* receiver);

    // From the receiver's destructor: whatever comes later is dropped.
    void close();
    // From any thread: `call` runs on the receiver's thread, unless the receiver has gone first.
    void post(std::function<void()> call);
    // On the receiver's thread: the next call to run, or none.
    std::function<void()> take();

private:
    ResultPort() = default;

    std::mutex mutex_;
    QObject* wakeUp_ = nullptr; // on the receiver's thread, gone with it
    std::deque<std::function<void()>> calls_;
};

} // namespace dovarin
