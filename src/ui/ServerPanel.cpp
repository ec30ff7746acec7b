#include "ui/ServerPanel.h"

#include "core/Cp1252.h"
#include "ui/Accessibility.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/ErrorTexts.h"
#include "ui/Fonts.h"
#include "ui/Glyphs.h"
#include "ui/Inbox.h"
#include "ui/StatusBar.h"
#include "ui/UiLog.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <utility>

namespace dovarin {

namespace {

const QString kInactiveText = QStringLiteral("Désactivé");
const QString kWaitingText = QStringLiteral("En attante de connexion...");
const QString kActiveText = QStringLiteral("Activé");

constexpr int kStopWaitMs = 500;
// A flood of lines repaints the inbox 20 times a second, fast enough to read as it scrolls.
constexpr int kInboxPaintPeriodMs = 50;

} // namespace

ServerPanel::ServerPanel(const ChatSettings& settings, const QString& ownAddress, QWidget* parent)
    : QGroupBox("SERVEUR LOCAL", parent), settings_(settings), handover_(this) {
    setObjectName("serverPanel");
    handover_.setObjectName("handover");
    buildControls();
    connectServer();
    showStartState(ownAddress);
}

ServerPanel::~ServerPanel() {
    closeHandover();
}

void ServerPanel::closeHandover() {
    handover_.close();
}

void ServerPanel::buildControls() {
    const QFont caption11 = pixelFont("Tahoma", 11);
    setFont(caption11);
    fillBackground(this, kSkyBlue);
    buildInbox();
    buildAddressField(caption11);
    buildLocalName(caption11);
    buildButtons();
    buildStatusBar(caption11);
}

void ServerPanel::buildInbox() {
    inboxLabel_ = makeLabel(this, "inboxLabel", "Boîte de Réception", {112, 96}, pixelFont("Tahoma", 13));
    inbox_ = makeTextBox(this, "inbox", {8, 120, 305, 305}, "Boîte de Réception");
    inboxLabel_->setBuddy(inbox_);
    inbox_->setReadOnly(true);
    // Read-only, yet read by keyboard as well as by mouse: a caret that the arrows, Home and End
    // move, Shift to select, and a tab stop, so a screen reader can follow it line by line.
    inbox_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    inbox_->setFocusPolicy(Qt::StrongFocus);
    inbox_->setTabChangesFocus(true);
    inboxPaint_ = new InboxPaintThrottle(*inbox_, kInboxPaintPeriodMs);
}

void ServerPanel::buildAddressField(const QFont& caption11) {
    addressPanel_ = makePanel(this, "addressPanel", {16, 24, 137, 61});
    addressLabel_ = makeLabel(addressPanel_, "addressLabel", "IP serveur local", {8, 12}, caption11);
    addressEdit_ = makeEdit(addressPanel_, "addressEdit", {8, 28, 121, 24}, pixelFont("Arial", 13, true),
                            "IP serveur local");
    addressEdit_->setMaxLength(kIpv4TextLength);
    addressLabel_->setBuddy(addressEdit_);
    addressEdit_->installEventFilter(new AddressKeyFilter(this));
}

void ServerPanel::buildLocalName(const QFont& caption11) {
    localNamePanel_ = makePanel(this, "localNamePanel", {168, 24, 145, 61});
    localNameEdit_ = makeEdit(localNamePanel_, "localNameEdit", {3, 28, 134, 22},
                              pixelFont("Tahoma", 12, true), "Nom serveur local");
    localNameEdit_->setFocusPolicy(Qt::NoFocus);
    localNameLabel_ = makeLabel(localNamePanel_, "localNameLabel", "Nom serveur local", {3, 0}, caption11);
    localNameLabel_->move(3, 28 - localNameLabel_->height() - 3);
    localNameLabel_->setBuddy(localNameEdit_);
    // The frame is disabled to keep the name out of reach, but the name shows normally.
    for (QWidget* w : {static_cast<QWidget*>(localNameEdit_), static_cast<QWidget*>(localNameLabel_)}) {
        QPalette pal = w->palette();
        for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::Base, QPalette::Button})
            pal.setColor(QPalette::Disabled, role, pal.color(QPalette::Active, role));
        w->setPalette(pal);
    }
    localNamePanel_->setEnabled(false);
}

