#pragma once

#include <functional>
#include <memory>

class QCoreApplication;
class QObject;

namespace dovarin {

struct DesktopBusChecks;
class LanServerTable;
class MainWindow;

// The start-up order: both buses probed at once, the session bus's verdict awaited (at most its
// probe's bound) so that nothing of Qt's joins a bus that would hold it, the application with its
// id, the main window (which sets up its start state as it is created), then the hidden About and
// How-to-use windows, the buses joined (each on a thread of its own; the desktop's unread alerts
// and the LAN discovery reach the window when they answer), the main window shown with the focus
// in its first field, events until it closes, the windows destroyed last created first.
// `created` runs once the three windows exist, before the main window is shown.
// Returns the exit code, 0.
int runApplication(int argc, char* argv[], const std::function<void(MainWindow*)>& created = {});

// The desktop's services for `mainWindow`, joined off the UI thread; the window never waits for
// them. When the session bus answers, the notification and the badge (UnreadAlerts); then, when
// the system bus answers, Avahi's publisher and browser on one connection (so Avahi marks our own
// announcement), filling `lanServers`. Each bus is proven to answer before Qt is given it
// (connectBus), and neither join waits for the other, so a hung bus costs neither the other bus
// nor the accessibility bridge. The services belong to `owner`, and so outlive the window. The
// first form probes both buses now; the second takes probes begun earlier.
void joinDesktopBuses(QObject& owner, MainWindow& mainWindow, std::shared_ptr<LanServerTable> lanServers);
void joinDesktopBuses(QObject& owner, MainWindow& mainWindow, std::shared_ptr<LanServerTable> lanServers,
                      const DesktopBusChecks& buses);

// Loads Qt's own translations for the user's language, so the standard edit menus and buttons
// speak it as the rest of the desktop does. Our own texts are French whatever the language.
void installQtTranslations(QCoreApplication& app);

} // namespace dovarin
