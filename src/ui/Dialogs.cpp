#include "ui/Dialogs.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace dovarin {

namespace {

void run(QMessageBox& box) {
    box.setObjectName("MessageBox");
    box.setWindowTitle(kApplicationTitle);
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
    box.exec();
}

} // namespace

void showMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    run(box);
}

void showErrorBox(const QString& failureText) {
    QString text = failureText;
    if (!text.endsWith('.')) text += '.';
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    run(box);
}

} // namespace dovarin
