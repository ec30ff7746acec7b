#pragma once

// What a screen reader meets where Qt's own reading of our widgets would mislead it: containers
// read as windows, a status bar as a frame, buttons whose accessibility action would bypass the
// input held during a step.

class QWidget;

namespace dovarin {

// Installs our accessible interfaces, once for the application: before the first window shows.
void installAccessibleInterfaces();

// Moves the keyboard focus out of `area`, which is about to be disabled, to the next control in
// keyboard order that can take it; Qt would otherwise leave the focus nowhere.
void moveFocusOutOf(QWidget* area);

} // namespace dovarin
