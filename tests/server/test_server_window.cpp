// The local server half of the real main window, offscreen, with raw peers on 127.0.0.1:8080
// inside a private network namespace.
#include "CueRecorder.h"
#include "HeldCues.h"
#include "MainWindowFixture.h"
#include "ModalAnswerer.h"
#include "NetTestSupport.h"
#include "RawPeer.h"

#include "core/ChatLine.h"
#include "desktop/UnreadAlerts.h"
#include "net/Handover.h"
#include "ui/Announcer.h"
#include "ui/Dialogs.h"
#include "ui/StatusBar.h"

#include <QAccessible>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using dovarin::Cue;
using nettest::RawListener;
using nettest::RawPeer;

namespace {

// These texts are compared in full with what the window shows, so a change of wording in the
// window has to be repeated here. "En attante de connexion..." stands for listening with nobody
// counted, "Activé" for at least one peer counted.
const QString kInactive = QStringLiteral("Désactivé");
const QString kWaiting = QStringLiteral("En attante de connexion...");
const QString kActive = QStringLiteral("Activé");
// Box callbacks compare the box text with this to pick out the box of a stop that timed out; with
// any other text they return at once and their checks do not run.
const QString kServerBusy = QStringLiteral("Le Serveur est utilisé. Avisez le(s) Client(s)");

// Reads the live status bar at each call, so it can be polled by QTRY_COMPARE. Panel 0 holds the
// server's state and panel 1 the number of peers.
QString panel(const MainWindowFixture& f, int i) {
    return f.child<dovarin::StatusBar>("serverStatusBar")->panelText(i);
}
// The wording is the same for every number: 0 gives "0 Clients connecté(s)" and 1 gives "1 Clients
// connecté(s)".
QString countText(int n) {
    return QString::number(n) + " Clients connecté(s)";
}
// Each received line appears as its text and two line feeds, so "un" and then "deux" read
// "un\n\ndeux\n\n".
QString inboxText(const MainWindowFixture& f) {
    return f.child<QPlainTextEdit>("inbox")->toPlainText();
}

// The left half in its inactive state.
void verifyInactive(const MainWindowFixture& f) {
    // A QVERIFY or QCOMPARE that fails in a helper returns from the helper only: the test is
    // marked as failed, but the calling slot goes on.
    dovarin::MainWindow& w = *f.window;
    QCOMPARE(panel(f, 0), kInactive);
    // isHidden() matters here because a stop that timed out can leave the button hidden, a state
    // that must not pass for inactive.
    QVERIFY(!child<QPushButton>(w, "activateButton")->isHidden());
    QVERIFY(child<QPushButton>(w, "activateButton")->isEnabled());
    QVERIFY(!child<QPushButton>(w, "deactivateButton")->isEnabled());
    QVERIFY(child<QFrame>(w, "addressPanel")->isEnabled());
    QVERIFY(!serverPanelOf(w).isActive());
}

// Clicks through the real widgets and checks the result at once, without running the event loop in
// between: the state, the buttons and the locked address must all be set by the time the click
// returns. Nobody can be counted yet, so the state is "waiting".
void activate(MainWindowFixture& f, const QString& address = "127.0.0.1") {
    f.child<QLineEdit>("addressEdit")->setText(address);
    f.child<QPushButton>("activateButton")->click();
    QCOMPARE(panel(f, 0), kWaiting);
    QVERIFY(f.serverPanel().isActive());
    QVERIFY(!f.child<QPushButton>("activateButton")->isEnabled());
    QVERIFY(f.child<QPushButton>("deactivateButton")->isEnabled());
    QVERIFY(!f.child<QFrame>("addressPanel")->isEnabled());
}

// How a peer ends once it has sent its bytes.
enum class PeerEnd { Stays, Closes, Resets };

// The cast to int lets QCOMPARE compare the result with plain int literals, since it wants both
// sides of one type.
int countOf(const std::vector<Cue>& kinds, Cue c) {
    return int(std::count(kinds.begin(), kinds.end(), c));
}

// To be called from the UI thread, as it compares each cue's thread with the caller's.
bool allOnPeerThreads(const std::vector<RequestedCue>& cues) {
    for (const auto& c : cues)
        if (c.thread == QThread::currentThread()) return false;
    // An empty list fails, so a test that recorded no cue at all cannot pass by having nothing to
    // check.
    return !cues.empty();
}

} // namespace
// QFETCH and addColumn carry the enum in a QVariant, which needs this declaration. It has to stand
// at global scope, outside the unnamed namespace, and before the first use.
Q_DECLARE_METATYPE(PeerEnd)

