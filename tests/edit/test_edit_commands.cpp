// The address key filter and the edit commands, driven through the real main window.
#include "CueRecorder.h"
#include "MainWindowFixture.h"
#include "ModalAnswerer.h"
#include "Typing.h"

#include "ui/EditCommands.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// A null string empties the clipboard, while an empty but non-null one would still be set as text.
// Test rows therefore pass a default QString when they want nothing there.
void setClipboard(const QString& text) {
    if (text.isNull())
        QGuiApplication::clipboard()->clear();
    else
        QGuiApplication::clipboard()->setText(text);
}

// The box must be a QLineEdit or a QPlainTextEdit. The first is recognised by qobject_cast;
// whatever is left goes through an unchecked static_cast, so a third kind of control would need
// its own branch here and in the two helpers below.
QString textOf(QWidget* box) {
    if (auto* line = qobject_cast<QLineEdit*>(box)) return line->text();
    return static_cast<QPlainTextEdit*>(box)->toPlainText();
}

// For a text box the result holds U+2029 where the selection crosses a line break, not a newline.
// A caller that compares it with ordinary text has to convert it first.
QString selectionOf(QWidget* box) {
    if (auto* line = qobject_cast<QLineEdit*>(box)) return line->selectedText();
    return static_cast<QPlainTextEdit*>(box)->textCursor().selectedText();
}

// Sets the selection directly on the control, so a row that starts with selected text does not
// depend on Ctrl+A working.
void selectAll(QWidget* box) {
    if (auto* line = qobject_cast<QLineEdit*>(box))
        line->selectAll();
    else
        static_cast<QPlainTextEdit*>(box)->selectAll();
}

// The context menu request a right click makes.
void rightClick(QWidget* w, QPoint at = QPoint(20, 20)) {
    // The event carries the point twice: in the widget's own coordinates and mapped to the screen,
    // which is where a popup is placed.
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    // sendEvent delivers at once and to this widget, so for a text box the caller must pass the
    // viewport, which is what receives mouse requests in a scroll area.
    QApplication::sendEvent(w, &e);
}

// Counts the key presses of one combination that reach a control.
class KeySpy : public QObject {
public:
    // Qt calls the filters of an object starting with the newest, so a spy installed after the
    // window was built sees a key ahead of older filters on the same widget. A count of 0 thus
    // means the press was taken before it was delivered to the control.
    KeySpy(QWidget* w, QKeyCombination keys) : keys_(keys) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        // Key and modifiers must match exactly: Ctrl+Shift+C does not count as Ctrl+C. Shortcut
        // override events and key releases have other event types and are not counted.
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->keyCombination() == keys_) ++count;
        // Returning false passes the event on, so watching a key does not change what the control
        // does with it.
        return false;
    }

private:
    QKeyCombination keys_;
};

} // namespace

// Runs the edit tests against a fresh main window for each data row. Qt Test finds the private
// slots by itself, calls init() before and cleanup() after a row, and takes the rows of a test
// from the slot of the same name ending in _data. Helpers must stay out of the slots section, or
// they would be run as tests.
class TestEditCommands : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void keyFilter_data();
    void keyFilter();
    void pasteNotFiltered_data();
    void pasteNotFiltered();

    void commandList();
    void contextMenus();
    void enabledState_data();
    void enabledState();
    void menuItemActsOnFocusedBox();
    void menuClickOffAnItemRunsNothing_data();
    void menuClickOffAnItemRunsNothing();
    void copiesArePlainTextOnly_data();
    void copiesArePlainTextOnly();
    void shortcuts_data();
    void shortcuts();
    void usedUpKeyNeverReachesBox_data();
    void usedUpKeyNeverReachesBox();
    void disabledMessageBoxOffersNothing();
    void singleLineFieldsKeepTheirOwnMenu();

