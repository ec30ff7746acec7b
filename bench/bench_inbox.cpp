// Inbox growth: the cost of one message appended to the real window's inbox (the line and
// its empty line, as the server's hand-over does) with 0, 100,000 and 1,000,000 messages
// already there, and the memory each stored message takes.
//
// Runs on Qt's offscreen platform with the main window shown. Prints RESULT lines.
#include "BenchUtil.h"

#include "app/MachineServices.h"
#include "ui/AboutWindow.h"
#include "ui/HowToUseWindow.h"
#include "ui/Inbox.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <cstdlib>

namespace {

const QString kMessage = QStringLiteral("POSTE-1 (14:05:09)>>> Bonjour, la réunion est à 15 heures.");

void prefill(QPlainTextEdit& inbox, int messages) {
    inbox.clear();
    if (messages == 0) return;
    QString text;
    text.reserve(static_cast<qsizetype>(messages) * (kMessage.size() + 2));
    for (int i = 0; i < messages; ++i) {
        text += kMessage;
        text += QLatin1String("\n\n");
    }
    // setPlainText leaves no trailing empty block of its own: the text above ends where the
    // next message begins, as in an inbox filled one message at a time.
    inbox.setPlainText(text);
    inbox.moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
}

struct Costs {
    double appendUs;
    double appendPaintUs;
};

Costs timeAppends(QPlainTextEdit& inbox, int count) {
    std::vector<double> append, withPaint;
    append.reserve(count);
    withPaint.reserve(count);
    for (int i = 0; i < count; ++i) {
        const auto t0 = bench::Clock::now();
        dovarin::appendInboxMessage(inbox, kMessage);
        const auto t1 = bench::Clock::now();
        QCoreApplication::processEvents();
        const auto t2 = bench::Clock::now();
        append.push_back(bench::micros(t1 - t0));
        withPaint.push_back(bench::micros(t2 - t0));
    }
    return {bench::median(append), bench::median(withPaint)};
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QApplication::setApplicationName("Dovarin");
    const int samples = argc > 1 ? std::atoi(argv[1]) : 2000;

    auto* window = new dovarin::MainWindow(dovarin::machineServices());
    auto* about = new dovarin::AboutWindow(window);
    auto* howToUse = new dovarin::HowToUseWindow(window);
    window->setHelpWindows(about, howToUse);
    window->show();
    QCoreApplication::processEvents();
    QPlainTextEdit& inbox = *window->findChild<QPlainTextEdit*>("inbox");

    // Warm the paths once so the first measured size pays no first-use costs.
    timeAppends(inbox, 200);

    // bench_inbox [samples [size...]]: the sizes default to 0, 100,000 and 1,000,000.
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {0, 100000, 1000000};

    for (const int size : sizes) {
        prefill(inbox, 0);
        const long before = bench::rssKiB();
        const auto t0 = bench::Clock::now();
        prefill(inbox, size);
        const double prefillS = bench::seconds(bench::Clock::now() - t0);
        const long after = bench::rssKiB();
        const Costs c = timeAppends(inbox, samples);
        const std::string key = "inbox." + std::to_string(size);
        bench::result(key + ".append_us", c.appendUs, "us");
        bench::result(key + ".append_paint_us", c.appendPaintUs, "us");
        bench::result(key + ".blocks", inbox.document()->blockCount(), "blocks");
        bench::result(key + ".prefill_s", prefillS, "s");
        if (size > 0) bench::result(key + ".bytes_per_message", (after - before) * 1024.0 / size, "B");
    }

    delete howToUse;
    delete about;
    delete window;
    return 0;
}
