#include "ui/ErrorTexts.h"

#include "core/AppInfo.h"
#include "core/ChatLine.h"

#include <QLocale>

#include <cerrno>

namespace dovarin {

namespace {

// A bound as the boxes word it: "20 s", "1,5 s", "0,25 s".
QString seconds(int boundMs) {
    QLocale french(QLocale::French);
    french.setNumberOptions(QLocale::OmitGroupSeparator);
    return french.toString(boundMs / 1000.0, 'f', QLocale::FloatingPointShortest) + QStringLiteral(" s");
}

// Matches the category as well as the number: an errno wrapped in another category,
// generic_category included, does not match and falls through to the system's own words.
bool is(const std::error_code& cause, int err) {
    return cause == std::error_code(err, std::system_category());
}

// A failure the system explains only by its own words.
QString systemCause(const std::error_code& cause) {
    // An error code of zero would be worded as a success, so it gets a sentence of its own.
    if (!cause) return QStringLiteral("Le système n'en donne pas la raison.");
    return QStringLiteral("Erreur du système : %1.").arg(QString::fromLocal8Bit(cause.message()));
}

QString notAnAddress(const QString& text) {
    return QStringLiteral("« %1 » n'est pas une adresse IPv4 : quatre nombres de 0 à 255 séparés par des "
                          "points, comme 192.168.1.5.")
        .arg(text);
}

// "192.168.1.5", or this computer as a whole when the server listens on every address.
QString where(const QString& address) {
    return address.isEmpty() || address == QLatin1String("0.0.0.0") ? QStringLiteral("cet ordinateur")
                                                                    : address;
}

// Builds the start of the sentence, which each return completes. Port 4000 with an empty address
// gives "Le port 4000 de cet ordinateur est déjà utilisé". The later arg calls bind to the literal
// they follow, before the +, so they leave this finished part alone.
QString portTaken(const StartFailurePlace& place) {
    const QString port =
        QStringLiteral("Le port %1 de %2 est déjà utilisé").arg(place.port).arg(where(place.address));
    if (!place.holder) return port + QStringLiteral(" par un autre programme.");
    const PortHolder& holder = *place.holder;
    // A holder with this program's own executable name is another running copy, which the user can
    // close or whose server can be switched off; hence the advice that other programs do not get.
    if (holder.program == kExecutableName)
        return port + QStringLiteral(" par un autre %1 (n° %2) : fermez-le, ou désactivez son serveur.")
                          .arg(QLatin1String(kAppName))
                          .arg(holder.pid);
    return port + QStringLiteral(" par un autre programme : %1 (n° %2).")
                      .arg(QString::fromLocal8Bit(holder.program))
                      .arg(holder.pid);
}

QString notThisComputers(const StartFailurePlace& place) {
    QStringList own;
    for (const std::string& address : place.ownAddresses)
        own << QString::fromStdString(address);
    const QString head = QStringLiteral("%1 n'est pas une adresse de cet ordinateur.").arg(place.address);
    // With no address to offer, the sentence says so instead of ending in an empty list.
    if (own.isEmpty()) return head + QStringLiteral(" Il n'a aucune adresse IPv4.");
    return head + QStringLiteral(" Ses adresses : %1.").arg(own.join(QStringLiteral(", ")));
}

// The errno is examined for a Bind error alone. A bind that failed for another reason leaves the
// block and is worded by systemCause, like the remaining kinds of error.
QString startCause(const ServerResult& result, const StartFailurePlace& place) {
    if (result.error == ServerError::NotAnAddress) return notAnAddress(place.address);
    if (result.error == ServerError::Bind) {
        if (is(result.cause, EADDRINUSE)) return portTaken(place);
        if (is(result.cause, EADDRNOTAVAIL)) return notThisComputers(place);
        if (is(result.cause, EACCES))
            return QStringLiteral("Le système refuse à ce programme le port %1 de %2.")
                .arg(place.port)
                .arg(where(place.address));
    }
    return systemCause(result.cause);
}

// A connect the system refused: the causes a user can act on, or the system's own words.
QString systemConnectCause(const std::error_code& cause, const QString& address, std::uint16_t port) {
    if (is(cause, ECONNREFUSED))
        return QStringLiteral("%1 répond, mais aucun serveur n'écoute sur son port %2 : %3 y est-il activé ?")
            .arg(address)
            .arg(port)
            .arg(QLatin1String(kAppName));
    if (is(cause, EHOSTUNREACH) || is(cause, ENETUNREACH))
        return QStringLiteral("%1 n'est pas joignable depuis ce réseau : vérifiez l'adresse, et que les deux "
                              "ordinateurs sont sur le même réseau.")
            .arg(address);
    return systemCause(cause);
}

// Every connect failure has its row: a new one must be worded before it can be built.
QString connectCause(const ConnectResult& result, const QString& address, std::uint16_t port, int boundMs) {
    switch (result.error) {
    case ConnectError::NotAnAddress:
        return notAnAddress(address) + QStringLiteral(" Un nom se tape dans « Nom serveur distant ».");
    case ConnectError::TimedOut:
        // Without a bound of our own, the system's gave up: its length is not ours to tell.
        return QStringLiteral("%1 ne répond pas%2 : ordinateur éteint ou en veille, ou pare-feu qui "
                              "bloque le port %3.")
            .arg(address)
            .arg(boundMs > 0 ? QStringLiteral(" (%1)").arg(seconds(boundMs)) : QString())
            .arg(port);
    case ConnectError::AlreadyConnected:
        return QStringLiteral("Une connexion est déjà ouverte.");
    case ConnectError::System:
        return systemConnectCause(result.cause, address, port);
    case ConnectError::None:
        break;
    }
    return systemCause(result.cause);
}

// What of a cut message reached the other computer; the rest never will, the connection having
// been aborted.
QString arrival(const Delivery& d) {
    if (d.wholeLines == 0 && !d.piece) return QStringLiteral("Le message ne lui parviendra pas.");
    const QString rest = QStringLiteral(" ; le reste ne lui parviendra pas.");
    if (d.wholeLines == 0) {
        if (d.lines <= 1) return QStringLiteral("Seul le début du message lui est parvenu") + rest;
        return QStringLiteral("Aucune des %1 lignes du message ne lui est parvenue entière, seulement le "
                              "début de la première")
                   .arg(d.lines) +
               rest;
    }
    const QString whole =
        d.wholeLines == 1
            ? QStringLiteral("1 des %1 lignes du message lui est parvenue").arg(d.lines)
            : QStringLiteral("%1 des %2 lignes du message lui sont parvenues").arg(d.wholeLines).arg(d.lines);
    return whole + (d.piece ? QStringLiteral(", et le début de la suivante") : QString()) + rest;
}

// The cause, then what arrived when the send was counted as it was cut.
QString withArrival(const QString& cause, const Delivery& d) {
    return d.lines == 0 ? cause : cause + QLatin1Char(' ') + arrival(d);
}

// Every send failure has its row: a new one must be worded before it can be built.
QString sendCause(const SendResult& result, const QString& address, int boundMs) {
    const QString within = boundMs > 0 ? QStringLiteral(" en ") + seconds(boundMs) : QString();
    switch (result.error) {
    case SendError::PeerGone:
        return withArrival(
            QStringLiteral("%1 a fermé la connexion : serveur désactivé ou programme fermé.").arg(address),
            result.delivered);
    case SendError::TimedOut:
        return withArrival(QStringLiteral("%1 n'a pas pris le message%2 : ordinateur en veille, câble "
                                          "ou Wi-Fi coupé, ou programme bloqué.")
                               .arg(address, within),
                           result.delivered);
    case SendError::NotAcknowledged:
        // Always counted: its wait reads the same count of unacknowledged bytes.
        return QStringLiteral("%1 n'a pas accusé réception du message%2 : ordinateur en veille, "
                              "câble ou Wi-Fi coupé. %3")
            .arg(address, within, arrival(result.delivered));
    case SendError::NotConnected:
        return QStringLiteral("La connexion n'est plus ouverte.");
    case SendError::System:
        return withArrival(systemCause(result.cause), result.delivered);
    case SendError::None:
    case SendError::TooLong: // worded as a box of its own
        break;
    }
    return systemCause(result.cause);
}

} // namespace

QList<MessageText> startFailureTexts(const ServerResult& result, const StartFailurePlace& place) {
    // Two boxes in the order shown; the empty second string means that the box carries no cause.
    return {{QStringLiteral("Impossible d'affecter l'adresse IP requise."), startCause(result, place)},
            {QStringLiteral("Vérifiez que vous avez un accès réseau."), QString()}};
}

QString stopTimedOutText(const ServerResult&) {
    return QStringLiteral("Le Serveur est utilisé. Avisez le(s) Client(s)");
}

QString stopFailureText(const ServerResult&) {
    return QStringLiteral("Dépassement de temps de thread de terminaison");
}

QList<MessageText> lookupFailureTexts(const LookupResult& result, const QString& name) {
    QString cause;
    switch (result.error) {
    case LookupError::NoAnswer:
        // Without a name server on the LAN, the LAN's own answer is the one that counts.
        cause = result.notOnLan
                    ? QStringLiteral("Aucun ordinateur du réseau local ne répond au nom « %1 » (et aucun "
                                     "serveur de noms n'a répondu).")
                          .arg(name)
                    : QStringLiteral("Le serveur de noms ne répond pas : vérifiez la connexion au réseau.");
        break;
    case LookupError::System:
        cause = systemCause(result.cause);
        break;
    case LookupError::None:
    case LookupError::NotFound:
        cause =
            isSingleLabelName(name.toStdString())
                ? QStringLiteral("Aucun ordinateur nommé « %1 » n'est connu : ni le serveur de noms ni le "
                                 "réseau local (%1.local) ne le trouvent.")
                      .arg(name)
                : QStringLiteral("Aucun ordinateur nommé « %1 » n'est connu du serveur de noms.").arg(name);
        break;
    }
    return {{QStringLiteral("Erreur fatale...Serveur non trouvé"), cause},
            {QStringLiteral("Vérifiez qu'il existe vraiment! "), QString()}};
}

MessageText connectFailureText(const ConnectResult& result, const QString& address, std::uint16_t port,
                               int boundMs) {
    return {QStringLiteral("Erreur de connection... Serveur non trouvé"),
            connectCause(result, address, port, boundMs)};
}

MessageText sendFailureText(const SendResult& result, const QString& address, int boundMs) {
    if (result.error != SendError::TooLong)
        return {QStringLiteral("Echec d'envoi... Serveur non trouvé"), sendCause(result, address, boundMs)};
    return {QString("Message trop long de %1 %2 : une ligne ne peut dépasser %3 octets. "
                    "Il n'a pas été envoyé.")
                .arg(result.overBy)
                .arg(result.overBy == 1 ? "octet" : "octets")
                .arg(kMaxLineLength - 1),
            QString()};
}

} // namespace dovarin