private:
    // Gives a box the focus, as a click or Tab would; the message box is enabled first.
    QWidget* Focus(const QString& name);
    // Opens a box's context menu by a right click and returns it, or null when none opened.
    QMenu* OpenMenu(QPlainTextEdit* box);

    // The window is declared last, so it is also destroyed first if cleanup() has not already
    // released it, while the two helpers still exist.
    std::unique_ptr<CueRecorder> cues_;
    std::unique_ptr<ModalAnswerer> boxes_;
    std::unique_ptr<MainWindowFixture> f_;
};

// The two helpers are created before the window, so they are in place while it is being built.
void TestEditCommands::init() {
    cues_ = std::make_unique<CueRecorder>();
    boxes_ = std::make_unique<ModalAnswerer>();
    f_ = std::make_unique<MainWindowFixture>(fixedHost());
    // Rows compare the whole content of the field, so whatever the window put there at start has
    // to go before typing.
    f_->child<QLineEdit>("addressEdit")->clear();
    // The clipboard belongs to the application, not to the window, and would otherwise carry text
    // from one row into the next.
    setClipboard(QString());
}

// Releases in the reverse order of init(): the window goes while the recorder and the answerer are
// still alive.
void TestEditCommands::cleanup() {
    f_.reset();
    boxes_.reset();
    cues_.reset();
}

QWidget* TestEditCommands::Focus(const QString& name) {
    // The temporary Latin-1 copy of the name lives until the end of this statement, which is long
    // enough for the lookup but not for keeping the pointer.
    auto* w = f_->child<QWidget>(name.toLatin1().constData());
    // A disabled widget does not take the focus, so enabling has to come before setFocus(). Tests
    // that need the message box in its disabled start state must not fetch it through this method.
    if (w == f_->child<QPlainTextEdit>("messageEdit")) w->setEnabled(true);
    w->setFocus(Qt::OtherFocusReason);
    return w;
}

QMenu* TestEditCommands::OpenMenu(QPlainTextEdit* box) {
    rightClick(box->viewport());
    // Waits up to a second for a popup, so the caller gets null instead of hanging when the
    // request is ignored. A popup still open from an earlier step would satisfy this at once,
    // which is why tests hide their menu before opening another.
    if (!QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 1000)) return nullptr;
    // The cast gives null for a popup that is not a menu, so callers check the result in either
    // case.
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

void TestEditCommands::keyFilter_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("shown");
    // Both address fields get the same ten rows, so a filter attached to one of them alone shows
    // up as failures for the other.
    for (const char* field : {"addressEdit", "remoteAddressEdit"}) {
        // Names the row after the field and the case, and returns the row itself so the values can
        // be streamed into it.
        auto row = [&](const char* what) -> QTestData& { return QTest::addRow("%s: %s", field, what); };
        row("address") << field << "192.168.1.20"
                       << "192.168.1.20";
        // The filter looks at single characters, not at the address as a whole: digits and dots
        // pass even when they form no valid address.
        row("not validated") << field << "999..1"
                             << "999..1";
        row("letters") << field << "1a2Zb"
                       << "12";
        row("space") << field << "1 2"
                     << "12";
        row("minus") << field << "-1-"
                     << "1";
        row("comma") << field << "1,2"
                     << "12";
        // Backspace has to pass the filter though it is no digit: 123 becomes 12, and the 4 then
        // makes 124.
        row("backspace") << field << "123\b4"
                         << "124";
        row("enter") << field << "12\r"
                     << "12";
        row("escape") << field << "12\x1b"
                      << "12";
        // 18 characters are typed and 15 remain, ten digits, the dot and four more digits; the
        // last three are dropped.
        row("longer than 15") << field << "1234567890.1234567"
                              << "1234567890.1234";
    }
    // The remote name field has no filter of its own.
    QTest::newRow("remote name: letters") << "remoteNameEdit"
                                          << "Poste-2 b"
                                          << "Poste-2 b";
}

