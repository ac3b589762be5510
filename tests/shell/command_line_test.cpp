// The command line: what the application gets, and what the shell takes.
#include "display/display.h"
#include "platform/win32/control.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Returns what the application would receive, read up to the first terminator.
std::string Strip(const std::string& commandLine) {
    char application[COMMAND_LINE_SIZE];
    // Filled with a non-zero byte, so that a missing terminator cannot be hidden by a buffer that
    // happened to hold zeros.
    std::memset(application, 'x', sizeof(application));
    StripShellOptions(commandLine.c_str(), application);
    return application;
}

// Starts each test from the shell's defaults with one driver and four modes. Tests refer to modes
// by their index in this table: 0 is 1024 x 768 x 32, 1 and 2 are 800 x 600 in 32 and 16 bits, 3
// is 640 x 480 x 16.
class CommandLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitShellState();
        // The mode count must be zero before the loop below, which uses it as the next free index.
        std::memset(&Config, 0, sizeof(Config));
        Config.DriverCount = 1;
        const DisplayModeInfo modes[] = {
            {1024, 768, 32, 0}, {800, 600, 32, 0}, {800, 600, 16, 0}, {640, 480, 16, 0}};
        for (const DisplayModeInfo& mode : modes)
            Config.Modes[0][Config.ModeCount[0]++] = mode;
        Shell.Driver = 0;
        // Starts on 640 x 480 x 16, so that selecting an 800 x 600 mode is seen as a change.
        Shell.DisplayMode = 3;
        win32::CaptureDebugOutput(true);
    }
    // Takes the string by value because ApplyCommandLine wants a writable buffer; the caller's
    // text stays as it was.
    void Apply(std::string commandLine) { ApplyCommandLine(commandLine.data()); }
    void TearDown() override { win32::CaptureDebugOutput(false); }
};

// Works in place and cuts the first occurrence only, so "-A -A" keeps its second option. At the
// end of the text there is no character after the option to cut, and the blank before it stays:
// "DEMO -WIDTH=800" becomes "DEMO ".
TEST(RemoveOption, CutsTheOptionAndTheCharacterAfterIt) {
    struct Case {
        const char* text;
        const char* option;
        const char* expected;
    } cases[] = {
        {"-FULLSCREEN -WIDTH=800 DEMO", "-FULLSCREEN", "-WIDTH=800 DEMO"},
        {"-WIDTH=800 DEMO", "-WIDTH=800", "DEMO"},
        {"DEMO -WIDTH=800", "-WIDTH=800", "DEMO "},
        {"DEMO", "-WIDTH=800", "DEMO"},
        {"-A -A", "-A", "-A"},
        {"", "-A", ""},
    };
    for (const Case& c : cases) {
        char text[64];
        std::strcpy(text, c.text);
        RemoveOption(text, c.option);
        EXPECT_STREQ(c.expected, text) << c.text << " minus " << c.option;
    }
}

// Buffer, depth and stencil options are passed on to the application, while the other known
// options are cut together with their values. A name needs its hyphen to count, so plain
// FULLSCREEN stays. Names that begin alike must not damage each other: cutting AUTOKILL out of
// AUTOKILL_TIME=5, or CAPTURE out of CAPTURE_DIR, would leave a remnant in the result.
TEST(StripShellOptions, GivesTheApplicationTheRestInUpperCase) {
    struct Case {
        const char* commandLine;
        const char* expected;
    } cases[] = {
        {"-fullscreen -width=800 -height=600", ""},
        {"-buffer=3 -depth=24", "-BUFFER=3 -DEPTH=24"},
        {"-stencil=8 demo", "-STENCIL=8 DEMO"},
        {"FULLSCREEN", "FULLSCREEN"},
        {"-FULLSCREEN -WIDTH=800 DEMO", "DEMO"},
        {"-autokill -autokill_time=5 -capture=2 -setting=7 -bpp=16 -secondary x", "X"},
        {"-nomemorycheck -rgbdevice -refdevice", ""},
        {"-capture_dir=/tmp/caps demo", "DEMO"},
        {"-capture_dir=\"/tmp/my caps-1\" demo", "DEMO"},
        {"demo -unknown -Width=640", "DEMO -UNKNOWN "},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Strip(c.commandLine)) << c.commandLine;
}

