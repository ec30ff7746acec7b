/*
 * Browses the LAN through Avahi, resolves what is announced to IPv4 addresses, and publishes the
 * result as a table of names and addresses that a Resolver looks up. An announcement becomes an
 * entry in services_ and queue_, is resolved with at most kMaxResolving calls in flight, and on
 * success showNames() rebuilds the table and emits namesChanged if the names differ. A failed
 * resolve waits on a timer and joins the queue again until its attempts run out. Each queueing
 * draws a new ticket, which queue entries, replies and timers carry, so one that outlives its
 * service is recognised and dropped. A change of Avahi's owner forgets everything found and, if
 * there is a new owner, browses afresh.
 */
#include "desktop/ServiceBrowser.h"

#include "desktop/Avahi.h"
#include "desktop/DesktopLog.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>

#include <algorithm>

namespace dovarin {

namespace {

// A flood of announcements writes one warning at most this often.
constexpr int kReportIntervalMs = 30000;
// Failed resolves are tried again after 2 s, then 4 s.
constexpr int kFirstResolveRetryMs = 2000;

bool sameIgnoringCase(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0; // names are ASCII here
}

} // namespace

// An exact match wins over one that differs in case: with "Alpha" and "ALPHA" in the table,
// "ALPHA" finds the second, while "alpha" finds whichever stands first. The address is returned as
// a copy made under the lock, so a later replace() cannot touch it.
std::optional<std::string> LanServerTable::addressOf(const std::string& name) const {
    if (!isPlausibleComputerName(name)) return std::nullopt;
    const QString wanted = QString::fromStdString(name);
    std::lock_guard lock(mutex_);
    for (const LanServer& server : servers_)
        if (server.name == wanted) return server.address.toStdString();
    for (const LanServer& server : servers_)
        if (sameIgnoringCase(server.name, wanted)) return server.address.toStdString();
    return std::nullopt;
}

// Exchanges the whole list under the lock, so a lookup sees the old list or the new one, never a
// mixture.
void LanServerTable::replace(std::vector<LanServer> servers) {
    std::lock_guard lock(mutex_);
    servers_ = std::move(servers);
}

// The returned function shares ownership of the table and never touches the ServiceBrowser, so it
// may outlive the browser. A null table gives an empty Resolver.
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
    reportTimer_.setSingleShot(true);
    connect(&reportTimer_, &QTimer::timeout, this, &ServiceBrowser::reportIgnored);
    // Connected once for the browser's lifetime; the bus side is attached to the same object anew
    // for each Avahi browser, in followBrowser().
    connect(&browserSignals_, &avahi::BrowserSignals::itemNew, this, &ServiceBrowser::onItemNew);
    connect(&browserSignals_, &avahi::BrowserSignals::itemRemove, this, &ServiceBrowser::onItemRemove);
    if (avahi_.bus().isConnected()) startBrowsing();
}

// Frees the browser object held in Avahi. The message is sent without waiting for a reply, so
// destruction does not block on the service.
ServiceBrowser::~ServiceBrowser() {
    if (!browserPath_.isEmpty())
        avahi_.bus().send(QDBusMessage::createMethodCall(avahi::kService, browserPath_,
                                                         avahi::kServiceBrowserInterface, "Free"));
}

Resolver ServiceBrowser::resolver() const {
    return lanServerResolver(table_);
}

