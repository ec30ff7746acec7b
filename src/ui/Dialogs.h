#pragma once

#include "core/AppInfo.h"

#include <QList>
#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace dovarin {

// The application title: caption of every message box.
inline const QString kApplicationTitle = QString::fromLatin1(kAppName);

// What one message box says: its fixed text, and the cause under it (none when empty).
struct MessageText {
    QString text;
    QString cause;
};

// Message boxes as the program shows them: the text, caption "Dovarin", no icon, one "OK",
// application modal and centred on the screen, the cause as informative text, in plain text as
// the main one. Each opens once the one before is closed; all return at once. `closed` runs
// once the user has closed the last one, unless `context` has gone meanwhile.
void showMessages(const QList<MessageText>& messages, const QObject* context = nullptr,
                  std::function<void()> closed = {});
void showMessage(const QString& text);

// The box for a failure that leaves a handler uncaught: the failure's text with a period
// added where it lacks one, an error icon, one "OK". Returns at once.
void showErrorBox(const QString& failureText);

} // namespace dovarin
