// The About and How-to-use windows, opened from the real Help menu.
#include "CueRecorder.h"
#include "MainWindowFixture.h"

#include "net/Handover.h"
#include "ui/Fonts.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <thread>

namespace {

// The ways a window is closed in openAndClose(), one data row for each.
enum class CloseBy { Enter, Space, Click, CloseBox };

} // namespace
// Lets the enum be stored as a test data column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(CloseBy)

class TestInfoWindows : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void frame_data();
    void frame();
    void texts_data();
    void texts();
    void pictures();
    void bottomPanel();
    void openAndClose_data();
    void openAndClose();
    void handoverServedWhileOpen();

private:
    // Turns the form name of a data row into the fixture's window.
    QDialog* window(const QString& name) const;
    // Triggers the Help menu item and runs `whileOpen` while the window is open; the
    // window is closed by force afterwards if `whileOpen` left it open. Returns whether it was.
    bool RunOpen(QAction* item, QDialog* form, const std::function<void()>& whileOpen);

    // The recorder outlives the window, whether cleanup() releases them or the class is destroyed.
    std::unique_ptr<CueRecorder> cues_;
    std::unique_ptr<MainWindowFixture> f_;
};

// Builds a new main window for each row, with the recorder already in place.
void TestInfoWindows::init() {
    cues_ = std::make_unique<CueRecorder>();
    f_ = std::make_unique<MainWindowFixture>(fixedHost());
}

// The window goes first, the reverse of the order in init().
void TestInfoWindows::cleanup() {
    f_.reset();
    cues_.reset();
}

// A name other than "about" gives the how-to-use window, so a misspelt name in a row does not fail
// here but tests the wrong window.
QDialog* TestInfoWindows::window(const QString& name) const {
    return name == "about" ? static_cast<QDialog*>(f_->about) : static_cast<QDialog*>(f_->howToUse);
}

// The callback runs on the test's own thread after the window has opened. The window reacts to
// events while the callback waits or sends input, so a callback that expects something to happen
// has to wait for it.
bool TestInfoWindows::RunOpen(QAction* item, QDialog* form, const std::function<void()>& whileOpen) {
    bool leftOpen = false;
    item->trigger(); // opens the window and returns
    (void)QTest::qWaitForWindowExposed(form);
    whileOpen();
    if (form->isVisible()) {
        leftOpen = true;
        // done() ends the dialog directly, without a key or the button, so a modal window cannot
        // stay in the way of later steps.
        form->done(QDialog::Rejected);
    }
    return leftOpen;
}

// Sizes are those of the window without its title bar and border.
void TestInfoWindows::frame_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QPoint>("position");
    QTest::newRow("About") << "about"
                           << "A propos..." << QSize(305, 149) << QPoint(533, 217);
    QTest::newRow("How to use") << "howToUse"
                                << "Comment utiliser?" << QSize(647, 285) << QPoint(409, 268);
}

void TestInfoWindows::frame() {
    QFETCH(QString, form);
    QFETCH(QString, caption);
    QFETCH(QSize, client);
    QFETCH(QPoint, position);
    QDialog* w = window(form);
    // The windows exist from the start but stay hidden until the menu opens them.
    QVERIFY(!w->isVisible());
    QCOMPARE(w->parentWidget(), f_->window);
    QCOMPARE(w->windowTitle(), caption);
    QCOMPARE(w->size(), client);
    // Equal minimum, maximum and current size mean the user cannot resize the window.
    QCOMPARE(w->minimumSize(), client);
    QCOMPARE(w->maximumSize(), client);
    QCOMPARE(w->pos(), position);
    const Qt::WindowFlags flags = w->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // The three flags are combined in one mask, so a single one of them being set fails the check.
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                       Qt::WindowContextHelpButtonHint)));
    QCOMPARE(w->palette().color(QPalette::Window), dovarin::kSkyBlue);

    // The close button is the one control that takes the focus.
    auto* button = w->findChild<QPushButton*>("closeButton");
    QVERIFY(button);
    QCOMPARE(button->text(), QString("&Fermer"));
    QVERIFY(!button->icon().isNull());
    QVERIFY(!button->isDefault());
    // The search goes through nested children too, so a control inside the footer panel is also
    // covered.
    for (QWidget* child : w->findChildren<QWidget*>())
        if (child != button) QVERIFY2(child->focusPolicy() == Qt::NoFocus, qPrintable(child->objectName()));
}