// Two guards keep it to one Avahi browser: preparing_ from the call to its answer, browserPath_
// from then on. A retry timer that fires after an owner change has already begun a browse
// therefore does nothing.
void ServiceBrowser::startBrowsing() {
    if (preparing_ || !browserPath_.isEmpty()) return;
    preparing_ = true;
    // Prepared, then started once its signals are connected, so no early result is missed.
    QDBusMessage prepare = QDBusMessage::createMethodCall(avahi::kService, avahi::kServerPath,
                                                          avahi::kServer2Interface, "ServiceBrowserPrepare");
    // The last argument must be unsigned: Qt takes the D-Bus type from the C++ type, and the flags
    // travel as a uint32.
    prepare << avahi::kAnyInterface << avahi::kProtocolIPv4 << avahi::kChatServiceType << QString() << 0u;
    avahi_.callAsync(prepare, avahi::kCallTimeoutMs, [this](const QDBusPendingCall& call) {
        // Cleared before the reply is looked at, or the retry set by onPrepareFailed() would be
        // stopped by the guard in startBrowsing().
        preparing_ = false;
        const QDBusPendingReply<QDBusObjectPath> reply = call;
        if (reply.isError()) {
            onPrepareFailed(reply.error());
            return;
        }
        prepareFailures_ = 0;
        // Set before followBrowser(), which builds its signal source from this path.
        browserPath_ = reply.value().path();
        followBrowser();
        qCDebug(lcDesktop, "Avahi: browsing the LAN");
        avahi_.callAsync(QDBusMessage::createMethodCall(avahi::kService, browserPath_,
                                                        avahi::kServiceBrowserInterface, "Start"),
                         avahi::kCallTimeoutMs, [](const QDBusPendingCall& call) {
                             const QDBusPendingReply<> reply = call;
                             if (reply.isError())
                                 qCWarning(lcDesktop, "Avahi: starting the LAN browse failed: %s: %s",
                                           qPrintable(reply.error().name()), qPrintable(reply.error().message()));
                         });
    });
}

// Warns for the first failure of a run only; a successful prepare or an owner change begins a new
// run. The count is already raised when the delay is chosen, so the first failure asks for
// retryDelayMs(1).
void ServiceBrowser::onPrepareFailed(const QDBusError& error) {
    if (avahi::isAbsent(error)) return; // browsed when Avahi comes
    if (prepareFailures_++ == 0)
        qCWarning(lcDesktop, "Avahi: browsing the LAN failed, retried: %s: %s", qPrintable(error.name()),
                  qPrintable(error.message()));
    QTimer::singleShot(avahi::retryDelayMs(prepareFailures_), this, [this] { startBrowsing(); });
}

// Built from the current path, so connecting and disconnecting name the same source only while
// browserPath_ is unchanged.
BusSignalSource ServiceBrowser::browserSource() const {
    return {avahi::kService, browserPath_, avahi::kServiceBrowserInterface};
}

void ServiceBrowser::followBrowser() {
    const bool followed =
        connectBusSignal(avahi_.bus(), browserSource(), "ItemNew", &browserSignals_,
                         &avahi::BrowserSignals::itemNew) &&
        connectBusSignal(avahi_.bus(), browserSource(), "ItemRemove", &browserSignals_,
                         &avahi::BrowserSignals::itemRemove);
    if (!followed)
        qCWarning(lcDesktop, "Avahi: cannot follow the LAN browse: %s",
                  qPrintable(avahi_.bus().lastError().message()));
}

void ServiceBrowser::unfollowBrowser() {
    disconnectBusSignal(avahi_.bus(), browserSource(), "ItemNew", &browserSignals_,
                        &avahi::BrowserSignals::itemNew);
    disconnectBusSignal(avahi_.bus(), browserSource(), "ItemRemove", &browserSignals_,
                        &avahi::BrowserSignals::itemRemove);
}

void ServiceBrowser::onItemNew(int interfaceIndex, int protocol, const QString& name, const QString& type,
                               const QString& domain, uint flags) {
    if (flags & avahi::kLookupResultOurOwn) return; // this program's own server
    if (!isPlausibleComputerName(name.toStdString())) {
        noteIgnored(&Ignored::implausibleNames);
        return;
    }
    // The interface and protocol are part of the key: one server heard on two interfaces makes two
    // items, each resolved and each counted against the cap. showNames() brings them together by
    // name.
    const Item item{interfaceIndex, protocol, name, type, domain};
    if (services_.count(item)) return; // already resolved, or on its way
    if (services_.size() >= kMaxServicesSeen) {
        noteIgnored(&Ignored::pastCap); // the ones kept stay: they may be the real ones
        return;
    }
    enqueue(item, services_[item]);
}

