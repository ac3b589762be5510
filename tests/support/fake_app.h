// The application the shell, display and texture tests (and the texture
// benchmark) run the shell with: it counts the six callbacks, answers as told,
// checks that every view is destroyed once and only after it was made, and
// runs a test's own set-up hook.
#pragma once

#include "platform/win32/types.h"

#include <string>

struct FakeApp {
    // Counts.
    int setupCalls = 0;
    int exitCalls = 0;
    int initViewCalls = 0;
    int destroyViewCalls = 0;
    int renderCalls = 0;
    int windowMessages = 0;
    std::string setupCommandLine;
    int lastViewWidth = 0;
    int lastViewHeight = 0;
    // InitView while a view is live, or with a missing object; DestroyView
    // without a live view.
    bool viewLive = false;
    int pairingErrors = 0;

    // Answers.
    bool initViewResult = true;
    bool renderResult = true;
    // What SetupApplication hands to the shell: caption and preference flags.
    const char* caption = "Test Application";
    uintptr_t preferences = 0;
    // RenderScene posts an Escape key press when it is called for this frame
    // (counted from 1); 0 = never.
    int escapeAtFrame = 0;

    // Hook (may be null): a test's own work at the end of SetupApplication.
    void (*onSetup)() = nullptr;
};

extern FakeApp App;
// Back to a fresh FakeApp.
void ResetFakeApp();
