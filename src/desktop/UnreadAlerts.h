#pragma once

#include "core/AppInfo.h"
#include "desktop/DesktopNotifier.h"
#include "desktop/LauncherBadge.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace dovarin {

// What the notification says, in the user's language: the layer that owns the texts gives them.
struct AlertTexts {
    std::function<QString(int unread)> summary; // "1 new message", "N new messages"
    QString showAction;                         // the label of the click on the notification
};

// Tells the desktop about chat lines the user has not seen: while the window is not active, a
// notification of the latest line and the unread count on the launcher's badge. The window says
// only two things, that a line was shown and whether it is active; this decides the rest.
//
// One notification per burst, updated in place, never a flood: the first line of a burst goes
// out at once, and after each update the lines of the next fold interval are gathered into one
// more, so the last count always shows. When the window becomes active the notification is
// withdrawn, the badge hidden and the count starts again.
class UnreadAlerts : public QObject {
    Q_OBJECT
public:
    struct Timing {
        int foldMs = 2000;        // at most one update of each per interval
        int callTimeoutMs = 3000; // a call the service has not answered by then has failed
    };

    // The desktop entry the notification and the badge name: the program's id.
    static constexpr const char* kDesktopEntry = kAppId;
    // The body's limit in characters, the cut mark included.
    static constexpr int kBodyLimit = 200;

    UnreadAlerts(QDBusConnection bus, AlertTexts texts, Timing timing, QObject* parent = nullptr);
    UnreadAlerts(QDBusConnection bus, AlertTexts texts, QObject* parent = nullptr)
        : UnreadAlerts(std::move(bus), std::move(texts), Timing{}, parent) {}

    // A line entered the inbox, as the inbox shows it.
    void lineShown(const QString& line);
    // The window became active (the user sees the inbox) or stopped being so (another window has
    // the focus, or it is minimized).
    void setWindowActive(bool active);

    int unread() const { return unread_; }

    // The notification's text for `line`: cut to kBodyLimit characters with "…". The notifier
    // escapes it for a service that reads markup, after the cut, so no entity is cut in half.
    static QString notificationText(const QString& line);

signals:
    // The user clicked the notification: the window should show itself and take the focus.
    void showRequested();

private:
    void sendDue();
    void onFoldEnded();

    AlertTexts texts_;
    DesktopNotifier notifier_;
    LauncherBadge badge_;
    QTimer fold_;
    bool active_ = false;
    int unread_ = 0;
    QString latest_;
    bool notificationDue_ = false;
    bool badgeDue_ = false;
};

} // namespace dovarin
