/*
 * Builds the main window and checks its layout, start state, menus, keyboard walk, clock and
 * message boxes from the outside. Every test but the message box one makes its own
 * MainWindowFixture from fixedHost() or a changed copy of it, then finds controls by object name,
 * so renaming a control breaks tests here. A _data function fills a table, and the test function
 * of the same name runs once per row, on a new window each time.
 */
#include "CueRecorder.h"
#include "MainWindowFixture.h"
#include "ModalAnswerer.h"

#include "core/LocalTime.h"
#include "ui/Dialogs.h"
#include "ui/StatusBar.h"

#include <QAccessible>
#include <QGlyphRun>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <QTimer>

using dovarin::StatusBar;

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void windowFrame();
    void controlPlaces_data();
    void controlPlaces();
    void startState_data();
    void startState();
    void chatStateAtStart();
    void identityFilled();
    void ownNameUnresolvable();
    void menus();
    void resizeRefused();
    void clockTicks();
    void accessibleNames_data();
    void accessibleNames();
    void inboxDrawsControlPictures();
    void altASharedByButtonAndMenu();
    void keyboardOrder_data();
    void keyboardOrder();
    void messageBoxes();
    void exitCloses();

private:
    // Owned by the test object and replaced for each run, data rows included, so no run inherits
    // the recorder of another.
    CueRecorder* cues_ = nullptr;
};

// Runs before the test body, so the recorder already exists while the fixture builds the window,
// and it is still there when the fixture goes out of scope.
void TestMainWindow::init() {
    cues_ = new CueRecorder;
}

// Qt Test calls this after a failed check too, so the recorder is freed however the test function
// ended.
void TestMainWindow::cleanup() {
    delete cues_;
}

void TestMainWindow::windowFrame() {
    MainWindowFixture f(fixedHost());
    QCOMPARE(f.window->objectName(), QString("mainWindow"));
    QCOMPARE(f.window->windowTitle(), QString("Dovarin!"));
    // The central widget is measured because the window's own height can also take in the menu
    // bar. The width agrees with the panel rows below: the client panel starts at 336 and is 336
    // wide, which makes 672.
    QCOMPARE(f.window->centralWidget()->size(), QSize(672, 510));
    // Equal limits are what fix the size of the window; resizeRefused checks the effect.
    QCOMPARE(f.window->minimumSize(), f.window->maximumSize());
    QCOMPARE(f.window->pos(), QPoint(234, 99));
    QVERIFY(!f.window->windowIcon().isNull());
    QVERIFY(!f.about->isVisible());
    QVERIFY(!f.howToUse->isVisible());
}

