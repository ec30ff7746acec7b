#include "core/LocalTime.h"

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
    // Room for exactly one character: a longer separator cannot be read.
    if (!items.separatorReadable || items.separator.size() > 1)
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
    if (!loc)
        loc = newlocale(LC_TIME_MASK, "C", nullptr);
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
        if (fmt[i] != '%')
            continue;
        int j = i + 1;
        bool noPad = false;
        while (j < fmt.size() && (fmt[j] == '-' || fmt[j] == '_' || fmt[j] == '0' || fmt[j] == 'E' ||
                                  fmt[j] == 'O')) {
            if (fmt[j] == '-' || fmt[j] == '_')
                noPad = true;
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
    int minuteAt = fmt.indexOf("%M", hourEnd);
    if (minuteAt < 0)
        minuteAt = fmt.indexOf(QRegularExpression("%[-_0]?M"), hourEnd);
    items.separator = minuteAt >= 0 ? fmt.mid(hourEnd, minuteAt - hourEnd) : QStringLiteral(":");
    const int designatorAt = fmt.indexOf(QRegularExpression("%[pP]"));
    items.designatorPosition = (designatorAt >= 0 && designatorAt < hourAt) ? "1" : "0";
    return items;
}

void reloadTimeSettings() { setTimeSettings(TimeSettings::fromItems(readLocaleTimeItems())); }

TimeSettings currentTimeSettings() {
    {
        std::lock_guard lock(settingsMutex);
        if (loaded)
            return current;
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

QString localTimeText() { return formatTimeText(QTime::currentTime(), currentTimeSettings()); }

} // namespace dovarin
