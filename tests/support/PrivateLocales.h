#pragma once

// Locales built with localedef from the system's locale sources (package locales) into a private
// directory, and found through LOCPATH: no root and no installed locale is needed.

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <locale.h>

class PrivateLocales {
public:
    // Builds each locale ("ja_JP") as its UTF-8 variant ("ja_JP.UTF-8") and points LOCPATH at
    // them. Returns the names of those built.
    QStringList build(const QStringList& names) {
        QStringList built;
        if (!dir_.isValid()) return built;
        for (const QString& name : names) {
            QProcess localedef;
            localedef.start("localedef", {"-i", name, "-f", "UTF-8", dir_.filePath(name + ".UTF-8")});
            // Exit code 1 reports warnings only; the locale is written all the same.
            if (localedef.waitForFinished(120000) && localedef.exitStatus() == QProcess::NormalExit &&
                localedef.exitCode() <= 1)
                built << name;
        }
        qputenv("LOCPATH", dir_.path().toLocal8Bit());
        return built;
    }

    // True when the C library loads the locale's time settings (from LOCPATH or the system).
    static bool loads(const QByteArray& locale) {
        locale_t loc = newlocale(LC_TIME_MASK, locale.constData(), nullptr);
        if (loc) freelocale(loc);
        return loc != nullptr;
    }

private:
    QTemporaryDir dir_;
};
