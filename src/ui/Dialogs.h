#pragma once

#include "core/AppInfo.h"

#include <QString>

class QWidget;

namespace dovarin {

// The application title: caption of every message box.
inline const QString kApplicationTitle = QString::fromLatin1(kAppName);

// A message box as the program shows them: the text, caption "Dovarin", no icon, one "OK",
// modal and centred on the screen. Returns once the user has closed it.
void showMessage(const QString& text);

// What one message box says: its fixed text, and the cause under it (none when empty).
struct MessageText {
    QString text;
    QString cause;
};
// The same box, with the cause as its informative text, in plain text as the main one.
void showMessage(const MessageText& message);

// The box for a failure that leaves a handler uncaught: the failure's text with a period
// added where it lacks one, an error icon, one "OK".
void showErrorBox(const QString& failureText);

} // namespace dovarin
