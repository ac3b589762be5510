// The program's life in-process: start-up, frames, the automatic stop, the
// stop by key, and the start-up failures with their messages.
#include "display/display.h"
#include "platform/ddraw/ddraw.h"
#include "platform/machine/machine.h"
#include "platform/win32/control.h"
#include "platform/win32/win32.h"
#include "shell/shell.h"
#include "tests/support/fake_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Calls WinMain inside the test process and judges a run by its returned number, the counters in
// App, and the text sent to the debugger and to message boxes. A test first sets its answers in
// App or installs a machine, then calls Run, then checks. App, Shell and the machine in force are
// globals that outlive a run, so SetUp resets state before each fixture test, and a test that
// makes several runs has to repeat the resets itself. The last three tests use no fixture and call
// the frame-rate and version functions directly.
class WinMainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetFakeApp();
        // Values inherited from the environment that starts the tests are dropped, so a run
        // depends only on what the test sets.
        unsetenv("VELDRANE_MSGBOX");
        unsetenv("VELDRANE_INPUT");
        machine::Set(machine::BuiltIn());
        win32::ResetState();
        win32::CaptureDebugOutput(true);
    }
    void TearDown() override {
        win32::CaptureDebugOutput(false);
        // Tests that install their own machine leave it in place; this puts the built-in one back
        // even when an assertion failed.
        machine::Set(machine::BuiltIn());
    }

    // Runs the program with a command line; returns WinMain's result and keeps
    // its debugger output.
    int Run(std::string commandLine) {
        // The command line is taken by value because WinMain wants a writable buffer; the caller's
        // text stays unchanged.
        int result = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOWNORMAL);
        // Replaced, not appended to, so Logged searches the latest run only.
        log = win32::TakeDebugOutput();
        return result;
    }
    bool Logged(const std::string& text) const { return log.find(text) != std::string::npos; }
    // Whether a message box with this text, title, owner and icon was shown.
    bool Boxed(const std::string& text, const std::string& title, bool owned, UINT icon) const {
        // One matching box is enough and further boxes don't matter. The owner is compared only as
        // present or absent, and the mask leaves the button flags out of the icon comparison.
        for (const win32::MessageBoxRecord& box : win32::MessageBoxes())
            if (box.text == text && box.title == title && (box.owner != nullptr) == owned &&
                (box.type & MB_ICONMASK) == icon)
                return true;
        return false;
    }

    std::string log;
};

TEST_F(WinMainTest, AutomaticStopPresentsTwentyOneFramesAndReturns555) {
    // With -autokill_time=N these tests expect N + 1 frames (0 gives 1, 3 gives 4), so 21 frames
    // without the option match a limit of 20.
    EXPECT_EQ(555, Run("-autokill"));
    EXPECT_EQ(21, App.renderCalls);
    EXPECT_EQ(1, App.setupCalls);
    EXPECT_EQ(1, App.exitCalls);
    EXPECT_EQ(1, App.initViewCalls);
    EXPECT_EQ(1, App.destroyViewCalls);
    EXPECT_TRUE(Logged("Corvane AUTOKILL : 21 frames elapsed, quitting application\n"));
    EXPECT_TRUE(Logged("Corvane : End of program\n"));
    EXPECT_EQ("", App.setupCommandLine);
}

TEST_F(WinMainTest, AutomaticStopAfterZeroFramesPresentsOne) {
    EXPECT_EQ(555, Run("-autokill -autokill_time=0 demo"));
    EXPECT_EQ(1, App.renderCalls);
    // Only the word that is not a shell option reaches SetupApplication, in upper case.
    EXPECT_EQ("DEMO", App.setupCommandLine);
    EXPECT_TRUE(Logged("Corvane AUTOKILL : 1 frames elapsed, quitting application\n"));
}

TEST_F(WinMainTest, EscapeStopsWithZero) {
    App.escapeAtFrame = 5;
    // The limit of 100 lies far beyond frame 5, so it is the key that ends this run.
    EXPECT_EQ(0, Run("-autokill_time=100"));
    EXPECT_EQ(5, App.renderCalls) << "the key is handled before the next frame";
    EXPECT_FALSE(Logged("AUTOKILL"));
    EXPECT_EQ(1, App.exitCalls);
    EXPECT_EQ(1, App.destroyViewCalls);
}