// Positions are relative to a label's parent and heights are in pixels. A null text marks a row
// whose wording is not compared.
void TestInfoWindows::texts_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("bold");

    QTest::newRow("About title") << "about"
                                 << "titleText" << QPoint(8, 0) << "Dovarin!"
                                 << "Tahoma" << 17 << true;
    QTest::newRow("About version") << "about"
                                   << "versionText" << QPoint(24, 64) << "Version 1.3"
                                   << "Tahoma" << 17 << false;
    const char* credits[] = {"projectText", "creditText", "yearText", "thanksText"};
    const QPoint creditPlaces[] = {{8, 88}, {160, 104}, {160, 120}, {160, 136}};
    // The first three credit lines are 13 pixels and regular, the fourth 9 pixels and bold. The
    // default QString leaves their text open.
    for (int i = 0; i < 4; ++i)
        QTest::addRow("About credit %d", i + 1) << "about" << credits[i] << creditPlaces[i] << QString()
                                                << "Tahoma" << (i < 3 ? 13 : 9) << (i == 3);

    // Adds one line of the body text, using the label's object name as the row name as well. These
    // lines share one font; the heading and the footer differ and have rows of their own.
    auto line = [](const char* name, QPoint at, const char* text) {
        QTest::newRow(name) << "howToUse" << name << at << QString::fromUtf8(text) << "Tahoma" << 15 << false;
    };
    QTest::newRow("headingText") << "howToUse"
                                 << "headingText" << QPoint(232, 8) << "Avec Dovarin,"
                                 << "Tahoma" << 20 << true;
    line("remoteServerChoiceText", {16, 56},
         "vous avez la possibilité soit de vous connecté à un serveur distant via un réseau LAN ou WAN,");
    line("ownServerChoiceText", {16, 80},
         "soit d'activer votre propre serveur pour permettre aux clients de vous joindre via LAN ou WAN,");
    line("bothChoicesText", {160, 104}, "soit de profiter des deux 2 possibilités simultanément.");
    line("localServerHeading", {248, 128}, "Pour utiliser le serveur local,");
    line("localServerAdvice", {56, 152},
         "fournissez correctement votre adresse IP dans le réseau auquel vous êtes connecté.");
    line("remoteServerHeading", {192, 176}, "Pour vous connecter à un serveur distant,");
    line("remoteServerAdvice", {136, 200}, "fournissez correctement le Nom et l'adresse IP du dit serveur");
    line("reassuranceText", {104, 224},
         "et enfin, rassurez-vous que le serveur distant est effectivement activé.");
    // This label sits in the footer panel, which starts at 250, so its 11 pixels down are 261 in
    // the window.
    QTest::newRow("footerText") << "howToUse"
                                << "footerText" << QPoint(5, 11)
                                << "PS:  Avec Dieu, Rien N'est Perdu dans votre vie..."
                                << "Castellar" << 15 << false;
}

void TestInfoWindows::texts() {
    QFETCH(QString, form);
    QFETCH(QString, name);
    QFETCH(QPoint, place);
    QFETCH(QString, text);
    QFETCH(QString, family);
    QFETCH(int, height);
    QFETCH(bool, bold);
    auto* label = window(form)->findChild<QLabel*>(name);
    QVERIFY(label);
    // Tests for null, not for empty: a row with "" would still be compared exactly.
    if (text.isNull()) // a credit line: ours, naming the project
        QVERIFY(!label->text().trimmed().isEmpty());
    else
        QCOMPARE(label->text(), text);
    // Plain text format keeps Qt from guessing whether the text is rich text and rendering markup
    // in it.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->pos(), place);
    // family() reports the name that was asked for, so the check holds on a machine where the font
    // is not installed.
    QCOMPARE(label->font().family(), family);
    // A font sized in points would report -1 here, so this also requires the size to be set in
    // pixels.
    QCOMPARE(label->font().pixelSize(), height);
    QCOMPARE(label->font().bold(), bold);
    QVERIFY(!label->autoFillBackground()); // takes its parent's colour
    // Sized to its text: nothing cut off.
    QVERIFY(label->width() >= label->sizeHint().width());
}

