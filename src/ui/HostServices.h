#pragma once

#include "core/HostIdentity.h"
#include "core/PortHolder.h"
#include "media/SoundCue.h"

#include <QString>

#include <functional>
#include <string>

namespace dovarin {

// What the windows need of the machine they run on, handed in by the application (or by a
// test, with a fixed identity) instead of being fetched from inside the windows.
struct HostServices {
    std::function<std::string()> computerName; // this computer's name, read once at start
    Resolver resolve;                          // a computer name to its IPv4 address, or why not
    InterfaceLister interfaces;                // the network adapters and their addresses
    PortHolderLookup portHolder;               // who listens on a port, to name it when it is taken
    std::function<QString()> timeText;         // the local time as the clock and the messages show it
    std::function<void()> reloadTimeSettings;  // the user's time format read afresh (a locale change)
    std::function<void(Cue)> playCue;          // a sound cue, from any thread; returns when it ends
};

} // namespace dovarin
