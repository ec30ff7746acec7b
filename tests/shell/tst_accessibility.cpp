// Every window as a screen reader meets it: each control a user can reach by keyboard or pointer
// has a name, every label and status panel exposes the text it shows, no container reads as a
// window of its own, and the clock reads as the time. New windows and controls are walked here
// without being listed; beside it, a table of every control's role, name, relations and states,
// and the announcements of what changes away from the focus.
#include "MainWindowFixture.h"
#include "ModalAnswerer.h"

#include "ui/Announcer.h"
#include "ui/Dialogs.h"
#include "ui/Inbox.h"
#include "ui/StatusBar.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QAccessibleAnnouncementEvent>
#endif
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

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
        // A frame is what a screen reader takes for a window: its review would stop at its edge.
        if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
            iface && iface->role() == QAccessible::Border)
            problems << name(w) + " reads as a window of its own";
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
    void everyControl_data();
    void everyControl();
    void announcedWithoutMovingTheFocus();
    void floodIsAnnouncedOncePerPeriod();
    void silentWhileAnotherProgramIsActive();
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

namespace {

// A control by its path of objectNames from its window ("serverStatusBar/section0").
QWidget* controlAt(const MainWindowFixture& f, const QString& window, const QString& path) {
    QObject* at = window == "main"    ? static_cast<QObject*>(f.window)
                  : window == "about" ? static_cast<QObject*>(f.about)
                                      : static_cast<QObject*>(f.howToUse);
    for (const QString& name : path.split('/'))
        at = at ? at->findChild<QWidget*>(name) : nullptr;
    return qobject_cast<QWidget*>(at);
}

QString objectNameOf(QAccessibleInterface* iface) {
    return iface && iface->object() ? iface->object()->objectName() : QString();
}

// The states a screen reader is told that matter here, by name.
QStringList statesOf(QAccessibleInterface* iface) {
    const QAccessible::State s = iface->state();
    QStringList names;
    if (s.disabled) names << "disabled";
    if (s.invisible) names << "invisible";
    if (s.focusable) names << "focusable";
    if (s.readOnly) names << "readOnly";
    if (s.checked) names << "checked";
    return names;
}

} // namespace

// Each control as the accessibility tree gives it: its role, its name, the label it is labelled by
// (each caption once, as its field's), the states a screen reader says, and the press action of
// the buttons. Containers read as plain containers, the status bars as status bars, the radio
// buttons inside the group that asks "Auto Clear".
void TestAccessibility::everyControl_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("labelledBy");
    QTest::addColumn<QStringList>("states");
    const auto row = [](const char* tag, const char* window, const char* path, QAccessible::Role role,
                        const QString& name, const char* labelledBy, const QStringList& states) {
        QTest::newRow(tag) << window << path << int(role) << name << labelledBy << states;
    };
    const QStringList none;
    const QStringList focusable{"focusable"};
    const QStringList disabled{"disabled", "focusable"};
    row("address field", "main", "addressEdit", QAccessible::EditableText, "IP serveur local", "addressLabel", focusable);
    const QStringList text{"readOnly"};
    row("address caption", "main", "addressLabel", QAccessible::StaticText, "IP serveur local", "", text);
    row("local name", "main", "localNameEdit", QAccessible::EditableText, "Nom serveur local", "localNameLabel",
        {"disabled"});
    row("inbox", "main", "inbox", QAccessible::EditableText, "Boîte de Réception", "inboxLabel,serverPanel",
        {"focusable", "readOnly"});
    // A panel is named by the half it is in, as any container.
    row("address panel", "main", "addressPanel", QAccessible::Client, "SERVEUR LOCAL", "serverPanel", none);
    row("local name panel", "main", "localNamePanel", QAccessible::Client, "SERVEUR LOCAL", "serverPanel",
        {"disabled"});
    // The flat buttons never take the focus, as designed.
    row("Activer", "main", "activateButton", QAccessible::PushButton, "Activer", "serverPanel", none);
    row("Désactiver", "main", "deactivateButton", QAccessible::PushButton, "Désactiver", "serverPanel",
        {"disabled"});
    row("server status bar", "main", "serverStatusBar", QAccessible::StatusBar, "SERVEUR LOCAL", "serverPanel",
        none);
    row("server state", "main", "serverStatusBar/section0", QAccessible::StaticText, "Désactivé", "", text);
    row("peer count", "main", "serverStatusBar/section1", QAccessible::StaticText, "0 Clients connecté(s)", "",
        text);
    row("remote name", "main", "remoteNameEdit", QAccessible::EditableText, "Nom serveur distant",
        "remoteNameLabel", focusable);
    row("remote address", "main", "remoteAddressEdit", QAccessible::EditableText, "IP Serveur distant",
        "remoteAddressLabel", focusable);
    row("message box", "main", "messageEdit", QAccessible::EditableText, "Exprimez-vous ici!",
        "messageLabel,clientPanel", disabled);
    row("send", "main", "sendButton", QAccessible::PushButton, "Envoyer", "clientPanel", {"invisible"});
    row("Auto Clear", "main", "autoClearGroup", QAccessible::Grouping, "Auto Clear", "clientPanel", none);
    // The question the buttons answer labels them.
    row("Oui", "main", "autoClearGroup/autoClearOn", QAccessible::RadioButton, "Oui", "autoClearGroup",
        {"focusable", "checked"});
    row("Non", "main", "autoClearGroup/autoClearOff", QAccessible::RadioButton, "Non", "autoClearGroup", focusable);
    row("Connecter", "main", "connectButton", QAccessible::PushButton, "Connecter", "clientPanel", disabled);
    row("Déconnecter", "main", "disconnectButton", QAccessible::PushButton, "Déconnecter", "clientPanel",
        {"disabled"});
    row("client status bar", "main", "clientStatusBar", QAccessible::StatusBar, "CLIENT", "clientPanel", none);
    row("clock panel", "main", "clockPanel", QAccessible::Client, "CLIENT", "clientPanel", none);
    row("clock", "main", "clockLabel", QAccessible::StaticText, "00:00:00", "clockCaption", text);
    row("About's icon", "about", "iconPicture", QAccessible::Graphic, "Icône de Dovarin", "", text);
    row("About's photo", "about", "photo", QAccessible::Graphic, "Photo de Dovarin", "", text);
    row("About's Fermer", "about", "closeButton", QAccessible::PushButton, "Fermer", "", focusable);
    row("How-to footer", "howToUse", "footerPanel", QAccessible::Client, "", "", none);
    row("How-to Fermer", "howToUse", "footerPanel/closeButton", QAccessible::PushButton, "Fermer", "", focusable);
}