TEST_F(WinMainTest, ViewSizeIsTheWindowClientSize) {
    EXPECT_EQ(555, Run("-autokill -autokill_time=0 -width=320 -height=200"));
    EXPECT_EQ(320, App.lastViewWidth);
    EXPECT_EQ(200, App.lastViewHeight);
}

TEST_F(WinMainTest, EightBitDesktopStopsBeforeTheWindow) {
    machine::Machine m = machine::BuiltIn();
    m.desktopDepth = 8;
    machine::Set(m);
    EXPECT_EQ(0, Run("-autokill"));
    EXPECT_EQ(0, App.setupCalls);
    EXPECT_EQ(0, App.exitCalls);
    EXPECT_TRUE(Logged("Corvane *ERROR* : Color depth is lower than 16 bpp.\n"));
    // The box has the shell's own title because SetupApplication, which supplies the caption, has
    // not run; there is no owner window yet either.
    EXPECT_TRUE(Boxed("Can not run program with a color depth of 8\nColor depth must be at least "
                      "16 bpp",
                      "Corvane", false, MB_ICONERROR));
    EXPECT_TRUE(Logged("Corvane : End of program\n"));
}

TEST_F(WinMainTest, OldSystemIsRefused) {
    machine::Machine m = machine::BuiltIn();
    // Version 4.0 is just below Windows 98, which is 4.10.
    m.osMajor = 4;
    m.osMinor = 0;
    machine::Set(m);
    EXPECT_EQ(0, Run("-autokill"));
    EXPECT_EQ(0, App.setupCalls);
    EXPECT_TRUE(
        Logged("Corvane *ERROR* : Windows 98 minimum is required to run Corvane for DirectX 7.\n"));
}

TEST_F(WinMainTest, MissingSecondaryDriverCallsExitApplication) {
    EXPECT_EQ(0, Run("-secondary -autokill"));
    EXPECT_EQ(1, App.setupCalls);
    // SetupApplication has run, so ExitApplication must follow it even though no view was ever
    // made.
    EXPECT_EQ(1, App.exitCalls);
    EXPECT_EQ(0, App.initViewCalls);
    EXPECT_TRUE(Logged("Corvane *ERROR* : No secondary device exists so it can't be forced On!\n"));
    EXPECT_TRUE(Boxed("Secondary device has been selected in the User Preferences\nbut no "
                      "secondary device is available. Exiting program",
                      "Test Application", false, MB_ICONWARNING))
        << "the box carries the application's caption";
}

TEST_F(WinMainTest, FailedInitViewEndsTheProgram) {
    App.initViewResult = false;
    EXPECT_EQ(0, Run("-autokill"));
    EXPECT_EQ(1, App.exitCalls);
    EXPECT_EQ(0, App.renderCalls);
    EXPECT_EQ(0, App.destroyViewCalls) << "no DestroyView for a view that failed";
    EXPECT_TRUE(Logged("Corvane *ERROR* : InitView() failed.\n"));
    EXPECT_TRUE(Logged("Corvane *ERROR* : D3DFEInitialiseDirect3D() failed in Winmain().\n"));
    // Unlike the earlier start-up failures, this one comes when a window exists, so the box has an
    // owner.
    EXPECT_TRUE(Boxed("Failed to initialise Direct3D\n", "Test Application", true, MB_ICONERROR));
}

TEST_F(WinMainTest, FailedFrameStopsTheProgramWithAMessage) {
    App.renderResult = false;
    EXPECT_EQ(0, Run("-autokill"));
    EXPECT_EQ(1, App.renderCalls);
    EXPECT_TRUE(Logged("Corvane *ERROR* : RenderScene failed in D3DFERender()\n"));
    EXPECT_TRUE(Logged("Corvane : D3DFERender() has failed! Aborting program\n"));
    EXPECT_TRUE(
        Boxed("Rendering has failed\nAborting program", "Test Application", true, MB_ICONERROR));
}