// A null output buffer makes the call do nothing. A null command line counts as an empty one, so
// the old contents of the buffer are replaced.
TEST(StripShellOptions, NullArgumentsAreHarmless) {
    StripShellOptions("-autokill", nullptr);
    char application[COMMAND_LINE_SIZE] = "unchanged";
    StripShellOptions(nullptr, application);
    EXPECT_STREQ("", application);
    ApplyCommandLine(nullptr);
}

TEST_F(CommandLineTest, FullScreenSizeSelectsTheMode) {
    Apply("-fullscreen -width=800 -height=600");
    EXPECT_TRUE(Shell.PreferenceFlags & PREF_FULLSCREEN);
    EXPECT_EQ(2, Shell.DisplayMode); // 800 x 600 x 16: 16 bits without a depth
    // The calls build on one another: this one moves from mode 2 to mode 1, and the unknown size
    // after it has to leave that 1 in place.
    Apply("-fullscreen -width=800 -height=600 -bpp=32");
    EXPECT_EQ(1, Shell.DisplayMode);
    Apply("-fullscreen -width=801 -height=600");
    EXPECT_EQ(1, Shell.DisplayMode) << "an unknown size leaves the mode alone";
}

TEST_F(CommandLineTest, WindowSizeIsTakenWithoutClamping) {
    // 2000 is wider than the widest mode in the table, 1024, and is still kept.
    Apply("-WIDTH=2000 -HEIGHT=600");
    EXPECT_EQ(2000u, Shell.WindowWidth);
    EXPECT_EQ(600u, Shell.WindowHeight);
    EXPECT_EQ(1, Shell.WindowSizeSet);
}

// The other values are the defaults set by InitShellState. WindowSizeSet becomes 1 even though the
// line names no size.
TEST_F(CommandLineTest, NoOptionsOnlyMarksTheWindowSize) {
    Apply("demo");
    EXPECT_EQ(1, Shell.WindowSizeSet);
    EXPECT_EQ(640u, Shell.WindowWidth);
    EXPECT_EQ(0u, Shell.PreferenceFlags);
    EXPECT_EQ(-1, Shell.CaptureFrame);
    EXPECT_EQ(0, Shell.AutoKill);
}

TEST_F(CommandLineTest, Options) {
    Apply("-buffer=3 -depth=24 -stencil=8 -capture=5 -autokill_time=100 -setting=12");
    EXPECT_EQ(3, Shell.BufferingMode);
    EXPECT_EQ(24, Shell.PreferredZDepth);
    EXPECT_EQ(8, Shell.PreferredStencilDepth);
    EXPECT_EQ(5, Shell.CaptureFrame);
    // Giving a frame count switches the automatic end on by itself; the line has no plain
    // -autokill.
    EXPECT_EQ(1, Shell.AutoKill);
    EXPECT_EQ(100, Shell.AutoKillFrames);
    EXPECT_EQ(12, Shell.SettingValue);
}

// The plain PREF_SINGLE_BUFFER and PREF_TRIPLE_BUFFER go too: start-up applies
// them after the command line, so -buffer=1 and -buffer=2 were overridden by
// an application that prefers triple buffering.
TEST_F(CommandLineTest, BufferOptionClearsTheBufferingBits) {
    // Sets each buffering bit together with one unrelated bit, PREF_ZBUFFER, which alone must
    // survive.
    Shell.PreferenceFlags = PREF_FORCE_SINGLE_BUFFER | PREF_NO_TRIPLE_BUFFER | PREF_ZBUFFER |
                            PREF_FORCE_DOUBLE_BUFFER | PREF_FORCE_TRIPLE_BUFFER |
                            PREF_NO_SINGLE_BUFFER | PREF_SINGLE_BUFFER | PREF_TRIPLE_BUFFER;
    Apply("-buffer=1");
    EXPECT_EQ(PREF_ZBUFFER, Shell.PreferenceFlags);
    EXPECT_EQ(1, Shell.BufferingMode);
}