class TestServerWindow : public QObject {
    Q_OBJECT
private slots:
    void peersComeAndGo();
    void floodOfPeersIsAnnouncedOncePerPeriod();
    // Qt Test runs a slot ending in _data first, to fill the rows, and then the slot of the same
    // name without the ending once for each row.
    void receivedLines_data();
    void receivedLines();
    void linesOfOneSegmentEachAfterTheCueOfTheLast();
    void controlCharactersLeaveTheInboxReadable();
    void burstIsPaintedOnceItEnds();
    void lineLandsAtEndAndDropsSelection();
    void lineArrivesWhileMessageBoxIsOpen();
    void overLongLineEndsOnlyItsConnection();
    void deactivateWithNoPeer();
    void focusGoesOnWhenTheAddressLocks();
    void deactivateWithPeersTakesTimeOutPath();
    void secondTimeOutShowsErrorBox();
    void connectionServedAfterDeactivationIsNotShown();
    void activationFailureKeepsWindowAndInbox_data();
    void activationFailureKeepsWindowAndInbox();
    void everyActivationListensOnFieldAddress();
    void destroyingWindowWithPeersEndsThemWithinBound_data();
    void destroyingWindowWithPeersEndsThemWithinBound();
};

// Two peers come and go one at a time. Each step waits for the count before the next begins, which
// is what makes the exact order of the four cues predictable.
void TestServerWindow::peersComeAndGo() {
    CueRecorder cues;
    MainWindowFixture f;
    ModalAnswerer answerer;
    activate(f);

    // Held by pointer so that reset() can end the connection in the middle of the test.
    auto a = std::make_unique<RawPeer>();
    QVERIFY(a->isConnected());
    QTRY_COMPARE(panel(f, 1), countText(1));
    // Checked without waiting, right after the count: the state and the count have to change in
    // the same turn of the UI thread.
    QCOMPARE(panel(f, 0), kActive);
    // Waited for apart from the panel, because the cue is requested on the peer's thread and may
    // come a moment after the count is shown.
    QTRY_COMPARE(cues.kinds(), std::vector<Cue>{Cue::Connected});

    auto b = std::make_unique<RawPeer>();
    QTRY_COMPARE(panel(f, 1), countText(2));
    QCOMPARE(panel(f, 0), kActive);

    b.reset(); // one of two leaves, having sent nothing
    QTRY_COMPARE(panel(f, 1), countText(1));
    QCOMPARE(panel(f, 0), kActive);

    a.reset(); // the last leaves
    QTRY_COMPARE(panel(f, 1), countText(0));
    // Only the last departure brings back the waiting text; with one of two peers gone the state
    // had to stay "Activé".
    QCOMPARE(panel(f, 0), kWaiting);
    QCOMPARE(f.peerCount(), 0);
    QTRY_COMPARE(cues.kinds(),
                 (std::vector<Cue>{Cue::Connected, Cue::Connected, Cue::Disconnected, Cue::Disconnected}));
    QVERIFY(allOnPeerThreads(cues.cues()));
    QCOMPARE(inboxText(f), QString());
    QVERIFY(answerer.boxes.isEmpty());
}

// 300 peers arrive at once and each sends a line: a screen reader is told one announcement every
// 2 s at most, each with the count at its time and how many lines came since the last one; the
// last has the count of 300 and the last line, and no line goes uncounted.
void TestServerWindow::floodOfPeersIsAnnouncedOncePerPeriod() {
    CueRecorder cues;
    MainWindowFixture f;
    ModalAnswerer answerer;
    QStringList announced;
    QObject::connect(dovarin::Announcer::of(f.window), &dovarin::Announcer::announced, f.window,
                     [&](const QString& text) { announced << text; });
    activate(f);
    // Waiting for this first announcement also makes sure that the one removed from the list
    // further down is the server's state and not one of the flood.
    QTRY_COMPARE(announced.size(), 1); // the server's state, once it listens
    constexpr int kPeers = 300;
    std::vector<RawPeer> peers;
    std::atomic<bool> sent{false};
    QElapsedTimer flood;
    flood.start();
    // The peers connect from a thread of their own, so the UI thread stays free to run the event
    // loop and serve them while they arrive.
    std::thread crowd([&] {
        for (int i = 0; i < kPeers; ++i) {
            peers.emplace_back();
            peers.back().sendLine(QByteArray("pair") + QByteArray::number(i + 1));
        }
        sent = true;
    });
    // A failed check returns from the slot early, and destroying a thread not yet joined would end
    // the process. Declared last, the guard joins before the peers and the flag that the thread
    // uses are destroyed.
    const auto joinCrowd = qScopeGuard([&] { crowd.join(); });
    QTRY_VERIFY_WITH_TIMEOUT(sent && inboxText(f).count("pair") == kPeers, 60000);
    const qint64 lasted = flood.elapsed();
    // The last lines may still be waiting for their period to end, so the wait is one whole period
    // plus a margin of 2 s.
    QTRY_VERIFY_WITH_TIMEOUT(announced.last().startsWith(countText(kPeers)) &&
                                 announced.last().contains(QRegularExpression("pair\\d+$")),
                             dovarin::Announcer::kPeriodMs + 2000);
    announced.removeFirst();
    // The division drops the remainder and 2 is added for the announcements at either end. With a
    // period of 2000 ms, a flood of 5000 ms allows 2 + 2 = 4 announcements.
    QVERIFY2(announced.size() <= int(lasted / dovarin::Announcer::kPeriodMs) + 2, qPrintable(announced.join('\n')));
    int lines = 0;
    for (const QString& text : announced) {
        const QRegularExpressionMatch many = QRegularExpression("(\\d+) nouveaux messages").match(text);
        // An announcement with "7 nouveaux messages" adds 7. One without such a number adds 1 if
        // it carries a line's text, such as "pair12", and 0 if it only gives the count of peers.
        lines += many.hasMatch() ? many.captured(1).toInt() : int(text.contains("pair"));
    }
    QCOMPARE(lines, kPeers);
    qInfo("300 peers, one line each, over %lld ms: %d announcements, the last \"%s\"", lasted,
          int(announced.size()), qPrintable(announced.last()));
}

