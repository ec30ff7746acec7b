/*
 * Builds the main window, gives it its start state and routes its events. The constructor makes
 * the hand-over, the controls and the menus before it sets up the edit commands, the server, the
 * client and the start state, so the later steps find the widgets in place. Button clicks, menu
 * actions and the clock tick go straight to handler methods, while eventFilter() sees the keys
 * typed into the address and message fields first and can hold them back. Closing or destroying
 * the window closes the hand-over that peer threads go through.
 */
#include "ui/Unit1.h"

#include "core/LocalTime.h"
#include "net/Handover.h"
#include "ui/Dialogs.h"
#include "ui/Fonts.h"
#include "ui/Glyphs.h"
#include "ui/StatusBar.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcutEvent>
#include <QStyle>
#include <QTimer>

using namespace dovarin;

namespace {

// Designed client area below the menu bar.
constexpr int ClientWidth = 672;
constexpr int ClientHeight = 510;

// As in the other Make helpers, the parent owns the new widget and deletes it with itself. The
// rectangle is relative to that parent, so moving a frame moves what it holds.
QFrame* MakePanel(QWidget* parent, const char* name, QRect place) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(place);
    fillBackground(panel, ActiveCaption);
    return panel;
}

// The font is set before adjustSize(), which fits the label to its caption in that font. No layout
// manages the label, so it keeps this size when its text changes later.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, QPoint at, const QFont& font) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->move(at);
    label->adjustSize();
    label->setAccessibleName(caption);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, QRect place, const QFont& font,
                    const QString& caption) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(place);
    edit->setFont(font);
    edit->setAccessibleName(caption);
    return edit;
}

QPushButton* MakeSpeedButton(QWidget* parent, const char* name, const QString& caption, QRect place) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(place);
    button->setFont(pixelFont("Tahoma", 17));
    button->setFocusPolicy(Qt::NoFocus); // speed buttons never take the focus
    // The spoken name drops the mnemonic mark: "&Activer" is announced as "Activer".
    button->setAccessibleName(QString(caption).remove('&'));
    return button;
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, QRect place, const QString& caption) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(name);
    memo->setGeometry(place);
    memo->setFont(pixelFont("Tahoma", 13));
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setAccessibleName(caption);
    return memo;
}

} // namespace

// One source serves every window and is made at the first call. FormCreate() reads it during
// construction, so a replacement made later does not change the start state of an existing window.
TForm1::IdentitySource& TForm1::Identity() {
    static IdentitySource source;
    return source;
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    installFontSubstitutes();
    setObjectName("Form1");
    // The hand-over is a child of the window, not a plain member: children are deleted by the base
    // class after the members, so it outlives the server and the client.
    handover_ = new Handover(this);
    BuildLayout();
    BuildMenus();
    SetupEditCommands();
    SetupServer();
    SetupClient();
    FormCreate();
}

// This body runs before any member is destroyed. The client member then goes before the server,
// being declared after it, and the child widgets go last.
TForm1::~TForm1() {
    // From here on peer threads neither change the window nor wait for it; the server and
    // client members then stop and close as they are destroyed.
    handover_->close();
}

// Until this is called both pointers are null, and the two help actions do nothing.
void TForm1::SetHelpWindows(TForm2* about, TForm3* howTo) {
    Form2 = about;
    Form3 = howTo;
}