void TestAccessibility::everyControl() {
    QFETCH(QString, window);
    QFETCH(QString, path);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, labelledBy);
    QFETCH(QStringList, states);
    MainWindowFixture f(fixedHost(), true);
    if (window == "about") f.about->show();
    if (window == "howToUse") f.howToUse->show();
    QWidget* w = controlAt(f, window, path);
    QVERIFY2(w, qPrintable(path));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Role(role));
    if (path != "clockLabel") QCOMPARE(iface->text(QAccessible::Name), name);
    QStringList labels;
    for (const auto& [label, relation] : iface->relations(QAccessible::Label))
        labels << objectNameOf(label); // its caption, then the group box it is in
    QCOMPARE(labels.join(','), labelledBy);
    // Each caption labels its field and nothing else, and is then no stray text of its panel.
    if (labelledBy.endsWith("Label") || labelledBy.contains("Label,") || labelledBy.startsWith("clockCaption")) {
        QAccessibleInterface* caption =
            QAccessible::queryAccessibleInterface(controlAt(f, window, labelledBy.section(',', 0, 0)));
        QStringList labelled;
        for (const auto& [target, relation] : caption->relations(QAccessible::Labelled))
            labelled << objectNameOf(target);
        QCOMPARE(labelled, QStringList{w->objectName()});
    }
    QStringList shown = statesOf(iface);
    for (const char* state : {"disabled", "invisible", "focusable", "readOnly", "checked"})
        QVERIFY2(shown.contains(state) == states.contains(state), qPrintable(QString(state) + ": " + shown.join(',')));
    // The status bars' panels are read as part of their bar.
    if (path.contains("StatusBar/")) {
        QCOMPARE(iface->relations(QAccessible::Labelled).size(), 1);
        QCOMPARE(iface->relations(QAccessible::Labelled).first().first->role(), QAccessible::StatusBar);
    }
    // The buttons that can be pressed offer the press a screen reader or a switch device uses.
    if (QAccessible::Role(role) == QAccessible::PushButton) {
        const QStringList actions = iface->actionInterface()->actionNames();
        QCOMPARE(actions.contains(QAccessibleActionInterface::pressAction()), w->isEnabled());
    }
}

namespace {

// What is announced, and how it reaches the screen reader with the Qt the test runs on: from
// Qt 6.8 an announcement event, before it a notification shown with the text as its name.
struct Heard {
    QStringList announced;
    QStringList reached; // by the screen reader's way
    static inline QStringList events;
    static void handler(QAccessibleEvent* event) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        if (event->type() == QAccessible::Announcement)
            events << static_cast<QAccessibleAnnouncementEvent*>(event)->message();
#else
        (void)event;
#endif
    }
    explicit Heard(QWidget* window) {
        events.clear();
        QAccessible::installUpdateHandler(&Heard::handler);
        QObject::connect(dovarin::Announcer::of(window), &dovarin::Announcer::announced, window,
                         [this, window](const QString& text) {
                             announced << text;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
                             if (!events.isEmpty()) reached << events.takeLast();
#else
                             for (QWidget* w : window->findChildren<QWidget*>()) {
                                 QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
                                 if (iface->role() == QAccessible::Notification && w->isVisible() &&
                                     w->focusPolicy() == Qt::NoFocus)
                                     reached << iface->text(QAccessible::Name);
                             }
#endif
                         });
    }
    ~Heard() { QAccessible::installUpdateHandler(nullptr); }
};

} // namespace

