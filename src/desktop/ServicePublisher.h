#pragma once

#include "desktop/Avahi.h"
#include "desktop/BusSignal.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace dovarin {

// Announces the active chat server on the LAN as a DNS-SD service, through Avahi on `bus` (the
// system bus). Every call is asynchronous and bounded; without Avahi nothing happens and nothing
// is said. A call Avahi or the bus refuses is tried again, later and later, until the
// announcement (or its withdrawal) goes through. A name that another machine already announces
// is renamed "<name>-2", then "-3" and on (`alternativeServiceName`), never the "<name> #2" Avahi
// would propose, which no Dovarin offers as a computer name. When Avahi comes back after a
// restart, the announcement is made again. The announcement ends with `withdraw()`, with this
// object, or with the program (Avahi drops what a client that leaves the bus announced).
class ServicePublisher : public QObject {
    Q_OBJECT
public:
    explicit ServicePublisher(QDBusConnection bus, QObject* parent = nullptr);
    ~ServicePublisher() override;

    // Announces `name` on `port`, on the interface with `interfaceIndex`, or on every interface
    // for -1. Replaces the earlier announcement.
    void publish(const QString& name, quint16 port, int interfaceIndex = -1);
    void withdraw();

    // The name the LAN knows the service by once Avahi has established it; empty otherwise.
    const QString& publishedName() const { return publishedName_; }

signals:
    void published(const QString& name);

private:
    struct Announcement {
        QString name; // as announced now
        quint16 port = 0;
        int interfaceIndex = -1;
        QString computerName; // as asked for, the base of every alternative
        int clashes = 0;      // names the LAN refused so far
    };

    void onGroupStateChanged(int state, const QString& error);
    void reconcile();
    void announce();
    void createGroup();
    void addServiceAndCommit();
    void takeAlternativeName();
    void callGroup(const char* method);
    void onCallFailed(const char* what, const QDBusError& error);
    BusSignalSource groupSource() const;
    void forgetGroup();
    void onAvahiOwnerChanged(const QString& newOwner);

    avahi::Client avahi_;
    avahi::EntryGroupSignals groupSignals_;
    std::optional<Announcement> wanted_;
    QString groupPath_;
    bool creatingGroup_ = false;
    QString publishedName_;
    int failures_ = 0; // calls failed in a row
    QTimer retryTimer_;
};

// The name to announce after `clashes` refusals of `computerName` (1 or more): "<name>-<n>" with
// n = clashes + 1, the name cut so that the whole keeps within the 15 characters of a computer
// name. Made of `computerName`'s characters, a hyphen and digits, so it passes the same filter as
// the name itself (`isPlausibleComputerName`).
QString alternativeServiceName(const QString& computerName, int clashes);

} // namespace dovarin
