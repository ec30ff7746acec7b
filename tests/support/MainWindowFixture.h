#pragma once

// Creates the three windows as the program does at start and tears them down in its order.

#include "FindChild.h"

#include "app/MachineServices.h"
#include "desktop/ServiceBrowser.h"
#include "ui/AboutWindow.h"
#include "ui/ClientPanel.h"
#include "ui/HowToUseWindow.h"
#include "ui/MainWindow.h"
#include "ui/ServerPanel.h"
#include "ui/StatusBar.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

// A fixed machine, so the start state does not depend on the machine running the test: named
// POSTE-1, resolving every name to 192.168.1.5, no network interface. Its clock and its sound are
// the machine's (a CueRecorder hears the cues).
inline dovarin::HostServices fixedHost() {
    dovarin::HostServices host = dovarin::machineServices();
    host.computerName = [] { return std::string("POSTE-1"); };
    host.resolve = [](const std::string&) { return std::string("192.168.1.5"); };
    host.interfaces = [] { return std::vector<dovarin::NetInterface>{}; };
    return host;
}

// The machine running the test under another computer name.
inline dovarin::HostServices hostNamed(const std::string& name) {
    dovarin::HostServices host = dovarin::machineServices();
    host.computerName = [name] { return name; };
    return host;
}

inline const dovarin::ServerPanel& serverPanelOf(const QWidget& window) {
    return *child<dovarin::ServerPanel>(window, "serverPanel");
}

inline const dovarin::ClientPanel& clientPanelOf(const QWidget& window) {
    return *child<dovarin::ClientPanel>(window, "clientPanel");
}

// The peer count, as the server half's status bar shows it: "N Clients connecté(s)".
inline int peerCountOf(const QWidget& window) {
    const QString text = child<dovarin::StatusBar>(window, "serverStatusBar")->panelText(1);
    bool ok = false;
    const int n = text.section(' ', 0, 0).toInt(&ok);
    if (!ok) qFatal("peer count not shown: %s", qPrintable(text));
    return n;
}

// Gives `w` the keyboard focus and waits until it has it.
inline void focusOn(QWidget* w, Qt::FocusReason reason = Qt::OtherFocusReason) {
    w->setFocus(reason);
    QTRY_VERIFY(w->hasFocus());
}

// The three windows as the program creates them at start, on the machine `host`, torn down in
// the program's order. The window reaches the machine through host(), which a test may change
// while the window is open (a resolver for the next lookup, say); the computer name and the
// start address are read once, as the window is built.
struct MainWindowFixture {
    dovarin::MainWindow* window = nullptr;
    dovarin::AboutWindow* about = nullptr;
    dovarin::HowToUseWindow* howToUse = nullptr;

    // The window reads the servers seen from `lanServers`, or else from the browser handed in.
    explicit MainWindowFixture(dovarin::HostServices host = dovarin::machineServices(), bool show = true,
                               const dovarin::LanDiscovery& discovery = {},
                               std::shared_ptr<const dovarin::LanServerTable> lanServers = nullptr)
        : host_(std::make_shared<dovarin::HostServices>(std::move(host))) {
        if (!lanServers && discovery.browser) lanServers = discovery.browser->servers();
        window = new dovarin::MainWindow(callingThrough(host_), std::move(lanServers));
        if (discovery.publisher || discovery.browser) window->setLanDiscovery(discovery);
        about = new dovarin::AboutWindow(window);
        howToUse = new dovarin::HowToUseWindow(window);
        window->setHelpWindows(about, howToUse);
        if (show) {
            window->show();
            window->activateWindow();
            window->startField()->setFocus();
            (void)QTest::qWaitForWindowActive(window);
        }
    }
    ~MainWindowFixture() { end(); }
    // Tears the windows down now, as the program does when it ends; afterwards window is null.
    void end() {
        if (window && window->isVisible()) window->close();
        delete howToUse;
        delete about;
        delete window;
        window = nullptr;
        about = nullptr;
        howToUse = nullptr;
    }
    MainWindowFixture(const MainWindowFixture&) = delete;
    MainWindowFixture& operator=(const MainWindowFixture&) = delete;

    // A control of the main window, by objectName.
    template <typename T> T* child(const char* name) const { return ::child<T>(*window, name); }

    const dovarin::ServerPanel& serverPanel() const { return serverPanelOf(*window); }
    const dovarin::ClientPanel& clientPanel() const { return clientPanelOf(*window); }
    int peerCount() const { return peerCountOf(*window); }

    // The services the window calls, to be changed by the test.
    dovarin::HostServices& host() { return *host_; }

private:
    // Services that call whatever `host` holds at each call. They own it: a lookup left running
    // on its own thread past its bound may call after the fixture has gone.
    static dovarin::HostServices callingThrough(const std::shared_ptr<dovarin::HostServices>& host) {
        dovarin::HostServices through;
        through.computerName = [host] { return host->computerName(); };
        through.resolve = [host](const std::string& name) { return host->resolve(name); };
        through.interfaces = [host] { return host->interfaces(); };
        through.portHolder = [host](const std::string& address,
                                    std::uint16_t port) -> std::optional<dovarin::PortHolder> {
            return host->portHolder ? host->portHolder(address, port) : std::nullopt;
        };
        through.timeText = [host] { return host->timeText(); };
        through.reloadTimeSettings = [host] { host->reloadTimeSettings(); };
        through.playCue = [host](dovarin::Cue cue) { host->playCue(cue); };
        return through;
    }

    std::shared_ptr<dovarin::HostServices> host_;
};

// Waits until the client half's step (lookup, connect or send) has ended, its boxes answered.
inline void waitForClient(const MainWindowFixture& f, int ms = 10000) {
    QTRY_VERIFY_WITH_TIMEOUT(!f.clientPanel().isBusy(), ms);
}

// Puts `name` in "Nom serveur distant" and leaves the field the way a user leaves it, by Tab, which
// looks the name up; returns once the lookup ended.
inline void resolveRemoteName(const MainWindowFixture& f, const QString& name) {
    focusOn(f.child<QLineEdit>("remoteNameEdit"));
    f.child<QLineEdit>("remoteNameEdit")->setText(name);
    QTest::keyClick(f.child<QLineEdit>("remoteNameEdit"), Qt::Key_Tab);
    waitForClient(f);
}
