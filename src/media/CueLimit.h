#pragma once

namespace dovarin {

// The cap on cues playing at once. A cue holds a slot while it plays; when every slot is taken it
// gets none and returns at once, unplayed. Safe from any thread.
class CueSlot {
public:
    static constexpr int kMaxCuesPlaying = 8;

    CueSlot();
    ~CueSlot();
    CueSlot(const CueSlot&) = delete;
    CueSlot& operator=(const CueSlot&) = delete;

    // False when kMaxCuesPlaying cues already held a slot.
    explicit operator bool() const { return taken_; }

private:
    bool taken_;
};

} // namespace dovarin
