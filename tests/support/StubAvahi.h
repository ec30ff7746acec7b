#pragma once

// A stand-in for Avahi on a test's private bus: it owns org.freedesktop.Avahi, records every call
// made to it, and answers as much of the Server, EntryGroup and ServiceBrowser interfaces as the
// program uses. It sends nothing to any network. A silent stub takes the calls and never answers.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMap>
#include <QStringList>
#include <QVariantList>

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

    // Services the LAN shows, by name: what ResolveService answers; others time out.
    QMap<QString, QString> addresses;
    // The next commit ends in a name conflict instead of being established.
    bool collideOnCommit = false;
    QList<Call> calls;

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
        if (member == "EntryGroupNew") {
            groupPath_ = QString("/Client1/EntryGroup%1").arg(++objects_);
            reply(message, {QVariant::fromValue(QDBusObjectPath(groupPath_))});
        } else if (member == "ServiceBrowserPrepare") {
            browserPath_ = QString("/Client1/ServiceBrowser%1").arg(++objects_);
            reply(message, {QVariant::fromValue(QDBusObjectPath(browserPath_))});
        } else if (member == "Commit") {
            reply(message, {});
            groupState(1);
            groupState(collideOnCommit ? 3 : 2);
            collideOnCommit = false;
        } else if (member == "GetAlternativeServiceName") {
            reply(message, {message.arguments().value(0).toString() + " #2"});
        } else if (member == "ResolveService") {
            const QVariantList a = message.arguments();
            const QString name = a.value(2).toString();
            if (!addresses.contains(name)) {
                bus_.send(message.createErrorReply("org.freedesktop.Avahi.TimeoutError", "Timeout reached"));
                return true;
            }
            reply(message,
                  {a.value(0), a.value(1), name, a.value(3), a.value(4), QString(name.toLower() + ".local"),
                   0, addresses.value(name), QVariant::fromValue(quint16(8080)),
                   QVariant::fromValue(QList<QByteArray>()), 0u});
        } else {
            reply(message, {}); // Start, Reset, Free
        }
        return true;
    }

private:
    void reply(const QDBusMessage& call, const QVariantList& arguments) {
        bus_.send(call.createReply(arguments));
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
    QString groupPath_;
    QString browserPath_;
};
