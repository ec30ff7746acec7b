#include "ui/Inbox.h"

#include "ui/Announcer.h"

#include <QPlainTextEdit>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <initializer_list>

namespace dovarin {

// A line the reader returned stays one inbox line, and every character in it stays visible: a CR
// would start a new paragraph, and a NUL would end the text for screen readers and for programs
// that paste C strings. Both show as their control-picture symbols instead.
QString inboxLineText(const QString& line) {
    QString text = line;
    text.replace(QChar(u'\r'), QChar(0x240D)); // ␍
    text.replace(QChar(u'\0'), QChar(0x2400)); // ␀
    return text;
}

QString cutLineText(const QString& line) {
    return QStringLiteral("[message coupé] ") + line + QChar(0x2026);
}

namespace {

void append(QPlainTextEdit& inbox, std::initializer_list<QString> lines) {
    QTextDocument* doc = inbox.document();
    // The inbox only ever grows: undo steps would keep a second copy of every message.
    if (doc->isUndoRedoEnabled()) doc->setUndoRedoEnabled(false);
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    for (const QString& line : lines) {
        // Each line begins on the empty last line and ends with a line break.
        if (end.block().length() > 1) end.insertBlock();
        end.insertText(inboxLineText(line));
        end.insertBlock();
    }
    end.endEditBlock();
    inbox.setTextCursor(end);
}

} // namespace

void appendInboxMessage(QPlainTextEdit& inbox, const QString& line) {
    append(inbox, {line, QString()});
    Announcer::of(&inbox)->lineArrived(inboxLineText(line)); // heard wherever the focus is
}

InboxPaintThrottle::InboxPaintThrottle(QPlainTextEdit& inbox, int periodMs)
    : QObject(&inbox), inbox_(inbox), periodMs_(periodMs) {
    flushTimer_.setSingleShot(true);
    connect(&flushTimer_, &QTimer::timeout, this, [this] { flush(); });
}

void InboxPaintThrottle::appended() {
    if (flushTimer_.isActive()) return; // already held until the end of the period
    if (sincePaint_.isValid() && sincePaint_.elapsed() < periodMs_) {
        inbox_.viewport()->setUpdatesEnabled(false);
        flushTimer_.start(periodMs_ - int(sincePaint_.elapsed()));
        return;
    }
    sincePaint_.start();
}

void InboxPaintThrottle::flush() {
    inbox_.viewport()->setUpdatesEnabled(true); // repaints the whole view once
    sincePaint_.start();
}

} // namespace dovarin
