#include "media/SoundCue.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#include <sndfile.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#ifndef DOVARIN_SOUND_DIR
#error "DOVARIN_SOUND_DIR must name the installed cue folder"
#endif

namespace dovarin {

namespace {

constexpr int kChunkFrames = 2048;
// Small enough that a call lasts about as long as its sound, large enough not to underrun on a busy desktop.
constexpr pa_usec_t kPulseLatencyUs = 50'000;
constexpr unsigned kAlsaLatencyUs = 100'000;
// A live server answers in milliseconds; this only caps a server that accepted the socket and then hung.
constexpr auto kServerProbeTimeout = std::chrono::milliseconds(2000);

struct SndFileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;

struct SoundData {
    SndFilePtr file;
    SF_INFO info{};
};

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

// Reads the next block of interleaved 16-bit frames; returns the frame count, 0 at the end.
sf_count_t readFrames(SoundData& sound, std::vector<short>& buffer) {
    buffer.resize(static_cast<size_t>(kChunkFrames) * sound.info.channels);
    return sf_readf_short(sound.file.get(), buffer.data(), kChunkFrames);
}

// Finds a running sound server without ever starting one. pa_simple has no way to turn off autospawn,
// so we connect once with the asynchronous API, then hand the simple API the exact server we found:
// an explicit server never triggers autospawn. Returns nothing when no server answers in time.
std::optional<std::string> findPulseServer() {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return std::nullopt;
    std::optional<std::string> server;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Dovarin");
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + kServerProbeTimeout;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                if (const char* name = pa_context_get_server(context)) server = name;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return server;
}

void playThroughPulse(const std::string& server, SoundData& sound) {
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_S16NE;
    sampleFormat.rate = static_cast<uint32_t>(sound.info.samplerate);
    sampleFormat.channels = static_cast<uint8_t>(sound.info.channels);
    if (!pa_sample_spec_valid(&sampleFormat)) return;

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kPulseLatencyUs, &sampleFormat));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);

    int error = 0;
    pa_simple* stream = pa_simple_new(server.c_str(), "Dovarin", PA_STREAM_PLAYBACK, nullptr, "cue", &sampleFormat,
                                      nullptr, &attr, &error);
    if (!stream) return;
    std::vector<short> buffer;
    const size_t frameBytes = pa_frame_size(&sampleFormat);
    bool ok = true;
    while (ok) {
        const sf_count_t frames = readFrames(sound, buffer);
        if (frames <= 0) break;
        ok = pa_simple_write(stream, buffer.data(), static_cast<size_t>(frames) * frameBytes, &error) >= 0;
    }
    if (ok) pa_simple_drain(stream, &error);
    pa_simple_free(stream);
}

// alsa-lib writes its diagnostics to stderr unless told otherwise; a cue never reports anything.
void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}

void playThroughAlsa(SoundData& sound) {
    static std::once_flag silenced;
    std::call_once(silenced, [] { snd_lib_error_set_handler(&silentAlsaError); });

    snd_pcm_t* pcm = nullptr;
    // Opened non-blocking so a device held by another program fails at once instead of waiting for it.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return;
    const unsigned channels = static_cast<unsigned>(sound.info.channels);
    if (snd_pcm_nonblock(pcm, 0) < 0 ||
        snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels,
                           static_cast<unsigned>(sound.info.samplerate), 1, kAlsaLatencyUs) < 0) {
        snd_pcm_close(pcm);
        return;
    }
    std::vector<short> buffer;
    bool ok = true;
    while (ok) {
        const sf_count_t frames = readFrames(sound, buffer);
        if (frames <= 0) break;
        const short* data = buffer.data();
        snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>(frames);
        while (left > 0) {
            snd_pcm_sframes_t written = snd_pcm_writei(pcm, data, left);
            if (written < 0) written = snd_pcm_recover(pcm, static_cast<int>(written), 1);
            if (written < 0) {
                ok = false;
                break;
            }
            data += static_cast<size_t>(written) * channels;
            left -= static_cast<snd_pcm_uframes_t>(written);
        }
    }
    if (ok) snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
}

std::mutex hookMutex;
CueHook cueHook;

} // namespace

const char* cueName(Cue cue) {
    switch (cue) {
    case Cue::Connected:
        return "connected";
    case Cue::Disconnected:
        return "disconnected";
    case Cue::Sent:
        return "sent";
    case Cue::Received:
        return "received";
    }
    return "";
}

std::string soundFolder() {
    return DOVARIN_SOUND_DIR;
}

std::string cuePath(Cue cue) {
    return soundFolder() + cueName(cue) + ".wav";
}

void playSoundFile(const std::string& path) {
    std::optional<SoundData> sound = openSound(path);
    if (!sound) return;
    if (const std::optional<std::string> server = findPulseServer())
        playThroughPulse(*server, *sound);
    else
        playThroughAlsa(*sound);
}

void playCue(Cue cue) {
    CueHook hook;
    {
        std::lock_guard lock(hookMutex);
        hook = cueHook;
    }
    if (hook)
        hook(cue);
    else
        playSoundFile(cuePath(cue));
}

void setCueHook(CueHook hook) {
    std::lock_guard lock(hookMutex);
    cueHook = std::move(hook);
}

} // namespace dovarin
