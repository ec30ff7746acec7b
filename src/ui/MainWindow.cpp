#include "ui/MainWindow.h"

#include "desktop/ServiceBrowser.h"
#include "desktop/ServicePublisher.h"
#include "desktop/UnreadAlerts.h"
#include "ui/AboutWindow.h"
#include "ui/Accessibility.h"
#include "ui/ClientPanel.h"
#include "ui/ClockLabel.h"
#include "ui/Controls.h"
#include "ui/EditCommands.h"
#include "ui/Fonts.h"
#include "ui/Glyphs.h"
#include "ui/HowToUseWindow.h"
#include "ui/ServerPanel.h"
#include "ui/UiLog.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QShortcutEvent>
#include <QTimer>

namespace dovarin {

namespace {

// Designed client area below the menu bar.
constexpr int kClientWidth = 672;
constexpr int kClientHeight = 510;

struct EditCommandDef {
    const char* name;
    EditKind kind;
    const char* caption;
    const char* hint; // short and long text, split at "|"
    QKeyCombination keys;
};

const char* const kCopyHint = "Copier|Copier la sélection et la mettre dans le Presse-papiers";
const char* const kSelectAllHint = "Tout sélectionner|Sélectionner l'intégralité du document";

// In list order: a shortcut finds the first command that has it.
const EditCommandDef kEditCommands[] = {
    {"copyInboxAction", EditKind::Copy, "&Copier", kCopyHint, Qt::CTRL | Qt::Key_C},
    {"selectAllInboxAction", EditKind::SelectAll, "&Tout sélectionner", kSelectAllHint, Qt::CTRL | Qt::Key_A},
    {"cutMessageAction", EditKind::Cut, "Cou&per",
     "Couper|Couper la sélection et la mettre dans le Presse-papiers", Qt::CTRL | Qt::Key_X},
    {"copyMessageAction", EditKind::Copy, "&Copier", kCopyHint, Qt::CTRL | Qt::Key_C},
    {"pasteMessageAction", EditKind::Paste, "Co&ller", "Coller|Insérer le contenu du Presse-papiers",
     Qt::CTRL | Qt::Key_V},
    {"selectAllMessageAction", EditKind::SelectAll, "&Tout sélectionner", kSelectAllHint,
     Qt::CTRL | Qt::Key_A},
    {"undoMessageAction", EditKind::Undo, "&Défaire", "Défaire|Rétablir la dernière action",
     Qt::CTRL | Qt::Key_Z},
};

} // namespace

MainWindow::MainWindow(HostServices host, std::shared_ptr<const LanServerTable> lanServers, QWidget* parent)
    : QMainWindow(parent), host_(std::move(host)) {
    installFontSubstitutes();
    installAccessibleInterfaces();
    setObjectName("mainWindow");
    setWindowTitle("Dovarin!");
    setWindowIcon(QIcon(windowIconPicture()));
    setFont(pixelFont("MS Sans Serif", 11));
    fillBackground(this, kActiveTitleBar);
    buildHalves(std::move(lanServers));
    connect(serverPanel_, &ServerPanel::listeningChanged, this, &MainWindow::announceServer);
    buildClock();
    buildMenus();
    buildEditCommands();
    startField()->setFocus();
}

MainWindow::~MainWindow() {
    if (publisher_) publisher_->withdraw();
}

void MainWindow::setHelpWindows(AboutWindow* about, HowToUseWindow* howToUse) {
    aboutWindow_ = about;
    howToUseWindow_ = howToUse;
}

QWidget* MainWindow::startField() const {
    return serverPanel_->addressEdit();
}

void MainWindow::setUnreadAlerts(UnreadAlerts* alerts) {
    if (unreadAlerts_) {
        disconnect(serverPanel_, nullptr, unreadAlerts_, nullptr);
        disconnect(unreadAlerts_, nullptr, this, nullptr);
    }
    unreadAlerts_ = alerts;
    if (!alerts) return;
    connect(serverPanel_, &ServerPanel::lineShown, alerts, &UnreadAlerts::lineShown);
    connect(alerts, &UnreadAlerts::showRequested, this, &MainWindow::showFromNotification);
    reportActivity();
}

void MainWindow::setLanDiscovery(const LanDiscovery& discovery) {
    if (publisher_ && publisher_ != discovery.publisher) publisher_->withdraw();
    if (publisher_) disconnect(publisher_, nullptr, this, nullptr);
    if (browser_) disconnect(browser_, nullptr, clientPanel_, nullptr);
    publisher_ = discovery.publisher;
    browser_ = discovery.browser;
    if (publisher_) connect(publisher_, &ServicePublisher::lanNameChanged, this, &MainWindow::showLanName);
    showLanName();
    if (serverPanel_->isActive()) announceServer(true, serverPanel_->listeningAddress());
    if (browser_) {
        connect(browser_, &ServiceBrowser::namesChanged, clientPanel_, &ClientPanel::offerRemoteNames);
        clientPanel_->offerRemoteNames(browser_->names());
    }
}

// The name the window shows and sends under: the one the LAN reaches this computer by, which
// Avahi gives when another computer had this one's name first.
void MainWindow::showLanName() {
    const QString lanName = publisher_ ? publisher_->lanName() : QString();
    const QString name = lanName.isEmpty() ? computerName_ : lanName;
    *renamed_ = name.compare(computerName_, Qt::CaseInsensitive) != 0;
    serverPanel_->setComputerName(name);
    clientPanel_->setComputerName(name);
}

void MainWindow::reportActivity() {
    if (unreadAlerts_) unreadAlerts_->setWindowActive(isActiveWindow() && !isMinimized());
}

void MainWindow::showFromNotification() {
    // Only ever on the user's click on the notification: the window never takes the focus itself.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void MainWindow::buildHalves(std::shared_ptr<const LanServerTable> lanServers) {
    auto* client = new QWidget(this);
    client->setObjectName("clientArea");
    client->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(client);

    computerName_ = QString::fromStdString(host_.computerName());
    const ChatSettings settings = chatSettings(std::move(lanServers));
    serverPanel_ = new ServerPanel(settings, ownAddress(), client);
    serverPanel_->setGeometry(0, 0, 321, 510);
    clientPanel_ = new ClientPanel(settings, client);
    clientPanel_->setGeometry(336, 0, 336, 510);
    // Reading order: the address field, the inbox below it, then the client half.
    setTabOrder(serverPanel_->addressEdit(), serverPanel_->inbox());
    setTabOrder(serverPanel_->inbox(), clientPanel_->firstTabStop());
}

ChatSettings MainWindow::chatSettings(std::shared_ptr<const LanServerTable> lanServers) const {
    ChatSettings settings{host_, kChatPort, computerName_};
    // A bare name the resolver does not know is asked as <name>.local, then of the servers seen:
    // the table is there from the start, filled once the browser comes, so a lookup already
    // running on a worker thread never sees its resolver change.
    // A name the LAN announces where its .local name leads elsewhere (two computers of one name)
    // goes where the announcement says, and the log says it once.
    settings.resolve = withLanFallback(
        withoutOwnOldName(host_.resolve, computerName_.toStdString(), renamed_),
        lanServerResolver(std::move(lanServers)), kLocalAnswerGrace,
        [](const std::string& name, const std::string& local, const std::string& announced) {
            qCWarning(lcUi, "the server announced as %s is at %s, while %s.local is %s: the announced one is taken",
                      name.c_str(), announced.c_str(), name.c_str(), local.c_str());
        });
    return settings;
}

// The address the server half offers at start, or nothing.
QString MainWindow::ownAddress() const {
    // Unresolved, the field starts empty: the user can type the address.
    return QString::fromStdString(
        ownServerAddress(computerName_.toStdString(), host_.resolve, host_.interfaces).address);
}

void MainWindow::announceServer(bool listening, const QString& address) {
    if (!publisher_) return;
    if (!listening) {
        publisher_->withdraw();
        return;
    }
    // On the interface that holds the address only; on every one for every address.
    const int index = interfaceIndexOf(address.toStdString(), host_.interfaces());
    publisher_->publish(computerName_, kChatPort, index);
}

void MainWindow::buildClock() {
    // The clock sits in the client half's free corner, but it belongs to the whole window.
    clockPanel_ = makePanel(clientPanel_, "clockPanel", {128, 385, 89, 49});
    clockPanel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    clockCaption_ = makeLabel(clockPanel_, "clockCaption", "Heure locale", {8, 1}, pixelFont("Tahoma", 13));
    QFont clockFont = pixelFont("Agency FB", 27, true);
    // The designed face is a condensed one; its substitutes are narrowed to keep the same width.
    clockFont.setStretch(70);
    clockLabel_ = new ClockLabel(clockFont, clockPanel_);
    clockLabel_->setObjectName("clockLabel");
    clockLabel_->move(3, 13);
    QPalette pal = clockLabel_->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    clockLabel_->setPalette(pal);
    clockLabel_->showTime("00:00:00");
    clockCaption_->setBuddy(clockLabel_);

    clockTimer_ = new QTimer(this);
    clockTimer_->setObjectName("clockTimer");
    clockTimer_->setInterval(1000);
    connect(clockTimer_, &QTimer::timeout, this, [this] { showTime(); });
    clockTimer_->start();
}

void MainWindow::buildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("mainMenuBar");
    dovarinMenu_ = bar->addMenu("&Dovarin");
    dovarinMenu_->setObjectName("dovarinMenu");
    exitAction_ = dovarinMenu_->addAction(QIcon(exitGlyph()), "&Exit");
    exitAction_->setObjectName("exitAction");
    helpMenu_ = bar->addMenu("&Aide");
    helpMenu_->setObjectName("helpMenu");
    howToUseAction_ = helpMenu_->addAction("&Comment utiliser?");
    howToUseAction_->setObjectName("howToUseAction");
    aboutAction_ = helpMenu_->addAction("&A Propos...");
    aboutAction_->setObjectName("aboutAction");
    connect(exitAction_, &QAction::triggered, this, &QWidget::close);
    connect(howToUseAction_, &QAction::triggered, this, [this] { showHowToUse(); });
    connect(aboutAction_, &QAction::triggered, this, [this] { showAbout(); });
    // "&Activer" and "&Aide" share Alt+A: the menu bar decides who gets it.
    bar->installEventFilter(this);

