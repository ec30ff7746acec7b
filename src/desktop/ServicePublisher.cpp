#include "desktop/ServicePublisher.h"

#include "desktop/Avahi.h"
#include "desktop/DesktopLog.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingReply>

#include <algorithm>

namespace dovarin {

ServicePublisher::ServicePublisher(QDBusConnection bus, QObject* parent)
    : QObject(parent),
      avahi_(std::move(bus), this, [this](const QString& newOwner) { onAvahiOwnerChanged(newOwner); }) {
    qDBusRegisterMetaType<QList<QByteArray>>(); // the TXT records, "aay"
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &ServicePublisher::reconcile);
    connect(&groupSignals_, &avahi::EntryGroupSignals::stateChanged, this, &ServicePublisher::onGroupStateChanged);
}

ServicePublisher::~ServicePublisher() {
    // Not waited for: if the program ends first, Avahi drops the group with the connection.
    if (!groupPath_.isEmpty())
        avahi_.bus().send(
            QDBusMessage::createMethodCall(avahi::kService, groupPath_, avahi::kEntryGroupInterface, "Free"));
}

void ServicePublisher::publish(const QString& name, quint16 port, int interfaceIndex) {
    wanted_ = Announcement{name, port, interfaceIndex, name, 0};
    publishedName_.clear();
    failures_ = 0;
    retryTimer_.stop();
    announce();
}

void ServicePublisher::withdraw() {
    wanted_.reset();
    publishedName_.clear();
    failures_ = 0;
    retryTimer_.stop();
    if (!groupPath_.isEmpty()) callGroup("Reset");
}

void ServicePublisher::reconcile() {
    if (wanted_)
        announce();
    else if (!groupPath_.isEmpty())
        callGroup("Reset"); // a withdrawal that was refused
}

void ServicePublisher::announce() {
    if (!wanted_ || !avahi_.bus().isConnected()) return;
    if (groupPath_.isEmpty()) {
        createGroup();
        return;
    }
    callGroup("Reset"); // an earlier announcement, if any, goes first
    addServiceAndCommit();
}

void ServicePublisher::createGroup() {
    if (creatingGroup_) return; // its answer announces what is wanted then
    creatingGroup_ = true;
    const QDBusMessage call = QDBusMessage::createMethodCall(avahi::kService, avahi::kServerPath,
                                                             avahi::kServerInterface, "EntryGroupNew");
    avahi_.callAsync(call, avahi::kCallTimeoutMs, [this](const QDBusPendingCall& call) {
        creatingGroup_ = false;
        const QDBusPendingReply<QDBusObjectPath> reply = call;
        if (reply.isError()) {
            onCallFailed("EntryGroupNew", reply.error());
            return;
        }
        groupPath_ = reply.value().path();
        if (!connectBusSignal(avahi_.bus(), groupSource(), "StateChanged", &groupSignals_,
                              &avahi::EntryGroupSignals::stateChanged))
            qCWarning(lcDesktop, "Avahi: cannot follow the entry group's state: %s",
                      qPrintable(avahi_.bus().lastError().message()));
        qCDebug(lcDesktop, "Avahi: entry group created");
        if (wanted_) addServiceAndCommit();
    });
}

void ServicePublisher::addServiceAndCommit() {
    // Calls on one connection reach Avahi in order, so the commit need not wait for the add.
    const Announcement& a = *wanted_;
    QDBusMessage add = QDBusMessage::createMethodCall(avahi::kService, groupPath_,
                                                      avahi::kEntryGroupInterface, "AddService");
    // Avahi reads "iiussssqaay": the port must go as a uint16, which a plain quint16 would not
    // (it becomes an int).
    add << a.interfaceIndex << avahi::kProtocolIPv4 << 0u << a.name << avahi::kChatServiceType << QString()
        << QString() << QVariant::fromValue<quint16>(a.port) << QVariant::fromValue(QList<QByteArray>());
    const QString name = a.name;
    qCDebug(lcDesktop, "Avahi: announcing port %u on interface %d", unsigned(a.port), a.interfaceIndex);
    avahi_.callAsync(add, avahi::kCallTimeoutMs, [this, name](const QDBusPendingCall& call) {
        const QDBusPendingReply<> reply = call;
        if (!reply.isError()) return;
        // A name this machine already announces is refused at once, not through the state.
        if (reply.error().name() == avahi::kCollisionError) {
            if (wanted_ && wanted_->name == name) takeAlternativeName();
            return;
        }
        onCallFailed("AddService", reply.error());
    });
    callGroup("Commit");
}

