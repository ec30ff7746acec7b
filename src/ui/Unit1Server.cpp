// TForm1: the local server half.
#include "ui/Unit1.h"

#include "media/SoundCue.h"
#include "core/Cp1252.h"
#include "net/Handover.h"
#include "ui/Dialogs.h"
#include "ui/Inbox.h"
#include "ui/StatusBar.h"

#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace dovarin;

namespace {

const QString InactiveText = QStringLiteral("Désactivé");
const QString WaitingText = QStringLiteral("En attante de connexion...");
const QString ActiveText = QStringLiteral("Activé");

constexpr int StopWaitMs = 500;
constexpr int DefaultWaitMs = 5000;

} // namespace

void TForm1::SetupServer() {
    IdTCPServer1.setListenQueue(15);
    IdTCPServer1.setTerminateWaitTime(DefaultWaitMs);
    // Guarded: a peer thread left over from a timed-out stop never calls into a destroyed window.
    IdTCPServer1.setOnConnect(handover_->guard([this](PeerConnection& t) { IdTCPServer1Connect(t); }));
    IdTCPServer1.setOnExecute(handover_->guard([this](PeerConnection& t) { IdTCPServer1Execute(t); }));
    IdTCPServer1.setOnDisconnect(handover_->guard([this](PeerConnection& t) { IdTCPServer1Disconnect(t); }));
}

// --- UI thread ---

void TForm1::SpeedButton1Click() {
    // No hand-over is served in the middle of these steps, only in their message boxes.
    Handover::Busy busy(*handover_);
    try {
        ListenOnAddressField();
        Panel1->setEnabled(false);
        ServerActive = true;
        StatusBar1->setPanelText(0, WaitingText);
        SpeedButton1->setEnabled(false);
        SpeedButton2->setEnabled(true);
    } catch (...) {
        SpeedButton1->setEnabled(true);
        TellUser("Impossible d'affecter l'adresse IP requise.");
        TellUser("Vérifiez que vous avez un accès réseau.");
        // Stay open and Inactive: closing here would throw the inbox away over a mistyped address.
        Panel1->setEnabled(true);
    }
}

void TForm1::SpeedButton2Click() {
    Handover::Busy busy(*handover_);
    try {
        SpeedButton1->setVisible(true);
        Panel1->setEnabled(true);
        // Before the stop, so the peers it ends leave panel 0 alone.
        StatusBar1->setPanelText(0, InactiveText);
        ServerActive = false;
        FirstActivation = false;
        IdTCPServer1.setTerminateWaitTime(StopWaitMs);
        try {
            IdTCPServer1.setActive(false);
            SpeedButton1->setEnabled(true);
            SpeedButton2->setEnabled(false);
        } catch (const TerminateThreadTimeout&) {
            // Peers' disconnect hand-overs cannot be served during the stop; they are while
            // the user reads this, and the second stop then finds their threads gone.
            TellUser("Le Serveur est utilisé. Avisez le(s) Client(s)");
            IdTCPServer1.setActive(false);
            SpeedButton1->setVisible(false);
            SpeedButton2->setEnabled(true);
        }
        IdTCPServer1.setTerminateWaitTime(DefaultWaitMs);
    } catch (const std::exception& e) {
        // A second time-out, or anything else: the handler ends here.
        ShowFailure(QString::fromUtf8(e.what()));
    }
}

void TForm1::ListenOnAddressField() {
    LocalServerIP = AdressIpServer->text().left(20);
    if (!binding_) {
        IdTCPServer1.setDefaultPort(ChatPort);
        // Only ever one binding, so the reference into the server's list stays valid.
        binding_ = &IdTCPServer1.addBinding();
    }
    // Every activation listens on what the field holds now, not on the first address.
    binding_->ip = LocalServerIP.toStdString();
    binding_->port = ChatPort;
    IdTCPServer1.setActive(true);
}

void TForm1::ShowCountText() {
    StatusBar1->setPanelText(1, QString::number(ClientCount) + " Clients connecté(s)");
}

void TForm1::TellUser(const QString& text) {
    Handover::WaitingForUser waiting(*handover_);
    showMessage(text);
}

void TForm1::ShowFailure(const QString& failureText) {
    Handover::WaitingForUser waiting(*handover_);
    showErrorBox(failureText);
}

// --- peer threads: window and chat-state changes go through one hand-over per run; the cue
// marks a change the user has seen, so it is skipped when the window is closing ---

void TForm1::IdTCPServer1Connect(PeerConnection&) {
    const bool shown = handover_->run([this] {
        StatusBar1->setPanelText(0, ActiveText);
        ++ClientCount;
        ShowCountText();
    });
    if (shown) playCue(Cue::Connected);
}

void TForm1::IdTCPServer1Execute(PeerConnection& thread) {
    std::string bytes;
    if (thread.readChatLine(bytes) != ReadOutcome::Line)
        return; // the connection counts as closed: the thread's loop ends
    const QString line = fromCp1252(bytes);
    const bool shown = handover_->run([this, &line] { appendInboxMessage(*Memo1, line); });
    if (shown) playCue(Cue::Received);
}

void TForm1::IdTCPServer1Disconnect(PeerConnection&) {
    const bool shown = handover_->run([this] {
        --ClientCount;
        ShowCountText();
        if (ServerActive && ClientCount == 0) StatusBar1->setPanelText(0, WaitingText);
    });
    if (shown) playCue(Cue::Disconnected);
}
