#pragma once

class QPlainTextEdit;
class QString;

namespace dovarin {

// Appends `line` to the inbox as a line of its own, at the end and as plain text: nothing in
// it is interpreted. The insertion point moves to the end, which drops the user's selection.
// The cost does not grow with the inbox.
void appendInboxLine(QPlainTextEdit& inbox, const QString& line);

// A message as the inbox shows it: its line, then an empty line, in one edit with one move
// of the insertion point.
void appendInboxMessage(QPlainTextEdit& inbox, const QString& line);

} // namespace dovarin
