#pragma once

#include <QString>
#include <QTime>

namespace dovarin {

// The five regional settings the time text is built from, as the locale gives them.
struct TimeItems {
    QString separator; // time separator setting text
    bool separatorReadable = true;
    bool leadingZero = false;
    bool clock24 = false;          // false: a 12-hour clock
    bool designatorBefore = false; // the am/pm designator before the time
    QString am = "am";
    QString pm = "pm";
};

// The settings once read: what the time text is made of.
struct TimeSettings {
    QString separator = ":"; // empty: no separator at all
    bool leadingZero = false;
    bool clock24 = false;
    bool designatorBefore = false;
    QString am = "am";
    QString pm = "pm";

    // Reads the items the way the settings are read: a separator longer than one character,
    // or one that Windows-1252 cannot carry, counts as unreadable (":"); a 24-hour clock has no
    // designator.
    static TimeSettings fromItems(const TimeItems& items);
};

// The local time text for a given time of day (milliseconds ignored).
QString formatTimeText(const QTime& time, const TimeSettings& settings);

// The settings of the user's LC_TIME locale, mapped to the five items. The separator is what
// stands between hours and minutes, and counts as unreadable when minutes and seconds are
// separated by something else.
TimeItems readLocaleTimeItems();

// Process-wide current settings: read once at start, again on a locale change.
void reloadTimeSettings();
TimeSettings currentTimeSettings();
void setTimeSettings(const TimeSettings& settings); // tests and locale changes

// The current local wall-clock time as text.
QString localTimeText();

} // namespace dovarin
