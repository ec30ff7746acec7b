#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace dovarin {

// Carries units of work from connection threads to the UI thread. Each unit runs whole on
// the UI thread, in the order the units were made, while the thread that made it waits.
// Units are served from the event loop only (idle, or inside a modal window or message
// box), never in the middle of a handler's own steps.
class Handover : public QObject {
    Q_OBJECT
public:
    explicit Handover(QObject* parent = nullptr);
    ~Handover() override;

    // From a connection thread: runs `unit` on the UI thread and waits for it. Returns
    // false without running it once the handover is closed (waiting threads are released).
    bool Run(std::function<void()> unit);

    // From the UI thread: from now on no unit is made or served.
    void Close();
    bool IsClosed() const;

protected:
    bool event(QEvent* e) override;

private:
    struct Unit {
        std::function<void()> work;
        bool done = false;
    };
    mutable std::mutex mutex_;
    std::condition_variable served_;
    std::deque<std::shared_ptr<Unit>> queue_;
    bool closed_ = false;
};

} // namespace dovarin
