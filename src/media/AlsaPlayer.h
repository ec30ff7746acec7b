#pragma once

#include "media/SoundFile.h"

namespace dovarin {

// Plays `sound` to its end on ALSA's default device, on the calling thread. False when the device
// is busy or absent, refuses the format, or fails midway. Prints nothing.
bool playThroughAlsa(SoundData& sound);

} // namespace dovarin
