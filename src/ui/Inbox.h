#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QPlainTextEdit;
class QString;

namespace dovarin {

// `line` as the inbox shows it: a CR as ␍ and a NUL as ␀, so that it stays one line and whole.
QString inboxLineText(const QString& line);

// `line` marked as the start of a message whose end never came (the connection was cut under
// it): "[message coupé] " before it, so that a notification cut short keeps the mark, and "…"
// where it stops.
QString cutLineText(const QString& line);

// Appends a message to the inbox as it shows them: its line, then an empty line, at the end and
// as plain text (nothing in it is interpreted), in one edit with one move of the insertion
// point to the end, which drops the user's selection. The cost does not grow with the inbox.
void appendInboxMessage(QPlainTextEdit& inbox, const QString& line);

// Repaints the inbox at most once a period while lines keep arriving. Painting a screen of long
// lines costs more than appending them, and while it runs the rest of the window waits, a key
// typed in another field among it. The first line after a quiet period shows at once; the others
// show together at the end of the period.
class InboxPaintThrottle : public QObject {
    Q_OBJECT
public:
    InboxPaintThrottle(QPlainTextEdit& inbox, int periodMs);

    // Call after each append.
    void appended();

private:
    void flush();

    QPlainTextEdit& inbox_;
    int periodMs_;
    QElapsedTimer sincePaint_;
    QTimer flushTimer_;
};

} // namespace dovarin
