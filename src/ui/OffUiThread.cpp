#include "ui/OffUiThread.h"

#include <QMetaObject>

namespace dovarin {

void ResultPort::close() {
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
}

void ResultPort::post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    // Under the lock the receiver still exists; a call it does not live to see dies with it.
    if (!receiver_) return;
    QMetaObject::invokeMethod(
        receiver_,
        [self = shared_from_this(), call = std::move(call)] {
            // Taken once on the receiver's side too, so that what the worker wrote before posting
            // is ordered before the call where ThreadSanitizer sees it.
            { std::lock_guard seen(self->mutex_); }
            call();
        },
        Qt::QueuedConnection);
}

} // namespace dovarin
