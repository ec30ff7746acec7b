#pragma once

#include <sndfile.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dovarin {

struct SndFileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;

// A cue file opened for reading, with its format.
struct SoundData {
    SndFilePtr file;
    SF_INFO info{};
};

// Opens the sound file at `path`; nothing when it is missing, not a sound, has no frames, or has a
// channel count or rate that no output could take.
std::optional<SoundData> openSound(const std::string& path);

// Reads the next block of interleaved 16-bit frames into `buffer`; returns the frame count, 0 at
// the end.
sf_count_t readFrames(SoundData& sound, std::vector<short>& buffer);

} // namespace dovarin
