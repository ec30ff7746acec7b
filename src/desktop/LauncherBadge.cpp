#include "desktop/LauncherBadge.h"

#include "desktop/DesktopLog.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QVariantMap>

namespace dovarin {

namespace {

const char* const kEntryInterface = "com.canonical.Unity.LauncherEntry";

// The signal's object path: the desktop entry's id as a path, "/org/example/App/LauncherEntry".
QString entryPath(const QString& desktopEntry) {
    return '/' + QString(desktopEntry).replace('.', '/') + QStringLiteral("/LauncherEntry");
}

} // namespace

LauncherBadge::LauncherBadge(QDBusConnection bus, QString desktopEntry)
    : bus_(std::move(bus)), path_(entryPath(desktopEntry)),
      appUri_("application://" + desktopEntry + ".desktop") {}

void LauncherBadge::show(qint64 count) {
    shown_ = count;
    if (!bus_.isConnected()) return;
    QDBusMessage update = QDBusMessage::createSignal(path_, kEntryInterface, "Update");
    const QVariantMap properties{{"count", count}, {"count-visible", count > 0}};
    update << appUri_ << properties;
    const bool sent = bus_.send(update);
    // Once, not once a line: the bus that refused this one refuses the next.
    if (!sent && !sendFailed_)
        qCWarning(lcDesktop, "launcher badge: cannot send the update (%s)",
                  qUtf8Printable(bus_.lastError().message()));
    sendFailed_ = !sent;
}

} // namespace dovarin
