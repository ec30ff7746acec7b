#include "client/StepWorker.h"

#include <QMetaObject>
#include <QPointer>

namespace dovarin {

namespace {

// Runs the port's calls on the receiver's thread. A child of the receiver: it goes with it, and
// a wake-up it does not live to see goes with it too.
class ResultInbox : public QObject {
    Q_OBJECT
public:
    ResultInbox(QObject* receiver, std::weak_ptr<ResultPort> port)
        : QObject(receiver), port_(std::move(port)) {}

    Q_INVOKABLE void runCalls() {
        // A call may open a box whose loop runs the next wake-up: each call is taken on its own.
        const QPointer<ResultInbox> alive(this);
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
    port->inbox_ = new ResultInbox(receiver, port);
    return port;
}

void ResultPort::close() {
    std::lock_guard lock(mutex_);
    inbox_ = nullptr;
    calls_.clear();
}

void ResultPort::post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    // Under the lock the inbox still exists.
    if (!inbox_) return;
    calls_.push_back(std::move(call));
    // By name, so that the wake-up is made inside Qt and carries nothing of ours.
    QMetaObject::invokeMethod(inbox_, "runCalls", Qt::QueuedConnection);
}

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

std::function<void()> ResultPort::take() {
    std::lock_guard lock(mutex_);
    if (calls_.empty()) return nullptr;
    std::function<void()> call = std::move(calls_.front());
    calls_.pop_front();
    return call;
}

} // namespace dovarin

#include "StepWorker.moc"
