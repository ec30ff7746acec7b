#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

namespace dovarin {

// One desktop notification at a time, through org.freedesktop.Notifications: shown, updated in
// place (the id the service returned is passed back as replaces_id) and withdrawn. Every call is
// asynchronous with a bound and at most one is in flight; a request made meanwhile waits, and
// only the latest waits. Without a session bus, or with no service on it, nothing happens and
// the user is told nothing; the log says it once, not once a line. A service that never answers
// costs one pending call, never a wait.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    struct Identity {
        QString appName;      // app_name
        QString desktopEntry; // the icon and the desktop-entry hint: the desktop's settings use it
        QString showAction;   // label of the "default" action, in the user's language
    };

    DesktopNotifier(QDBusConnection bus, Identity identity, int callTimeoutMs, QObject* parent = nullptr);

    // Shows the notification, or updates the one shown. `body` is markup on most servers: the
    // caller escapes what must read as text.
    void show(const QString& summary, const QString& body);
    // Withdraws the notification shown, if any.
    void withdraw();

    // A call is in flight.
    bool isBusy() const { return inFlight_ != nullptr; }

signals:
    // The user clicked the notification.
    void invoked();
    // The call in flight ended (answered, failed or timed out) and none is waiting.
    void idle();

private:
    struct Request {
        bool close = false;
        QString summary;
        QString body;
    };

    void send(const Request& request);
    void callNotify(const Request& request);
    void callClose();
    void onReply(QDBusPendingCallWatcher* watcher, bool wasNotify);

private slots:
    // The service's signals, connected by signature.
    void onClosed(uint id, uint reason);
    void onActionInvoked(uint id, const QString& actionKey);

private:
    QDBusConnection bus_;
    Identity identity_;
    int callTimeoutMs_;
    uint id_ = 0;
    QDBusPendingCallWatcher* inFlight_ = nullptr;
    std::optional<Request> waiting_;
    // The last call failed: the log has said so, and says nothing more until one succeeds.
    bool failing_ = false;
};

} // namespace dovarin
