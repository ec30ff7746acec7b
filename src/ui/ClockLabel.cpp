#include "ui/ClockLabel.h"

#include <QFontMetrics>

#include <algorithm>

namespace dovarin {

namespace {

constexpr int kNarrowestStretch = 50;
constexpr int kSmallestPixelSize = 10;

} // namespace

int ClockLabel::textWidth(const QFont& font, const QString& text) {
    // Measured as the label sizes itself, which can be a pixel wider than the advance.
    const QFontMetrics metrics(font);
    const QRect box =
        metrics.boundingRect(0, 0, 2000, 2000, Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs, text);
    return std::max(box.width(), metrics.horizontalAdvance(text));
}

ClockLabel::ClockLabel(const QFont& designedFont, QWidget* parent)
    : QLabel(parent), designedFont_(designedFont) {
    setTextFormat(Qt::PlainText);
    setFont(designedFont_);
    // No fixed accessible name: the name is then the text shown, which is what a screen reader
    // should read. The caption beside it describes it.
    setAccessibleDescription("Heure locale");
}

void ClockLabel::showTime(const QString& text) {
    setText(text);
    const QFont font = fittedFont(designedFont_, text, room());
    if (font != this->font()) setFont(font);
    adjustSize();
}

int ClockLabel::room() const {
    const QWidget* panel = parentWidget();
    return panel ? panel->contentsRect().right() + 1 - x() : width();
}

QFont ClockLabel::fittedFont(const QFont& designed, const QString& text, int room) {
    QFont font = designed;
    if (textWidth(font, text) <= room) return font;
    const int designedStretch = designed.stretch() > 0 ? designed.stretch() : 100;
    for (int stretch = designedStretch - 5; stretch >= kNarrowestStretch; stretch -= 5) {
        font.setStretch(stretch);
        if (textWidth(font, text) <= room) return font;
    }
    for (int size = designed.pixelSize() - 1; size >= kSmallestPixelSize; --size) {
        font.setPixelSize(size);
        if (textWidth(font, text) <= room) return font;
    }
    return font;
}

} // namespace dovarin
