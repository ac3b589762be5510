// The window procedure: commands and their switch sequence, resizing and its
// limits, minimising, activation, the menu loop in full screen, desktop mode
// changes, and the busy and pause pictures read back from the window.
#include "tests/shell/shell_fixture.h"

#include "platform/backend/backend.h"
#include "tests/support/initialisations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using tsupport::Initialisations;

using namespace stest;

using WindowProcTest = ShellTest;

// ---------------------------------------------------------------------------
// Commands.

TEST_F(WindowProcTest, TogglesAndWhatRefusesThem) {
    // The pointer to member lets one loop watch VSync, Clear or ZBuffer. A row with `changes`
    // false describes a command that has to be refused under its preferences or driver
    // capabilities.
    struct Case {
        const char* name;
        DWORD preferences;
        bool flipNoVSync;
        UINT command;
        int ShellState::*field;
        bool changes;
    } cases[] = {
        {"F4 toggles VSync", 0, true, CMD_VSYNC, &ShellState::VSync, true},
        {"F4 needs the driver's no-vsync flip", 0, false, CMD_VSYNC, &ShellState::VSync, false},
        {"F6 toggles Clear", 0, true, CMD_CLEAR, &ShellState::Clear, true},
        {"F6 forced on", PREF_FORCE_CLEAR_ON, true, CMD_CLEAR, &ShellState::Clear, false},
        {"F6 forced off", PREF_FORCE_CLEAR_OFF, true, CMD_CLEAR, &ShellState::Clear, false},
        {"F6 without menu", PREF_NO_MENU, true, CMD_CLEAR, &ShellState::Clear, false},
        {"F5 toggles the Z-buffer", 0, true, CMD_ZBUFFER, &ShellState::ZBuffer, true},
        {"F5 forced on", PREF_FORCE_ZBUFFER_ON, true, CMD_ZBUFFER, &ShellState::ZBuffer, false},
        {"F5 without menu", PREF_NO_MENU, true, CMD_ZBUFFER, &ShellState::ZBuffer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework prepares the fixture once per test, so each row tears it down and sets it
        // up by hand to start from an unused shell.
        TearDown();
        SetUp();
        machine::DriverDesc d = Driver();
        if (!c.flipNoVSync)
            d.caps2 &= ~static_cast<uint32_t>(DDCAPS2_FLIPNOVSYNC);
        Start(MachineWith({d}, 1024, 768, 32), c.preferences);
        const int before = Shell.*c.field;
        // Taken after Start, so that building the menu bar at start-up does not count as a change
        // made by the command.
        const uint64_t menuChanges = win32::MenuChangeCount();
        Log();
        EXPECT_EQ(Command(c.command), 0);
        EXPECT_EQ(Shell.*c.field != before, c.changes);
        if (!c.changes) {
            EXPECT_EQ(win32::MenuChangeCount(), menuChanges); // not even a menu update
        }
        // The check mark is compared for VSync and Clear when there is a menu to carry it. The log
        // below still holds the start-up, which accounts for one initialisation; a re-creation
        // makes it two.
        if (c.changes && !(c.preferences & PREF_NO_MENU) && c.command != CMD_ZBUFFER) {
            EXPECT_EQ(Checked(c.command), Shell.*c.field != 0);
        }
        // Only the Z-buffer switch re-creates.
        EXPECT_EQ(Initialisations(Log()), c.command == CMD_ZBUFFER && c.changes ? 2 : 1);
        EXPECT_TRUE(Shell.Ready);
    }
}

TEST_F(WindowProcTest, ChoosingWhatIsInUseDoesNothingButADisplayModeRecreates) {
    Start(MachineWith({Driver()}, 1024, 768, 32));
    Shell.FullScreen = 0;
    // The counts include the start-up, so 1 means that nothing was re-created and 2 that the
    // command caused one re-creation. Buffering commands count from 0 while BufferingMode counts
    // from 1, hence the -1 in that row.
    struct Case {
        UINT command;
        int initialisations;
    } cases[] = {
        {static_cast<UINT>(CMD_DRIVER_BASE + Shell.Driver), 1},
        {static_cast<UINT>(CMD_DEVICE_BASE + Shell.Device), 1},
        {static_cast<UINT>(CMD_BUFFERING_BASE + Shell.BufferingMode - 1), 1},
        {static_cast<UINT>(CMD_DRIVER_BASE + 3), 1}, // no such driver
        {CMD_DISPLAY_MODE_BASE + 60u, 1},            // beyond the table
        {39819, 1},                                  // not a command of the shell
        {static_cast<UINT>(CMD_DISPLAY_MODE_BASE + Shell.DisplayMode), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The log keeps growing, so cutting off its earlier length leaves what this command wrote.
        // The 1 added below stands for the start-up.
        std::string before = Log();
        Command(c.command);
        EXPECT_EQ(Initialisations(Log().substr(before.size())) + 1, c.initialisations);
    }
}

TEST_F(WindowProcTest, EveryListedDeviceIsSelectable) {
    std::vector<machine::DeviceDesc> devices;
    // Ten devices, with the HAL at index 1 and RGB devices elsewhere, make a list long enough to
    // reach identifiers up to CMD_DEVICE_BASE + 9.
    for (int i = 0; i < 10; ++i)
        devices.push_back(Device(i == 1 ? machine::DeviceKind::HAL : machine::DeviceKind::RGB,
                                 "Device " + std::to_string(i)));
    Start(MachineWith({Driver(StandardModes(), devices)}, 1024, 768, 32));
    ASSERT_EQ(Config.DeviceCount[0], 10);
    // The order jumps about and takes in both ends of the list, and each step leaves the device
    // selected by the step before.
    for (int i : {7, 9, 5, 0}) {
        Command(CMD_DEVICE_BASE + i);
        EXPECT_EQ(Shell.Device, i);
        EXPECT_TRUE(Checked(CMD_DEVICE_BASE + i));
        EXPECT_TRUE(Shell.Ready);
    }
}

TEST_F(WindowProcTest, ACancelLeavesDriverDeviceAndZFormatAsTheyWere) {
    machine::DriverDesc windowless = Secondary(1);
    // Without this capability the driver cannot render in a window, so choosing it from a window
    // raises the full-screen question.
    windowless.caps2 &= ~static_cast<uint32_t>(DDCAPS2_CANRENDERWINDOWED);
    // DDBD_16 limits this device to 16-bit targets, which clashes with the 32-bit desktop that the
    // machine is started on.
    machine::DeviceDesc sixteen = Device(machine::DeviceKind::HAL, "HAL16", DDBD_16);
    struct Case {
        const char* name;
        std::vector<machine::DriverDesc> drivers;
        UINT command;
        const char* box; // the start of the question cancelled
    } cases[] = {
        {"a driver that needs full screen",
         {Driver(), windowless},
         CMD_DRIVER_BASE + 1,
         "This display driver requires a FullScreen mode."},
        {"a mode of another depth in a window", {Driver()}, CMD_DISPLAY_MODE_BASE, nullptr},
        {"a device that cannot draw the desktop",
         {Driver(StandardModes(), {Device(machine::DeviceKind::RGB, "RGB"),
                                   Device(machine::DeviceKind::HAL, "HAL"), sixteen})},
         CMD_DEVICE_BASE + 2,
         "GDI color depth (32 bpp) is not supported by this D3D device."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Start(MachineWith(c.drivers, 1024, 768, 32), PREF_ZBUFFER | PREF_STENCIL);
        // The switch may have moved any of these before the question is cancelled, so all five are
        // kept to be compared afterwards.
        const int driver = Shell.Driver, device = Shell.Device, format = Shell.ZBufferFormat;
        const int mode = Shell.DisplayMode, full = Shell.FullScreen;
        SetAnswers("cancel");
        // Emptied after Start, so that a box found below must come from the command itself.
        win32::ClearMessageBoxes();
        std::string before = Log();
        UINT command = c.command;
        // The table can hold only the base identifier, because FindDisplayMode searches the modes
        // that Start has yet to collect when the table is built.
        if (command == CMD_DISPLAY_MODE_BASE) // a 16-bit mode on the 32-bit desktop
            command = CMD_DISPLAY_MODE_BASE + FindDisplayMode(0, 800, 600, 16);
        Command(command);
        ASSERT_FALSE(Boxes().empty());
        if (c.box != nullptr) {
            // rfind with position 0 can match at the very start only, so this is a test for a
            // prefix.
            EXPECT_EQ(Boxes().back().text.rfind(c.box, 0), 0u) << Boxes().back().text;
        }
        EXPECT_EQ(Shell.Driver, driver);
        EXPECT_EQ(Shell.Device, device);
        EXPECT_EQ(Shell.ZBufferFormat, format);
        EXPECT_EQ(Shell.DisplayMode, mode);
        EXPECT_EQ(Shell.FullScreen, full);
        // Cancelling has to leave the running configuration in place, not tear it down and build
        // the same one again.
        EXPECT_EQ(Initialisations(Log().substr(before.size())), 0);
        EXPECT_TRUE(Shell.Ready);
        EXPECT_FALSE(Shell.Busy);
    }
}

// The new driver's best device (its T&L HAL, index 2) keeps a stencil format
// first: the switch starts from its first format without stencil, not from a
// format of the device index in use before (1, an RGB device there).
TEST_F(WindowProcTest, ADriverSwitchStartsFromItsBestDevicesDefaultFormat) {
    machine::DeviceDesc stencilFirst = Device(machine::DeviceKind::TnLHAL, "T&L HAL");
    // Index 0 has stencil bits and index 1 has none. Without PREF_STENCIL the default for this
    // device is therefore 1.
    stencilFirst.zFormats = {Z(16, 1), Z(24)};
    Start(
        MachineWith({Driver(), Secondary(1, StandardModes(),
                                         {Device(machine::DeviceKind::HAL, "HAL"),
                                          Device(machine::DeviceKind::RGB, "RGB"), stencilFirst})},
                    1024, 768, 32),
        PREF_ZBUFFER);
    // The case needs device 1 in use beforehand, since the point is that this index is not applied
    // to the new driver's list.
    ASSERT_EQ(Shell.Device, 1);
    // Accepts any question the switch may ask, so that it runs to its end.
    SetAnswers("ok");
    Command(CMD_DRIVER_BASE + 1);
    EXPECT_EQ(Shell.Driver, 1);
    EXPECT_EQ(Shell.Device, 2);
    EXPECT_EQ(Shell.ZBufferFormat, 1);
    EXPECT_TRUE(Shell.Ready);
}

TEST_F(WindowProcTest, TheInformationLineTellsTheConfiguration) {
    Start(MachineWith({Driver()}, 1024, 768, 32), PREF_ZBUFFER);
    // A fixed rate makes the whole line predictable, spaces included.
    Shell.FramesPerSecond = 60;
    Log();
    Command(CMD_INFORMATION);
    EXPECT_TRUE(Logged("640x480x32  Z     60 fps\n"));
    // Buffering 1, 2 and 3 read SB, DB and TB in full screen, while the windowed line above has
    // blanks there. Switching the Z-buffer off leaves a blank in place of the Z, so the columns
    // keep their positions.
    struct Case {
        int buffering, zbuffer;
        const char* line;
    } cases[] = {{1, 1, "800x600x16  Z  SB   60 fps\n"},
                 {2, 0, "800x600x16     DB   60 fps\n"},
                 {3, 1, "800x600x16  Z  TB   60 fps\n"}};
    for (const Case& c : cases) {
        // The request starts as a copy of what is in use, so the fields not set here keep their
        // present values.
        Request r = InUse();
        r.fullScreen = 1;
        r.mode = FindDisplayMode(0, 800, 600, 16);
        r.buffering = c.buffering;
        r.zbuffer = c.zbuffer;
        // The present configuration is released first, then the new one is made from the request.
        D3DFEReleaseAll();
        ASSERT_EQ(1, Initialise(r));
        // Set again after the initialisation, so the 60 expected does not depend on what
        // Initialise leaves in the field.
        Shell.FramesPerSecond = 60;
        Command(CMD_INFORMATION);
        EXPECT_TRUE(Logged(c.line)) << c.line;
    }
}

TEST_F(WindowProcTest, AltEnterGoesToTheWindowsModeAndBack) {
    Start(MachineWith({Driver()}, 1024, 768, 32));
    Shell.WindowWidth = 800;
    Shell.WindowHeight = 600;
    // The outer size depends on the client size just set, so it is computed before the window is
    // re-created at 800x600.
    ComputeWindowRect();
    D3DFEReleaseAll();
    ASSERT_EQ(1, Initialise(InUse()));
    Command(CMD_FULLSCREEN);
    ASSERT_EQ(Shell.FullScreen, 1);
    // Full screen takes the mode that matches the window's 800x600 at the desktop's 32 bits, not
    // the mode selected at start-up.
    EXPECT_EQ(Shell.DisplayMode, FindDisplayMode(0, 800, 600, 32));
    EXPECT_EQ(App.lastViewWidth, 800);
    Command(CMD_FULLSCREEN);
    EXPECT_EQ(Shell.FullScreen, 0);
    RECT client;
    // Read from the window itself, since Shell.WindowWidth could hold 800 while the real client
    // area had another size.
    GetClientRect(Shell.Window, &client);
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 600);
    EXPECT_EQ(App.lastViewHeight, 600);
}

// ---------------------------------------------------------------------------
// Resizing.

TEST_F(WindowProcTest, ConstrainSizingRectKeepsLimitsAndVideoMemory) {
    // The desktop has 2 bytes per pixel. 1024x768 needs 1572864 bytes, so with 1000000 free the
    // longer side shrinks to 1000000 / 2 / 768 = 651; for 300x700 the height becomes 300000 / 2 /
    // 300 = 500. A shared 16-bit Z-buffer doubles the cost to 4 bytes: 2000000 / 4 / 768 = 651.
    // With separate pools, 3000000 bytes each hold one surface, though both together would not
    // fit.
    struct Case {
        const char* name;
        int w, h;           // proposed client size
        uint32_t freeVideo; // bytes
        int zbuffer;
        int shared;
        int expectW, expectH;
    } cases[] = {
        {"fits", 1024, 768, 3000000, 0, 0, 1024, 768},
        {"wider side shrinks", 1024, 768, 1000000, 0, 0, 651, 768},
        {"taller side shrinks", 300, 700, 300000, 0, 0, 300, 500},
        {"below the minimum", 50, 60, 3000000, 0, 0, 128, 128},
        {"above the maximum", 5000, 5000, 64000000, 0, 0, 1024, 768},
        {"the minimum wins over memory", 1024, 768, 1000, 0, 0, 128, 768},
        {"shared Z and frame", 1024, 768, 2000000, 1, 1, 651, 768},
        {"separate Z pool", 1024, 768, 3000000, 1, 0, 1024, 768},
    };
    Start(MachineWith({Driver()}, 1024, 768, 16));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A reference into Config, so the changes below are what ConstrainSizingRect reads.
        DriverInfo& d = Config.Drivers[0];
        d.FreeVideoMemory = c.freeVideo;
        d.FreeZBufferMemory = c.freeVideo;
        d.SharedZBufferMemory = c.shared;
        Shell.ZBuffer = c.zbuffer;
        Shell.ZBufferFormat = 0; // 16 bits
        // The function works on the outer rectangle as a border drag proposes it, so the client
        // size is put inside the border and taken out again below. The origin 50, 60 must survive,
        // since only the right and bottom edges may give way.
        RECT r{50, 60, 50 + Shell.BorderWidth + c.w, 60 + Shell.BorderHeight + c.h};
        ConstrainSizingRect(&r);
        EXPECT_EQ(r.left, 50);
        EXPECT_EQ(r.top, 60);
        EXPECT_EQ(r.right - r.left - Shell.BorderWidth, c.expectW);
        EXPECT_EQ(r.bottom - r.top - Shell.BorderHeight, c.expectH);
    }
    // Large limits: a 16384 x 16384 x 32 client needs 1 GiB, which 32-bit
    // arithmetic would have wrapped round to nothing.
    Shell.MaxWindowWidth = Shell.MaxWindowHeight = 16384;
    Shell.GdiBitsPerPixel = 32;
    Shell.ZBuffer = 0;
    // At 4 bytes a pixel and 16384 across, 64 MiB hold 1024 lines. The test asks merely that the
    // height came down, which fails if the size needed wraps to 0 and seems to fit.
    Config.Drivers[0].FreeVideoMemory = 64 * kMiB;
    Config.Drivers[0].SharedZBufferMemory = 1;
    RECT r{0, 0, Shell.BorderWidth + 16384, Shell.BorderHeight + 16384};
    ConstrainSizingRect(&r);
    EXPECT_LT(r.bottom - r.top - Shell.BorderHeight, 16384);
}

TEST_F(WindowProcTest, DraggingTheBorderRecreatesAtTheSizeAllowed) {
    // A desktop larger than the window's limits, so that the shell's limit
    // stops the drag, not the desktop's tracking size.
    Start(MachineWith({Driver()}, 1280, 1024, 32));
    std::string why;
    // Asks for a size below the minimum; both sides come back as 128, and the application is given
    // the same width for its view.
    ASSERT_TRUE(win32::DragBorder(Shell.Window, 50, 50, why)) << why;
    EXPECT_EQ(Shell.WindowWidth, 128u);
    EXPECT_EQ(Shell.WindowHeight, 128u);
    EXPECT_EQ(App.lastViewWidth, 128);
    // 2000x2000 is beyond the limits, so the window stops at 1024x768 although the desktop has
    // room for more.
    ASSERT_TRUE(win32::DragBorder(Shell.Window, 2000, 2000, why));
    EXPECT_EQ(Shell.WindowWidth, 1024u);
    EXPECT_EQ(Shell.WindowHeight, 768u);
    EXPECT_TRUE(Shell.Ready);
    EXPECT_FALSE(Shell.Busy);
    RECT outer;
    GetWindowRect(Shell.Window, &outer);
    // The stored position and outer width must agree with the real window after the drag, since
    // later calculations start from them.
    EXPECT_EQ(Shell.WindowX, outer.left);
    EXPECT_EQ(Shell.WindowOuterWidth, outer.right - outer.left);
}

// A change of configuration whose new device cannot be made ends the program
// through a failure, which the exit status tells (it exited like a normal stop).
TEST_F(WindowProcTest, AFailedRecreationEndsTheRunAsAFailure) {
    // Lambdas without captures convert to plain function pointers, which lets two unlike actions
    // share one table.
    const struct {
        const char* what;
        bool (*change)();
    } cases[] = {
        {"Alt+Enter", [] { return Command(CMD_FULLSCREEN) == 0; }},
        {"a drag of the border",
         [] {
             std::string why;
             return win32::DragBorder(Shell.Window, 400, 300, why);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Start(MachineWith({Driver()}, 1024, 768, 32));
        ASSERT_EQ(Shell.RunFailed, 0);
        machine::FaultDesc fault;
        fault.operation = "CreateDevice";
        fault.result = DDERR_OUTOFMEMORY;
        // Installed after Start, so the first device is made normally and the failure hits the
        // re-creation alone.
        machine::Current().faults = {fault};
        // The result is ignored, because the window may be destroyed in the middle of the action;
        // the state afterwards is what counts.
        c.change();
        machine::Current().faults.clear();
        EXPECT_FALSE(IsWindow(Shell.Window));
        // The handle no longer names a window, so it is dropped before the tear-down of the next
        // row can meet it.
        Shell.Window = nullptr;
        EXPECT_EQ(Shell.RunFailed, 1);
        // A run that failed turns even a normal quit code of 0 into 1.
        EXPECT_EQ(ExitStatus(0), 1);
    }
}

TEST_F(WindowProcTest, FullScreenAndAFixedSizeKeepTheWindowWhereItIs) {
    struct Case {
        DWORD preferences;
        int fullScreen;
    } cases[] = {{PREF_FIXED_WINDOW_SIZE, 0}, {0, 1}};
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Start(MachineWith({Driver()}, 1024, 768, 32), c.preferences);
        if (c.fullScreen)
            Command(CMD_FULLSCREEN);
        ASSERT_EQ(Shell.FullScreen, c.fullScreen);
        RECT before, proposed, now;
        GetWindowRect(Shell.Window, &before);
        // Proposes 100 pixels more on the right and bottom. The window procedure answers by
        // rewriting this rectangle through the message's pointer, so the refusal shows as the old
        // edges put back.
        proposed = {before.left, before.top, before.right + 100, before.bottom + 100};
        SendMessageA(Shell.Window, WM_SIZING, WMSZ_BOTTOMRIGHT,
                     reinterpret_cast<LPARAM>(&proposed));
        EXPECT_EQ(proposed.right, before.right);
        EXPECT_EQ(proposed.bottom, before.bottom);
        proposed = {0, 0, before.right - before.left, before.bottom - before.top};
        SendMessageA(Shell.Window, WM_MOVING, 0, reinterpret_cast<LPARAM>(&proposed));
        // A window of fixed size may still be moved, so the proposed 0 stands; in full screen the
        // old left edge is put back.
        EXPECT_EQ(proposed.left, c.fullScreen ? before.left : 0);
        GetWindowRect(Shell.Window, &now);
        EXPECT_EQ(now.right - now.left, before.right - before.left);
    }
}

// ---------------------------------------------------------------------------
// Minimising, activation, the screen saver.

TEST_F(WindowProcTest, MinimisingStopsAndRestoringRecreatesOnlyWhenNeeded) {
    // A plain window resumes with the surfaces it had. Full screen, or a display change noted
    // while minimised, needs one initialisation on restore.
    struct Case {
        const char* name;
        bool displayChanged;
        int fullScreen;
        int initialisations; // on restore
    } cases[] = {
        {"window", false, 0, 0}, {"display changed", true, 0, 1}, {"full screen", false, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Start(MachineWith({Driver()}, 1024, 768, 32));
        if (c.fullScreen)
            Command(CMD_FULLSCREEN);
        SendMessageA(Shell.Window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        EXPECT_EQ(Shell.Minimised, 1);
        EXPECT_TRUE(IsIconic(Shell.Window));
        EXPECT_EQ(Shell.Busy, 1); // the application is inactive too
        // Set by hand to stand for a desktop change that came while the window was minimised.
        Shell.DisplayChanged = c.displayChanged ? 1 : 0;
        // Taken after minimising, so the count below covers the restore alone.
        std::string before = Log();
        SendMessageA(Shell.Window, WM_SYSCOMMAND, SC_RESTORE, 0);
        EXPECT_EQ(Shell.Minimised, 0);
        EXPECT_EQ(Initialisations(Log().substr(before.size())), c.initialisations);
        EXPECT_TRUE(Shell.Ready);
        EXPECT_FALSE(Shell.Busy);
    }
}

TEST_F(WindowProcTest, DeactivationMakesBusyAndTheScreenSaverNeverStarts) {
    Start(MachineWith({Driver()}, 1024, 768, 32));
    win32::DeactivateApplication();
    EXPECT_EQ(Shell.Busy, 1);
    std::string why;
    ASSERT_TRUE(win32::ActivateApplication(Shell.Window, why));
    EXPECT_EQ(Shell.Busy, 0);
    // Answering 0 without passing the command on keeps the system from starting the screen saver.
    // The power command is treated the same, and the window must survive both.
    EXPECT_EQ(SendMessageA(Shell.Window, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
    EXPECT_EQ(SendMessageA(Shell.Window, WM_SYSCOMMAND, SC_MONITORPOWER, 2), 0);
    EXPECT_TRUE(IsWindow(Shell.Window));
    EXPECT_TRUE(Shell.Ready);
}

// ---------------------------------------------------------------------------
// Desktop changes.

TEST_F(WindowProcTest, ADesktopChangeInAWindowRecreates) {
    Start(MachineWith({Driver()}, 1024, 768, 32));
    std::string before = Log();
    std::string why;
    // The size stays the same and the depth alone drops from 32 to 16, which must be enough to
    // cause a re-creation.
    ASSERT_TRUE(win32::ChangeDesktopMode(1024, 768, 16, why));
    std::string log = Log().substr(before.size());
    EXPECT_NE(log.find("Corvane : GDI Resolution has changed, recreating D3D\n"),
              std::string::npos);
    EXPECT_EQ(Initialisations(log), 1);
    EXPECT_EQ(Shell.GdiBitsPerPixel, 16u);
    EXPECT_EQ(Shell.DisplayChanged, 0); // cleared by the initialisation
    EXPECT_TRUE(Shell.Ready);
}

TEST_F(WindowProcTest, ADesktopChangeWaitsForTheCooperativeLevel) {
    machine::Machine m = MachineWith({Driver()}, 1024, 768, 32);
    // Two faults with different error codes are queued for the same call; each is expected to cost
    // one wait before the shell goes on.
    m.faults.push_back(Fault("TestCooperativeLevel", DDERR_NOEXCLUSIVEMODE, 1));
    m.faults.push_back(Fault("TestCooperativeLevel", DDERR_EXCLUSIVEMODEALREADYSET, 2));
    Start(m);
    std::string before = Log();
    std::string why;
    ASSERT_TRUE(win32::ChangeDesktopMode(800, 600, 32, why));
    std::string log = Log().substr(before.size());
    size_t waits = 0;
    // Counts the occurrences by searching on from one character past the last match.
    for (size_t at = log.find("Corvane : Waiting for cooperative level\n"); at != std::string::npos;
         at = log.find("Corvane : Waiting for cooperative level\n", at + 1))
        ++waits;
    EXPECT_EQ(waits, 2u);
    // However long the wait, the change ends in a single initialisation.
    EXPECT_EQ(Initialisations(log), 1);
}

TEST_F(WindowProcTest, AnEightBitDesktopAsksAndOkEnds) {
    // Both answers start from a fresh shell, since OK destroys the window and Cancel leaves it
    // waiting.
    for (const char* answer : {"cancel", "ok"}) {
        SCOPED_TRACE(answer);
        TearDown();
        SetUp();
        Start(MachineWith({Driver()}, 1024, 768, 32));
        SetAnswers(answer);
        std::string why;
        ASSERT_TRUE(win32::ChangeDesktopMode(1024, 768, 8, why));
        ASSERT_FALSE(Boxes().empty());
        const win32::MessageBoxRecord& box = Boxes().back();
        EXPECT_EQ(box.text,
                  "This color depth (8 bpp) is not supported by any 3D device. Exiting program.\n");
        EXPECT_EQ(box.type, static_cast<UINT>(MB_OKCANCEL | MB_ICONERROR));
        // The owner is held to the shell's window in the cancel row alone, as OK has destroyed
        // that window by now.
        EXPECT_EQ(box.owner, std::string(answer) == "ok" ? box.owner : Shell.Window);
        EXPECT_EQ(Shell.RunFailed, std::string(answer) == "ok" ? 1 : 0) << "the exit status";
        if (std::string(answer) == "ok") {
            EXPECT_FALSE(IsWindow(Shell.Window));
            Shell.Window = nullptr;
        } else {
            // Waiting: busy, not ready, until a later change brings a depth back.
            EXPECT_EQ(Shell.Busy, 1);
            EXPECT_EQ(Shell.Ready, 0);
            // Going back to 32 bits must be enough to leave the waiting state, without another
            // command from the user.
            ASSERT_TRUE(win32::ChangeDesktopMode(1024, 768, 32, why));
            EXPECT_EQ(Shell.Ready, 1);
            EXPECT_EQ(Shell.Busy, 0);
        }
    }
}

TEST_F(WindowProcTest, InFullScreenADesktopChangeIsLeftAlone) {
    Start(MachineWith({Driver()}, 1024, 768, 32));
    Command(CMD_FULLSCREEN);
    ASSERT_EQ(Shell.FullScreen, 1);
    std::string before = Log();
    std::string why;
    // The shell holds a mode of its own in full screen, so the new desktop size is not taken over:
    // ScreenWidth keeps the 1024 of the start.
    ASSERT_TRUE(win32::ChangeDesktopMode(800, 600, 32, why));
    EXPECT_EQ(Initialisations(Log().substr(before.size())), 0);
    EXPECT_EQ(Shell.DisplayChanged, 0);
    EXPECT_EQ(Shell.ScreenWidth, 1024u);
}

// ---------------------------------------------------------------------------
// The menu loop in full screen.

TEST_F(WindowProcTest, TheMenuLoopInFullScreenPausesAndComesBack) {
    machine::DriverDesc windowless = Secondary(1);
    // Driver 1 cannot render in a window, so selecting it and answering OK is what brings the
    // shell into full screen here.
    windowless.caps2 &= ~static_cast<uint32_t>(DDCAPS2_CANRENDERWINDOWED);
    Start(MachineWith({Driver(), windowless}, 1024, 768, 32));
    SetAnswers("ok");
    Command(CMD_DRIVER_BASE + 1); // asks for full screen: OK
    ASSERT_EQ(Shell.Driver, 1);
    ASSERT_EQ(Shell.FullScreen, 1);
    Command(CMD_BUFFERING_BASE); // single buffering: the menu needs the normal level
    ASSERT_EQ(Shell.BufferingMode, 1);
    ASSERT_TRUE(Shell.Ready);
    RECT clip;
    // The cursor may be confined already or still waiting to be; either shows that full screen has
    // claimed it before the menu opens.
    ASSERT_TRUE(win32::CursorClipped(&clip) || Shell.ClipCursorPending);

    SendMessageA(Shell.Window, WM_ENTERMENULOOP, FALSE, 0);
    // The index is the driver's, 1 here. With no exclusive owner the menu can be drawn and used
    // over the picture.
    EXPECT_EQ(ddraw_internal::Runtime(1).exclusiveOwner, nullptr); // normal level for the menu
    EXPECT_FALSE(win32::CursorClipped(nullptr));
    // Windows shows the cursor while its display count is 0 or more and hides it below 0, hence
    // the opposite test after the menu closes.
    EXPECT_GE(win32::CursorDisplayCount(), 0);
    EXPECT_EQ(Shell.IgnoreSizeMessages, 0);
    // The pause picture: black with "Paused" in the mode's rectangle.
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(win32::ReadWindowPixels(Shell.Window, true, px, w, h));
    // The corner pixel must be black and some pixels pure white, which tells a painted message
    // from a blank or an old frame.
    EXPECT_EQ(px[0], 0u);
    EXPECT_NE(std::count(px.begin(), px.end(), 0xFFFFFFu), 0);

    SendMessageA(Shell.Window, WM_EXITMENULOOP, FALSE, 0);
    EXPECT_NE(ddraw_internal::Runtime(1).exclusiveOwner, nullptr);
    // On leaving the menu the confinement is noted as pending, not checked as already in force.
    EXPECT_EQ(Shell.ClipCursorPending, 1);
    EXPECT_LT(win32::CursorDisplayCount(), 0);

    // A failing level change is only a warning.
    machine::Current().faults.push_back(Fault("SetCooperativeLevel", DDERR_GENERIC));
    SendMessageA(Shell.Window, WM_ENTERMENULOOP, FALSE, 0);
    // The menu is entered again with the fault in place; the shell logs the failure and carries
    // on.
    EXPECT_TRUE(Logged("Corvane *WARNING* : SetCooperativeLevel() failed in D3DFEWindowProc()\n"));
    machine::Current().faults.clear();
}

TEST_F(WindowProcTest, NoMenuLoopWorkInAWindow) {
    Start(MachineWith({Driver()}, 1024, 768, 32));
    // Gives the display count a known state first, so that the comparison below shows any hiding
    // or showing by the two messages.
    SetCursorVisible(TRUE);
    const int cursor = win32::CursorDisplayCount();
    SendMessageA(Shell.Window, WM_ENTERMENULOOP, FALSE, 0);
    SendMessageA(Shell.Window, WM_EXITMENULOOP, FALSE, 0);
    EXPECT_EQ(Shell.ClipCursorPending, 0);
    EXPECT_EQ(win32::CursorDisplayCount(), cursor);
}

// ---------------------------------------------------------------------------
// Painting while busy.

struct Lit {
    int count = 0;
    // The box starts inside out, with its near edges huge and its far edges at -1, so the first
    // lit pixel sets all four sides. With no lit pixel it stays that way and count is 0.
    RECT box{1 << 30, 1 << 30, -1, -1};
};

// Scans the picture row by row and gathers the number of pixels that are not black and the
// rectangle around them.
Lit LitPixels(const std::vector<uint32_t>& px, int w, int h) {
    Lit l;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (px[static_cast<size_t>(y) * w + x] != 0) {
                ++l.count;
                l.box.left = std::min<LONG>(l.box.left, x);
                l.box.top = std::min<LONG>(l.box.top, y);
                // Right and bottom lie one past the last lit pixel, as usual for a RECT: a single
                // pixel at 3, 5 gives 3, 5, 4, 6.
                l.box.right = std::max<LONG>(l.box.right, x + 1);
                l.box.bottom = std::max<LONG>(l.box.bottom, y + 1);
            }
    return l;
}

TEST_F(WindowProcTest, TheBusyPictureIsBlackWithThePausedMessageCentred) {
    Start(MachineWith({Driver()}, 1024, 768, 32));
    // Not ready: the busy picture, not the last frame.
    D3DFEReleaseAll();
    // Set by hand together with the release above, because PaintBusyWindow would copy the last
    // frame if the shell were still ready.
    Shell.Busy = 1;
    std::strcpy(Shell.PausedMessage, "Please wait");
    PaintBusyWindow(Shell.Window);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(win32::ReadWindowPixels(Shell.Window, false, px, w, h));
    // Released, the window has no menu bar: the client area is the window's.
    RECT client;
    GetClientRect(Shell.Window, &client);
    ASSERT_EQ(w, client.right);
    ASSERT_EQ(h, client.bottom);
    Lit lit = LitPixels(px, w, h);
    EXPECT_GT(lit.count, 50);
    // Only white and greys of the anti-aliased font on black.
    for (uint32_t v : px)
        EXPECT_TRUE((v >> 16) == ((v >> 8) & 0xFF) && ((v >> 8) & 0xFF) == (v & 0xFF));
    // For a centred box, left plus right equals the width: 280 and 360 in 640, for example. A
    // difference of 4 means 2 pixels off centre; the height allows 4.
    EXPECT_LE(std::abs(lit.box.left + lit.box.right - w), 4);
    EXPECT_LE(std::abs(lit.box.top + lit.box.bottom - h), 8);
    EXPECT_GT(lit.box.right - lit.box.left, 60); // "Please wait" is wide

    // Ready with a back buffer: the last frame is copied in instead.
    StartUp();
    // Taken after StartUp, so the one frame added is the copy made by the paint. Its width of 640
    // shows that it has the size of the window's client area.
    const uint64_t shown = backend::Stats().frames;
    PaintBusyWindow(Shell.Window);
    EXPECT_EQ(backend::Stats().frames, shown + 1);
    EXPECT_EQ(backend::Stats().lastWidth, 640u);
}

TEST_F(WindowProcTest, APaintWhileBusyShowsTheBusyPicture) {
    // The last argument stops Start before the first initialisation, which leaves the shell in its
    // busy state.
    Start(MachineWith({Driver()}, 1024, 768, 32), 0, nullptr, false);
    // Before the first initialisation the shell is busy: WM_PAINT paints "Loading".
    ShowWindow(Shell.Window, SW_SHOW);
    // UpdateWindow sends WM_PAINT at once, but only when some area is invalid, so the whole client
    // area is marked first.
    InvalidateRect(Shell.Window, nullptr, FALSE);
    UpdateWindow(Shell.Window);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(win32::ReadWindowPixels(Shell.Window, false, px, w, h));
    // The exact glyphs depend on the font, so more than 30 lit pixels are taken as proof that a
    // text was drawn.
    EXPECT_GT(LitPixels(px, w, h).count, 30);
}

} // namespace
