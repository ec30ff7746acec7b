#pragma once

#include "net/TcpClient.h"
#include "ui/ChatSettings.h"

#include <QGroupBox>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

class QButtonGroup;
class QCompleter;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStringListModel;
class QTimer;

namespace dovarin {

class InputHold;
class ResultPort;
class StatusBar;
class WorkEnded;

// The "CLIENT" half: resolves a remote computer's name, connects to its server and sends what
// the user writes as single chat lines. Everything here runs on the UI thread but the steps that
// wait on the network (the lookup, the connect, the write): each runs on a thread of its own while
// the window goes on, and its result comes back as a queued call.
class ClientPanel : public QGroupBox {
    Q_OBJECT
public:
    // Where the client half stands. LookingUp, Connecting and Sending are steps: one runs at a
    // time, from the start of its work until its result has been shown, boxes included.
    enum class State { Idle, LookingUp, Connecting, Connected, Sending, Closed };

    explicit ClientPanel(const ChatSettings& settings, QWidget* parent = nullptr);
    // Waits for a send under way to end within its bound; any other step is left to end alone.
    ~ClientPanel() override;

    // How long a name lookup, a connect attempt and one whole write may take. Set between steps.
    struct Bounds {
        int lookupMs = kClientBoundMs;
        int connectMs = kClientBoundMs;
        int sendMs = kClientBoundMs;
    };
    void setBounds(const Bounds& bounds);

    // Narrow, read-only views for the window and the tests.
    State state() const { return state_; }
    bool isBusy() const;
    const QString& remoteAddress() const { return remoteAddress_; }
    // Between steps only: during one the client is its worker's.
    const TcpClient& client() const { return *client_; }

    QPlainTextEdit* messageEdit() const { return messageEdit_; }
    // Its first field in the window's tab order.
    QWidget* firstTabStop() const;

    // The servers seen on the LAN, offered as the user types a remote name. Only names that fit
    // the field and that the name lookup can take are offered.
    void offerRemoteNames(const QStringList& names);
    // The window is closing: results still to come are dropped and held input is forgotten. A
    // send under way goes on to its end; the destructor waits for it.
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
    void showStartState();

    void resolveRemoteName();
    void lookupEnded(quint64 step, const LookupResult& found);
    void lookupTimedOut();
    void lookupFailed(const LookupResult& result);
    void showLookupFailure(const LookupResult& result);
    void connectToServer();
    void connectEnded(quint64 step, const ConnectResult& result);
    void showConnectFailure(const ConnectResult& result);
    void onConnected();
    void disconnectFromServer();
    void onDisconnected();
    void sendMessage();
    void sendEnded(quint64 step, const SendResult& result);
    void sendFailed(const SendResult& result);
    void showSendFailure(const SendResult& result);
    void lockAddressFields(bool locked);
    void keepCheckedAsTabStop();
    static bool leavesField(Qt::FocusReason reason);

    quint64 startStep(State step);
    void endWaitCursor();
    void finishStep(State next);
    bool isClosed() const;

    ChatSettings settings_;
    // Shared with the step's worker, which may outlive the panel (a lookup or connect left
    // behind): the panel touches it only between steps.
    std::shared_ptr<TcpClient> client_;
    QString remoteAddress_; // at most 20 characters
    int lookupTimeoutMs_ = Bounds().lookupMs;
    int sendTimeoutMs_ = Bounds().sendMs;

    State state_ = State::Idle;
    // Counts the steps: a result carries its step's number, and one that is no longer the
    // current step's (given up, or the window closing) is dropped.
    quint64 step_ = 0;
    std::shared_ptr<ResultPort> results_;
    std::shared_ptr<WorkEnded> sendEnded_; // the last send's work has returned
    QTimer* lookupGiveUp_ = nullptr;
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
