#pragma once

#include <QString>

class QWidget;

namespace dovarin {

// The application title: caption of every message box.
inline const QString kApplicationTitle = QStringLiteral("Dovarin");

// A message box as the program shows them: the text, caption "Dovarin", no icon, one "OK",
// modal and centred on the screen. Returns once the user has closed it.
void showMessage(const QString& text);

// The box for a failure that leaves a handler uncaught: the failure's text with a period
// added where it lacks one, an error icon, one "OK".
void showErrorBox(const QString& failureText);

} // namespace dovarin
