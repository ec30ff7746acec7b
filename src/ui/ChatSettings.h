#pragma once

#include "core/ChatLine.h"
#include "ui/HostServices.h"

#include <QString>

#include <cstdint>

namespace dovarin {

// What the two halves of the main window share, handed to each by the window: the machine's
// services (the resolver among them with the LAN's fallback, a computer name to its IPv4
// address), the chat port, and this computer's name as the window read it once at start.
struct ChatSettings : HostServices {
    std::uint16_t port = kChatPort; // both the local server's and the remote one's
    // Shown by the server half, sent by the client half. Read once: it stands for the host's
    // reader, which a half never calls.
    QString computerName;
};

} // namespace dovarin
