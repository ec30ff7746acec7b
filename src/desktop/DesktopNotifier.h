#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

namespace dovarin {

// The service's signals that concern us (NotificationClosed, ActionInvoked), with their D-Bus
// types, relayed from the bus by connectBusSignal().
class NotificationSignals : public QObject {
    Q_OBJECT
signals:
    void notificationClosed(uint id, uint reason);
    void actionInvoked(uint id, const QString& actionKey);
};

// One desktop notification at a time, through org.freedesktop.Notifications: shown, updated in
// place (the id the service returned is passed back as replaces_id) and withdrawn. Every call is
// asynchronous with a bound and at most one is in flight; a request made meanwhile waits, and
// only the latest waits. Without a session bus, or with no service on it, nothing happens and
// the user is told nothing; the log says it once, not once a line. A service that never answers
// costs one pending call, never a wait.
//
// The body is text. Some services read it as markup, others show it as it is: each one that owns
// the service's name is asked once (GetCapabilities, before the first notification it gets), and
// the body is escaped only for one that lists "body-markup". Until one says, or if it cannot, the
// body is escaped: a peer's text then never styles or hides itself.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    struct Identity {
        QString appName;      // app_name
        QString desktopEntry; // the icon and the desktop-entry hint: the desktop's settings use it
        QString showAction;   // label of the "default" action, in the user's language
    };

    DesktopNotifier(QDBusConnection bus, Identity identity, int callTimeoutMs, QObject* parent = nullptr);

    // Shows the notification, or updates the one shown; `body` is plain text.
    void show(const QString& summary, const QString& body);
    // Withdraws the notification shown, if any.
    void withdraw();

    // A notification or its withdrawal is on its way to the service: a request now would wait.
    bool isBusy() const { return inFlight_ != nullptr && inFlightCall_ != Call::Capabilities; }

    // `text` as the body for a service that reads markup, or one that does not.
    static QString bodyFor(const QString& text, bool markup);

signals:
    // The user clicked the notification.
    void invoked();
    // The call in flight ended (answered, failed or timed out) and none is waiting.
    void idle();

private:
    enum class Call { Capabilities, Notify, Close };
    struct Request {
        bool close = false;
        QString summary;
        QString body;
    };

    void send(const Request& request);
    void sendNext();
    void askCapabilities();
    void callNotify(const Request& request);
    void callClose();
    void watch(const QDBusPendingCall& call, Call what);
    void onCallEnded(const QDBusPendingCall& call, Call what, int owner);
    void onCapabilities(const QDBusPendingCall& call);
    void onNotified(const QDBusPendingCall& call);
    void noteResult(const char* method, const QDBusError& error);
    void onOwnerChanged(const QString& newOwner);
    void onClosed(uint id, uint reason);
    void onActionInvoked(uint id, const QString& actionKey);

    QDBusConnection bus_;
    Identity identity_;
    int callTimeoutMs_;
    NotificationSignals busSignals_;
    uint id_ = 0;
    QDBusPendingCallWatcher* inFlight_ = nullptr;
    Call inFlightCall_ = Call::Notify;
    std::optional<Request> waiting_;
    // Counts the service's owners: an answer from an owner that has gone is not theirs.
    int owner_ = 0;
    // The owner's capabilities are to be asked before its next call.
    bool capabilitiesDue_ = false;
    // The owner reads the body as markup; assumed until it says otherwise.
    bool markup_ = true;
    // The owner could not say: said in the log once a notification has gone through, since a
    // failed Notify says more.
    std::optional<QDBusError> capabilitiesError_;
    // The last call failed: the log has said so, and says nothing more until one succeeds.
    bool failing_ = false;
};

} // namespace dovarin
