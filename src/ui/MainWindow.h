#pragma once

#include "ui/ChatSettings.h"
#include "ui/HostServices.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <memory>

class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QMenu;
class QTimer;

namespace dovarin {

class AboutWindow;
class ClientPanel;
class ClockLabel;
class EditAction;
class HowToUseWindow;
class ServerPanel;
class UnreadAlerts;
class LanServerTable;
class ServiceBrowser;
class ServicePublisher;

// The LAN's discovery services, handed in by the application when the system bus answers. A
// window without them announces nothing and offers no names; a bare name still gets its try as
// <name>.local.
struct LanDiscovery {
    ServicePublisher* publisher = nullptr; // announces the server half while it listens
    ServiceBrowser* browser = nullptr;     // the servers seen, offered to the client half
};

// The main window: the local server half on the left, the client half on the right, the menus,
// the clock and the edit commands both halves share.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `host` is the machine the window runs on. `lanServers` is the table of the servers seen that
    // the browser will fill, read by the client half's name fallback; without it the fallback
    // stops at <name>.local.
    explicit MainWindow(HostServices host, std::shared_ptr<const LanServerTable> lanServers = nullptr,
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    // The About and How-to-use windows, created after this one.
    void setHelpWindows(AboutWindow* about, HowToUseWindow* howToUse);
    // Where the focus goes when the window first shows.
    QWidget* startField() const;
    // The desktop's notification and badge for lines that arrive while the window is not
    // active. Optional: without it, or before it comes, the window only shows and plays.
    void setUnreadAlerts(UnreadAlerts* alerts);
    // The LAN's discovery, when it comes: the server half is announced at once if it listens
    // already. The browser fills the table the window was built with.
    void setLanDiscovery(const LanDiscovery& discovery);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildHalves(std::shared_ptr<const LanServerTable> lanServers);
    ChatSettings chatSettings(std::shared_ptr<const LanServerTable> lanServers) const;
    QString ownAddress() const;
    void announceServer(bool listening, const QString& address);
    void showLanName();
    void buildClock();
    void buildMenus();
    void buildEditCommands();
    QHash<QString, EditAction*> buildEditActions();
    void buildContextMenus(const QHash<QString, EditAction*>& command);
    void showTime();
    void showAbout();
    void showHowToUse();
    void reportActivity();
    void showFromNotification();

    HostServices host_;
    ServerPanel* serverPanel_ = nullptr;
    ClientPanel* clientPanel_ = nullptr;
    QPointer<ServicePublisher> publisher_;
    QPointer<ServiceBrowser> browser_;
    QString computerName_; // this computer's own name; the LAN may know it by another (showLanName)
    // Whether the LAN knows this computer by another name, read by lookups on their threads.
    std::shared_ptr<std::atomic<bool>> renamed_ = std::make_shared<std::atomic<bool>>(false);

    QFrame* clockPanel_ = nullptr;
    QLabel* clockCaption_ = nullptr;
    ClockLabel* clockLabel_ = nullptr;
    QTimer* clockTimer_ = nullptr;

    QMenu* dovarinMenu_ = nullptr;
    QAction* exitAction_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QAction* howToUseAction_ = nullptr;
    QAction* aboutAction_ = nullptr;

    // The seven edit commands in list order, and the context menus of the two text boxes.
    QActionGroup* editActions_ = nullptr;
    QMenu* inboxMenu_ = nullptr;
    QMenu* messageMenu_ = nullptr;

    AboutWindow* aboutWindow_ = nullptr;
    HowToUseWindow* howToUseWindow_ = nullptr;
    QPointer<UnreadAlerts> unreadAlerts_;
};

} // namespace dovarin
