// The check of a requested configuration: the memory estimates with their
// numeric examples, the depth flags, and every question the check asks, with
// OK and with Cancel.
#include "tests/display/display_fixture.h"

namespace {

using namespace dtest;
using machine::DeviceKind;

// Box types are compared exactly, so these flags separate the OK/Cancel questions from the plain
// refusal (MB_ICONEXCLAMATION | MB_OK) and from the accelerator's question, which carries
// MB_ICONINFORMATION.
const UINT Question = MB_ICONEXCLAMATION | MB_OKCANCEL;

TEST(BitDepthToDDBD, MapsEveryDepthAndNothingElse) {
    // The last three pairs expect 0: a depth without a flag of its own sets no bit, so 15 is not
    // rounded up to DDBD_16 and a mask against a device's depths comes out empty.
    const std::pair<unsigned, DWORD> cases[] = {
        {1, DDBD_1},   {2, DDBD_2},   {4, DDBD_4}, {8, DDBD_8}, {16, DDBD_16},
        {24, DDBD_24}, {32, DDBD_32}, {0, 0},      {15, 0},     {64, 0}};
    for (const auto& [bpp, flag] : cases)
        EXPECT_EQ(flag, BitDepthToDDBD(bpp)) << bpp;
}

// Calls the two estimate functions directly, without the questions of the full check. Driver 0
// comes from TakeInventory, and the tests then overwrite its memory figures to place the limit
// exactly where a case needs it.
class MemoryEstimate : public DisplayTest {
  protected:
    void SetUp() override {
        DisplayTest::SetUp();
        Use(MachineWith({Driver()}));
        TakeInventory();
        Log();
    }
    // With a shared pool the Z figure repeats the video figure and the freeZ argument is ignored;
    // with separate pools each figure stands alone.
    static void Pools(bool shared, DWORD freeVideo, DWORD freeZ = 0) {
        Config.Drivers[0].SharedZBufferMemory = shared ? 1 : 0;
        Config.Drivers[0].FreeVideoMemory = freeVideo;
        Config.Drivers[0].FreeZBufferMemory = shared ? freeVideo : freeZ;
    }
};

// Each text is the complete output expected from one call, newline included, so a second warning
// in the same call also fails the comparison.
const char* const ZWarning = "Corvane *WARNING* : Not enough memory for Z-Buffer.\n";
const char* const WindowWarning = "Corvane *WARNING* : Not enough memory for window surface.\n";
const char* const FrameWarning = "Corvane *WARNING* : Not enough memory for frame buffer.\n";
const char* const MaximumWarning = "Corvane *WARNING* : Window dimensions exceeds maximums.\n";

// In a shared pool window and Z-buffer are added: 1572864 + 1572864 = 3145728, so 3000000 free
// bytes fail. In separate pools each is held against its own figure, and one missing byte in
// either is enough to refuse. An exact fit is accepted in both layouts.
TEST_F(MemoryEstimate, WindowOnA16BitDesktop) {
    struct Case {
        const char* name;
        bool shared;
        DWORD freeVideo, freeZ;
        unsigned width, height;
        int zbuffer;
        int result;
        const char* warning;
    };
    // 1024 x 768 x 16 bits: 1572864 bytes of window and, with a 16-bit Z,
    // 1572864 of Z-buffer.
    const Case cases[] = {
        {"shared, 3145728 needed of 3000000", true, 3000000, 0, 1024, 768, 1, 0, ZWarning},
        {"shared, exactly enough", true, 3145728, 0, 1024, 768, 1, 1, nullptr},
        {"shared, no Z-buffer", true, 1572864, 0, 1024, 768, 0, 1, nullptr},
        {"shared, one byte short", true, 1572863, 0, 1024, 768, 0, 0, WindowWarning},
        {"separate, Z too big", false, 8000000, 1572863, 1024, 768, 1, 0, ZWarning},
        {"separate, window too big", false, 1572863, 1572864, 1024, 768, 1, 0, WindowWarning},
        {"separate, both fit", false, 1572864, 1572864, 1024, 768, 1, 1, nullptr},
        {"wider than the maximum", true, 100000000, 0, 1025, 768, 0, 0, MaximumWarning},
        {"higher than the maximum", true, 100000000, 0, 640, 769, 0, 0, MaximumWarning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pools(c.shared, c.freeVideo, c.freeZ);
        // The last argument is the depth of the Z-buffer. The depth of the window is not passed:
        // it is the desktop's, held in Shell.GdiBitsPerPixel.
        EXPECT_EQ(c.result, D3DFECheckWindowMemory(0, c.width, c.height, c.zbuffer, 16));
        std::string log = win32::TakeDebugOutput();
        EXPECT_EQ(c.warning != nullptr ? c.warning : "", log);
    }

    // The preference switches off the memory comparison, not the size limit: 1024 x 768 passes
    // with no free memory, while a width of 1025 is still refused.
    Shell.PreferenceFlags |= PREF_NO_MEMORY_CHECK;
    Pools(true, 0);
    EXPECT_EQ(1, D3DFECheckWindowMemory(0, 1024, 768, 1, 32));
    EXPECT_EQ(0, D3DFECheckWindowMemory(0, 1025, 768, 1, 32)) << "the maximum still holds";
}

// Unlike the window estimate, this one takes its memory figures as arguments; the cases change
// just the shared flag of driver 0. Sharing adds the Z-buffer to the frames: 1024 x 768 x 4 x 3 =
// 9437184, plus 1024 x 768 x 3 = 2359296, gives 11796480.
TEST_F(MemoryEstimate, FullScreen) {
    struct Case {
        const char* name;
        bool shared;
        unsigned bpp, zdepth, buffers;
        int zbuffer;
        DWORD total, freeZ;
        int result;
        const char* warning;
    };
    // 1024 x 768 x 32 triple-buffered is 9437184 bytes; a 24-bit Z-buffer
    // 2359296.
    const Case cases[] = {
        {"shared, 11796480 needed of 8388608", true, 32, 24, 3, 1, 8388608, 0, 0, ZWarning},
        {"shared, exactly enough", true, 32, 24, 3, 1, 11796480, 0, 1, nullptr},
        {"shared, frames alone too big", true, 32, 24, 3, 0, 9437183, 0, 0, FrameWarning},
        {"shared, frames alone fit", true, 32, 24, 3, 0, 9437184, 0, 1, nullptr},
        {"separate, Z too big", false, 32, 24, 3, 1, 100000000, 2359295, 0, ZWarning},
        {"separate, frames too big", false, 32, 24, 3, 1, 9437183, 2359296, 0, FrameWarning},
        {"separate, both fit", false, 16, 16, 2, 1, 3145728, 1572864, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config.Drivers[0].SharedZBufferMemory = c.shared ? 1 : 0;
        EXPECT_EQ(c.result, D3DFECheckFullScreenMemory(0, 1024, 768, c.bpp, c.zbuffer, c.zdepth,
                                                       c.buffers, c.total, c.freeZ));
        std::string log = win32::TakeDebugOutput();
        EXPECT_EQ(c.warning != nullptr ? c.warning : "", log);
    }
    Shell.PreferenceFlags |= PREF_NO_MEMORY_CHECK;
    EXPECT_EQ(1, D3DFECheckFullScreenMemory(0, 1024, 768, 32, 1, 32, 3, 0, 0));
}

TEST_F(MemoryEstimate, SizesWhoseProductsPass32BitsDoNotWrapRound) {
    Pools(true, 0xFFFFFFFFu);
    // The limits are raised so that the refusal has to come from the memory comparison and not
    // from the window's dimensions.
    Shell.MaxWindowWidth = 100000;
    Shell.MaxWindowHeight = 100000;
    Shell.GdiBitsPerPixel = 32;
    // 65536 x 65536 x 32 bits would be 0 in 32-bit arithmetic.
    EXPECT_EQ(0, D3DFECheckWindowMemory(0, 65536, 65536, 0, 16));
    // Two frames of 65536 x 65536 x 4 bytes are 34359738368 bytes, far above the 4294967295
    // offered.
    EXPECT_EQ(0, D3DFECheckFullScreenMemory(0, 65536, 65536, 32, 0, 16, 2, 0xFFFFFFFFu, 0));
}

// The check on a machine with a primary driver (RGB and HAL devices, modes
// at 16 and 32 bits) and a full-screen-only accelerator (HAL and T&L HAL, 16
// bits only).
class RenderingCheck : public DisplayTest {
  protected:
    // Order matters: the machine is described first, the inventory reads it, and StartVariables
    // then fills the configuration in use. Tests that alter Config or Shell do so after this call,
    // so the values they plant are the ones the check sees.
    void UseMachine(uint32_t desktopDepth = 16, uint32_t width = 1024, uint32_t height = 768,
                    uint32_t videoMemory = 64 * kMiB) {
        // Index 0 is the plain HAL and index 1 the T&L HAL; the device numbers expected for driver
        // 1 refer to this order.
        std::vector<machine::DeviceDesc> accelerator = {
            Device(DeviceKind::HAL, "Accel HAL", DDBD_16),
            Device(DeviceKind::TnLHAL, "Accel T&L HAL", DDBD_16)};
        Use(MachineWith(
            {Driver(StandardModes(), StandardDevices(), videoMemory),
             Secondary(2, {{640, 480, 16}, {800, 600, 16}, {1024, 768, 16}}, accelerator)},
            width, height, desktopDepth));
        TakeInventory();
        StartVariables();
        Log();
    }
    // The index of a mode of a driver.
    static int Mode(int driver, DWORD width, DWORD height, DWORD bpp) {
        int index = FindDisplayMode(driver, width, height, bpp);
        EXPECT_NE(-1, index);
        return index;
    }
    // Expects the only box shown so far.
    void ExpectBox(const std::string& text, UINT type) {
        // ASSERT guards the indexing below. In a helper it leaves just the helper, so the calling
        // test goes on to its remaining expectations.
        ASSERT_EQ(1u, Boxes().size()) << Log();
        EXPECT_EQ(text, Boxes()[0].text);
        EXPECT_EQ(type, Boxes()[0].type);
        EXPECT_EQ(Shell.Window, Boxes()[0].owner);
        EXPECT_EQ("Display Test", Boxes()[0].title);
    }
    // A refusal writes nothing back and lets rendering resume.
    void ExpectRefused(int result, const Request& before, const Request& after) {
        EXPECT_EQ(0, result);
        // The byte comparison covers all fields at once. A caller has to copy the request after
        // editing it and before calling Check, so that the edits are part of what must survive.
        EXPECT_EQ(0, std::memcmp(&before, &after, sizeof(Request))) << "nothing written back";
        // Ready is 1 here even with a window in use, whereas an accepted check in a window leaves
        // it 0: after a refusal no initialisation follows that would set it.
        EXPECT_EQ(1, Shell.Ready);
        EXPECT_EQ(0, Shell.Busy);
    }
};

TEST_F(RenderingCheck, StartUpInAWindowIsAcceptedAsIs) {
    UseMachine();
    Request r = InUse();
    const Request before = r;
    EXPECT_EQ(1, Check(r));
    EXPECT_EQ(0, std::memcmp(&before, &r, sizeof(Request)));
    EXPECT_EQ(1, r.device) << "the HAL device";
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(0, Shell.Busy);
    EXPECT_EQ(0, Shell.Ready) << "a window in use: Ready is left to the initialisation";
}

TEST_F(RenderingCheck, LeavingAWindowTakesTheModeOfTheWindowAtTheDesktopDepth) {
    UseMachine(32);
    Shell.WindowWidth = 800;
    Shell.WindowHeight = 600;
    Request r = InUse();
    r.fullScreen = 1;
    EXPECT_EQ(1, Check(r));
    EXPECT_EQ(Mode(0, 800, 600, 32), r.mode);

    Shell.WindowWidth = 700;
    Shell.WindowHeight = 500;
    // Check has written its result into r, so the request is taken afresh from the Shell
    // variables, which still describe a window.
    r = InUse();
    r.fullScreen = 1;
    EXPECT_EQ(1, Check(r));
    EXPECT_EQ(Config.DefaultMode[0], r.mode) << "no 700x500x32 mode: the safe mode";
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(RenderingCheck, ChangingTheDeviceInFullScreenKeepsTheMode) {
    UseMachine(32);
    Shell.FullScreen = 1;
    // The 16-bit mode differs from the 32-bit desktop, so a check that looked the mode up again at
    // the desktop depth, as it does when leaving a window, would return another index.
    Shell.DisplayMode = Mode(0, 1024, 768, 16);
    Request r = InUse();
    r.device = 0;
    EXPECT_EQ(1, Check(r));
    EXPECT_EQ(Mode(0, 1024, 768, 16), r.mode);
    EXPECT_EQ(0, r.device);
    EXPECT_EQ(1, Shell.Ready) << "full screen in use: rendering resumes";
    EXPECT_EQ(0, Shell.Busy);
}

TEST_F(RenderingCheck, AModePickedInAWindowAtTheDesktopDepthResizesTheWindow) {
    UseMachine(16);
    Request r = InUse();
    r.mode = Mode(0, 1024, 768, 16);
    // The request stays windowed, and the picked size goes into the Shell's window size during the
    // check itself.
    EXPECT_EQ(1, Check(r, 1));
    EXPECT_EQ(0, r.fullScreen);
    EXPECT_EQ(1024u, Shell.WindowWidth);
    EXPECT_EQ(768u, Shell.WindowHeight);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(RenderingCheck, AModePickedInAWindowAtAnotherDepthAsksForFullScreen) {
    const std::string text =
        "Your current GDI colour depth is 32 bpp\nand does not correspond to "
        "the selected resolution.\nTherefore you can not set this resolution "
        "in Window Mode.\nSelect OK to set this resolution in FullScreen mode.";
    for (const char* answer : {"ok", "cancel"}) {
        SCOPED_TRACE(answer);
        // SetUp has already run once for the test, so each pass tears the fixture down and builds
        // it again. The second answer then meets fresh variables and no old box, and the
        // framework's final TearDown still has a matching SetUp.
        TearDown();
        SetUp();
        UseMachine(32);
        SetAnswers(answer);
        Request r = InUse();
        r.mode = Mode(0, 1024, 768, 16);
        const Request before = r;
        int result = Check(r, 1);
        ExpectBox(text, Question);
        if (std::string(answer) == "ok") {
            EXPECT_EQ(1, result);
            EXPECT_EQ(1, r.fullScreen);
            EXPECT_EQ(Mode(0, 1024, 768, 16), r.mode) << "the picked mode stays";
        } else {
            ExpectRefused(result, before, r);
        }
        // Under either answer the window keeps its starting width: the size of a mode at another
        // depth is not applied to it.
        EXPECT_EQ(640u, Shell.WindowWidth);
    }
}

TEST_F(RenderingCheck, AWindowThatDoesNotFitAsksForFullScreen) {
    const std::string text = "Your current GDI memory is not enough to set this window size.\n"
                             "Select OK to enter FullScreen mode.";
    struct Case {
        const char* name;
        uint32_t desktopWidth, desktopHeight, videoMemory;
        const char* warning;
    };
    // With 1.5 MiB of video memory a 1024 x 768 x 16 window does not fit, but
    // double-buffered full screen does: the total counts the desktop too.
    const Case cases[] = {
        {"larger than the maximum", 800, 600, 64 * kMiB, MaximumWarning},
        {"too little memory", 1024, 768, 1572864, WindowWarning},
    };
    // The window needs 1024 x 768 x 2 = 1572864 free bytes, two full-screen frames 3145728. Both
    // causes lead to the same box, so the logged warning is what tells them apart.
    for (const Case& c : cases) {
        for (const char* answer : {"ok", "cancel"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + answer);
            TearDown();
            SetUp();
            UseMachine(16, c.desktopWidth, c.desktopHeight, c.videoMemory);
            SetAnswers(answer);
            Request r = InUse();
            r.mode = Mode(0, 1024, 768, 16);
            const Request before = r;
            int result = Check(r, 1);
            EXPECT_TRUE(Logged(c.warning));
            ExpectBox(text, Question);
            if (std::string(answer) == "ok") {
                EXPECT_EQ(1, result);
                EXPECT_EQ(1, r.fullScreen);
            } else {
                ExpectRefused(result, before, r);
            }
        }
    }
}

TEST_F(RenderingCheck, StartingOnTheAcceleratorInAWindowMovesSilentlyToThePrimaryDriver) {
    UseMachine();
    StartVariables(1);
    // At start-up the request and the configuration in use are the same
    // variables.
    ASSERT_EQ(1, D3DFECheckRenderingVariables(&Shell.Driver, &Shell.FullScreen, &Shell.DisplayMode,
                                              &Shell.ZBuffer, &Shell.ZBufferFormat,
                                              &Shell.BufferingMode, &Shell.Device, 0));
    // The pointers passed are the Shell's own, so what the check writes back is in use at once.
    // The mode has to change with the driver, since a mode index has its meaning within one
    // driver's list.
    EXPECT_EQ(0, Shell.Driver);
    EXPECT_EQ(0, Shell.FullScreen);
    EXPECT_EQ(Config.DefaultMode[0], Shell.DisplayMode);
    EXPECT_EQ(1, Shell.Device) << "driver 0's best device, its HAL";
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(RenderingCheck, LeavingFullScreenOnTheAcceleratorGivesItsScreenBackAndMovesToDriver0) {
    UseMachine();
    StartVariables(1);
    Shell.FullScreen = 1;
    Request start = InUse();
    // The accelerator is really initialised, so there is an exclusive mode and a hidden cursor for
    // the check to undo.
    ASSERT_EQ(1, D3DFEInitialiseDirect3D(start.driver, 1, start.mode, 0, 2, start.device, 0))
        << Log();
    Request r = InUse();
    r.fullScreen = 0;
    EXPECT_EQ(1, Check(r));
    EXPECT_EQ(0, r.driver);
    EXPECT_EQ(0, r.fullScreen);
    EXPECT_EQ(Config.DefaultMode[0], r.mode);
    EXPECT_EQ(1, r.device);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_GE(win32::CursorDisplayCount(), 0) << "the cursor shows again";
    EXPECT_EQ(0, Shell.IgnoreSizeMessages);
    // The accelerator's exclusive mode was given up: another object can take it.
    IDirectDraw7* other = nullptr;
    // DirectDraw grants the exclusive level on a device to one object at a time, so success for a
    // second object on the same GUID shows that the first has let go.
    ASSERT_EQ(DD_OK,
              DirectDrawCreateEx(Config.Drivers[1].GuidPointer, reinterpret_cast<void**>(&other),
                                 IID_IDirectDraw7, nullptr));
    EXPECT_EQ(DD_OK, other->SetCooperativeLevel(Shell.Window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN));
    other->SetCooperativeLevel(Shell.Window, DDSCL_NORMAL);
    other->Release();
}

TEST_F(RenderingCheck, ChoosingTheAcceleratorFromAWindowAsksForFullScreen) {
    const std::string text =
        "This display driver requires a FullScreen mode.\nPress OK to enter FullScreen mode\n";
    for (const char* answer : {"ok", "cancel"}) {
        SCOPED_TRACE(answer);
        TearDown();
        SetUp();
        UseMachine();
        SetAnswers(answer);
        Request r = InUse();
        r.driver = 1;
        const Request before = r;
        int result = Check(r);
        ExpectBox(text, MB_ICONINFORMATION | MB_OKCANCEL);
        if (std::string(answer) == "ok") {
            EXPECT_EQ(1, result);
            EXPECT_EQ(1, r.driver);
            EXPECT_EQ(1, r.fullScreen);
            // Driver and mode change together: the request's mode was an index into driver 0's
            // list, so the accelerator's own default replaces it.
            EXPECT_EQ(Config.DefaultMode[1], r.mode);
            EXPECT_EQ(1, r.device) << "the accelerator's T&L HAL device";
        } else {
            ExpectRefused(result, before, r);
        }
    }
}

TEST_F(RenderingCheck, WithoutTheTnLDeviceTheAcceleratorsHalIsChosen) {
    UseMachine();
    Shell.PreferenceFlags |= PREF_NO_TNL_DEVICE;
    Request r = InUse();
    r.driver = 1;
    // Asking for full screen at once avoids the question that a windowed request for this driver
    // raises.
    r.fullScreen = 1;
    EXPECT_EQ(1, Check(r));
    EXPECT_EQ(0, r.device);
}

TEST_F(RenderingCheck, ADepthTheDeviceCannotRenderOffersTheSafeMode) {
    const std::string text =
        "This 3D device does not support this color depth.\nPress OK to use safe mode (640*480*16)";
    for (const char* answer : {"ok", "cancel"}) {
        SCOPED_TRACE(answer);
        TearDown();
        SetUp();
        UseMachine();
        // The flags are narrowed after the inventory, so the 32-bit mode is still listed and the
        // objection comes from the check of the device's depths.
        Config.Devices[0][1].Desc.dwDeviceRenderBitDepth = DDBD_16;
        SetAnswers(answer);
        Shell.FullScreen = 1;
        Request r = InUse();
        r.mode = Mode(0, 800, 600, 32);
        const Request before = r;
        const int shownBefore = win32::CursorDisplayCount();
        int result = Check(r);
        ExpectBox(text, Question);
        // ShowCursor keeps a count, and the cursor is visible from 0 up. Full screen is declared
        // here without an initialisation, so a count of 0 before the check would end at -1.
        EXPECT_EQ(shownBefore - 1, win32::CursorDisplayCount())
            << "shown for the box, hidden after it";
        if (std::string(answer) == "ok") {
            EXPECT_EQ(1, result);
            EXPECT_EQ(Config.DefaultMode[0], r.mode);
            EXPECT_EQ(2, r.buffering);
        } else {
            ExpectRefused(result, before, r);
        }
    }
}

TEST_F(RenderingCheck, AModeThatDoesNotFitOffersTheSafeModeWithDoubleBuffering) {
    const std::string text = "Not enough memory to set this display mode with this 3D device.\n"
                             "Press OK to use safe mode (640*480*16)";
    for (const char* answer : {"ok", "cancel"}) {
        SCOPED_TRACE(answer);
        TearDown();
        SetUp();
        UseMachine(32);
        // Three frames of 1024 x 768 x 4 bytes already exceed these 8 MiB. The safe mode with two
        // frames and the same 24-bit Z-buffer needs 1228800 + 921600 = 2150400 bytes, so the
        // request can keep its Z-buffer.
        Config.Drivers[0].TotalVideoMemory = 8388608;
        SetAnswers(answer);
        Shell.FullScreen = 1;
        Request r = InUse();
        r.mode = Mode(0, 1024, 768, 32);
        r.zbuffer = 1;
        r.zformat = 1; // 24 bits
        r.buffering = 3;
        const Request before = r;
        int result = Check(r);
        EXPECT_TRUE(Logged(ZWarning));
        ExpectBox(text, Question);
        if (std::string(answer) == "ok") {
            EXPECT_EQ(1, result);
            EXPECT_EQ(Config.DefaultMode[0], r.mode);
            EXPECT_EQ(2, r.buffering);
            EXPECT_EQ(1, r.zbuffer);
        } else {
            ExpectRefused(result, before, r);
        }
    }
}

TEST_F(RenderingCheck, ASoftwareDeviceInFullScreenIsNotChecked) {
    UseMachine(16, 1024, 768, 1 * kMiB);
    // The request breaks both limits a hardware device is held to: 32 bits on a device limited to
    // 16, and 9437184 bytes of frames on a 1 MiB machine. With device 0 it is accepted unchanged.
    Config.Devices[0][0].Desc.dwDeviceRenderBitDepth = DDBD_16;
    Request r = InUse();
    r.device = 0;
    r.fullScreen = 1;
    r.mode = Mode(0, 1024, 768, 32);
    r.buffering = 3;
    EXPECT_EQ(1, Check(r, 1));
    EXPECT_EQ(Mode(0, 1024, 768, 32), r.mode);
    EXPECT_EQ(3, r.buffering);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(RenderingCheck, AWindowAtADesktopDepthTheDeviceCannotRenderIsRefused) {
    // In a window the software device gets no exemption. The depth is the desktop's, so no other
    // mode could help and the box has just an OK button.
    for (int device : {0, 1}) {
        SCOPED_TRACE(device);
        TearDown();
        SetUp();
        UseMachine(32);
        Config.Devices[0][device].Desc.dwDeviceRenderBitDepth = DDBD_16;
        Request r = InUse();
        r.device = device;
        const Request before = r;
        int result = Check(r);
        const std::string text = "GDI color depth (32 bpp) is not supported by this D3D device.\n";
        EXPECT_TRUE(Logged(text));
        ExpectBox(text, MB_ICONEXCLAMATION | MB_OK);
        ExpectRefused(result, before, r);
    }
}

TEST_F(RenderingCheck, AWindowLargerThanTheDesktopIsReduced) {
    UseMachine(16, 800, 600);
    // No mode was picked here, so the oversized window is cut to 800 x 600 without a question;
    // picking 1024 x 768 on the same desktop asks for full screen instead.
    Shell.WindowWidth = 1000;
    Shell.WindowHeight = 700;
    Request r = InUse();
    EXPECT_EQ(1, Check(r));
    EXPECT_EQ(800u, Shell.WindowWidth);
    EXPECT_EQ(600u, Shell.WindowHeight);
}

TEST_F(RenderingCheck, ADisplayChangeStopsRenderingWhileChecking) {
    UseMachine();
    // Ready starts at 1, so the 0 expected below has to come from the check.
    Shell.Ready = 1;
    Shell.DisplayChanged = 1;
    Request r = InUse();
    EXPECT_EQ(1, Check(r));
    EXPECT_EQ(0, Shell.Ready) << "a window in use: the re-creation sets Ready again";
    EXPECT_EQ(0, Shell.Busy);
}

TEST_F(RenderingCheck, IndexesOutsideTheInventoryAreRefused) {
    UseMachine();
    // The fields are driver, full screen, mode, Z-buffer, Z-buffer format, buffering and device.
    // Each request breaks one index, below or above its range; device 2 is one past the two
    // devices of driver 0. A bad format is tried with the Z-buffer on.
    const Request bad[] = {{5, 0, 0, 0, 0, 2, 0},  {-1, 0, 0, 0, 0, 2, 0}, {0, 0, 6, 0, 0, 2, 0},
                           {0, 0, -1, 0, 0, 2, 0}, {0, 0, 0, 0, 0, 2, 2},  {0, 0, 0, 0, 0, 2, -3},
                           {0, 0, 0, 1, 8, 2, 1},  {0, 0, 0, 1, -1, 2, 1}};
    for (const Request& request : bad) {
        Request r = request;
        EXPECT_EQ(0, Check(r)) << r.driver << " " << r.mode << " " << r.device << " " << r.zformat;
        EXPECT_EQ(0, std::memcmp(&request, &r, sizeof(Request)));
    }
    EXPECT_EQ(8, TimesLogged("Corvane *ERROR* : The rendering variables do not name an enumerated "
                             "driver, display mode and device.\n"));
}

} // namespace
