/*
 * Builds the main window's controls at fixed places and decides which key presses an address field
 * accepts. Each factory makes its widget a child of the parent it is given, which then owns it,
 * and sets the object name by which it can be looked up. AddressKeyFilter asks typesCharacter()
 * first, so that only typed characters are checked, and it acts only on widgets it has been
 * installed on.
 */
#include "ui/Controls.h"

#include "ui/Fonts.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>

namespace dovarin {

namespace {

class PlainTextBox : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    // Copy, cut and drag all fetch their data here, so one override covers them; the caller takes
    // ownership of the result.
    QMimeData* createMimeDataFromSelection() const override {
        auto* data = new QMimeData;
        // selectedText() keeps paragraph breaks as U+2029; the clipboard wants line breaks.
        data->setText(textCursor().selectedText().replace(QChar::ParagraphSeparator, '\n'));
        return data;
    }
};

} // namespace

QFrame* makePanel(QWidget* parent, const char* name, QRect place) {
    auto* panel = new Panel(parent);
    panel->setObjectName(name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(place);
    fillBackground(panel, kActiveTitleBar);
    return panel;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption, QPoint at, const QFont& font) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->move(at);
    // Comes after setFont(), because the size is worked out from the font in force.
    label->adjustSize();
    label->setAccessibleName(caption);
    return label;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, QRect place, const QFont& font,
                    const QString& caption) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(place);
    edit->setFont(font);
    edit->setAccessibleName(caption);
    return edit;
}

QPushButton* makeFlatButton(QWidget* parent, const char* name, const QString& caption, QRect place) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(place);
    button->setFont(pixelFont("Tahoma", 17));
    button->setFocusPolicy(Qt::NoFocus);
    // The mnemonic mark is not part of the spoken name: "&Send" is announced as "Send".
    button->setAccessibleName(QString(caption).remove('&'));
    return button;
}

QPlainTextEdit* makeTextBox(QWidget* parent, const char* name, QRect place, const QString& caption) {
    auto* box = new PlainTextBox(parent);
    box->setObjectName(name);
    box->setGeometry(place);
    box->setFont(pixelFont("Tahoma", 13));
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Lines wrap at the box's width, so there is nothing to scroll sideways to.
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setAccessibleName(caption);
    return box;
}

// Text alone does not decide: Ctrl+C can carry a control character, hence the modifier test.
// Arrows carry no text, while Backspace and Enter do and so count as typing.
bool typesCharacter(const QKeyEvent* key) {
    return !key->text().isEmpty() && key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab &&
           key->key() != Qt::Key_Delete &&
           !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool AddressKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Arrows, Delete and shortcuts such as Ctrl+V go on to the field. Past this line the text is
    // not empty, so at(0) is valid.
    if (!typesCharacter(key)) return false;
    const char16_t c = key->text().at(0).unicode();
    const bool allowed = c == u'\b' || c == u'.' || (c >= u'0' && c <= u'9');
    // True swallows the key: 'a' and Enter's '\r' stop here, '7' goes through.
    return !allowed;
}

} // namespace dovarin
