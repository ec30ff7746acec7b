#pragma once

#include <QLoggingCategory>

// The log of the client layer, "dovarin.client": where the client half stands (each change of
// state as a debug line, a refused one as a warning) and the threads its steps run on. Never a
// message or a name a LAN host announced.
namespace dovarin {
Q_DECLARE_LOGGING_CATEGORY(lcClient)
} // namespace dovarin