// Places are relative to the parent widget, as QWidget::pos() gives them, except for the two radio
// buttons, whose rows use the coordinates of the client panel. A size of -1 by -1 marks a label
// whose size isn't pinned, only its corner.
void TestMainWindow::controlPlaces_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::newRow("serverPanel") << "serverPanel" << QRect(0, 0, 321, 510);
    QTest::newRow("inbox") << "inbox" << QRect(8, 120, 305, 305);
    QTest::newRow("addressPanel") << "addressPanel" << QRect(16, 24, 137, 61);
    QTest::newRow("addressEdit") << "addressEdit" << QRect(8, 28, 121, 24);
    QTest::newRow("localNamePanel") << "localNamePanel" << QRect(168, 24, 145, 61);
    QTest::newRow("localNameEdit") << "localNameEdit" << QRect(3, 28, 134, 22);
    QTest::newRow("activateButton") << "activateButton" << QRect(9, 446, 88, 40);
    QTest::newRow("deactivateButton") << "deactivateButton" << QRect(184, 446, 129, 40);
    QTest::newRow("serverStatusBar") << "serverStatusBar" << QRect(2, 489, 317, 19);
    QTest::newRow("clientPanel") << "clientPanel" << QRect(336, 0, 336, 510);
    QTest::newRow("remoteNamePanel") << "remoteNamePanel" << QRect(24, 24, 161, 61);
    QTest::newRow("remoteNameEdit") << "remoteNameEdit" << QRect(8, 28, 145, 22);
    QTest::newRow("remoteAddressPanel") << "remoteAddressPanel" << QRect(200, 24, 129, 61);
    QTest::newRow("remoteAddressEdit") << "remoteAddressEdit" << QRect(8, 28, 113, 24);
    QTest::newRow("messageEdit") << "messageEdit" << QRect(9, 120, 319, 257);
    QTest::newRow("sendButton") << "sendButton" << QRect(10, 384, 60, 41);
    QTest::newRow("clockPanel") << "clockPanel" << QRect(128, 385, 89, 49);
    QTest::newRow("autoClearGroup") << "autoClearGroup" << QRect(248, 378, 80, 57);
    QTest::newRow("autoClearOn") << "autoClearOn" << QRect(256, 395, 50, 17);
    QTest::newRow("autoClearOff") << "autoClearOff" << QRect(256, 412, 50, 17);
    QTest::newRow("connectButton") << "connectButton" << QRect(8, 446, 113, 40);
    QTest::newRow("disconnectButton") << "disconnectButton" << QRect(224, 446, 105, 40);
    QTest::newRow("clientStatusBar") << "clientStatusBar" << QRect(2, 489, 332, 19);
    QTest::newRow("inboxLabel") << "inboxLabel" << QRect(112, 96, -1, -1);
    QTest::newRow("addressLabel") << "addressLabel" << QRect(8, 12, -1, -1);
    QTest::newRow("remoteNameLabel") << "remoteNameLabel" << QRect(8, 12, -1, -1);
    QTest::newRow("remoteAddressLabel") << "remoteAddressLabel" << QRect(8, 12, -1, -1);
    QTest::newRow("messageLabel") << "messageLabel" << QRect(120, 96, -1, -1);
    QTest::newRow("clockCaption") << "clockCaption" << QRect(8, 1, -1, -1);
    QTest::newRow("clockLabel") << "clockLabel" << QRect(3, 13, -1, -1);
}

void TestMainWindow::controlPlaces() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    MainWindowFixture f(fixedHost());
    auto* w = f.child<QWidget>(name.toLatin1());
    // A failed check ends the function, so the lines below can use w without testing it again.
    QVERIFY2(w, qPrintable(name));
    // The radio buttons sit in their group, at the place designed in the client half.
    const bool inGroup = name.startsWith("autoClearO");
    // mapTo adds up the offsets between the button and the panel. For autoClearOn, (8, 17) inside
    // the group plus the group's own (248, 378) gives the (256, 395) of its row.
    QCOMPARE(inGroup ? w->mapTo(f.child<QWidget>("clientPanel"), QPoint()) : w->pos(), place.topLeft());
    // The mapped position would be the same if the button sat directly in the panel, so the parent
    // is checked separately.
    if (inGroup) QCOMPARE(w->parentWidget(), f.child<QWidget>("autoClearGroup"));
    // QRect(8, 12, -1, -1) has a width() of -1, so label rows take the other branch. There rect()
    // and geometry() are both in the parent's coordinates and can be compared directly.
    if (place.width() > 0)
        QCOMPARE(w->size(), place.size());
    else // labels size themselves, but never past their frame
        QVERIFY2(w->parentWidget()->rect().contains(w->geometry()), qPrintable(name));
}

