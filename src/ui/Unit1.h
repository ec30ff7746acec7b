#pragma once

#include "core/HostIdentity.h"
#include "net/TcpClient.h"
#include "net/TcpServer.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <memory>

class QAction;
class QActionGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QFrame;

namespace dovarin {
class Handover;
class StatusBar;
} // namespace dovarin

class TForm2;
class TForm3;

// The main window: the local server on the left, the client on the right.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The About and How-to-use windows, created after this one.
    void SetHelpWindows(TForm2* about, TForm3* howTo);

    // Where the machine's identity comes from; tests replace it before creating the window.
    struct IdentitySource {
        std::function<std::string()> computerName = dovarin::localComputerName;
        dovarin::Resolver resolve = dovarin::hostToIp;
        dovarin::InterfaceLister interfaces = dovarin::localInterfaces;
    };
    static IdentitySource& Identity();

    // --- chat state (touched on the UI thread only) ---
    std::int32_t ClientCount = 0;
    bool ServerActive = false;
    bool FirstActivation = true;
    std::uint16_t ChatPort = 8080;
    QString LocalServerIP;   // at most 20 characters
    QString RemoteServerIP;  // at most 20 characters

    // --- controls ---
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label4 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* AdressIpServer = nullptr;
    QFrame* Panel4 = nullptr;
    QLineEdit* LabeledEdit1 = nullptr;
    QLabel* LabeledEdit1Label = nullptr;
    QPushButton* SpeedButton1 = nullptr;
    QPushButton* SpeedButton2 = nullptr;
    dovarin::StatusBar* StatusBar1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* Label9 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel* Label7 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLabel* Label3 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QPushButton* SpeedButton5 = nullptr;
    QFrame* Panel5 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label1 = nullptr;
    QGroupBox* RadioGroup1 = nullptr;
    QRadioButton* Oui = nullptr;
    QRadioButton* Non = nullptr;
    QPushButton* SpeedButton3 = nullptr;
    QPushButton* SpeedButton4 = nullptr;
    dovarin::StatusBar* StatusBar2 = nullptr;

    // --- components ---
    dovarin::TcpServer IdTCPServer1;
    dovarin::TcpClient IdTCPClient1;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* Dovarin1 = nullptr;
    QAction* Quitter1 = nullptr;
    QMenu* Aide1 = nullptr;
    QAction* Commentutiliser1 = nullptr;
    QAction* APropos1 = nullptr;
    QTimer* Timer1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QMenu* PopupMenu2 = nullptr;
    // --- edit commands ---
    QActionGroup* ActionList1 = nullptr;  // the seven commands, in list order
    QAction* EditCopy1 = nullptr;
    QAction* EditSelectAll1 = nullptr;
    QAction* EditCut1 = nullptr;
    QAction* EditCopy2 = nullptr;
    QAction* EditPaste1 = nullptr;
    QAction* EditSelectAll2 = nullptr;
    QAction* EditUndo1 = nullptr;
    QAction* Copier1 = nullptr;  // PopupMenu1 (inbox)
    QAction* outslectionner1 = nullptr;
    QAction* Copier2 = nullptr;  // PopupMenu2 (message box)
    QAction* Couper1 = nullptr;
    QAction* Coller1 = nullptr;
    QAction* outslectionner2 = nullptr;
    QAction* Dfaire1 = nullptr;

    // --- start-up, window, clock ---
    void FormCreate();
    void FormCanResize(int& newWidth, int& newHeight, bool& resize);
    void Quitter1Click();
    void Commentutiliser1Click();
    void APropos1Click();
    void heure();

    // --- key filter and edit commands ---
    void AdressIpServerKeyPress(QObject* sender, QChar& key);

    // --- local server ---
    void SpeedButton1Click();
    void SpeedButton2Click();
    void IdTCPServer1Connect(dovarin::PeerConnection& thread);
    void IdTCPServer1Execute(dovarin::PeerConnection& thread);
    void IdTCPServer1Disconnect(dovarin::PeerConnection& thread);

    // --- client ---
    void Edit1Exit();
    void SpeedButton3Click();
    void IdTCPClient1Connected();
    void SpeedButton4Click();
    void IdTCPClient1Disconnected();
    void SpeedButton5Click();
    void Memo2KeyPress(QObject* sender, QChar& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildLayout();
    void BuildMenus();
    void SetupEditCommands();   // context menus and the action list
    void SetupServer();         // server component settings and handlers
    // --- local server helpers ---
    // The binding takes the address the field holds now, then the server starts.
    void ListenOnAddressField();
    // Panel 1 of StatusBar1: ClientCount and " Clients connecté(s)".
    void ShowCountText();
    // A message box, and the default error box; the user is waited for, so hand-overs are served.
    void TellUser(const QString& text);
    void ShowFailure(const QString& failureText);
    // The one binding, added by the first activation.
    dovarin::TcpServer::Binding* binding_ = nullptr;
    void SetupClient();         // client component settings and handlers

    TForm2* Form2 = nullptr;
    TForm3* Form3 = nullptr;
    dovarin::Handover* handover_ = nullptr;
};
