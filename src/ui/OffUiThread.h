#pragma once

#include <functional>

namespace dovarin {

// Runs `work` on a thread of its own while the UI thread waits in a local event loop that serves
// everything but the user's input: painting, timers, and the units the server half hands over.
// Input waits for the end, as it would behind a blocking call, and a wait cursor shows meanwhile.
// Returns true once `work` has ended; whatever it wrote is then visible here. With a give-up
// bound above 0, returns false when that passes first (or the application quits meanwhile): the
// thread is left to end on its own, so `work` must then own everything it touches. Without one
// it is always waited for, so `work` must end by a bound of its own.
bool runOffUiThread(std::function<void()> work, int giveUpAfterMs = 0);

} // namespace dovarin
