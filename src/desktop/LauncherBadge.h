#pragma once

#include <QDBusConnection>
#include <QString>

namespace dovarin {

// The unread count on the launcher's icon, as the Unity LauncherEntry signal carries it (Dash to
// Dock, KDE's task manager and Plank show it). A signal, not a call: nothing waits for an answer,
// and on a desktop without a launcher that listens it costs nothing.
class LauncherBadge {
public:
    LauncherBadge(QDBusConnection bus, QString desktopEntry);

    // Shows `count` on the icon; 0 hides the badge.
    void show(qint64 count);
    qint64 shown() const { return shown_; }

private:
    QDBusConnection bus_;
    QString path_;
    QString appUri_;
    qint64 shown_ = 0;
    bool sendFailed_ = false;
};

} // namespace dovarin
