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

// Runs the work on a thread of its own, then marks it done and ends the UI thread's wait if
// that is still under way.
std::thread startWorker(std::shared_ptr<Progress> progress, std::function<void()> work) {
    return std::thread([progress, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            // The work reports through what it writes; a failure leaves that as it was. Every
            // exception stops here, whatever its type: the work is any caller's code, so no
            // narrower type can be named, and one leaving this thread would end the program.
        }
        std::lock_guard lock(progress->mutex);
        progress->done = true;
        // Under the lock, the loop still exists; an event it does not live to see dies with it.
        if (progress->waiting) QCoreApplication::postEvent(progress->waiting, new QEvent(QEvent::Quit));
    });
}

// Serves everything but the user's input until the work is done or the bound passes.
void waitInEventLoop(Progress& progress, int giveUpAfterMs) {
    const WaitCursor cursor;
    QEventLoop loop;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    giveUp.setTimerType(Qt::PreciseTimer); // a coarse one may end the wait 5 % early
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    std::unique_lock lock(progress.mutex);
    if (progress.done) return;
    progress.waiting = &loop;
    lock.unlock();
    if (giveUpAfterMs > 0) giveUp.start(giveUpAfterMs);
    // User input stays queued, and is delivered after the wait in the order it came.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    lock.lock();
    progress.waiting = nullptr;
}

bool isDone(Progress& progress) {
    std::lock_guard lock(progress.mutex);
    return progress.done;
}

} // namespace

bool runOffUiThread(std::function<void()> work, int giveUpAfterMs) {
    auto progress = std::make_shared<Progress>();
    std::thread worker = startWorker(progress, std::move(work));
    waitInEventLoop(*progress, giveUpAfterMs);
    if (!isDone(*progress) && giveUpAfterMs > 0) {
        worker.detach();
        return false;
    }
    // Ended, or the loop was left early while the work is bounded on its own: it ends soon.
    worker.join();
    return true;
}

} // namespace dovarin
