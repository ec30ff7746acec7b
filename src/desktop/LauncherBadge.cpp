#include "desktop/LauncherBadge.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace dovarin {

namespace {

const char* const EntryPath = "/io/github/dovarin/Dovarin/LauncherEntry";
const char* const EntryInterface = "com.canonical.Unity.LauncherEntry";

} // namespace

LauncherBadge::LauncherBadge(QDBusConnection bus, QString desktopEntry)
    : bus_(std::move(bus)), appUri_("application://" + desktopEntry + ".desktop") {}

void LauncherBadge::show(qint64 count) {
    shown_ = count;
    if (!bus_.isConnected()) return;
    QDBusMessage update = QDBusMessage::createSignal(EntryPath, EntryInterface, "Update");
    const QVariantMap properties{{"count", count}, {"count-visible", count > 0}};
    update << appUri_ << properties;
    bus_.send(update);
}

} // namespace dovarin
