#include "ui/Inbox.h"

#include <QPlainTextEdit>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace dovarin {

void AppendInboxLine(QPlainTextEdit& inbox, const QString& line) {
    QTextDocument* doc = inbox.document();
    // The inbox only ever grows: undo steps would keep a second copy of every message.
    if (doc->isUndoRedoEnabled()) doc->setUndoRedoEnabled(false);
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    // Each line begins on the empty last line and ends with a line break.
    if (end.block().length() > 1) end.insertBlock();
    end.insertText(line);
    end.insertBlock();
    end.endEditBlock();
    inbox.setTextCursor(end);
}

} // namespace dovarin
