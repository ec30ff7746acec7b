/*
 * Shows modal message boxes and returns once they are closed. The public functions prepare a box
 * on the stack, with its text set to plain, and hand it to run(), which places and executes it.
 */
#include "ui/Dialogs.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

namespace dovarin {

namespace {

void run(QMessageBox& box) {
    box.setObjectName("MessageBox");
    box.setWindowTitle(kApplicationTitle);
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    // The size must be settled before centring: a 400x200 box on a 1920x1040 area lands at (760,
    // 420).
    box.adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
    box.exec();
}

} // namespace

void showMessage(const QString& text) {
    showMessage(MessageText{text, QString()});
}

void showMessage(const MessageText& message) {
    QMessageBox box(QMessageBox::NoIcon, kApplicationTitle, message.text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    if (!message.cause.isEmpty()) {
        // The label is looked up after this call because Qt creates it only when there is
        // informative text.
        box.setInformativeText(message.cause);
        // A cause may carry a program's name, which its owner chose: never read as markup.
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    run(box);
}

void showErrorBox(const QString& failureText) {
    QString text = failureText;
    // "Disque plein" becomes "Disque plein."; an empty text becomes a lone period.
    if (!text.endsWith('.')) text += '.';
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    run(box);
}

} // namespace dovarin