TEST_F(CommandLineTest, OutOfRangeAndDigitlessValuesAreIgnored) {
    // The first three values are numbers the options do not accept, the rest have no usable
    // digits. The expected results are therefore the defaults, and a frame count that cannot be
    // read does not switch AutoKill on either.
    Apply("-buffer=4 -depth=20 -stencil=3 -capture=-1 -autokill_time=x -setting= -bpp=abc");
    EXPECT_EQ(2, Shell.BufferingMode);
    EXPECT_EQ(0, Shell.PreferredZDepth);
    EXPECT_EQ(0, Shell.PreferredStencilDepth);
    EXPECT_EQ(-1, Shell.CaptureFrame) << "the hyphen splits -1 off";
    EXPECT_EQ(0, Shell.AutoKill);
    EXPECT_EQ(-1, Shell.SettingValue);
}

// A value without digits leaves its target unchanged, as before, but no longer
// silently: a headless run whose stop was mistyped never ended.
TEST_F(CommandLineTest, ValuesWithoutDigitsAreSaidOnce) {
    // The whole output is compared, so a second warning would fail the case as well. Control
    // characters are shown as "?", and a long value is cut: of the 40 characters typed for
    // SETTING, 31 are shown, followed by dots. A number out of range, such as -buffer=9, gives no
    // warning.
    struct Case {
        const char* commandLine;
        const char* warning; // "" for none
    } cases[] = {
        {"-autokill_time=abc",
         "Corvane *WARNING* : Option AUTOKILL_TIME= has the value \"abc\", which is not a "
         "number, it is ignored.\n"},
        {"-autokill_time=-50",
         "Corvane *WARNING* : Option AUTOKILL_TIME= has no value (a hyphen ends a value, so none "
         "can be negative), it is ignored.\n"},
        {"-Capture=x1", "Corvane *WARNING* : Option CAPTURE= has the value \"x1\", which is not "
                        "a number, it is ignored.\n"},
        {"-width=800 -height=tall", "Corvane *WARNING* : Option HEIGHT= has the value \"tall\", "
                                    "which is not a number, it is ignored.\n"},
        {"-buffer=\x1b[2J",
         "Corvane *WARNING* : Option BUFFER= has the value \"?[2J\", which is not a number, it is "
         "ignored.\n"},
        {"-setting=x123456789012345678901234567890123456789",
         "Corvane *WARNING* : Option SETTING= has the value "
         "\"x123456789012345678901234567890...\", which is not a number, it is ignored.\n"},
        {"-depth=24 -stencil=8 -bpp=16 -autokill_time=5 -buffer=9", ""},
        {"-capture_dir=/tmp/width=x", ""}, // not an option of its own
    };
    for (const Case& c : cases) {
        // Drops what was captured earlier, so that only this case's warnings are compared.
        win32::TakeDebugOutput();
        Apply(c.commandLine);
        EXPECT_EQ(c.warning, win32::TakeDebugOutput()) << c.commandLine;
    }
}

TEST_F(CommandLineTest, HugeNumbersSaturate) {
    // 4294967296 is 2 to the power 32, which would wrap to 0 in 32 bits. Frame numbers stop at the
    // largest int instead, and the width stops at 32767.
    Apply("-capture=99999999999999999999 -autokill_time=4294967296 -width=99999999999");
    EXPECT_EQ(2147483647, Shell.CaptureFrame);
    EXPECT_EQ(2147483647, Shell.AutoKillFrames);
    EXPECT_EQ(32767u, Shell.WindowWidth);
}

