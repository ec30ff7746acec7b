/*
 * Turns a chat event into a WAV path and a mixer title and plays it on the calling thread, unless
 * an installed hook takes the cue instead. Playback takes a slot, opens the file, tries the sound
 * server, and goes on to ALSA only when no server was found. The hook is guarded by a mutex, but
 * the titles are not, so they must be set before other threads play cues.
 */
#include "media/SoundCue.h"

#include "core/LogLimit.h"
#include "media/AlsaPlayer.h"
#include "media/CueLimit.h"
#include "media/MediaLog.h"
#include "media/SoundFile.h"
#include "media/SoundServer.h"

#include <mutex>

#ifndef DOVARIN_SOUND_DIR
#error "DOVARIN_SOUND_DIR must name the installed cue folder"
#endif

namespace dovarin {

namespace {

std::mutex hookMutex;
CueHook cueHook;

std::function<std::string(Cue)>& cueTitles() {
    static std::function<std::string(Cue)> titles;
    return titles;
}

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

// With an empty title the stream is named after the file: "cues/sent.wav" gives "sent.wav", and a
// path without a slash is kept whole, since npos + 1 wraps to 0.
CueResult playSoundFile(const std::string& path, const std::string& title) {
    // The slot first: a cue turned away opens nothing, not even its file.
    const CueSlot slot;
    if (!slot) return CueResult::TurnedAway;
    std::optional<SoundData> sound = openSound(path);
    if (!sound) {
        static LogLimit unreadable(std::chrono::seconds(10));
        if (long heldBack = 0; unreadable.pass(heldBack))
            qCWarning(lcMedia, "cannot read the sound file %s%s", path.c_str(), heldBackNote(heldBack).c_str());
        return CueResult::Unreadable;
    }
    // ALSA's default device only when no sound server is running at all: on a PulseAudio or
    // PipeWire desktop that device leads to the same server, and would wait on it again.
    const std::string streamTitle = title.empty() ? path.substr(path.find_last_of('/') + 1) : title;
    // NoServer comes back before any frame is read, so ALSA below still starts at the first one.
    switch (SoundServer::instance().play(*sound, streamTitle)) {
    case SoundServer::Outcome::Played:
        return CueResult::Played;
    case SoundServer::Outcome::Failed:
        return CueResult::NotPlayed;
    case SoundServer::Outcome::NoServer:
        break;
    }
    return playThroughAlsa(*sound) ? CueResult::Played : CueResult::NotPlayed;
}

void forgetSoundServer() {
    SoundServer::instance().forget();
}

void playCue(Cue cue) {
    CueHook hook;
    {
        // Copied under the lock but called outside it, so a hook may itself call setCueHook
        // without deadlock.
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
