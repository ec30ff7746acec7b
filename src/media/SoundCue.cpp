#include "media/SoundCue.h"

#include "core/AppInfo.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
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
constexpr pa_usec_t kServerConnectTimeoutUs = 2 * PA_USEC_PER_SEC;
// After a server failed to answer, cues go without it for this long instead of each waiting again.
constexpr pa_usec_t kServerRetryDelayUs = 5 * PA_USEC_PER_SEC;
// A cue may take this much longer than its sound (stream set-up, latency, a busy server).
constexpr pa_usec_t kStreamMarginUs = 2 * PA_USEC_PER_SEC;
// Cues that may play at once; one more returns at once without playing.
constexpr int kMaxCuesPlaying = 8;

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

#if defined(__SANITIZE_THREAD__)
#define DOVARIN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DOVARIN_TSAN 1
#endif
#endif
#ifdef DOVARIN_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

// The loop's lock is taken inside libpulse, whose calls ThreadSanitizer is told to ignore (its
// lock-free packet lists would look racy); these tell it what that lock orders in our code.
// There is one loop in the program, so one fixed address stands for its lock.
[[maybe_unused]] char loopLock;
void lockTaken() {
#ifdef DOVARIN_TSAN
    __tsan_acquire(&loopLock);
#endif
}
void lockGiven() {
#ifdef DOVARIN_TSAN
    __tsan_release(&loopLock);
#endif
}

// A callback on the loop's thread, which holds the lock while it runs.
struct InLoop {
    InLoop() { lockTaken(); }
    ~InLoop() { lockGiven(); }
    InLoop(const InLoop&) = delete;
    InLoop& operator=(const InLoop&) = delete;
};

// The one connection to the sound server, shared by every cue of the program; each cue is a
// stream on it. A connection per cue lets a busy chat use up the server's client slots and
// this process's descriptors, and breaks the desktop's sound for everyone else.
//
// Everything here runs under the loop's lock. Callbacks run on the loop's thread with the lock
// held and wake the waiting cue threads. Every wait is bounded by a time event, so a server
// that stops answering costs one bounded wait, and none after it for a while (the back-off).
class SoundServer {
public:
    enum class Outcome { Played, NoServer, Failed };

    static SoundServer& instance() {
        // Never destroyed: peer threads may still be playing while the program exits.
        static SoundServer* server = new SoundServer;
        return *server;
    }

    // Plays to the end on the calling thread. NoServer: none was found (nothing listens), so
    // another output may be tried. Failed: one was found but did not play the cue.
    Outcome play(SoundData& sound, const std::string& title) {
        if (!loop_) return Outcome::Failed;
        Lock lock(loop_);
        bool absent = false;
        pa_context* context = readyContext(absent);
        if (!context) return absent ? Outcome::NoServer : Outcome::Failed;
        return playOn(context, sound, title);
    }

    void forget() {
        if (!loop_) return;
        Lock lock(loop_);
        dropContext();
        down_ = Down::None;
    }

private:
    enum class Down { None, Absent, Dead };

    struct Lock {
        explicit Lock(pa_threaded_mainloop* l) : loop(l) {
            pa_threaded_mainloop_lock(loop);
            lockTaken();
        }
        ~Lock() {
            lockGiven();
            pa_threaded_mainloop_unlock(loop);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        pa_threaded_mainloop* loop;
    };

    // Wakes every waiting cue thread at `at` (PulseAudio's monotonic clock), so that a wait
    // checks its deadline even when the server stays silent.
    class Alarm {
    public:
        Alarm(pa_context* context, pa_threaded_mainloop* loop, pa_usec_t at)
            : api_(pa_threaded_mainloop_get_api(loop)),
              event_(pa_context_rttime_new(context, at, &Alarm::ring, loop)) {}
        ~Alarm() {
            if (event_) api_->time_free(event_);
        }
        Alarm(const Alarm&) = delete;
        Alarm& operator=(const Alarm&) = delete;
        explicit operator bool() const { return event_ != nullptr; }

    private:
        static void ring(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        }
        pa_mainloop_api* api_;
        pa_time_event* event_;
    };

    SoundServer() {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }

    // Until a callback signals; the lock is given up meanwhile.
    void wait() {
        lockGiven();
        pa_threaded_mainloop_wait(loop_);
        lockTaken();
    }

    static void contextChanged(pa_context* context, void* self) {
        auto* server = static_cast<SoundServer*>(self);
        const InLoop inLoop;
        if (pa_context_get_state(context) == PA_CONTEXT_READY) {
            server->everReady_ = true;
            server->cancelConnectAlarm();
        }
        pa_threaded_mainloop_signal(server->loop_, 0);
    }