    setFixedSize(kClientWidth, kClientHeight + bar->sizeHint().height());
    move(234, 99);
}

void MainWindow::buildEditCommands() {
    const QHash<QString, EditAction*> command = buildEditActions();
    buildContextMenus(command);
    new ShortcutRouter(this, editActions_);
}

QHash<QString, EditAction*> MainWindow::buildEditActions() {
    editActions_ = new QActionGroup(this);
    editActions_->setObjectName("editActions");
    editActions_->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    QHash<QString, EditAction*> command;
    for (const EditCommandDef& def : kEditCommands) {
        auto* action = new EditAction(def.kind, this, editActions_);
        action->setObjectName(def.name);
        action->setText(QString::fromUtf8(def.caption));
        action->setShortcut(QKeySequence(def.keys));
        // Kept with the command but never shown: the window has no tooltips and no hint line.
        action->setProperty("hint", QString::fromUtf8(def.hint));
        action->setProperty("category", QStringLiteral("Edition"));
        action->updateEnabled();
        editActions_->addAction(action);
        command.insert(def.name, action);
    }
    return command;
}

void MainWindow::buildContextMenus(const QHash<QString, EditAction*>& command) {
    inboxMenu_ = new QMenu(this);
    inboxMenu_->setObjectName("inboxMenu");
    addCommandItem(inboxMenu_, "inboxCopyItem", command.value("copyInboxAction"));
    addCommandItem(inboxMenu_, "inboxSelectAllItem", command.value("selectAllInboxAction"));
    updateItemsOnShow(inboxMenu_);
    setContextMenu(serverPanel_->inbox(), inboxMenu_);

    messageMenu_ = new QMenu(this);
    messageMenu_->setObjectName("messageMenu");
    addCommandItem(messageMenu_, "messageCopyItem", command.value("copyMessageAction"));
    addCommandItem(messageMenu_, "messageCutItem", command.value("cutMessageAction"));
    addCommandItem(messageMenu_, "messagePasteItem", command.value("pasteMessageAction"));
    addCommandItem(messageMenu_, "messageSelectAllItem", command.value("selectAllMessageAction"));
    addCommandItem(messageMenu_, "messageUndoItem", command.value("undoMessageAction"));
    updateItemsOnShow(messageMenu_);
    setContextMenu(clientPanel_->messageEdit(), messageMenu_);
}

void MainWindow::showTime() {
    clockLabel_->showTime(host_.timeText());
}

// Both open and return: the window goes on behind them, blocked to the user as it always was.
void MainWindow::showAbout() {
    if (aboutWindow_) aboutWindow_->show();
}

void MainWindow::showHowToUse() {
    if (howToUseWindow_) howToUseWindow_->show();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menuBar() && event->type() == QEvent::Shortcut) {
        auto* shortcut = static_cast<QShortcutEvent*>(event);
        return shortcut->key() == QKeySequence(Qt::ALT | Qt::Key_A) && serverPanel_->takeActivateShortcut();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange &&
        (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        // The window keeps its designed size.
        setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    } else if (event->type() == QEvent::LocaleChange) {
        host_.reloadTimeSettings();
    }
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange)
        reportActivity();
    QMainWindow::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // From the moment the window starts closing no hand-over is made or served, and no client
    // step's result is shown.
    serverPanel_->closeHandover();
    clientPanel_->windowClosing();
    QMainWindow::closeEvent(event);
}

} // namespace dovarin