// A status text and a line that change while the focus is in another field reach the screen
// reader together, in one polite announcement; the focus stays where it was.
void TestAccessibility::announcedWithoutMovingTheFocus() {
    MainWindowFixture f(fixedHost(), true);
    Heard heard(f.window);
    auto* field = f.child<QLineEdit>("remoteNameEdit");
    focusOn(field);
    f.child<dovarin::StatusBar>("serverStatusBar")->setPanelText(1, "1 Clients connecté(s)");
    dovarin::appendInboxMessage(*f.child<QPlainTextEdit>("inbox"), "pierre (12:00:00)>>> Salut\r");
    const QStringList expected{QString::fromUtf8("1 Clients connecté(s). pierre (12:00:00)>>> Salut␍")};
    QTRY_COMPARE(heard.announced, expected);
    QCOMPARE(heard.reached, expected);
    QCOMPARE(QApplication::focusWidget(), field);
    // A text shown again, as it already reads, is no change.
    f.child<dovarin::StatusBar>("serverStatusBar")->setPanelText(1, "1 Clients connecté(s)");
    QTest::qWait(dovarin::Announcer::kPeriodMs + 300);
    QCOMPARE(heard.announced.size(), 1);
}

// 300 peers arrive and send a line each over 3 s: what is said keeps up with the window, one
// announcement a period at most, each with the count at its time, how many lines came since the
// last one and the last of them; no line is left uncounted, and a long line is cut.
void TestAccessibility::floodIsAnnouncedOncePerPeriod() {
    MainWindowFixture f(fixedHost(), true);
    Heard heard(f.window);
    auto* bar = f.child<dovarin::StatusBar>("serverStatusBar");
    auto* inbox = f.child<QPlainTextEdit>("inbox");
    int sent = 0;
    QTimer peers;
    QObject::connect(&peers, &QTimer::timeout, [&] {
        ++sent;
        bar->setPanelText(1, QString::number(sent) + " Clients connecté(s)");
        dovarin::appendInboxMessage(*inbox, QString("pair%1 (12:00:00)>>> ").arg(sent) + QString(300, 'x'));
        if (sent == 300) peers.stop();
    });
    QElapsedTimer flood;
    flood.start();
    peers.start(10);
    QTRY_COMPARE_WITH_TIMEOUT(sent, 300, 20000);
    const QRegularExpression last("^300 Clients connecté\\(s\\)\\. \\d+ nouveaux messages\\. pair300 ");
    QTRY_VERIFY_WITH_TIMEOUT(!heard.announced.isEmpty() && last.match(heard.announced.last()).hasMatch(),
                             dovarin::Announcer::kPeriodMs + 2000);
    // One a period at most while they came, the first at once, and the last after them.
    QVERIFY2(heard.announced.size() <= int(flood.elapsed() / dovarin::Announcer::kPeriodMs) + 2,
             qPrintable(heard.announced.join('\n')));
    int counted = 0;
    for (const QString& text : heard.announced) {
        QVERIFY2(text.size() < 300, qPrintable(text)); // the count, the tally and a cut line
        const QRegularExpressionMatch many = QRegularExpression("(\\d+) nouveaux messages").match(text);
        counted += many.hasMatch() ? many.captured(1).toInt() : 1;
    }
    QCOMPARE(counted, 300);
    QCOMPARE(heard.reached, heard.announced);
    qInfo("%d announcements for 300 peers and lines over %lld ms; the last: %s", int(heard.announced.size()),
          flood.elapsed(), qPrintable(heard.announced.last()));
}

// While the user is in another program, the desktop notification tells of a line: the screen
// reader is not told it a second time. Back in the window, the next change is said.
void TestAccessibility::silentWhileAnotherProgramIsActive() {
    MainWindowFixture f(fixedHost(), true);
    Heard heard(f.window);
    auto* inbox = f.child<QPlainTextEdit>("inbox");
    QApplication::setActiveWindow(nullptr); // as when another program's window takes the activation
    QVERIFY(!QApplication::activeWindow());
    dovarin::appendInboxMessage(*inbox, "pierre (12:00:00)>>> absent");
    QTest::qWait(dovarin::Announcer::kGatherMs + 300);
    QVERIFY2(heard.announced.isEmpty(), qPrintable(heard.announced.join('\n')));
    QApplication::setActiveWindow(f.window);
    QCOMPARE(QApplication::activeWindow(), f.window);
    dovarin::appendInboxMessage(*inbox, "pierre (12:00:00)>>> revenu");
    QTRY_COMPARE(heard.announced, QStringList{"pierre (12:00:00)>>> revenu"});
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
