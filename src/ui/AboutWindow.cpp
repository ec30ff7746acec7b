#include "ui/AboutWindow.h"

#include "core/AppInfo.h"
#include "ui/Fonts.h"
#include "ui/Glyphs.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

// Outside any namespace, as the resource initialiser is declared there.
static void initResources() {
    Q_INIT_RESOURCE(dovarin);
}

namespace dovarin {

namespace {

// The window's picture as a 24-bit bitmap: no alpha, so it is laid on the window's colour.
QPixmap opaquePicture() {
    QImage image(60, 40, QImage::Format_RGB888);
    image.fill(kSkyBlue);
    QPainter p(&image);
    p.drawPixmap(0, 0, windowIconPicture());
    p.end();
    return QPixmap::fromImage(image);
}

} // namespace

AboutWindow::AboutWindow(QWidget* parent)
    : InfoWindow(parent, "aboutWindow", "A propos...", {305, 149}, {533, 217}) {
    // The picture lives in a static library: register it explicitly.
    initResources();

    makeText(this, "titleText", "Dovarin!", {8, 0}, pixelFont("Tahoma", 17, true));

    auto* iconPicture = new QLabel(this);
    iconPicture->setObjectName("iconPicture");
    iconPicture->setGeometry(32, 24, 65, 41);
    iconPicture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    iconPicture->setPixmap(opaquePicture());
    iconPicture->setAccessibleName("Icône de Dovarin");

    makeText(this, "versionText", QStringLiteral("Version ") + kAppVersion, {24, 64},
             pixelFont("Tahoma", 17));

    auto* photo = new QLabel(this);
    photo->setObjectName("photo");
    photo->setGeometry(168, 0, 137, 105);
    photo->setScaledContents(true); // fills the box, proportions not kept
    photo->setPixmap(QPixmap(":/dovarin/about.jpg", "JPEG"));
    photo->setAccessibleName("Photo de Dovarin");

    const QFont credit = pixelFont("Tahoma", 13);
    makeText(this, "projectText", "Projet Dovarin", {8, 88}, credit);
    makeText(this, "creditText", "par les contributeurs", {160, 104}, credit);
    makeText(this, "yearText", "de Dovarin — 2026", {160, 120}, credit);
    makeText(this, "thanksText", "Merci de l'utiliser !", {160, 136}, pixelFont("Tahoma", 9, true));

    makeCloseButton(this, {0, 112, 73, 33}, pixelFont("Tahoma", 13));
}

} // namespace dovarin