// Types the keys into the focused field and compares what is left. The signal spy is attached
// before typing, so a Return that got through would be counted.
void TestEditCommands::keyFilter() {
    QFETCH(QString, field);
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    auto* edit = static_cast<QLineEdit*>(Focus(field));
    QSignalSpy enter(edit, &QLineEdit::returnPressed);
    type(edit, keys);
    QCOMPARE(edit->text(), shown);
    QCOMPARE(enter.count(), 0); // Enter never reaches the field
}

// The pasted text has letters and a space, which typing would lose: typed, "serveur 1" would leave
// just "1". Both ways of pasting must keep it whole.
void TestEditCommands::pasteNotFiltered_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("byKey");
    for (const char* field : {"addressEdit", "remoteAddressEdit"}) {
        QTest::addRow("%s: Ctrl+V", field) << field << true;
        QTest::addRow("%s: system menu", field) << field << false;
    }
}

void TestEditCommands::pasteNotFiltered() {
    QFETCH(QString, field);
    QFETCH(bool, byKey);
    auto* edit = static_cast<QLineEdit*>(Focus(field));
    // Must come before the menu is created, because Qt decides then whether its Paste item is
    // enabled, and triggering a disabled action does nothing.
    setClipboard("serveur 1");
    if (byKey) {
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    } else {
        // The caller owns the menu this returns, hence the unique_ptr. It is never shown; its
        // action is triggered directly.
        std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
        QAction* paste = nullptr;
        // The item is found by the start of its text because Qt may append the shortcut to the
        // caption. The match relies on Qt's untranslated English captions.
        for (QAction* a : menu->actions())
            if (a->text().startsWith("&Paste")) paste = a;
        // Stops the test here if no such item was found, before the pointer is used.
        QVERIFY(paste);
        paste->trigger();
    }
    QCOMPARE(edit->text(), QString("serveur 1"));
}

// Checks the command list entry by entry. The group returns its actions in the order they were
// added, so a new command or a changed order in the program has to be mirrored in the table.
void TestEditCommands::commandList() {
    struct Row {
        // The hint is one string with a short and a long form parted by a bar, and is compared
        // whole.
        const char* name;
        const char* caption;
        const char* hint;
        QKeySequence keys;
    };
    const Row rows[] = {
        {"copyInboxAction", "&Copier", "Copier|Copier la sélection et la mettre dans le Presse-papiers",
         QKeySequence("Ctrl+C")},
        {"selectAllInboxAction", "&Tout sélectionner",
         "Tout sélectionner|Sélectionner l'intégralité du document", QKeySequence("Ctrl+A")},
        {"cutMessageAction", "Cou&per", "Couper|Couper la sélection et la mettre dans le Presse-papiers",
         QKeySequence("Ctrl+X")},
        {"copyMessageAction", "&Copier", "Copier|Copier la sélection et la mettre dans le Presse-papiers",
         QKeySequence("Ctrl+C")},
        {"pasteMessageAction", "Co&ller", "Coller|Insérer le contenu du Presse-papiers",
         QKeySequence("Ctrl+V")},
        {"selectAllMessageAction", "&Tout sélectionner",
         "Tout sélectionner|Sélectionner l'intégralité du document", QKeySequence("Ctrl+A")},
        {"undoMessageAction", "&Défaire", "Défaire|Rétablir la dernière action", QKeySequence("Ctrl+Z")},
    };
    auto* list = f_->child<QActionGroup>("editActions");
    QVERIFY(list);
    const QList<QAction*> actions = list->actions();
    // A failed comparison leaves the test, so the loop below does not index past the end of the
    // list.
    QCOMPARE(actions.size(), 7);
    for (int i = 0; i < 7; ++i) {
        QAction* a = actions[i];
        QCOMPARE(a->objectName(), QString(rows[i].name));
        QCOMPARE(a->text(), QString(rows[i].caption));
        QCOMPARE(a->property("hint").toString(), QString(rows[i].hint));
        QCOMPARE(a->property("category").toString(), QString("Edition"));
        QCOMPARE(a->shortcut(), rows[i].keys);
        QVERIFY(a->icon().isNull());
        QVERIFY(a->statusTip().isEmpty()); // hints are never shown
    }
}

