// Inbox growth: the cost of one message appended to the real window's inbox (the line and
// its empty line, as the server's hand-over does) with 0, 100,000 and 1,000,000 messages
// already there, and the memory each stored message takes.
//
// Runs on Qt's offscreen platform with the main window shown. Prints RESULT lines.
#include "BenchUtil.h"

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

void Prefill(QPlainTextEdit& inbox, int messages) {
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

Costs TimeAppends(QPlainTextEdit& inbox, int count) {
    std::vector<double> append, withPaint;
    append.reserve(count);
    withPaint.reserve(count);
    for (int i = 0; i < count; ++i) {
        const auto t0 = bench::Clock::now();
        dovarin::appendInboxMessage(inbox, kMessage);
        const auto t1 = bench::Clock::now();
        QCoreApplication::processEvents();
        const auto t2 = bench::Clock::now();
        append.push_back(bench::Micros(t1 - t0));
        withPaint.push_back(bench::Micros(t2 - t0));
    }
    return {bench::Median(append), bench::Median(withPaint)};
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QApplication::setApplicationName("Dovarin");
    const int samples = argc > 1 ? std::atoi(argv[1]) : 2000;

    auto* window = new dovarin::MainWindow;
    auto* about = new dovarin::AboutWindow(window);
    auto* howToUse = new dovarin::HowToUseWindow(window);
    window->setHelpWindows(about, howToUse);
    window->show();
    QCoreApplication::processEvents();
    QPlainTextEdit& inbox = *window->findChild<QPlainTextEdit*>("inbox");

    // Warm the paths once so the first measured size pays no first-use costs.
    TimeAppends(inbox, 200);

    // bench_inbox [samples [size...]]: the sizes default to 0, 100,000 and 1,000,000.
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {0, 100000, 1000000};

    for (const int size : sizes) {
        Prefill(inbox, 0);
        const long before = bench::RssKiB();
        const auto t0 = bench::Clock::now();
        Prefill(inbox, size);
        const double prefillS = bench::Seconds(bench::Clock::now() - t0);
        const long after = bench::RssKiB();
        const Costs c = TimeAppends(inbox, samples);
        const std::string key = "inbox." + std::to_string(size);
        bench::Result(key + ".append_us", c.appendUs, "us");
        bench::Result(key + ".append_paint_us", c.appendPaintUs, "us");
        bench::Result(key + ".blocks", inbox.document()->blockCount(), "blocks");
        bench::Result(key + ".prefill_s", prefillS, "s");
        if (size > 0) bench::Result(key + ".bytes_per_message", (after - before) * 1024.0 / size, "B");
    }

    delete howToUse;
    delete about;
    delete window;
    return 0;
}
