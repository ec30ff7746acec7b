#include "core/LocalTime.h"

#include "core/Cp1252.h"

#include <QRegularExpression>

#include <langinfo.h>
#include <locale.h>

#include <mutex>

namespace dovarin {

namespace {

// Whole number or 0, like the setting reader's integer conversion.
int wholeNumber(const QString& text) {
    bool ok = false;
    int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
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
    s.leadingZero = wholeNumber(items.leadingZero) != 0;
    s.clock24 = wholeNumber(items.clock) != 0;
    s.designatorBefore = s.clock24 ? false : wholeNumber(items.designatorPosition) != 0;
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
    TimeItems items;
    locale_t loc = newlocale(LC_TIME_MASK, "", nullptr);
    if (!loc) loc = newlocale(LC_TIME_MASK, "C", nullptr);
    QString fmt = QString::fromLocal8Bit(nl_langinfo_l(T_FMT, loc));
    const QString ampm = QString::fromLocal8Bit(nl_langinfo_l(T_FMT_AMPM, loc));
    items.am = QString::fromLocal8Bit(nl_langinfo_l(AM_STR, loc));
    items.pm = QString::fromLocal8Bit(nl_langinfo_l(PM_STR, loc));
    freelocale(loc);

    fmt.replace("%r", ampm.isEmpty() ? QStringLiteral("%I:%M:%S %p") : ampm);
    fmt.replace("%T", "%H:%M:%S");
    fmt.replace("%R", "%H:%M");

    // Find the hour conversion and what stands between it and the minutes.
    const QString hourSpecs = "HkIl";
    int hourAt = -1, hourEnd = -1;
    QChar hourSpec;
    for (int i = 0; i + 1 < fmt.size(); ++i) {
        if (fmt[i] != '%') continue;
        int j = i + 1;
        bool noPad = false;
        while (j < fmt.size() &&
               (fmt[j] == '-' || fmt[j] == '_' || fmt[j] == '0' || fmt[j] == 'E' || fmt[j] == 'O')) {
            if (fmt[j] == '-' || fmt[j] == '_') noPad = true;
            ++j;
        }
        if (j < fmt.size() && hourSpecs.contains(fmt[j])) {
            hourAt = i;
            hourEnd = j + 1;
            hourSpec = fmt[j];
            items.leadingZero = (!noPad && (hourSpec == 'H' || hourSpec == 'I')) ? "1" : "0";
            break;
        }
        i = j;
    }
    if (hourAt < 0) {
        items.leadingZero = "1";
        items.clock = "1";
        return items;
    }
    items.clock = (hourSpec == 'H' || hourSpec == 'k') ? "1" : "0";
    static const QRegularExpression minuteSpec("%[-_0EO]?M");
    static const QRegularExpression secondSpec("%[-_0EO]?S");
    const QRegularExpressionMatch minute = minuteSpec.match(fmt, hourEnd);
    if (minute.hasMatch()) {
        items.separator = fmt.mid(hourEnd, minute.capturedStart() - hourEnd);
        // One separator between hours and minutes and between minutes and seconds, or none to
        // take: a format that names its units ("%H時%M分%S秒") has no separator.
        const QRegularExpressionMatch second = secondSpec.match(fmt, minute.capturedEnd());
        if (second.hasMatch() &&
            fmt.mid(minute.capturedEnd(), second.capturedStart() - minute.capturedEnd()) != items.separator)
            items.separatorReadable = false;
    } else {
        items.separator = QStringLiteral(":");
    }
    const int designatorAt = fmt.indexOf(QRegularExpression("%[pP]"));
    items.designatorPosition = (designatorAt >= 0 && designatorAt < hourAt) ? "1" : "0";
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