// Opens both menus by right click and compares them item by item. The order is part of the check:
// the message menu starts with Copier and then Couper, the reverse of the command list.
void TestEditCommands::contextMenus() {
    struct Item {
        const char* name;
        const char* caption;
        const char* keys;
    };
    const QList<QList<Item>> menus = {
        {{"inboxCopyItem", "&Copier", "Ctrl+C"}, {"inboxSelectAllItem", "&Tout sélectionner", "Ctrl+A"}},
        {{"messageCopyItem", "&Copier", "Ctrl+C"},
         {"messageCutItem", "Cou&per", "Ctrl+X"},
         {"messagePasteItem", "Co&ller", "Ctrl+V"},
         {"messageSelectAllItem", "&Tout sélectionner", "Ctrl+A"},
         {"messageUndoItem", "&Défaire", "Ctrl+Z"}},
    };
    QPlainTextEdit* boxes[] = {f_->child<QPlainTextEdit>("inbox"), f_->child<QPlainTextEdit>("messageEdit")};
    const char* names[] = {"inboxMenu", "messageMenu"};
    for (int m = 0; m < 2; ++m) {
        QPlainTextEdit* box = boxes[m];
        // The message box is disabled at the start and would offer no menu. For both boxes the
        // focus is given before the click, as a user's click would do.
        box->setEnabled(true);
        box->setFocus();
        QMenu* menu = OpenMenu(box);
        QVERIFY2(menu, names[m]);
        QCOMPARE(menu->objectName(), QString(names[m]));
        QVERIFY(!menu->toolTipsVisible());
        const QList<QAction*> items = menu->actions();
        // Ends the test on a different number of items, before the loop uses the index on the
        // expected list.
        QCOMPARE(items.size(), menus[m].size());
        for (int i = 0; i < items.size(); ++i) {
            QCOMPARE(items[i]->objectName(), QString(menus[m][i].name));
            QCOMPARE(items[i]->text(), QString(menus[m][i].caption));
            QCOMPARE(items[i]->shortcut().toString(QKeySequence::NativeText), QString(menus[m][i].keys));
        }
        // Without this the next pass would find the first menu still open and compare it with the
        // expectations for the second.
        menu->hide();
    }
}

// Expected names are listed in menu order, since the test collects them that way. The rows show
// what enables an item: a selection for copy and cut, some text for select all, clipboard text for
// paste, and an edit to take back for undo.
void TestEditCommands::enabledState_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text"); // text typed by the user or, in the inbox, received
    QTest::addColumn<bool>("select");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<bool>("programEmpties");
    QTest::addColumn<QStringList>("enabled");

    const QString none;
    QTest::newRow("inbox empty") << "inbox"
                                 << "" << false << none << false << QStringList{};
    // Clipboard text makes no difference in the inbox, whose menu has no paste item.
    QTest::newRow("inbox empty, clipboard") << "inbox"
                                            << "" << false << "x" << false << QStringList{};
    QTest::newRow("inbox, nothing selected")
        << "inbox"
        << "bonjour" << false << "x" << false << QStringList{"inboxSelectAllItem"};
    QTest::newRow("inbox, selection")
        << "inbox"
        << "bonjour" << true << none << false << QStringList{"inboxCopyItem", "inboxSelectAllItem"};

    QTest::newRow("message box empty") << "messageEdit"
                                       << "" << false << none << false << QStringList{};
    QTest::newRow("message box empty, clipboard")
        << "messageEdit"
        << "" << false << "x" << false << QStringList{"messagePasteItem"};
    QTest::newRow("message box typed")
        << "messageEdit"
        << "salut" << false << none << false << QStringList{"messageSelectAllItem", "messageUndoItem"};
    QTest::newRow("message box, selection, clipboard")
        << "messageEdit"
        << "salut" << true << "x" << false
        << QStringList{"messageCopyItem", "messageCutItem", "messagePasteItem", "messageSelectAllItem",
                       "messageUndoItem"};
    // QPlainTextEdit::clear() also drops the undo history, so text removed by the program cannot
    // be brought back and undo is off along with the rest.
    QTest::newRow("message box just emptied by the program")
        << "messageEdit"
        << "salut" << false << none << true << QStringList{};
}

