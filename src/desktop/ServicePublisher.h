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
// system bus), under the name by which the LAN reaches this computer: Avahi's host name, which
// differs from the computer's own when another computer of the LAN had that name first (Avahi
// then renames this one "<name>-2"). The publisher follows that name while the program runs and
// tells it as `lanName()`, for the window to show and send under. Every call is asynchronous and
// bounded; without Avahi nothing happens and nothing is said. A call Avahi or the bus refuses is
// tried again, later and later, until the announcement (or its withdrawal) goes through. A name
// that another machine already announces is renamed "<name>-2", then "-3" and on
// (`alternativeServiceName`), skipping the name itself and any name another computer's host
// holds on the LAN (asked of Avahi, bounded), never the "<name> #2" Avahi would propose, which no
// Dovarin offers as a computer name. When Avahi comes back after a restart, the announcement is
// made again. The announcement ends with `withdraw()`, with this object, or with the program
// (Avahi drops what a client that leaves the bus announced).
class ServicePublisher : public QObject {
    Q_OBJECT
public:
    // How many names a clash series asks Avahi about before it takes the next one unasked.
    static constexpr int kMaxHostChecks = 8;

    explicit ServicePublisher(QDBusConnection bus, QObject* parent = nullptr);
    ~ServicePublisher() override;

    // Announces the server on `port`, on the interface with `interfaceIndex`, or on every
    // interface for -1, under Avahi's host name; under `computerName` (the computer's own) while
    // Avahi has not told it. Replaces the earlier announcement.
    void publish(const QString& computerName, quint16 port, int interfaceIndex = -1);
    void withdraw();

    // The name the LAN knows the service by once Avahi has established it; empty otherwise.
    const QString& publishedName() const { return publishedName_; }
    // Avahi's host name for this computer, as it said it (it may be longer than a computer
    // name); empty while it has not, or without Avahi.
    const QString& hostName() const { return hostName_; }
    // The name by which the LAN reaches this computer, within the 15 characters of a computer
    // name: the announced name while the announcement stands, else Avahi's host name; empty when
    // Avahi has said neither (the computer's own name is the one then).
    QString lanName() const;

signals:
    void published(const QString& name);
    void lanNameChanged(const QString& name);

private:
    struct Announcement {
        QString name; // as announced now
        quint16 port = 0;
        int interfaceIndex = -1;
        QString computerName; // as asked for, without Avahi's host name
        QString base;         // the name wanted, the base of every alternative
        int clashes = 0;      // alternatives taken so far
        QStringList refused;  // names the LAN refused, or another computer's host holds
        bool checked = false; // `name` is free of other computers' host names
        int hostChecks = 0;
        QString clashedName;   // the first name the LAN refused, told once
        bool clashToTell = false;
    };

    void onGroupStateChanged(int state, const QString& error);
    void onServerStateChanged(int state, const QString& error);
    void reconcile();
    void announce();
    void createGroup();
    void addServiceAndCommit();
    // After a clash (`clashed`), or a name another computer's host holds.
    void takeAlternativeName(bool clashed = true);
    void startNaming();
    void checkName();
    void callGroup(const char* method);
    void onCallFailed(const char* what, const QDBusError& error);
    BusSignalSource groupSource() const;
    void forgetGroup();
    void onAvahiOwnerChanged(const QString& newOwner);
    void followServer();
    void askHostName();
    void setHostName(const QString& name);
    void setPublishedName(const QString& name);

    avahi::Client avahi_;
    avahi::EntryGroupSignals groupSignals_;
    avahi::ServerSignals serverSignals_;
    std::optional<Announcement> wanted_;
    QString groupPath_;
    bool creatingGroup_ = false;
    QString publishedName_;
    QString hostName_;
    QString lanName_; // as last told
    quint64 hostNameTicket_ = 0;
    quint64 checkTicket_ = 0;
    int failures_ = 0; // calls failed in a row
    QTimer retryTimer_;
};

// `name` within the 15 characters of a computer name: itself when it fits, else cut, a "-<n>"
// at its end kept (Avahi's "abcdefghijklmno-2" is "abcdefghijklm-2").
QString fittedServiceName(const QString& name);

// Whether Avahi's host name `name` may be taken as this computer's: one DNS label of ASCII
// letters, digits, hyphens and underscores, at most 63 characters.
bool isPlausibleHostName(const QString& name);

// The name to announce after `clashes` refusals of `computerName` (1 or more): "<name>-<n>" with
// n = clashes + 1, the name cut so that the whole keeps within the 15 characters of a computer
// name. Made of `computerName`'s characters, a hyphen and digits, so it passes the same filter as
// the name itself (`isPlausibleComputerName`).
QString alternativeServiceName(const QString& computerName, int clashes);

} // namespace dovarin
