#pragma once

#include "net/TcpClient.h"
#include "ui/ChatSettings.h"

#include <QGroupBox>
#include <QString>

#include <functional>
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

namespace dovarin {

class StatusBar;

// The "CLIENT" half: resolves a remote computer's name, connects to its server and sends what
// the user writes as single chat lines. Everything here runs on the UI thread, except the
// lookup, the connect and the write themselves: they run on a thread of their own while the
// window goes on living, and the handler waits for them as for a blocking call.
class ClientPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit ClientPanel(const ChatSettings& settings, QWidget* parent = nullptr);

    // How long a name lookup, a connect attempt and one whole write may take.
    struct Bounds {
        int lookupMs = kClientBoundMs;
        int connectMs = kClientBoundMs;
        int sendMs = kClientBoundMs;
    };
    void setBounds(const Bounds& bounds);

    // Narrow, read-only views for the window and the tests.
    const QString& remoteAddress() const { return remoteAddress_; }
    const TcpClient& client() const { return client_; }

    QPlainTextEdit* messageEdit() const { return messageEdit_; }
    // Its first field in the window's tab order.
    QWidget* firstTabStop() const;

    // The servers seen on the LAN, offered as the user types a remote name. Only names that fit
    // the field and that the name lookup can take are offered.
    void offerRemoteNames(const QStringList& names);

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
    void connectToServer();
    void onConnected();
    void disconnectFromServer();
    void onDisconnected();
    void sendMessage();
    void sendFailed(const SendResult& result);
    void lockAddressFields(bool locked);
    LookupResult lookUp(const std::string& name);
    void waitFor(const std::function<void()>& work);
    void keepCheckedAsTabStop();
    static bool leavesField(Qt::FocusReason reason);

    ChatSettings settings_;
    TcpClient client_;
    QString remoteAddress_; // at most 20 characters
    int lookupTimeoutMs_ = Bounds().lookupMs;
    // A lookup, connect or write is under way: the client is the worker's until it ends, and
    // nothing served meanwhile may start another.
    bool waiting_ = false;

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
