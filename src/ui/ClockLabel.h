#pragma once

#include <QFont>
#include <QLabel>

namespace dovarin {

// The live clock's text. It shows the whole time text in every locale within the room its panel
// gives: the designed condensed face fits the eight characters of "14:05:09", and a longer text
// (a 12-hour time with its designator) is narrowed, then made smaller, only as far as it needs.
// A screen reader reads the time itself; "Heure locale" is its description.
class ClockLabel : public QLabel {
    Q_OBJECT
public:
    ClockLabel(const QFont& designedFont, QWidget* parent);

    void showTime(const QString& text);

    // The designed font, or the widest narrower or smaller one in which `text` takes at most
    // `room` pixels.
    static QFont fittedFont(const QFont& designed, const QString& text, int room);
    // The width `text` takes in `font`, as the label sizes itself to it.
    static int textWidth(const QFont& font, const QString& text);
    // How far below the label's top the text is moved so that its baseline lies at the designed
    // depth whatever ascent the installed face declares: nothing for one that declares as much.
    static int baselineDrop(const QFont& font);

private:
    int room() const;

    QFont designedFont_;
};

} // namespace dovarin