// The flags are what isVisible() and isEnabled() report, and Qt also makes these false when a
// parent is hidden or disabled. An empty text means either that the control shows none or that
// textOf knows no text for its kind.
void TestMainWindow::startState_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("serverPanel") << "serverPanel"
                                 << "SERVEUR LOCAL" << true << true;
    QTest::newRow("clientPanel") << "clientPanel"
                                 << "CLIENT" << true << true;
    QTest::newRow("inboxLabel") << "inboxLabel"
                                << "Boîte de Réception" << true << true;
    QTest::newRow("addressLabel") << "addressLabel"
                                  << "IP serveur local" << true << true;
    QTest::newRow("localNameLabel") << "localNameLabel"
                                    << "Nom serveur local" << true << false;
    QTest::newRow("remoteNameLabel") << "remoteNameLabel"
                                     << "Nom serveur distant" << true << true;
    QTest::newRow("remoteAddressLabel") << "remoteAddressLabel"
                                        << "IP Serveur distant" << true << true;
    QTest::newRow("messageLabel") << "messageLabel"
                                  << "Exprimez-vous ici!" << true << true;
    QTest::newRow("clockCaption") << "clockCaption"
                                  << "Heure locale" << true << true;
    QTest::newRow("clockLabel") << "clockLabel"
                                << "00:00:00" << true << true;
    QTest::newRow("autoClearGroup") << "autoClearGroup"
                                    << "Auto Clear" << true << true;
    // text() keeps the ampersand that makes Alt+A the button's key. accessibleNames_data expects
    // the same button without it.
    QTest::newRow("activateButton") << "activateButton"
                                    << "&Activer" << true << true;
    QTest::newRow("deactivateButton") << "deactivateButton"
                                      << "Désactiver" << true << false;
    QTest::newRow("connectButton") << "connectButton"
                                   << "&Connecter" << true << false;
    QTest::newRow("disconnectButton") << "disconnectButton"
                                      << "Déconnecter" << true << false;
    // Hidden yet enabled: the two states are independent, so making the button visible is enough
    // to let it be clicked.
    QTest::newRow("sendButton") << "sendButton"
                                << "" << false << true;
    QTest::newRow("autoClearOn") << "autoClearOn"
                                 << "Oui" << true << true;
    QTest::newRow("autoClearOff") << "autoClearOff"
                                  << "Non" << true << true;
    QTest::newRow("addressEdit") << "addressEdit"
                                 << "192.168.1.5" << true << true;
    QTest::newRow("localNameEdit") << "localNameEdit"
                                   << "POSTE-1" << true << false;
    QTest::newRow("remoteNameEdit") << "remoteNameEdit"
                                    << "" << true << true;
    QTest::newRow("remoteAddressEdit") << "remoteAddressEdit"
                                       << "" << true << true;
    QTest::newRow("inbox") << "inbox"
                           << "" << true << true;
    QTest::newRow("messageEdit") << "messageEdit"
                                 << "" << true << false;
    QTest::newRow("addressPanel") << "addressPanel"
                                  << "" << true << true;
    QTest::newRow("remoteNamePanel") << "remoteNamePanel"
                                     << "" << true << true;
    QTest::newRow("remoteAddressPanel") << "remoteAddressPanel"
                                        << "" << true << true;
    QTest::newRow("localNamePanel") << "localNamePanel"
                                    << "" << true << false;
}

// Tries one cast per kind of widget. No kind listed derives from another, so the order doesn't
// matter, and QAbstractButton covers push and radio buttons alike. Any other widget gives a null
// QString, which compares equal to the "" in the table.
static QString textOf(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    return QString();
}

void TestMainWindow::startState() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, visible);
    QFETCH(bool, enabled);
    MainWindowFixture f(fixedHost());
    auto* w = f.child<QWidget>(name.toLatin1());
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(textOf(w), text);
    // True only if every ancestor is shown as well, so the rows expecting true also need the
    // fixture to have shown the window.
    QCOMPARE(w->isVisible(), visible);
    QCOMPARE(w->isEnabled(), enabled);
}

