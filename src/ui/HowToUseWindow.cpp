#include "ui/HowToUseWindow.h"

#include "ui/Controls.h"
#include "ui/Fonts.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace dovarin {

HowToUseWindow::HowToUseWindow(QWidget* parent)
    : InfoWindow(parent, "howToUseWindow", "Comment utiliser?", {647, 285}, {409, 268}) {
    const QFont line = pixelFont("Tahoma", 15);
    makeText(this, "headingText", "Avec Dovarin,", {232, 8}, pixelFont("Tahoma", 20, true));
    makeText(this, "remoteServerChoiceText",
             "vous avez la possibilité soit de vous connecté à un serveur distant via un réseau "
             "LAN ou WAN,",
             {16, 56}, line);
    makeText(this, "ownServerChoiceText",
             "soit d'activer votre propre serveur pour permettre aux clients de vous joindre via "
             "LAN ou WAN,",
             {16, 80}, line);
    makeText(this, "bothChoicesText", "soit de profiter des deux 2 possibilités simultanément.", {160, 104},
             line);
    makeText(this, "localServerHeading", "Pour utiliser le serveur local,", {248, 128}, line);
    makeText(this, "localServerAdvice",
             "fournissez correctement votre adresse IP dans le réseau auquel vous êtes connecté.", {56, 152},
             line);
    makeText(this, "remoteServerHeading", "Pour vous connecter à un serveur distant,", {192, 176}, line);
    makeText(this, "remoteServerAdvice", "fournissez correctement le Nom et l'adresse IP du dit serveur",
             {136, 200}, line);
    makeText(this, "reassuranceText",
             "et enfin, rassurez-vous que le serveur distant est effectivement activé.", {104, 224}, line);

    QFrame* footerPanel = makePanel(this, "footerPanel", {0, 250, 645, 33});

    makeText(footerPanel, "footerText", "PS:  Avec Dieu, Rien N'est Perdu dans votre vie...", {5, 11},
             pixelFont("Castellar", 15));

    makeCloseButton(footerPanel, {560, 2, 81, 30}, pixelFont("MS Sans Serif", 13));
}

} // namespace dovarin