// Each row gives the raw bytes, how the peer ends, the exact text of the whole inbox afterwards
// and the number of received cues, which is also the number of entries.
void TestServerWindow::receivedLines_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<PeerEnd>("then");
    QTest::addColumn<QString>("inbox");
    QTest::addColumn<int>("receivedCues");

    QTest::newRow("example line, 31 bytes") << QByteArray("POSTE-1 (14:05:09)>>> Bonjour\r\n")
                                            << PeerEnd::Stays << "POSTE-1 (14:05:09)>>> Bonjour\n\n"
                                            << 1;
    // An empty line is still a message: it makes an entry with no text and plays its cue.
    QTest::newRow("CR LF alone") << QByteArray("\r\n") << PeerEnd::Stays << "\n\n" << 1;
    QTest::newRow("rich text shown literally")
        << QByteArray("A (1)>>> <b>gras</b> <img src=x> &amp; <a href=\"y\">z</a>\r\n") << PeerEnd::Stays
        << "A (1)>>> <b>gras</b> <img src=x> &amp; <a href=\"y\">z</a>\n\n"
        << 1;
    // The bytes E9, 80 and 9C are é, € and œ in Windows-1252. Read as Latin-1 the last two would
    // be control characters, and as UTF-8 all three would be invalid.
    QTest::newRow("Windows-1252 bytes")
        << QByteArray("caf\xE9 \x80 \x9C\r\n") << PeerEnd::Stays << QString::fromUtf8("café € œ\n\n") << 1;
    // The second line ends in a bare LF, which has to end a line just as CR LF does.
    QTest::newRow("two lines, two entries")
        << QByteArray("un\r\ndeux\n") << PeerEnd::Stays << "un\n\ndeux\n\n"
        << 2;
    // A CR inside a line and a NUL stay in their line, each shown as its symbol.
    QTest::newRow("CR and NUL keep one line each")
        << QByteArray("deux\rtrois\r\nun\r\r\navant\0apres\r\nsuivant\r\n", 39) << PeerEnd::Stays
        << QString::fromUtf8("deux␍trois\n\nun␍\n\navant␀apres\n\nsuivant\n\n") << 4;
    // What a peer sent last before closing is kept, not replaced by an empty line.
    QTest::newRow("closed in the middle of a line")
        << QByteArray("sans fin") << PeerEnd::Closes << "sans fin\n\n"
        << 1;
    // A reset cuts what was on its way: its start shows, marked as cut.
    QTest::newRow("reset in the middle of a line")
        << QByteArray("un\r\nCUT-BY-RESET half of a lo") << PeerEnd::Resets
        << QString::fromUtf8("un\n\n[message coupé] CUT-BY-RESET half of a lo…\n\n") << 2;
    // The reset comes after the line feed, so there is no unfinished text and no entry marked as
    // cut may appear.
    QTest::newRow("reset after a whole line") << QByteArray("un\r\n") << PeerEnd::Resets << "un\n\n" << 1;
    // As a client aborting a failed send leaves it: the mark survives the notification's cut.
    QTest::newRow("reset after a 4,096-byte piece")
        << QByteArray(4096, 'x') << PeerEnd::Resets
        << QString::fromUtf8("[message coupé] ") + QString(4096, 'x') + QString::fromUtf8("…\n\n") << 1;
}

void TestServerWindow::receivedLines() {
    QFETCH(QByteArray, sent);
    QFETCH(PeerEnd, then);
    QFETCH(QString, inbox);
    QFETCH(int, receivedCues);

    CueRecorder cues;
    MainWindowFixture f;
    ModalAnswerer answerer;
    // The spy is in place before the server listens, so no shown line can escape it.
    QSignalSpy shown(f.child<dovarin::ServerPanel>("serverPanel"), &dovarin::ServerPanel::lineShown);
    activate(f);
    RawPeer peer;
    // The peer is counted before it sends, so a row that closes or resets tests what becomes of
    // its bytes and not a connection that ended before it was served.
    QTRY_COMPARE(panel(f, 1), countText(1));

    QVERIFY(peer.send(sent));
    if (then == PeerEnd::Closes) peer.close();
    if (then == PeerEnd::Resets) peer.reset();
    QTRY_COMPARE(inboxText(f), inbox);
    QTRY_COMPARE(countOf(cues.kinds(), Cue::Received), receivedCues);
    QVERIFY(allOnPeerThreads(cues.cues()));
    if (then != PeerEnd::Stays) QTRY_COMPARE(panel(f, 1), countText(0));
    // The notification gets each line as the inbox shows it.
    QStringList told;
    // Rebuilds the inbox from the signal's arguments. The arguments "un" and "deux" give
    // "un\n\ndeux\n\n", so a line missing, doubled or out of order shows up in the comparison
    // below.
    for (const QList<QVariant>& args : shown)
        told << args.at(0).toString() + "\n\n";
    QCOMPARE(told.join(QString()), inbox);
    for (const QString& line : told) {
        // The notification may shorten a long line, as the row of 4,096 bytes makes it do, but the
        // mark at the start has to survive so that the user still learns that the message was cut.
        if (line.startsWith(QString::fromUtf8("[message coupé]")))
            QVERIFY(dovarin::UnreadAlerts::notificationText(line).startsWith(
                QString::fromUtf8("[message coupé] ")));
    }
    QVERIFY(answerer.boxes.isEmpty());
}