void TestEditCommands::enabledState() {
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(bool, select);
    QFETCH(QString, clipboard);
    QFETCH(bool, programEmpties);
    QFETCH(QStringList, enabled);

    auto* memo = static_cast<QPlainTextEdit*>(Focus(box));
    if (!text.isEmpty()) {
        // A read-only box ignores typed keys but still accepts text from the program, which is how
        // the inbox is filled.
        if (memo->isReadOnly())
            memo->appendPlainText(text);
        else
            QTest::keyClicks(memo, text);
    }
    // Emptying comes after typing, so there is an undo history to lose, and before the menu opens
    // and its items are read.
    if (programEmpties) memo->clear();
    if (select) memo->selectAll();
    setClipboard(clipboard);

    QMenu* menu = OpenMenu(memo);
    QVERIFY(menu);
    QStringList on;
    for (QAction* item : menu->actions())
        if (item->isEnabled()) on << item->objectName();
    // Closed before the comparison, because a failing comparison leaves the test at once and the
    // popup would stay open.
    menu->hide();
    QCOMPARE(on, enabled);
}

// Covers the three commands that write to the clipboard, one for the inbox and two for the message
// box.
void TestEditCommands::copiesArePlainTextOnly_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("command");
    QTest::newRow("inbox, copy") << "inbox"
                                 << "copyInboxAction";
    QTest::newRow("message box, copy") << "messageEdit"
                                       << "copyMessageAction";
    QTest::newRow("message box, cut") << "messageEdit"
                                      << "cutMessageAction";
}

// A peer's text that looks like Markdown or HTML reaches a paste target as the characters it is.
void TestEditCommands::copiesArePlainTextOnly() {
    QFETCH(QString, box);
    QFETCH(QString, command);
    auto* text = static_cast<QPlainTextEdit*>(Focus(box));
    // The line break matters too: the clipboard must hold a plain newline, not the paragraph
    // separator a text box uses in its selection.
    const QString peerText = "[x](javascript:alert(1)) <img src=\"file:///etc/passwd\">\n**deux**";
    text->setPlainText(peerText);
    text->selectAll();
    auto* action = f_->child<dovarin::EditAction>(command.toLatin1());
    // The command has to report that it ran. A disabled one would leave the clipboard as it was,
    // and the checks below would say nothing about copying.
    QVERIFY(action->runIfEnabled());
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    // The list must be exactly this one format. With an HTML or Markdown version beside it, a
    // target that prefers rich text could take that and interpret the markup.
    QCOMPARE(data->formats(), QStringList{"text/plain"});
    QCOMPARE(data->text(), peerText);
}

