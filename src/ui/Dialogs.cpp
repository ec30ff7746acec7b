#include "ui/Dialogs.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>

namespace dovarin {

namespace {

// Opens the box and returns: `closed` runs when the user has answered it. Application modal as
// the boxes always were (QDialog::open() would make a box without a parent modal to nothing), and
// only a close box in the title bar.
void open(QMessageBox* box, std::function<void()> closed) {
    box->setObjectName("MessageBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(kApplicationTitle);
    box->setStandardButtons(QMessageBox::Ok);
    box->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    box->setWindowModality(Qt::ApplicationModal);
    box->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        box->move(screen->availableGeometry().center() - box->rect().center());
    if (closed) QObject::connect(box, &QDialog::finished, box, [closed = std::move(closed)] { closed(); });
    box->show();
}

QMessageBox* messageBox(const MessageText& message) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, kApplicationTitle, message.text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    if (!message.cause.isEmpty()) {
        box->setInformativeText(message.cause);
        // A cause may carry a program's name, which its owner chose: never read as markup.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    return box;
}

void showFrom(QList<MessageText> messages, QPointer<const QObject> context, bool hasContext,
              std::function<void()> closed) {
    if (messages.isEmpty()) {
        if (closed && (!hasContext || context)) closed();
        return;
    }
    const MessageText first = messages.takeFirst();
    open(messageBox(first), [messages, context, hasContext, closed] {
        if (hasContext && !context) return;
        showFrom(messages, context, hasContext, closed);
    });
}

} // namespace

void showMessages(const QList<MessageText>& messages, const QObject* context, std::function<void()> closed) {
    showFrom(messages, QPointer<const QObject>(context), context != nullptr, std::move(closed));
}

void showMessage(const QString& text) {
    showMessages({MessageText{text, QString()}});
}

void showErrorBox(const QString& failureText) {
    QString text = failureText;
    if (!text.endsWith('.')) text += '.';
    auto* box = new QMessageBox(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    open(box, {});
}

} // namespace dovarin
