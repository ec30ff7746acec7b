/*
 * Defines the media logging category, with debug messages off by default.
 */
#include "media/MediaLog.h"

namespace dovarin {
Q_LOGGING_CATEGORY(lcMedia, "dovarin.media", QtInfoMsg)
} // namespace dovarin