void ServiceBrowser::onItemRemove(int interfaceIndex, int protocol, const QString& name, const QString& type,
                                  const QString& domain, uint) {
    const auto it = services_.find(Item{interfaceIndex, protocol, name, type, domain});
    if (it == services_.end()) return;
    // Only a resolved service can be in the table, so the removal of any other leaves the names as
    // they are.
    const bool shown = it->second.stage == Stage::Resolved;
    services_.erase(it); // a resolve on its way is dropped when it answers
    if (shown) showNames();
}

void ServiceBrowser::enqueue(const Item& item, Service& service) {
    service.stage = Stage::Queued;
    service.ticket = ++tickets_;
    queue_.emplace_back(item, service.ticket);
    // Removed and announced again, over and over, would leave stale entries behind.
    if (queue_.size() > 2 * kMaxServicesSeen) {
        // A service has at most one entry with its current ticket, so at most kMaxServicesSeen
        // entries survive. At least that many must be queued again before the next sweep, which
        // keeps its cost low per entry.
        std::erase_if(queue_, [this](const auto& entry) {
            const auto it = services_.find(entry.first);
            return it == services_.end() || it->second.ticket != entry.second;
        });
    }
    resolveNext();
}

void ServiceBrowser::resolveNext() {
    while (resolving_ < kMaxResolving && !queue_.empty()) {
        // Copied, not referenced: pop_front() destroys the entry, and the reply handler needs both
        // values later.
        const auto [item, ticket] = queue_.front();
        queue_.pop_front();
        const auto it = services_.find(item);
        // Skipped without using up a slot. A service queued with ticket 5, removed and announced
        // again with ticket 6 leaves both entries here: 5 no longer matches, 6 is resolved.
        if (it == services_.end() || it->second.ticket != ticket || it->second.stage != Stage::Queued)
            continue;
        Service& service = it->second;
        service.stage = Stage::Resolving;
        ++service.attempts;
        ++resolving_;
        const auto& [interfaceIndex, protocol, name, type, domain] = item;
        QDBusMessage call = QDBusMessage::createMethodCall(avahi::kService, avahi::kServerPath,
                                                           avahi::kServerInterface, "ResolveService");
        call << interfaceIndex << protocol << name << type << domain << avahi::kProtocolIPv4 << 0u;
        avahi_.callAsync(call, avahi::kResolveTimeoutMs, [this, item, ticket](const QDBusPendingCall& reply) {
            // The slot is given back whatever the reply says, even for a service removed
            // meanwhile; otherwise such replies would use up kMaxResolving and stall the queue.
            --resolving_;
            onResolved(item, ticket, reply);
            resolveNext();
        });
    }
}

void ServiceBrowser::onResolved(const Item& item, quint64 ticket, const QDBusPendingCall& call) {
    const auto it = services_.find(item);
    if (it == services_.end() || it->second.ticket != ticket) return; // removed meanwhile
    Service& service = it->second;
    // An answer of another shape is an error here, as a failed resolve is.
    const avahi::ResolvedService reply = call;
    if (reply.isError()) {
        onResolveFailed(item, service);
        return;
    }
    // Only IPv4 counts, as the resolver asks for nothing else.
    const std::optional<std::string> address =
        lanUnicastAddress(reply.argumentAt<avahi::kResolvedAddress>().toStdString());
    if (!address) {
        // Loopback, multicast, broadcast...: connecting there would reach this machine or no one.
        noteIgnored(&Ignored::unusableAddresses);
        // The reference `service` dangles from here on. With the entry gone, a new announcement is
        // resolved from the start.
        services_.erase(it);
        return;
    }
    service.stage = Stage::Resolved;
    service.address = QString::fromStdString(*address);
    // Numbered by successful resolve, not by announcement: a server announced first but resolved
    // second gets the higher number and yields a shared name to the other.
    service.firstSeen = ++resolvedCount_;
    showNames();
}

