#include "core/LocalTime.h"

#include "core/Cp1252.h"

#include <QRegularExpression>

#include <langinfo.h>
#include <locale.h>

#include <mutex>

namespace dovarin {

namespace {

// The LC_TIME time format, its shorthands spelt out, and the day-half designators.
struct LocaleTimeFormat {
    QString format;
    QString am, pm;
};

LocaleTimeFormat readLocaleTimeFormat() {
    locale_t loc = newlocale(LC_TIME_MASK, "", nullptr);
    if (!loc) loc = newlocale(LC_TIME_MASK, "C", nullptr);
    LocaleTimeFormat read;
    read.format = QString::fromLocal8Bit(nl_langinfo_l(T_FMT, loc));
    const QString ampm = QString::fromLocal8Bit(nl_langinfo_l(T_FMT_AMPM, loc));
    read.am = QString::fromLocal8Bit(nl_langinfo_l(AM_STR, loc));
    read.pm = QString::fromLocal8Bit(nl_langinfo_l(PM_STR, loc));
    freelocale(loc);

    read.format.replace("%r", ampm.isEmpty() ? QStringLiteral("%I:%M:%S %p") : ampm);
    read.format.replace("%T", "%H:%M:%S");
    read.format.replace("%R", "%H:%M");
    return read;
}

// Where the hour conversion stands in a format, and how it is written.
struct HourField {
    int at = -1;  // its '%'
    int end = -1; // one past its conversion letter
    QChar letter; // H, k, I or l
    bool noPad = false;
    explicit operator bool() const { return at >= 0; }
};

HourField findHourField(const QString& fmt) {
    static const QString hourLetters = "HkIl";
    for (int i = 0; i + 1 < fmt.size(); ++i) {
        if (fmt[i] != '%') continue;
        HourField hour;
        int j = i + 1;
        while (j < fmt.size() &&
               (fmt[j] == '-' || fmt[j] == '_' || fmt[j] == '0' || fmt[j] == 'E' || fmt[j] == 'O')) {
            if (fmt[j] == '-' || fmt[j] == '_') hour.noPad = true;
            ++j;
        }
        if (j < fmt.size() && hourLetters.contains(fmt[j])) {
            hour.at = i;
            hour.end = j + 1;
            hour.letter = fmt[j];
            return hour;
        }
        i = j;
    }
    return {};
}

// What stands between the hours (ending at `hourEnd`) and the minutes.
void readSeparator(const QString& fmt, int hourEnd, TimeItems& items) {
    static const QRegularExpression minuteField("%[-_0EO]?M");
    static const QRegularExpression secondField("%[-_0EO]?S");
    const QRegularExpressionMatch minute = minuteField.match(fmt, hourEnd);
    if (!minute.hasMatch()) {
        items.separator = QStringLiteral(":");
        return;
    }
    items.separator = fmt.mid(hourEnd, minute.capturedStart() - hourEnd);
    // One separator between hours and minutes and between minutes and seconds, or none to
    // take: a format that names its units ("%H時%M分%S秒") has no separator.
    const QRegularExpressionMatch second = secondField.match(fmt, minute.capturedEnd());
    if (second.hasMatch() &&
        fmt.mid(minute.capturedEnd(), second.capturedStart() - minute.capturedEnd()) != items.separator)
        items.separatorReadable = false;
}

std::mutex settingsMutex;
TimeSettings current;
bool loaded = false;

} // namespace

TimeSettings TimeSettings::fromItems(const TimeItems& items) {
    TimeSettings s;
    // Room for exactly one character: a longer separator cannot be read. The time text goes
    // into chat lines too, so a separator without a Windows-1252 byte would arrive as '?'.
    if (!items.separatorReadable || items.separator.size() > 1 || !fitsCp1252(items.separator))
        s.separator = ":";
    else
        s.separator = items.separator;
    s.leadingZero = items.leadingZero;
    s.clock24 = items.clock24;
    s.designatorBefore = !s.clock24 && items.designatorBefore;
    s.am = items.am;
    s.pm = items.pm;
    return s;
}

QString formatTimeText(const QTime& time, const TimeSettings& s) {
    int hour = time.hour();
    if (!s.clock24) {
        if (hour == 0)
            hour = 12;
        else if (hour > 12)
            hour -= 12;
    }
    QString text = s.leadingZero ? QString::asprintf("%02d", hour) : QString::number(hour);
    text += s.separator + QString::asprintf("%02d", time.minute()) + s.separator +
            QString::asprintf("%02d", time.second());
    if (!s.clock24) {
        const QString& designator = time.hour() < 12 ? s.am : s.pm;
        text = s.designatorBefore ? designator + ' ' + text : text + ' ' + designator;
    }
    return text;
}

TimeItems readLocaleTimeItems() {
    const LocaleTimeFormat locale = readLocaleTimeFormat();
    TimeItems items;
    items.am = locale.am;
    items.pm = locale.pm;
    const HourField hour = findHourField(locale.format);
    if (!hour) {
        items.leadingZero = true;
        items.clock24 = true;
        return items;
    }
    items.leadingZero = !hour.noPad && (hour.letter == 'H' || hour.letter == 'I');
    items.clock24 = hour.letter == 'H' || hour.letter == 'k';
    readSeparator(locale.format, hour.end, items);
    const int designatorAt = locale.format.indexOf(QRegularExpression("%[pP]"));
    items.designatorBefore = designatorAt >= 0 && designatorAt < hour.at;
    return items;
}

void reloadTimeSettings() {
    setTimeSettings(TimeSettings::fromItems(readLocaleTimeItems()));
}

TimeSettings currentTimeSettings() {
    {
        std::lock_guard lock(settingsMutex);
        if (loaded) return current;
    }
    reloadTimeSettings();
    std::lock_guard lock(settingsMutex);
    return current;
}

void setTimeSettings(const TimeSettings& settings) {
    std::lock_guard lock(settingsMutex);
    current = settings;
    loaded = true;
}

QString localTimeText() {
    return formatTimeText(QTime::currentTime(), currentTimeSettings());
}

} // namespace dovarin
