// What the application's preferences do to the shell.
#include "display/display.h"
#include "platform/win32/win32.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Feeds values to SetShellPreferences and checks what they leave in the global Shell, with Config
// supplying the display modes that screen sizes are matched against. SetUp rebuilds both globals
// before each fixture test, because a preference stays in Shell once given and several tests build
// on the calls before. The table tests call InitShellState again for each row for the same reason.
// The ShellHelpers tests run without the fixture, so those that need shared state prepare it
// themselves before calling the helper.
class PreferencesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitShellState();
        std::memset(&Config, 0, sizeof(Config));
        Config.DriverCount = 1;
        const DisplayModeInfo modes[] = {
            {1280, 1024, 32, 0}, {800, 600, 32, 0}, {800, 600, 16, 0}, {640, 480, 16, 0}};
        // ModeCount[0] is zero after the memset, so it serves as the insert position and ends at
        // 4. The tests rely on the order: 0 is 1280x1024x32, 1 is 800x600x32, 2 is 800x600x16 and
        // 3 is 640x480x16.
        for (const DisplayModeInfo& mode : modes)
            Config.Modes[0][Config.ModeCount[0]++] = mode;
        Shell.Driver = 0;
        // Starting at mode 3 (640x480x16) makes a lookup for 800x600 visible as a change of index.
        Shell.DisplayMode = 3;
        Shell.GdiBitsPerPixel = 16;
        Shell.MaxWindowWidth = 1024;
        Shell.MaxWindowHeight = 768;
    }
};

TEST_F(PreferencesTest, ScreenSizeArrivesInParts) {
    // The number travels in the last argument. A width without a height does not select a mode, so
    // the index stays at 3 until the second call completes 800x600.
    SetShellPreferences("_DefaultScreenWidth", nullptr, nullptr, nullptr, 800);
    EXPECT_EQ(3, Shell.DisplayMode);
    SetShellPreferences("_DefaultScreenHeight", nullptr, nullptr, nullptr, 600);
    EXPECT_EQ(2, Shell.DisplayMode) << "the desktop depth (16) is used";
    SetShellPreferences("_DefaultScreenBPP", nullptr, nullptr, nullptr, 32);
    EXPECT_EQ(1, Shell.DisplayMode);
    SetShellPreferences("_DefaultScreenBPP", nullptr, nullptr, nullptr, 24);
    EXPECT_EQ(1, Shell.DisplayMode) << "no 800x600x24 mode: unchanged";
    SetShellPreferences("_DefaultScreenBPP", nullptr, nullptr, nullptr, 8);
    EXPECT_EQ(1, Shell.DisplayMode) << "8 is not stored; 24 still is";
}

TEST_F(PreferencesTest, WindowSizesAreClamped) {
    // Too large a width falls to the MaxWindowWidth of SetUp (5000 becomes 1024), and too small a
    // one rises to 128. Heights follow MaxWindowHeight, so 10000 becomes 768.
    SetShellPreferences("_DefaultWindowWidth", nullptr, nullptr, nullptr, 5000);
    EXPECT_EQ(1024u, Shell.WindowWidth);
    SetShellPreferences("_DefaultWindowWidth", nullptr, nullptr, nullptr, 50);
    EXPECT_EQ(128u, Shell.WindowWidth);
    SetShellPreferences("_DefaultWindowHeight", nullptr, nullptr, nullptr, 10000);
    EXPECT_EQ(768u, Shell.WindowHeight);
    EXPECT_EQ(1, Shell.WindowSizeSet);
}

TEST_F(PreferencesTest, PausedMessageIsReplacedAndCut) {
    const char* four = "Wait";
    // For this name the last argument carries the address of a text, hence the cast to an integer.
    SetShellPreferences("_DefaultPausedMessage", nullptr, nullptr, nullptr,
                        reinterpret_cast<uintptr_t>(four));
    EXPECT_STREQ("Wait", Shell.PausedMessage);
    std::string longText(100, 'p');
    SetShellPreferences("_DefaultPausedMessage", nullptr, nullptr, nullptr,
                        reinterpret_cast<uintptr_t>(longText.c_str()));
    // Of the 100 characters 62 remain. Comparing with a std::string checks the characters and the
    // terminator's place, not the pointers.
    EXPECT_EQ(std::string(62, 'p'), Shell.PausedMessage);
}

