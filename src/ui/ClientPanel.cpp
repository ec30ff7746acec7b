#include "ui/ClientPanel.h"

#include "core/ChatLine.h"
#include "core/Cp1252.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/ErrorTexts.h"
#include "ui/FailureLog.h"
#include "ui/Fonts.h"
#include "ui/Glyphs.h"
#include "ui/InputHold.h"
#include "ui/OffUiThread.h"
#include "ui/StatusBar.h"
#include "ui/UiLog.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCompleter>
#include <QCursor>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringListModel>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <chrono>

namespace dovarin {

namespace {

// The box keeps its lines as blocks; on the wire every break is CR LF, as peers on Windows
// write it. Taken raw, so tabs and no-break spaces go out as typed.
QString messageText(const QPlainTextEdit* box) {
    QStringList lines;
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines.join("\r\n").replace(QChar::LineSeparator, "\r\n");
}

std::string chatLine(const QString& name, const QString& time, const QString& message) {
    return formatChatLine(toCp1252(name), toCp1252(time), toCp1252(message));
}

} // namespace

ClientPanel::ClientPanel(const ChatSettings& settings, QWidget* parent)
    : QGroupBox("CLIENT", parent), settings_(settings), client_(std::make_shared<TcpClient>()),
      results_(ResultPort::create(this)) {
    setObjectName("clientPanel");
    buildControls();
    lookupGiveUp_ = new QTimer(this);
    lookupGiveUp_->setSingleShot(true);
    lookupGiveUp_->setTimerType(Qt::PreciseTimer); // a coarse one may give up 5 % early
    connect(lookupGiveUp_, &QTimer::timeout, this, [this] { lookupTimedOut(); });
    heldInput_ = new InputHold(this);
    showStartState();
}

ClientPanel::~ClientPanel() {
    results_->close();
    endWaitCursor();
    // A send under way finishes or fails within its bound first: a peer never gets half a line.
    // The margin is the worker's way back from its bound.
    if (sendEnded_) {
        const int boundMs = sendTimeoutMs_ > 0 ? sendTimeoutMs_ : kClientBoundMs;
        sendEnded_->waitFor(std::chrono::milliseconds(boundMs + 1000));
    }
}

void ClientPanel::setBounds(const Bounds& bounds) {
    lookupTimeoutMs_ = bounds.lookupMs;
    sendTimeoutMs_ = bounds.sendMs;
    client_->setConnectTimeout(bounds.connectMs);
    client_->setSendTimeout(bounds.sendMs);
}

bool ClientPanel::isBusy() const {
    return state_ == State::LookingUp || state_ == State::Connecting || state_ == State::Sending;
}

void ClientPanel::buildControls() {
    const QFont caption11 = pixelFont("Tahoma", 11);
    const QFont text13 = pixelFont("Tahoma", 13);
    setFont(caption11);
    fillBackground(this, kSkyBlue);
    buildRemoteFields(caption11);
    buildMessageBox(text13);
    buildAutoClear(text13);
    buildConnectButtons();
    buildStatusBar(caption11);
    setTabOrder(messageEdit_, remoteNameEdit_);
    setTabOrder(remoteNameEdit_, remoteAddressEdit_);
    setTabOrder(remoteAddressEdit_, autoClearOn_);
    setTabOrder(autoClearOn_, autoClearOff_);
    setTabOrder(autoClearOff_, connectButton_);
}

void ClientPanel::buildRemoteFields(const QFont& caption11) {
    remoteNamePanel_ = makePanel(this, "remoteNamePanel", {24, 24, 161, 61});
    remoteNameLabel_ =
        makeLabel(remoteNamePanel_, "remoteNameLabel", "Nom serveur distant", {8, 12}, caption11);
    remoteNameEdit_ = makeEdit(remoteNamePanel_, "remoteNameEdit", {8, 28, 145, 22},
                               pixelFont("Tahoma", 12, true), "Nom serveur distant");
    remoteNameEdit_->setMaxLength(15);
    remoteNameEdit_->installEventFilter(this);

    remoteAddressPanel_ = makePanel(this, "remoteAddressPanel", {200, 24, 129, 61});
    remoteAddressLabel_ =
        makeLabel(remoteAddressPanel_, "remoteAddressLabel", "IP Serveur distant", {8, 12}, caption11);
    remoteAddressEdit_ = makeEdit(remoteAddressPanel_, "remoteAddressEdit", {8, 28, 113, 24},
                                  pixelFont("Arial", 13, true), "IP Serveur distant");
    remoteAddressEdit_->setMaxLength(15);
    remoteAddressEdit_->installEventFilter(new AddressKeyFilter(this));
}

void ClientPanel::buildMessageBox(const QFont& text13) {
    messageLabel_ = makeLabel(this, "messageLabel", "Exprimez-vous ici!", {120, 96}, text13);
    messageEdit_ = makeTextBox(this, "messageEdit", {9, 120, 319, 257}, "Exprimez-vous ici!");
    messageEdit_->setTabChangesFocus(false); // Tab types a tab
    messageEdit_->installEventFilter(this);

    sendButton_ = makeFlatButton(this, "sendButton", QString(), {10, 384, 60, 41});
    sendButton_->setIcon(QIcon(sendGlyph()));
    sendButton_->setIconSize(QSize(60, 40));
    sendButton_->setAccessibleName("Envoyer");
    connect(sendButton_, &QPushButton::clicked, this, [this] { sendMessage(); });
}

QRadioButton* ClientPanel::makeAutoClearButton(const char* name, const QString& caption, int y,
                                               const QFont& font) {
    auto* button = new QRadioButton(caption, this);
    button->setObjectName(name);
    button->setGeometry(256, y, 50, 17);
    button->setFont(font);
    button->setAccessibleName(caption);
    autoClearButtons_->addButton(button);
    return button;
}

void ClientPanel::buildAutoClear(const QFont& text13) {
    autoClearGroup_ = new QGroupBox("Auto Clear", this);
    autoClearGroup_->setObjectName("autoClearGroup");
    autoClearGroup_->setGeometry(248, 378, 80, 57);
    autoClearGroup_->setFont(text13);
    autoClearGroup_->setAccessibleName("Auto Clear");
    // The buttons sit over the frame as children of this half; the group makes them one choice.
    autoClearButtons_ = new QButtonGroup(this);
    autoClearOn_ = makeAutoClearButton("autoClearOn", "Oui", 395, text13);
    autoClearOff_ = makeAutoClearButton("autoClearOff", "Non", 412, text13);
    autoClearOn_->raise();
    autoClearOff_->raise();
    // Only the checked button of the pair is a tab stop; the arrow keys move between them.
    connect(autoClearButtons_, &QButtonGroup::buttonToggled, this, [this] { keepCheckedAsTabStop(); });
}

void ClientPanel::buildConnectButtons() {
    connectButton_ = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), "&Connecter", this);
    connectButton_->setObjectName("connectButton");
    connectButton_->setGeometry(8, 446, 113, 40);
    connectButton_->setFont(pixelFont("Tahoma", 17));
    connectButton_->setFocusPolicy(Qt::StrongFocus); // a push button: it takes the focus when pressed
    connectButton_->setAutoDefault(false);
    connectButton_->setAccessibleName("Connecter");
    connectButton_->installEventFilter(this);
    disconnectButton_ = makeFlatButton(this, "disconnectButton", "Déconnecter", {224, 446, 105, 40});
    connect(connectButton_, &QPushButton::clicked, this, [this] { connectToServer(); });
    connect(disconnectButton_, &QPushButton::clicked, this, [this] { disconnectFromServer(); });
}