// Cuts with a real click on the menu item, then undoes the cut through the same menu, so the state
// of the items is checked again after a command has changed the box and the clipboard.
void TestEditCommands::menuItemActsOnFocusedBox() {
    auto* memo = static_cast<QPlainTextEdit*>(Focus("messageEdit"));
    QTest::keyClicks(memo, "bonjour");
    memo->selectAll();
    QMenu* menu = OpenMenu(memo);
    QVERIFY(menu);
    QAction* cut = f_->child<QAction>("messageCutItem");
    // actionGeometry() is in the menu's own coordinates, which is what mouseClick() expects for a
    // position.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(cut).center());
    QTRY_VERIFY(!menu->isVisible());
    QCOMPARE(memo->toPlainText(), QString());
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("bonjour"));

    // The same menu, reopened, finds the cut undoable and the clipboard filled.
    menu = OpenMenu(memo);
    QVERIFY(menu);
    QVERIFY(f_->child<QAction>("messagePasteItem")->isEnabled());
    QVERIFY(f_->child<QAction>("messageUndoItem")->isEnabled());
    // The cut took the selection with it, so there is nothing left to copy.
    QVERIFY(!f_->child<QAction>("messageCopyItem")->isEnabled());
    QTest::mouseClick(menu, Qt::LeftButton, {},
                      menu->actionGeometry(f_->child<QAction>("messageUndoItem")).center());
    // Retries for a while instead of comparing once, so it does not matter whether the command
    // runs during the click or shortly after.
    QTRY_COMPARE(memo->toPlainText(), QString("bonjour"));
}

// A click on a disabled item leaves the menu open; a click outside it closes it. Neither runs a
// command.
void TestEditCommands::menuClickOffAnItemRunsNothing_data() {
    QTest::addColumn<QString>("item"); // empty: outside the menu
    QTest::addColumn<bool>("staysOpen");
    // Nothing is selected in the test, which is what disables this item.
    QTest::newRow("disabled Couper") << "messageCutItem" << true;
    QTest::newRow("outside the menu") << QString() << false;
}

// The outcome is judged by what stays unchanged: the text is still "bonjour", and the clipboard,
// emptied by init(), is still empty, so neither a cut nor a copy ran.
void TestEditCommands::menuClickOffAnItemRunsNothing() {
    QFETCH(QString, item);
    QFETCH(bool, staysOpen);
    auto* memo = static_cast<QPlainTextEdit*>(Focus("messageEdit"));
    QTest::keyClicks(memo, "bonjour");
    QMenu* menu = OpenMenu(memo);
    QVERIFY(menu);
    // For the outside case the point lies five pixels above and left of the menu's corner, still
    // given in menu coordinates.
    const QPoint at = item.isEmpty()
                          ? QPoint(-5, -5)
                          : menu->actionGeometry(f_->child<QAction>(item.toLatin1().constData())).center();
    QTest::mouseClick(menu, Qt::LeftButton, {}, at);
    // A menu closes as the press reaches it.
    QCOMPARE(menu->isVisible(), staysOpen);
    menu->hide();
    QCOMPARE(memo->toPlainText(), QString("bonjour"));
    QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
}

