// An application for the shell's tests: counts the callbacks and answers as
// told.
#pragma once

#include "platform/win32/types.h"

#include <string>

struct FakeApp {
    int setupCalls = 0;
    int exitCalls = 0;
    int initViewCalls = 0;
    int destroyViewCalls = 0;
    int renderCalls = 0;
    int windowMessages = 0;
    std::string setupCommandLine;
    int lastViewWidth = 0;
    int lastViewHeight = 0;
    // Answers.
    bool initViewResult = true;
    bool renderResult = true;
    // What SetupApplication does: caption and flags handed to the shell.
    const char* caption = "Test Application";
    uintptr_t preferences = 0;
    // RenderScene posts an Escape key press when it is called for this frame
    // (counted from 1); 0 = never.
    int escapeAtFrame = 0;
    // Extra work for SetupApplication (may be null).
    void (*onSetup)() = nullptr;
};

extern FakeApp App;
void ResetFakeApp();
