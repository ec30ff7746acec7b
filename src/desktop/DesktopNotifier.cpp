#include "desktop/DesktopNotifier.h"

#include "desktop/DesktopLog.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace dovarin {

namespace {

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
// Urgency "normal".
const uchar kNormalUrgency = 1;

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, Identity identity, int callTimeoutMs, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), identity_(std::move(identity)), callTimeoutMs_(callTimeoutMs) {
    if (!bus_.isConnected()) return;
    // From any sender: naming the service here would make Qt ask the bus for its owner, and wait
    // for the answer. The ids tell ours apart.
    const bool hearsClosed =
        bus_.connect(QString(), kPath, kInterface, "NotificationClosed", this, SLOT(onClosed(uint, uint)));
    const bool hearsClicks = bus_.connect(QString(), kPath, kInterface, "ActionInvoked", this,
                                          SLOT(onActionInvoked(uint, QString)));
    // Without them a dismissed notification is still updated, and a click does nothing.
    if (!hearsClosed || !hearsClicks)
        qCWarning(lcDesktop, "notifications: cannot listen to the service's signals (%s)",
                  qUtf8Printable(bus_.lastError().message()));
}

void DesktopNotifier::show(const QString& summary, const QString& body) {
    send({false, summary, body});
}

void DesktopNotifier::withdraw() {
    // Nothing shown and nothing on its way: nothing to withdraw.
    if (id_ == 0 && !inFlight_ && !waiting_) return;
    send({true, {}, {}});
}

void DesktopNotifier::send(const Request& request) {
    if (!bus_.isConnected()) return;
    if (inFlight_) {
        waiting_ = request;
        return;
    }
    if (request.close)
        callClose();
    else
        callNotify(request);
}

void DesktopNotifier::callNotify(const Request& request) {
    QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    const QVariantMap hints{{"desktop-entry", identity_.desktopEntry},
                            {"category", QStringLiteral("im.received")},
                            {"suppress-sound", true},
                            {"urgency", QVariant::fromValue(kNormalUrgency)}};
    notify << identity_.appName << id_ << identity_.desktopEntry << request.summary << request.body
           << QStringList{"default", identity_.showAction} << hints << -1;
    inFlight_ = new QDBusPendingCallWatcher(bus_.asyncCall(notify, callTimeoutMs_), this);
    connect(inFlight_, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* watcher) { onReply(watcher, true); });
}

void DesktopNotifier::callClose() {
    if (id_ == 0) {
        // The notification asked for never got an id (its call failed): nothing to withdraw.
        if (!waiting_) emit idle();
        return;
    }
    QDBusMessage close = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
    close << id_;
    // Forgotten now: whatever the answer, the next notification is a new one.
    id_ = 0;
    inFlight_ = new QDBusPendingCallWatcher(bus_.asyncCall(close, callTimeoutMs_), this);
    connect(inFlight_, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* watcher) { onReply(watcher, false); });
}

void DesktopNotifier::onReply(QDBusPendingCallWatcher* watcher, bool wasNotify) {
    // Read untyped first: typing the reply checks its signature, and CloseNotification's has none.
    const QDBusPendingCall& call = *watcher;
    if (call.isError()) {
        if (!failing_)
            qCWarning(lcDesktop, "notifications: %s failed: %s (%s)",
                      wasNotify ? "Notify" : "CloseNotification", qUtf8Printable(call.error().name()),
                      qUtf8Printable(call.error().message()));
        failing_ = true;
    } else {
        if (failing_) qCDebug(lcDesktop, "notifications: the service answers again");
        failing_ = false;
    }
    if (wasNotify && !call.isError()) {
        const QDBusPendingReply<uint> reply = *watcher;
        // A failed call (no service, a timeout) leaves no notification we know of.
        if (reply.isValid()) id_ = reply.value();
        qCDebug(lcDesktop, "notifications: shown as %u", id_);
    }
    watcher->deleteLater();
    inFlight_ = nullptr;
    if (waiting_) {
        const Request next = *waiting_;
        waiting_.reset();
        send(next);
    }
    if (!inFlight_) emit idle();
}

void DesktopNotifier::onClosed(uint id, uint) {
    // Dismissed by the user, expired or withdrawn: an update would not bring it back.
    if (id != 0 && id == id_) id_ = 0;
}

void DesktopNotifier::onActionInvoked(uint id, const QString& actionKey) {
    if (id != 0 && id == id_ && actionKey == "default") emit invoked();
}

} // namespace dovarin