void ServerPanel::buildButtons() {
    activateButton_ = makeFlatButton(this, "activateButton", "&Activer", {9, 446, 88, 40});
    // "&Activer" and "&Aide" share Alt+A: the window's menu bar decides who gets it.
    activateButton_->setShortcut(QKeySequence());
    deactivateButton_ = makeFlatButton(this, "deactivateButton", "Désactiver", {184, 446, 129, 40});
    deactivateButton_->setIcon(QIcon(stopGlyph()));
    deactivateButton_->setIconSize(QSize(40, 50));
    connect(activateButton_, &QPushButton::clicked, this, [this] { activate(); });
    connect(deactivateButton_, &QPushButton::clicked, this, [this] { deactivate(); });
}

void ServerPanel::buildStatusBar(const QFont& caption11) {
    statusBar_ = new StatusBar({150}, this);
    statusBar_->setObjectName("serverStatusBar");
    statusBar_->setGeometry(2, 489, 317, 19);
    statusBar_->setFont(caption11);
}

void ServerPanel::connectServer() {
    // Guarded: a peer thread left over from a timed-out stop never calls into a destroyed window.
    server_.setOnConnect(handover_.guard([this](PeerConnection& peer) { onPeerConnected(peer); }));
    server_.setOnLine(handover_.guard([this](PeerConnection& peer) { onPeerLine(peer); }));
    server_.setOnDisconnect(handover_.guard([this](PeerConnection& peer) { onPeerDisconnected(peer); }));
}

void ServerPanel::setComputerName(const QString& name) {
    settings_.computerName = name;
    localNameEdit_->setText(name);
}

void ServerPanel::showStartState(const QString& ownAddress) {
    addressEdit_->setText(ownAddress);
    localNameEdit_->setText(settings_.computerName);
    statusBar_->setPanelText(0, kInactiveText);
    statusBar_->setPanelText(1, "0 Clients connecté(s)");
    deactivateButton_->setEnabled(false);
    activateButton_->setEnabled(true);
    inbox_->clear();
    // The inbox is read-only and only grows: a history of its appends would serve nothing.
    inbox_->setUndoRedoEnabled(false);
}

bool ServerPanel::takeActivateShortcut() {
    if (!activateButton_->isVisible() || !activateButton_->isEnabled()) return false;
    activateButton_->animateClick();
    return true;
}

// --- UI thread ---

void ServerPanel::activate() {
    // No hand-over is served in the middle of these steps, only in their message boxes.
    Handover::Busy busy(handover_);
    if (const ServerResult started = listenOnAddressField(); !started) {
        emit listeningChanged(false, QString());
        activateButton_->setEnabled(true);
        tellUser(startFailureTexts(started, startFailurePlace(started)));
        // Stay open and inactive: closing here would throw the inbox away over a mistyped address.
        addressPanel_->setEnabled(true);
        return;
    }
    moveFocusOutOf(addressPanel_); // the field is locked while the server listens on its address
    addressPanel_->setEnabled(false);
    active_ = true;
    statusBar_->setPanelText(0, kWaitingText);
    activateButton_->setEnabled(false);
    deactivateButton_->setEnabled(true);
    emit listeningChanged(true, listeningAddress_);
}

void ServerPanel::deactivate() {
    if (stopBoxPending_) return; // the last one's box is still to be answered
    Handover::Busy busy(handover_);
    activateButton_->setVisible(true);
    addressPanel_->setEnabled(true);
    // Before the stop, so the peers it ends leave panel 0 alone.
    statusBar_->setPanelText(0, kInactiveText);
    active_ = false;
    emit listeningChanged(false, QString());
    server_.setStopWaitMs(kStopWaitMs);
    if (const ServerResult stopped = server_.stop()) {
        activateButton_->setEnabled(true);
        deactivateButton_->setEnabled(false);
    } else {
        // Peers' disconnect hand-overs cannot be served during the stop; they are while
        // the user reads this, and the second stop then finds their threads gone.
        showStopTimedOut(stopped);
        return;
    }
    server_.setStopWaitMs(TcpServer::kDefaultStopWaitMs);
}

// As behind any busy window, what the user did during the wait is handled before the box opens,
// in order: the window system's input goes after the posted calls of the same pass of the event
// loop, hence two. A close asked for meanwhile would then be refused by the open box; it is held
// instead, and acts once the box is answered.
void ServerPanel::showStopTimedOut(const ServerResult& stopped) {
    stopBoxPending_ = true;
    window()->installEventFilter(this);
    const QList<MessageText> texts{MessageText{stopTimedOutText(stopped), QString()}};
    const auto open = [this, texts] {
        tellUser(texts, [this] {
            stopAgain();
            stopBoxPending_ = false;
            window()->removeEventFilter(this);
            if (std::exchange(closeHeld_, false)) window()->close();
        });
    };
    QMetaObject::invokeMethod(
        this, [this, open] { QMetaObject::invokeMethod(this, open, Qt::QueuedConnection); },
        Qt::QueuedConnection);
}