void TestMainWindow::chatStateAtStart() {
    MainWindowFixture f(fixedHost());
    QCOMPARE(f.serverPanel().isActive(), false);
    QCOMPARE(f.peerCount(), 0);
    QVERIFY(f.serverPanel().listeningAddress().isEmpty());
    QVERIFY(f.clientPanel().remoteAddress().isEmpty());
    auto* bar1 = f.child<StatusBar>("serverStatusBar");
    // The count is checked first because the next two lines read panels 0 and 1.
    QCOMPARE(bar1->panelCount(), 2);
    QCOMPARE(bar1->panelText(0), QString("Désactivé"));
    QCOMPARE(bar1->panelText(1), QString("0 Clients connecté(s)"));
    QCOMPARE(f.child<StatusBar>("clientStatusBar")->text(), QString());
    QVERIFY(f.child<QRadioButton>("autoClearOn")->isChecked());
    QVERIFY(!f.child<QRadioButton>("autoClearOff")->isChecked());
    // Qt gives no focus widget while none of the application's windows has the focus, so this also
    // needs the window to be active by now.
    QCOMPARE(QApplication::focusWidget(), f.child<QLineEdit>("addressEdit"));
    QCOMPARE(f.child<QLineEdit>("addressEdit")->maxLength(), 15);
    QCOMPARE(f.child<QLineEdit>("remoteNameEdit")->maxLength(), 15);
    QCOMPARE(f.child<QLineEdit>("remoteAddressEdit")->maxLength(), 15);
    QVERIFY(f.child<QPlainTextEdit>("inbox")->isReadOnly());
}

void TestMainWindow::identityFilled() {
    // The resolver's loopback alias gives way to the address of an adapter that is up.
    dovarin::HostServices host = fixedHost();
    // Everything under 127 is loopback, so other machines can't reach this one by the resolved
    // address.
    host.resolve = [](const std::string&) { return std::string("127.0.1.1"); };
    host.interfaces = [] {
        return std::vector<dovarin::NetInterface>{{"lo", "127.0.0.1", true, true},
                                                  {"eth0", "10.0.0.7", true, false}};
    };
    MainWindowFixture f(host);
    QCOMPARE(f.child<QLineEdit>("addressEdit")->text(), QString("10.0.0.7"));
    QCOMPARE(f.child<QLineEdit>("localNameEdit")->text(), QString("POSTE-1"));
}

void TestMainWindow::ownNameUnresolvable() {
    dovarin::HostServices host = fixedHost();
    // The return type has to be spelled out, since a lambda can't deduce one from {}. The
    // default-made result carries no address, and the field is then expected to stay empty.
    host.resolve = [](const std::string&) -> dovarin::LookupResult { return {}; };
    MainWindowFixture f(host);
    QCOMPARE(f.child<QLineEdit>("addressEdit")->text(), QString());
    // The rest of the start state still applies.
    QCOMPARE(f.child<QLineEdit>("localNameEdit")->text(), QString("POSTE-1"));
    QCOMPARE(f.child<StatusBar>("serverStatusBar")->panelText(0), QString("Désactivé"));
    QVERIFY(!f.child<QPushButton>("deactivateButton")->isEnabled());
    QVERIFY(!f.child<QPlainTextEdit>("messageEdit")->isEnabled());
    QVERIFY(f.child<QRadioButton>("autoClearOn")->isChecked());
}

