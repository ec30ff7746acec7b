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
    p.drawPixmap(0, 0, WindowIconPicture());
    p.end();
    return QPixmap::fromImage(image);
}

} // namespace

TForm2::TForm2(QWidget* parent) : InfoWindow(parent, "Form2", "A propos...", {305, 149}, {533, 217}) {
    // The picture lives in a static library: register it explicitly.
    Q_INIT_RESOURCE(dovarin);

    StaticText1 = MakeText(this, "StaticText1", "Dovarin!", {8, 0}, PixelFont("Tahoma", 17, true));

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(32, 24, 65, 41);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(OpaquePicture());

    StaticText2 = MakeText(this, "StaticText2", "Version 1.3", {24, 64}, PixelFont("Tahoma", 17));

    Image2 = new QLabel(this);
    Image2->setObjectName("Image2");
    Image2->setGeometry(168, 0, 137, 105);
    Image2->setScaledContents(true); // fills the box, proportions not kept
    Image2->setPixmap(QPixmap(":/dovarin/about.jpg", "JPEG"));

    const QFont credit = PixelFont("Tahoma", 13);
    StaticText3 = MakeText(this, "StaticText3", "Projet Dovarin", {8, 88}, credit);
    StaticText4 = MakeText(this, "StaticText4", "par les contributeurs", {160, 104}, credit);
    StaticText5 = MakeText(this, "StaticText5", "de Dovarin — 2026", {160, 120}, credit);
    StaticText6 =
        MakeText(this, "StaticText6", "Merci de l'utiliser !", {160, 136}, PixelFont("Tahoma", 9, true));

    BitBtn1 = MakeCloseButton(this, {0, 112, 73, 33}, PixelFont("Tahoma", 13));
}