// A row gives the starting text, selection and clipboard, then one key combination, then the three
// values expected afterwards. The inbox rows show that cut, paste and undo change nothing there,
// while copy and select all work.
void TestEditCommands::shortcuts_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text"); // typed, or received in the inbox
    QTest::addColumn<bool>("select");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QKeyCombination>("keys");
    QTest::addColumn<QString>("textAfter");
    QTest::addColumn<QString>("selectionAfter");
    QTest::addColumn<QString>("clipboardAfter");

    const QKeyCombination copy = Qt::CTRL | Qt::Key_C, cut = Qt::CTRL | Qt::Key_X,
                          paste = Qt::CTRL | Qt::Key_V, all = Qt::CTRL | Qt::Key_A,
                          undo = Qt::CTRL | Qt::Key_Z;
    const QString none;
    // The trailing newline is deliberate: select all and copy must include it.
    const QString inbox = "Poste-2 14:05:09 salut\n";

    QTest::newRow("inbox Ctrl+X") << "inbox" << inbox << true << "zz" << cut << inbox << inbox << "zz";
    QTest::newRow("inbox Ctrl+V") << "inbox" << inbox << false << "zz" << paste << inbox << ""
                                  << "zz";
    QTest::newRow("inbox Ctrl+V over selection")
        << "inbox" << inbox << true << "zz" << paste << inbox << inbox << "zz";
    QTest::newRow("inbox Ctrl+Z") << "inbox" << inbox << false << none << undo << inbox << "" << none;
    QTest::newRow("inbox Ctrl+C") << "inbox" << inbox << true << none << copy << inbox << inbox << inbox;
    QTest::newRow("inbox Ctrl+A") << "inbox" << inbox << false << none << all << inbox << inbox << none;

    QTest::newRow("remote name Ctrl+A") << "remoteNameEdit"
                                        << "POSTE-2" << false << none << all << "POSTE-2"
                                        << "POSTE-2" << none;
    QTest::newRow("remote name Ctrl+C") << "remoteNameEdit"
                                        << "POSTE-2" << true << none << copy << "POSTE-2"
                                        << "POSTE-2"
                                        << "POSTE-2";
    QTest::newRow("remote name Ctrl+X") << "remoteNameEdit"
                                        << "POSTE-2" << true << none << cut << ""
                                        << ""
                                        << "POSTE-2";
    // One undo takes back the whole typed word, not just its last character.
    QTest::newRow("remote name Ctrl+Z") << "remoteNameEdit"
                                        << "POSTE-2" << false << none << undo << ""
                                        << "" << none;
    // The letters get into an address field because a paste is not filtered. They replace the
    // selected address, and no selection remains.
    QTest::newRow("remote address Ctrl+V over selection") << "remoteAddressEdit"
                                                          << "10.0.0.7" << true << "abc" << paste << "abc"
                                                          << ""
                                                          << "abc";

    QTest::newRow("message box Ctrl+C") << "messageEdit"
                                        << "salut" << true << none << copy << "salut"
                                        << "salut"
                                        << "salut";
    QTest::newRow("message box Ctrl+X") << "messageEdit"
                                        << "salut" << true << none << cut << ""
                                        << ""
                                        << "salut";
    // Typing leaves the cursor at the end, so the pasted " toi" lands after "salut".
    QTest::newRow("message box Ctrl+V") << "messageEdit"
                                        << "salut" << false << " toi" << paste << "salut toi"
                                        << ""
                                        << " toi";
    QTest::newRow("message box Ctrl+A") << "messageEdit"
                                        << "salut" << false << none << all << "salut"
                                        << "salut" << none;
    QTest::newRow("message box Ctrl+Z") << "messageEdit"
                                        << "salut" << false << none << undo << ""
                                        << "" << none;
}

void TestEditCommands::shortcuts() {
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(bool, select);
    QFETCH(QString, clipboard);
    QFETCH(QKeyCombination, keys);
    QFETCH(QString, textAfter);
    QFETCH(QString, selectionAfter);
    QFETCH(QString, clipboardAfter);

    QWidget* w = Focus(box);
    if (auto* memo = qobject_cast<QPlainTextEdit*>(w); memo && memo->isReadOnly()) {
        // Inserts the text as it stands, its final newline included. Typing would not work here
        // because the box is read-only.
        memo->insertPlainText(text);
    } else {
        QTest::keyClicks(w, text);
    }
    if (select) selectAll(w);
    // Set last, so nothing done while preparing the box can alter what the key finds on the
    // clipboard.
    setClipboard(clipboard);

    QTest::keyClick(w, keys.key(), keys.keyboardModifiers());
    QCOMPARE(textOf(w), textAfter);
    // A paragraph separator is how a text box reports a line break in its selection.
    QCOMPARE(selectionOf(w).replace(QChar::ParagraphSeparator, '\n'), selectionAfter);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboardAfter);
}

