#include "ui/EditCommands.h"

#include <QAbstractScrollArea>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>

#include <iterator>
#include <utility>

namespace dovarin {

namespace {

constexpr const char* kCommandProperty = "dovarinCommand";
constexpr const char* kContextMenuProperty = "dovarinContextMenu";

bool clipboardHasText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

QMenu* contextMenuOf(const QWidget* w) {
    return qobject_cast<QMenu*>(w->property(kContextMenuProperty).value<QObject*>());
}

// Qt 6.8's menus take a left click only once the pointer has made several moves inside them
// (a guard against the click that opened the menu); before that a click closes the menu and
// runs nothing. A pointer that lands on an item in one or two moves (a tablet, a touch screen, a
// remote desktop, a quick flick to the item beside the pointer) so lost its command. Our menus
// take the left click themselves, as Qt 6.4's did: pressed inside the menu, released over an
// enabled item, the item runs; released elsewhere in the menu, the menu stays open. Anything
// else (a press outside, the other buttons, the keyboard) is Qt's.
class MenuClicks : public QObject {
public:
    static constexpr const char* kName = "dovarinMenuClicks";
    explicit MenuClicks(QMenu* menu) : QObject(menu) {
        setObjectName(kName);
        menu->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* menu = static_cast<QMenu*>(watched);
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            const auto* click = static_cast<QMouseEvent*>(event);
            if (click->button() != Qt::LeftButton || !menu->rect().contains(click->position().toPoint()))
                return false;
            pressed_ = true;
            return true;
        }
        case QEvent::MouseButtonRelease: {
            const auto* click = static_cast<QMouseEvent*>(event);
            if (click->button() != Qt::LeftButton || !std::exchange(pressed_, false)) return false;
            QAction* item = menu->actionAt(click->position().toPoint());
            if (item && item->isEnabled() && !item->isSeparator()) {
                menu->hide();
                item->trigger();
            }
            return true;
        }
        case QEvent::Hide:
            pressed_ = false;
            return false;
        default:
            return false;
        }
    }

private:
    bool pressed_ = false;
};

} // namespace

// What a kind of command does to a single-line edit and to a text box, and when it can. A
// command that changes the text is refused by a read-only box, though it may show enabled.
struct EditOperations {
    bool changesText;
    bool (*lineCan)(const QLineEdit&);
    void (*lineDo)(QLineEdit&);
    bool (*boxCan)(const QPlainTextEdit&);
    void (*boxDo)(QPlainTextEdit&);
};

namespace {

// In the order of EditKind.
const EditOperations kEditOperations[] = {
    {false, // Copy
     [](const QLineEdit& l) { return l.hasSelectedText(); }, [](QLineEdit& l) { l.copy(); },
     [](const QPlainTextEdit& b) { return b.textCursor().hasSelection(); },
     [](QPlainTextEdit& b) { b.copy(); }},
    {true, // Cut
     [](const QLineEdit& l) { return l.hasSelectedText(); }, [](QLineEdit& l) { l.cut(); },
     [](const QPlainTextEdit& b) { return b.textCursor().hasSelection(); },
     [](QPlainTextEdit& b) { b.cut(); }},
    {true, // Paste
     [](const QLineEdit&) { return clipboardHasText(); }, [](QLineEdit& l) { l.paste(); },
     [](const QPlainTextEdit&) { return clipboardHasText(); }, [](QPlainTextEdit& b) { b.paste(); }},
    {false, // SelectAll
     [](const QLineEdit& l) { return !l.text().isEmpty(); }, [](QLineEdit& l) { l.selectAll(); },
     [](const QPlainTextEdit& b) { return !b.document()->isEmpty(); },
     [](QPlainTextEdit& b) { b.selectAll(); }},
    {true, // Undo
     [](const QLineEdit& l) { return !l.isReadOnly() && l.isUndoAvailable(); },
     [](QLineEdit& l) { l.undo(); },
     [](const QPlainTextEdit& b) { return !b.isReadOnly() && b.document()->isUndoAvailable(); },
     [](QPlainTextEdit& b) { b.undo(); }},
};
static_assert(std::size(kEditOperations) == std::size_t(EditKind::Undo) + 1);

} // namespace

EditAction::EditAction(EditKind kind, QWidget* window, QObject* parent)
    : QAction(parent), operations_(kEditOperations[std::size_t(kind)]), window_(window) {
    // The menus show the shortcut; the keys themselves go through ShortcutRouter.
    setShortcutContext(Qt::WidgetShortcut);
    connect(this, &QAction::triggered, this, [this] { runIfEnabled(); });
}