void ClientPanel::buildStatusBar(const QFont& caption11) {
    statusBar_ = new StatusBar({}, this);
    statusBar_->setObjectName("clientStatusBar");
    statusBar_->setGeometry(2, 489, 332, 19);
    statusBar_->setFont(caption11);
}

// The user leaves the field by Tab, Shift+Tab, a click, a buddy's shortcut, or a handler moving
// the focus. The focus also goes away while the field is not left: another window or one of our
// message boxes takes the activation, a popup opens, or the keyboard enters the menu bar.
bool ClientPanel::leavesField(Qt::FocusReason reason) {
    switch (reason) {
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
        return false;
    default:
        return true;
    }
}

void ClientPanel::keepCheckedAsTabStop() {
    for (QRadioButton* button : {autoClearOn_, autoClearOff_})
        button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void ClientPanel::showStartState() {
    connectButton_->setEnabled(false);
    disconnectButton_->setEnabled(false);
    sendButton_->setVisible(false);
    messageEdit_->clear();
    messageEdit_->setEnabled(false);
    autoClearOn_->setChecked(true);
}

QWidget* ClientPanel::firstTabStop() const {
    return messageEdit_;
}

void ClientPanel::offerRemoteNames(const QStringList& names) {
    // The list changes between steps only: names that come during one are offered at its end.
    if (isBusy()) {
        namesLater_ = names;
        return;
    }
    if (state_ == State::Closed) return;
    if (!remoteNameCompleter_) {
        // A popup under the field: the layout stays as it is.
        remoteNames_ = new QStringListModel(this);
        remoteNameCompleter_ = new QCompleter(remoteNames_, this);
        remoteNameCompleter_->setCaseSensitivity(Qt::CaseInsensitive);
        remoteNameCompleter_->setCompletionMode(QCompleter::PopupCompletion);
        remoteNameCompleter_->popup()->setObjectName("remoteNamePopup");
        remoteNameCompleter_->popup()->setAccessibleName("Nom serveur distant");
        remoteNameEdit_->setCompleter(remoteNameCompleter_);
    }
    QStringList offered;
    for (const QString& name : names) {
        // A longer name would be cut by the field, a dotted one never asked of the LAN.
        if (name.size() <= remoteNameEdit_->maxLength() && isSingleLabelName(name.toStdString()))
            offered << name;
    }
    remoteNames_->setStringList(offered);
}

bool ClientPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == messageEdit_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter and Return type a carriage return, which sends; no line break enters the box,
        // sent or not.
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (typesCharacter(key) && (enter || key->text().at(0) == QChar('\r'))) {
            sendMessage();
            return true;
        }
        // Ctrl+Enter types a line feed, which stays in the box: the way to write several lines.
        if (enter && (key->modifiers() & Qt::ControlModifier) &&
            !(key->modifiers() & (Qt::AltModifier | Qt::MetaModifier))) {
            messageEdit_->insertPlainText(QStringLiteral("\n"));
            messageEdit_->ensureCursorVisible();
            return true;
        }
    }
    if (watched == connectButton_ && event->type() == QEvent::KeyPress) {
        // A push button that is not a default one takes only Space; Return and Enter press it too.
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && !(key->modifiers() & ~Qt::KeypadModifier) && connectButton_->isEnabled()) {
            connectButton_->animateClick();
            return true;
        }
    }
    if (watched == remoteNameEdit_ && event->type() == QEvent::FocusOut &&
        leavesField(static_cast<QFocusEvent*>(event)->reason()))
        resolveRemoteName();
    return QGroupBox::eventFilter(watched, event);
}

