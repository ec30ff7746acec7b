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
    : QGroupBox("CLIENT", parent), settings_(settings) {
    setObjectName("clientPanel");
    ClientSteps::Work work;
    work.resolve = settings_.resolve;
    steps_ = new ClientSteps(std::move(work), this);
    followSteps();
    buildControls();
    heldInput_ = new InputHold(this);
    messageEdit_->clear();
    autoClearOn_->setChecked(true);
    applyState();
}

ClientPanel::~ClientPanel() {
    endWaitCursor();
}

void ClientPanel::setBounds(const Bounds& bounds) {
    steps_->setBounds(bounds);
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
    remoteNameLabel_->setBuddy(remoteNameEdit_);
    remoteNameEdit_->installEventFilter(this);

    remoteAddressPanel_ = makePanel(this, "remoteAddressPanel", {200, 24, 129, 61});
    remoteAddressLabel_ =
        makeLabel(remoteAddressPanel_, "remoteAddressLabel", "IP Serveur distant", {8, 12}, caption11);
    remoteAddressEdit_ = makeEdit(remoteAddressPanel_, "remoteAddressEdit", {8, 28, 113, 24},
                                  pixelFont("Arial", 13, true), "IP Serveur distant");
    remoteAddressEdit_->setMaxLength(kIpv4TextLength);
    remoteAddressLabel_->setBuddy(remoteAddressEdit_);
    remoteAddressEdit_->installEventFilter(new AddressKeyFilter(this));
}

void ClientPanel::buildMessageBox(const QFont& text13) {
    messageLabel_ = makeLabel(this, "messageLabel", "Exprimez-vous ici!", {120, 96}, text13);
    messageEdit_ = makeTextBox(this, "messageEdit", {9, 120, 319, 257}, "Exprimez-vous ici!");
    messageLabel_->setBuddy(messageEdit_);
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
    // Inside the group that asks the question, at the same place in the half.
    auto* button = new QRadioButton(caption, autoClearGroup_);
    button->setObjectName(name);
    button->setGeometry(QRect(256, y, 50, 17).translated(-autoClearGroup_->pos()));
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
    // The buttons sit in the frame, so a screen reader says its question with them; the group
    // makes them one choice.
    autoClearButtons_ = new QButtonGroup(this);
    autoClearOn_ = makeAutoClearButton("autoClearOn", "Oui", 395, text13);
    autoClearOff_ = makeAutoClearButton("autoClearOff", "Non", 412, text13);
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

QWidget* ClientPanel::firstTabStop() const {
    return messageEdit_;
}

void ClientPanel::offerRemoteNames(const QStringList& names) {
    // The list changes between steps only: names that come during one are offered at its end.
    if (isBusy()) {
        namesLater_ = names;
        return;
    }
    if (state() == State::Closed) return;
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
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (watched == messageEdit_ && messageKeyPress(key)) return true;
        if (watched == connectButton_ && connectButtonKeyPress(key)) return true;
    }
    if (watched == remoteNameEdit_ && event->type() == QEvent::FocusOut &&
        leavesField(static_cast<QFocusEvent*>(event)->reason()))
        resolveRemoteName();
    return QGroupBox::eventFilter(watched, event);
}

// Enter and Return type a carriage return, which sends; no line break enters the box, sent or
// not. Ctrl+Enter types a line feed, which stays in the box: the way to write several lines.
bool ClientPanel::messageKeyPress(const QKeyEvent* key) {
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (typesCharacter(key) && (enter || key->text().at(0) == QChar('\r'))) {
        sendMessage();
        return true;
    }
    if (enter && (key->modifiers() & Qt::ControlModifier) &&
        !(key->modifiers() & (Qt::AltModifier | Qt::MetaModifier))) {
        messageEdit_->insertPlainText(QStringLiteral("\n"));
        messageEdit_->ensureCursorVisible();
        return true;
    }
    return false;
}

// A push button that is not a default one takes only Space; Return and Enter press it too, at
// once: an animated click would hold the keys typed after it.
bool ClientPanel::connectButtonKeyPress(const QKeyEvent* key) {
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (!enter || (key->modifiers() & ~Qt::KeypadModifier) || !connectButton_->isEnabled()) return false;
    connectButton_->click();
    return true;
}

void ClientPanel::windowClosing() {
    steps_->close();
}

// What the steps say happened, each shown once: its texts, cues, boxes and focus.
void ClientPanel::followSteps() {
    connect(steps_, &ClientSteps::stepStarted, this, &ClientPanel::onStepStarted);
    connect(steps_, &ClientSteps::lookedUp, this, &ClientPanel::onLookedUp);
    connect(steps_, &ClientSteps::connected, this, &ClientPanel::onConnected);
    connect(steps_, &ClientSteps::sent, this, &ClientPanel::onSent);
    connect(steps_, &ClientSteps::stepFailed, this, &ClientPanel::onStepFailed);
    connect(steps_, &ClientSteps::failureAcknowledged, this, &ClientPanel::onFailureAcknowledged);
    connect(steps_, &ClientSteps::disconnected, this, &ClientPanel::onDisconnected);
    connect(steps_, &ClientSteps::closed, this, &ClientPanel::onClosed);
}

