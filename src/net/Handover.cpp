#include "net/Handover.h"

#include <QCoreApplication>
#include <QEvent>

namespace dovarin {

namespace {
const QEvent::Type ServeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

Handover::Handover(QObject* parent) : QObject(parent) {}

Handover::~Handover() { Close(); }

bool Handover::Run(std::function<void()> work) {
    auto unit = std::make_shared<Unit>();
    unit->work = std::move(work);
    std::unique_lock lock(mutex_);
    if (closed_)
        return false;
    queue_.push_back(unit);
    // One event per unit: the UI thread serves one unit per event and the rest of its
    // events interleave between them.
    QCoreApplication::postEvent(this, new QEvent(ServeEvent));
    served_.wait(lock, [&] { return unit->done || closed_; });
    return unit->done;
}

void Handover::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queue_.clear();
    }
    served_.notify_all();
}

bool Handover::IsClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

bool Handover::event(QEvent* e) {
    if (e->type() != ServeEvent)
        return QObject::event(e);
    std::shared_ptr<Unit> unit;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || queue_.empty())
            return true;
        unit = queue_.front();
        queue_.pop_front();
    }
    try {
        unit->work();
    } catch (...) {
        // A unit's failure belongs to its connection only; it never reaches the event loop.
    }
    {
        std::lock_guard lock(mutex_);
        unit->done = true;
    }
    served_.notify_all();
    return true;
}

} // namespace dovarin
