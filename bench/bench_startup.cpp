// Start-up: from the process's start (its start time in /proc/self/stat) to the first painted
// frame of the main window, and the resident memory once the window sits idle.
//
//   bench_startup          starts exactly as the program does: QApplication, the application
//                          name, the time settings, the main, About and How-to-use windows,
//                          show, activate, focus
//   bench_startup --bare   the reference: a bare QApplication and an empty QWidget
//
// One run per process; scripts/bench runs each about ten times and takes the medians.
// Prints RESULT lines: startup.<kind>.first_paint_ms (from the process start; the kernel keeps
// that start in clock ticks, so it is as fine as 1/CLK_TCK), startup.<kind>.main_to_paint_ms
// (from main(), exact), startup.<kind>.idle_rss_kib.
#include "BenchUtil.h"
#include "app/Application.h"

#include "core/LocalTime.h"
#include "ui/AboutWindow.h"
#include "ui/HowToUseWindow.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Milliseconds since boot, on the clock the kernel's process start time uses.
double bootMs() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Field 22 of /proc/self/stat, the process's start in ticks since boot, in milliseconds.
double processStartMs() {
    std::ifstream in("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces: fields are counted after its closing parenthesis.
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        rest >> field;
    return std::stod(field) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Notes the end of the first paint event of `window` (or of any of its children), then
// reports once the event loop has finished that pass, so the frame has been flushed.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* window, const char* kind, double mainMs)
        : window_(window), kind_(kind), mainMs_(mainMs) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == window_) {
            seen_ = true;
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { report(); });
        }
        return false;
    }

private:
    void report() {
        const double now = bootMs();
        const std::string k = std::string("startup.") + kind_;
        bench::result(k + ".first_paint_ms", now - processStartMs(), "ms");
        bench::result(k + ".main_to_paint_ms", now - mainMs_, "ms");
        // Idle: give the window a second of nothing to do, then look at its memory.
        QTimer::singleShot(1000, this, [this, k] {
            bench::result(k + ".idle_rss_kib", static_cast<double>(bench::rssKiB()), "KiB");
            window_->close();
        });
    }

    QWidget* window_;
    const char* kind_;
    double mainMs_;
    bool seen_ = false;
};

int bare(int argc, char* argv[], double mainMs) {
    QApplication app(argc, argv);
    QWidget w;
    FirstPaint probe(&w, "bare", mainMs);
    w.show();
    return app.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    const double mainMs = bootMs();
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return bare(1, argv, mainMs);

    // The program's own start-up, watched from its first paint.
    std::unique_ptr<FirstPaint> probe;
    return dovarin::runApplication(argc, argv, [&](dovarin::MainWindow* window) {
        probe = std::make_unique<FirstPaint>(window, "dovarin", mainMs);
    });
}