void ServicePublisher::onGroupStateChanged(int state, const QString& error) {
    qCDebug(lcDesktop, "Avahi: entry group state %d", state);
    if (!wanted_) return;
    if (state == avahi::Established) {
        failures_ = 0;
        publishedName_ = wanted_->name;
        emit published(publishedName_);
    } else if (state == avahi::Collision) {
        takeAlternativeName();
    } else if (state == avahi::Failure) {
        const QDBusError failure(QDBusMessage::createError(QStringLiteral("org.freedesktop.Avahi.Failure"), error));
        onCallFailed("the entry group", failure);
    }
}

void ServicePublisher::takeAlternativeName() {
    // Avahi's own proposal ("alicepc #2") is no computer name: every other Dovarin would leave it
    // out, and this server would never be offered.
    Announcement& a = *wanted_;
    ++a.clashes;
    a.name = alternativeServiceName(a.computerName, a.clashes);
    if (a.clashes == 1)
        qCWarning(lcDesktop, "Avahi: the name %s is already announced on the LAN; announcing %s instead",
                  qPrintable(a.computerName), qPrintable(a.name));
    else
        qCDebug(lcDesktop, "Avahi: name clash again, trying %s", qPrintable(a.name));
    announce();
}

void ServicePublisher::callGroup(const char* method) {
    const QDBusMessage call =
        QDBusMessage::createMethodCall(avahi::kService, groupPath_, avahi::kEntryGroupInterface, method);
    avahi_.callAsync(call, avahi::kCallTimeoutMs, [this, method](const QDBusPendingCall& call) {
        const QDBusPendingReply<> reply = call;
        if (reply.isError()) onCallFailed(method, reply.error());
    });
}

void ServicePublisher::onCallFailed(const char* what, const QDBusError& error) {
    // Without Avahi there is nothing to retry: its return announces again.
    if (avahi::isAbsent(error)) return;
    // Refused (a busy bus refuses calls past its limit) or failed: tried again until the
    // announcement, or its withdrawal, goes through; one warning for the whole series.
    if (failures_ == 0)
        qCWarning(lcDesktop, "Avahi: %s failed, announcement retried: %s: %s", what, qPrintable(error.name()),
                  qPrintable(error.message()));
    else
        qCDebug(lcDesktop, "Avahi: %s failed again (%d): %s", what, failures_ + 1, qPrintable(error.name()));
    ++failures_;
    if (!retryTimer_.isActive()) retryTimer_.start(avahi::retryDelayMs(failures_));
}

BusSignalSource ServicePublisher::groupSource() const {
    return {avahi::kService, groupPath_, avahi::kEntryGroupInterface};
}

void ServicePublisher::forgetGroup() {
    if (!groupPath_.isEmpty())
        disconnectBusSignal(avahi_.bus(), groupSource(), "StateChanged", &groupSignals_,
                            &avahi::EntryGroupSignals::stateChanged);
    groupPath_.clear();
    creatingGroup_ = false;
    publishedName_.clear();
}

void ServicePublisher::onAvahiOwnerChanged(const QString& newOwner) {
    // Avahi left or restarted: its groups are gone with it.
    qCDebug(lcDesktop, "Avahi %s the bus", newOwner.isEmpty() ? "left" : "came to");
    forgetGroup();
    failures_ = 0;
    retryTimer_.stop();
    if (!newOwner.isEmpty()) announce();
}

QString alternativeServiceName(const QString& computerName, int clashes) {
    constexpr qsizetype kMaxComputerNameLength = 15;
    const QString suffix = QLatin1Char('-') + QString::number(clashes + 1);
    const qsizetype room = std::max<qsizetype>(1, kMaxComputerNameLength - suffix.size());
    return computerName.left(room) + suffix;
}

} // namespace dovarin
