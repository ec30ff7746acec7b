// TForm1: the client half.
#include "ui/Unit1.h"

#include "core/LocalTime.h"
#include "media/SoundCue.h"
#include "core/ChatLine.h"
#include "core/Cp1252.h"
#include "ui/Dialogs.h"
#include "ui/StatusBar.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextDocument>

using namespace dovarin;

namespace {

// The box keeps its lines as blocks; on the wire every break is CR LF, as peers on Windows
// write it. Taken raw, so tabs and no-break spaces go out as typed.
QString MessageText(const QPlainTextEdit* memo) {
    QStringList lines;
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines.join("\r\n").replace(QChar::LineSeparator, "\r\n");
}

std::string ChatLine(const QString& name, const QString& time, const QString& message) {
    return formatChatLine(toCp1252(name), toCp1252(time), toCp1252(message));
}

} // namespace

void TForm1::SetupClient() {
    IdTCPClient1.setOnConnected([this] { IdTCPClient1Connected(); });
    IdTCPClient1.setOnDisconnected([this] { IdTCPClient1Disconnected(); });
}

void TForm1::Edit1Exit() {
    // A field locked by the connection loses the focus without the user leaving it.
    if (Edit1->text().isEmpty() || !Edit1->isEnabled()) return;
    try {
        Edit2->setText(QString::fromStdString(Identity().resolve(Edit1->text().toStdString())));
        SpeedButton3->setEnabled(true);
    } catch (...) {
        showMessage("Erreur fatale...Serveur non trouvé");
        showMessage("Vérifiez qu'il existe vraiment! ");
        Edit1->setText(QString()); // not undoable, as a program-set text
        Edit1->setFocus();
    }
}

void TForm1::SpeedButton3Click() {
    try {
        RemoteServerIP = Edit2->text().left(20);
        IdTCPClient1.setHost(RemoteServerIP.toStdString());
        IdTCPClient1.setPort(ChatPort);
        IdTCPClient1.connectToHost(); // runs IdTCPClient1Connected on success
    } catch (...) {
        showMessage("Erreur de connection... Serveur non trouvé");
    }
}

void TForm1::IdTCPClient1Connected() {
    StatusBar2->setSimpleText("Connecté à " + RemoteServerIP + " (" + localTimeText() + ")");
    SpeedButton3->setEnabled(false);
    SpeedButton4->setEnabled(true);
    SpeedButton5->setVisible(true);
    Memo2->setEnabled(true);
    Panel2->setEnabled(false);
    Panel3->setEnabled(false);
    playCue(Cue::Connected);
    Memo2->setFocus();
}

void TForm1::SpeedButton4Click() {
    IdTCPClient1.disconnectFromHost();
}

void TForm1::IdTCPClient1Disconnected() {
    SpeedButton3->setEnabled(true);
    SpeedButton4->setEnabled(false);
    SpeedButton5->setVisible(false);
    Panel2->setEnabled(true);
    Panel3->setEnabled(true);
    // No blank before the parenthesis here, unlike the connected text.
    StatusBar2->setSimpleText("Déconnecté de " + RemoteServerIP + "(" + localTimeText() + ")");
    Memo2->setEnabled(false); // keeps its text for the next connection
    playCue(Cue::Disconnected);
}

void TForm1::SpeedButton5Click() {
    try {
        playCue(Cue::Sent); // first, so it plays even when the write fails
        const QString name = LabeledEdit1->text();
        const QString time = localTimeText();
        const QString message = MessageText(Memo2);
        // The layer refuses a connection the server has already closed, instead of losing the line.
        IdTCPClient1.writeLine(ChatLine(name, time, message));
        if (Oui->isChecked()) Memo2->clear();
    } catch (...) {
        showMessage("Echec d'envoi... Serveur non trouvé");
        IdTCPClient1.disconnectFromHost();
    }
}

void TForm1::Memo2KeyPress(QObject*, QChar& key) {
    if (key == QChar('\r')) {
        SpeedButton5Click();
        key = QChar(); // no line break enters the box, sent or not
    }
}
