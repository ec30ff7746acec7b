#pragma once

#include <functional>

class QCoreApplication;

namespace dovarin {

class MainWindow;

// The start-up order: the application with its id, the main window (which sets up its
// start state as it is created), then the hidden About and How-to-use windows, the session bus
// (on a thread of its own; the desktop's unread alerts reach the window when it answers), the main window
// shown with the focus in its first field, events until it closes, the windows destroyed last
// created first. `created` runs once the three windows exist, before the main window is shown.
// Returns the exit code, 0.
int runApplication(int argc, char* argv[], const std::function<void(MainWindow*)>& created = {});

// Loads Qt's own translations for the user's language, so the standard edit menus and buttons
// speak it as the rest of the desktop does. Our own texts are French whatever the language.
void installQtTranslations(QCoreApplication& app);

} // namespace dovarin
