#include "app/Application.h"

#include "core/LocalTime.h"
#include "desktop/SessionBus.h"
#include "desktop/UnreadAlerts.h"
#include "desktop/ServiceBrowser.h"
#include "desktop/ServicePublisher.h"
#include "ui/AboutWindow.h"
#include "ui/HowToUseWindow.h"
#include "ui/MainWindow.h"
#include "ui/NotificationTexts.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace dovarin {

void installQtTranslations(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

int runApplication(int argc, char* argv[], const std::function<void(MainWindow*)>& created) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("io.github.dovarin.Dovarin");
    QGuiApplication::setDesktopFileName("io.github.dovarin.Dovarin");
    installQtTranslations(app);
    reloadTimeSettings();

    // Avahi is on the system bus; without it (or without the bus) both stay silent.
    QDBusConnection systemBus = QDBusConnection::systemBus();
    ServicePublisher publisher(systemBus);
    ServiceBrowser browser(systemBus);

    auto* mainWindow = new MainWindow(LanDiscovery{&publisher, &browser});
    auto* about = new AboutWindow(mainWindow);
    auto* howToUse = new HowToUseWindow(mainWindow);
    mainWindow->setHelpWindows(about, howToUse);
    // The desktop's notification and badge come when the session bus answers, if it does; the
    // window does not wait for them. They outlive the window: the application owns them.
    connectSessionBus(mainWindow, [mainWindow, &app](QDBusConnection bus) {
        mainWindow->setUnreadAlerts(new UnreadAlerts(std::move(bus), notificationTexts(), &app));
    });
    if (created) created(mainWindow);

    mainWindow->show();
    mainWindow->activateWindow();
    mainWindow->startField()->setFocus();
    app.exec();

    delete howToUse;
    delete about;
    delete mainWindow;
    return 0;
}

} // namespace dovarin
