#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace dovarin {

// What the About and How-to-use windows share: a fixed dialog frame with only a close box,
// sky blue, static texts, and one close button "&Fermer" that holds the focus. Escape closes
// nothing (there is no cancel button); Enter presses the focused button.
class InfoWindow : public QDialog {
    Q_OBJECT
public:
    InfoWindow(QWidget* parent, const char* name, const QString& caption, QSize clientSize, QPoint at);

protected:
    static QLabel* makeText(QWidget* parent, const char* name, const QString& text, QPoint at,
                            const QFont& font);
    QPushButton* makeCloseButton(QWidget* parent, QRect place, const QFont& font);
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace dovarin