    // The connect bound, on the loop's thread: an unanswered attempt is ended, which wakes
    // every cue waiting for it.
    static void connectExpired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* server = static_cast<SoundServer*>(self);
        const InLoop inLoop;
        server->cancelConnectAlarm();
        if (server->context_ && pa_context_get_state(server->context_) != PA_CONTEXT_READY) {
            server->connectExpired_ = true;
            pa_context_disconnect(server->context_);
        }
        pa_threaded_mainloop_signal(server->loop_, 0);
    }

    void cancelConnectAlarm() {
        if (!connectAlarm_) return;
        pa_threaded_mainloop_get_api(loop_)->time_free(connectAlarm_);
        connectAlarm_ = nullptr;
    }

    void dropContext() {
        cancelConnectAlarm();
        if (!context_) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    void backOff(Down why) {
        dropContext();
        down_ = why;
        retryAt_ = pa_rtclock_now() + kServerRetryDelayUs;
    }

    // The ready connection, opened when needed. Null when there is none; `absent` then says
    // that no server was found at all, as opposed to one that failed or did not answer.
    pa_context* readyContext(bool& absent) {
        for (;;) {
            if (context_) {
                const pa_context_state_t state = pa_context_get_state(context_);
                if (state == PA_CONTEXT_READY) return context_;
                if (PA_CONTEXT_IS_GOOD(state)) {
                    // Being opened, by this cue or another; the connect bound ends the wait.
                    wait();
                    continue;
                }
                if (everReady_) {
                    // It worked, then broke (the server restarted, say): open it again.
                    dropContext();
                    continue;
                }
                const bool refused =
                    !connectExpired_ && pa_context_errno(context_) == PA_ERR_CONNECTIONREFUSED;
                backOff(refused ? Down::Absent : Down::Dead);
            }
            if (down_ != Down::None && pa_rtclock_now() < retryAt_) {
                absent = down_ == Down::Absent;
                return nullptr;
            }
            down_ = Down::None;
            if (!open()) {
                absent = down_ == Down::Absent;
                return nullptr;
            }
        }
    }

    bool open() {
        // Who plays, for the mixer: Dovarin's own entry with its icon, apart from other programs.
        pa_proplist* about = pa_proplist_new();
        pa_proplist_sets(about, PA_PROP_APPLICATION_NAME, "Dovarin");
        pa_proplist_sets(about, PA_PROP_APPLICATION_ID, kAppId);
        pa_proplist_sets(about, PA_PROP_APPLICATION_ICON_NAME, kAppId);
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Dovarin", about);
        pa_proplist_free(about);
        if (!context_) {
            backOff(Down::Dead);
            return false;
        }
        everReady_ = false;
        connectExpired_ = false;
        pa_context_set_state_callback(context_, &SoundServer::contextChanged, this);
        // Never starts a server: a cue only uses one that is already running.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            backOff(Down::Absent);
            return false;
        }
        connectAlarm_ = pa_context_rttime_new(context_, pa_rtclock_now() + kServerConnectTimeoutUs,
                                              &SoundServer::connectExpired, this);
        if (!connectAlarm_) {
            backOff(Down::Dead);
            return false;
        }
        return true;
    }

    static void streamChanged(pa_stream*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void streamWritable(pa_stream*, size_t, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    struct Drain {
        pa_threaded_mainloop* loop;
        bool done = false;
    };
    static void drained(pa_stream*, int, void* drain) {
        auto* d = static_cast<Drain*>(drain);
        const InLoop inLoop;
        d->done = true;
        pa_threaded_mainloop_signal(d->loop, 0);
    }

    Outcome playOn(pa_context* context, SoundData& sound, const std::string& title) {
        pa_sample_spec sampleFormat{};
        sampleFormat.format = PA_SAMPLE_S16NE;
        sampleFormat.rate = static_cast<uint32_t>(sound.info.samplerate);
        sampleFormat.channels = static_cast<uint8_t>(sound.info.channels);
        if (!pa_sample_spec_valid(&sampleFormat)) return Outcome::Failed;

        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kPulseLatencyUs, &sampleFormat));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);