void TestEditCommands::usedUpKeyNeverReachesBox_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QKeyCombination>("keys");
    QTest::addColumn<bool>("reaches");

    const QString none;
    // The message box's own menu has the item: the key is used up even when it is disabled.
    QTest::newRow("message box, Ctrl+V, disabled item")
        << "messageEdit" << none << (Qt::CTRL | Qt::Key_V) << false;
    QTest::newRow("message box, Ctrl+Z, disabled item")
        << "messageEdit" << none << (Qt::CTRL | Qt::Key_Z) << false;
    // Elsewhere the action list decides: a disabled command lets the key through.
    QTest::newRow("remote name, Ctrl+V, disabled command")
        << "remoteNameEdit" << none << (Qt::CTRL | Qt::Key_V) << true;
    QTest::newRow("remote name, Ctrl+V, enabled command") << "remoteNameEdit"
                                                          << "x" << (Qt::CTRL | Qt::Key_V) << false;
    // Clipboard text is enough to enable the command, so the key is used up here as well, although
    // the inbox text does not change.
    QTest::newRow("inbox, Ctrl+V, enabled command") << "inbox"
                                                    << "x" << (Qt::CTRL | Qt::Key_V) << false;
    QTest::newRow("inbox, Ctrl+Z, disabled command") << "inbox" << none << (Qt::CTRL | Qt::Key_Z) << true;
    QTest::newRow("inbox, Ctrl+X, disabled command") << "inbox" << none << (Qt::CTRL | Qt::Key_X) << true;
    // A combination no command has is an ordinary keystroke.
    QTest::newRow("message box, Ctrl+Shift+C")
        << "messageEdit" << none << (Qt::CTRL | Qt::SHIFT | Qt::Key_C) << true;
}

void TestEditCommands::usedUpKeyNeverReachesBox() {
    QFETCH(QString, box);
    QFETCH(QString, clipboard);
    QFETCH(QKeyCombination, keys);
    QFETCH(bool, reaches);

    QWidget* w = Focus(box);
    setClipboard(clipboard);
    // Installed after the box has the focus and just before the key, so it counts this one press.
    KeySpy spy(w, keys);
    QTest::keyClick(w, keys.key(), keys.keyboardModifiers());
    QCOMPARE(spy.count, reaches ? 1 : 0);
}

// Shows that the message box is out of reach until it is enabled: no menu, no focus and no paste.
// It fetches the box directly, since Focus() would enable it.
void TestEditCommands::disabledMessageBoxOffersNothing() {
    QPlainTextEdit* memo = f_->child<QPlainTextEdit>("messageEdit");
    QVERIFY(!memo->isEnabled()); // start state: no connection
    rightClick(memo->viewport());
    // There is no event to wait for when nothing should open, so a menu is given a short time to
    // appear before its absence is checked.
    QTest::qWait(50);
    QVERIFY(!QApplication::activePopupWidget());

    memo->setFocus();
    QVERIFY(f_->window->focusWidget() != memo);

    // Shortcuts go to whichever box does have the focus.
    setClipboard("12");
    QWidget* field = Focus("addressEdit");
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(textOf(field), QString("12"));
    // The paste went into the address field alone.
    QCOMPARE(memo->toPlainText(), QString());
}

// A right click in a single-line field must open a menu that is neither of the two custom ones.
void TestEditCommands::singleLineFieldsKeepTheirOwnMenu() {
    for (QLineEdit* edit : {f_->child<QLineEdit>("addressEdit"), f_->child<QLineEdit>("remoteNameEdit"),
                            f_->child<QLineEdit>("remoteAddressEdit")}) {
        edit->setFocus();
        // The point is closer to the corner than the default, and the event goes to the field
        // itself, since a line edit has no viewport.
        rightClick(edit, QPoint(10, 10));
        QTRY_VERIFY(QApplication::activePopupWidget());
        auto* menu = QApplication::activePopupWidget();
        QVERIFY(menu != f_->child<QMenu>("inboxMenu") && menu != f_->child<QMenu>("messageMenu"));
        menu->close();
        // The popup must be gone before the next field is clicked, or the wait above would accept
        // the old one.
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }
}

// Provides main() with a QApplication and runs the class. The moc include after it is needed
// because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestEditCommands)
#include "test_edit_commands.moc"
