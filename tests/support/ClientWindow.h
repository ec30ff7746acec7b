#pragma once

// The window as the client half's tests open it: the cues heard and the boxes answered first.

#include "CueRecorder.h"
#include "MainWindowFixture.h"
#include "ModalAnswerer.h"

// The cues heard, the boxes answered, and the window on `host`, made in that order (the window
// goes first, so its last cue and box are still seen). A test that looks at the window while a
// box is open says how with boxes.setOnOpen().
struct ClientWindow {
    CueRecorder cues;
    ModalAnswerer boxes;
    MainWindowFixture f;

    explicit ClientWindow(dovarin::HostServices host = dovarin::machineServices()) : f(std::move(host)) {}
};
