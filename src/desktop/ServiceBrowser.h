#pragma once

#include "core/HostIdentity.h"

#include "desktop/Avahi.h"
#include "desktop/BusSignal.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace dovarin {

// One chat server the LAN has shown: its announced name and the address it resolved to.
struct LanServer {
    QString name;
    QString address;
};

// The chat servers the LAN has shown, by name. Written on the UI thread by the browser; a name
// lookup may read it from another thread, and after the browser is gone.
class LanServerTable {
public:
    // The address of the server named `name`: the one announced with exactly that name, else the
    // first one seen whose name differs only in case (as the LAN's names are compared). Not found
    // for a name that is not a computer name.
    std::optional<std::string> addressOf(const std::string& name) const;
    // The servers, in the order they were first seen; one per name.
    void replace(std::vector<LanServer> servers);

private:
    mutable std::mutex mutex_;
    std::vector<LanServer> servers_;
};

// A lookup in `table`, for the name fallback: safe on any thread. Not found for a name the LAN
// has not shown; an empty resolver without a table.
Resolver lanServerResolver(std::shared_ptr<const LanServerTable> table);

// Browses the LAN for chat servers, through Avahi on `bus` (the system bus; the same connection
// as the publisher's, so that our own announcement is recognised and left out). Keeps the
// servers seen with their IPv4 addresses. Every call is asynchronous and bounded; without Avahi
// the list stays empty and nothing is said. Follows Avahi when it leaves and comes back.
//
// What a host announces is a claim: a name that is not a plausible computer name, or an address
// another computer cannot have, is left out. Announcements are resolved from a queue, oldest
// first, a few at a time, so that a flood of them neither fills the bus's quota of pending calls
// (which would starve the publisher on the same connection) nor hides a real server for long; a
// failed resolve is tried again a few times, later and later, then dropped. At most
// kMaxServicesSeen services are kept; past that, new ones are dropped.
class ServiceBrowser : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxResolving = 8;
    static constexpr int kMaxResolveAttempts = 3;
    static constexpr std::size_t kMaxServicesSeen = 1000;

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
    // The services announced and kept: resolved, or waiting to be.
    std::size_t servicesSeen() const { return services_.size(); }

signals:
    void namesChanged(const QStringList& names);

private:
    void onItemNew(int interfaceIndex, int protocol, const QString& name, const QString& type,
                   const QString& domain, uint flags);
    void onItemRemove(int interfaceIndex, int protocol, const QString& name, const QString& type,
                      const QString& domain, uint flags);

    // One service as Avahi reports it: the same server may show on several interfaces.
    using Item = std::tuple<int, int, QString, QString, QString>; // interface, protocol, name, type, domain

    enum class Stage { Queued, Resolving, Waiting, Resolved };
    struct Service {
        Stage stage = Stage::Queued;
        int attempts = 0;
        quint64 ticket = 0;    // tells a queued or answered resolve from a stale one
        QString address;       // once resolved
        quint64 firstSeen = 0; // resolution order, for a name two hosts announce
    };
    // What was left out since the last report, written as one warning at most every so often.
    struct Ignored {
        int implausibleNames = 0;
        int unusableAddresses = 0;
        int unresolved = 0;
        int pastCap = 0;
    };

    void startBrowsing();
    void onPrepareFailed(const QDBusError& error);
    BusSignalSource browserSource() const;
    void followBrowser();
    void unfollowBrowser();
    void enqueue(const Item& item, Service& service);
    void resolveNext();
    void onResolved(const Item& item, quint64 ticket, const QDBusPendingCall& reply);
    void onResolveFailed(const Item& item, Service& service);
    void forgetAll();
    void showNames();
    void onAvahiOwnerChanged(const QString& newOwner);
    void noteIgnored(int Ignored::*what);
    void reportIgnored();

    avahi::Client avahi_;
    avahi::BrowserSignals browserSignals_;
    QString browserPath_;
    bool preparing_ = false;
    int prepareFailures_ = 0;
    std::map<Item, Service> services_;
    std::deque<std::pair<Item, quint64>> queue_; // oldest first; stale entries skipped
    int resolving_ = 0;
    quint64 tickets_ = 0;
    quint64 resolvedCount_ = 0;
    Ignored ignored_;
    QTimer reportTimer_;
    QStringList names_;
    std::shared_ptr<LanServerTable> table_;
};

} // namespace dovarin
