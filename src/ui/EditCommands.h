#pragma once

// The standard edit commands of a window: copy, cut, paste, select all and undo on whichever
// edit box of the window has the focus, their context-menu items, and the order in which a
// shortcut key finds its command.

#include <QAction>
#include <QHash>
#include <QObject>

class QActionGroup;
class QKeyEvent;
class QMenu;
class QWidget;

namespace dovarin {

enum class EditKind { Copy, Cut, Paste, SelectAll, Undo };
struct EditOperations;

// One edit command. It is tied to no edit box: it acts on the focused one of its window.
class EditAction : public QAction {
    Q_OBJECT
public:
    EditAction(EditKind kind, QWidget* window, QObject* parent);

    // The single-line edit or text box of the window that has the focus, or null.
    QWidget* target() const;
    // Works the enabled state out afresh from the target, the clipboard and the kind.
    bool updateEnabled();
    // Updates, then carries the command out if it is enabled. Returns whether it ran.
    bool runIfEnabled();

private:
    void perform(QWidget* target);

    const EditOperations& operations_;
    QWidget* window_;
};

// A menu item standing for a command: it shows the command's caption, shortcut and enabled
// state, and runs the command when chosen.
QAction* addCommandItem(QMenu* menu, const char* name, EditAction* command);

// Brings every item of a menu up to date just before the menu opens.
void updateItemsOnShow(QMenu* menu);

// Opens a menu on a right click (or the menu key) in an edit box instead of its own menu. A
// left click on one of its items runs it however few moves the pointer made to get there.
void setContextMenu(QWidget* box, QMenu* menu);

// Decides what a shortcut key pressed in the window does: first the context menu of the focused
// control and of its parents, then the action list in order. A key a command took never reaches
// the focused control; a key whose action-list command is disabled goes on as typed.
class ShortcutRouter : public QObject {
    Q_OBJECT
public:
    ShortcutRouter(QWidget* window, QActionGroup* actionList);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Route { None, Used, PassOn };
    Route find(QWidget* focus, const QKeyEvent* key, bool run) const;

    QWidget* window_;
    QActionGroup* actionList_;
};

// The command a menu item stands for, or null.
EditAction* commandOf(const QAction* item);

} // namespace dovarin