bool ServerPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::Close && stopBoxPending_) {
        closeHeld_ = true;
        event->ignore();
        return true;
    }
    return QGroupBox::eventFilter(watched, event);
}

void ServerPanel::stopAgain() {
    Handover::Busy busy(handover_);
    if (const ServerResult again = server_.stop(); !again) {
        // A second time-out: the handler ends here, and the short wait stays in force.
        showFailure(stopFailureText(again));
        return;
    }
    activateButton_->setVisible(false);
    deactivateButton_->setEnabled(true);
    server_.setStopWaitMs(TcpServer::kDefaultStopWaitMs);
}

ServerResult ServerPanel::listenOnAddressField() {
    listeningAddress_ = addressEdit_->text();
    // Every activation listens on what the field holds now, not on the first address.
    TcpServer::Binding binding{listeningAddress_.toStdString(), settings_.port};
    if (binding_)
        server_.setBinding(*binding_, std::move(binding));
    else
        binding_ = server_.addBinding(std::move(binding));
    return server_.start();
}

void ServerPanel::showPeerCount() {
    statusBar_->setPanelText(1, QString::number(countedPeers_.size()) + " Clients connecté(s)");
}

void ServerPanel::tellUser(const QString& text) {
    tellUser({MessageText{text, QString()}});
}

// The boxes open once the handler has returned: hand-overs are served while the user reads them.
void ServerPanel::tellUser(const QList<MessageText>& texts, std::function<void()> then) {
    showMessages(texts, this, std::move(then));
}

// Only what names this failure's cause is looked up: the port's holder when it is taken, this
// computer's addresses when the address is not one of them.
StartFailurePlace ServerPanel::startFailurePlace(const ServerResult& result) const {
    StartFailurePlace place{listeningAddress_, settings_.port, std::nullopt, {}};
    const auto is = [&](int err) { return result.cause == std::error_code(err, std::system_category()); };
    if (is(EADDRINUSE) && settings_.portHolder)
        place.holder = settings_.portHolder(listeningAddress_.toStdString(), settings_.port);
    if (is(EADDRNOTAVAIL) && settings_.interfaces) {
        for (const NetInterface& ni : settings_.interfaces())
            place.ownAddresses.push_back(ni.address);
    }
    return place;
}

void ServerPanel::showFailure(const QString& failureText) {
    showErrorBox(failureText);
}

// --- peer threads: window and chat-state changes go through one hand-over per run; the cue
// marks a change the user has seen, so it is skipped when the window is closing ---

// A connection whose hand-over is served after "Désactiver" belongs to a server that no longer
// listens: it is neither shown nor counted, so it is not counted out either.
void ServerPanel::onPeerConnected(PeerConnection& peer) {
    bool counted = false;
    handover_.run([this, &peer, &counted] {
        if (!active_) return;
        countedPeers_.insert(&peer);
        statusBar_->setPanelText(0, kActiveText);
        qCDebug(lcUi) << "peer counted in:" << countedPeers_.size() << "connected";
        showPeerCount();
        counted = true;
    });
    if (counted) settings_.playCue(Cue::Connected);
}

void ServerPanel::onPeerLine(PeerConnection& peer) {
    std::string bytes;
    const ReadOutcome read = peer.readChatLine(bytes);
    if (read != ReadOutcome::Line && read != ReadOutcome::CutLine)
        return; // the connection counts as closed: the thread's loop ends
    const QString line = read == ReadOutcome::CutLine ? cutLineText(fromCp1252(bytes)) : fromCp1252(bytes);
    const bool shown = handover_.run([this, &line] {
        appendInboxMessage(*inbox_, line);
        inboxPaint_->appended();
        emit lineShown(inboxLineText(line));
    });
    if (shown) settings_.playCue(Cue::Received);
}

void ServerPanel::onPeerDisconnected(PeerConnection& peer) {
    bool counted = false;
    handover_.run([this, &peer, &counted] {
        if (countedPeers_.erase(&peer) == 0) return;
        qCDebug(lcUi) << "peer counted out:" << countedPeers_.size() << "connected";
        showPeerCount();
        if (active_ && countedPeers_.empty()) statusBar_->setPanelText(0, kWaitingText);
        counted = true;
    });
    if (counted) settings_.playCue(Cue::Disconnected);
}

} // namespace dovarin
