#include "desktop/DesktopNotifier.h"

#include "desktop/BusSignal.h"
#include "desktop/DesktopLog.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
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
    const BusSignalSource service{QString(), kPath, kInterface};
    const bool hearsClosed = connectBusSignal(bus_, service, "NotificationClosed", &busSignals_,
                                              &NotificationSignals::notificationClosed);
    const bool hearsClicks =
        connectBusSignal(bus_, service, "ActionInvoked", &busSignals_, &NotificationSignals::actionInvoked);
    // Without them a dismissed notification is still updated, and a click does nothing.
    if (!hearsClosed || !hearsClicks)
        qCWarning(lcDesktop, "notifications: cannot listen to the service's signals (%s)",
                  qUtf8Printable(bus_.lastError().message()));
    connect(&busSignals_, &NotificationSignals::notificationClosed, this, &DesktopNotifier::onClosed);
    connect(&busSignals_, &NotificationSignals::actionInvoked, this, &DesktopNotifier::onActionInvoked);

    auto* owners = new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owners, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { onOwnerChanged(newOwner); });
    // Asked now, so that the answer is there when the first line comes.
    capabilitiesDue_ = true;
    sendNext();
}

void DesktopNotifier::show(const QString& summary, const QString& body) {
    send({false, summary, body});
}

void DesktopNotifier::withdraw() {
    // Nothing shown and nothing on its way: nothing to withdraw.
    if (id_ == 0 && !isBusy() && !waiting_) return;
    send({true, {}, {}});
}

QString DesktopNotifier::bodyFor(const QString& text, bool markup) {
    return markup ? text.toHtmlEscaped() : text;
}

void DesktopNotifier::send(const Request& request) {
    if (!bus_.isConnected()) return;
    waiting_ = request;
    if (!inFlight_) sendNext();
}

void DesktopNotifier::sendNext() {
    if (capabilitiesDue_) {
        askCapabilities();
        return;
    }
    if (!waiting_) return;
    const Request next = *waiting_;
    waiting_.reset();
    if (next.close)
        callClose();
    else
        callNotify(next);
}

void DesktopNotifier::askCapabilities() {
    capabilitiesDue_ = false;
    watch(bus_.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities"),
                         callTimeoutMs_),
          Call::Capabilities);
}

void DesktopNotifier::callNotify(const Request& request) {
    QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    const QVariantMap hints{{"desktop-entry", identity_.desktopEntry},
                            {"category", QStringLiteral("im.received")},
                            {"suppress-sound", true},
                            {"urgency", QVariant::fromValue(kNormalUrgency)}};
    notify << identity_.appName << id_ << identity_.desktopEntry << request.summary
           << bodyFor(request.body, markup_) << QStringList{"default", identity_.showAction} << hints << -1;
    watch(bus_.asyncCall(notify, callTimeoutMs_), Call::Notify);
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
    watch(bus_.asyncCall(close, callTimeoutMs_), Call::Close);
}

void DesktopNotifier::watch(const QDBusPendingCall& call, Call what) {
    inFlight_ = new QDBusPendingCallWatcher(call, this);
    inFlightCall_ = what;
    connect(inFlight_, &QDBusPendingCallWatcher::finished, this,
            [this, what, owner = owner_](QDBusPendingCallWatcher* watcher) { onCallEnded(*watcher, what, owner); });
}

void DesktopNotifier::onCallEnded(const QDBusPendingCall& call, Call what, int owner) {
    inFlight_->deleteLater();
    inFlight_ = nullptr;
    // What another owner answered says nothing of the one there now.
    if (owner == owner_) {
        switch (what) {
        case Call::Capabilities:
            onCapabilities(call);
            break;
        case Call::Notify:
            onNotified(call);
            break;
        case Call::Close:
            noteResult("CloseNotification", QDBusPendingReply<>(call).error());
            break;
        }
    }
    const bool wasNotification = what != Call::Capabilities;
    sendNext();
    if (wasNotification && !inFlight_) emit idle();
}

void DesktopNotifier::onCapabilities(const QDBusPendingCall& call) {
    const QDBusPendingReply<QStringList> reply = call;
    if (reply.isError()) {
        // Escaped, as for a service that reads markup: the safe guess.
        capabilitiesError_ = reply.error();
        markup_ = true;
        return;
    }
    capabilitiesError_.reset();
    markup_ = reply.value().contains(QLatin1String("body-markup"));
    qCDebug(lcDesktop, "notifications: the service %s", markup_ ? "reads markup" : "shows text as it is");
}

void DesktopNotifier::onNotified(const QDBusPendingCall& call) {
    const QDBusPendingReply<uint> reply = call;
    noteResult("Notify", reply.error());
    // A failed call (no service, a timeout) leaves no notification we know of.
    if (reply.isError()) return;
    id_ = reply.value();
    qCDebug(lcDesktop, "notifications: shown as %u", id_);
    if (capabilitiesError_) {
        qCWarning(lcDesktop, "notifications: the service does not say whether it reads markup, the text is "
                             "sent escaped: GetCapabilities failed: %s (%s)",
                  qUtf8Printable(capabilitiesError_->name()), qUtf8Printable(capabilitiesError_->message()));
        capabilitiesError_.reset();
    }
}

void DesktopNotifier::noteResult(const char* method, const QDBusError& error) {
    if (error.isValid()) {
        if (!failing_)
            qCWarning(lcDesktop, "notifications: %s failed: %s (%s)", method, qUtf8Printable(error.name()),
                      qUtf8Printable(error.message()));
        failing_ = true;
        return;
    }
    if (failing_) qCDebug(lcDesktop, "notifications: the service answers again");
    failing_ = false;
}

void DesktopNotifier::onOwnerChanged(const QString& newOwner) {
    // Another service, or none: it has shown nothing of ours and may read the body otherwise.
    ++owner_;
    id_ = 0;
    markup_ = true;
    capabilitiesError_.reset();
    capabilitiesDue_ = !newOwner.isEmpty();
    qCDebug(lcDesktop, "notifications: the service %s the bus", newOwner.isEmpty() ? "left" : "came to");
    if (!inFlight_) sendNext();
}

void DesktopNotifier::onClosed(uint id, uint) {
    // Dismissed by the user, expired or withdrawn: an update would not bring it back.
    if (id != 0 && id == id_) id_ = 0;
}

void DesktopNotifier::onActionInvoked(uint id, const QString& actionKey) {
    if (id != 0 && id == id_ && actionKey == "default") emit invoked();
}

} // namespace dovarin
