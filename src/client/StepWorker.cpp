#include "client/StepWorker.h"

namespace dovarin {

// What the worker's thread shares with its owner, which may go first.
struct StepWorker::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::chrono::milliseconds idle{0};
    bool threadUp = false; // a thread is running the jobs, or about to
    bool ownerGone = false;
};

StepWorker::StepWorker(std::chrono::milliseconds idle) : shared_(std::make_shared<Shared>()) {
    shared_->idle = idle;
}

StepWorker::~StepWorker() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->ownerGone = true;
    }
    shared_->wake.notify_one();
}

bool StepWorker::run(std::function<void()> job) {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
    if (shared_->threadUp) {
        shared_->wake.notify_one();
        return true;
    }
    try {
        std::thread([s = shared_] { runJobs(s); }).detach();
    } catch (const std::system_error& e) {
        qCWarning(lcClient, "no thread for a network step: %s", e.what());
        shared_->jobs.pop_back();
        return false;
    }
    shared_->threadUp = true;
    return true;
}

// The thread's life: each job in turn, outside the lock; then a bounded wait for the next. It
// says it has gone under the same lock as the wait, so a job given meanwhile starts a new thread.
void StepWorker::runJobs(const std::shared_ptr<Shared>& s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        if (!s->jobs.empty()) {
            std::function<void()> job = std::move(s->jobs.front());
            s->jobs.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // The job's own failure: an exception leaving this thread would end the program.
            }
            job = nullptr; // what it held goes here, not under the lock
            lock.lock();
            continue;
        }
        if (s->ownerGone ||
            !s->wake.wait_for(lock, s->idle, [&] { return !s->jobs.empty() || s->ownerGone; }))
            break;
    }
    s->threadUp = false;
}

} // namespace dovarin
