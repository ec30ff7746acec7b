#pragma once

// The building blocks both halves of the main window are laid out with: fixed places, pixel
// fonts, and the caption a screen reader announces.

#include <QFrame>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

class QFont;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace dovarin {

// A frame that only groups and colours the controls in it: a screen reader reads it as a plain
// container, so a review of the window goes on past its edge.
class Panel : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
};

// A raised panel in the title-bar colour.
QFrame* makePanel(QWidget* parent, const char* name, QRect place);
// A caption that sizes itself to its text. A caption of a field is given the field with
// setBuddy(), so that a screen reader says it once, with the field.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption, QPoint at, const QFont& font);
// A single-line field, announced by the caption shown beside it.
QLineEdit* makeEdit(QWidget* parent, const char* name, QRect place, const QFont& font,
                    const QString& caption);
// A flat tool button: never takes the focus, so pressing it leaves the focus where it was.
QPushButton* makeFlatButton(QWidget* parent, const char* name, const QString& caption, QRect place);
// A multi-line plain-text box with a vertical scroll bar and word wrap. What it gives to the
// clipboard or a drag is plain text only: Qt's default would also offer Markdown and rich text,
// in which a peer's text would reach a paste target as live links and pictures.
QPlainTextEdit* makeTextBox(QWidget* parent, const char* name, QRect place, const QString& caption);

// Lets through only what an IPv4 address is typed with: digits, dots and backspace.
class AddressKeyFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Keys that type a character; Tab moves the focus and Delete edits, neither types.
bool typesCharacter(const QKeyEvent* key);

} // namespace dovarin
