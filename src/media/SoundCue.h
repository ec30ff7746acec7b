#pragma once

#include <functional>
#include <string>

namespace dovarin {

// The four cues that mark the events of a chat.
enum class Cue { Connected, Disconnected, Sent, Received };

// Full path of a cue's file in the fixed sound folder built into the program.
std::string cuePath(Cue cue);

// The folder itself, ending in '/'.
std::string soundFolder();

// What became of one cue. Nobody is told: a cue that does not play is simply not heard.
enum class CueResult {
    Played,     // to its end
    TurnedAway, // 8 cues were playing already
    Unreadable, // missing, not a sound, or without frames
    NotPlayed,  // no output took it, or the one that did failed midway
};

// Plays the WAV file at `path` to its end on the calling thread, then returns. The sound
// server lists the stream as `title` (the file's name when empty), an event sound of Dovarin's,
// so the desktop's mixer and its rules for event sounds apply to it.
// Prints nothing: a missing, unreadable or unplayable file, or no audio output at all,
// returns promptly and silently. Safe to call from any number of threads at once: all of
// them share one connection to the sound server, at most 8 play at once, and a call that
// finds 8 playing returns at once without playing. A sound server that does not answer costs
// one bounded wait (about 2 s); cues in the following seconds do not try it again.
CueResult playSoundFile(const std::string& path, const std::string& title = {});

// Plays a cue synchronously: playSoundFile(cuePath(cue), cueTitle(cue)), unless a hook is installed.
void playCue(Cue cue);

// Test seam: when set, playCue calls the hook (on the calling thread) instead of the player.
// Pass an empty function to restore the real player. Not for use while cues are playing.
using CueHook = std::function<void(Cue)>;
void setCueHook(CueHook hook);

// Test seam: closes the shared sound-server connection and forgets a failed server, so the
// next cue looks for a server afresh (after a test changed PULSE_SERVER, say).
void forgetSoundServer();

const char* cueName(Cue cue);

// The cue's name in the desktop's sound mixer. The window gives the words, once, before any cue
// plays; until then a cue has no name.
void setCueTitles(std::function<std::string(Cue)> titles);
std::string cueTitle(Cue cue);

} // namespace dovarin
