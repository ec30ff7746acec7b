/*
 * Supplies the French wording for unread-message alerts and sound cues.
 */
#include "ui/NotificationTexts.h"

namespace dovarin {

AlertTexts notificationTexts() {
    AlertTexts texts;
    texts.summary = [](int unread) {
        // Only 1 takes the singular: 3 gives "3 nouveaux messages".
        return unread == 1 ? QStringLiteral("Nouveau message")
                           : QStringLiteral("%1 nouveaux messages").arg(unread);
    };
    texts.showAction = QStringLiteral("Afficher");
    return texts;
}

std::string cueTitleText(Cue cue) {
    switch (cue) {
    case Cue::Connected:
        return "Client connecté";
    case Cue::Disconnected:
        return "Client déconnecté";
    case Cue::Sent:
        return "Message envoyé";
    case Cue::Received:
        return "Message reçu";
    }
    // Reached only by a value outside the cases above, which gets an empty title.
    return {};
}

} // namespace dovarin
