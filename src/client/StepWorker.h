#pragma once

#include "client/ClientLog.h"
#include "client/ResultPort.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace dovarin {

// Set once a worker's work has returned; whoever must not leave before that waits, bounded.
// (Not std::future: its call_once reaches thread-local storage in a way that makes the program
// link the dynamic loader itself, which packaging refuses.)
class WorkEnded {
public:
    void mark() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    // True once ended, false when `bound` passed first.
    bool waitFor(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return ended_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

// One thread that runs jobs in the order they come, kept between them so that a step does not
// start a thread of its own: a send then costs its caller a wake-up, not a thread's creation.
// It leaves once it has waited `idle` for work, the next job starting another, so an idle window
// holds no thread. Detached, never joined: a job must own everything it uses. A job may wait
// long (a connect, a write, each within its own bound); one that never returns would hold the
// jobs behind it, so a lookup, which may never answer, keeps a thread of its own.
class StepWorker {
public:
    static constexpr std::chrono::milliseconds kIdle{30000};

    explicit StepWorker(std::chrono::milliseconds idle = kIdle);
    // Jobs already given still run; the thread then leaves without waiting for more.
    ~StepWorker();
    StepWorker(const StepWorker&) = delete;
    StepWorker& operator=(const StepWorker&) = delete;

    // Queues `job` and returns at once; false, keeping nothing, when no thread can be had.
    bool run(std::function<void()> job);

private:
    struct Shared;
    static void runJobs(const std::shared_ptr<Shared>& s);

    std::shared_ptr<Shared> shared_;
};

// Runs `work` on a thread of its own and returns at once: for a step that may never return (a
// name lookup), which a worker would hold its later jobs behind. The thread is detached, never joined:
// `work` must own everything it uses. Its result, or `failed` when it throws or no thread can be
// had, goes to `done` through `port`. What it returns is marked once `work` has returned.
template <typename Result, typename Work, typename Done>
std::shared_ptr<WorkEnded> runOnThreadOfItsOwn(const std::shared_ptr<ResultPort>& port, Work work,
                                               Result failed, Done done) {
    auto ended = std::make_shared<WorkEnded>();
    try {
        std::thread([port, work = std::move(work), failed, done, ended]() mutable {
            Result result = failed;
            try {
                result = work();
            } catch (...) {
                // Whatever the work throws reads as its failure: an exception leaving this thread
                // would end the program.
            }
            ended->mark();
            port->post([done = std::move(done), result = std::move(result)] { done(result); });
        }).detach();
    } catch (const std::system_error& e) {
        // No thread to be had: the step fails, its answer coming the usual way.
        qCWarning(lcClient, "no thread for a network step: %s", e.what());
        ended->mark();
        port->post([done = std::move(done), failed = std::move(failed)] { done(failed); });
    }
    return ended;
}

} // namespace dovarin
