/*
 * Opens sound files through libsndfile and hands them out in blocks of 16-bit samples, rejecting
 * unusable formats up front so that later code can divide by the rate and size buffers by the
 * channel count.
 */
#include "media/SoundFile.h"

#include <pulse/sample.h>

namespace dovarin {

namespace {

constexpr int kChunkFrames = 2048;

} // namespace

std::optional<SoundData> openSound(const std::string& path) {
    SoundData sound;
    sound.file.reset(sf_open(path.c_str(), SFM_READ, &sound.info));
    if (!sound.file) return std::nullopt;
    if (sound.info.channels < 1 || sound.info.channels > static_cast<int>(PA_CHANNELS_MAX))
        return std::nullopt;
    if (sound.info.samplerate < 1 || static_cast<unsigned>(sound.info.samplerate) > PA_RATE_MAX)
        return std::nullopt;
    if (sound.info.frames <= 0) return std::nullopt;
    // Float files read as 16-bit would wrap around on samples beyond full scale.
    sf_command(sound.file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return sound;
}

sf_count_t readFrames(SoundData& sound, std::vector<short>& buffer) {
    // Stereo needs 2048 * 2 = 4096 shorts. The buffer keeps that size even when the last block is
    // shorter, so callers must go by the returned count.
    buffer.resize(static_cast<size_t>(kChunkFrames) * sound.info.channels);
    return sf_readf_short(sound.file.get(), buffer.data(), kChunkFrames);
}

} // namespace dovarin
