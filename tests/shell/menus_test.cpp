// The shell's menu bar: what it lists for a machine and the preferences, the
// check marks and greyed items that follow the configuration and the video
// memory, and the application's popups shared with it.
#include "platform/machine/machine_json.h"
#include "tests/shell/shell_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace stest;

using MenusTest = ShellTest;

std::vector<machine::ModeDesc> ManyModes(int count) {
    std::vector<machine::ModeDesc> modes;
    for (int i = 0; i < count; ++i)
        modes.push_back({static_cast<uint32_t>(320 + 8 * i), 240, 16});
    modes.push_back({640, 480, 16});
    return modes;
}

TEST_F(MenusTest, TheBarReadsFileDevicesBufferingModesThenTheApplicationsPopups) {
    HMENU app = CreateMenu();
    HMENU options = CreatePopupMenu();
    HMENU file = CreatePopupMenu();
    HMENU recent = CreatePopupMenu();
    AppendMenuA(options, MF_STRING, 40003, "Toggle &Help Window\tF3");
    AppendMenuA(file, MF_STRING | MF_GRAYED, 40010, "&Open...");
    AppendMenuA(recent, MF_STRING, 40020, "one.bmp");
    AppendMenuA(file, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), "&Recent");
    AppendMenuA(app, MF_POPUP, reinterpret_cast<UINT_PTR>(options), "&Options");
    AppendMenuA(app, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
    Start(MachineWith({Driver()}), 0, app);

    EXPECT_EQ(GetMenu(Shell.Window), Shell.MenuBar);
    std::vector<std::string> bar = {"&File", "&Devices", "&Buffering", "&Modes", "&Options"};
    EXPECT_EQ(Items(Shell.MenuBar), bar);
    EXPECT_EQ(GetSubMenu(Shell.MenuBar, 4), options); // shared, not copied
    // The application's File items come first, as they are, then a separator.
    std::vector<std::string> fileItems = {"&Open...", "&Recent",      "-", "&Screen capture\tF12",
                                          "-",        "&Exit\tAlt+F4"};
    EXPECT_EQ(Items(Shell.FileMenu), fileItems);
    EXPECT_TRUE(Greyed(40010));
    EXPECT_EQ(GetSubMenu(Shell.FileMenu, 1), recent);
    EXPECT_EQ(Ids(Shell.FileMenu), (std::vector<UINT>{40010, CMD_SCREEN_CAPTURE, CMD_EXIT}));

    // The release takes the bar down and keeps the application's popups.
    D3DFEReleaseAll();
    EXPECT_EQ(Shell.MenuBar, nullptr);
    for (HMENU m : {app, options, file, recent})
        EXPECT_TRUE(IsMenu(m));
    EXPECT_EQ(GetMenuItemCount(file), 2);
    // ...and the next initialisation shares them again.
    StartUp();
    EXPECT_EQ(Items(Shell.MenuBar), bar);
    EXPECT_EQ(Items(Shell.FileMenu), fileItems);
    D3DFEReleaseAll();
    DestroyMenu(app);
}