void ServiceBrowser::onResolveFailed(const Item& item, Service& service) {
    if (service.attempts >= kMaxResolveAttempts) {
        noteIgnored(&Ignored::unresolved);
        services_.erase(item); // announced again, it is resolved again
        return;
    }
    // While it waits, the service keeps its place in services_, so repeated announcements are
    // ignored, but it holds no resolve slot.
    service.stage = Stage::Waiting;
    const quint64 ticket = service.ticket;
    // resolveNext() has already counted the attempt: after the first the shift is 0 and the delay
    // 2000 ms, after the second 2000 << 1 = 4000 ms. enqueue() keeps the attempts, so the limit
    // spans all retries.
    QTimer::singleShot(kFirstResolveRetryMs << (service.attempts - 1), this, [this, item, ticket] {
        const auto it = services_.find(item);
        if (it != services_.end() && it->second.ticket == ticket && it->second.stage == Stage::Waiting)
            enqueue(item, it->second);
    });
}

void ServiceBrowser::showNames() {
    // By name, the server first seen with it: a second host announcing the same name does not
    // take its place.
    std::vector<std::pair<quint64, LanServer>> firstByName;
    // Holds positions in firstByName rather than pointers, which would dangle when the vector
    // grows.
    std::map<QString, std::size_t> indexOf;
    for (const auto& [item, service] : services_) {
        if (service.stage != Stage::Resolved) continue;
        const QString& name = std::get<2>(item);
        const auto [at, added] = indexOf.try_emplace(name, firstByName.size());
        if (added)
            firstByName.push_back({service.firstSeen, LanServer{name, service.address}});
        else if (service.firstSeen < firstByName[at->second].first)
            firstByName[at->second] = {service.firstSeen, LanServer{name, service.address}};
    }
    // The order matters to addressOf(): its search ignoring case takes the first match, and so the
    // server resolved earliest.
    std::sort(firstByName.begin(), firstByName.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<LanServer> servers;
    QStringList names;
    for (auto& [order, server] : firstByName) {
        names << server.name;
        servers.push_back(std::move(server));
    }
    names.sort(Qt::CaseInsensitive);
    // Replaced before the names are compared, since an address can change under the same names,
    // and before the signal, so that its receivers already find the new names in the table.
    table_->replace(std::move(servers));
    if (names == names_) return;
    names_ = names;
    emit namesChanged(names_);
}

// `what` picks the counter. A running timer is not restarted, so a steady flood cannot keep
// putting off the report.
void ServiceBrowser::noteIgnored(int Ignored::*what) {
    ++(ignored_.*what);
    if (!reportTimer_.isActive()) reportTimer_.start(kReportIntervalMs);
}

void ServiceBrowser::reportIgnored() {
    // Counts only: what a host announces is its claim, not ours to write into a log.
    qCWarning(
        lcDesktop,
        "LAN browse: left out %d announced names that are not computer names, %d servers announced "
        "with an address no other computer can have, %d services that did not resolve, %d services past "
        "the %zu kept",
        ignored_.implausibleNames, ignored_.unusableAddresses, ignored_.unresolved, ignored_.pastCap,
        kMaxServicesSeen);
    // Each warning thus counts only what was left out since the one before.
    ignored_ = {};
}

void ServiceBrowser::forgetAll() {
    // Must come before the path is cleared, as browserSource() still needs it to disconnect.
    if (!browserPath_.isEmpty()) unfollowBrowser();
    browserPath_.clear();
    preparing_ = false;
    prepareFailures_ = 0;
    // tickets_ is not reset along with these: a retry timer still pending from before could
    // otherwise match the ticket of the same item announced anew.
    services_.clear();
    queue_.clear();
    resolving_ = 0; // the answers of an Avahi that left are not delivered
    showNames();
}

void ServiceBrowser::onAvahiOwnerChanged(const QString& newOwner) {
    // Avahi left or restarted: its browsers, and what they found, are gone with it.
    qCDebug(lcDesktop, "Avahi %s the bus", newOwner.isEmpty() ? "left" : "came to");
    // Needed on arrival too: a browserPath_ or preparing_ left over from the former owner would
    // make startBrowsing() return at once.
    forgetAll();
    if (!newOwner.isEmpty()) startBrowsing();
}

} // namespace dovarin
