#include "net/Handover.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace dovarin {

namespace {
const QEvent::Type kServeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
// How long one serve event may keep serving before the event loop gets its turn: short
// enough that timers, input and painting stay prompt under any flood, long enough that a
// repaint is shared by many lines.
constexpr auto kServeBudget = std::chrono::milliseconds(4);
} // namespace

struct Handover::State {
    struct Unit {
        std::function<void()> work;
        bool done = false;
        bool released = false;
        // Only the thread that made the unit waits on it, so serving one line wakes one peer.
        std::condition_variable served;
    };

    std::mutex mutex;
    std::condition_variable changed; // guarded handler runs leaving
    std::deque<std::shared_ptr<Unit>> queue;
    bool posted = false; // a serve event is on its way to the UI thread
    int busy = 0;        // depth of Busy scopes and of the unit being served
    bool closed = false;
    bool retired = false; // being destroyed: guarded handlers no longer start
    int inside = 0;       // guarded handler runs in progress
};

Handover::Handover(QObject* parent) : QObject(parent), state_(std::make_shared<State>()) {}

Handover::~Handover() {
    close();
    std::unique_lock lock(state_->mutex);
    state_->retired = true;
    state_->changed.wait(lock, [&] { return state_->inside == 0; });
}

bool Handover::run(std::function<void()> work) {
    if (QThread::currentThread() == thread()) {
        // The UI thread cannot wait for itself.
        if (isClosed()) return false;
        work();
        return true;
    }
    auto unit = std::make_shared<State::Unit>();
    unit->work = std::move(work);
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return false;
    state_->queue.push_back(unit);
    postForQueued();
    unit->served.wait(lock, [&] { return unit->done || unit->released; });
    return unit->done;
}

void Handover::close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    for (const auto& unit : state_->queue) {
        unit->released = true;
        unit->served.notify_one();
    }
    state_->queue.clear();
}

bool Handover::isClosed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
}

std::size_t Handover::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
}

// Caller holds the mutex. At most one serve event is in flight, and it is posted again only
// after a pass has served. Qt delivers every event already queued in one go, so one event per
// unit would let a flood run without a timer, a key or a repaint between its units; an event
// posted while serving waits for the next turn of the loop, after those.
void Handover::postForQueued() {
    if (state_->posted || state_->busy > 0 || state_->queue.empty() || state_->closed) return;
    QCoreApplication::postEvent(this, new QEvent(kServeEvent), Qt::LowEventPriority);
    state_->posted = true;
}

void Handover::setBusy(int depth) {
    std::lock_guard lock(state_->mutex);
    state_->busy = depth;
    // An event that arrived while busy was spent without serving; replace it.
    postForQueued();
}

bool Handover::event(QEvent* e) {
    // The lock before the event is read: a serve event is made on a peer thread under it, so the
    // lock orders its making before this reading where sanitizers can see it (Qt's own queue does
    // too, but out of their sight).
    std::unique_lock lock(state_->mutex);
    if (e->type() != kServeEvent) {
        lock.unlock();
        return QObject::event(e);
    }
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + kServeBudget;
    state_->posted = false;
    // Units in order, one at a time, until the budget is spent; at least one per pass.
    do {
        if (state_->closed || state_->busy > 0 || state_->queue.empty()) break;
        const std::shared_ptr<State::Unit> unit = state_->queue.front();
        state_->queue.pop_front();
        // A unit is served whole: one that spins the event loop does not start the next.
        ++state_->busy;
        lock.unlock();
        try {
            unit->work();
        } catch (...) {
            // A unit's failure belongs to its connection only: an exception must not leave a Qt
            // event handler, and a unit is the window's code, which may throw anything.
        }
        lock.lock();
        unit->done = true;
        unit->served.notify_one();
        --state_->busy;
    } while (Clock::now() < until);
    postForQueued();
    return true;
}

bool Handover::enter(State& state) {
    std::lock_guard lock(state.mutex);
    if (state.retired) return false;
    ++state.inside;
    return true;
}

void Handover::leave(State& state) {
    {
        std::lock_guard lock(state.mutex);
        --state.inside;
    }
    state.changed.notify_all();
}

Handover::Busy::Busy(Handover& handover) : handover_(handover) {
    std::lock_guard lock(handover_.state_->mutex);
    ++handover_.state_->busy;
}

Handover::Busy::~Busy() {
    int depth;
    {
        std::lock_guard lock(handover_.state_->mutex);
        depth = handover_.state_->busy - 1;
    }
    handover_.setBusy(depth);
}

} // namespace dovarin
