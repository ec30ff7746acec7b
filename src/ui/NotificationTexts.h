#pragma once

#include "desktop/UnreadAlerts.h"
#include "media/SoundCue.h"

#include <string>

namespace dovarin {

// The desktop notification's texts: "Nouveau message", "N nouveaux messages", and "Afficher" for
// the click that brings the window back.
AlertTexts notificationTexts();

// The cues' names in the desktop's sound mixer: "Client connecté", "Message reçu"...
std::string cueTitleText(Cue cue);

} // namespace dovarin
