#include "desktop/ServicePublisher.h"

#include "core/HostIdentity.h"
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
    connect(&serverSignals_, &avahi::ServerSignals::stateChanged, this, &ServicePublisher::onServerStateChanged);
    followServer();
    askHostName();
}

ServicePublisher::~ServicePublisher() {
    // Not waited for: if the program ends first, Avahi drops the group with the connection.
    if (!groupPath_.isEmpty())
        avahi_.bus().send(
            QDBusMessage::createMethodCall(avahi::kService, groupPath_, avahi::kEntryGroupInterface, "Free"));
}

void ServicePublisher::publish(const QString& computerName, quint16 port, int interfaceIndex) {
    wanted_ = Announcement{};
    wanted_->port = port;
    wanted_->interfaceIndex = interfaceIndex;
    wanted_->computerName = computerName;
    setPublishedName({});
    failures_ = 0;
    retryTimer_.stop();
    startNaming();
    announce();
}

void ServicePublisher::withdraw() {
    wanted_.reset();
    setPublishedName({});
    failures_ = 0;
    retryTimer_.stop();
    if (!groupPath_.isEmpty()) callGroup("Reset");
}

QString ServicePublisher::lanName() const {
    if (!publishedName_.isEmpty()) return publishedName_;
    return fittedServiceName(hostName_);
}

void ServicePublisher::startNaming() {
    // The name the LAN reaches this computer by; cut to a computer name's length, it is no
    // longer that, and may be another computer's.
    Announcement& a = *wanted_;
    a.base = hostName_.isEmpty() ? a.computerName : hostName_;
    a.name = fittedServiceName(a.base);
    a.clashes = 0;
    a.refused.clear();
    a.hostChecks = 0;
    a.clashedName.clear();
    a.clashToTell = false;
    a.checked = a.name == a.base;
}

void ServicePublisher::reconcile() {
    if (wanted_)
        announce();
    else if (!groupPath_.isEmpty())
        callGroup("Reset"); // a withdrawal that was refused
}

void ServicePublisher::announce() {
    if (!wanted_ || !avahi_.bus().isConnected()) return;
    if (!wanted_->checked) {
        checkName();
        return;
    }
    if (wanted_->clashToTell) {
        wanted_->clashToTell = false;
        qCWarning(lcDesktop, "Avahi: the name %s is already announced on the LAN; announcing %s instead",
                  qPrintable(wanted_->clashedName), qPrintable(wanted_->name));
    }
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
        if (wanted_ && wanted_->checked) addServiceAndCommit(); // else once the name is checked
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
        setPublishedName(wanted_->name);
        emit published(publishedName_);
    } else if (state == avahi::Collision) {
        takeAlternativeName();
    } else if (state == avahi::Failure) {
        const QDBusError failure(QDBusMessage::createError(QStringLiteral("org.freedesktop.Avahi.Failure"), error));
        onCallFailed("the entry group", failure);
    }
}

void ServicePublisher::takeAlternativeName(bool clashed) {
    // Avahi's own proposal ("alicepc #2") is no computer name: every other Dovarin would leave it
    // out, and this server would never be offered.
    Announcement& a = *wanted_;
    if (clashed && a.clashedName.isEmpty()) {
        a.clashedName = a.name;
        a.clashToTell = true; // said once the name to take is known
    }
    if (!a.refused.contains(a.name)) a.refused << a.name;
    do {
        ++a.clashes;
        a.name = alternativeServiceName(a.base, a.clashes);
    } while (a.refused.contains(a.name) || a.name == fittedServiceName(a.base));
    // A name another computer's host holds would send the lines meant for it here, or ours there.
    a.checked = a.hostChecks >= kMaxHostChecks || a.name.compare(hostName_, Qt::CaseInsensitive) == 0;
    qCDebug(lcDesktop, "Avahi: name clash, trying %s", qPrintable(a.name));
    announce();
}

void ServicePublisher::checkName() {
    // Asked of Avahi: a host that holds the name answers from its cache or within a few hundred
    // milliseconds; no answer within the bound, or an error, leaves the name free.
    Announcement& a = *wanted_;
    ++a.hostChecks;
    const quint64 ticket = ++checkTicket_;
    const QString name = a.name;
    QDBusMessage call = QDBusMessage::createMethodCall(avahi::kService, avahi::kServerPath,
                                                       avahi::kServerInterface, "ResolveHostName");
    call << avahi::kAnyInterface << avahi::kProtocolIPv4 << QString(name + QStringLiteral(".local"))
         << avahi::kProtocolIPv4 << 0u;
    avahi_.callAsync(call, avahi::kResolveTimeoutMs, [this, ticket, name](const QDBusPendingCall& call) {
        if (ticket != checkTicket_ || !wanted_ || wanted_->name != name || wanted_->checked) return;
        const avahi::ResolvedHost reply = call;
        if (reply.isError()) {
            wanted_->checked = true;
            announce();
            return;
        }
        qCDebug(lcDesktop, "Avahi: %s is another computer's host name", qPrintable(name));
        takeAlternativeName(false);
    });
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
    setPublishedName({});
}

