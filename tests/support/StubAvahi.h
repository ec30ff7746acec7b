#pragma once

// A stand-in for Avahi on a test's private bus: it owns org.freedesktop.Avahi, records every call
// made to it, and answers as much of the Server, EntryGroup and ServiceBrowser interfaces as the
// program uses. It sends nothing to any network. A silent stub takes the calls and never answers.
// Like the daemon, it refuses a call whose arguments do not have the method's D-Bus types, and
// like the system bus, it refuses calls past a number left waiting for an answer.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMap>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <algorithm>

class StubAvahi : public QDBusVirtualObject {
public:
    struct Call {
        QString path;
        QString member;
        QVariantList arguments;
    };

    StubAvahi(QDBusConnection bus, bool answers = true) : bus_(std::move(bus)), answers_(answers) {
        qDBusRegisterMetaType<QList<QByteArray>>();
        bus_.registerVirtualObject("/", this, QDBusConnection::SubPath);
        bus_.registerService("org.freedesktop.Avahi");
    }
    ~StubAvahi() override { leave(); }

    // Gives up the name, as a stopping Avahi does.
    void leave() {
        bus_.unregisterService("org.freedesktop.Avahi");
        bus_.unregisterObject("/", QDBusConnection::UnregisterTree);
    }

    // Services the LAN shows, by name, or by "name@interface" for a name two hosts announce:
    // what ResolveService answers at once.
    QMap<QString, QString> addresses;
    // Other names fail to resolve, after this long (Avahi gives up after about 5 s).
    int unresolvedDelayMs = 0;
    // Calls left unanswered at once past this count are refused, as the system bus refuses more
    // than 128 pending calls from one connection.
    int maxPending = 128;
    // The next calls, this many, are refused as the busy bus refuses them.
    int refuseNext = 0;
    // The next commit ends in a name conflict instead of being established.
    int collidingCommits = 0; // commits answered by a name clash, the next ones established
    // The host name GetHostName answers; without one, the stub does not know the method.
    QString hostName;
    // Other computers' host names on the LAN, with their addresses: what ResolveHostName
    // answers ("<name>.local"); other names time out.
    QMap<QString, QString> hostAddresses;
    QList<Call> calls;
    // Calls refused for their argument types, as "member(signature)".
    QStringList malformed;
    // Calls refused because too many were waiting, and the most that were waiting at once.
    int refusedPastLimit = 0;
    int mostPending = 0;

    QStringList members() const {
        QStringList list;
        for (const Call& c : calls)
            list << c.member;
        return list;
    }
    QList<Call> callsOf(const QString& member) const {
        QList<Call> list;
        for (const Call& c : calls)
            if (c.member == member) list << c;
        return list;
    }
    QString browserPath() const { return browserPath_; }
    int pending() const { return pending_; }

    // The daemon renames this computer's host, as after a conflict: Registering, then Running.
    void renameHost(const QString& name) {
        hostName = name;
        serverState(1);
        serverState(2);
    }

