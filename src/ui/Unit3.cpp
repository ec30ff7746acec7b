#include "ui/Unit3.h"

#include "ui/Fonts.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

using namespace dovarin;

namespace {

QLabel* MakeText(QWidget* parent, const char* name, const QString& text, QPoint at, const QFont& font) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->move(at);
    label->adjustSize();
    return label;
}

void Fill(QWidget* w, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

} // namespace

TForm3::TForm3(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("Form3");
    setWindowTitle("Comment utiliser?");
    setFixedSize(647, 285);
    move(409, 268);
    Fill(this, SkyBlue);

    const QFont line = PixelFont("Tahoma", 15);
    StaticText1 = MakeText(this, "StaticText1", "Avec Dovarin,", {232, 8}, PixelFont("Tahoma", 20, true));
    StaticText2 =
        MakeText(this, "StaticText2",
                 "vous avez la possibilité soit de vous connecté à un serveur distant via un réseau "
                 "LAN ou WAN,",
                 {16, 56}, line);
    StaticText9 =
        MakeText(this, "StaticText9",
                 "soit d'activer votre propre serveur pour permettre aux clients de vous joindre via "
                 "LAN ou WAN,",
                 {16, 80}, line);
    StaticText8 = MakeText(this, "StaticText8", "soit de profiter des deux 2 possibilités simultanément.",
                           {160, 104}, line);
    StaticText10 = MakeText(this, "StaticText10", "Pour utiliser le serveur local,", {248, 128}, line);
    StaticText3 =
        MakeText(this, "StaticText3",
                 "fournissez correctement votre adresse IP dans le réseau auquel vous êtes connecté.",
                 {56, 152}, line);
    StaticText6 =
        MakeText(this, "StaticText6", "Pour vous connecter à un serveur distant,", {192, 176}, line);
    StaticText4 = MakeText(this, "StaticText4",
                           "fournissez correctement le Nom et l'adresse IP du dit serveur", {136, 200}, line);
    StaticText5 = MakeText(this, "StaticText5",
                           "et enfin, rassurez-vous que le serveur distant est effectivement activé.",
                           {104, 224}, line);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setGeometry(0, 250, 645, 33);
    Fill(Panel1, ActiveCaption);

    StaticText7 = MakeText(Panel1, "StaticText7", "PS:  Avec Dieu, Rien N'est Perdu dans votre vie...",
                           {5, 11}, PixelFont("Castellar", 15));

    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), "&Fermer", Panel1);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setGeometry(560, 2, 81, 30);
    BitBtn1->setFont(PixelFont("MS Sans Serif", 13));
    BitBtn1->setAutoDefault(false); // neither default nor cancel: Enter reaches it only through the focus
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::close);
    BitBtn1->setFocus();
}

void TForm3::keyPressEvent(QKeyEvent* event) {
    // No cancel button, so Escape closes nothing; Enter presses the focused button.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
            button->click();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}
