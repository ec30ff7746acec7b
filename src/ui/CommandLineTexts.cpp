/*
 * Builds the French texts for the command line: a fixed usage page, and one-line complaints that
 * set the offending word between guillemets. The texts end with their own newline, so they can be
 * written out as they stand.
 */
#include "ui/CommandLineTexts.h"

namespace dovarin {

QString usageText() {
    return QStringLiteral(
        "Usage : dovarin [OPTION]\n"
        "\n"
        "Discussion avec les ordinateurs du réseau local. La fenêtre réunit un serveur\n"
        "local (port TCP 8080), qui affiche les lignes reçues, et un client, qui envoie\n"
        "vos messages au serveur d'un autre ordinateur.\n"
        "\n"
        "Options :\n"
        "  -h, --help      affiche cette aide et quitte\n"
        "  -v, --version   affiche la version et quitte\n"
        "\n"
        "Les options standard de Qt (-platform, -style, -qwindowgeometry...) sont acceptées.\n"
        "Voir aussi : man dovarin\n");
}

QString unknownOptionText(const QString& option) {
    // The option `--foo` gives "dovarin : option inconnue « --foo »". With a single arg() call, a
    // "%1" typed by the user stays literal.
    return QStringLiteral("dovarin : option inconnue « %1 »\n").arg(option);
}

QString unexpectedArgumentText(const QString& argument) {
    return QStringLiteral("dovarin : argument inattendu « %1 »\n").arg(argument);
}

QString missingValueText(const QString& option) {
    return QStringLiteral("dovarin : valeur manquante après « %1 »\n").arg(option);
}

} // namespace dovarin
