#include "ui/ErrorTexts.h"

#include "core/ChatLine.h"

namespace dovarin {

QStringList startFailureTexts(const ServerResult&) {
    return {QStringLiteral("Impossible d'affecter l'adresse IP requise."),
            QStringLiteral("Vérifiez que vous avez un accès réseau.")};
}

QString stopTimedOutText(const ServerResult&) {
    return QStringLiteral("Le Serveur est utilisé. Avisez le(s) Client(s)");
}

QString stopFailureText(const ServerResult&) {
    return QStringLiteral("Dépassement de temps de thread de terminaison");
}

QStringList lookupFailureTexts(const LookupResult&) {
    return {QStringLiteral("Erreur fatale...Serveur non trouvé"),
            QStringLiteral("Vérifiez qu'il existe vraiment! ")};
}

QString connectFailureText(const ConnectResult&) {
    return QStringLiteral("Erreur de connection... Serveur non trouvé");
}

QString sendFailureText(const SendResult& result) {
    if (result.error != ClientError::TooLong) return QStringLiteral("Echec d'envoi... Serveur non trouvé");
    return QString("Message trop long de %1 %2 : une ligne ne peut dépasser %3 octets. "
                   "Il n'a pas été envoyé.")
        .arg(result.overBy)
        .arg(result.overBy == 1 ? "octet" : "octets")
        .arg(kMaxLineLength - 1);
}

} // namespace dovarin