void TestInfoWindows::pictures() {
    auto* image1 = f_->about->findChild<QLabel*>("iconPicture");
    QVERIFY(image1);
    QCOMPARE(image1->geometry(), QRect(32, 24, 65, 41));
    QCOMPARE(image1->pixmap().size(), QSize(60, 40));
    QVERIFY(!image1->pixmap().hasAlphaChannel());
    // The icon keeps its 60 by 40 pixels in a label of 65 by 41. With the alignment below, the
    // spare five columns are on the right and the spare row at the bottom.
    QVERIFY(!image1->hasScaledContents());
    QCOMPARE(image1->alignment(), Qt::AlignLeft | Qt::AlignTop);

    auto* image2 = f_->about->findChild<QLabel*>("photo");
    QVERIFY(image2);
    QCOMPARE(image2->geometry(), QRect(168, 0, 137, 105));
    // Here the picture is stretched to the label, 200 by 160 down to 137 by 105, which does not
    // keep its proportions exactly.
    QVERIFY(image2->hasScaledContents());
    QCOMPARE(image2->pixmap().size(), QSize(200, 160));

    // The stored picture: a baseline JPEG of three colour components.
    QImageReader reader(":/dovarin/about.jpg");
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    QCOMPARE(reader.size(), QSize(200, 160));
    QFile file(":/dovarin/about.jpg");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // The length is passed explicitly so the two bytes are taken as raw data. They are the marker
    // that starts a baseline JPEG frame header.
    const qsizetype sof = data.indexOf(QByteArray("\xFF\xC0", 2));
    // A missing marker gives -1. Position 0 is ruled out as well, since a JPEG file begins with a
    // different marker.
    QVERIFY2(sof > 0, "no baseline frame header");
    QVERIFY(!data.contains(QByteArray("\xFF\xC2", 2))); // not progressive
    // From the marker on come two marker bytes, two for the length, one for the precision and two
    // each for height and width, nine in total, so the component count is at offset 9.
    QCOMPARE(int(quint8(data.at(sof + 9))), 3);         // components
}

void TestInfoWindows::bottomPanel() {
    auto* panel = f_->howToUse->findChild<QFrame*>("footerPanel");
    QVERIFY(panel);
    // The panel ends at 645 across and 283 down, two pixels short of the 647 by 285 window on both
    // sides.
    QCOMPARE(panel->geometry(), QRect(0, 250, 645, 33));
    QCOMPARE(panel->frameShadow(), QFrame::Raised);
    QVERIFY(panel->autoFillBackground());
    QCOMPARE(panel->palette().color(QPalette::Window), dovarin::kActiveTitleBar);
    auto* button = child<QPushButton>(*f_->howToUse, "closeButton");
    // As the panel is the parent, the button position checked below counts from the panel's
    // corner, not the window's.
    QCOMPARE(button->parentWidget(), panel);
    QCOMPARE(child<QLabel>(*f_->howToUse, "footerText")->parentWidget(), panel);
    QCOMPARE(button->geometry(), QRect(560, 2, 81, 30));
    QCOMPARE(button->font().family(), QString("MS Sans Serif"));
    QCOMPARE(button->font().pixelSize(), 13);
    QCOMPARE(child<QPushButton>(*f_->about, "closeButton")->geometry(), QRect(0, 112, 73, 33));
    QCOMPARE(child<QPushButton>(*f_->about, "closeButton")->font().pixelSize(), 13);
}

// Two windows times four ways of closing give eight rows.
void TestInfoWindows::openAndClose_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("form");
    QTest::addColumn<CloseBy>("closeBy");
    const struct {
        const char* item;
        const char* form;
    } windows[] = {{"aboutAction", "about"}, {"howToUseAction", "howToUse"}};
    for (auto w : windows) {
        QTest::addRow("%s Enter", w.form) << w.item << w.form << CloseBy::Enter;
        QTest::addRow("%s Space", w.form) << w.item << w.form << CloseBy::Space;
        QTest::addRow("%s click", w.form) << w.item << w.form << CloseBy::Click;
        QTest::addRow("%s close box", w.form) << w.item << w.form << CloseBy::CloseBox;
    }
}

