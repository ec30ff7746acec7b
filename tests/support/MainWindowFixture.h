#pragma once

// Creates the three windows as the program does at start and tears them down in its order.

#include "FindChild.h"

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

// A fixed machine identity, so the start state does not depend on the machine running the test:
// named POSTE-1, resolving every name to 192.168.1.5, no network interface.
inline void useFixedIdentity() {
    auto& identity = dovarin::MainWindow::identity();
    identity = {};
    identity.computerName = [] { return std::string("POSTE-1"); };
    identity.resolve = [](const std::string&) { return std::string("192.168.1.5"); };
    identity.interfaces = [] { return std::vector<dovarin::NetInterface>{}; };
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

struct MainWindowFixture {
    dovarin::MainWindow* window = nullptr;
    dovarin::AboutWindow* about = nullptr;
    dovarin::HowToUseWindow* howToUse = nullptr;

    // The window reads the servers seen from `lanServers`, or else from the browser handed in.
    explicit MainWindowFixture(bool show = true, const dovarin::LanDiscovery& discovery = {},
                               std::shared_ptr<const dovarin::LanServerTable> lanServers = nullptr) {
        if (!lanServers && discovery.browser) lanServers = discovery.browser->servers();
        window = new dovarin::MainWindow(std::move(lanServers));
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
    ~MainWindowFixture() {
        if (window && window->isVisible()) window->close();
        delete howToUse;
        delete about;
        delete window;
    }
    MainWindowFixture(const MainWindowFixture&) = delete;
    MainWindowFixture& operator=(const MainWindowFixture&) = delete;

    // A control of the main window, by objectName.
    template <typename T> T* child(const char* name) const { return ::child<T>(*window, name); }

    const dovarin::ServerPanel& serverPanel() const { return serverPanelOf(*window); }
    const dovarin::ClientPanel& clientPanel() const { return clientPanelOf(*window); }
    int peerCount() const { return peerCountOf(*window); }
};
