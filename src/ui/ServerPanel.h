#pragma once

#include "net/Handover.h"
#include "net/TcpServer.h"
#include "ui/ChatSettings.h"
#include "ui/ErrorTexts.h"

#include <QGroupBox>
#include <QString>

#include <functional>
#include <optional>
#include <unordered_set>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace dovarin {

class InboxPaintThrottle;
class StatusBar;

// The "SERVEUR LOCAL" half: listens on the address the user gives, counts the peers and shows
// every line they send in its inbox. Peer threads reach the window only through the hand-over.
class ServerPanel : public QGroupBox {
    Q_OBJECT
public:
    ServerPanel(const ChatSettings& settings, const QString& ownAddress, QWidget* parent = nullptr);
    // Closes the hand-over first, so the server's stop finds no peer thread waiting on a unit.
    ~ServerPanel() override;

    // Narrow, read-only views for the window and the tests.
    bool isActive() const { return active_; }
    const QString& listeningAddress() const { return listeningAddress_; }
    const TcpServer& server() const { return server_; }

    QLineEdit* addressEdit() const { return addressEdit_; }
    QPlainTextEdit* inbox() const { return inbox_; }

    // Alt+A, when the menu bar leaves it to "&Activer": clicks it if it can be clicked.
    bool takeActivateShortcut();
    // The window is closing: from now on peer threads neither change the window nor wait for it.
    void closeHandover();
    // The name this computer goes by on the LAN, shown as "Nom serveur local".
    void setComputerName(const QString& name);

signals:
    // A peer's line entered the inbox, as the inbox shows it (UI thread).
    void lineShown(const QString& line);
    // The server started listening on `address` (empty: every address), or stopped being active:
    // deactivated, or its activation failed.
    void listeningChanged(bool listening, const QString& address);

private:
    void buildControls();
    void buildInbox();
    void buildAddressField(const QFont& captionFont);
    void buildLocalName(const QFont& captionFont);
    void buildButtons();
    void buildStatusBar(const QFont& captionFont);
    void showStartState(const QString& ownAddress);
    void connectServer();

    void activate();
    void deactivate();
    ServerResult listenOnAddressField();
    void showPeerCount();
    void tellUser(const QString& text);
    void tellUser(const QList<MessageText>& texts, std::function<void()> then = {});
    void stopAgain();
    // The time-out box, opened once the input that came during the stop's wait has had its turn.
    void showStopTimedOut(const ServerResult& stopped);
    bool eventFilter(QObject* watched, QEvent* event) override;
    StartFailurePlace startFailurePlace(const ServerResult& result) const;
    void showFailure(const QString& failureText);

    // Peer threads.
    void onPeerConnected(PeerConnection& peer);
    void onPeerLine(PeerConnection& peer);
    void onPeerDisconnected(PeerConnection& peer);

    ChatSettings settings_;
    // Declared before the server, which is destroyed first: its stop waits for the peer threads
    // that may still be calling into the hand-over. A child too, so tests find it.
    Handover handover_;
    TcpServer server_;
    std::optional<std::size_t> binding_; // the one binding, added by the first activation

    // Chat state, touched on the UI thread only.
    std::unordered_set<const PeerConnection*> countedPeers_; // the peers counted in, their count shown
    bool active_ = false;
    QString listeningAddress_; // as the field held it: at most kIpv4TextLength characters
    // From a stop's time-out until its box is answered: "Désactiver" waits, and a close of the
    // window asked for meanwhile is held, then acts.
    bool stopBoxPending_ = false;
    bool closeHeld_ = false;

    QLabel* inboxLabel_ = nullptr;
    QPlainTextEdit* inbox_ = nullptr;
    InboxPaintThrottle* inboxPaint_ = nullptr;
    QFrame* addressPanel_ = nullptr;
    QLabel* addressLabel_ = nullptr;
    QLineEdit* addressEdit_ = nullptr;
    QFrame* localNamePanel_ = nullptr;
    QLineEdit* localNameEdit_ = nullptr;
    QLabel* localNameLabel_ = nullptr;
    QPushButton* activateButton_ = nullptr;
    QPushButton* deactivateButton_ = nullptr;
    StatusBar* statusBar_ = nullptr;
};

} // namespace dovarin