// The option written last wins. The second call starts with the RGB flag still set by the first,
// and must set the reference flag all the same.
TEST_F(CommandLineTest, RgbDeviceCancelsReferenceDevice) {
    Apply("-refdevice -rgbdevice");
    EXPECT_TRUE(Shell.PreferenceFlags & PREF_RGB_DEVICE);
    EXPECT_FALSE(Shell.PreferenceFlags & PREF_REF_DEVICE);
    Apply("-rgbdevice -refdevice");
    EXPECT_TRUE(Shell.PreferenceFlags & PREF_REF_DEVICE);
}

// The letter case survives here, unlike in the application's line, and a slash is added at the
// end. Quotes let the path hold blanks and hyphens; a quote that is never closed runs to the end
// of the line.
TEST_F(CommandLineTest, CaptureDirectoryIsKeptAsTyped) {
    struct Case {
        const char* commandLine;
        const char* expected;
    } cases[] = {
        {"-capture_dir=/tmp/Caps", "/tmp/Caps/"},
        {"-CAPTURE_DIR=\"/tmp/My Caps-2\" demo", "/tmp/My Caps-2/"},
        {"-capture_dir=\"/tmp/open", "/tmp/open/"},
        {"-capture_dir=", ""},
        {"-capture_dir=\"\"", ""},
    };
    for (const Case& c : cases) {
        // Emptied for each case, since a case that expects no directory would otherwise find the
        // one from the case before.
        Shell.CaptureDirectory[0] = '\0';
        Apply(c.commandLine);
        EXPECT_STREQ(c.expected, Shell.CaptureDirectory) << c.commandLine;
    }
}

TEST_F(CommandLineTest, OverlongCaptureDirectoryIsRefused) {
    std::string directory(300, 'd');
    Apply("-capture_dir=/" + directory);
    EXPECT_STREQ("", Shell.CaptureDirectory);
    // The longest path tried that fits: 254 characters, 255 with the added slash and 256 with the
    // terminator.
    std::string fits = "/" + std::string(253, 'd');
    Apply("-capture_dir=" + fits);
    EXPECT_EQ(fits + "/", Shell.CaptureDirectory);
}

TEST(CommandLineLimits, OverlongLinesAreCutAtATokenBoundary) {
    InitShellState();
    // The first option and the filler take 507 characters, so the capture option lies at
    // characters 509 to 518. When the limit falls there, no piece of it may remain, neither in the
    // application's text nor as a setting.
    std::string line = "-autokill_time=7 " + std::string(490, 'a') + " -capture=3";
    char application[COMMAND_LINE_SIZE];
    StripShellOptions(line.c_str(), application);
    EXPECT_LT(std::strlen(application), COMMAND_LINE_SIZE);
    EXPECT_EQ(std::string::npos, std::string(application).find("CAPT"));
    ApplyCommandLine(line.data());
    EXPECT_EQ(7, Shell.AutoKillFrames);
    EXPECT_EQ(-1, Shell.CaptureFrame) << "the option beyond the limit is dropped whole";
}

TEST(CommandLineLimits, AnOverlongLineIsSaidOnceForBothPasses) {
    InitShellState();
    win32::CaptureDebugOutput(true);
    // Empties the capture, so that the comparison below sees the output of the two passes and
    // nothing older.
    win32::TakeDebugOutput();
    std::string line = "-autokill_time=7 " + std::string(600, 'a');
    char application[COMMAND_LINE_SIZE];
    StripShellOptions(line.c_str(), application);
    ApplyCommandLine(line.data());
    EXPECT_EQ("Corvane *WARNING* : Command line too long, the end of it is ignored.\n",
              win32::TakeDebugOutput());
    win32::CaptureDebugOutput(false);
}