TEST_F(MenusTest, ListsFollowTheInventoryAndThePreferences) {
    using machine::DeviceKind;
    struct Case {
        const char* name;
        std::vector<machine::DriverDesc> drivers;
        DWORD preferences;
        std::vector<UINT> devices; // Devices popup ids
    };
    std::vector<machine::DeviceDesc> three = {Device(DeviceKind::RGB, "RGB Emulation"),
                                              Device(DeviceKind::HAL, "Direct3D HAL"),
                                              Device(DeviceKind::TnLHAL, "Direct3D T&L HAL")};
    std::vector<machine::ModeDesc> wide = {{1280, 1024, 32}, {1024, 768, 32}, {640, 480, 16}};
    Case cases[] = {
        {"every device", {Driver(StandardModes(), three)}, 0, {29810, 29820, 29821, 29822}},
        {"no T&L device",
         {Driver(StandardModes(), three)},
         PREF_NO_TNL_DEVICE,
         {29810, 29820, 29821}},
        {"two drivers", {Driver(), Secondary(1)}, 0, {29810, 29811, 29820, 29821}},
        {"primary only", {Driver(), Secondary(1)}, PREF_PRIMARY_DRIVER_ONLY, {29810, 29820, 29821}},
        {"every mode", {Driver(wide)}, 0, {29810, 29820, 29821}},
        {"modes up to 1024", {Driver(wide)}, PREF_MODES_UP_TO_1024, {29810, 29820, 29821}},
        {"full screen forced", {Driver(wide)}, PREF_FORCE_FULLSCREEN, {29810, 29820, 29821}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Start(MachineWith(c.drivers, 1024, 768, 32), c.preferences);
        EXPECT_EQ(Ids(Shell.DevicesMenu), c.devices);
        // Modes: Full Screen unless forced, then every mode of the table in
        // its order (wider than 1024 left out on request); an identifier is
        // the mode's index, whatever was left out before it.
        std::vector<UINT> modes;
        if (!(c.preferences & PREF_FORCE_FULLSCREEN))
            modes.push_back(CMD_FULLSCREEN);
        for (int i = 0; i < Config.ModeCount[0]; ++i)
            if (!(c.preferences & PREF_MODES_UP_TO_1024) || Config.Modes[0][i].Width <= 1024)
                modes.push_back(CMD_DISPLAY_MODE_BASE + i);
        EXPECT_EQ(Ids(Shell.ModesMenu), modes);
        if (c.preferences & PREF_MODES_UP_TO_1024) {
            EXPECT_FALSE(Present(CMD_DISPLAY_MODE_BASE + FindDisplayMode(0, 1280, 1024, 32)));
        }
    }
    const int mode = FindDisplayMode(0, 1024, 768, 32);
    EXPECT_EQ(Text(Shell.MenuBar, CMD_DISPLAY_MODE_BASE + mode), "1024x768x32");
    EXPECT_EQ(Text(Shell.MenuBar, CMD_DEVICE_BASE + 1), "Direct3D HAL");
    EXPECT_EQ(Text(Shell.MenuBar, CMD_DRIVER_BASE), "Primary Display Driver");
}

TEST_F(MenusTest, FiftyTwoModesAreListedWithTheirIndexAsIdentifier) {
    // 53 offered: the inventory keeps 52, the Modes popup lists them all.
    Start(MachineWith({Driver(ManyModes(52))}));
    ASSERT_EQ(Config.ModeCount[0], 52);
    std::vector<UINT> ids = Ids(Shell.ModesMenu);
    ASSERT_EQ(ids.size(), 53u); // Full Screen and 52 modes
    EXPECT_EQ(ids.front(), CMD_FULLSCREEN);
    EXPECT_EQ(ids.back(), CMD_DISPLAY_MODE_BASE + 51u);
}

TEST_F(MenusTest, ZBufferFormatsAndTheStencilPreference) {
    using machine::DeviceKind;
    machine::DeviceDesc one = Device(DeviceKind::HAL, "HAL");
    one.zFormats = {Z(16)};
    machine::DeviceDesc stencil = Device(DeviceKind::HAL, "HAL");
    stencil.zFormats = {Z(16), Z(24, 8)};
    struct Case {
        const char* name;
        machine::DeviceDesc device;
        DWORD preferences;
        std::vector<std::string> items; // the Buffering popup up to the first separator after Z
    } cases[] = {
        {"one format", one, 0, {"&Z Buffer\tF5"}},
        {"stencil left out", stencil, 0, {"&Z Buffer\tF5", "ZBuffer 16 bits"}},
        {"stencil listed",
         stencil,
         PREF_STENCIL,
         {"&Z Buffer\tF5", "ZBuffer 16 bits", "ZBuffer Z:24 S:8  (ZS)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        machine::DriverDesc d = Driver(StandardModes(), {c.device});
        d.caps2 &= ~static_cast<uint32_t>(DDCAPS2_FLIPNOVSYNC); // no VSync item
        Start(MachineWith({d}, 1024, 768, 16), c.preferences);
        std::vector<std::string> items = Items(Shell.BufferingMenu);
        items.resize(c.items.size());
        EXPECT_EQ(items, c.items);
        EXPECT_FALSE(Present(CMD_VSYNC));
    }
    EXPECT_TRUE(Present(CMD_ZBUFFER_FORMAT_BASE + 1));
}

TEST_F(MenusTest, TheBufferingPopupGoesOnlyWhenAllThreeGroupsAreForced) {
    const DWORD buffering[] = {0, PREF_FORCE_SINGLE_BUFFER, PREF_FORCE_DOUBLE_BUFFER,
                               PREF_FORCE_TRIPLE_BUFFER};
    const DWORD zbuffer[] = {0, PREF_FORCE_ZBUFFER_ON, PREF_FORCE_ZBUFFER_OFF};
    const DWORD clear[] = {0, PREF_FORCE_CLEAR_ON, PREF_FORCE_CLEAR_OFF};
    for (DWORD b : buffering)
        for (DWORD z : zbuffer)
            for (DWORD c : clear) {
                SCOPED_TRACE(testing::Message() << std::hex << (b | z | c));
                TearDown();
                SetUp();
                Start(MachineWith({Driver()}), b | z | c);
                const bool allForced = b != 0 && z != 0 && c != 0;
                EXPECT_EQ(Shell.BufferingMenu == nullptr, allForced);
                EXPECT_EQ(GetMenuItemCount(Shell.MenuBar), allForced ? 3 : 4);
                EXPECT_EQ(Present(CMD_VSYNC), !allForced); // the driver has it
                EXPECT_EQ(Present(CMD_ZBUFFER), z == 0 && !allForced);
                EXPECT_EQ(Present(CMD_BUFFERING_BASE + 1), b == 0);
                EXPECT_EQ(Present(CMD_CLEAR), c == 0);
                // Marking works without the popup too.
                D3DFEUpdateMenus();
            }
}

TEST_F(MenusTest, MarksFollowTheConfiguration) {
    Start(MachineWith({Driver()}, 1024, 768, 32), PREF_ZBUFFER);
    EXPECT_TRUE(Checked(CMD_DRIVER_BASE));
    EXPECT_TRUE(Checked(CMD_DEVICE_BASE + 1)); // the HAL device
    EXPECT_FALSE(Checked(CMD_DEVICE_BASE));
    EXPECT_TRUE(Checked(CMD_VSYNC));
    EXPECT_TRUE(Checked(CMD_ZBUFFER));
    EXPECT_TRUE(Checked(CMD_ZBUFFER_FORMAT_BASE + Shell.ZBufferFormat));
    EXPECT_FALSE(Checked(CMD_FULLSCREEN));
    // In a window the three buffering items are greyed, whatever the memory.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Greyed(CMD_BUFFERING_BASE + i)) << i;
        EXPECT_FALSE(Checked(CMD_BUFFERING_BASE + i)) << i;
    }
    for (int i = 0; i < Config.ModeCount[0]; ++i)
        EXPECT_FALSE(Checked(CMD_DISPLAY_MODE_BASE + i)) << i;

    // Full screen: the mode and the buffering are marked, buffering enabled.
    Request r = InUse();
    r.fullScreen = 1;
    r.mode = FindDisplayMode(0, 800, 600, 32);
    ASSERT_EQ(1, Check(r));
    D3DFEReleaseAll();
    ASSERT_EQ(1, Initialise(r));
    EXPECT_TRUE(Checked(CMD_FULLSCREEN));
    EXPECT_TRUE(Checked(CMD_DISPLAY_MODE_BASE + r.mode));
    EXPECT_TRUE(Checked(CMD_BUFFERING_BASE + 1));
    EXPECT_FALSE(Greyed(CMD_BUFFERING_BASE));
    EXPECT_FALSE(Greyed(CMD_BUFFERING_BASE + 2));

    // Without a Z-buffer the formats are greyed and unmarked.
    Shell.ZBuffer = 0;
    D3DFEUpdateMenus();
    EXPECT_FALSE(Checked(CMD_ZBUFFER));
    for (int i = 0; i < Config.Devices[0][Shell.Device].ZBufferFormatCount; ++i) {
        if (!Present(CMD_ZBUFFER_FORMAT_BASE + i))
            continue; // a stencil format, not listed
        EXPECT_TRUE(Greyed(CMD_ZBUFFER_FORMAT_BASE + i));
        EXPECT_FALSE(Checked(CMD_ZBUFFER_FORMAT_BASE + i));
    }
    Shell.BufferingMode = 7;
    D3DFEUpdateMenus();
    EXPECT_TRUE(Logged("Corvane *WARNING* : Incorrect value for Buffering Mode\n"));
}

TEST_F(MenusTest, ModesTheDeviceCannotDrawAreGreyed) {
    machine::DeviceDesc hal = Device(machine::DeviceKind::HAL, "HAL", DDBD_16 | DDBD_32);
    Start(MachineWith({Driver({{640, 480, 16}, {640, 480, 24}, {640, 480, 32}},
                              {Device(machine::DeviceKind::RGB, "RGB"), hal})},
                      1024, 768, 32));
    EXPECT_FALSE(Greyed(CMD_DISPLAY_MODE_BASE + FindDisplayMode(0, 640, 480, 16)));
    EXPECT_TRUE(Greyed(CMD_DISPLAY_MODE_BASE + FindDisplayMode(0, 640, 480, 24)));
    EXPECT_EQ(Config.Modes[0][FindDisplayMode(0, 640, 480, 24)].Enabled, 0);
    EXPECT_EQ(Config.Modes[0][FindDisplayMode(0, 640, 480, 32)].Enabled, 1);
}

// Video memory: a full-screen mode of W x H x B with N buffers takes
// B*W*H*N/8 bytes, a Z-buffer of depth z takes z*W*H/8.
TEST_F(MenusTest, ItemsThatWouldNotFitInVideoMemoryAreGreyed) {
    // 640 x 480 x 16: a frame is 614400 bytes, a 16-bit Z-buffer as much.
    const uint32_t frame = 640 * 480 * 2;
    struct Case {
        const char* name;
        uint32_t memory; // the driver's total video memory (full-screen figure)
        int zbuffer;
        bool doubleGreyed, tripleGreyed, mode1024Greyed;
    } cases[] = {
        {"triple fits exactly", 3 * frame, 0, false, false, false},
        {"triple one byte short", 3 * frame - 1, 0, false, true, false},
        {"double fits exactly", 2 * frame, 0, false, true, true},
        {"double short", 2 * frame - 1, 0, true, true, true},
        {"shared Z takes its share", 3 * frame, 1, false, true, true},
        {"plenty", 64 * kMiB, 1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        machine::DriverDesc d = Driver({{640, 480, 16}, {1024, 768, 16}}, StandardDevices(), 0);
        machine::Machine m = MachineWith({d}, 1024, 768, 16);
        Use(m);
        SetWindowLongPtrA(Shell.Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(D3DFEWindowProc));
        TakeInventory();
        StartVariables();
        // The figures the greying reads, as the inventory would have them.
        Config.Drivers[0].TotalVideoMemory = c.memory;
        Config.Drivers[0].FreeVideoMemory = c.memory;
        Config.Drivers[0].FreeZBufferMemory = c.memory;
        Config.Drivers[0].SharedZBufferMemory = 1;
        Shell.FullScreen = 1;
        Shell.DisplayMode = FindDisplayMode(0, 640, 480, 16);
        Shell.BufferingMode = 1;
        Shell.ZBuffer = c.zbuffer;
        Shell.ZBufferFormat = 0; // 16 bits
        Shell.Device = 1;        // the HAL device: hardware, so memory counts
        D3DFEBuildMenus();
        D3DFEUpdateMenus();
        EXPECT_FALSE(Greyed(CMD_BUFFERING_BASE)); // single buffering never
        EXPECT_EQ(Greyed(CMD_BUFFERING_BASE + 1), c.doubleGreyed);
        EXPECT_EQ(Greyed(CMD_BUFFERING_BASE + 2), c.tripleGreyed);
        EXPECT_EQ(Greyed(CMD_DISPLAY_MODE_BASE + FindDisplayMode(0, 1024, 768, 16)),
                  c.mode1024Greyed);
    }
}

TEST_F(MenusTest, MemoryArithmeticDoesNotWrapForLargeModes) {
    // 16384 x 16384 x 32 with three buffers needs 3 GiB: in 32 bits the
    // product wraps round to 0 and the mode would look free.
    machine::DriverDesc d =
        Driver({{640, 480, 32}, {16384, 16384, 32}}, StandardDevices(), 64 * kMiB);
    Start(MachineWith({d}, 1024, 768, 32));
    Shell.BufferingMode = 3;
    D3DFEUpdateMenus();
    EXPECT_TRUE(Greyed(CMD_DISPLAY_MODE_BASE + FindDisplayMode(0, 16384, 16384, 32)));
    EXPECT_FALSE(Greyed(CMD_DISPLAY_MODE_BASE + FindDisplayMode(0, 640, 480, 32)));
    EXPECT_EQ(Config.Modes[0][FindDisplayMode(0, 16384, 16384, 32)].Enabled, 0);
}

TEST_F(MenusTest, NoMenuPreferenceLeavesTheWindowWithoutABar) {
    Start(MachineWith({Driver()}), PREF_NO_MENU);
    EXPECT_EQ(Shell.MenuBar, nullptr);
    EXPECT_EQ(GetMenu(Shell.Window), nullptr);
    D3DFEUpdateMenus(); // nothing to mark
}

TEST_F(MenusTest, ApplicationAcceleratorsFitUpToFortyThree) {
    struct Case {
        int appEntries;
        int merged;
    } cases[] = {{0, 7}, {43, 50}, {44, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appEntries);
        std::vector<ACCEL> entries;
        for (int i = 0; i < c.appEntries; ++i)
            entries.push_back(
                ACCEL{FVIRTKEY, static_cast<WORD>('A' + i % 26), static_cast<WORD>(1000 + i)});
        Shell.AcceleratorTable =
            c.appEntries ? CreateAcceleratorTableA(entries.data(), c.appEntries) : nullptr;
        D3DFEBuildAccelerators();
        ACCEL merged[64];
        ASSERT_EQ(CopyAcceleratorTableA(Shell.AcceleratorTable, merged, 64), c.merged);
        // The application's first, then the shell's seven, Alt+Enter leading.
        EXPECT_EQ(merged[c.merged - 7].cmd, CMD_FULLSCREEN);
        EXPECT_EQ(merged[c.merged - 1].cmd, CMD_SCREEN_CAPTURE);
        if (c.merged == 50) {
            EXPECT_EQ(merged[0].cmd, 1000);
        }
        EXPECT_EQ(Logged("Number of accelerators is too high"), c.appEntries == 44);
        DestroyAcceleratorTable(Shell.AcceleratorTable);
    }
}

// The whole bar as text: every item's text, identifier, check mark and
// greying, popups nested.
std::string DumpMenu(HMENU menu, const std::string& indent = "") {
    std::string out;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        const UINT position = static_cast<UINT>(i);
        char text[128] = "";
        GetMenuStringA(menu, position, text, sizeof(text), MF_BYPOSITION);
        const UINT state = GetMenuState(menu, position, MF_BYPOSITION);
        out += indent + text + " #" + std::to_string(GetMenuItemID(menu, i)) +
               ((state & MF_CHECKED) ? " checked" : "") + ((state & MF_GRAYED) ? " greyed" : "") +
               "\n";
        if (HMENU sub = GetSubMenu(menu, i))
            out += DumpMenu(sub, indent + "  ");
    }
    return out;
}

// The built-in machine and its description in machines/builtin.json give the
// same menu bar: the same devices, Z formats and modes, marked and greyed
// alike, in a window and after going full screen.
TEST_F(MenusTest, TheBuiltInMachineAndItsDescriptionGiveTheSameBar) {
    unsetenv("VELDRANE_VIDMEM_MB");
    machine::Machine described;
    std::string error;
    ASSERT_TRUE(LoadMachineFile(VELDRANE_MACHINES_DIR "/builtin.json", described, error)) << error;
    std::string bars[2];
    const machine::Machine machines[2] = {machine::BuiltIn(), described};
    for (int i = 0; i < 2; ++i) {
        for (DWORD preferences : {PREF_ZBUFFER, PREF_ZBUFFER | PREF_STENCIL}) {
            Start(machines[i], preferences);
            ASSERT_NE(Shell.MenuBar, nullptr);
            bars[i] += DumpMenu(Shell.MenuBar);
            Command(CMD_FULLSCREEN);
            ASSERT_NE(Shell.MenuBar, nullptr);
            bars[i] += "full screen:\n" + DumpMenu(Shell.MenuBar);
            D3DFEReleaseAll();
            DestroyWindow(Shell.Window);
            Shell.Window = nullptr;
        }
    }
    EXPECT_NE(bars[0].find("ZBuffer Z:24 S:8"), std::string::npos) << bars[0];
    EXPECT_NE(bars[0].find("1024x768x32"), std::string::npos) << bars[0];
    EXPECT_EQ(bars[0], bars[1]);
}

} // namespace
