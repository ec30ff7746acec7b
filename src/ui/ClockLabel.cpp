#include "ui/ClockLabel.h"

#include <QFontInfo>
#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace dovarin {

namespace {

constexpr int kNarrowestStretch = 50;
constexpr int kSmallestPixelSize = 10;
// The designed baseline's depth below the label's top, in ems: Arial's ascent, which the
// Liberation faces had until Liberation Sans Narrow 1.07.6 (Debian 13) gave part of it to the
// line gap and so drew the digits 5 pixels higher, against the caption.
constexpr double kDesignedAscent = 0.905;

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
    setContentsMargins(0, baselineDrop(font), 0, 0);
    adjustSize();
}

int ClockLabel::baselineDrop(const QFont& font) {
    const int designed = int(std::ceil(kDesignedAscent * QFontInfo(font).pixelSize()));
    return std::max(0, designed - QFontMetrics(font).ascent());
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