// Three lines arrive in one send, so their arrival cannot space them out; only the held cue can.
// The test lets one cue pass at a time and checks that exactly one more line appears.
void TestServerWindow::linesOfOneSegmentEachAfterTheCueOfTheLast() {
    HeldCues cues;
    cues.hold(Cue::Received);
    MainWindowFixture f;
    // A peer thread stuck in a held cue could not end while the window is being destroyed.
    // Declared after the fixture, the guard runs before the fixture's destructor, even when a
    // check fails.
    auto release = qScopeGuard([&] { cues.releaseAll(); }); // before the window goes
    ModalAnswerer answerer;
    activate(f);
    RawPeer peer;
    QTRY_COMPARE(panel(f, 1), countText(1));

    QVERIFY(peer.send("un\r\ndeux\r\ntrois\r\n"));
    const QStringList expected{"un\n\n", "un\n\ndeux\n\n", "un\n\ndeux\n\ntrois\n\n"};
    for (int i = 0; i < 3; ++i) {
        QTRY_COMPARE(inboxText(f), expected[i]);
        QTRY_COMPARE(cues.count(Cue::Received), i + 1);
        // While this line's cue plays, the next line waits in the connection.
        QTest::qWait(100);
        // The wait just before runs the event loop, so a line handed over too early would be in
        // the inbox by now. With i = 1 the inbox must still be "un\n\ndeux\n\n", without "trois".
        QCOMPARE(inboxText(f), expected[i]);
        cues.passOne(Cue::Received);
    }

    const auto requests = cues.requests();
    // One connected cue and three received cues. The peer is still there, so there is no
    // disconnected cue.
    QCOMPARE(requests.size(), std::size_t(4));
    QCOMPARE(requests[0].cue, Cue::Connected);
    for (const auto& r : requests) {
        QVERIFY(r.thread != QThread::currentThread());
        QCOMPARE(r.thread, requests[0].thread); // all on that peer's own thread
    }
}

// A screen reader reads the inbox through the accessibility interface, and a paste target that
// takes C strings reads the clipboard up to the first NUL: both must get every line.
void TestServerWindow::controlCharactersLeaveTheInboxReadable() {
    CueRecorder cues;
    MainWindowFixture f;
    ModalAnswerer answerer;
    activate(f);
    RawPeer peer;
    QTRY_COMPARE(panel(f, 1), countText(1));
    // The length is given because the text holds a NUL, at which a plain C string would end: 5 + 1
    // + 5 + 2 bytes for the first line and 7 + 2 for the second make 22.
    QVERIFY(peer.send(QByteArray("avant\0apres\r\nsuivant\r\n", 22)));
    const QString shown = QString::fromUtf8("avant␀apres\n\nsuivant\n\n");
    QTRY_COMPARE(inboxText(f), shown);

    auto* inbox = f.child<QPlainTextEdit>("inbox");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(inbox);
    QVERIFY(iface && iface->textInterface());
    QString read = iface->textInterface()->text(0, iface->textInterface()->characterCount());
    // Accessible text may separate paragraphs with U+2029 where toPlainText() gives a line feed;
    // bringing both to one form lets them be compared.
    read.replace(QChar::ParagraphSeparator, '\n');
    QCOMPARE(read, shown);
    QVERIFY(!read.contains(QChar(0)));

    inbox->setFocus();
    QTRY_VERIFY(inbox->hasFocus());
    QTest::keyClick(inbox, Qt::Key_A, Qt::ControlModifier); // "Tout sélectionner"
    QTest::keyClick(inbox, Qt::Key_C, Qt::ControlModifier); // "Copier"
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY2(copied.startsWith(QString::fromUtf8("avant␀apres")) && copied.contains("suivant"),
             qPrintable(copied));
    // The symbol ␀ is a character of its own, U+2400, so it does not end a C string as U+0000
    // would.
    QVERIFY(!copied.contains(QChar(0)));
    QVERIFY(answerer.boxes.isEmpty());
}

