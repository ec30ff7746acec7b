#include "ui/Unit2.h"

#include "ui/Fonts.h"
#include "ui/Glyphs.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

using namespace dovarin;

namespace {

// The window's picture as a 24-bit bitmap: no alpha, so it is laid on the window's colour.
QPixmap OpaquePicture() {
    QImage image(60, 40, QImage::Format_RGB888);
    image.fill(SkyBlue);
    QPainter p(&image);
    p.drawPixmap(0, 0, windowIconPicture());
    p.end();
    return QPixmap::fromImage(image);
}

} // namespace

TForm2::TForm2(QWidget* parent) : InfoWindow(parent, "Form2", "A propos...", {305, 149}, {533, 217}) {
    // The picture lives in a static library: register it explicitly.
    Q_INIT_RESOURCE(dovarin);

    StaticText1 = makeText(this, "StaticText1", "Dovarin!", {8, 0}, pixelFont("Tahoma", 17, true));

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(32, 24, 65, 41);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(OpaquePicture());

    StaticText2 = makeText(this, "StaticText2", "Version 1.3", {24, 64}, pixelFont("Tahoma", 17));

    Image2 = new QLabel(this);
    Image2->setObjectName("Image2");
    Image2->setGeometry(168, 0, 137, 105);
    Image2->setScaledContents(true); // fills the box, proportions not kept
    Image2->setPixmap(QPixmap(":/dovarin/about.jpg", "JPEG"));

    const QFont credit = pixelFont("Tahoma", 13);
    StaticText3 = makeText(this, "StaticText3", "Projet Dovarin", {8, 88}, credit);
    StaticText4 = makeText(this, "StaticText4", "par les contributeurs", {160, 104}, credit);
    StaticText5 = makeText(this, "StaticText5", "de Dovarin — 2026", {160, 120}, credit);
    StaticText6 =
        makeText(this, "StaticText6", "Merci de l'utiliser !", {160, 136}, pixelFont("Tahoma", 9, true));

    BitBtn1 = makeCloseButton(this, {0, 112, 73, 33}, pixelFont("Tahoma", 13));
}
