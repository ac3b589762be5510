// MessageBeep: the backend rings the desktop's bell (a visible backend) or
// stays silent (headless). Every beep is counted, so tests can see it.
#include "platform/backend/backend.h"
#include "platform/win32/win32.h"

#include <atomic>

namespace backend {

namespace {

std::atomic<uint64_t> g_beeps{0};

} // namespace

uint64_t BeepCount() {
    return g_beeps.load();
}

} // namespace backend

BOOL MessageBeep(UINT type) {
    ++backend::g_beeps;
    backend::Active().Beep(type);
    return TRUE;
}