void TestMainWindow::menus() {
    MainWindowFixture f(fixedHost());
    auto* bar = f.window->menuBar();
    QCOMPARE(bar->objectName(), QString("mainMenuBar"));
    const auto top = bar->actions();
    // Must hold before top[0] and top[1] are read; a wrong count ends the test here. The same goes
    // for the two menus below.
    QCOMPARE(top.size(), 2);
    QCOMPARE(top[0]->text(), QString("&Dovarin"));
    // Shares Alt+A with the "&Activer" button; altASharedByButtonAndMenu checks which of them gets
    // the key.
    QCOMPARE(top[1]->text(), QString("&Aide"));
    const auto dovarin = top[0]->menu()->actions();
    QCOMPARE(dovarin.size(), 1);
    QCOMPARE(dovarin[0]->objectName(), QString("exitAction"));
    QCOMPARE(dovarin[0]->text(), QString("&Exit"));
    QVERIFY(!dovarin[0]->icon().isNull());
    const auto aide = top[1]->menu()->actions();
    QCOMPARE(aide.size(), 2);
    QCOMPARE(aide[0]->objectName(), QString("howToUseAction"));
    QCOMPARE(aide[0]->text(), QString("&Comment utiliser?"));
    QCOMPARE(aide[1]->objectName(), QString("aboutAction"));
    QCOMPARE(aide[1]->text(), QString("&A Propos..."));
    // Joins both lists so that one loop covers all the entries. An ampersand in the text is a menu
    // letter and doesn't count as a shortcut, so "&Exit" still passes.
    for (QAction* a : dovarin + aide)
        QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->text()));
}

void TestMainWindow::keyboardOrder_data() {
    QTest::addColumn<bool>("messageBoxEnabled");
    QTest::addColumn<QStringList>("order");
    // Five Tabs make a full circle, and the repeated addressEdit checks that the walk wraps round.
    // autoClearOff is enabled but absent, because Qt gives an exclusive set of radio buttons a
    // single Tab stop, the checked one.
    QTest::newRow("at start") << false << QStringList{"addressEdit",       "inbox",       "remoteNameEdit",
                                                      "remoteAddressEdit", "autoClearOn", "addressEdit"};
    // Tab types a tab character in the message box, so the walk ends there.
    QTest::newRow("message box enabled") << true << QStringList{"addressEdit", "inbox", "messageEdit"};
}

// Tab goes through the fields in reading order, the inbox after the address field above it, and
// skips disabled ones; Shift+Tab comes back the same way.
void TestMainWindow::keyboardOrder() {
    QFETCH(bool, messageBoxEnabled);
    QFETCH(QStringList, order);
    MainWindowFixture f(fixedHost());
    if (messageBoxEnabled) f.child<QPlainTextEdit>("messageEdit")->setEnabled(true); // as when connected
    // The focus arrives with the activation of the window, which may need the event loop, hence
    // the wait. Each key below goes to whichever widget has the focus, so the walk must begin at a
    // known one.
    QTRY_COMPARE(QApplication::focusWidget(), f.child<QWidget>("addressEdit"));
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), order[i]);
    }
    // The walk back is made only for the start row, since the other one ends in a field that keeps
    // Tab for itself.
    if (messageBoxEnabled) return;
    // The last entry already has the focus, so the way back begins one before it: with 6 entries,
    // i runs from 4, autoClearOn, down to 0, addressEdit.
    for (int i = order.size() - 2; i >= 0; --i) {
        // Qt delivers Shift+Tab as Key_Backtab with Shift held, so the test sends that and not
        // Key_Tab.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget()->objectName(), order[i]);
    }
}

void TestMainWindow::resizeRefused() {
    MainWindowFixture f(fixedHost());
    const QSize size = f.window->size();
    // Larger than the window both ways; Qt cuts the request down to the maximum size at once, so
    // no wait is needed.
    f.window->resize(800, 700);
    QCOMPARE(f.window->size(), size);
    f.window->showMaximized();
    // Maximizing goes through the window system and may take effect later, so the size is polled
    // here.
    QTRY_COMPARE(f.window->size(), size);
    // Checked apart from the size, because a window held to its maximum size could still carry the
    // maximized state.
    QVERIFY(!(f.window->windowState() & Qt::WindowMaximized));
}