// Opens the window twice and closes it the same way both times, so the second round also checks
// that closing left it fit for reuse. Escape is tried first in both rounds and must not close it.
void TestInfoWindows::openAndClose() {
    QFETCH(QString, item);
    QFETCH(QString, form);
    QFETCH(CloseBy, closeBy);
    auto* action = f_->window->findChild<QAction*>(item);
    QVERIFY(action);
    QDialog* w = window(form);
    auto* button = w->findChild<QPushButton*>("closeButton");
    // A value to recognise at the end, showing that the main window kept its content.
    f_->child<QLineEdit>("remoteNameEdit")->setText("POSTE-2");

    QImage firstLook;
    for (int round = 0; round < 2; ++round) {
        // The results are stored in the callback and checked after it. A failing QVERIFY inside
        // the lambda would leave just the lambda, and the test would go on.
        bool modal = false, focused = false, keptByEscape = false, closed = false;
        QImage look;
        const bool leftOpen = RunOpen(action, w, [&] {
            modal = QApplication::activeModalWidget() == w;
            focused = w->focusWidget() == button;
            // Taken before a key is sent, so both pictures show the freshly opened window.
            look = w->grab().toImage();
            // A QDialog normally closes on Escape. The short wait that follows gives such a close
            // time to take effect before visibility is read.
            QTest::keyClick(button, Qt::Key_Escape);
            QTest::qWait(20);
            keptByEscape = w->isVisible();
            switch (closeBy) {
            case CloseBy::Enter:
                QTest::keyClick(button, Qt::Key_Return);
                break;
            case CloseBy::Space:
                QTest::keyClick(button, Qt::Key_Space);
                break;
            case CloseBy::Click:
                QTest::mouseClick(button, Qt::LeftButton);
                break;
            case CloseBy::CloseBox:
                // close() sends the window a close event, as the title bar's close box does.
                w->close();
                break;
            }
            closed = QTest::qWaitFor([&] { return !w->isVisible(); }, 1000);
        });
        QVERIFY(modal);
        QVERIFY(focused);
        QVERIFY(keptByEscape);
        QVERIFY(closed);
        // RunOpen() had nothing to force shut, so the tested way of closing did the work.
        QVERIFY(!leftOpen);
        QVERIFY(!w->isVisible());
        // Reopened, it shows the same.
        if (round == 0)
            firstLook = look;
        else
            QCOMPARE(look, firstLook);
    }
    // The main window is left as it was.
    QVERIFY(f_->window->isVisible());
    QCOMPARE(f_->child<QLineEdit>("remoteNameEdit")->text(), QString("POSTE-2"));
}

// Shows that work handed over from another thread is still carried out while the About window is
// open and modal. The line must appear in the inbox before the window is closed.
void TestInfoWindows::handoverServedWhileOpen() {
    auto* handover = f_->window->findChild<dovarin::Handover*>();
    QVERIFY(handover);
    bool arrived = false;
    // Declared outside the callback because it is joined only after RunOpen() has returned.
    std::thread peer;
    RunOpen(f_->child<QAction>("aboutAction"), f_->about, [&] {
        peer = std::thread([&] {
            handover->run(
                [&] { f_->child<QPlainTextEdit>("inbox")->appendPlainText("POSTE-2 14:05:09 salut"); });
        });
        // Waiting this way keeps the main thread processing events, which a plain sleep would not
        // do. It gives up after two seconds.
        arrived = QTest::qWaitFor(
            [&] { return !f_->child<QPlainTextEdit>("inbox")->toPlainText().isEmpty(); }, 2000);
    });
    // The join comes before the checks: a failing QVERIFY returns at once, and destroying a thread
    // that has not been joined ends the program.
    peer.join();
    QVERIFY(arrived);
    QCOMPARE(f_->child<QPlainTextEdit>("inbox")->toPlainText(), QString("POSTE-2 14:05:09 salut"));
}

QTEST_MAIN(TestInfoWindows)
#include "test_info_windows.moc"
