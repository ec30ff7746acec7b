// TForm1: the address key filter and the edit commands.
#include "ui/Unit1.h"

#include "ui/EditCommands.h"

#include <QActionGroup>
#include <QMenu>
#include <QPlainTextEdit>

using namespace dovarin;

namespace {

// One row per edit command. SetupEditCommands reads the rows from top to bottom, so adding a
// command means adding a row and a matching QAction* field in TForm1.
struct CommandDef {
    // A pointer to member, not to an action: the row says which field of the form receives the
    // command once it is built.
    QAction* TForm1::*member;
    const char* name;
    EditKind kind;
    const char* caption;
    const char* hint; // short and long text, split at "|"
    QKeyCombination keys;
};

// Shared because copy and select-all each exist twice, once for the menu of Memo1 and once for
// that of Memo2.
const char* const CopyHint = "Copier|Copier la sélection et la mettre dans le Presse-papiers";
const char* const SelectAllHint = "Tout sélectionner|Sélectionner l'intégralité du document";

// In list order: a shortcut finds the first command that has it.
const CommandDef Commands[] = {
    {&TForm1::EditCopy1, "EditCopy1", EditKind::Copy, "&Copier", CopyHint, Qt::CTRL | Qt::Key_C},
    {&TForm1::EditSelectAll1, "EditSelectAll1", EditKind::SelectAll, "&Tout sélectionner", SelectAllHint,
     Qt::CTRL | Qt::Key_A},
    {&TForm1::EditCut1, "EditCut1", EditKind::Cut, "Cou&per",
     "Couper|Couper la sélection et la mettre dans le Presse-papiers", Qt::CTRL | Qt::Key_X},
    {&TForm1::EditCopy2, "EditCopy2", EditKind::Copy, "&Copier", CopyHint, Qt::CTRL | Qt::Key_C},
    {&TForm1::EditPaste1, "EditPaste1", EditKind::Paste, "Co&ller",
     "Coller|Insérer le contenu du Presse-papiers", Qt::CTRL | Qt::Key_V},
    {&TForm1::EditSelectAll2, "EditSelectAll2", EditKind::SelectAll, "&Tout sélectionner", SelectAllHint,
     Qt::CTRL | Qt::Key_A},
    {&TForm1::EditUndo1, "EditUndo1", EditKind::Undo, "&Défaire", "Défaire|Rétablir la dernière action",
     Qt::CTRL | Qt::Key_Z},
};

} // namespace

// The loop must run before the menus are built, since they take their commands from the fields it
// fills.
void TForm1::SetupEditCommands() {
    ActionList1 = new QActionGroup(this);
    ActionList1->setObjectName("ActionList1");
    // A QActionGroup is exclusive by default, letting one checkable action be checked at a time;
    // here it serves only as an ordered list.
    ActionList1->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    for (const CommandDef& def : Commands) {
        auto* command = new EditAction(def.kind, this, ActionList1);
        command->setObjectName(def.name);
        // The captions hold accented letters as UTF-8, and "&" marks the mnemonic: "Cou&per"
        // answers to P.
        command->setText(QString::fromUtf8(def.caption));
        command->setShortcut(QKeySequence(def.keys));
        // Kept with the command but never shown: the window has no tooltips and no hint line.
        command->setProperty("hint", QString::fromUtf8(def.hint));
        command->setProperty("category", QStringLiteral("Edition"));
        command->update();
        ActionList1->addAction(command);
        // Writes through the row's member pointer; for the first row this is EditCopy1 = command.
        this->*def.member = command;
    }
    // The fields are typed QAction*. The unchecked downcast holds because the loop stored an
    // EditAction in each one passed here.
    auto cmd = [](QAction* a) { return static_cast<EditAction*>(a); };

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    Copier1 = addCommandItem(PopupMenu1, "Copier1", cmd(EditCopy1));
    outslectionner1 = addCommandItem(PopupMenu1, "outslectionner1", cmd(EditSelectAll1));
    updateItemsOnShow(PopupMenu1);
    setContextMenu(Memo1, PopupMenu1);

    // The message box can be edited, so its menu adds cut, paste and undo to the two commands
    // offered on the inbox.
    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName("PopupMenu2");
    Copier2 = addCommandItem(PopupMenu2, "Copier2", cmd(EditCopy2));
    Couper1 = addCommandItem(PopupMenu2, "Couper1", cmd(EditCut1));
    Coller1 = addCommandItem(PopupMenu2, "Coller1", cmd(EditPaste1));
    outslectionner2 = addCommandItem(PopupMenu2, "outslectionner2", cmd(EditSelectAll2));
    Dfaire1 = addCommandItem(PopupMenu2, "Dfaire1", cmd(EditUndo1));
    updateItemsOnShow(PopupMenu2);
    setContextMenu(Memo2, PopupMenu2);

    // The inbox is read-only and only grows: a history of its appends would serve nothing.
    Memo1->setUndoRedoEnabled(false);

    // Created after the loop, so the group it receives already holds all seven commands.
    new ShortcutRouter(this, ActionList1);
}

// Judges one character at a time through the reference: '7' and '.' stay as they are, 'a' becomes
// U+0000. The address as a whole is not checked here.
void TForm1::AdressIpServerKeyPress(QObject*, QChar& key) {
    const char16_t c = key.unicode();
    // Backspace arrives as a character too, so it has to be let through for corrections.
    if (c == u'\b' || c == u'.' || (c >= u'0' && c <= u'9')) return;
    key = QChar(0);
}
