#include "media/AlsaPlayer.h"

#include "core/LogLimit.h"
#include "media/MediaLog.h"

#include <alsa/asoundlib.h>

namespace dovarin {

namespace {

constexpr unsigned kAlsaLatencyUs = 100'000;

// alsa-lib writes its diagnostics to stderr unless told otherwise; a cue never reports anything.
void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}

// The sound card refused a cue: said once in a while, since every cue would say it again.
void warnFailed(const char* step, int err) {
    static LogLimit failures(std::chrono::seconds(10));
    if (long heldBack = 0; failures.pass(heldBack))
        qCWarning(lcMedia, "the sound card did not play a cue: %s %s%s", step, snd_strerror(err),
                  heldBackNote(heldBack).c_str());
}

// Writes every frame of `sound`; 0, or the error when the device fails and cannot recover.
int writeAll(snd_pcm_t* pcm, SoundData& sound) {
    const unsigned channels = static_cast<unsigned>(sound.info.channels);
    std::vector<short> buffer;
    for (;;) {
        const sf_count_t frames = readFrames(sound, buffer);
        if (frames <= 0) return 0;
        const short* data = buffer.data();
        snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>(frames);
        while (left > 0) {
            snd_pcm_sframes_t written = snd_pcm_writei(pcm, data, left);
            if (written < 0) written = snd_pcm_recover(pcm, static_cast<int>(written), 1);
            if (written < 0) return static_cast<int>(written);
            data += static_cast<size_t>(written) * channels;
            left -= static_cast<snd_pcm_uframes_t>(written);
        }
    }
}

} // namespace

bool playThroughAlsa(SoundData& sound) {
    // Once, by a guarded static rather than std::call_once, whose thread-local state built
    // position-independent (as QtCore asks) makes the program link the dynamic loader itself.
    [[maybe_unused]] static const bool silenced = [] {
        snd_lib_error_set_handler(&silentAlsaError);
        return true;
    }();

    snd_pcm_t* pcm = nullptr;
    // Opened non-blocking so a device held by another program fails at once instead of waiting for it.
    if (const int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); err < 0) {
        warnFailed("open:", err);
        return false;
    }
    const unsigned channels = static_cast<unsigned>(sound.info.channels);
    int err = snd_pcm_nonblock(pcm, 0);
    if (err >= 0)
        err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels,
                                 static_cast<unsigned>(sound.info.samplerate), 1, kAlsaLatencyUs);
    if (err < 0) {
        warnFailed("set-up:", err);
        snd_pcm_close(pcm);
        return false;
    }
    err = writeAll(pcm, sound);
    if (err == 0)
        snd_pcm_drain(pcm);
    else
        warnFailed("write:", err);
    snd_pcm_close(pcm);
    return err == 0;
}

} // namespace dovarin
