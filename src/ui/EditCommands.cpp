#include "ui/EditCommands.h"

#include <QAbstractScrollArea>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>

namespace dovarin {

namespace {

constexpr const char* CommandProperty = "dovarinCommand";
constexpr const char* ContextMenuProperty = "dovarinContextMenu";

bool clipboardHasText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

QMenu* contextMenuOf(const QWidget* w) {
    return qobject_cast<QMenu*>(w->property(ContextMenuProperty).value<QObject*>());
}

} // namespace

EditAction::EditAction(EditKind kind, QWidget* window, QObject* parent)
    : QAction(parent), kind_(kind), window_(window) {
    // The menus show the shortcut; the keys themselves go through ShortcutRouter.
    setShortcutContext(Qt::WidgetShortcut);
    connect(this, &QAction::triggered, this, [this] { execute(); });
}

QWidget* EditAction::target() const {
    QWidget* focus = window_->focusWidget();
    if (!focus || !focus->isEnabled()) return nullptr;
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus)) return focus;
    return nullptr;
}

bool EditAction::update() {
    bool on = false;
    QWidget* focused = target();
    if (auto* line = qobject_cast<QLineEdit*>(focused)) {
        switch (kind_) {
        case EditKind::Copy:
        case EditKind::Cut:
            on = line->hasSelectedText();
            break;
        case EditKind::Paste:
            on = clipboardHasText();
            break;
        case EditKind::SelectAll:
            on = !line->text().isEmpty();
            break;
        case EditKind::Undo:
            on = !line->isReadOnly() && line->isUndoAvailable();
            break;
        }
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(focused)) {
        switch (kind_) {
        case EditKind::Copy:
        case EditKind::Cut:
            on = box->textCursor().hasSelection();
            break;
        case EditKind::Paste:
            on = clipboardHasText();
            break;
        case EditKind::SelectAll:
            on = !box->document()->isEmpty();
            break;
        case EditKind::Undo:
            on = !box->isReadOnly() && box->document()->isUndoAvailable();
            break;
        }
    }
    setEnabled(on);
    return on;
}

bool EditAction::execute() {
    if (!update()) return false;
    perform(target());
    return true;
}

void EditAction::perform(QWidget* target) {
    if (auto* line = qobject_cast<QLineEdit*>(target)) {
        const bool locked = line->isReadOnly();
        switch (kind_) {
        case EditKind::Copy:
            line->copy();
            break;
        case EditKind::Cut:
            if (!locked) line->cut();
            break;
        case EditKind::Paste:
            if (!locked) line->paste();
            break;
        case EditKind::SelectAll:
            line->selectAll();
            break;
        case EditKind::Undo:
            if (!locked) line->undo();
            break;
        }
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(target)) {
        const bool locked = box->isReadOnly();
        switch (kind_) {
        case EditKind::Copy:
            box->copy();
            break;
        case EditKind::Cut:
            if (!locked) box->cut();
            break;
        case EditKind::Paste:
            if (!locked) box->paste();
            break;
        case EditKind::SelectAll:
            box->selectAll();
            break;
        case EditKind::Undo:
            if (!locked) box->undo();
            break;
        }
    }
}

EditAction* commandOf(const QAction* item) {
    return qobject_cast<EditAction*>(item->property(CommandProperty).value<QObject*>());
}

QAction* addCommandItem(QMenu* menu, const char* name, EditAction* command) {
    auto* item = new QAction(menu);
    item->setObjectName(name);
    item->setProperty(CommandProperty, QVariant::fromValue<QObject*>(command));
    item->setShortcutContext(Qt::WidgetShortcut);
    auto follow = [item, command] {
        item->setText(command->text());
        item->setShortcut(command->shortcut());
        item->setEnabled(command->isEnabled());
    };
    follow();
    QObject::connect(command, &QAction::changed, item, follow);
    QObject::connect(item, &QAction::triggered, command, [command] { command->execute(); });
    menu->addAction(item);
    return item;
}

void updateItemsOnShow(QMenu* menu) {
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        for (QAction* item : menu->actions())
            if (EditAction* command = commandOf(item)) command->update();
    });
}

void setContextMenu(QWidget* box, QMenu* menu) {
    box->setProperty(ContextMenuProperty, QVariant::fromValue<QObject*>(menu));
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
                if (EditAction* command = commandOf(item)) command->update();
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
        return command && command->execute() ? Route::Used : Route::PassOn;
    }
    return Route::None;
}

} // namespace dovarin