void TestMainWindow::clockTicks() {
    // Set before the window exists, so that its first tick already uses the 12-hour form with
    // these designators.
    dovarin::TimeSettings s;
    s.clock24 = false;
    s.am = "AM";
    s.pm = "PM";
    dovarin::setTimeSettings(s);
    MainWindowFixture f(fixedHost());
    // The label holds this placeholder until the first tick replaces it, so the check has to come
    // before any waiting.
    QCOMPARE(f.child<QLabel>("clockLabel")->text(), QString("00:00:00"));
    QCOMPARE(f.child<QTimer>("clockTimer")->interval(), 1000);
    // Allows three intervals for the first tick. A time in the 12-hour form ends in its
    // designator, so even at midnight the label can't read "00:00:00" again and stall the wait.
    QTRY_VERIFY_WITH_TIMEOUT(f.child<QLabel>("clockLabel")->text() != "00:00:00", 3000);
    // The clock shows the time text with its designator.
    QVERIFY2(QRegularExpression("^\\d{1,2}:\\d\\d:\\d\\d (AM|PM)$")
                 .match(f.child<QLabel>("clockLabel")->text())
                 .hasMatch(),
             qPrintable(f.child<QLabel>("clockLabel")->text()));
    // A change of settings shows at the next tick.
    s.clock24 = true;
    // Without it an hour before 10 could show one digit, and the pattern below wants two, as in
    // 09:05:07.
    s.leadingZero = true;
    dovarin::setTimeSettings(s);
    // The pattern is anchored at both ends, so the old text with AM or PM doesn't match and the
    // wait ends only once the new form is shown.
    QTRY_VERIFY_WITH_TIMEOUT(
        QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(f.child<QLabel>("clockLabel")->text()).hasMatch(),
        3000);
    dovarin::reloadTimeSettings();
}

// The edit fields are expected to carry the wording of their labels in startState_data, down to
// the capital S of "IP Serveur distant", so a change to a label has to be made in both tables.
void TestMainWindow::accessibleNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("accessible");
    QTest::newRow("addressEdit") << "addressEdit"
                                 << "IP serveur local";
    QTest::newRow("localNameEdit") << "localNameEdit"
                                   << "Nom serveur local";
    QTest::newRow("remoteNameEdit") << "remoteNameEdit"
                                    << "Nom serveur distant";
    QTest::newRow("remoteAddressEdit") << "remoteAddressEdit"
                                       << "IP Serveur distant";
    QTest::newRow("inbox") << "inbox"
                           << "Boîte de Réception";
    QTest::newRow("messageEdit") << "messageEdit"
                                 << "Exprimez-vous ici!";
    // The clock is read as the time it shows; "Heure locale" describes it.
    QTest::newRow("clockLabel") << "clockLabel"
                                << "00:00:00";
    QTest::newRow("activateButton") << "activateButton"
                                    << "Activer";
    QTest::newRow("connectButton") << "connectButton"
                                   << "Connecter";
    // Named by its half; its panels read their own texts.
    QTest::newRow("serverStatusBar") << "serverStatusBar"
                                     << "SERVEUR LOCAL";
}

void TestMainWindow::accessibleNames() {
    QFETCH(QString, name);
    QFETCH(QString, accessible);
    MainWindowFixture f(fixedHost());
    // What a screen reader is told, through the accessibility interface.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(f.child<QWidget>(name.toLatin1()));
    // Stops the test before a null interface is used. Qt's accessibility cache owns the object, so
    // it isn't deleted here.
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), accessible);
}

