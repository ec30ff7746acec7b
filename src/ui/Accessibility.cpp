#include "ui/Accessibility.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QEvent>
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace dovarin {

namespace {

// The window a modal one keeps the pointer from.
bool blockedByModal(const QWidget* w) {
    const QWidget* modal = QApplication::activeModalWidget();
    return modal && modal != w->window() && !modal->isAncestorOf(w);
}

// A click as the mouse makes it, sent through the application, so that whatever the mouse's
// click meets meets it too: the input hold of a busy half, which holds or drops it.
void clickAsTheMouse(QAbstractButton* button) {
    const QPointer<QAbstractButton> guard(button);
    const QPointF at = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &press);
    if (!guard) return;
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &release);
}

// A push or radio button read as Qt reads it, whose press action clicks as the mouse does; Qt's
// own calls click() directly, past any filter.
class AccessibleButton : public QAccessibleWidget {
public:
    explicit AccessibleButton(QAbstractButton* button)
        : QAccessibleWidget(button, qobject_cast<QRadioButton*>(button) ? QAccessible::RadioButton
                                                                         : QAccessible::PushButton) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            if (!button()->accessibleName().isEmpty()) return button()->accessibleName();
            return QString(button()->text()).replace(QStringLiteral("&&"), QStringLiteral("\x01"))
                .remove('&')
                .replace(QChar(1), QChar('&'));
        }
        if (t == QAccessible::Accelerator) {
            const QKeySequence mnemonic = QKeySequence::mnemonic(button()->text());
            if (!mnemonic.isEmpty()) return mnemonic.toString(QKeySequence::NativeText);
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (button()->isCheckable()) s.checkable = true;
        if (button()->isChecked()) s.checked = true;
        if (button()->isDown()) s.pressed = true;
        if (const auto* push = qobject_cast<const QPushButton*>(button()); push && push->isDefault())
            s.defaultButton = true;
        return s;
    }

    QStringList actionNames() const override {
        if (!button()->isEnabled() || blockedByModal(button())) return {};
        return {button()->isCheckable() ? toggleAction() : pressAction()};
    }

    void doAction(const QString& name) override {
        if (name != pressAction() && name != toggleAction()) return QAccessibleWidget::doAction(name);
        if (!button()->isEnabled() || blockedByModal(button())) return; // as the mouse's click
        clickAsTheMouse(button());
    }

    QStringList keyBindingsForAction(const QString& name) const override {
        if (name != pressAction() && name != toggleAction()) return {};
        const QKeySequence mnemonic = QKeySequence::mnemonic(button()->text());
        return mnemonic.isEmpty() ? QStringList() : QStringList{mnemonic.toString(QKeySequence::NativeText)};
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* ourInterface(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // A panel only groups and colours: read as a plain container, not as a window of its own,
    // which would cut a review of the window short at its edge.
    if (className == QLatin1String("dovarin::Panel")) return new QAccessibleWidget(widget, QAccessible::Client);
    if (className == QLatin1String("dovarin::StatusBar"))
        return new QAccessibleWidget(widget, QAccessible::StatusBar);
    if (className == QLatin1String("dovarin::AnnouncementBoard"))
        return new QAccessibleWidget(widget, QAccessible::Notification);
    if (className == QLatin1String("QPushButton") || className == QLatin1String("QRadioButton"))
        return new AccessibleButton(static_cast<QAbstractButton*>(widget));
    return nullptr;
}

bool takesTabFocus(const QWidget* w) {
    return w->isEnabled() && w->isVisibleTo(w->window()) && (w->focusPolicy() & Qt::TabFocus) &&
           !w->focusProxy();
}

// Tells the screen reader again, just after a window became active, which control holds its
// focus. Qt says it as the window activates, and Orca 48 passes over a focus it hears before it
// has taken the window as the active one: the window's opening would then be said without where
// the keys go (Orca 43 hears it either way, and says a focus it already has only once).
class FocusRetold : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
            QPointer<QWidget> window = static_cast<QWidget*>(watched);
            if (window->isWindow())
                QTimer::singleShot(kAfterActivationMs, this, [window] { retellFocus(window); });
        }
        return false;
    }

private:
    static constexpr int kAfterActivationMs = 100;

    static void retellFocus(const QPointer<QWidget>& window) {
        if (!window || !window->isActiveWindow() || !QAccessible::isActive()) return;
        QWidget* focus = window->focusWidget();
        if (!focus || !focus->hasFocus()) return;
        QAccessibleEvent told(focus, QAccessible::Focus);
        QAccessible::updateAccessibility(&told);
    }
};

} // namespace

void installAccessibleInterfaces() {
    static const bool installed = [] {
        QAccessible::installFactory(ourInterface);
        qApp->installEventFilter(new FocusRetold(qApp));
        return true;
    }();
    (void)installed;
}

void moveFocusOutOf(QWidget* area) {
    QWidget* focus = area->window()->focusWidget();
    if (!focus || (focus != area && !area->isAncestorOf(focus))) return;
    for (QWidget* next = focus->nextInFocusChain(); next && next != focus; next = next->nextInFocusChain()) {
        if (next->window() != area->window() || next == area || area->isAncestorOf(next)) continue;
        if (!takesTabFocus(next)) continue;
        next->setFocus(Qt::OtherFocusReason);
        return;
    }
}

} // namespace dovarin
