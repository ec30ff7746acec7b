#pragma once

// A cue recorder whose cues can be held, for tests that need a cue to outlast a step.

#include "CueRecorder.h"

#include "media/SoundCue.h"

#include <QThread>

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

// Records the cues asked for, with the asking thread, instead of playing them. A cue kind can
// be held: each request of it then blocks, as a long sound would, until released.
class HeldCues {
public:
    using Request = RequestedCue;

    HeldCues() {
        dovarin::setCueHook([this](dovarin::Cue c) {
            std::unique_lock lock(mutex_);
            requests_.push_back({c, QThread::currentThread()});
            changed_.notify_all();
            if (!held_[c]) return;
            changed_.wait(lock, [&] { return passes_[c] > 0 || !held_[c]; });
            if (held_[c]) --passes_[c];
        });
    }
    ~HeldCues() {
        releaseAll();
        dovarin::setCueHook({});
    }

    void hold(dovarin::Cue c) {
        std::lock_guard lock(mutex_);
        held_[c] = true;
    }
    // Lets one held request of `c` end.
    void passOne(dovarin::Cue c) {
        std::lock_guard lock(mutex_);
        ++passes_[c];
        changed_.notify_all();
    }
    void releaseAll() {
        std::lock_guard lock(mutex_);
        held_.clear();
        changed_.notify_all();
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<dovarin::Cue> kinds() const {
        std::vector<dovarin::Cue> k;
        for (const auto& r : requests())
            k.push_back(r.cue);
        return k;
    }
    int count(dovarin::Cue c) const {
        int n = 0;
        for (const auto& r : requests())
            n += r.cue == c;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Request> requests_;
    std::map<dovarin::Cue, bool> held_;
    std::map<dovarin::Cue, int> passes_;
};
