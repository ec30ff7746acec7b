#pragma once

#include <QLoggingCategory>

// The log of the system layer, "dovarin.system": what this machine would not tell (its name, its
// interfaces, who holds a port), as warnings with the system's error.
namespace dovarin {
Q_DECLARE_LOGGING_CATEGORY(lcSystem)
} // namespace dovarin