void ClientPanel::windowClosing() {
    if (state_ == State::Closed) return;
    if (isBusy()) qCDebug(lcUi, "window closing during a client step; its result will be dropped");
    state_ = State::Closed;
    ++step_;
    lookupGiveUp_->stop();
    endWaitCursor();
    heldInput_->discard();
}

// A step: the client's controls hold their input and the wait cursor shows until it ends.
quint64 ClientPanel::startStep(State step) {
    state_ = step;
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    waitCursor_ = true;
    heldInput_->engage();
    return ++step_;
}

void ClientPanel::endWaitCursor() {
    if (!waitCursor_) return;
    waitCursor_ = false;
    QGuiApplication::restoreOverrideCursor();
}

// The step is over, its boxes answered: names that came meanwhile are offered, then what was
// typed meanwhile reaches its control, which may start the next step.
void ClientPanel::finishStep(State next) {
    state_ = next;
    if (namesLater_) offerRemoteNames(*std::exchange(namesLater_, std::nullopt));
    heldInput_->release();
}

// After a box: its loop may have seen the window close.
bool ClientPanel::isClosed() const {
    return state_ == State::Closed;
}

void ClientPanel::resolveRemoteName() {
    // A field locked by the connection loses the focus without the user leaving it.
    if (state_ != State::Idle || remoteNameEdit_->text().isEmpty() || !remoteNameEdit_->isEnabled()) return;
    const quint64 step = startStep(State::LookingUp);
    // A lookup that never answers cannot be stopped: it is given up at its bound and its thread
    // left behind, so the thread owns what it uses.
    if (lookupTimeoutMs_ > 0) lookupGiveUp_->start(lookupTimeoutMs_);
    runOffUiThread(
        results_,
        [resolve = settings_.resolve, name = remoteNameEdit_->text().toStdString()] { return resolve(name); },
        LookupResult{}, [this, step](const LookupResult& found) { lookupEnded(step, found); });
}

void ClientPanel::lookupEnded(quint64 step, const LookupResult& found) {
    if (step != step_) return; // given up, or the window is closing
    lookupGiveUp_->stop();
    endWaitCursor();
    if (!found) return lookupFailed(found);
    remoteAddressEdit_->setText(QString::fromStdString(found.address));
    connectButton_->setEnabled(true);
    finishStep(State::Idle);
}

// The lookup outlasted its bound: it reads as a name not found, and its late answer is dropped.
void ClientPanel::lookupTimedOut() {
    qCDebug(lcUi, "name lookup given up after %d ms; its thread is left to end alone", lookupTimeoutMs_);
    ++step_;
    endWaitCursor();
    lookupFailed(LookupResult::failed(LookupError::NoAnswer));
}

