#pragma once

#include "desktop/UnreadAlerts.h"

namespace dovarin {

// The desktop notification's texts: "Nouveau message", "N nouveaux messages", and "Afficher" for
// the click that brings the window back.
AlertTexts notificationTexts();

} // namespace dovarin
