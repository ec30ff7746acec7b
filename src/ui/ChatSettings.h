#pragma once

#include "core/ChatLine.h"
#include "core/HostIdentity.h"
#include "core/PortHolder.h"
#include "media/SoundCue.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace dovarin {

// What the two halves of the main window share, handed to each by the window.
struct ChatSettings {
    std::uint16_t port = kChatPort;    // both the local server's and the remote one's
    QString computerName;              // shown by the server half, sent by the client half
    std::function<QString()> timeText; // the local time as messages and status lines show it
    Resolver resolve;                  // a computer name to its IPv4 address
    // To name the cause of a failed activation: who holds the port, and this computer's addresses.
    PortHolderLookup portHolder;
    InterfaceLister interfaces;
    std::function<void(Cue)> playCue;  // a sound cue, from any thread
};

} // namespace dovarin
