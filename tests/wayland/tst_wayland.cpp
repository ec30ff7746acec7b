// The real main window on Qt's native "wayland" platform, against a headless Weston: it is
// exposed at its designed size, its clock ticks, it closes cleanly, and nothing warns on the way,
// though Wayland does not let it place itself at its fixed position.
//
// The compositor is the one scripts/test starts with scripts/weston-test-server; its socket comes
// in DOVARIN_TEST_WAYLAND, so the test never opens a window on the developer's own desktop.
// Without a compositor or without Qt's Wayland plugin every case is skipped with the reason.

#include "MainWindowFixture.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenuBar>
#include <QTest>
#include <QWindow>

#include <memory>
#include <optional>

namespace {

// The main window's client area as designed: both halves, under the menu bar.
constexpr QSize DesignedClientSize(672, 510);

// Empty when the test can run on Wayland; otherwise why it cannot.
QString unavailable;

QString waylandUnavailable(const QString& socket) {
    if (socket.isEmpty())
        return "no test compositor: DOVARIN_TEST_WAYLAND is not set (scripts/test starts Weston "
               "with scripts/weston-test-server when the weston package is installed)";
    if (!QFileInfo(socket).exists()) return "no Wayland compositor listens at " + socket;
    const QString plugin =
        QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqwayland-generic.so";
    if (!QFileInfo::exists(plugin))
        return "Qt's Wayland platform plugin is not installed (package qt6-wayland): " + plugin;
    return {};
}

// Warnings and worse that Qt or the program print while a case runs.
QStringList messages;
QtMessageHandler testlibHandler = nullptr;

void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) messages << text;
    testlibHandler(type, context, text);
}

} // namespace

class TestWayland : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!unavailable.isEmpty()) QSKIP(qPrintable(unavailable));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        testlibHandler = qInstallMessageHandler(record);
    }
    void cleanupTestCase() {
        if (testlibHandler) qInstallMessageHandler(testlibHandler);
    }
    void init() { messages.clear(); }

    void exposedAtDesignedSizeClockTicksClosesCleanly() {
        std::optional<MainWindowFixture> f(std::in_place, dovarin::machineServices(), false);
        dovarin::MainWindow* window = f->window;
        // As the program starts it: shown, then asked to be the active window.
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        // The compositor took the size the window asked for: the client area as designed, and
        // the menu bar above it. The surface has that size too.
        QCOMPARE(window->centralWidget()->size(), DesignedClientSize);
        QCOMPARE(window->size(), QSize(DesignedClientSize.width(),
                                       DesignedClientSize.height() + window->menuBar()->height()));
        QCOMPARE(window->windowHandle()->size(), window->size());
        QVERIFY(window->windowHandle()->isExposed());
        // Wayland ignores the fixed position, and must do so quietly.
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));

        auto* clock = window->findChild<QLabel*>("clockLabel");
        QVERIFY(clock);
        // Two changes a second apart: the clock keeps going, not just set once.
        const QString first = clock->text();
        QTRY_VERIFY_WITH_TIMEOUT(clock->text() != first, 3000);
        const QString second = clock->text();
        QTRY_VERIFY_WITH_TIMEOUT(clock->text() != second, 3000);

        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        QTRY_VERIFY(!window->windowHandle() || !window->windowHandle()->isExposed());
        f.reset();
        QCoreApplication::processEvents();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    }
};

int main(int argc, char* argv[]) {
    const QString socket = qEnvironmentVariable("DOVARIN_TEST_WAYLAND");
    unavailable = waylandUnavailable(socket);
    if (unavailable.isEmpty()) {
        // The compositor's own private runtime folder, and nothing from the caller's session.
        qputenv("XDG_RUNTIME_DIR", QFileInfo(socket).absolutePath().toLocal8Bit());
        qputenv("WAYLAND_DISPLAY", socket.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "wayland");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    TestWayland test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wayland.moc"
