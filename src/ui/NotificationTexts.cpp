#include "ui/NotificationTexts.h"

namespace dovarin {

AlertTexts notificationTexts() {
    AlertTexts texts;
    texts.summary = [](int unread) {
        return unread == 1 ? QStringLiteral("Nouveau message")
                           : QStringLiteral("%1 nouveaux messages").arg(unread);
    };
    texts.showAction = QStringLiteral("Afficher");
    return texts;
}

} // namespace dovarin
