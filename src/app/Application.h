#pragma once

#include <functional>
#include <memory>

class QCoreApplication;
class QObject;

namespace dovarin {

class LanServerTable;
class MainWindow;

// The start-up order: the application with its id, the main window (which sets up its
// start state as it is created), then the hidden About and How-to-use windows, the session bus
// (on a thread of its own; the desktop's unread alerts reach the window when it answers), the main window
// shown with the focus in its first field, events until it closes, the windows destroyed last
// created first. `created` runs once the three windows exist, before the main window is shown.
// Returns the exit code, 0.
int runApplication(int argc, char* argv[], const std::function<void(MainWindow*)>& created = {});

// The desktop's services for `mainWindow`, joined off the UI thread; the window never waits for
// them. When the session bus answers, the notification and the badge (UnreadAlerts); then, when
// the system bus answers, Avahi's publisher and browser on one connection (so Avahi marks our own
// announcement), filling `lanServers`. Each bus is proven to answer before Qt is given it
// (connectBus), so a hung bus costs neither the other bus nor the accessibility bridge. The
// services belong to `owner`, and so outlive the window.
void joinDesktopBuses(QObject& owner, MainWindow& mainWindow, std::shared_ptr<LanServerTable> lanServers);

// Loads Qt's own translations for the user's language, so the standard edit menus and buttons
// speak it as the rest of the desktop does. Our own texts are French whatever the language.
void installQtTranslations(QCoreApplication& app);

} // namespace dovarin