TEST_F(PreferencesTest, NamesAreExactOtherwiseTheTextIsTheCaption) {
    SetShellPreferences("_DefaultClearColor", nullptr, nullptr, nullptr, 0x123456);
    EXPECT_EQ(0x123456u, Shell.ClearColor);
    EXPECT_STREQ("Corvane", Shell.Caption);
    // The value 0 differs from the colour stored above, so a match that ignored case would show up
    // as a changed ClearColor.
    SetShellPreferences("_defaultclearcolor", nullptr, nullptr, nullptr, 0);
    EXPECT_STREQ("_defaultclearcolor", Shell.Caption);
    EXPECT_EQ(0x123456u, Shell.ClearColor);
    std::string longCaption(300, 'c');
    SetShellPreferences(longCaption.c_str(), nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(std::string(127, 'c'), Shell.Caption);
}

TEST_F(PreferencesTest, DemoFlags) {
    // A name that is no known preference becomes the caption, while its value is still taken as
    // flags: 0x68 turns on both the Z-buffer and clearing.
    SetShellPreferences("VELDRANE Environment Mapping", nullptr, nullptr, nullptr, 0x68);
    EXPECT_EQ(1, Shell.ZBuffer);
    EXPECT_EQ(1, Shell.Clear);
    EXPECT_EQ(0x68u, Shell.PreferenceFlags);
    EXPECT_STREQ("VELDRANE Environment Mapping", Shell.Caption);
}

TEST_F(PreferencesTest, FlagInteractions) {
    // Each row gives the flags passed in, the flags kept, and the resulting full-screen state,
    // clear state and window width. The two driver-only flags cancel each other to 0, a small
    // window gives way to full screen and stays 640 wide, and forcing clear off beats PREF_CLEAR
    // although both bits are kept.
    struct Case {
        DWORD value;
        DWORD expectedFlags;
        int fullScreen;
        int clear;
        unsigned width;
    } cases[] = {
        {PREF_PRIMARY_DRIVER_ONLY | PREF_SECONDARY_DRIVER_ONLY, 0, 0, 0, 640},
        {PREF_SECONDARY_DRIVER_ONLY, PREF_SECONDARY_DRIVER_ONLY | PREF_FORCE_FULLSCREEN, 1, 0, 640},
        {PREF_SECONDARY_DEVICE, PREF_SECONDARY_DEVICE | PREF_FULLSCREEN, 1, 0, 640},
        {PREF_SMALL_WINDOW | PREF_FULLSCREEN, PREF_FULLSCREEN, 1, 0, 640},
        {PREF_SMALL_WINDOW, PREF_SMALL_WINDOW, 0, 0, 320},
        {PREF_CLEAR | PREF_FORCE_CLEAR_OFF, PREF_CLEAR | PREF_FORCE_CLEAR_OFF, 0, 0, 640},
        {PREF_FORCE_CLEAR_ON, PREF_FORCE_CLEAR_ON, 0, 1, 640},
        {0x40000000, 0x40000000, 0, 0, 640},
    };
    for (const Case& c : cases) {
        // Without a fresh state, the 320 of the small-window row would carry over into the rows
        // after it.
        InitShellState();
        SetShellPreferences(nullptr, nullptr, nullptr, nullptr, c.value);
        EXPECT_EQ(c.expectedFlags, Shell.PreferenceFlags) << std::hex << c.value;
        EXPECT_EQ(c.fullScreen, Shell.FullScreen) << std::hex << c.value;
        EXPECT_EQ(c.clear, Shell.Clear) << std::hex << c.value;
        EXPECT_EQ(c.width, Shell.WindowWidth) << std::hex << c.value;
    }
}

TEST_F(PreferencesTest, FindDisplayModeIsExact) {
    EXPECT_EQ(0, FindDisplayMode(0, 1280, 1024, 32));
    // 1280x1024 exists at 32 bits alone, so asking for 16 gives -1 instead of the nearest mode.
    // Driver numbers outside the one driver present, negative ones included, also give -1.
    EXPECT_EQ(-1, FindDisplayMode(0, 1280, 1024, 16));
    EXPECT_EQ(-1, FindDisplayMode(1, 640, 480, 16));
    EXPECT_EQ(-1, FindDisplayMode(-1, 640, 480, 16));
    EXPECT_EQ(-1, FindDisplayMode(99, 640, 480, 16));
}

TEST(ShellHelpers, CountBits) {
    EXPECT_EQ(0, CountBits(0));
    EXPECT_EQ(32, CountBits(0xFFFFFFFF));
    EXPECT_EQ(24, CountBits(0x00FFFFFF));
    EXPECT_EQ(8, CountBits(0xFF000000));
}

TEST(ShellHelpers, DefaultZBufferFormat) {
    std::memset(&Config, 0, sizeof(Config));
    Config.DriverCount = 1;
    Config.DeviceCount[0] = 2;
    DeviceInfo& device = Config.Devices[0][1];
    device.ZBufferFormatCount = 3;
    device.ZBufferFormats[0].dwFlags = DDPF_ZBUFFER | DDPF_STENCILBUFFER;
    device.ZBufferFormats[1].dwFlags = DDPF_ZBUFFER;
    device.ZBufferFormats[2].dwFlags = DDPF_ZBUFFER | DDPF_STENCILBUFFER;
    // FALSE asks for a format without stencil, first found at index 1; TRUE asks for one with
    // stencil, first found at index 0.
    EXPECT_EQ(1, DefaultZBufferFormat(0, 1, FALSE));
    EXPECT_EQ(0, DefaultZBufferFormat(0, 1, TRUE));
    // Shortening the list to its first entry leaves a stencil format alone, so the search for one
    // without stencil falls back to index 0.
    device.ZBufferFormatCount = 1;
    EXPECT_EQ(0, DefaultZBufferFormat(0, 1, FALSE)) << "none qualifies";
    EXPECT_EQ(0, DefaultZBufferFormat(7, 1, FALSE));
}

TEST(ShellHelpers, ComputeWindowRectCentresTheClientArea) {
    struct Case {
        unsigned screenWidth, screenHeight, width, height;
        int clientLeft, clientTop;
    } cases[] = {
        {1024, 768, 640, 480, 192, 144},    {640, 480, 512, 384, 64, 48},
        {600, 400, 320, 240, 140, 80},      {1024, 768, 1024, 768, 0, 38},
        {1280, 1024, 2000, 600, -360, 212},
    };
    for (const Case& c : cases) {
        InitShellState();
        Shell.WindowStyle = 0x80CE0000;
        Shell.ScreenWidth = c.screenWidth;
        Shell.ScreenHeight = c.screenHeight;
        Shell.WindowWidth = c.width;
        Shell.WindowHeight = c.height;
        ComputeWindowRect();
        EXPECT_EQ(c.width + Shell.BorderWidth, static_cast<unsigned>(Shell.WindowOuterWidth));
        EXPECT_EQ(c.height + Shell.BorderHeight, static_cast<unsigned>(Shell.WindowOuterHeight));
        EXPECT_GT(Shell.BorderWidth, 0);
        EXPECT_GT(Shell.BorderHeight, Shell.BorderWidth) << "caption and menu bar";
        // AdjustWindowRect grows the expected client rectangle by frame, caption and menu, which
        // turns its left and top into the outer position that WindowX and WindowY hold.
        RECT client = {c.clientLeft, c.clientTop, c.clientLeft + static_cast<LONG>(c.width) - 1,
                       c.clientTop + static_cast<LONG>(c.height) - 1};
        AdjustWindowRect(&client, Shell.WindowStyle, TRUE);
        EXPECT_EQ(client.left, Shell.WindowX) << c.screenWidth << "x" << c.screenHeight;
        EXPECT_EQ(client.top, Shell.WindowY) << c.screenWidth << "x" << c.screenHeight;
    }
}

} // namespace
