#include "app/Application.h"

#include "app/CommandLine.h"
#include "app/MachineServices.h"
#include "app/SignalClose.h"

#include "core/AppInfo.h"
#include "core/LocalTime.h"
#include "desktop/DesktopBus.h"
#include "desktop/ServiceBrowser.h"
#include "desktop/ServicePublisher.h"
#include "desktop/UnreadAlerts.h"
#include "ui/AboutWindow.h"
#include "ui/HowToUseWindow.h"
#include "ui/MainWindow.h"
#include "ui/NotificationTexts.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

#include <memory>

namespace dovarin {

void installQtTranslations(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

void joinDesktopBuses(QObject& owner, MainWindow& mainWindow, std::shared_ptr<LanServerTable> lanServers) {
    joinDesktopBuses(owner, mainWindow, std::move(lanServers), checkDesktopBuses());
}

void joinDesktopBuses(QObject& owner, MainWindow& mainWindow, std::shared_ptr<LanServerTable> lanServers,
                      const DesktopBusChecks& buses) {
    MainWindow* window = &mainWindow;
    QObject* services = &owner;
    const auto joinSessionBus = [window, services](QDBusConnection bus) {
        window->setUnreadAlerts(new UnreadAlerts(std::move(bus), notificationTexts(), services));
    };
    const auto joinSystemBus = [window, services, lanServers](QDBusConnection bus) {
        auto* publisher = new ServicePublisher(bus, services);
        auto* browser = new ServiceBrowser(bus, lanServers, services);
        window->setLanDiscovery(LanDiscovery{publisher, browser});
    };
    // Each on its own verdict: a session bus that fails costs the system bus nothing.
    connectBus(buses.session, window, joinSessionBus);
    connectBus(buses.system, window, joinSystemBus);
}

namespace {

// The three windows, from the main window's first showing until it closes; they go when this
// returns, last created first.
void runWindows(QApplication& app, const std::function<void(MainWindow*)>& created,
                const DesktopBusChecks& buses) {
    // The servers seen on the LAN, read by the client half's name fallback from the start and
    // filled once the browser comes.
    const auto lanServers = std::make_shared<LanServerTable>();
    MainWindow mainWindow(machineServices(), lanServers);
    AboutWindow about(&mainWindow);
    HowToUseWindow howToUse(&mainWindow);
    mainWindow.setHelpWindows(&about, &howToUse);
    joinDesktopBuses(app, mainWindow, lanServers, buses);
    // A logout's SIGHUP, or a SIGTERM, closes the window as its close box does.
    SignalClose closeOnSignals(mainWindow);
    if (created) created(&mainWindow);

    mainWindow.show();
    mainWindow.activateWindow();
    mainWindow.startField()->setFocus();
    app.exec();
}

} // namespace

int runApplication(int argc, char* argv[], const std::function<void(MainWindow*)>& created) {
    // Both buses are probed at once, each on a thread of its own. Qt may join the session bus by
    // itself as soon as a widget exists (the screen reader's bridge) and waits on it without a
    // bound, so its verdict comes before the application object; the system bus's is awaited
    // only by its own join.
    const DesktopBusChecks buses = checkDesktopBuses();
    handSessionBusToQt(buses.session);

    ToolkitArguments toolkitArguments(argc, argv);
    QApplication app(toolkitArguments.argc(), toolkitArguments.argv());
    QApplication::setApplicationName(kAppId);
    QGuiApplication::setDesktopFileName(kAppId);
    installQtTranslations(app);
    reloadTimeSettings();
    setCueTitles(cueTitleText); // before any cue, and before any thread that plays one

    runWindows(app, created, buses);
    // A session bus handed to Qt unproven (autolaunch, TCP) that never answered still holds Qt's
    // D-Bus thread, and the library's clean-up at exit would wait for it without end. Everything
    // of ours is closed by now: leave without it.
    if (busJoinUnderWay()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

} // namespace dovarin
