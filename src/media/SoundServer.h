#pragma once

#include "media/SoundFile.h"

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

namespace dovarin {

// The one connection to the sound server, shared by every cue of the program; each cue is a
// stream on it. A connection per cue lets a busy chat use up the server's client slots and
// this process's descriptors, and breaks the desktop's sound for everyone else.
//
// Everything here runs under the loop's lock. Callbacks run on the loop's thread with the lock
// held and wake the waiting cue threads. Every wait is bounded by a time event, so a server
// that stops answering costs one bounded wait, and none after it for a while (the back-off).
// A cue holds the connection it plays on: a back-off another cue begins ends that cue's stream
// at once, but never frees what the cue still reads.
class SoundServer {
public:
    enum class Outcome { Played, NoServer, Failed };

    // Never destroyed: peer threads may still be playing while the program exits.
    static SoundServer& instance();

    // Plays to the end on the calling thread. NoServer: none was found (nothing listens), so
    // another output may be tried. Failed: one was found but did not play the cue.
    Outcome play(SoundData& sound, const std::string& title);

    // Closes the connection and forgets a failed server: the next cue looks for one afresh, and a
    // failure then is logged again.
    void forget();

private:
    enum class Down { None, Absent, Dead };

    // One connection, from its opening to its end. The server holds the current one and each
    // cue playing on it holds it too; the last to let go (always under the lock) frees it.
    struct Connection {
        explicit Connection(pa_context* c) : context(c) {}
        ~Connection() { pa_context_unref(context); }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        pa_context* context;
        bool everReady = false;      // it has been ready
        bool connectExpired = false; // it was ended at the connect bound
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    // One cue's stream and the bound on its waits: a wait past `deadline` makes it `late`.
    struct CueWait {
        pa_stream* stream;
        pa_usec_t deadline;
        bool late = false;
    };

    SoundServer();

    void wait();
    static void contextChanged(pa_context* context, void* self);
    static void connectExpired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    void cancelConnectAlarm();
    void dropConnection();
    void backOff(Down why, const std::string& cause);
    ConnectionPtr readyConnection(bool& absent);
    bool open();

    Outcome playOn(const ConnectionPtr& connection, SoundData& sound, const std::string& title);
    pa_stream* openStream(pa_context* context, const pa_sample_spec& format, const std::string& title);
    bool waitOnce(CueWait& cue);
    bool waitUntilReady(CueWait& cue);
    bool writeSound(CueWait& cue, SoundData& sound, const pa_sample_spec& format);
    bool drain(CueWait& cue);

    pa_threaded_mainloop* loop_ = nullptr;
    ConnectionPtr current_;
    pa_time_event* connectAlarm_ = nullptr;
    Down down_ = Down::None;      // why there is no connection, during the back-off
    Down warned_ = Down::None;    // the last reason logged, until a connection is ready again
    pa_usec_t retryAt_ = 0;
};

} // namespace dovarin