// A burst repaints the inbox once a period instead of once a line; its last lines are painted
// all the same, shortly after it ends.
void TestServerWindow::burstIsPaintedOnceItEnds() {
    CueRecorder cues;
    MainWindowFixture f;
    ModalAnswerer answerer;
    activate(f);
    RawPeer peer;
    QTRY_COMPARE(panel(f, 1), countText(1));
    // A plain text edit draws its text in its viewport, so paint events have to be counted there
    // and not on the edit itself.
    auto* view = f.child<QPlainTextEdit>("inbox")->viewport();
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            // False lets the event go on to the viewport, so counting does not stop the painting.
            // The counter is declared after the fixture and is therefore destroyed before the
            // viewport it watches.
            return false;
        }
    } counter;
    view->installEventFilter(&counter);

    QByteArray burst;
    for (int i = 0; i < 200; ++i)
        burst += "ligne " + QByteArray::number(i) + "\r\n";
    QVERIFY(peer.send(burst));
    QTRY_VERIFY(inboxText(f).endsWith("ligne 199\n\n"));
    QTRY_VERIFY(view->updatesEnabled());
    // Taken as soon as the burst is in and updates are on again, before the wait below, so the
    // limit judges the burst alone. 200 lines may cause fewer than 100 paints.
    const int paintsAtEnd = counter.paints;
    QTRY_VERIFY(counter.paints > 0);
    QVERIFY2(paintsAtEnd < 100, qPrintable(QString::number(paintsAtEnd))); // not once a line
    QVERIFY(view->updatesEnabled());
}

void TestServerWindow::lineLandsAtEndAndDropsSelection() {
    CueRecorder cues;
    MainWindowFixture f;
    ModalAnswerer answerer;
    activate(f);
    RawPeer peer;
    QVERIFY(peer.send("premier\r\n"));
    QTRY_COMPARE(inboxText(f), "premier\n\n");

    QTextCursor sel(f.child<QPlainTextEdit>("inbox")->document());
    sel.setPosition(0);
    // Selects "pre", the first three characters. The cursor is a separate object, so the selection
    // reaches the widget only through setTextCursor().
    sel.setPosition(3, QTextCursor::KeepAnchor);
    f.child<QPlainTextEdit>("inbox")->setTextCursor(sel);
    QVERIFY(f.child<QPlainTextEdit>("inbox")->textCursor().hasSelection());

    QVERIFY(peer.send("second\r\n"));
    QTRY_COMPARE(inboxText(f), "premier\n\nsecond\n\n");
    // textCursor() returns a copy, so it is fetched again after the second line has arrived.
    const QTextCursor now = f.child<QPlainTextEdit>("inbox")->textCursor();
    QVERIFY(!now.hasSelection());
    QVERIFY(now.atEnd());
    QVERIFY(f.child<QPlainTextEdit>("inbox")->isReadOnly());
}

void TestServerWindow::lineArrivesWhileMessageBoxIsOpen() {
    CueRecorder cues;
    MainWindowFixture f;
    activate(f);
    RawPeer peer;
    QTRY_COMPARE(panel(f, 1), countText(1));

    bool servedWhileOpen = false;
    // The line is sent only once the box has been seen, so it cannot reach the inbox before the
    // box opens.
    ModalAnswerer answerer([&](const SeenBox&) { peer.send("pendant la bo\xEEte\r\n"); });
    answerer.hold(true);
    // Looks from inside the box's own modal loop; lets the box go once the line is in.
    QElapsedTimer waited;
    waited.start();
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, [&] {
        if (answerer.boxes.isEmpty()) return;
        if (inboxText(f) == QString::fromUtf8("pendant la boîte\n\n")) {
            // An active modal widget at the moment the line is found proves that the box was still
            // open when it was served.
            servedWhileOpen = QApplication::activeModalWidget() != nullptr;
            watch.stop();
            answerer.hold(false);
        } else if (waited.elapsed() > 5000) {
            // After 5 s the box is let go all the same: the test then fails on servedWhileOpen
            // instead of hanging in the modal loop.
            watch.stop();
            answerer.hold(false);
        }
    });
    watch.start();
    // Opened from the event loop, so that the slot can go on to its own wait while the box is up.
    QTimer::singleShot(0, [] { dovarin::showMessage("Une boîte"); });

    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty() && !QApplication::activeModalWidget(), 10000);
    QVERIFY(servedWhileOpen);
    QCOMPARE(inboxText(f), QString::fromUtf8("pendant la boîte\n\n"));
}

// A second peer stays connected throughout, to show that the limit ends the offending connection
// and leaves the server and the others working.
void TestServerWindow::overLongLineEndsOnlyItsConnection() {
    CueRecorder cues;
    MainWindowFixture f;
    ModalAnswerer answerer;
    activate(f);
    RawPeer other;
    RawPeer peer;
    QTRY_COMPARE(panel(f, 1), countText(2));

    // 16384 bytes of text plus CR LF: 16385 before the LF.
    QVERIFY(peer.send(QByteArray(int(dovarin::kMaxLineLength), 'x') + "\r\nsuite\r\n"));
    QTRY_COMPARE(panel(f, 1), countText(1));
    QCOMPARE(panel(f, 0), kActive);
    QVERIFY(peer.seesEnd());
    QTRY_COMPARE(cues.kinds().back(), Cue::Disconnected);
    // Neither the over-long line nor the "suite" sent behind it may be shown.
    QCOMPARE(inboxText(f), QString());

    QVERIFY(other.send("toujours l\xE0\r\n"));
    QTRY_COMPARE(inboxText(f), QString::fromUtf8("toujours là\n\n"));
    QVERIFY(answerer.boxes.isEmpty());
}

