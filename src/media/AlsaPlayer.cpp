#include "media/AlsaPlayer.h"

#include <alsa/asoundlib.h>

#include <mutex>

namespace dovarin {

namespace {

constexpr unsigned kAlsaLatencyUs = 100'000;

// alsa-lib writes its diagnostics to stderr unless told otherwise; a cue never reports anything.
void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Writes every frame of `sound`; false when the device fails and cannot recover.
bool writeAll(snd_pcm_t* pcm, SoundData& sound) {
    const unsigned channels = static_cast<unsigned>(sound.info.channels);
    std::vector<short> buffer;
    for (;;) {
        const sf_count_t frames = readFrames(sound, buffer);
        if (frames <= 0) return true;
        const short* data = buffer.data();
        snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>(frames);
        while (left > 0) {
            snd_pcm_sframes_t written = snd_pcm_writei(pcm, data, left);
            if (written < 0) written = snd_pcm_recover(pcm, static_cast<int>(written), 1);
            if (written < 0) return false;
            data += static_cast<size_t>(written) * channels;
            left -= static_cast<snd_pcm_uframes_t>(written);
        }
    }
}

} // namespace

bool playThroughAlsa(SoundData& sound) {
    static std::once_flag silenced;
    std::call_once(silenced, [] { snd_lib_error_set_handler(&silentAlsaError); });

    snd_pcm_t* pcm = nullptr;
    // Opened non-blocking so a device held by another program fails at once instead of waiting for it.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
    const unsigned channels = static_cast<unsigned>(sound.info.channels);
    if (snd_pcm_nonblock(pcm, 0) < 0 ||
        snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels,
                           static_cast<unsigned>(sound.info.samplerate), 1, kAlsaLatencyUs) < 0) {
        snd_pcm_close(pcm);
        return false;
    }
    const bool written = writeAll(pcm, sound);
    if (written) snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    return written;
}

} // namespace dovarin
