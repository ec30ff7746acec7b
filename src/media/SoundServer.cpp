#include "media/SoundServer.h"

#include "core/AppInfo.h"
#include "core/LogLimit.h"
#include "media/MediaLog.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace dovarin {

namespace {

// Small enough that a call lasts about as long as its sound, large enough not to underrun on a busy desktop.
constexpr pa_usec_t kPulseLatencyUs = 50'000;
// A live server answers in milliseconds; this only caps a server that accepted the socket and then hung.
constexpr pa_usec_t kServerConnectTimeoutUs = 2 * PA_USEC_PER_SEC;
// After a server failed to answer, cues go without it for this long instead of each waiting again.
constexpr pa_usec_t kServerRetryDelayUs = 5 * PA_USEC_PER_SEC;
// A cue may take this much longer than its sound (stream set-up, latency, a busy server).
constexpr pa_usec_t kStreamMarginUs = 2 * PA_USEC_PER_SEC;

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

void streamChanged(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}
void streamWritable(pa_stream*, size_t, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

struct Drain {
    pa_threaded_mainloop* loop;
    bool done = false;
};
void drained(pa_stream*, int, void* drain) {
    auto* d = static_cast<Drain*>(drain);
    const InLoop inLoop;
    d->done = true;
    pa_threaded_mainloop_signal(d->loop, 0);
}

// Ends a cue's stream: no more callbacks, disconnected, released.
struct StreamCloser {
    void operator()(pa_stream* stream) const {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};
using StreamPtr = std::unique_ptr<pa_stream, StreamCloser>;

pa_sample_spec sampleFormatOf(const SoundData& sound) {
    pa_sample_spec format{};
    format.format = PA_SAMPLE_S16NE;
    format.rate = static_cast<uint32_t>(sound.info.samplerate);
    format.channels = static_cast<uint8_t>(sound.info.channels);
    return format;
}

pa_usec_t lengthOf(const SoundData& sound) {
    return static_cast<pa_usec_t>(sound.info.frames) * PA_USEC_PER_SEC /
           static_cast<pa_usec_t>(sound.info.samplerate);
}

// The cause of a back-off for a wait that reached its bound.
std::string timedOut(const char* what, pa_usec_t bound) {
    char text[96];
    std::snprintf(text, sizeof text, "%s timed out, no answer within %.1f s", what,
                  static_cast<double>(bound) / PA_USEC_PER_SEC);
    return text;
}

} // namespace

SoundServer& SoundServer::instance() {
    static SoundServer* server = new SoundServer;
    return *server;
}

SoundServer::SoundServer() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

SoundServer::Outcome SoundServer::play(SoundData& sound, const std::string& title) {
    if (!loop_) return Outcome::Failed;
    Lock lock(loop_);
    bool absent = false;
    // Declared after the lock, so let go before it: the connection may be freed here.
    const ConnectionPtr connection = readyConnection(absent);
    if (!connection) return absent ? Outcome::NoServer : Outcome::Failed;
    return playOn(connection, sound, title);
}

void SoundServer::forget() {
    if (!loop_) return;
    Lock lock(loop_);
    dropConnection();
    down_ = Down::None;
    warned_ = Down::None;
}

// Until a callback signals; the lock is given up meanwhile.
void SoundServer::wait() {
    lockGiven();
    pa_threaded_mainloop_wait(loop_);
    lockTaken();
}

void SoundServer::contextChanged(pa_context* context, void* self) {
    auto* server = static_cast<SoundServer*>(self);
    const InLoop inLoop;
    // Only the current connection has this callback: it is taken off before one is closed.
    Connection& connection = *server->current_;
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        qCDebug(lcMedia) << "connected to the sound server";
        server->warned_ = Down::None;
        connection.everReady = true;
        server->cancelConnectAlarm();
    } else if (state == PA_CONTEXT_FAILED && connection.everReady) {
        // Said here, once, for every cue it ends: those cues say nothing more.
        qCWarning(lcMedia) << "the connection to the sound server broke:" << pa_strerror(pa_context_errno(context));
    }
    pa_threaded_mainloop_signal(server->loop_, 0);
}

// The connect bound, on the loop's thread: an unanswered attempt is ended, which wakes
// every cue waiting for it.
void SoundServer::connectExpired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* server = static_cast<SoundServer*>(self);
    const InLoop inLoop;
    server->cancelConnectAlarm();
    if (server->current_ && pa_context_get_state(server->current_->context) != PA_CONTEXT_READY) {
        server->current_->connectExpired = true;
        pa_context_disconnect(server->current_->context);
    }
    pa_threaded_mainloop_signal(server->loop_, 0);
}