void TestServerWindow::deactivateWithNoPeer() {
    CueRecorder cues;
    MainWindowFixture f;
    ModalAnswerer answerer;
    activate(f);

    f.child<QPushButton>("deactivateButton")->click();
    verifyInactive(f);
    // 5000 ms is the normal wait for a stop; the tests of the time-out path see it drop to 500 ms
    // while a stop is unfinished.
    QCOMPARE(f.serverPanel().server().stopWaitMs(), 5000);
    QVERIFY(!f.serverPanel().server().isRunning());
    // A new connection has to fail, which shows that the port is really closed and not just that
    // the window says so.
    QVERIFY(!RawPeer().isConnected());
    QVERIFY(answerer.boxes.isEmpty());
}

// Activer locks the address field that has the focus: the focus goes on to the next control in
// keyboard order, the inbox, rather than nowhere; Désactiver leaves it there.
void TestServerWindow::focusGoesOnWhenTheAddressLocks() {
    MainWindowFixture f;
    ModalAnswerer answerer;
    focusOn(f.child<QLineEdit>("addressEdit"));
    activate(f);
    // Locking the address panel disables the field, and a disabled widget cannot keep the focus.
    QCOMPARE(QApplication::focusWidget(), f.child<QWidget>("inbox"));
    f.child<QPushButton>("deactivateButton")->click();
    QCOMPARE(QApplication::focusWidget(), f.child<QWidget>("inbox"));
    QVERIFY(answerer.boxes.isEmpty());
}

// With peers connected, the first stop times out and the busy box opens. While it is open the
// peers finish leaving, so the second stop succeeds and no error box follows. The window is then
// left half-way, and another click on "Désactiver" completes it.
void TestServerWindow::deactivateWithPeersTakesTimeOutPath() {
    CueRecorder cues;
    MainWindowFixture f;
    QString panel0AtOpen, panel0WhenCounted, panel1WhenCounted;
    int waitDuringBox = 0;
    ModalAnswerer answerer([&](const SeenBox& box) {
        if (box.text != kServerBusy) return;
        panel0AtOpen = panel(f, 0);
        // Read while the box is open, between the two stops: the shortened wait is in force only
        // here, as it is back at 5000 ms once the second stop has succeeded.
        waitDuringBox = f.serverPanel().server().stopWaitMs();
        // The peers' disconnect handling completes while the box is open.
        QTRY_COMPARE(panel(f, 1), countText(0));
        QTRY_COMPARE(countOf(cues.kinds(), Cue::Disconnected), 2);
        panel0WhenCounted = panel(f, 0);
    });
    activate(f);
    RawPeer a, b;
    QTRY_COMPARE(panel(f, 1), countText(2));
    QVERIFY(b.send("un mot\r\n"));
    QTRY_COMPARE(inboxText(f), "un mot\n\n");

    f.child<QPushButton>("deactivateButton")->click();

    QTRY_COMPARE(answerer.texts(), QStringList{kServerBusy});
    QCOMPARE(answerer.boxes[0].caption, "Dovarin");
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::NoIcon);
    QCOMPARE(panel0AtOpen, kInactive);
    // The count reaching 0 must not bring back the waiting text, as it does when the last peer
    // leaves a running server.
    QCOMPARE(panel0WhenCounted, kInactive);
    QCOMPARE(waitDuringBox, 500);
    QCOMPARE(f.peerCount(), 0);
    // This state differs from the inactive one: "Activer" is hidden and "Désactiver" still
    // enabled, although the address can already be edited.
    QVERIFY(f.child<QPushButton>("activateButton")->isHidden());
    QVERIFY(f.child<QPushButton>("deactivateButton")->isEnabled());
    QVERIFY(f.child<QFrame>("addressPanel")->isEnabled());
    QCOMPARE(panel(f, 0), kInactive);
    QCOMPARE(f.serverPanel().server().stopWaitMs(), 5000);
    QVERIFY(a.seesEnd());
    QVERIFY(b.seesEnd());
    QCOMPARE(inboxText(f), "un mot\n\n");

    // No peer is left, so this stop succeeds at once and opens no further box.
    f.child<QPushButton>("deactivateButton")->click();
    verifyInactive(f);
    QCOMPARE(answerer.boxes.size(), 1);
}

