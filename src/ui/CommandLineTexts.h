#pragma once

#include <QString>

namespace dovarin {

// What `dovarin --help` prints: the program's usage, in French like every text it shows.
QString usageText();

// One line that names what was wrong on the command line, printed before the usage.
QString unknownOptionText(const QString& option);
QString unexpectedArgumentText(const QString& argument);
QString missingValueText(const QString& option);

} // namespace dovarin