    // A browse result on the browser the program prepared.
    void showService(const QString& name, uint flags = 0, int interfaceIndex = 2) {
        emitBrowse("ItemNew", name, flags, interfaceIndex);
    }
    void removeService(const QString& name, int interfaceIndex = 2) {
        emitBrowse("ItemRemove", name, 0, interfaceIndex);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        calls << Call{message.path(), message.member(), message.arguments()};
        if (!answers_) return true; // taken, never answered
        const QString member = message.member();
        const QString expected = signatureOf(message.interface(), member);
        if (expected.isNull() || (member == "GetHostName" && hostName.isEmpty())) {
            bus_.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", member));
            return true;
        }
        if (message.signature() != expected) {
            // What the daemon does: "Error parsing <Interface>::<Method> message".
            malformed << member + "(" + message.signature() + ")";
            bus_.send(
                message.createErrorReply("org.freedesktop.DBus.Error.InvalidArgs", "Invalid arguments"));
            return true;
        }
        if (refuseNext > 0 || pending_ >= maxPending) {
            if (refuseNext > 0)
                --refuseNext;
            else
                ++refusedPastLimit;
            bus_.send(message.createErrorReply("org.freedesktop.DBus.Error.LimitsExceeded",
                                               "The maximum number of pending replies has been reached"));
            return true;
        }
        if (member == "EntryGroupNew") {
            groupPath_ = QString("/Client1/EntryGroup%1").arg(++objects_);
            groupFilled_ = false;
            reply(message, {QVariant::fromValue(QDBusObjectPath(groupPath_))});
        } else if (member == "ServiceBrowserPrepare") {
            browserPath_ = QString("/Client1/ServiceBrowser%1").arg(++objects_);
            reply(message, {QVariant::fromValue(QDBusObjectPath(browserPath_))});
        } else if (member == "AddService") {
            groupFilled_ = true;
            reply(message, {});
        } else if (member == "Reset") {
            groupFilled_ = false;
            reply(message, {});
            groupState(0);
        } else if (member == "Commit") {
            if (!groupFilled_) {
                bus_.send(message.createErrorReply("org.freedesktop.Avahi.IsEmptyError", "Locally queried"));
                return true;
            }
            reply(message, {});
            groupState(1);
            groupState(collidingCommits > 0 ? 3 : 2);
            if (collidingCommits > 0) --collidingCommits;
        } else if (member == "GetAlternativeServiceName") {
            reply(message, {message.arguments().value(0).toString() + " #2"});
        } else if (member == "ResolveService") {
            resolve(message);
        } else if (member == "GetHostName") {
            reply(message, {hostName});
        } else if (member == "ResolveHostName") {
            const QString name = message.arguments().value(2).toString();
            if (hostAddresses.contains(name))
                reply(message, {message.arguments().value(0), 0, name, 0, hostAddresses.value(name), 0u});
            else
                bus_.send(message.createErrorReply("org.freedesktop.Avahi.TimeoutError", "Timeout reached"));
        } else {
            reply(message, {}); // Start, Free
        }
        return true;
    }

private:
    // The D-Bus types of each method's arguments, as the daemon reads them; null for a method it
    // does not have.
    static QString signatureOf(const QString& interface, const QString& member) {
        static const QMap<QString, QString> signatures = {
            {"org.freedesktop.Avahi.Server.EntryGroupNew", ""},
            {"org.freedesktop.Avahi.Server.GetAlternativeServiceName", "s"},
            {"org.freedesktop.Avahi.Server.ResolveService", "iisssiu"},
            {"org.freedesktop.Avahi.Server.GetHostName", ""},
            {"org.freedesktop.Avahi.Server.ResolveHostName", "iisiu"},
            {"org.freedesktop.Avahi.Server2.ServiceBrowserPrepare", "iissu"},
            {"org.freedesktop.Avahi.EntryGroup.AddService", "iiussssqaay"},
            {"org.freedesktop.Avahi.EntryGroup.Commit", ""},
            {"org.freedesktop.Avahi.EntryGroup.Reset", ""},
            {"org.freedesktop.Avahi.EntryGroup.Free", ""},
            {"org.freedesktop.Avahi.ServiceBrowser.Start", ""},
            {"org.freedesktop.Avahi.ServiceBrowser.Free", ""},
        };
        return signatures.value(interface + "." + member, QString());
    }

    void resolve(const QDBusMessage& message) {
        const QVariantList a = message.arguments();
        const QString name = a.value(2).toString();
        const QString onInterface = name + "@" + QString::number(a.value(0).toInt());
        if (addresses.contains(onInterface) || addresses.contains(name)) {
            reply(message,
                  {a.value(0), a.value(1), name, a.value(3), a.value(4), QString(name.toLower() + ".local"),
                   0, addresses.value(onInterface, addresses.value(name)), QVariant::fromValue(quint16(8080)),
                   QVariant::fromValue(QList<QByteArray>()), 0u});
            return;
        }
        const QDBusMessage timedOut =
            message.createErrorReply("org.freedesktop.Avahi.TimeoutError", "Timeout reached");
        if (unresolvedDelayMs <= 0) {
            bus_.send(timedOut);
            return;
        }
        mostPending = std::max(mostPending, ++pending_);
        QTimer::singleShot(unresolvedDelayMs, this, [this, timedOut] {
            --pending_;
            bus_.send(timedOut);
        });
    }

    void reply(const QDBusMessage& call, const QVariantList& arguments) {
        bus_.send(call.createReply(arguments));
    }

    void serverState(int state) {
        QDBusMessage signal = QDBusMessage::createSignal("/", "org.freedesktop.Avahi.Server", "StateChanged");
        signal << state << QString();
        bus_.send(signal);
    }

    void groupState(int state) {
        QDBusMessage signal =
            QDBusMessage::createSignal(groupPath_, "org.freedesktop.Avahi.EntryGroup", "StateChanged");
        signal << state << QString();
        bus_.send(signal);
    }

    void emitBrowse(const char* member, const QString& name, uint flags, int interfaceIndex) {
        QDBusMessage signal =
            QDBusMessage::createSignal(browserPath_, "org.freedesktop.Avahi.ServiceBrowser", member);
        signal << interfaceIndex << 0 << name << QString("_dovarin._tcp") << QString("local") << flags;
        bus_.send(signal);
    }

    QDBusConnection bus_;
    bool answers_;
    int objects_ = 0;
    int pending_ = 0;
    bool groupFilled_ = false;
    QString groupPath_;
    QString browserPath_;
};
