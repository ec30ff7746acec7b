// The installed program answers --help and --version, and refuses what it does not know, before
// any window exists: it runs here with no display and no platform chosen, where opening a window
// would abort.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void answersWithoutADisplay_data();
    void answersWithoutADisplay();
    void toolkitOptionWithItsValueAfterEquals_data();
    void toolkitOptionWithItsValueAfterEquals();
};

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

QProcessEnvironment withoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(name);
    return environment;
}

Run runProgram(const QStringList& arguments) {
    const QProcessEnvironment environment = withoutDisplay();
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(DOVARIN_PROGRAM, arguments);
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished();
        return {};
    }
    if (program.exitStatus() != QProcess::NormalExit) return {};
    return {program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
            QString::fromUtf8(program.readAllStandardError())};
}

const QString kVersion = QStringLiteral("dovarin " DOVARIN_VERSION "\n");
const QString kUsageStart = QStringLiteral("Usage : dovarin [OPTION]\n");

} // namespace

void TestCommandLine::answersWithoutADisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");   // the whole stdout, or its start when it is the usage
    QTest::addColumn<QString>("error"); // the first line of stderr

    QTest::newRow("--help") << QStringList{"--help"} << 0 << kUsageStart << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << kUsageStart << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << kVersion << "";
    QTest::newRow("-v") << QStringList{"-v"} << 0 << kVersion << "";
    // Qt's own options are the toolkit's business, and do not count as mistakes.
    QTest::newRow("beside Qt's options")
        << QStringList{"-qwindowgeometry", "+0+0", "-platform", "xcb", "--version"} << 0 << kVersion << "";
    QTest::newRow("help wins over a mistake")
        << QStringList{"--frobnicate", "--help"} << 0 << kUsageStart << "";
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << ""
                                    << QString::fromUtf8("dovarin : option inconnue « --frobnicate »");
    QTest::newRow("unknown single-dash option")
        << QStringList{"-x"} << 2 << "" << QString::fromUtf8("dovarin : option inconnue « -x »");
    QTest::newRow("an argument") << QStringList{"poste12"} << 2 << ""
                                 << QString::fromUtf8("dovarin : argument inattendu « poste12 »");
    QTest::newRow("a Qt option without its value")
        << QStringList{"-platform"} << 2 << ""
        << QString::fromUtf8("dovarin : valeur manquante après « -platform »");
}

void TestCommandLine::answersWithoutADisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, error);

    const Run run = runProgram(arguments);
    QCOMPARE(run.exitCode, exitCode);
    if (out == kUsageStart)
        QVERIFY2(run.out.startsWith(kUsageStart), qPrintable(run.out));
    else
        QCOMPARE(run.out, out);
    if (error.isEmpty()) {
        QCOMPARE(run.err, QString());
    } else {
        // The mistake, then the usage, on stderr only.
        QCOMPARE(run.err.section(u'\n', 0, 0), error);
        QVERIFY2(run.err.section(u'\n', 1).startsWith(kUsageStart), qPrintable(run.err));
    }
}

void TestCommandLine::toolkitOptionWithItsValueAfterEquals_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("-platform=offscreen") << QStringList{"-platform=offscreen"};
    QTest::newRow("--platform=offscreen") << QStringList{"--platform=offscreen"};
    QTest::newRow("beside another") << QStringList{"-qwindowtitle=essai", "-platform=offscreen"};
}

// Qt takes the value only as the next argument: the program passes the option on split in two, so
// the platform chosen is the one opened, not the default one that has no display here.
void TestCommandLine::toolkitOptionWithItsValueAfterEquals() {
    QFETCH(QStringList, arguments);
    QProcessEnvironment environment = withoutDisplay();
    // No desktop services: the joins say so in the log once the window exists.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/dovarin-test-session-bus");
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/dovarin-test-system-bus");
    environment.remove("QT_LOGGING_RULES");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(DOVARIN_PROGRAM, arguments);
    QVERIFY(program.waitForStarted(10000));
    QString err;
    QTRY_VERIFY_WITH_TIMEOUT(
        (err += QString::fromUtf8(program.readAllStandardError())).contains("system bus") ||
            program.state() == QProcess::NotRunning,
        20000);
    const bool ranItsWindow = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished(10000);
    QVERIFY2(ranItsWindow, qPrintable(err));
}

QTEST_GUILESS_MAIN(TestCommandLine)

#include "tst_commandline.moc"
