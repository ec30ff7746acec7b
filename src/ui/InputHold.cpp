#include "ui/InputHold.h"

#include "ui/Controls.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QTextCursor>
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

bool isTextField(const QWidget* w) {
    if (const auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
    if (const auto* box = qobject_cast<const QPlainTextEdit*>(w)) return !box->isReadOnly();
    return false;
}

// Ctrl+V, Shift+Insert, or a middle click's release (where fields paste the selection): what it
// would paste, taken now.
std::optional<QString> pasteOf(const QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->matches(QKeySequence::Paste) ||
            (key->key() == Qt::Key_Insert && key->modifiers() == Qt::ShiftModifier))
            return QGuiApplication::clipboard()->text();
    }
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<const QMouseEvent*>(event)->button() == Qt::MiddleButton &&
        QGuiApplication::clipboard()->supportsSelection())
        return QGuiApplication::clipboard()->text(QClipboard::Selection);
    return std::nullopt;
}

// A press of a control: a click, an accelerator, or Space, Return or Enter.
bool presses(const QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Shortcut:
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const int key = static_cast<const QKeyEvent*>(event)->key();
        return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    }
    default:
        return false;
    }
}

// Text typed: a key that types a character other than a line end, or an input method's text.
bool typesText(const QEvent* event) {
    if (event->type() == QEvent::InputMethod) return true;
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return false;
    return typesCharacter(key) || key->key() == Qt::Key_Tab;
}

void paste(QWidget* field, const QString& text, const QEvent* event) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        if (event->type() == QEvent::MouseButtonRelease)
            line->setCursorPosition(line->cursorPositionAt(static_cast<const QMouseEvent*>(event)->position().toPoint()));
        line->insert(text);
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(field)) {
        if (event->type() == QEvent::MouseButtonRelease)
            box->setTextCursor(box->cursorForPosition(
                box->viewport()->mapFrom(box, static_cast<const QMouseEvent*>(event)->position().toPoint())));
        box->insertPlainText(text);
        box->ensureCursorVisible();
    }
}

} // namespace

InputHold::InputHold(QWidget* part) : QObject(part), part_(part) {}

InputHold::~InputHold() {
    if (qApp) qApp->removeEventFilter(this);
}

void InputHold::engage(QWidget* running) {
    engaged_ = true;
    running_ = running;
    // Installed again, it moves in front of the filters installed since.
    qApp->installEventFilter(this);
}

void InputHold::release(Give give) {
    engaged_ = false;
    while (!engaged_ && !held_.empty()) {
        const Held next = std::move(held_.front());
        held_.pop_front();
        deliver(next, give);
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
    auto* target = qobject_cast<QWidget*>(watched);
    if (kind == Kind::Typed) {
        // Aimed at the control that will have the focus when its turn comes.
        if (QWidget* focus = part_->window()->focusWidget()) target = focus;
    }
    if (running_ && target == running_ && presses(event)) return true; // its step runs already
    held_.push_back({qobject_cast<QWidget*>(watched), std::unique_ptr<QEvent>(event->clone()), pasteOf(event)});
    return true;
}

// Typing goes to the control that has the focus now, as keys queued behind a blocking call would:
// a Tab among them moves it for the keys after it. A click goes to the control under it, if that
// still takes clicks. A paste pastes what was there when the user pasted.
void InputHold::deliver(const Held& held, Give give) {
    const bool typed = kindOf(held.event.get()) == Kind::Typed;
    QWidget* target = held.target;
    if (typed) {
        if (QWidget* focus = part_->window()->focusWidget()) target = focus;
    }
    if (!takesInput(target)) return;
    if (held.pasted) {
        if (isTextField(target)) paste(target, *held.pasted, held.event.get());
        return;
    }
    if (give == Give::TextOnly && !(typesText(held.event.get()) && isTextField(target))) return;
    const QScopedValueRollback delivering(delivering_, true);
    QCoreApplication::sendEvent(target, held.event.get());
}

} // namespace dovarin