// Every control's enabled and visible state, from where the half rests. During a step and its
// failure the controls keep the look of the rest it started from: their input is held meanwhile.
void ClientPanel::applyState() {
    if (state() == State::Closed) return;
    const bool connected = steps_->restingState() == State::Connected;
    connectButton_->setEnabled(steps_->restingState() == State::Ready);
    disconnectButton_->setEnabled(connected);
    sendButton_->setVisible(connected);
    messageEdit_->setEnabled(connected); // keeps its text for the next connection
    remoteNamePanel_->setEnabled(!connected);
    remoteAddressPanel_->setEnabled(!connected);
}

void ClientPanel::onStepStarted(Step step) {
    switch (step) {
    case Step::Lookup:
        startStep(nullptr);
        break;
    case Step::Connect:
        startStep(connectButton_);
        break;
    case Step::Send:
        startStep(sendButton_);
        break;
    }
    applyState();
}

void ClientPanel::onStepFailed(Step step) {
    endWaitCursor();
    switch (step) {
    case Step::Lookup:
        showLookupFailure();
        break;
    case Step::Connect:
        showConnectFailure();
        break;
    case Step::Send:
        showSendFailure();
        break;
    }
}

// The failure's box has been answered: what was typed meanwhile is given back, its text only.
void ClientPanel::onFailureAcknowledged(Step step) {
    switch (step) {
    case Step::Lookup:
        remoteNameEdit_->setText(QString()); // not undoable, as a program-set text
        remoteNameEdit_->setFocus();
        break;
    case Step::Connect:
        break;
    case Step::Send:
        // What was typed meanwhile joins the kept text before a disconnection locks the box.
        heldInput_->release(InputHold::Give::TextOnly);
        break;
    }
    restAgain(InputHold::Give::TextOnly);
}

void ClientPanel::onClosed() {
    endWaitCursor();
    heldInput_->discard();
}

// A step: the client's controls hold their input and the wait cursor shows until it ends.
void ClientPanel::startStep(QWidget* running) {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    waitCursor_ = true;
    heldInput_->engage(running);
}

void ClientPanel::endWaitCursor() {
    if (!waitCursor_) return;
    waitCursor_ = false;
    QGuiApplication::restoreOverrideCursor();
}

// The step is over, its boxes answered: the controls follow the rest, names that came meanwhile
// are offered, then what was typed meanwhile reaches its control, which may start the next step.
// After a failure only the text typed into a field is given back: the commands held meanwhile
// (a press, Return, an accelerator) were meant for a step that did not happen.
void ClientPanel::restAgain(InputHold::Give give) {
    applyState();
    if (namesLater_) offerRemoteNames(*std::exchange(namesLater_, std::nullopt));
    if (heldInput_->isEngaged()) heldInput_->release(give);
}

void ClientPanel::resolveRemoteName() {
    // A field locked by the connection loses the focus without the user leaving it.
    if (remoteNameEdit_->text().isEmpty() || !remoteNameEdit_->isEnabled()) return;
    steps_->lookUp(remoteNameEdit_->text().toStdString());
}

void ClientPanel::onLookedUp(const QString& address) {
    endWaitCursor();
    remoteAddressEdit_->setText(address);
    restAgain(InputHold::Give::All);
}

void ClientPanel::showLookupFailure() {
    const LookupResult& result = steps_->lastLookup();
    logLookupFailure(result);
    showMessages(lookupFailureTexts(result, remoteNameEdit_->text()), this,
                 [this] { steps_->acknowledgeFailure(); });
}

void ClientPanel::connectToServer() {
    if (state() != State::Ready) return;
    remoteAddress_ = remoteAddressEdit_->text();
    steps_->connectTo(remoteAddress_.toStdString(), settings_.port);
}

void ClientPanel::showConnectFailure() {
    showMessages({connectFailureText(steps_->lastConnect(), remoteAddress_, settings_.port,
                                     steps_->boundsInForce().connectMs)},
                 this, [this] { steps_->acknowledgeFailure(); });
}

void ClientPanel::onConnected() {
    endWaitCursor();
    statusBar_->setText("Connecté à " + remoteAddress_ + " (" + settings_.timeText() + ")");
    settings_.playCue(Cue::Connected);
    applyState(); // the box takes the focus only once enabled
    messageEdit_->setFocus();
    restAgain(InputHold::Give::All);
}

void ClientPanel::disconnectFromServer() {
    steps_->disconnect();
}

void ClientPanel::onDisconnected() {
    // No blank before the parenthesis here, unlike the connected text.
    statusBar_->setText("Déconnecté de " + remoteAddress_ + "(" + settings_.timeText() + ")");
    settings_.playCue(Cue::Disconnected);
    applyState();
    // Where the user goes on at once: "Connecter", the address still being known.
    connectButton_->setFocus();
    restAgain(InputHold::Give::All);
}

void ClientPanel::sendMessage() {
    if (state() != State::Connected) return;
    settings_.playCue(Cue::Sent); // first, so it plays even when the write fails
    const QString time = settings_.timeText();
    steps_->send(chatLine(settings_.computerName, time, messageText(messageEdit_)));
}

void ClientPanel::showSendFailure() {
    logSendFailure(steps_->lastSend(), remoteAddress_);
    showMessages({sendFailureText(steps_->lastSend(), remoteAddress_, steps_->boundsInForce().sendMs)}, this,
                 [this] { steps_->acknowledgeFailure(); });
}

void ClientPanel::onSent() {
    endWaitCursor();
    if (autoClearOn_->isChecked()) messageEdit_->clear();
    restAgain(InputHold::Give::All);
}

} // namespace dovarin
