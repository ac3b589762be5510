// The hardware inventory taken at start-up: table limits and their warnings,
// filters, sort orders, the default mode, the memory figures, the T&L name,
// the device lookup, and the failures of each step.
#include "tests/display/display_fixture.h"

namespace {

using namespace dtest;
using machine::DeviceKind;

// Each test describes a machine, makes it current with Use, runs D3DFEGetDirectDrawConfig and then
// reads the Config tables and the debugger log. Use has to come first, because it sets the screen
// size, window and caption the shell holds during the inventory. TakeInventory asserts a result of
// 1, so tests that expect a failure call D3DFEGetDirectDrawConfig themselves. Tests that go
// through several machines call TearDown and then SetUp between them, so that no log text, message
// box or shell state carries over.
class Enumeration : public DisplayTest {};

const char* const ModesWarning = "Corvane *WARNING* : Reached maximum number of display modes.\n\n";

// Only the width varies, in steps of 8 from 320, so no two modes are equal: 52 modes end at 320 +
// 8 * 51 = 728. The count tested is then that of the table, whatever is done with duplicates.
std::vector<machine::ModeDesc> DistinctModes(int count, uint32_t bpp = 16) {
    std::vector<machine::ModeDesc> modes;
    for (int i = 0; i < count; ++i)
        modes.push_back({320u + 8u * static_cast<uint32_t>(i), 240, bpp});
    return modes;
}

// A machine without drivers is not an error: the inventory still returns 1 and leaves the counts
// at zero. A driver that is present but has no usable mode or device makes it fail, as later tests
// show.
TEST_F(Enumeration, NoDriverAtAllGivesEmptyTables) {
    Use(MachineWith({}));
    TakeInventory();
    EXPECT_EQ(0, Config.DriverCount);
    EXPECT_EQ(0, Config.ModeCount[0]);
    EXPECT_EQ(0, Config.DeviceCount[0]);
}

TEST_F(Enumeration, ModeTableHoldsFiftyTwoAndWarnsOnlyWhenOneMoreIsOffered) {
    struct Case {
        const char* name;
        std::vector<machine::ModeDesc> modes;
        int stored;
        bool warned;
    };
    // The 8-bit mode arrives when the table is already full. The warning is expected although the
    // mode would be filtered out anyway, so the test for a full table has to come before the test
    // of the depth.
    std::vector<machine::ModeDesc> fullThenEightBit = DistinctModes(52);
    fullThenEightBit.push_back({640, 480, 8});
    std::vector<machine::ModeDesc> eightBitAmongThem = DistinctModes(51);
    // Here the 8-bit mode arrives while there is still room. It must be dropped without using up a
    // slot: 52 modes are offered, 51 are stored and nothing is logged.
    eightBitAmongThem.insert(eightBitAmongThem.begin() + 10, {640, 480, 8});
    const Case cases[] = {
        {"exactly 52", DistinctModes(52), 52, false},
        {"53", DistinctModes(53), 52, true},
        {"52 and an 8-bit one after them", fullThenEightBit, 52, true},
        {"51 and an 8-bit one", eightBitAmongThem, 51, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown goes first because SetUp has already begun a capture of stderr, and googletest
        // allows only one at a time. The last SetUp of the loop is matched by the TearDown that
        // googletest runs itself.
        TearDown();
        SetUp();
        Use(MachineWith({Driver(c.modes)}));
        TakeInventory();
        EXPECT_EQ(c.stored, Config.ModeCount[0]);
        EXPECT_EQ(c.warned, Logged(ModesWarning)) << Log();
        for (int i = 0; i < Config.ModeCount[0]; ++i)
            EXPECT_GE(Config.Modes[0][i].BitsPerPixel, 16u);
    }
}

TEST_F(Enumeration, ModesSortDeepestFirstThenLargestAndKeepEqualKeysInOrder) {
    // The last two 16-bit modes settle what "largest" means. By area 600x600 (360000) would come
    // before 700x500 (350000), but the expected order is the reverse. Their width plus height is
    // 1200 in both cases, and as a tie they stay in the order offered.
    Use(MachineWith({Driver({{800, 600, 16},
                             {640, 480, 32},
                             {1024, 768, 16},
                             {700, 500, 16},
                             {600, 600, 16},
                             {320, 200, 8}})}));
    TakeInventory();
    ASSERT_EQ(5, Config.ModeCount[0]);
    const DisplayModeInfo expected[] = {{640, 480, 32, 0},
                                        {1024, 768, 16, 0},
                                        {800, 600, 16, 0},
                                        {700, 500, 16, 0},
                                        {600, 600, 16, 0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(expected[i].Width, Config.Modes[0][i].Width) << i;
        EXPECT_EQ(expected[i].Height, Config.Modes[0][i].Height) << i;
        EXPECT_EQ(expected[i].BitsPerPixel, Config.Modes[0][i].BitsPerPixel) << i;
        EXPECT_EQ(0, Config.Modes[0][i].Enabled);
    }
    // The fallback is simply entry 0, here 640x480x32. Its size matches but its depth does not, so
    // it is not taken as a match.
    EXPECT_EQ(0, Config.DefaultMode[0]) << "no 640x480x16: the first mode of the sorted list";
}

// The default is an index into the sorted table, not into the driver's own order. Both equal modes
// are kept, and a search that stopped at the first would answer 2.
TEST_F(Enumeration, DefaultModeIsTheLast640x480x16) {
    Use(MachineWith({Driver({{640, 480, 16}, {800, 600, 32}, {640, 480, 16}, {1024, 768, 16}})}));
    TakeInventory();
    // Sorted: 800x600x32, 1024x768x16, 640x480x16, 640x480x16.
    EXPECT_EQ(3, Config.DefaultMode[0]);
}

TEST_F(Enumeration, DriverWithOnlyEightBitModesFails) {
    Use(MachineWith({Driver({{640, 480, 8}, {800, 600, 8}})}));
    EXPECT_EQ(0, D3DFEGetDirectDrawConfig());
    EXPECT_TRUE(
        Logged("Corvane *ERROR* : No display modes were found for that DirectDraw device\n"));
    // The failing path must also give back the surfaces it made, as the caller gets nothing it
    // could release.
    EXPECT_EQ(0u, LiveSurfaces());
}

TEST_F(Enumeration, ZBufferFormatsSortShallowestFirstAndIgnoreOtherFormats) {
    machine::DeviceDesc hal = Device(DeviceKind::HAL, "HAL");
    // With a depth of 8 this entry would sort to the front if the flag test let it through,
    // upsetting both the count and the first expected row.
    machine::ZFormatDesc notZ;
    notZ.flags = DDPF_RGB;
    notZ.zBufferBits = 8;
    // The stencil format is offered first and still has to end last. It ties with Z(32) at a
    // stored depth of 32, so the tie is broken by the smaller stencil depth and not by the order
    // of arrival.
    hal.zFormats = {Z(24, 8), Z(16), notZ, Z(32), Z(24)};
    Use(MachineWith({Driver(StandardModes(), {hal})}));
    TakeInventory();
    const DeviceInfo& device = Config.Devices[0][0];
    ASSERT_EQ(4, device.ZBufferFormatCount);
    // The depth is the stored pixel's (Z plus stencil): 24-bit Z with 8
    // stencil bits is a 32-bit format, after the 32-bit Z without stencil.
    const std::pair<DWORD, DWORD> expected[] = {{16, 0}, {24, 0}, {32, 0}, {32, 8}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i].first, device.ZBufferFormats[i].dwZBufferBitDepth) << i;
        EXPECT_EQ(expected[i].second, device.ZBufferFormats[i].dwStencilBitDepth) << i;
        EXPECT_NE(0u, device.ZBufferFormats[i].dwFlags & DDPF_ZBUFFER);
    }
    // The masks must travel with their entry through the sort. For 24 bits of Z above 8 of stencil
    // they are 0xFFFFFF shifted left by 8, and 0xFF.
    EXPECT_EQ(0xFFFFFF00u, device.ZBufferFormats[3].dwZBitMask);
    EXPECT_EQ(0xFFu, device.ZBufferFormats[3].dwStencilBitMask);
}

TEST_F(Enumeration, ZBufferFormatTableHoldsEight) {
    machine::DeviceDesc hal = Device(DeviceKind::HAL, "HAL");
    hal.zFormats.clear();
    for (int i = 0; i < 9; ++i)
        hal.zFormats.push_back(Z(16));
    // This device fills its table exactly, which must not warn, and it comes before the one with
    // nine. The count has to start afresh for each device, or the second would find no room.
    machine::DeviceDesc rgb = Device(DeviceKind::RGB, "RGB");
    rgb.zFormats.assign(8, Z(24));
    Use(MachineWith({Driver(StandardModes(), {rgb, hal})}));
    TakeInventory();
    EXPECT_EQ(8, Config.Devices[0][0].ZBufferFormatCount);
    EXPECT_EQ(8, Config.Devices[0][1].ZBufferFormatCount);
    EXPECT_EQ(1, TimesLogged("Corvane *WARNING* : Reached maximum number of ZBuffer formats.\n\n"))
        << "only the device that offered a ninth";
}

// An empty list of formats is accepted and the inventory succeeds. Only a failing
// EnumZBufferFormats call stops it, as the "zbuffers" case further down shows.
TEST_F(Enumeration, DeviceWithoutZBufferFormatsKeepsACountOfZero) {
    machine::DeviceDesc hal = Device(DeviceKind::HAL, "HAL");
    hal.zFormats.clear();
    Use(MachineWith({Driver(StandardModes(), {hal})}));
    TakeInventory();
    EXPECT_EQ(0, Config.Devices[0][0].ZBufferFormatCount);
}

TEST_F(Enumeration, DevicesSkipTheNullDeviceHoldTenAndMarkHardware) {
    std::vector<machine::DeviceDesc> devices = {
        Device(DeviceKind::RGB, "RGB & Co"), Device(DeviceKind::Null, "Null"),
        Device(DeviceKind::TnLHAL, "Direct3D T&L HAL & more"), Device(DeviceKind::Reference, "Ref"),
        Device(DeviceKind::HAL, "HAL")};
    Use(MachineWith({Driver(StandardModes(), devices)}));
    TakeInventory();
    // Skipping the Null device closes the gap, so the T&L device offered third is found at index
    // 1.
    ASSERT_EQ(4, Config.DeviceCount[0]);
    EXPECT_STREQ("RGB & Co", Config.Devices[0][0].Name) << "only the T&L device's name changes";
    EXPECT_STREQ("Direct3D TnL HAL & more", Config.Devices[0][1].Name)
        << "only the first '&' becomes 'n'";
    EXPECT_STREQ("Direct3D T&L HAL & more device", Config.Devices[0][1].Description);
    EXPECT_STREQ("Ref", Config.Devices[0][2].Name);
    // Expected in table order: RGB, T&L HAL, Reference, HAL. Only the two HAL kinds count as
    // hardware.
    const int hardware[] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(hardware[i], Config.Devices[0][i].Hardware) << i;
    EXPECT_TRUE(Config.Devices[0][1].Desc.deviceGUID == IID_IDirect3DTnLHalDevice);

    TearDown();
    SetUp();
    std::vector<machine::DeviceDesc> eleven(11, Device(DeviceKind::RGB, "RGB"));
    Use(MachineWith({Driver(StandardModes(), eleven)}));
    TakeInventory();
    // The eleventh device is dropped with a warning, and the inventory still succeeds.
    EXPECT_EQ(10, Config.DeviceCount[0]);
    EXPECT_TRUE(Logged("Corvane *WARNING* : Reached maximum number of D3D drivers.\n\n"));
}

TEST_F(Enumeration, DriversHoldFiveSkipOnesThatCannotBeCreatedAndOnlyThePrimaryDrawsInAWindow) {
    machine::DriverDesc broken = Secondary(7);
    broken.failCreate = true;
    machine::DriverDesc windowed = Secondary(8);
    windowed.caps2 |= DDCAPS2_CANRENDERWINDOWED;
    // Seven drivers are offered. The broken one takes no slot, which leaves six for five places,
    // so accel12 is the one dropped and accel11 is the last entry.
    Use(MachineWith(
        {Driver(), broken, windowed, Secondary(9), Secondary(10), Secondary(11), Secondary(12)}));
    TakeInventory();
    ASSERT_EQ(5, Config.DriverCount);
    EXPECT_TRUE(Logged("Corvane *WARNING* : Reached maximum number of DirectDraw drivers.\n\n"));
    EXPECT_EQ(nullptr, Config.Drivers[0].GuidPointer);
    EXPECT_TRUE(Config.Drivers[0].Guid == GUID{});
    EXPECT_EQ(1, Config.Drivers[0].CanRenderWindowed);
    EXPECT_STREQ("accel8", Config.Drivers[1].Name) << "the driver that fails is skipped";
    EXPECT_STREQ("3D Accelerator 8", Config.Drivers[1].Description);
    // The pointer refers to the GUID inside the same table entry. Code that moves or copies
    // entries must set it again, or it would go on pointing at the old place.
    EXPECT_EQ(&Config.Drivers[1].Guid, Config.Drivers[1].GuidPointer);
    EXPECT_EQ(8u, Config.Drivers[1].Guid.Data1);
    EXPECT_EQ(0, Config.Drivers[1].CanRenderWindowed) << "has the flag but is not primary";
    // The stored caps keep the flag as the driver reported it, so CanRenderWindowed is a separate
    // decision and cannot be replaced by a look at HalCaps.
    EXPECT_NE(0u, Config.Drivers[1].HalCaps.dwCaps2 & DDCAPS2_CANRENDERWINDOWED);
    EXPECT_EQ(sizeof(DDCAPS), Config.Drivers[0].HalCaps.dwSize);
    EXPECT_STREQ("accel11", Config.Drivers[4].Name);
    for (int d = 0; d < 5; ++d)
        EXPECT_EQ(6, Config.ModeCount[d]) << d;
}

// The counterpart of the test above: being primary is not enough without the flag, so both
// conditions are needed.
TEST_F(Enumeration, PrimaryDriverWithoutTheWindowFlagCannotDrawInAWindow) {
    machine::DriverDesc d = Driver();
    d.caps2 = DDCAPS2_FLIPNOVSYNC;
    Use(MachineWith({d}));
    TakeInventory();
    EXPECT_EQ(0, Config.Drivers[0].CanRenderWindowed);
}

TEST_F(Enumeration, MemoryFiguresKeepAMarginOf32768Bytes) {
    struct Case {
        const char* name;
        uint32_t video;
        bool separate;
        uint32_t zpool;
        DWORD freeVideo, freeZ;
        int shared;
    };
    // The margin is taken off only where something is left: 65536 gives 32768, but 32768 stays as
    // it is instead of dropping to zero. A separate Z pool has its own margin, so 2 MiB gives
    // 2064384. An empty pool is treated as shared.
    const Case cases[] = {
        {"shared pool", 8 * kMiB, false, 0, 8 * kMiB - 32768, 8 * kMiB - 32768, 1},
        {"65536 becomes 32768", 65536, false, 0, 32768, 32768, 1},
        {"32768 stays", 32768, false, 0, 32768, 32768, 1},
        {"separate pool", 8 * kMiB, true, 2 * kMiB, 8 * kMiB - 32768, 2 * kMiB - 32768, 0},
        {"empty Z pool takes the frame-buffer figure", 8 * kMiB, true, 0, 8 * kMiB - 32768,
         8 * kMiB - 32768, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        machine::DriverDesc d = Driver(StandardModes(), StandardDevices(), c.video);
        d.separateZPool = c.separate;
        d.zPoolMemory = c.zpool;
        machine::DriverDesc second = Secondary(2, StandardModes(), StandardDevices(), c.video);
        second.separateZPool = c.separate;
        second.zPoolMemory = c.zpool;
        Use(MachineWith({d, second}));
        TakeInventory();
        for (int driver = 0; driver < 2; ++driver) {
            const DriverInfo& info = Config.Drivers[driver];
            EXPECT_EQ(c.freeVideo, info.FreeVideoMemory) << driver;
            EXPECT_EQ(c.freeZ, info.FreeZBufferMemory) << driver;
            EXPECT_EQ(c.shared, info.SharedZBufferMemory) << driver;
        }
        // The desktop (1024 x 768 x 16) counts for the primary driver only.
        EXPECT_EQ(c.video + 1024u * 768u * 2u, Config.Drivers[0].TotalVideoMemory);
        // The total carries no margin: in the 65536 case this driver has 32768 free and a total of
        // 65536.
        EXPECT_EQ(c.video, Config.Drivers[1].TotalVideoMemory);
    }
}

TEST_F(Enumeration, NoMemoryCheckAnswersTheFixedFigure) {
    Use(MachineWith({Driver(StandardModes(), StandardDevices(), 4 * kMiB), Secondary(2)}));
    Shell.PreferenceFlags |= PREF_NO_MEMORY_CHECK;
    TakeInventory();
    for (int driver = 0; driver < 2; ++driver) {
        // This is 268435456 less the margin of 32768. The drivers have 4 and 16 MiB, so equal
        // figures show that their real memory is not used.
        EXPECT_EQ(268402688u, Config.Drivers[driver].FreeVideoMemory);
        EXPECT_EQ(268402688u, Config.Drivers[driver].FreeZBufferMemory);
        EXPECT_EQ(1, Config.Drivers[driver].SharedZBufferMemory);
    }
    EXPECT_EQ(268435456u + 1024u * 768u * 2u, Config.Drivers[0].TotalVideoMemory);
    EXPECT_EQ(268435456u, Config.Drivers[1].TotalVideoMemory);
    // With the preference set, both functions must answer without touching the DirectDraw object,
    // which is null here.
    EXPECT_EQ(NO_MEMORY_CHECK_FIGURE, D3DFEFreeVideoMemoryInfo(nullptr, DDSCAPS_ZBUFFER));
    EXPECT_EQ(NO_MEMORY_CHECK_FIGURE, D3DFETotalVideoMemoryInfo(nullptr, DDSCAPS_ZBUFFER));
}

TEST_F(Enumeration, AFailingMemoryQueryWarnsAndCountsAsNothing) {
    machine::Machine m = MachineWith({Driver()});
    m.faults = {Fault("GetAvailableVidMem", DDERR_GENERIC)};
    Use(m);
    TakeInventory();
    EXPECT_TRUE(
        Logged("Corvane *WARNING* : GetAvailableVidMem() failed in D3DFEFreeVideoMemoryInfo()\n"));
    EXPECT_TRUE(
        Logged("Corvane *WARNING* : GetAvailableVidMem() failed in D3DFETotalVideoMemoryInfo()\n"));
    // A failed query must stay at zero. Taking the margin from an unsigned zero would wrap to
    // 4294934528 bytes and pass for a huge amount of free memory.
    EXPECT_EQ(0u, Config.Drivers[0].FreeVideoMemory);
    EXPECT_EQ(1024u * 768u * 2u, Config.Drivers[0].TotalVideoMemory) << "the desktop alone";
}

TEST_F(Enumeration, FindDeviceByGuidAndTheTnLPreference) {
    Use(MachineWith(
        {Driver(StandardModes(), {Device(DeviceKind::RGB, "RGB"), Device(DeviceKind::HAL, "HAL"),
                                  Device(DeviceKind::TnLHAL, "T&L HAL")})}));
    TakeInventory();
    Log();
    EXPECT_EQ(2, D3DFEFindDevice(0, &IID_IDirect3DTnLHalDevice));
    // The count covers the whole log since the test began, so the inventory itself must not have
    // written this line.
    EXPECT_EQ(1, TimesLogged("Corvane : 3D Device has T&L capabilities\n"));
    EXPECT_EQ(1, D3DFEFindDevice(0, &IID_IDirect3DHALDevice));
    EXPECT_EQ(0, D3DFEFindDevice(0, &IID_IDirect3DRGBDevice));
    EXPECT_EQ(-1, D3DFEFindDevice(0, &IID_IDirect3DRefDevice));
    EXPECT_EQ(-1, D3DFEFindDevice(0, nullptr));
    EXPECT_EQ(-1, D3DFEFindDevice(1, &IID_IDirect3DHALDevice)) << "no such driver";
    EXPECT_EQ(-1, D3DFEFindDevice(-1, &IID_IDirect3DHALDevice));
    EXPECT_EQ(1, TimesLogged("Corvane : 3D Device has T&L capabilities\n"));

    Shell.PreferenceFlags |= PREF_NO_TNL_DEVICE;
    // The device is still in the table at index 2, but the lookup hides it. BestDevice in the
    // fixture relies on this -1 to go on to the plain HAL device.
    EXPECT_EQ(-1, D3DFEFindDevice(0, &IID_IDirect3DTnLHalDevice));
    EXPECT_EQ(1, D3DFEFindDevice(0, &IID_IDirect3DHALDevice));
    EXPECT_EQ(1, TimesLogged("Corvane : 3D Device has T&L capabilities\n"));
}

// Each step's failure: its line and its result. (That nothing is left alive
// is the sanitizer build's leak checker's to see.)
TEST_F(Enumeration, EveryFailingStepReportsAndReleasesEverything) {
    struct Case {
        const char* name;
        machine::FaultDesc fault;
        const char* line;
    };
    // Each case breaks one step of a machine that otherwise works, so the expected line can only
    // come from that step.
    const Case cases[] = {
        {"enumerate", Fault("DirectDrawEnumerateEx", DDERR_GENERIC),
         "Corvane *ERROR* : DirectDrawEnumerateEx() failed.\n"},
        // The first creation is the driver callback's; the second is the
        // inventory's own.
        {"create", Fault("DirectDrawCreateEx", DDERR_NODIRECTDRAWHW, 2),
         "Corvane *ERROR* : DirectDrawCreateEx() failed.\n"},
        {"modes", Fault("EnumDisplayModes", DDERR_GENERIC),
         "Corvane *ERROR* : EnumDisplayModes() failed.\n"},
        {"direct3d", Fault("QueryInterface:IDirect3D7", E_NOINTERFACE),
         "Corvane *ERROR* : QueryInterface() failed (for IDirect3D7).\n"},
        {"devices", Fault("EnumDevices", DDERR_GENERIC),
         "Corvane *ERROR* : EnumDevices() failed.\n"},
        {"zbuffers", Fault("EnumZBufferFormats", DDERR_GENERIC),
         "Corvane *ERROR* : No ZBuffer format was found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        machine::Machine m = MachineWith({Driver()});
        m.faults = {c.fault};
        Use(m);
        EXPECT_EQ(0, D3DFEGetDirectDrawConfig());
        // Exactly once: a failure must not be reported again on its way up to the caller.
        EXPECT_EQ(1, TimesLogged(c.line)) << Log();
        // Only the failed creation tells the user through a message box; the other failures go to
        // the debugger output alone.
        const bool box = std::string(c.name) == "create";
        ASSERT_EQ(box ? 1u : 0u, Boxes().size());
        if (box) {
            EXPECT_EQ("DirectX 7.0 is not installed\nExiting program", Boxes()[0].text);
            EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), Boxes()[0].type);
            // The owner and the title come from Shell.Window and Shell.Caption, both set by Use,
            // so the window has to exist before the inventory runs.
            EXPECT_EQ(Shell.Window, Boxes()[0].owner);
            EXPECT_EQ("Display Test", Boxes()[0].title);
        }
    }
}

// The Null device is filtered out, which leaves the driver with none. The enumeration itself
// succeeded, so the line must name the missing device and not a failed EnumDevices call.
TEST_F(Enumeration, ADriverWithoutDevicesFails) {
    Use(MachineWith({Driver(StandardModes(), {Device(DeviceKind::Null, "Null")})}));
    EXPECT_EQ(0, D3DFEGetDirectDrawConfig());
    EXPECT_TRUE(Logged("Corvane *ERROR* : No Direct3D driver was found\n"));
    EXPECT_FALSE(Logged("EnumDevices() failed"));
}

} // namespace
