#include "ui/OffUiThread.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <memory>
#include <mutex>
#include <thread>

namespace dovarin {

namespace {

// Shared by the UI thread and the worker, which may outlive the wait.
struct Progress {
    std::mutex mutex;
    bool done = false;
    QEventLoop* waiting = nullptr; // the loop to end, while the UI thread is in it
};

struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

} // namespace

bool runOffUiThread(std::function<void()> work, int giveUpAfterMs) {
    auto progress = std::make_shared<Progress>();
    std::thread worker([progress, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            // The work reports through what it writes; a failure leaves that as it was.
        }
        std::lock_guard lock(progress->mutex);
        progress->done = true;
        // Under the lock, the loop still exists; an event it does not live to see dies with it.
        if (progress->waiting) QCoreApplication::postEvent(progress->waiting, new QEvent(QEvent::Quit));
    });

    {
        const WaitCursor cursor;
        QEventLoop loop;
        QTimer giveUp;
        giveUp.setSingleShot(true);
        giveUp.setTimerType(Qt::PreciseTimer); // a coarse one may end the wait 5 % early
        QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
        std::unique_lock lock(progress->mutex);
        if (!progress->done) {
            progress->waiting = &loop;
            lock.unlock();
            if (giveUpAfterMs > 0) giveUp.start(giveUpAfterMs);
            // User input stays queued, and is delivered after the wait in the order it came.
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            lock.lock();
            progress->waiting = nullptr;
        }
    }

    bool done;
    {
        std::lock_guard lock(progress->mutex);
        done = progress->done;
    }
    if (!done && giveUpAfterMs > 0) {
        worker.detach();
        return false;
    }
    // Ended, or the loop was left early while the work is bounded on its own: it ends soon.
    worker.join();
    return true;
}

} // namespace dovarin
