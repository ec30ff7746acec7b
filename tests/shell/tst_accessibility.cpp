// Every window as a screen reader meets it: each control a user can reach by keyboard or pointer
// has a name, every label and status panel exposes the text it shows, and the clock reads as the
// time. New windows and controls are walked here without being listed.
#include "MainWindowFixture.h"
#include "ModalAnswerer.h"

#include "ui/Dialogs.h"
#include "ui/Inbox.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

namespace {

QString accessibleText(QWidget* w, QAccessible::Text which) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(which) : QString();
}

// Parts of a text box (its viewport and scroll bars) belong to the box, which carries the name.
bool partOfTextBox(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(p)) return true;
    return false;
}

// Our own controls, shown or not (the send button shows once connected), and the parts Qt adds
// that a user can see, such as a message box's button.
bool reachable(const QWidget* w, const QWidget& window) {
    if (w->objectName().startsWith("qt_") && !w->isVisibleTo(&window)) return false;
    return w->focusPolicy() != Qt::NoFocus || qobject_cast<const QAbstractButton*>(w);
}

// Checks one window; returns the problems found, one a line.
QStringList problemsOf(QWidget& window) {
    QStringList problems;
    const auto name = [](const QWidget* w) {
        return QString("%1 (%2)").arg(w->objectName(), w->metaObject()->className());
    };
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (partOfTextBox(w)) continue;
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
            const QString shown =
                accessibleText(w, QAccessible::Name) + accessibleText(w, QAccessible::Value);
            if (!shown.contains(label->text()))
                problems << name(w) + " hides its text \"" + label->text() + "\"";
        } else if (reachable(w, window) && accessibleText(w, QAccessible::Name).trimmed().isEmpty()) {
            problems << name(w) + " has no accessible name";
        }
    }
    return problems;
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void everyWindow_data();
    void everyWindow();
    void picturesCarryTheirCaptions_data();
    void picturesCarryTheirCaptions();
    void messageBoxes();
    void clockReadsAsTheTime();
    void inboxReadsWithTheArrowKeys();
};

void TestAccessibility::everyWindow_data() {
    QTest::addColumn<QString>("window");
    QTest::newRow("main") << "main";
    QTest::newRow("About") << "about";
    QTest::newRow("How to use") << "howToUse";
}

void TestAccessibility::everyWindow() {
    QFETCH(QString, window);
    MainWindowFixture f(fixedHost());
    QWidget* w = window == "main"    ? static_cast<QWidget*>(f.window)
                 : window == "about" ? static_cast<QWidget*>(f.about)
                                     : static_cast<QWidget*>(f.howToUse);
    const QStringList problems = problemsOf(*w);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
}

void TestAccessibility::picturesCarryTheirCaptions_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("caption");
    QTest::newRow("send, a picture only") << "sendButton"
                                          << "Envoyer";
    QTest::newRow("Désactiver, with its picture") << "deactivateButton"
                                                  << "Désactiver";
}

void TestAccessibility::picturesCarryTheirCaptions() {
    QFETCH(QString, button);
    QFETCH(QString, caption);
    MainWindowFixture f(fixedHost());
    QCOMPARE(accessibleText(f.child<QAbstractButton>(button.toLatin1()), QAccessible::Name), caption);
}

void TestAccessibility::messageBoxes() {
    QStringList problems;
    ModalAnswerer boxes([&](const SeenBox&) {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            problems << problemsOf(*box);
    });
    dovarin::showMessage("Erreur de connection... Serveur non trouvé");
    dovarin::showErrorBox("Dépassement de temps de thread de terminaison");
    QTRY_COMPARE(boxes.boxes.size(), 2);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
}

void TestAccessibility::clockReadsAsTheTime() {
    MainWindowFixture f(fixedHost());
    auto* clock = f.child<QLabel>("clockLabel");
    QTRY_VERIFY_WITH_TIMEOUT(clock->text() != "00:00:00", 3000);
    QCOMPARE(accessibleText(clock, QAccessible::Name), clock->text());
    QCOMPARE(accessibleText(clock, QAccessible::Description), QString("Heure locale"));
}

// The inbox is read-only, yet the keyboard reaches it and reads it: Tab brings the focus, a caret
// shows, the keys move and select, and a screen reader follows the caret through the text
// interface, one line at a time.
void TestAccessibility::inboxReadsWithTheArrowKeys() {
    QApplication::setCursorFlashTime(0); // a steady caret: the picture does not depend on the moment
    MainWindowFixture f(fixedHost());
    auto* inbox = f.child<QPlainTextEdit>("inbox");
    dovarin::appendInboxMessage(*inbox, "premier message");
    dovarin::appendInboxMessage(*inbox, "second");
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(inbox)->textInterface();
    QVERIFY(text);
    const auto lineAtCaret = [&] {
        int start = 0, end = 0;
        return text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end).trimmed();
    };
    const auto selected = [&] {
        int start = 0, end = 0;
        if (text->selectionCount() != 1) return QString();
        text->selection(0, &start, &end);
        return text->text(start, end);
    };
    const QRect caretArea = inbox->cursorRect().adjusted(-2, -2, 2, 2);
    const QImage unfocused = inbox->viewport()->grab(caretArea).toImage();

    QTest::keyClick(f.child<QLineEdit>("addressEdit"), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), inbox);
    QVERIFY(inbox->viewport()->grab(caretArea).toImage() != unfocused); // the caret
    // Where the last message left it: at the end.
    QCOMPARE(text->cursorPosition(), text->characterCount());

    QTest::keyClick(inbox, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(text->cursorPosition(), 0);
    QCOMPARE(lineAtCaret(), "premier message");
    QTest::keyClick(inbox, Qt::Key_Right);
    QCOMPARE(text->cursorPosition(), 1);
    QTest::keyClick(inbox, Qt::Key_End);
    QCOMPARE(text->cursorPosition(), 15);
    QTest::keyClick(inbox, Qt::Key_Down);
    QCOMPARE(lineAtCaret(), QString()); // the empty line after each message
    QTest::keyClick(inbox, Qt::Key_Down);
    QCOMPARE(lineAtCaret(), "second");

    QTest::keyClick(inbox, Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(selected(), "second");
    QTest::keyClick(inbox, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), "second");
    QTest::keyClick(inbox, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(text->selectionCount(), 1);
    QCOMPARE(selected().size(), text->characterCount());

    // A message that arrives takes the caret to the end and drops the selection.
    dovarin::appendInboxMessage(*inbox, "troisième");
    QCOMPARE(text->selectionCount(), 0);
    QCOMPARE(text->cursorPosition(), text->characterCount());
    QVERIFY(inbox->isReadOnly());
    QCOMPARE(inbox->toPlainText(), QString::fromUtf8("premier message\n\nsecond\n\ntroisième\n\n"));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
