#include "desktop/ServicePublisher.h"

#include "desktop/Avahi.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>

namespace dovarin {

ServicePublisher::ServicePublisher(QDBusConnection bus, QObject* parent)
    : QObject(parent),
      avahi_(std::move(bus), this, [this](const QString& newOwner) { onAvahiOwnerChanged(newOwner); }) {
    qDBusRegisterMetaType<QList<QByteArray>>(); // the TXT records, "aay"
}

ServicePublisher::~ServicePublisher() {
    // Not waited for: if the program ends first, Avahi drops the group with the connection.
    if (!groupPath_.isEmpty())
        avahi_.bus().send(
            QDBusMessage::createMethodCall(avahi::kService, groupPath_, avahi::kEntryGroupInterface, "Free"));
}

void ServicePublisher::publish(const QString& name, quint16 port, int interfaceIndex) {
    wanted_ = Announcement{name, port, interfaceIndex};
    publishedName_.clear();
    announce();
}

void ServicePublisher::withdraw() {
    wanted_.reset();
    publishedName_.clear();
    if (!groupPath_.isEmpty()) callGroup("Reset");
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
    avahi_.callAsync(call, avahi::kCallTimeoutMs, [this](const QDBusMessage& reply) {
        creatingGroup_ = false;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        groupPath_ = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
        avahi_.bus().connect(avahi::kService, groupPath_, avahi::kEntryGroupInterface, "StateChanged", this,
                             SLOT(onGroupStateChanged(int, QString)));
        if (wanted_) addServiceAndCommit();
    });
}

void ServicePublisher::addServiceAndCommit() {
    // Calls on one connection reach Avahi in order, so the commit need not wait for the add.
    const Announcement& a = *wanted_;
    QDBusMessage add = QDBusMessage::createMethodCall(avahi::kService, groupPath_,
                                                      avahi::kEntryGroupInterface, "AddService");
    add << a.interfaceIndex << avahi::kProtocolIPv4 << 0u << a.name << avahi::kChatServiceType << QString()
        << QString() << a.port << QVariant::fromValue(QList<QByteArray>());
    const QString name = a.name;
    avahi_.callAsync(add, avahi::kCallTimeoutMs, [this, name](const QDBusMessage& reply) {
        // A name this machine already announces is refused at once, not through the state.
        if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == avahi::kCollisionError &&
            wanted_ && wanted_->name == name)
            takeAlternativeName();
    });
    callGroup("Commit");
}

void ServicePublisher::onGroupStateChanged(int state, const QString&) {
    if (!wanted_) return;
    if (state == avahi::Established) {
        publishedName_ = wanted_->name;
        emit published(publishedName_);
    } else if (state == avahi::Collision) {
        takeAlternativeName();
    }
}

void ServicePublisher::takeAlternativeName() {
    QDBusMessage call = QDBusMessage::createMethodCall(avahi::kService, avahi::kServerPath,
                                                       avahi::kServerInterface, "GetAlternativeServiceName");
    const QString name = wanted_->name;
    call << name;
    avahi_.callAsync(call, avahi::kCallTimeoutMs, [this, name](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        if (!wanted_ || wanted_->name != name) return; // published again meanwhile
        wanted_->name = reply.arguments().first().toString();
        announce();
    });
}

void ServicePublisher::callGroup(const QString& method, const QVariantList& arguments) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(avahi::kService, groupPath_, avahi::kEntryGroupInterface, method);
    call.setArguments(arguments);
    avahi_.callAsync(call, avahi::kCallTimeoutMs, [](const QDBusMessage&) {});
}

void ServicePublisher::forgetGroup() {
    if (!groupPath_.isEmpty())
        avahi_.bus().disconnect(avahi::kService, groupPath_, avahi::kEntryGroupInterface, "StateChanged",
                                this, SLOT(onGroupStateChanged(int, QString)));
    groupPath_.clear();
    creatingGroup_ = false;
    publishedName_.clear();
}

void ServicePublisher::onAvahiOwnerChanged(const QString& newOwner) {
    // Avahi left or restarted: its groups are gone with it.
    forgetGroup();
    if (!newOwner.isEmpty()) announce();
}

} // namespace dovarin
