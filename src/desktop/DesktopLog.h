#pragma once

#include <QLoggingCategory>

// The log of the desktop layer, "dovarin.desktop": failures as warnings with the system's error and the
// addresses involved, the lifecycle as debug lines (off unless QT_LOGGING_RULES turns them on).
// Never a peer's text or a message: a line could forge log entries, and what users write is theirs.
namespace dovarin {
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)
} // namespace dovarin
