#pragma once

// Stand-ins for the desktop's services on a private bus: a notification service that records
// every call (and, when told to, never answers), and a listener for the launcher's badge signal.

#include <optional>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
    qint64 atMs = 0; // since the stub started
};

// org.freedesktop.Notifications, registered on a connection of its own.
class NotificationStub : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationStub(QDBusConnection bus) : bus_(bus) {
        clock_.start();
        registered_ =
            bus_.registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportAllSlots) &&
            bus_.registerService("org.freedesktop.Notifications");
    }
    bool isRegistered() const { return registered_; }

    // Gives up the name, as a notification daemon that stops does.
    void leave() { bus_.unregisterService("org.freedesktop.Notifications"); }

    // Hung: takes every call and never answers it.
    bool hung = false;
    // What GetCapabilities answers; none is an error, as from a service without the method.
    // Most daemons read markup in the body; dunst with "markup = no" does not list it.
    std::optional<QStringList> capabilities = QStringList{"actions", "body", "body-markup"};
    // Takes GetCapabilities and never answers it (the other calls are answered).
    bool capabilitiesHung = false;
    int capabilitiesCalls = 0;

    QList<NotifyCall> notifyCalls;
    QList<uint> closeCalls;

    // The service's own signals, as when the user dismisses or clicks the notification.
    void emitClosed(uint id, uint reason) {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "NotificationClosed");
        signal << id << reason;
        bus_.send(signal);
    }
    void emitActionInvoked(uint id, const QString& key) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                         "org.freedesktop.Notifications", "ActionInvoked");
        signal << id << key;
        bus_.send(signal);
    }

public slots:
    QStringList GetCapabilities() {
        ++capabilitiesCalls;
        if (hung || capabilitiesHung) {
            setDelayedReply(true);
            return {};
        }
        if (!capabilities) {
            sendErrorReply("org.freedesktop.DBus.Error.UnknownMethod", "no GetCapabilities here");
            return {};
        }
        return *capabilities;
    }
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int expireTimeout) {
        notifyCalls.append(
            {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, clock_.elapsed()});
        if (hung) {
            setDelayedReply(true);
            return 0;
        }
        return replacesId != 0 ? replacesId : nextId_++;
    }
    void CloseNotification(uint id) {
        closeCalls.append(id);
        if (hung) setDelayedReply(true);
    }

private:
    QDBusConnection bus_;
    QElapsedTimer clock_;
    bool registered_ = false;
    uint nextId_ = 41;
};

struct BadgeUpdate {
    QString path; // the signal's object path
    QString appUri;
    QVariantMap properties;
    qint64 count() const { return properties.value("count").toLongLong(); }
    bool countVisible() const { return properties.value("count-visible").toBool(); }
};

// Listens for com.canonical.Unity.LauncherEntry.Update from anyone, on any path.
class BadgeListener : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    explicit BadgeListener(QDBusConnection bus) {
        listening_ = bus.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", this,
                                 SLOT(onUpdate(QString, QVariantMap)));
    }
    bool isListening() const { return listening_; }
    QList<BadgeUpdate> updates;

private slots:
    void onUpdate(const QString& appUri, const QVariantMap& properties) {
        updates.append({message().path(), appUri, properties});
    }

private:
    bool listening_ = false;
};
