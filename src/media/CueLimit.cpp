#include "media/CueLimit.h"

#include <atomic>

namespace dovarin {

namespace {

// Cues playing now, bounded: the others return at once, unplayed.
std::atomic<int> cuesPlaying{0};

} // namespace

CueSlot::CueSlot() : taken_(cuesPlaying.fetch_add(1) < kMaxCuesPlaying) {
    if (!taken_) --cuesPlaying;
}

CueSlot::~CueSlot() {
    if (taken_) --cuesPlaying;
}

} // namespace dovarin
