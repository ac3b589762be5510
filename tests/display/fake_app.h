// An application for the display tests: counts the callbacks, answers as told
// and watches that every view is destroyed once and only after it was made.
#pragma once

#include "platform/win32/types.h"

struct DisplayTestApp {
    int initViewCalls = 0;
    int destroyViewCalls = 0;
    int lastViewWidth = 0;
    int lastViewHeight = 0;
    bool viewLive = false;
    // InitView while a view is live, or DestroyView without one.
    int pairingErrors = 0;
    bool initViewResult = true;
};

extern DisplayTestApp App;
void ResetFakeApp();
