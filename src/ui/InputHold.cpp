#include "ui/InputHold.h"

#include <QApplication>
#include <QDropEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QWidget>

namespace dovarin {

namespace {

enum class Kind { Other, Typed, Pointed, Dragged };

Kind kindOf(const QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
        return Kind::Typed;
    case QEvent::Shortcut: // an accelerator such as Alt+C
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        return Kind::Pointed;
    case QEvent::MouseMove:
        // A move with a button down selects or drags; a bare one only hovers.
        return static_cast<const QMouseEvent*>(event)->buttons() != Qt::NoButton ? Kind::Pointed
                                                                                 : Kind::Other;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return Kind::Dragged;
    default:
        return Kind::Other;
    }
}

bool takesInput(const QWidget* w) {
    return w && w->isEnabled() && w->isVisible();
}

} // namespace

InputHold::InputHold(QWidget* part) : QObject(part), part_(part) {}

InputHold::~InputHold() {
    if (qApp) qApp->removeEventFilter(this);
}

void InputHold::engage() {
    engaged_ = true;
    // Installed again, it moves in front of the filters installed since.
    qApp->installEventFilter(this);
}

void InputHold::release() {
    engaged_ = false;
    while (!engaged_ && !held_.empty()) {
        const Held next = std::move(held_.front());
        held_.pop_front();
        deliver(next);
    }
    if (!engaged_) qApp->removeEventFilter(this);
}

void InputHold::discard() {
    engaged_ = false;
    held_.clear();
    qApp->removeEventFilter(this);
}

bool InputHold::isInPart(const QObject* watched) const {
    const auto* widget = qobject_cast<const QWidget*>(watched);
    return widget && (widget == part_ || part_->isAncestorOf(widget));
}

bool InputHold::eventFilter(QObject* watched, QEvent* event) {
    if (!engaged_ || delivering_) return false;
    const Kind kind = kindOf(event);
    if (kind == Kind::Other || !isInPart(watched)) return false;
    if (kind == Kind::Dragged) {
        auto* drop = static_cast<QDropEvent*>(event);
        drop->setDropAction(Qt::IgnoreAction);
        drop->ignore();
        return true;
    }
    held_.push_back({qobject_cast<QWidget*>(watched), std::unique_ptr<QEvent>(event->clone())});
    return true;
}

// Typing goes to the control it was aimed at; if that no longer takes it (a button the step
// disabled), to the one the window now has the focus in, as keys queued behind a blocking call
// would. A click on a control that went away means nothing any more.
void InputHold::deliver(const Held& held) {
    QWidget* target = held.target;
    if (!takesInput(target) && kindOf(held.event.get()) == Kind::Typed)
        target = part_->window()->focusWidget();
    if (!takesInput(target)) return;
    const QScopedValueRollback delivering(delivering_, true);
    QCoreApplication::sendEvent(target, held.event.get());
}

} // namespace dovarin
