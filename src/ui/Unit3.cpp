/*
 * Builds a page of French help text at fixed pixel positions, entirely in the constructor. Below
 * the title come eight lines of text, 24 pixels apart from y = 56 to y = 224, then a raised strip
 * holding a closing phrase and the close button. No layout manages them, so a longer text or
 * another font size means adjusting the coordinates by hand.
 */
#include "ui/Unit3.h"

#include "ui/Fonts.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

using namespace dovarin;

TForm3::TForm3(QWidget* parent) : InfoWindow(parent, "Form3", "Comment utiliser?", {647, 285}, {409, 268}) {
    const QFont line = pixelFont("Tahoma", 15);
    StaticText1 = makeText(this, "StaticText1", "Avec Dovarin,", {232, 8}, pixelFont("Tahoma", 20, true));
    StaticText2 =
        makeText(this, "StaticText2",
                 "vous avez la possibilité soit de vous connecté à un serveur distant via un réseau "
                 "LAN ou WAN,",
                 {16, 56}, line);
    // The numbers in the names do not follow the reading order; the y coordinate does, so this
    // line comes second.
    StaticText9 =
        makeText(this, "StaticText9",
                 "soit d'activer votre propre serveur pour permettre aux clients de vous joindre via "
                 "LAN ou WAN,",
                 {16, 80}, line);
    StaticText8 = makeText(this, "StaticText8", "soit de profiter des deux 2 possibilités simultanément.",
                           {160, 104}, line);
    StaticText10 = makeText(this, "StaticText10", "Pour utiliser le serveur local,", {248, 128}, line);
    StaticText3 =
        makeText(this, "StaticText3",
                 "fournissez correctement votre adresse IP dans le réseau auquel vous êtes connecté.",
                 {56, 152}, line);
    StaticText6 =
        makeText(this, "StaticText6", "Pour vous connecter à un serveur distant,", {192, 176}, line);
    StaticText4 = makeText(this, "StaticText4",
                           "fournissez correctement le Nom et l'adresse IP du dit serveur", {136, 200}, line);
    StaticText5 = makeText(this, "StaticText5",
                           "et enfin, rassurez-vous que le serveur distant est effectivement activé.",
                           {104, 224}, line);

    // Must exist before StaticText7 and BitBtn1, which take it as their parent.
    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setGeometry(0, 250, 645, 33);
    fillBackground(Panel1, ActiveCaption);

    StaticText7 = makeText(Panel1, "StaticText7", "PS:  Avec Dieu, Rien N'est Perdu dans votre vie...",
                           {5, 11}, pixelFont("Castellar", 15));

    // Coordinates are relative to the strip: the button ends at x = 641 and y = 32, just inside
    // its 645 by 33 pixels.
    BitBtn1 = makeCloseButton(Panel1, {560, 2, 81, 30}, pixelFont("MS Sans Serif", 13));
}
