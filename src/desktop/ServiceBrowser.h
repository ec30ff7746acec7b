#pragma once

#include "core/HostIdentity.h"

#include "desktop/Avahi.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace dovarin {

// The chat servers the LAN has shown, by name. Written on the UI thread by the browser; a name
// lookup may read it from another thread, and after the browser is gone.
class LanServerTable {
public:
    // The address of the server named `name`, compared without regard to case (as the LAN's
    // names are).
    std::optional<std::string> addressOf(const std::string& name) const;
    void replace(std::map<QString, QString> addressByName);

private:
    mutable std::mutex mutex_;
    std::map<QString, QString> addressByName_; // keys lower-cased
};

// A lookup in `table`, for the name fallback: safe on any thread. Not found for a name the LAN
// has not shown; an empty resolver without a table.
Resolver lanServerResolver(std::shared_ptr<const LanServerTable> table);

// Browses the LAN for chat servers, through Avahi on `bus` (the system bus; the same connection
// as the publisher's, so that our own announcement is recognised and left out). Keeps the
// servers seen with their IPv4 addresses. Every call is asynchronous and bounded; without Avahi
// the list stays empty and nothing is said. Follows Avahi when it leaves and comes back.
class ServiceBrowser : public QObject {
    Q_OBJECT
public:
    explicit ServiceBrowser(QDBusConnection bus, QObject* parent = nullptr);
    // Keeps what it finds in `servers`, which may already be read by lookups made before it.
    ServiceBrowser(QDBusConnection bus, std::shared_ptr<LanServerTable> servers, QObject* parent = nullptr);
    ~ServiceBrowser() override;

    // The names of the servers seen with an address, sorted, our own left out.
    const QStringList& names() const { return names_; }
    // A lookup in what the browse has found, for the name fallback: safe on any thread and after
    // this object is gone. Not found for a name the LAN has not shown.
    Resolver resolver() const;
    // Where it keeps what it finds.
    std::shared_ptr<const LanServerTable> servers() const { return table_; }

signals:
    void namesChanged(const QStringList& names);

private slots:
    void onItemNew(int interfaceIndex, int protocol, const QString& name, const QString& type,
                   const QString& domain, uint flags);
    void onItemRemove(int interfaceIndex, int protocol, const QString& name, const QString& type,
                      const QString& domain, uint flags);

private:
    // One service as Avahi reports it: the same server may show on several interfaces.
    using Item = std::tuple<int, int, QString, QString, QString>; // interface, protocol, name, type, domain

    void startBrowsing();
    void resolveItem(const Item& item);
    void forgetAll();
    void showNames();
    void onAvahiOwnerChanged(const QString& newOwner);

    avahi::Client avahi_;
    QString browserPath_;
    std::set<Item> seen_;
    std::map<Item, QString> addressOf_;
    QStringList names_;
    std::shared_ptr<LanServerTable> table_;
};

} // namespace dovarin
