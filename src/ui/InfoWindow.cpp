#include "ui/InfoWindow.h"

#include "ui/Accessibility.h"
#include "ui/Fonts.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace dovarin {

InfoWindow::InfoWindow(QWidget* parent, const char* name, const QString& caption, QSize clientSize, QPoint at)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    installAccessibleInterfaces();
    setObjectName(name);
    setWindowTitle(caption);
    setFixedSize(clientSize);
    // Shown, not run in a loop of its own (QDialog::open() would make it window modal).
    setWindowModality(Qt::ApplicationModal);
    move(at);
    fillBackground(this, kSkyBlue);
}

QLabel* InfoWindow::makeText(QWidget* parent, const char* name, const QString& text, QPoint at,
                             const QFont& font) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->move(at);
    // No layout sizes the label, so it is fitted to its text here, once the font is set.
    label->adjustSize();
    return label;
}

QPushButton* InfoWindow::makeCloseButton(QWidget* parent, QRect place, const QFont& font) {
    auto* button = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), "&Fermer", parent);
    button->setObjectName("closeButton");
    button->setGeometry(place);
    button->setFont(font);
    button->setAutoDefault(false); // neither default nor cancel: Enter reaches it only through the focus
    connect(button, &QPushButton::clicked, this, &QDialog::close);
    button->setFocus();
    return button;
}

void InfoWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // With autoDefault off, the button leaves Enter unhandled and the key comes up to the
        // dialog. Without a focused, enabled button, QDialog handles it.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
            button->click();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

} // namespace dovarin
