/*
 * A hook set for the recorder's lifetime appends to one mutex-guarded list, in order of arrival,
 * and readers get copies of it.
 */
#pragma once

// Records the cues the program asks for, with the thread that asked, instead of playing them.

#include "media/SoundCue.h"

#include <QThread>

#include <mutex>
#include <vector>

struct RequestedCue {
    dovarin::Cue cue;
    QThread* thread;
};

class CueRecorder {
public:
    CueRecorder() {
        dovarin::setCueHook([this](dovarin::Cue c) {
            std::lock_guard lock(mutex_);
            cues_.push_back({c, QThread::currentThread()});
        });
    }
    // The hook captures this, so it is replaced before the mutex and list are destroyed.
    ~CueRecorder() { dovarin::setCueHook({}); }

    std::vector<RequestedCue> cues() const {
        std::lock_guard lock(mutex_);
        return cues_;
    }
    std::vector<dovarin::Cue> kinds() const {
        std::vector<dovarin::Cue> k;
        // cues() locks by itself; holding the non-recursive mutex here as well would lock it
        // twice.
        for (const auto& c : cues())
            k.push_back(c.cue);
        return k;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        cues_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<RequestedCue> cues_;
};
