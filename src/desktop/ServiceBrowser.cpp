#include "desktop/ServiceBrowser.h"

#include "desktop/Avahi.h"

#include <QDBusMessage>
#include <QDBusObjectPath>

#include <arpa/inet.h>

namespace dovarin {

std::optional<std::string> LanServerTable::addressOf(const std::string& name) const {
    const QString key = QString::fromStdString(name).toLower();
    std::lock_guard lock(mutex_);
    if (auto it = addressByName_.find(key); it != addressByName_.end()) return it->second.toStdString();
    return std::nullopt;
}

void LanServerTable::replace(std::map<QString, QString> addressByName) {
    std::lock_guard lock(mutex_);
    addressByName_ = std::move(addressByName);
}

Resolver lanServerResolver(std::shared_ptr<const LanServerTable> table) {
    if (!table) return {};
    return [table = std::move(table)](const std::string& name) -> LookupResult {
        if (auto address = table->addressOf(name)) return *address;
        return {};
    };
}

ServiceBrowser::ServiceBrowser(QDBusConnection bus, QObject* parent)
    : ServiceBrowser(std::move(bus), std::make_shared<LanServerTable>(), parent) {}

ServiceBrowser::ServiceBrowser(QDBusConnection bus, std::shared_ptr<LanServerTable> servers, QObject* parent)
    : QObject(parent),
      avahi_(std::move(bus), this, [this](const QString& newOwner) { onAvahiOwnerChanged(newOwner); }),
      table_(std::move(servers)) {
    if (avahi_.bus().isConnected()) startBrowsing();
}

ServiceBrowser::~ServiceBrowser() {
    if (!browserPath_.isEmpty())
        avahi_.bus().send(QDBusMessage::createMethodCall(avahi::kService, browserPath_,
                                                         avahi::kServiceBrowserInterface, "Free"));
}

Resolver ServiceBrowser::resolver() const {
    return lanServerResolver(table_);
}

void ServiceBrowser::startBrowsing() {
    // Prepared, then started once its signals are connected, so no early result is missed.
    QDBusMessage prepare = QDBusMessage::createMethodCall(avahi::kService, avahi::kServerPath,
                                                          avahi::kServer2Interface, "ServiceBrowserPrepare");
    prepare << avahi::kAnyInterface << avahi::kProtocolIPv4 << avahi::kChatServiceType << QString() << 0u;
    avahi_.callAsync(prepare, avahi::kCallTimeoutMs, [this](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        browserPath_ = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
        for (const char* signal : {"ItemNew", "ItemRemove"}) {
            const bool added = QString(signal) == "ItemNew";
            avahi_.bus().connect(avahi::kService, browserPath_, avahi::kServiceBrowserInterface, signal, this,
                                 added ? SLOT(onItemNew(int, int, QString, QString, QString, uint))
                                       : SLOT(onItemRemove(int, int, QString, QString, QString, uint)));
        }
        avahi_.callAsync(QDBusMessage::createMethodCall(avahi::kService, browserPath_,
                                                        avahi::kServiceBrowserInterface, "Start"),
                         avahi::kCallTimeoutMs, [](const QDBusMessage&) {});
    });
}

void ServiceBrowser::onItemNew(int interfaceIndex, int protocol, const QString& name, const QString& type,
                               const QString& domain, uint flags) {
    if (flags & avahi::kLookupResultOurOwn) return; // this program's own server
    const Item item{interfaceIndex, protocol, name, type, domain};
    if (!seen_.insert(item).second) return;
    resolveItem(item);
}

void ServiceBrowser::onItemRemove(int interfaceIndex, int protocol, const QString& name, const QString& type,
                                  const QString& domain, uint) {
    const Item item{interfaceIndex, protocol, name, type, domain};
    seen_.erase(item);
    if (addressOf_.erase(item)) showNames();
}

void ServiceBrowser::resolveItem(const Item& item) {
    const auto& [interfaceIndex, protocol, name, type, domain] = item;
    QDBusMessage call = QDBusMessage::createMethodCall(avahi::kService, avahi::kServerPath,
                                                       avahi::kServerInterface, "ResolveService");
    call << interfaceIndex << protocol << name << type << domain << avahi::kProtocolIPv4 << 0u;
    avahi_.callAsync(call, avahi::kResolveTimeoutMs, [this, item](const QDBusMessage& reply) {
        // The address is the eighth answer; only IPv4 counts, as the resolver asks for nothing else.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 8) return;
        if (!seen_.count(item)) return; // gone meanwhile
        const QString address = reply.arguments().at(7).toString();
        in_addr ipv4{};
        if (inet_pton(AF_INET, address.toLatin1().constData(), &ipv4) != 1) return;
        addressOf_[item] = address;
        showNames();
    });
}

void ServiceBrowser::showNames() {
    std::map<QString, QString> addressByName;
    QStringList names;
    for (const auto& [item, address] : addressOf_) {
        const QString& name = std::get<2>(item);
        if (addressByName.emplace(name.toLower(), address).second) names << name;
    }
    names.sort(Qt::CaseInsensitive);
    table_->replace(std::move(addressByName));
    if (names == names_) return;
    names_ = names;
    emit namesChanged(names_);
}

void ServiceBrowser::forgetAll() {
    if (!browserPath_.isEmpty()) {
        avahi_.bus().disconnect(avahi::kService, browserPath_, avahi::kServiceBrowserInterface, "ItemNew",
                                this, SLOT(onItemNew(int, int, QString, QString, QString, uint)));
        avahi_.bus().disconnect(avahi::kService, browserPath_, avahi::kServiceBrowserInterface, "ItemRemove",
                                this, SLOT(onItemRemove(int, int, QString, QString, QString, uint)));
    }
    browserPath_.clear();
    seen_.clear();
    addressOf_.clear();
    showNames();
}

void ServiceBrowser::onAvahiOwnerChanged(const QString& newOwner) {
    // Avahi left or restarted: its browsers, and what they found, are gone with it.
    forgetAll();
    if (!newOwner.isEmpty()) startBrowsing();
}

} // namespace dovarin