void TForm1::BuildLayout() {
    setWindowTitle("Dovarin!");
    setWindowIcon(QIcon(windowIconPicture()));
    setFont(pixelFont("MS Sans Serif", 11));
    fillBackground(this, ActiveCaption);

    auto* client = new QWidget(this);
    client->setObjectName("Form1Client");
    client->setFixedSize(ClientWidth, ClientHeight);
    setCentralWidget(client);

    const QFont caption11 = pixelFont("Tahoma", 11);
    const QFont text13 = pixelFont("Tahoma", 13);

    // --- local server half ---
    GroupBox1 = new QGroupBox("SERVEUR LOCAL", client);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(0, 0, 321, 510);
    GroupBox1->setFont(caption11);
    fillBackground(GroupBox1, SkyBlue);

    Label4 = MakeLabel(GroupBox1, "Label4", "Boîte de Réception", {112, 96}, text13);
    Memo1 = MakeMemo(GroupBox1, "Memo1", {8, 120, 305, 305}, "Boîte de Réception");
    Memo1->setReadOnly(true);
    Memo1->setFocusPolicy(Qt::ClickFocus); // not a tab stop

    Panel1 = MakePanel(GroupBox1, "Panel1", {16, 24, 137, 61});
    Label2 = MakeLabel(Panel1, "Label2", "IP serveur local", {8, 12}, caption11);
    AdressIpServer = MakeEdit(Panel1, "AdressIpServer", {8, 28, 121, 24}, pixelFont("Arial", 13, true),
                              "IP serveur local");
    // Room for the longest dotted IPv4 address: four groups of 3 digits and 3 dots make 15
    // characters. The limit also cuts text set by the program.
    AdressIpServer->setMaxLength(15);

    Panel4 = MakePanel(GroupBox1, "Panel4", {168, 24, 145, 61});
    LabeledEdit1 = MakeEdit(Panel4, "LabeledEdit1", {3, 28, 134, 22}, pixelFont("Tahoma", 12, true),
                            "Nom serveur local");
    LabeledEdit1->setFocusPolicy(Qt::NoFocus);
    LabeledEdit1Label = MakeLabel(Panel4, "LabeledEdit1Label", "Nom serveur local", {3, 0}, caption11);
    // The label can be placed only once its height is known: it ends 3 pixels above the edit,
    // which starts at 28. A label 14 pixels high goes to 28 - 14 - 3 = 11.
    LabeledEdit1Label->move(3, 28 - LabeledEdit1Label->height() - 3);
    // The frame is disabled to keep the name out of reach, but the name shows normally.
    for (QWidget* w : {static_cast<QWidget*>(LabeledEdit1), static_cast<QWidget*>(LabeledEdit1Label)}) {
        QPalette pal = w->palette();
        for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::Base, QPalette::Button})
            pal.setColor(QPalette::Disabled, role, pal.color(QPalette::Active, role));
        w->setPalette(pal);
    }
    // Disabling the frame disables its children too, so the name cannot be edited although the
    // field is not read-only. setText() still works on it.
    Panel4->setEnabled(false);

    SpeedButton1 = MakeSpeedButton(GroupBox1, "SpeedButton1", "&Activer", {9, 446, 88, 40});
    SpeedButton2 = MakeSpeedButton(GroupBox1, "SpeedButton2", "Désactiver", {184, 446, 129, 40});
    SpeedButton2->setIcon(QIcon(stopGlyph()));
    SpeedButton2->setIconSize(QSize(40, 50));

    // One fixed width makes two panels: 0 for the server's state, 1 for the number of clients.
    StatusBar1 = new StatusBar({150}, GroupBox1);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setGeometry(2, 489, 317, 19);
    StatusBar1->setFont(caption11);

    // --- client half ---
    GroupBox2 = new QGroupBox("CLIENT", client);
    GroupBox2->setObjectName("GroupBox2");
    GroupBox2->setGeometry(336, 0, 336, 510);
    GroupBox2->setFont(caption11);
    fillBackground(GroupBox2, SkyBlue);

    Panel2 = MakePanel(GroupBox2, "Panel2", {24, 24, 161, 61});
    Label9 = MakeLabel(Panel2, "Label9", "Nom serveur distant", {8, 12}, caption11);
    Edit1 = MakeEdit(Panel2, "Edit1", {8, 28, 145, 22}, pixelFont("Tahoma", 12, true), "Nom serveur distant");
    Edit1->setMaxLength(15);

    Panel3 = MakePanel(GroupBox2, "Panel3", {200, 24, 129, 61});
    Label7 = MakeLabel(Panel3, "Label7", "IP Serveur distant", {8, 12}, caption11);
    Edit2 = MakeEdit(Panel3, "Edit2", {8, 28, 113, 24}, pixelFont("Arial", 13, true), "IP Serveur distant");
    Edit2->setMaxLength(15);

    Label3 = MakeLabel(GroupBox2, "Label3", "Exprimez-vous ici!", {120, 96}, text13);
    Memo2 = MakeMemo(GroupBox2, "Memo2", {9, 120, 319, 257}, "Exprimez-vous ici!");
    Memo2->setTabChangesFocus(false); // Tab types a tab

    SpeedButton5 = MakeSpeedButton(GroupBox2, "SpeedButton5", QString(), {10, 384, 60, 41});
    SpeedButton5->setIcon(QIcon(sendGlyph()));
    SpeedButton5->setIconSize(QSize(60, 40));
    // The button has an icon and no caption, so MakeSpeedButton() left it with an empty accessible
    // name.
    SpeedButton5->setAccessibleName("Envoyer");

    Panel5 = new QFrame(GroupBox2);
    Panel5->setObjectName("Panel5");
    Panel5->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel5->setGeometry(128, 385, 89, 49);
    fillBackground(Panel5, ActiveCaption);
    Label5 = MakeLabel(Panel5, "Label5", "Heure locale", {8, 1}, text13);
    QFont clockFont = pixelFont("Agency FB", 27, true);
    // The designed face is a condensed one; its substitutes are narrowed to keep the same width.
    clockFont.setStretch(70);
    Label1 = MakeLabel(Panel5, "Label1", "00:00:00", {3, 13}, clockFont);
    // Replaces the name MakeLabel() took from the caption, which would announce "00:00:00".
    Label1->setAccessibleName("Heure locale");
    {
        QPalette pal = Label1->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        Label1->setPalette(pal);
    }

    RadioGroup1 = new QGroupBox("Auto Clear", GroupBox2);
    RadioGroup1->setObjectName("RadioGroup1");
    RadioGroup1->setGeometry(248, 378, 80, 57);
    RadioGroup1->setFont(text13);
    RadioGroup1->setAccessibleName("Auto Clear");
    // Both buttons are children of the client frame, so checking one unchecks the other.
    Oui = new QRadioButton("Oui", GroupBox2);
    Oui->setObjectName("Oui");
    Oui->setGeometry(256, 395, 50, 17);
    Oui->setFont(text13);
    Oui->setAccessibleName("Oui");
    Non = new QRadioButton("Non", GroupBox2);
    Non->setObjectName("Non");
    Non->setGeometry(256, 412, 50, 17);
    Non->setFont(text13);
    Non->setAccessibleName("Non");
    // The buttons are siblings of RadioGroup1 and lie within its rectangle, so they must be
    // stacked above it to be seen and clicked.
    Oui->raise();
    Non->raise();

    SpeedButton3 = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), "&Connecter", GroupBox2);
    SpeedButton3->setObjectName("SpeedButton3");
    SpeedButton3->setGeometry(8, 446, 113, 40);
    SpeedButton3->setFont(pixelFont("Tahoma", 17));
    // Pressing it takes the focus from Edit1, so Edit1Exit() runs before SpeedButton3Click(). The
    // speed buttons leave the focus where it is and cause no such exit.
    SpeedButton3->setFocusPolicy(Qt::StrongFocus); // a push button: it takes the focus when pressed
    SpeedButton3->setAutoDefault(false);
    SpeedButton3->setAccessibleName("Connecter");
    SpeedButton4 = MakeSpeedButton(GroupBox2, "SpeedButton4", "Déconnecter", {224, 446, 105, 40});

    StatusBar2 = new StatusBar({}, GroupBox2);
    StatusBar2->setObjectName("StatusBar2");
    StatusBar2->setGeometry(2, 489, 332, 19);
    StatusBar2->setFont(caption11);

    // Each call puts its second widget right after its first, so the pairs form a chain and must
    // stay in this order.
    setTabOrder(AdressIpServer, Memo2);
    setTabOrder(Memo2, Edit1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Oui);
    setTabOrder(Oui, Non);
    setTabOrder(Non, SpeedButton3);

    // The two address fields and the message box are watched for typed keys, Edit1 for losing the
    // focus.
    for (QObject* o : {static_cast<QObject*>(AdressIpServer), static_cast<QObject*>(Edit2),
                       static_cast<QObject*>(Edit1), static_cast<QObject*>(Memo2)})
        o->installEventFilter(this);

    connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QPushButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(SpeedButton3, &QPushButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(SpeedButton4, &QPushButton::clicked, this, [this] { SpeedButton4Click(); });
    connect(SpeedButton5, &QPushButton::clicked, this, [this] { SpeedButton5Click(); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    // The first timeout comes a full second after start(), not at once.
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { heure(); });
    Timer1->start();
}

void TForm1::BuildMenus() {
    MainMenu1 = menuBar();
    MainMenu1->setObjectName("MainMenu1");
    Dovarin1 = MainMenu1->addMenu("&Dovarin");
    Dovarin1->setObjectName("Dovarin1");
    Quitter1 = Dovarin1->addAction(QIcon(exitGlyph()), "&Exit");
    Quitter1->setObjectName("Quitter1");
    Aide1 = MainMenu1->addMenu("&Aide");
    Aide1->setObjectName("Aide1");
    Commentutiliser1 = Aide1->addAction("&Comment utiliser?");
    Commentutiliser1->setObjectName("Commentutiliser1");
    APropos1 = Aide1->addAction("&A Propos...");
    APropos1->setObjectName("APropos1");
    connect(Quitter1, &QAction::triggered, this, [this] { Quitter1Click(); });
    connect(Commentutiliser1, &QAction::triggered, this, [this] { Commentutiliser1Click(); });
    connect(APropos1, &QAction::triggered, this, [this] { APropos1Click(); });
    // "&Activer" and "&Aide" share Alt+A: the menu bar decides who gets it.
    MainMenu1->installEventFilter(this);
    // The "&" in the caption had registered Alt+A for the button. An empty sequence removes it, so
    // the key reaches the menu bar alone and eventFilter() can choose. Setting the button's text
    // again would bring the shortcut back.
    SpeedButton1->setShortcut(QKeySequence());

    // The menu bar must be filled before its height is asked for. A bar 22 pixels high gives a
    // window of 672 by 532, which leaves the client area its full 510.
    setFixedSize(ClientWidth, ClientHeight + MainMenu1->sizeHint().height());
    move(234, 99);
}

// Runs last in the constructor, because it writes to controls and status panels that BuildLayout()
// made.
void TForm1::FormCreate() {
    const std::string ownName = Identity().computerName();
    try {
        // If the lookup throws, setText() is not reached and the field stays empty. Only standard
        // exceptions are caught here; another type would leave the constructor.
        AdressIpServer->setText(
            QString::fromStdString(ownServerAddress(ownName, Identity().resolve, Identity().interfaces)));
    } catch (const std::exception&) {
        // The user can type the address; the rest of the start state still applies.
    }
    LabeledEdit1->setText(QString::fromStdString(ownName));
    FirstActivation = true;
    ChatPort = 8080;
    ServerActive = false;
    ClientCount = 0;
    StatusBar1->setPanelText(0, "Désactivé");
    StatusBar1->setPanelText(1, "0 Clients connecté(s)");
    SpeedButton2->setEnabled(false);
    SpeedButton1->setEnabled(true);
    SpeedButton3->setEnabled(false);
    SpeedButton4->setEnabled(false);
    // Hidden explicitly, so showing the window does not reveal the button along with the other
    // children.
    SpeedButton5->setVisible(false);
    Memo1->clear();
    Memo2->clear();
    Memo2->setEnabled(false);
    // The pair is exclusive, so once one button is checked the user can switch between them but
    // not clear both.
    Oui->setChecked(true);
    // The window is not shown yet; Qt keeps this request and gives the field the focus when the
    // window becomes active.
    AdressIpServer->setFocus();
}

// Refuses every resize whatever size is proposed. changeEvent() asks here and acts on the answer.
void TForm1::FormCanResize(int&, int&, bool& resize) {
    resize = false;
}

// Goes through closeEvent(), as the window's own close button does, so the hand-over is closed on
// this path too.
void TForm1::Quitter1Click() {
    close();
}

void TForm1::Commentutiliser1Click() {
    if (Form3) Form3->exec();
}

void TForm1::APropos1Click() {
    if (Form2) Form2->exec();
}

// Asks for the time afresh instead of counting ticks, so a late tick leaves no lasting error. The
// label keeps the size it got from "00:00:00", and wider text would be cut.
void TForm1::heure() {
    Label1->setText(localTimeText());
}

// Returning true stops the event before the watched widget sees it; returning false lets it
// through.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == MainMenu1 && event->type() == QEvent::Shortcut) {
        auto* se = static_cast<QShortcutEvent*>(event);
        if (se->key() == QKeySequence(Qt::ALT | Qt::Key_A) && SpeedButton1->isVisible() &&
            SpeedButton1->isEnabled()) {
            // The click is shown first and clicked() is emitted a moment later, so
            // SpeedButton1Click() runs after this filter has returned.
            SpeedButton1->animateClick();
            return true;
        }
        // Other shortcuts, and Alt+A while the button is hidden or disabled, go on to the menu
        // bar, which then opens its menu.
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        // Ctrl+C is not counted as typed and reaches the field as a command. Backspace is counted,
        // since its text is "\b", so a handler that nulls it also stops the deletion.
        auto* ke = static_cast<QKeyEvent*>(event);
        // Keys that type a character; Tab moves the focus and Delete edits, neither types.
        const bool typed = !ke->text().isEmpty() && ke->key() != Qt::Key_Tab &&
                           ke->key() != Qt::Key_Backtab && ke->key() != Qt::Key_Delete &&
                           !(ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (typed && (watched == AdressIpServer || watched == Edit2)) {
            // The handler takes the key by reference and rejects it by setting it to null, which
            // makes the filter swallow the key press. Any other change to the key has no effect,
            // because the original event goes on to the field.
            QChar key = ke->text().at(0);
            AdressIpServerKeyPress(watched, key);
            return key.isNull();
        }
        if (typed && watched == Memo2) {
            QChar key = ke->text().at(0);
            // Enter and Return both type a carriage return.
            if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) key = QChar('\r');
            Memo2KeyPress(watched, key);
            return key.isNull();
        }
    }
    if (watched == Edit1 && event->type() == QEvent::FocusOut) {
        // Leaving the field, not the window: a message box or another program taking the
        // activation does not count as an exit.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // There is no return here: the event goes on to Edit1, which does its own focus-out work
        // after Edit1Exit().
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) Edit1Exit();
    }
    return QMainWindow::eventFilter(watched, event);
}

// Undoes maximizing and full screen by clearing just those two flags, so a minimized state is
// kept. setWindowState() brings another state change here, but the flags are then gone and the
// test fails, so this does not loop.
void TForm1::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange &&
        (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        int w = width(), h = height();
        bool resize = true;
        FormCanResize(w, h, resize);
        if (!resize) setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    } else if (event->type() == QEvent::LocaleChange) {
        reloadTimeSettings();
    }
    QMainWindow::changeEvent(event);
}

// The destructor closes the hand-over again, which covers a window destroyed without having been
// closed. close() must therefore bear a second call.
void TForm1::closeEvent(QCloseEvent* event) {
    // From the moment the window starts closing no handover is made or served.
    handover_->close();
    QMainWindow::closeEvent(event);
}