TEST_F(WinMainTest, SilentFailureSaysNothing) {
    App.renderResult = false;
    // The flag silences the failure's log line and its box, but the closing line is still logged.
    App.preferences = PREF_SILENT_FAILURE;
    EXPECT_EQ(0, Run("-autokill"));
    EXPECT_FALSE(Logged("RenderScene failed"));
    EXPECT_TRUE(win32::MessageBoxes().empty());
    EXPECT_TRUE(Logged("Corvane : End of program\n"));
}

TEST_F(WinMainTest, CaptureFrameIsCountedFromZero) {
    // Four frames are presented, numbered 0 to 3, so frame 99 never comes and nothing is saved.
    EXPECT_EQ(555, Run("-autokill -autokill_time=3 -capture=99"));
    EXPECT_EQ(4, Shell.FrameCount);
    EXPECT_FALSE(Logged("Corvane : Saving"));
}

// WinMain's results stay as they are (0 on every failure, 555 after the
// automatic stop); the process status tells them apart: a failed start-up, a
// failed frame or a capture asked for and not written no longer exits like a
// good run.
TEST_F(WinMainTest, ExitStatusTellsFailuresFromStops) {
    // One directory per process: the tests of another build may run at the
    // same time.
    const std::string captures =
        ::testing::TempDir() + "winmain_exit_status_captures_" + std::to_string(getpid());
    // The directory must start empty: a capture takes the first free name, and the check at the
    // end expects Screen00.bmp.
    std::filesystem::remove_all(captures);
    std::filesystem::create_directories(captures);
    machine::Machine eightBit = machine::BuiltIn();
    eightBit.desktopDepth = 8;
    machine::Machine windowless = machine::BuiltIn();
    // The run is windowed, so taking this capability from every driver leaves no usable
    // configuration; the box that results is answered by the scripted "cancel".
    for (machine::DriverDesc& driver : windowless.drivers)
        driver.caps2 &= ~DDCAPS2_CANRENDERWINDOWED;
    windowless.msgboxAnswers = {"cancel"};
    // A null machine means the built-in one and a null app leaves the fake application's defaults.
    // Status 43 is the low eight bits of 555 (555 - 2 * 256); a capture that fails or is never
    // reached gives 1 although WinMain still returns 555.
    const struct {
        const char* what;
        std::string commandLine;
        const machine::Machine* machine;
        void (*app)();
        int result;
        int status;
    } cases[] = {
        {"automatic stop", "-autokill", nullptr, nullptr, 555, 43},
        {"escape", "-autokill_time=100", nullptr, [] { App.escapeAtFrame = 3; }, 0, 0},
        {"8-bit desktop", "-autokill", &eightBit, nullptr, 0, 1},
        {"no secondary driver", "-secondary -autokill", nullptr, nullptr, 0, 1},
        {"configuration refused", "-autokill", &windowless, nullptr, 0, 1},
        {"initialisation failed", "-autokill", nullptr, [] { App.initViewResult = false; }, 0, 1},
        {"frame failed", "-autokill", nullptr, [] { App.renderResult = false; }, 0, 1},
        {"capture written", "-autokill -autokill_time=3 -capture=1 -capture_dir=" + captures,
         nullptr, nullptr, 555, 43},
        {"capture not written",
         "-autokill -autokill_time=3 -capture=1 -capture_dir=" + captures + "/missing", nullptr,
         nullptr, 555, 1},
        {"capture never reached", "-autokill -autokill_time=3 -capture=9", nullptr, nullptr, 555,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once per test, not per row; without these resets a row's Escape key or failed
        // view would carry over to the next.
        ResetFakeApp();
        win32::ResetState();
        machine::Set(c.machine != nullptr ? *c.machine : machine::BuiltIn());
        if (c.app != nullptr)
            c.app();
        const int result = Run(c.commandLine);
        EXPECT_EQ(c.result, result);
        // Result 0 maps to status 0 after Escape but to 1 after a failure, so the status also
        // rests on state the run left behind: ask for it before the next reset.
        EXPECT_EQ(c.status, ExitStatus(result));
    }
    EXPECT_TRUE(std::filesystem::exists(captures + "/Screen00.bmp"));
    std::filesystem::remove_all(captures);
}

// -buffer=N stands whatever plain buffering the application prefers: start-up
// applied PREF_SINGLE_BUFFER or PREF_TRIPLE_BUFFER after the command line.
TEST_F(WinMainTest, TheBufferOptionOverridesTheApplicationsBuffering) {
    // The six runs include direct conflicts, such as PREF_TRIPLE_BUFFER with -buffer=1.
    for (DWORD preference : {PREF_SINGLE_BUFFER, PREF_TRIPLE_BUFFER}) {
        for (int buffers = 1; buffers <= 3; ++buffers) {
            SCOPED_TRACE(::testing::Message() << preference << " -buffer=" << buffers);
            ResetFakeApp();
            win32::ResetState();
            App.preferences = preference;
            EXPECT_EQ(555, Run("-fullscreen -autokill -autokill_time=0 -buffer=" +
                               std::to_string(buffers)));
            EXPECT_EQ(buffers, Shell.BufferingMode);
        }
    }
    ResetFakeApp();
    win32::ResetState();
    // Without this run the test would also pass if the preference were ignored altogether.
    App.preferences = PREF_TRIPLE_BUFFER;
    EXPECT_EQ(555, Run("-fullscreen -autokill -autokill_time=0"));
    EXPECT_EQ(3, Shell.BufferingMode) << "without the option the application's choice holds";
}

TEST(FrameRate, TimerHalvesTheCountWhileRunningAndReportsZeroOtherwise) {
    // There is no fixture here, so this clears whatever earlier tests left in Shell, including
    // Minimised, which the first check does not set.
    InitShellState();
    Shell.Ready = 1;
    Shell.Busy = 0;
    // An odd count shows the rounding: 121 / 2 gives 60.
    Shell.FramesSinceTick = 121;
    FrameRateTimerProc(nullptr, WM_TIMER, FRAME_RATE_TIMER_ID, 0);
    EXPECT_EQ(60u, Shell.FramesPerSecond);
    EXPECT_EQ(0u, Shell.FramesSinceTick);
    // Each pass has one reason to report zero: 0 is not ready, 1 is busy (as during a screen
    // capture), 2 is minimised. A running shell would turn the 50 frames into 25.
    for (int state = 0; state < 3; ++state) {
        Shell.Ready = state != 0;
        Shell.Busy = state == 1;
        Shell.Minimised = state == 2;
        Shell.FramesSinceTick = 50;
        FrameRateTimerProc(nullptr, WM_TIMER, FRAME_RATE_TIMER_ID, 0);
        EXPECT_EQ(0u, Shell.FramesPerSecond) << state;
        EXPECT_EQ(0u, Shell.FramesSinceTick);
    }
}

TEST(FrameRate, MeasureGivesTheRateSinceThePreviousCall) {
    ResetFrameRateMeasure();
    // The first call only sets the starting point; its result is not used.
    MeasureFrameRate();
    Sleep(20);
    unsigned rate = MeasureFrameRate();
    // The lower bound is loose because a loaded machine may sleep much longer than 20 ms; the
    // upper one is 1000 / 20.
    EXPECT_GE(rate, 1u);
    EXPECT_LE(rate, 50u) << "at least 20 ms passed";
}

TEST(OSVersion, ChecksVersionAndServicePack) {
    machine::Machine m = machine::BuiltIn();
    m.osMajor = 5;
    m.osMinor = 1;
    m.osPlatform = 2;
    m.servicePack = 0x0200;
    machine::Set(m);
    // The major number decides first: 5.1 satisfies 4.10 although its minor number is smaller, and
    // fails 6.0 below although its minor number is larger.
    EXPECT_TRUE(CheckOSVersion(4, 10, 0));
    EXPECT_TRUE(CheckOSVersion(5, 1, 0x200));
    EXPECT_FALSE(CheckOSVersion(5, 1, 0x300));
    EXPECT_FALSE(CheckOSVersion(5, 2, 0));
    EXPECT_FALSE(CheckOSVersion(6, 0, 0));
    m.osPlatform = 1; // not NT: no service-pack floor
    machine::Set(m);
    // The same request was refused above while the platform was NT.
    EXPECT_TRUE(CheckOSVersion(5, 1, 0x300));
    // No TearDown does this here, so the machine is restored by hand for later tests.
    machine::Set(machine::BuiltIn());
}

} // namespace