// The callback lets the count reach 0 while the first box is open, but the peer's thread is still
// inside its held cue. The second stop therefore times out too, and the error box follows.
void TestServerWindow::secondTimeOutShowsErrorBox() {
    HeldCues cues;
    cues.hold(Cue::Disconnected); // a disconnected cue that outlasts the second stop
    MainWindowFixture f;
    auto release = qScopeGuard([&] { cues.releaseAll(); });
    ModalAnswerer answerer([&](const SeenBox& box) {
        if (box.text == kServerBusy) QTRY_COMPARE(panel(f, 1), countText(0));
    });
    activate(f);
    RawPeer peer;
    QTRY_COMPARE(panel(f, 1), countText(1));

    f.child<QPushButton>("deactivateButton")->click();

    QTRY_COMPARE(answerer.texts(), (QStringList{kServerBusy, "Dépassement de temps de thread de terminaison."}));
    QCOMPARE(answerer.boxes[1].icon, QMessageBox::Critical);
    QCOMPARE(answerer.boxes[1].caption, "Dovarin");
    // Unlike after a successful second stop, "Activer" is shown but disabled, so the only way on
    // is "Désactiver".
    QVERIFY(!f.child<QPushButton>("activateButton")->isHidden());
    QVERIFY(!f.child<QPushButton>("activateButton")->isEnabled());
    QVERIFY(f.child<QPushButton>("deactivateButton")->isEnabled());
    QCOMPARE(panel(f, 0), kInactive);
    // The short wait stays in force until a stop succeeds, which the last click below brings
    // about.
    QCOMPARE(f.serverPanel().server().stopWaitMs(), 500);

    cues.releaseAll();
    // The count of threads is awaited and not the panel, which showed 0 peers long before the
    // thread ended.
    QTRY_COMPARE(f.serverPanel().server().peerThreadCount(), std::size_t(0));
    f.child<QPushButton>("deactivateButton")->click(); // runs the whole handler again
    verifyInactive(f);
    QCOMPARE(f.serverPanel().server().stopWaitMs(), 5000);
    QCOMPARE(answerer.boxes.size(), 2);
}

// A connection accepted just before "Désactiver" whose hand-over is served after it, as one
// queued behind a flood is: the server is off, so the panel neither says "Activé" nor counts it.
void TestServerWindow::connectionServedAfterDeactivationIsNotShown() {
    CueRecorder cues;
    MainWindowFixture f;
    QString panel0AfterServing;
    ModalAnswerer answerer([&](const SeenBox& box) {
        if (box.text != kServerBusy) return;
        // Both peers' hand-overs are served while the box is open, and their threads end.
        QTRY_COMPARE(f.serverPanel().server().peerThreadCount(), std::size_t(0));
        panel0AfterServing = panel(f, 0);
    });
    activate(f);
    RawPeer early;
    // This wait runs the event loop, so the early peer is served. From the late peer's arrival
    // until the click nothing runs it, which keeps that peer in the queue.
    QTRY_COMPARE(panel(f, 1), countText(1));

    RawPeer late;
    QVERIFY(late.isConnected());
    // Without the event loop the late peer's hand-over stays queued.
    QVERIFY(nettest::waitUntil([&] { return f.child<dovarin::Handover>("handover")->pending() == 1; }));
    // Two threads but a count of one: the late peer has been accepted and not yet shown.
    QCOMPARE(f.serverPanel().server().peerThreadCount(), std::size_t(2));
    QCOMPARE(panel(f, 1), countText(1));

    f.child<QPushButton>("deactivateButton")->click();

    QTRY_COMPARE(answerer.texts(), QStringList{kServerBusy});
    QCOMPARE(panel0AfterServing, kInactive);
    QCOMPARE(panel(f, 0), kInactive);
    // The late peer was never added, so its end must not be subtracted either; the run at the end
    // of the test checks the count once more from zero.
    QCOMPARE(f.peerCount(), 0);
    // Only the peer that was shown is heard coming and going.
    QCOMPARE(cues.kinds(), (std::vector<Cue>{Cue::Connected, Cue::Disconnected}));
    QVERIFY(late.seesEnd());
    QVERIFY(f.child<QPushButton>("activateButton")->isHidden());
    QVERIFY(f.child<QPushButton>("deactivateButton")->isEnabled());

    f.child<QPushButton>("deactivateButton")->click();
    verifyInactive(f);
    QCOMPARE(f.peerCount(), 0);
    // The next run counts from zero.
    activate(f);
    RawPeer next;
    QTRY_COMPARE(panel(f, 1), countText(1));
    QCOMPARE(panel(f, 0), kActive);
}

void TestServerWindow::activationFailureKeepsWindowAndInbox_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("portTaken");
    // Only ever used as a bind address: nothing is sent to it.
    QTest::newRow("address not of this machine") << "192.0.2.1" << false;
    QTest::newRow("port already taken") << "127.0.0.1" << true;
    // 300 is above 255, the most that one part of an IPv4 address can hold, so the text cannot be
    // read as an address.
    QTest::newRow("not an address") << "300.1.2.3" << false;
}