void SoundServer::cancelConnectAlarm() {
    if (!connectAlarm_) return;
    pa_threaded_mainloop_get_api(loop_)->time_free(connectAlarm_);
    connectAlarm_ = nullptr;
}

// Ends the current connection's streams at once; cues still playing on it hold it until they
// return, so it is freed after the last of them.
void SoundServer::dropConnection() {
    cancelConnectAlarm();
    if (!current_) return;
    pa_context_set_state_callback(current_->context, nullptr, nullptr);
    pa_context_disconnect(current_->context);
    current_.reset();
}

void SoundServer::backOff(Down why, const std::string& cause) {
    // Once per change: cues keep coming while the server is away, and each would say the same.
    if (why != warned_) {
        if (why == Down::Absent)
            qCWarning(lcMedia) << "no sound server running, cues go to the sound card:" << cause.c_str();
        else
            qCWarning(lcMedia) << "the sound server failed or did not answer, cues go without it for a while:"
                               << cause.c_str();
        warned_ = why;
    }
    dropConnection();
    down_ = why;
    retryAt_ = pa_rtclock_now() + kServerRetryDelayUs;
}

// The ready connection, opened when needed. Null when there is none; `absent` then says
// that no server was found at all, as opposed to one that failed or did not answer.
SoundServer::ConnectionPtr SoundServer::readyConnection(bool& absent) {
    for (;;) {
        if (current_) {
            const pa_context_state_t state = pa_context_get_state(current_->context);
            if (state == PA_CONTEXT_READY) return current_;
            if (PA_CONTEXT_IS_GOOD(state)) {
                // Being opened, by this cue or another; the connect bound ends the wait.
                wait();
                continue;
            }
            if (current_->everReady) {
                // It worked, then broke (the server restarted, say): open it again.
                dropConnection();
                continue;
            }
            if (current_->connectExpired) {
                backOff(Down::Dead, timedOut("the connection", kServerConnectTimeoutUs));
            } else {
                const int error = pa_context_errno(current_->context);
                backOff(error == PA_ERR_CONNECTIONREFUSED ? Down::Absent : Down::Dead, pa_strerror(error));
            }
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

bool SoundServer::open() {
    // Who plays, for the mixer: Dovarin's own entry with its icon, apart from other programs.
    pa_proplist* about = pa_proplist_new();
    pa_proplist_sets(about, PA_PROP_APPLICATION_NAME, kAppName);
    pa_proplist_sets(about, PA_PROP_APPLICATION_ID, kAppId);
    pa_proplist_sets(about, PA_PROP_APPLICATION_ICON_NAME, kAppId);
    pa_context* context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kAppName, about);
    pa_proplist_free(about);
    if (!context) {
        backOff(Down::Dead, "cannot make a connection (out of memory?)");
        return false;
    }
    current_ = std::make_shared<Connection>(context);
    pa_context_set_state_callback(context, &SoundServer::contextChanged, this);
    // Never starts a server: a cue only uses one that is already running.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        backOff(Down::Absent, pa_strerror(pa_context_errno(context)));
        return false;
    }
    connectAlarm_ = pa_context_rttime_new(context, pa_rtclock_now() + kServerConnectTimeoutUs,
                                          &SoundServer::connectExpired, this);
    if (!connectAlarm_) {
        backOff(Down::Dead, "cannot set the connect bound");
        return false;
    }
    return true;
}

SoundServer::Outcome SoundServer::playOn(const ConnectionPtr& connection, SoundData& sound,
                                         const std::string& title) {
    pa_context* context = connection->context;
    const pa_sample_spec format = sampleFormatOf(sound);
    if (!pa_sample_spec_valid(&format)) return Outcome::Failed;
    StreamPtr stream(openStream(context, format, title));
    if (!stream) return Outcome::Failed;
    // The whole cue, from opening its stream to the end of its drain, within its own length
    // plus a margin: a server that goes silent midway fails this cue, it does not hold it.
    const pa_usec_t bound = lengthOf(sound) + kStreamMarginUs;
    CueWait cue{stream.get(), pa_rtclock_now() + bound};
    const Alarm alarm(context, loop_, cue.deadline);
    if (!alarm) return Outcome::Failed;
    const bool played = waitUntilReady(cue) && writeSound(cue, sound, format) && drain(cue);
    // Read before the stream is closed, which would put its own error in place of the cause.
    const int error = pa_context_errno(context);
    const bool stillReady = pa_context_get_state(context) == PA_CONTEXT_READY;
    stream.reset();
    if (cue.late && connection == current_) {
        // Ready, then silent: a dead server. The next cues do not wait for it as well.
        backOff(Down::Dead, timedOut("a cue", bound));
    } else if (!played && stillReady) {
        // A connection that ended (a back-off, a break) has said why; this is the cue's own failure.
        static LogLimit failures(std::chrono::seconds(10));
        if (long heldBack = 0; failures.pass(heldBack))
            qCWarning(lcMedia, "a cue failed on the sound server: %s%s", pa_strerror(error),
                      heldBackNote(heldBack).c_str());
    }
    return played ? Outcome::Played : Outcome::Failed;
}

// A playback stream on `context`, connected; null when the server refused it.
pa_stream* SoundServer::openStream(pa_context* context, const pa_sample_spec& format,
                                   const std::string& title) {
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<uint32_t>(-1);
    buffer.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kPulseLatencyUs, &format));
    buffer.prebuf = static_cast<uint32_t>(-1);
    buffer.minreq = static_cast<uint32_t>(-1);
    buffer.fragsize = static_cast<uint32_t>(-1);

    // An event sound: the desktop lowers or mutes these by its own rules (a call, do not disturb).
    pa_proplist* about = pa_proplist_new();
    pa_proplist_sets(about, PA_PROP_MEDIA_ROLE, "event");
    StreamPtr stream(pa_stream_new_with_proplist(context, title.c_str(), &format, nullptr, about));
    pa_proplist_free(about);
    if (!stream) return nullptr;
    pa_stream_set_state_callback(stream.get(), &streamChanged, loop_);
    pa_stream_set_write_callback(stream.get(), &streamWritable, loop_);
    if (pa_stream_connect_playback(stream.get(), nullptr, &buffer, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0)
        return nullptr;
    return stream.release();
}

