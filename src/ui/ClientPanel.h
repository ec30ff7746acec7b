#pragma once

#include "client/ClientSteps.h"
#include "net/TcpClient.h"
#include "ui/ChatSettings.h"
#include "ui/InputHold.h"

#include <QGroupBox>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

class QButtonGroup;
class QCompleter;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStringListModel;

namespace dovarin {

class StatusBar;

// The "CLIENT" half's widgets: resolves a remote computer's name, connects to its server and
// sends what the user writes as single chat lines. Where it stands and the steps that wait on the
// network (the lookup, the connect, the write) are its ClientSteps'; this shows each state and
// words each result, boxes included, without waiting for any of them.
class ClientPanel : public QGroupBox {
    Q_OBJECT
public:
    using State = ClientSteps::State;
    using Step = ClientSteps::Step;

    explicit ClientPanel(const ChatSettings& settings, QWidget* parent = nullptr);
    // A send that windowClosing() aborted lets go of its connection first (at most a second); any
    // other step is left to end alone.
    ~ClientPanel() override;

    // How long a name lookup, a connect attempt and one whole write may take. Set between steps.
    using Bounds = ClientSteps::Bounds;
    void setBounds(const Bounds& bounds);

    // Narrow, read-only views for the window and the tests.
    State state() const { return steps_->state(); }
    // A step is running or its failure box is open.
    bool isBusy() const { return steps_->isBusy(); }
    const QString& remoteAddress() const { return remoteAddress_; }
    // Between steps only: during one the client is its worker's.
    const TcpClient& client() const { return *steps_->client(); }

    QPlainTextEdit* messageEdit() const { return messageEdit_; }
    // Its first field in the window's tab order.
    QWidget* firstTabStop() const;

    // The sender name of the lines sent from now on: the name the LAN reaches this computer by.
    void setComputerName(const QString& name) { settings_.computerName = name; }

    // The servers seen on the LAN, offered as the user types a remote name. Only names that fit
    // the field and that the name lookup can take are offered.
    void offerRemoteNames(const QStringList& names);
    // The window is closing: results still to come are dropped and held input is forgotten. A
    // send under way is aborted: what of it had not arrived never will.
    void windowClosing();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildRemoteFields(const QFont& caption11);
    void buildMessageBox(const QFont& text13);
    void buildAutoClear(const QFont& text13);
    QRadioButton* makeAutoClearButton(const char* name, const QString& caption, int y, const QFont& font);
    void buildConnectButtons();
    void buildStatusBar(const QFont& caption11);
    bool messageKeyPress(const QKeyEvent* key);
    bool connectButtonKeyPress(const QKeyEvent* key);
    void followSteps();
    void applyState();

    void onStepStarted(Step step);
    void onStepFailed(Step step);
    void onFailureAcknowledged(Step step);
    void onClosed();
    void resolveRemoteName();
    void onLookedUp(const QString& address);
    void showLookupFailure();
    void connectToServer();
    void showConnectFailure();
    void onConnected();
    void disconnectFromServer();
    void onDisconnected();
    void sendMessage();
    void onSent();
    void showSendFailure();
    void keepCheckedAsTabStop();
    static bool leavesField(Qt::FocusReason reason);

    void startStep(QWidget* running);
    void endWaitCursor();
    void restAgain(InputHold::Give give);

    ChatSettings settings_;
    ClientSteps* steps_ = nullptr;
    QString remoteAddress_; // as the field held it at the connect: at most kIpv4TextLength characters

    InputHold* heldInput_ = nullptr;
    bool waitCursor_ = false;
    std::optional<QStringList> namesLater_; // names that came during a step

    QFrame* remoteNamePanel_ = nullptr;
    QLabel* remoteNameLabel_ = nullptr;
    QLineEdit* remoteNameEdit_ = nullptr;
    QStringListModel* remoteNames_ = nullptr;
    QCompleter* remoteNameCompleter_ = nullptr;
    QFrame* remoteAddressPanel_ = nullptr;
    QLabel* remoteAddressLabel_ = nullptr;
    QLineEdit* remoteAddressEdit_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QPlainTextEdit* messageEdit_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    QGroupBox* autoClearGroup_ = nullptr;
    QButtonGroup* autoClearButtons_ = nullptr;
    QRadioButton* autoClearOn_ = nullptr;
    QRadioButton* autoClearOff_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QPushButton* disconnectButton_ = nullptr;
    StatusBar* statusBar_ = nullptr;
};

} // namespace dovarin