// Each row fails for a different reason, but the user must get the same two boxes, keep the window
// and the inbox, and be able to activate again.
void TestServerWindow::activationFailureKeepsWindowAndInbox() {
    QFETCH(QString, address);
    QFETCH(bool, portTaken);

    CueRecorder cues;
    MainWindowFixture f;
    ModalAnswerer answerer;
    // Text put there beforehand shows whether a failed activation clears the inbox.
    f.child<QPlainTextEdit>("inbox")->setPlainText("un message déjà reçu\n\n");
    auto blocker = portTaken ? std::make_unique<RawListener>("127.0.0.1", 8080) : nullptr;
    // Without a listener really holding the port, the activation could succeed and the row would
    // test nothing.
    if (blocker) QVERIFY(blocker->isListening());

    f.child<QLineEdit>("addressEdit")->setText(address);
    f.child<QPushButton>("activateButton")->click();

    QTRY_COMPARE(answerer.texts(), (QStringList{"Impossible d'affecter l'adresse IP requise.",
                                            "Vérifiez que vous avez un accès réseau."}));
    for (const auto& box : answerer.boxes) {
        QCOMPARE(box.caption, "Dovarin");
        QCOMPARE(box.icon, QMessageBox::NoIcon);
    }
    // Gives the event loop time for anything delayed, such as the window closing, before the state
    // is checked.
    QTest::qWait(50);
    QVERIFY(f.window->isVisible());
    QCOMPARE(inboxText(f), QString::fromUtf8("un message déjà reçu\n\n"));
    verifyInactive(f);
    QCOMPARE(panel(f, 1), countText(0));

    // The user corrects the address (or frees the port) and tries again.
    blocker.reset();
    activate(f);
    RawPeer peer;
    QTRY_COMPARE(panel(f, 1), countText(1));
}

void TestServerWindow::everyActivationListensOnFieldAddress() {
    CueRecorder cues;
    MainWindowFixture f;
    ModalAnswerer answerer;
    activate(f, "127.0.0.1");
    {
        // The peer lives in this block only and disconnects at its end, so the server can then be
        // stopped without the time-out path.
        RawPeer peer("127.0.0.1");
        QTRY_COMPARE(panel(f, 1), countText(1));
    }
    QTRY_COMPARE(panel(f, 1), countText(0));
    f.child<QPushButton>("deactivateButton")->click();
    verifyInactive(f);

    activate(f, "127.0.0.2");
    QCOMPARE(f.serverPanel().listeningAddress(), "127.0.0.2");
    // Being refused on the first address shows both that the old listener is gone and that the new
    // one is bound to the field's address alone, not to all of them.
    QVERIFY(!RawPeer("127.0.0.1").isConnected());
    RawPeer peer("127.0.0.2");
    QVERIFY(peer.isConnected());
    QTRY_COMPARE(panel(f, 1), countText(1));
    QVERIFY(answerer.boxes.isEmpty());
}

// The rows cover the three places where a peer's thread can be when the window goes. Each row has
// 50 peers in all, the mixed ones as 20 + 15 + 15, repeated because the timing differs from run to
// run.
void TestServerWindow::destroyingWindowWithPeersEndsThemWithinBound_data() {
    QTest::addColumn<int>("idle");
    QTest::addColumn<int>("midLine");
    QTest::addColumn<int>("waitingForHandOver");
    QTest::newRow("idle") << 50 << 0 << 0;
    QTest::newRow("mid-line") << 0 << 50 << 0;
    QTest::newRow("hand-overs pending") << 0 << 0 << 50;
    for (int i = 1; i <= 3; ++i)
        QTest::newRow(qPrintable(QString("mixed, round %1").arg(i))) << 20 << 15 << 15;
}

void TestServerWindow::destroyingWindowWithPeersEndsThemWithinBound() {
    QFETCH(int, idle);
    QFETCH(int, midLine);
    QFETCH(int, waitingForHandOver);

    CueRecorder cues;
    // Optional so that the window can be destroyed at a chosen line and the time measured, with
    // the peers still alive.
    std::optional<MainWindowFixture> f(std::in_place);
    // Counted with the window up and the server off, so threads that belong to the window itself
    // are not taken for peer threads at the end.
    const int threadsBefore = nettest::threadCount();
    {
        ModalAnswerer answerer;
        activate(*f);
    }
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < idle + midLine + waitingForHandOver; ++i)
        peers.push_back(std::make_unique<RawPeer>());
    QTRY_COMPARE_WITH_TIMEOUT(panel(*f, 1), countText(int(peers.size())), 10000);

    // The peers are split by index. In a mixed row 0 to 19 stay silent, 20 to 34 send text without
    // a line feed, and 35 to 49 send a whole line.
    for (int i = idle; i < idle + midLine; ++i)
        QVERIFY(peers[i]->send("à moitié"));
    for (int i = idle + midLine; i < int(peers.size()); ++i)
        QVERIFY(peers[i]->send("une ligne\r\n"));
    // Without the event loop their hand-overs stay pending and their threads wait.
    QVERIFY(nettest::waitUntil([&] {
        return f->child<dovarin::Handover>("handover")->pending() == std::size_t(waitingForHandOver);
    }));

    QElapsedTimer elapsed;
    elapsed.start();
    f.reset(); // closes, then destroys the windows
    // The limit is for all peers together. Waiting up to 5000 ms for each of the 50 in turn would
    // go far beyond it.
    QVERIFY2(elapsed.elapsed() < 6000, qPrintable(QString::number(elapsed.elapsed())));

    for (auto& p : peers)
        QVERIFY(p->seesEnd(2000));
    // Every peer has already seen its connection end; this also requires the threads behind them
    // to be gone, as one left running would outlive the window.
    QTRY_VERIFY(nettest::threadCount() <= threadsBefore);
}

// The tests use real widgets, so they need the QApplication that QTEST_MAIN creates here.
QTEST_MAIN(TestServerWindow)
#include "test_server_window.moc"