// Waits for the next callback; false once the stream has failed or the deadline passed.
bool SoundServer::waitOnce(CueWait& cue) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(cue.stream))) return false;
    if (pa_rtclock_now() >= cue.deadline) {
        cue.late = true;
        return false;
    }
    wait();
    return true;
}

bool SoundServer::waitUntilReady(CueWait& cue) {
    while (pa_stream_get_state(cue.stream) != PA_STREAM_READY)
        if (!waitOnce(cue)) return false;
    return true;
}

// Writes every frame as the server makes room for it.
bool SoundServer::writeSound(CueWait& cue, SoundData& sound, const pa_sample_spec& format) {
    std::vector<short> buffer;
    const size_t frameBytes = pa_frame_size(&format);
    const char* data = nullptr;
    size_t left = 0;
    for (;;) {
        if (left == 0) {
            const sf_count_t frames = readFrames(sound, buffer);
            if (frames <= 0) return true;
            data = reinterpret_cast<const char*>(buffer.data());
            left = static_cast<size_t>(frames) * frameBytes;
        }
        const size_t writable = pa_stream_writable_size(cue.stream);
        if (writable == static_cast<size_t>(-1)) return false;
        if (writable < frameBytes) {
            if (!waitOnce(cue)) return false;
            continue;
        }
        const size_t n = std::min(left, writable - writable % frameBytes);
        if (pa_stream_write(cue.stream, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
        data += n;
        left -= n;
    }
}

// Until the server has played what it was given.
bool SoundServer::drain(CueWait& cue) {
    Drain drain{loop_};
    pa_operation* operation = pa_stream_drain(cue.stream, &drained, &drain);
    if (!operation) return false;
    bool ok = true;
    while (ok && !drain.done)
        ok = waitOnce(cue);
    if (!drain.done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return ok;
}

} // namespace dovarin