void ClientPanel::lookupFailed(const LookupResult& result) {
    showLookupFailure(result);
    if (isClosed()) return;
    remoteNameEdit_->setText(QString()); // not undoable, as a program-set text
    remoteNameEdit_->setFocus();
    finishStep(State::Idle);
}

void ClientPanel::showLookupFailure(const LookupResult& result) {
    logLookupFailure(result);
    for (const MessageText& text : lookupFailureTexts(result, remoteNameEdit_->text()))
        showMessage(text);
}

void ClientPanel::connectToServer() {
    if (state_ != State::Idle) return;
    remoteAddress_ = remoteAddressEdit_->text().left(20);
    client_->setHost(remoteAddress_.toStdString());
    client_->setPort(settings_.port);
    const quint64 step = startStep(State::Connecting);
    // The client raises no notification of its own on the worker: the panel sets none.
    ConnectResult failed;
    failed.error = ClientError::System;
    runOffUiThread(
        results_, [client = client_] { return client->connectToHost(); }, failed,
        [this, step](const ConnectResult& result) { connectEnded(step, result); });
}

void ClientPanel::connectEnded(quint64 step, const ConnectResult& result) {
    if (step != step_) return; // the window is closing; the worker's copy closes the socket
    endWaitCursor();
    if (result) {
        onConnected();
        return finishStep(State::Connected);
    }
    showConnectFailure(result);
    if (!isClosed()) finishStep(State::Idle);
}

void ClientPanel::showConnectFailure(const ConnectResult& result) {
    showMessage(connectFailureText(result, remoteAddress_, settings_.port));
}

void ClientPanel::onConnected() {
    statusBar_->setText("Connecté à " + remoteAddress_ + " (" + settings_.timeText() + ")");
    connectButton_->setEnabled(false);
    disconnectButton_->setEnabled(true);
    sendButton_->setVisible(true);
    messageEdit_->setEnabled(true);
    lockAddressFields(true);
    settings_.playCue(Cue::Connected);
    messageEdit_->setFocus();
}

// As the client's own disconnect, the window's side of it runs on every call.
void ClientPanel::disconnectFromServer() {
    if (state_ != State::Connected && state_ != State::Idle) return;
    client_->disconnectFromHost();
    onDisconnected();
    state_ = State::Idle;
}

void ClientPanel::onDisconnected() {
    connectButton_->setEnabled(true);
    disconnectButton_->setEnabled(false);
    sendButton_->setVisible(false);
    lockAddressFields(false);
    // No blank before the parenthesis here, unlike the connected text.
    statusBar_->setText("Déconnecté de " + remoteAddress_ + "(" + settings_.timeText() + ")");
    messageEdit_->setEnabled(false); // keeps its text for the next connection
    settings_.playCue(Cue::Disconnected);
}

void ClientPanel::sendMessage() {
    if (state_ != State::Connected) return;
    settings_.playCue(Cue::Sent); // first, so it plays even when the write fails
    const QString time = settings_.timeText();
    std::string line = chatLine(settings_.computerName, time, messageText(messageEdit_));
    const quint64 step = startStep(State::Sending);
    SendResult failed;
    failed.error = ClientError::System;
    sendEnded_ = runOffUiThread(
        results_, [client = client_, line = std::move(line)] { return client->writeLine(line); }, failed,
        [this, step](const SendResult& result) { sendEnded(step, result); });
}

void ClientPanel::sendEnded(quint64 step, const SendResult& result) {
    if (step != step_) return; // the window is closing
    endWaitCursor();
    if (!result) return sendFailed(result);
    if (autoClearOn_->isChecked()) messageEdit_->clear();
    finishStep(State::Connected);
}

void ClientPanel::sendFailed(const SendResult& result) {
    showSendFailure(result);
    if (isClosed()) return;
    // Nothing left when too long: the connection stays, and so does the text, to be shortened.
    if (result.error == ClientError::TooLong) return finishStep(State::Connected);
    client_->disconnectFromHost();
    // What was typed meanwhile joins the kept text before the box is locked; a Return in it finds
    // the step still running and sends nothing, the connection being gone.
    heldInput_->release();
    onDisconnected();
    finishStep(State::Idle);
}

void ClientPanel::showSendFailure(const SendResult& result) {
    logSendFailure(result, remoteAddress_);
    showMessage(sendFailureText(result, remoteAddress_));
}

void ClientPanel::lockAddressFields(bool locked) {
    remoteNamePanel_->setEnabled(!locked);
    remoteAddressPanel_->setEnabled(!locked);
}

} // namespace dovarin