void ServicePublisher::onAvahiOwnerChanged(const QString& newOwner) {
    // Avahi left or restarted: its groups are gone with it, and the host name it gave.
    qCDebug(lcDesktop, "Avahi %s the bus", newOwner.isEmpty() ? "left" : "came to");
    forgetGroup();
    failures_ = 0;
    retryTimer_.stop();
    ++hostNameTicket_;
    ++checkTicket_;
    setHostName({});
    if (newOwner.isEmpty()) return;
    askHostName();
    announce();
}

void ServicePublisher::followServer() {
    if (!avahi_.bus().isConnected()) return;
    if (!connectBusSignal(avahi_.bus(), {avahi::kService, avahi::kServerPath, avahi::kServerInterface},
                          "StateChanged", &serverSignals_, &avahi::ServerSignals::stateChanged))
        qCWarning(lcDesktop, "Avahi: cannot follow its host name: %s",
                  qPrintable(avahi_.bus().lastError().message()));
}

void ServicePublisher::onServerStateChanged(int state, const QString&) {
    // Running again after a host name conflict: the name may be another now.
    if (state == avahi::ServerRunning) askHostName();
}

void ServicePublisher::askHostName() {
    if (!avahi_.bus().isConnected()) return;
    const quint64 ticket = ++hostNameTicket_;
    const QDBusMessage call = QDBusMessage::createMethodCall(avahi::kService, avahi::kServerPath,
                                                             avahi::kServerInterface, "GetHostName");
    avahi_.callAsync(call, avahi::kCallTimeoutMs, [this, ticket](const QDBusPendingCall& call) {
        if (ticket != hostNameTicket_) return; // a later question is on its way
        const QDBusPendingReply<QString> reply = call;
        if (reply.isError()) {
            if (!avahi::isAbsent(reply.error()))
                qCDebug(lcDesktop, "Avahi: no host name: %s", qPrintable(reply.error().name()));
            return;
        }
        if (!isPlausibleHostName(reply.value())) {
            // Another process's claim: not what the window shows or sends under.
            qCWarning(lcDesktop, "Avahi: its host name is not one a computer can have; left aside");
            return;
        }
        setHostName(reply.value());
    });
}

void ServicePublisher::setHostName(const QString& name) {
    if (name == hostName_) return;
    hostName_ = name;
    if (!name.isEmpty() && wanted_ && name.compare(wanted_->computerName, Qt::CaseInsensitive) != 0)
        qCInfo(lcDesktop, "Avahi: this computer is known on the LAN as %s, not %s", qPrintable(name),
               qPrintable(wanted_->computerName));
    if (wanted_ && !name.isEmpty() && name != wanted_->base) {
        // Announced anew under the name the LAN knows now.
        setPublishedName({});
        failures_ = 0;
        retryTimer_.stop();
        startNaming();
        announce();
    }
    setPublishedName(publishedName_); // tells a changed lanName()
}

void ServicePublisher::setPublishedName(const QString& name) {
    publishedName_ = name;
    const QString now = lanName();
    if (now == lanName_) return;
    lanName_ = now;
    emit lanNameChanged(now);
}

QString fittedServiceName(const QString& name) {
    constexpr qsizetype kMaxComputerNameLength = 15;
    if (name.size() <= kMaxComputerNameLength) return name;
    qsizetype dash = name.size();
    while (dash > 0 && name[dash - 1].isDigit()) --dash;
    const bool numbered = dash > 1 && dash < name.size() && name[dash - 1] == QLatin1Char('-') &&
                          name.size() - dash + 1 < kMaxComputerNameLength;
    if (!numbered) return name.left(kMaxComputerNameLength);
    const QString suffix = name.mid(dash - 1);
    return name.left(kMaxComputerNameLength - suffix.size()) + suffix;
}

bool isPlausibleHostName(const QString& name) {
    constexpr qsizetype kMaxLabelLength = 63;
    if (name.isEmpty() || name.size() > kMaxLabelLength) return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                             u == '-' || u == '_';
        if (!allowed) return false;
    }
    return isSingleLabelName(name.toStdString());
}

QString alternativeServiceName(const QString& computerName, int clashes) {
    constexpr qsizetype kMaxComputerNameLength = 15;
    const QString suffix = QLatin1Char('-') + QString::number(clashes + 1);
    const qsizetype room = std::max<qsizetype>(1, kMaxComputerNameLength - suffix.size());
    return computerName.left(room) + suffix;
}

} // namespace dovarin
