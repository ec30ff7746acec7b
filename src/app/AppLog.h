#pragma once

#include <QLoggingCategory>

// The log of start-up and shut-down, "dovarin.app": what the program could not set up for its
// own end (a signal that would then end it at once).
namespace dovarin {
Q_DECLARE_LOGGING_CATEGORY(lcApp)
} // namespace dovarin
