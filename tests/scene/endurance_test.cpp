// Device re-creations leave nothing behind: the program, in-process with the
// demo's own callbacks, switches between the window and full screen with
// Alt+Enter and resizes its window, each a release of every device object
// and a new initialisation, and the memory in use afterwards is what it was
// before. The sanitizer build adds its leak check at exit. The full count
// (10,000) runs as scripts/endurance.sh on the built program.
#include "platform/ddraw/surface_impl.h"
#include "platform/machine/machine.h"
#include "platform/win32/control.h"
#include "platform/win32/win32.h"
#include "shell/shell.h"
#include "tests/support/initialisations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's runtime keeps the count of bytes in use; GCC ships
// no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using tsupport::Initialisations;

// Bytes the program has allocated and not freed.
size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Ten re-creations a cycle: four round trips to full screen and back, then
// the window dragged to 800 x 600 and back to 640 x 480. Escape ends the run.
std::string Schedule(int cycles) {
    std::string entries;
    for (int i = 0; i < cycles; ++i) {
        for (int k = 0; k < 8; ++k)
            entries += "1:Alt+Enter,";
        entries += "1:Resize:800x600,1:Resize:640x480,";
    }
    return entries + "2:Escape";
}

// Runs the program with the schedule; returns its exit status and keeps the
// number of initialisations it made.
int RunProgram(int cycles, int& initialisations) {
    setenv("VELDRANE_INPUT", Schedule(cycles).c_str(), 1);
    win32::ResetState();
    std::string commandLine;
    const int result =
        WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOWNORMAL);
    unsetenv("VELDRANE_INPUT");
    win32::ResetState();
    initialisations = Initialisations(win32::TakeDebugOutput());
    return ExitStatus(result);
}

TEST(Endurance, DeviceRecreationsLeaveNothingBehind) {
    machine::Set(machine::BuiltIn());
    win32::CaptureDebugOutput(true);
    int initialisations = 0;
    // A first run makes what is made once (caches, tables, the platform's
    // first-use state).
    ASSERT_EQ(0, RunProgram(1, initialisations));
    ASSERT_EQ(11, initialisations);
    const size_t before = AllocatedBytes();

    constexpr int kCycles = 20;
    EXPECT_EQ(0, RunProgram(kCycles, initialisations));
    EXPECT_EQ(1 + 10 * kCycles, initialisations);
    const size_t after = AllocatedBytes();
    win32::CaptureDebugOutput(false);

    EXPECT_LT(static_cast<long long>(after) - static_cast<long long>(before), 64 * 1024)
        << "bytes in use before " << before << ", after " << after;
    EXPECT_TRUE(ddraw_internal::Surface::All().empty()) << "a surface was left alive";
}

} // namespace