        // An event sound: the desktop lowers or mutes these by its own rules (a call, do not disturb).
        pa_proplist* about = pa_proplist_new();
        pa_proplist_sets(about, PA_PROP_MEDIA_ROLE, "event");
        pa_stream* stream =
            pa_stream_new_with_proplist(context, title.c_str(), &sampleFormat, nullptr, about);
        pa_proplist_free(about);
        if (!stream) return Outcome::Failed;
        pa_stream_set_state_callback(stream, &SoundServer::streamChanged, loop_);
        pa_stream_set_write_callback(stream, &SoundServer::streamWritable, loop_);
        const auto finish = [&](Outcome outcome) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            return outcome;
        };
        if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) <
            0)
            return finish(Outcome::Failed);

        // The whole cue, from opening its stream to the end of its drain, within its own length
        // plus a margin: a server that goes silent midway fails this cue, it does not hold it.
        const pa_usec_t length = static_cast<pa_usec_t>(sound.info.frames) * PA_USEC_PER_SEC /
                                 static_cast<pa_usec_t>(sound.info.samplerate);
        const pa_usec_t deadline = pa_rtclock_now() + length + kStreamMarginUs;
        const Alarm alarm(context, loop_, deadline);
        if (!alarm) return finish(Outcome::Failed);
        bool late = false;
        // Waits for the next callback; false once the stream has failed or the deadline passed.
        const auto waitOnce = [&] {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return false;
            if (pa_rtclock_now() >= deadline) {
                late = true;
                return false;
            }
            wait();
            return true;
        };

        bool ok = true;
        while (ok && pa_stream_get_state(stream) != PA_STREAM_READY)
            ok = waitOnce();

        std::vector<short> buffer;
        const size_t frameBytes = pa_frame_size(&sampleFormat);
        const char* data = nullptr;
        size_t left = 0;
        while (ok) {
            if (left == 0) {
                const sf_count_t frames = readFrames(sound, buffer);
                if (frames <= 0) break;
                data = reinterpret_cast<const char*>(buffer.data());
                left = static_cast<size_t>(frames) * frameBytes;
            }
            const size_t writable = pa_stream_writable_size(stream);
            if (writable == static_cast<size_t>(-1)) {
                ok = false;
            } else if (writable < frameBytes) {
                ok = waitOnce();
            } else {
                const size_t n = std::min(left, writable - writable % frameBytes);
                ok = pa_stream_write(stream, data, n, nullptr, 0, PA_SEEK_RELATIVE) >= 0;
                data += n;
                left -= n;
            }
        }
        if (ok) {
            Drain drain{loop_};
            pa_operation* operation = pa_stream_drain(stream, &SoundServer::drained, &drain);
            ok = operation != nullptr;
            while (ok && !drain.done)
                ok = waitOnce();
            if (operation) {
                if (!drain.done) pa_operation_cancel(operation);
                pa_operation_unref(operation);
            }
        }
        const Outcome outcome = finish(ok ? Outcome::Played : Outcome::Failed);
        // Ready, then silent: a dead server. The next cues do not wait for it as well.
        if (late) backOff(Down::Dead);
        return outcome;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* connectAlarm_ = nullptr;
    bool everReady_ = false;      // the current connection has been ready
    bool connectExpired_ = false; // the current connection was ended at the connect bound
    Down down_ = Down::None;      // why there is no connection, during the back-off
    pa_usec_t retryAt_ = 0;
};

// Cues playing now, bounded: the others return at once, unplayed.
std::atomic<int> cuesPlaying{0};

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

namespace {
std::function<std::string(Cue)>& cueTitles() {
    static std::function<std::string(Cue)> titles;
    return titles;
}
} // namespace

void setCueTitles(std::function<std::string(Cue)> titles) {
    cueTitles() = std::move(titles);
}

std::string cueTitle(Cue cue) {
    return cueTitles() ? cueTitles()(cue) : std::string();
}

std::string soundFolder() {
    return DOVARIN_SOUND_DIR;
}

std::string cuePath(Cue cue) {
    return soundFolder() + cueName(cue) + ".wav";
}

void playSoundFile(const std::string& path, const std::string& title) {
    // The slot first: a cue turned away opens nothing, not even its file.
    if (cuesPlaying.fetch_add(1) >= kMaxCuesPlaying) {
        --cuesPlaying;
        return;
    }
    struct Slot {
        ~Slot() { --cuesPlaying; }
    } slot;
    std::optional<SoundData> sound = openSound(path);
    if (!sound) return;
    // ALSA's default device only when no sound server is running at all: on a PulseAudio or
    // PipeWire desktop that device leads to the same server, and would wait on it again.
    const std::string streamTitle = title.empty() ? path.substr(path.find_last_of('/') + 1) : title;
    if (SoundServer::instance().play(*sound, streamTitle) == SoundServer::Outcome::NoServer)
        playThroughAlsa(*sound);
}

void forgetSoundServer() {
    SoundServer::instance().forget();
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
        playSoundFile(cuePath(cue), cueTitle(cue));
}

void setCueHook(CueHook hook) {
    std::lock_guard lock(hookMutex);
    cueHook = std::move(hook);
}

} // namespace dovarin