// A CR or NUL in a received line shows as its control picture: the inbox's font, or one Qt falls
// back to from it, must hold both, or the screen shows an empty box for each.
void TestMainWindow::inboxDrawsControlPictures() {
    MainWindowFixture f(fixedHost());
    const QFont font = f.child<QPlainTextEdit>("inbox")->font();
    // The string holds the two visible picture characters, U+240D and U+2400, not the control
    // characters themselves. Laying it out with the inbox's font makes Qt choose fallback fonts as
    // it would for text on screen.
    QTextLayout layout(QString::fromUtf8("␍␀"), font);
    // A layout has no glyphs to hand out until a line has been created between beginLayout and
    // endLayout.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int drawn = 0;
    // Text drawn from several fonts comes as several runs, and a glyph index means something only
    // in its own font, so the raw font is taken afresh for each run.
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        for (const quint32 glyph : run.glyphIndexes()) {
            // Index 0 is the glyph a font uses for characters it lacks, usually the empty box.
            QVERIFY2(glyph != 0, qPrintable(raw.familyName() + " has no glyph here"));
            // A font may list a character and yet have no outline for it, which would leave a
            // blank; the index check alone would let that pass.
            QVERIFY2(!raw.pathForGlyph(glyph).isEmpty(),
                     qPrintable(raw.familyName() + " draws nothing here"));
            ++drawn;
        }
    }
    // If the layout gave no runs, the loops would check nothing, and this count is what makes that
    // fail.
    QCOMPARE(drawn, 2);
}

void TestMainWindow::altASharedByButtonAndMenu() {
    // Declared before the fixture and so destroyed after it, which keeps it in place for the whole
    // life of the window.
    ModalAnswerer answerer; // the activation's own boxes, if any
    MainWindowFixture f(fixedHost());
    QSignalSpy clicked(f.child<QPushButton>("activateButton"), &QPushButton::clicked);
    QTest::keyClick(f.window, Qt::Key_A, Qt::AltModifier);
    QTRY_COMPARE(clicked.count(), 1);
    // The button took the key alone: no menu bar entry became active along with it.
    QVERIFY(!f.window->menuBar()->activeAction());

    // With the button out of reach the key opens the Help menu.
    f.child<QPushButton>("activateButton")->setEnabled(false);
    f.window->activateWindow(); // the activation's boxes took it away
    QVERIFY(QTest::qWaitForWindowActive(f.window));
    QTest::keyClick(f.window, Qt::Key_A, Qt::AltModifier);
    QTRY_VERIFY(f.window->menuBar()->activeAction() == f.child<QMenu>("helpMenu")->menuAction());
    // Still the one click from before, so the second key press didn't reach the disabled button.
    QCOMPARE(clicked.count(), 1);
    // An open popup menu holds the keyboard and mouse, so it is closed before the window is torn
    // down.
    f.child<QMenu>("helpMenu")->close();
}

void TestMainWindow::messageBoxes() {
    // Has to exist before the first box opens, since nobody is there to answer it during a test
    // run.
    ModalAnswerer answerer;
    dovarin::showMessage("Vérifiez que vous avez un accès réseau.");
    dovarin::showErrorBox("Dépassement de temps de thread de terminaison");
    dovarin::showErrorBox("Déjà fini.");
    // Also guards the indexes below: boxes[2] is read only once three boxes have been recorded.
    QTRY_COMPARE(answerer.boxes.size(), 3);
    QCOMPARE(answerer.boxes[0].caption, QString("Dovarin"));
    QCOMPARE(answerer.boxes[0].text, QString("Vérifiez que vous avez un accès réseau."));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::NoIcon);
    QCOMPARE(answerer.boxes[1].caption, QString("Dovarin"));
    // The text was passed without a full stop and is expected with one. "Déjà fini." came with its
    // own and must not gain a second, which is what the third box checks.
    QCOMPARE(answerer.boxes[1].text, QString("Dépassement de temps de thread de terminaison."));
    QCOMPARE(answerer.boxes[1].icon, QMessageBox::Critical);
    QCOMPARE(answerer.boxes[2].text, QString("Déjà fini."));
}

// Goes through the menu action and not through close(), so the link between the two is tested. The
// window is read again afterwards, so closing may hide it but must not delete it at once.
void TestMainWindow::exitCloses() {
    MainWindowFixture f(fixedHost());
    f.child<QAction>("exitAction")->trigger();
    QVERIFY(!f.window->isVisible());
}

// Creates the QApplication that widgets need before any test runs; the plain QCoreApplication of a
// guiless main would not do.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