// The program's arguments become one command line. A double quote inside an
// argument paired with one in another argument and joined what lay between
// into one token: `-autokill 'x"y' -fullscreen 'z"w'` ran in a window, and
// -capture_dir=/tmp/a-b" wrote into /tmp/a/.
TEST(JoinArguments, QuotesValuesWithBlanksOrHyphensAndRefusesDoubleQuotes) {
    // Only the value after the equals sign is quoted in an option, but a plain argument is quoted
    // whole. The hyphen that starts an option is no reason for quotes; one inside its value is,
    // because a hyphen ends an unquoted value.
    struct Case {
        std::vector<const char*> arguments;
        const char* joined; // null: refused
    } cases[] = {
        {{}, ""},
        {{"-fullscreen", "-width=800"}, "-fullscreen -width=800"},
        {{"-capture_dir=/tmp/my-caps", "demo"}, "-capture_dir=\"/tmp/my-caps\" demo"},
        {{"-capture_dir=/tmp/my caps"}, "-capture_dir=\"/tmp/my caps\""},
        {{"two words"}, "\"two words\""},
        {{"-autokill", "x\"y", "-fullscreen", "z\"w"}, nullptr},
        {{"-capture_dir=/tmp/a-b\""}, nullptr},
        {{"\""}, nullptr},
    };
    for (const Case& c : cases) {
        // Starts with old text, so both outcomes show that it is replaced: by the joined line on
        // success, by nothing on refusal.
        std::string line = "left over", error;
        bool joined =
            JoinArguments(static_cast<int>(c.arguments.size()), c.arguments.data(), line, error);
        if (c.joined != nullptr) {
            EXPECT_TRUE(joined) << error;
            EXPECT_EQ(c.joined, line);
        } else {
            EXPECT_FALSE(joined) << line;
            EXPECT_EQ("", line);
            EXPECT_NE(std::string::npos, error.find("holds a double quote")) << error;
            // The message has to stay on a single line.
            EXPECT_EQ(std::string::npos, error.find('\n'));
        }
    }
}

// Nasty inputs found while fuzzing, plus random ones: nothing may read or
// write out of bounds (the sanitizer build checks), and the application's
// command line always stays terminated within its buffer.
TEST(CommandLineLimits, HostileInputs) {
    std::vector<std::string> inputs = {
        "\"",
        "\"\"\"\"\"",
        "-capture_dir=\"",
        "-capture_dir=\"\"\"-\"",
        "CAPTURE_DIR=CAPTURE_DIR=CAPTURE_DIR=",
        "-width=-height=-bpp=",
        "XWIDTH=800 WIDTH=",
        "-\xff\xfe\x80 -autokill=\xc3\xa9",
        std::string(2000, '-'),
        std::string(2000, '"'),
        std::string(600, 'A') + "=",
        "-capture_dir=" + std::string(600, 'x'),
        "-capture_dir=\"" + std::string(600, ' ') + "\"",
    };
    // A fixed seed gives the same 3000 lines in each run, so a failure can be repeated.
    std::mt19937 random(12345);
    // The characters are those of option names and of the syntax around them, so pieces of real
    // options can turn up. The last one is negative where char is signed, which matters to code
    // that classifies characters or uses them as an index.
    const char alphabet[] = "-= \"\tAWIDTHCAPTURE_DIRSEBPP0123456789\xff";
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        // Lengths run from 0 to 699, so both empty and overlong lines occur.
        int length = static_cast<int>(random() % 700);
        for (int j = 0; j < length; ++j)
            s += alphabet[random() % (sizeof(alphabet) - 1)];
        inputs.push_back(s);
    }
    for (const std::string& input : inputs) {
        // Each input starts from the defaults, so a directory left by an earlier one cannot affect
        // the check at the end.
        InitShellState();
        char application[COMMAND_LINE_SIZE];
        StripShellOptions(input.c_str(), application);
        ASSERT_LT(std::strlen(application), COMMAND_LINE_SIZE);
        std::string copy = input;
        ApplyCommandLine(copy.data());
        ASSERT_LT(std::strlen(Shell.CaptureDirectory), sizeof(Shell.CaptureDirectory));
    }
}

} // namespace