QWidget* EditAction::target() const {
    QWidget* focus = window_->focusWidget();
    if (!focus || !focus->isEnabled()) return nullptr;
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus)) return focus;
    return nullptr;
}

bool EditAction::updateEnabled() {
    bool on = false;
    QWidget* focused = target();
    if (auto* line = qobject_cast<QLineEdit*>(focused))
        on = operations_.lineCan(*line);
    else if (auto* box = qobject_cast<QPlainTextEdit*>(focused))
        on = operations_.boxCan(*box);
    setEnabled(on);
    return on;
}

bool EditAction::runIfEnabled() {
    if (!updateEnabled()) return false;
    perform(target());
    return true;
}

void EditAction::perform(QWidget* target) {
    if (auto* line = qobject_cast<QLineEdit*>(target)) {
        if (!operations_.changesText || !line->isReadOnly()) operations_.lineDo(*line);
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(target)) {
        if (!operations_.changesText || !box->isReadOnly()) operations_.boxDo(*box);
    }
}

EditAction* commandOf(const QAction* item) {
    return qobject_cast<EditAction*>(item->property(kCommandProperty).value<QObject*>());
}

QAction* addCommandItem(QMenu* menu, const char* name, EditAction* command) {
    auto* item = new QAction(menu);
    item->setObjectName(name);
    item->setProperty(kCommandProperty, QVariant::fromValue<QObject*>(command));
    item->setShortcutContext(Qt::WidgetShortcut);
    auto follow = [item, command] {
        item->setText(command->text());
        item->setShortcut(command->shortcut());
        item->setEnabled(command->isEnabled());
    };
    follow();
    QObject::connect(command, &QAction::changed, item, follow);
    QObject::connect(item, &QAction::triggered, command, [command] { command->runIfEnabled(); });
    menu->addAction(item);
    return item;
}

void updateItemsOnShow(QMenu* menu) {
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        for (QAction* item : menu->actions())
            if (EditAction* command = commandOf(item)) command->updateEnabled();
    });
}

void setContextMenu(QWidget* box, QMenu* menu) {
    box->setProperty(kContextMenuProperty, QVariant::fromValue<QObject*>(menu));
    if (!menu->findChild<QObject*>(MenuClicks::kName, Qt::FindDirectChildrenOnly)) new MenuClicks(menu);
    box->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(box, &QWidget::customContextMenuRequested, menu, [box, menu](const QPoint& pos) {
        // A text box reports the click within its viewport.
        QWidget* origin = box;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(box)) origin = area->viewport();
        menu->popup(origin->mapToGlobal(pos));
    });
}

ShortcutRouter::ShortcutRouter(QWidget* window, QActionGroup* actionList)
    : QObject(window), window_(window), actionList_(actionList) {
    // The edit boxes claim the standard keys (Ctrl+C, Ctrl+V...) for themselves before any
    // shortcut sees them, so the order has to be settled ahead of them.
    qApp->installEventFilter(this);
}

bool ShortcutRouter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
    auto* focus = qobject_cast<QWidget*>(watched);
    if (!focus || focus->window() != window_ || window_->focusWidget() != focus) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::ShortcutOverride) {
        // Ask for the key as a key press, where the order below is applied.
        if (find(focus, key, false) == Route::None) return false;
        event->accept();
        return true;
    }
    return find(focus, key, true) == Route::Used;
}

ShortcutRouter::Route ShortcutRouter::find(QWidget* focus, const QKeyEvent* key, bool run) const {
    const Qt::KeyboardModifiers mods =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!(mods & (Qt::ControlModifier | Qt::AltModifier))) return Route::None;
    const QKeySequence pressed(QKeyCombination(mods, Qt::Key(key->key())));

    // 1. The context menu of the focused control, then of its parents: an item there takes the
    //    key even when it is disabled.
    for (QWidget* w = focus; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        QMenu* menu = contextMenuOf(w);
        if (!menu) continue;
        for (QAction* item : menu->actions()) {
            if (item->shortcut() != pressed) continue;
            if (run) {
                if (EditAction* command = commandOf(item)) command->updateEnabled();
                if (item->isEnabled()) item->trigger();
            }
            return Route::Used;
        }
    }

    // 2. The main menu has no shortcuts.

    // 3. The action list in order: the first command with the key runs if it can; if it
    //    cannot, the key goes on to the control as typed.
    for (QAction* action : actionList_->actions()) {
        if (action->shortcut() != pressed) continue;
        if (!run) return Route::Used;
        auto* command = qobject_cast<EditAction*>(action);
        return command && command->runIfEnabled() ? Route::Used : Route::PassOn;
    }
    return Route::None;
}

} // namespace dovarin
