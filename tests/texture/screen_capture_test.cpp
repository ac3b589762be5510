// Screen capture: the file layout, the depth conversions, the choice of the
// source surface, the numbering of the files, and every refusal leaving the
// shell ready (Busy clear) and no half-written file.
#include "platform/backend/backend.h"
#include "platform/resources/loaders.h"
#include "platform/win32/control.h"
#include "platform/win32/win32.h"
#include "shell/shell.h"
#include "tests/texture/texture_fixture.h"
#include "texture/texture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace texture_test;

namespace {

// A 24-bit source whose pixels lie in memory as B, G, R, the order of the file. The padding test
// uses it, so its source rows have no filler byte between pixels.
machine::PixelFormatDesc R8G8B8() {
    machine::PixelFormatDesc format;
    format.flags = DDPF_RGB;
    format.bitCount = 24;
    format.rMask = 0xFF0000;
    format.gMask = 0x00FF00;
    format.bMask = 0x0000FF;
    return format;
}

// Assembles a little-endian value byte by byte, so the result depends on neither the host's byte
// order nor the alignment of `at`. Nothing checks the range: bytes[at + 3] must exist, which is
// why the tests that read header fields first stop on a wrong file size with ASSERT_EQ.
uint32_t U32(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// Returns uint32_t rather than uint16_t because the layout test picks U16 or U32 in one
// conditional expression.
uint32_t U16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8);
}

// Blue, green, red of the picture's pixel (x, y from the top) in a BMP file.
uint32_t FilePixel(const std::vector<uint8_t>& file, int x, int y) {
    // The size comes from the file's own header, so a wrong width or height there also shows up as
    // wrong pixels. The file must be whole, and x and y must lie inside the picture.
    const int width = static_cast<int>(U32(file, 18));
    const int height = static_cast<int>(U32(file, 22));
    const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    // Rows are stored bottom-up after 54 bytes of headers. For a 2 x 3 picture rowBytes is (6 + 3)
    // & ~3 = 8, so pixel (1, 0), in the top row, starts at 54 + 8 * 2 + 3 = 73.
    const size_t at = 54 + rowBytes * static_cast<size_t>(height - 1 - y) + 3 * x;
    return (static_cast<uint32_t>(file[at + 2]) << 16) |
           (static_cast<uint32_t>(file[at + 1]) << 8) | file[at];
}

// Gives each test a simulated machine with an open device, a Shell in windowed mode, and captured
// debug text. A test puts a surface into Shell, calls Capture(), then reads the text with Log()
// and the file from a ScratchDirectory. Shell and the current machine are global, so TearDown()
// has to undo what a test leaves in them.
class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        win32::ResetState();
        InitShellState();
        // The machine has to be in place before Open() creates the DirectDraw objects on it. Its
        // one texture format does not limit the captures, whose surfaces get their format from
        // Surface().
        machine::Set(MachineWithFormats({R5G6B5()}));
        ASSERT_TRUE(graphics.Open());
        win32::CaptureDebugOutput(true);
        // Empties the captured text, so that nothing collected earlier gets into the exact
        // comparisons with Log().
        win32::TakeDebugOutput();
        // Windowed mode makes the back buffer the surface to capture; the tests that set only
        // Shell.BackBuffer rely on this.
        Shell.FullScreen = 0;
        Shell.BufferingMode = 2;
    }
    void TearDown() override {
        // These pointers go first so that none is left dangling once the surfaces are released.
        // The surfaces in turn go before graphics.Close() releases the DirectDraw object that made
        // them.
        Shell.BackBuffer = nullptr;
        Shell.PrimarySurface = nullptr;
        for (IDirectDrawSurface7* surface : surfaces)
            surface->Release();
        graphics.Close();
        win32::CaptureDebugOutput(false);
        machine::Set(machine::BuiltIn());
    }

    // A surface filled with pixel(x, y), stored in the format's width.
    IDirectDrawSurface7* Surface(DWORD width, DWORD height, const machine::PixelFormatDesc& format,
                                 const std::function<uint32_t(DWORD, DWORD)>& pixel) {
        // The fixture keeps the reference and releases it in TearDown(), so tests must not release
        // the result. A failed creation gives nullptr and a failed lock an unfilled surface; both
        // are recorded as test failures.
        IDirectDrawSurface7* surface =
            CreatePlainSurface(graphics.dd, width, height, ToPixelFormat(format));
        if (surface == nullptr) {
            ADD_FAILURE() << "cannot create a " << format.bitCount << "-bit surface";
            return nullptr;
        }
        surfaces.push_back(surface);
        DDSURFACEDESC2 desc;
        std::memset(&desc, 0, sizeof(desc));
        desc.dwSize = sizeof(desc);
        if (FAILED(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
            ADD_FAILURE() << "cannot lock the surface";
            return surface;
        }
        // Bytes go in lowest first, so 0xF800 in a 16-bit format becomes 00 F8 in memory, and bits
        // above the format's width are dropped.
        const DWORD bytes = format.bitCount / 8;
        for (DWORD y = 0; y < height; ++y) {
            // Rows are lPitch bytes apart, which may be more than width * bytes.
            uint8_t* row = static_cast<uint8_t*>(desc.lpSurface) + y * desc.lPitch;
            for (DWORD x = 0; x < width; ++x) {
                const uint32_t value = pixel(x, y);
                for (DWORD i = 0; i < bytes; ++i)
                    row[x * bytes + i] = static_cast<uint8_t>(value >> (8 * i));
            }
        }
        surface->Unlock(nullptr);
        return surface;
    }

    // Captures the back buffer into `directory`; checks that Busy ends clear
    // whatever it was before.
    int Capture(const std::string& directory, int busyBefore = 1) {
        // Busy is set beforehand by default, so a capture that returns early without clearing it
        // is caught. Starting from 0 catches one that sets the flag itself and leaves it set.
        Shell.Busy = busyBefore;
        // The argument is put directly in front of the file name, so `directory` must end with a
        // separator.
        const int result = D3DFEScreenCapture(directory.c_str());
        EXPECT_EQ(0, Shell.Busy);
        return result;
    }

    // Taking the text also empties it: each call returns what was logged since the last one.
    std::string Log() { return win32::TakeDebugOutput(); }

    Graphics graphics;
    std::vector<IDirectDrawSurface7*> surfaces;
};

// A row of 640 * 3 = 1920 bytes needs no padding, so the image is 1920 * 480 = 921600 bytes and
// the file 54 more. The colour varies along x and y, so swapped channels, flipped rows or a
// shifted start show up in the sampled pixels.
TEST_F(CaptureTest, Writes640x480AsA921654ByteBottomUpBitmap) {
    // X8R8G8B8: the fourth byte is dropped.
    Shell.BackBuffer = Surface(640, 480, X8R8G8B8(), [](DWORD x, DWORD y) {
        return 0xAA000000u | (x & 0xFF) << 16 | (y & 0xFF) << 8 | ((x ^ y) & 0xFF);
    });
    ScratchDirectory scratch;
    const uint64_t beeps = backend::BeepCount();
    EXPECT_EQ(1, Capture(scratch.prefix(), 0));
    EXPECT_EQ(beeps + 1, backend::BeepCount());
    const std::string name = scratch.prefix() + "Screen00.bmp";
    EXPECT_EQ("Corvane : Saving " + name + "\nCorvane : Screen capture successful\n", Log());

    const std::vector<uint8_t> file = ReadFile(name);
    ASSERT_EQ(921654u, file.size());
    // Offset, expected value and width in bytes of each field: the 14-byte file header, then the
    // 40-byte BITMAPINFOHEADER from offset 14. The positive height at 22 is what marks the rows as
    // bottom-up, and 34 holds the image size without the headers.
    const struct {
        size_t offset;
        uint32_t value;
        int width;
    } fields[] = {
        {0, 0x4D42, 2}, {2, 921654, 4}, {6, 0, 2},  {8, 0, 2},   {10, 54, 4}, {14, 40, 4},
        {18, 640, 4},   {22, 480, 4},   {26, 1, 2}, {28, 24, 2}, {30, 0, 4},  {34, 921600, 4},
        {38, 0, 4},     {42, 0, 4},     {46, 0, 4}, {50, 0, 4},
    };
    for (const auto& field : fields)
        EXPECT_EQ(field.value, field.width == 2 ? U16(file, field.offset) : U32(file, field.offset))
            << "at offset " << field.offset;
    // For (3, 479) red is 0x03, green 479 & 0xFF = 0xDF and blue (3 ^ 479) & 0xFF = 0xDC, so
    // 0x03DFDC. The source's 0xAA must not turn up in any channel.
    for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {3, 479}, {200, 100}, {639, 479}}) {
        const uint32_t expected = (x & 0xFF) << 16 | (y & 0xFF) << 8 | ((x ^ y) & 0xFF);
        EXPECT_EQ(expected, FilePixel(file, x, y)) << x << "," << y;
    }
}

TEST_F(CaptureTest, PadsEachRowToFourBytesWithZeros) {
    // Widths 1 to 4 cover each remainder of a division by four; 641 repeats remainder 1 with a
    // long row.
    for (DWORD width : {1u, 2u, 3u, 4u, 641u}) {
        SCOPED_TRACE(width);
        Shell.BackBuffer =
            Surface(width, 3, R8G8B8(), [](DWORD x, DWORD y) { return 0xFFFFFFu - x - 7 * y; });
        ScratchDirectory scratch;
        ASSERT_EQ(1, Capture(scratch.prefix()));
        const std::vector<uint8_t> file = ReadFile(scratch.path() / "Screen00.bmp");
        // The padding is width % 4 bytes, since 3 * width + width % 4 is a multiple of four: width
        // 1 gives 3 + 1 = 4, width 2 gives 6 + 2 = 8, width 3 gives 9 + 3 = 12, width 4 gives 12 +
        // 0. FilePixel() rounds up instead, so the two calculations check each other.
        const size_t rowBytes = 3 * width + width % 4;
        ASSERT_EQ(54 + 3 * rowBytes, file.size());
        EXPECT_EQ(54 + 3 * rowBytes, U32(file, 2));
        EXPECT_EQ(3 * rowBytes, U32(file, 34));
        for (size_t row = 0; row < 3; ++row)
            for (size_t pad = 3 * width; pad < rowBytes; ++pad)
                EXPECT_EQ(0, file[54 + row * rowBytes + pad]) << "row " << row;
        // The last pixel of a row is next to the padding, where zeros written too early would hit
        // it. At (640, 2) it is 0xFFFFFF - 640 - 14 = 0xFFFD71.
        for (DWORD y = 0; y < 3; ++y)
            EXPECT_EQ(0xFFFFFFu - (width - 1) - 7 * y, FilePixel(file, width - 1, y));
    }
    EXPECT_EQ(1924u, 3 * 641 + 641 % 4);
}

// Each channel is shifted up to eight bits with zeros below, so full 5-bit red gives 0xF8, not
// 0xFF, and full 6-bit green 0xFC. In the last case 0x0821 has the lowest bit of each channel set:
// red 1 << 3 = 0x08, green 1 << 2 = 0x04, blue 1 << 3 = 0x08. Both formats have 16 bits, so only
// the masks tell them apart.
TEST_F(CaptureTest, SixteenBitPixelsExpandByTheirMasks) {
    const struct {
        const char* what;
        machine::PixelFormatDesc format;
        uint32_t pixel;
        uint32_t rgb;
    } cases[] = {
        {"5-6-5 red", R5G6B5(), 0xF800, 0xF80000},
        {"5-6-5 green", R5G6B5(), 0x07E0, 0x00FC00},
        {"5-6-5 blue", R5G6B5(), 0x001F, 0x0000F8},
        {"5-6-5 white", R5G6B5(), 0xFFFF, 0xF8FCF8},
        {"5-5-5 green", X1R5G5B5(), 0x03E0, 0x00F800},
        {"5-5-5 red", X1R5G5B5(), 0x7C00, 0xF80000},
        {"5-5-5 white, top bit ignored", X1R5G5B5(), 0xFFFF, 0xF8F8F8},
        {"5-6-5 low bits", R5G6B5(), 0x0821, 0x080408},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t pixel = c.pixel;
        // The second pixel is black, which shows that the conversion moves on by two bytes and
        // carries nothing over from the first.
        Shell.BackBuffer =
            Surface(2, 1, c.format, [pixel](DWORD x, DWORD) { return x == 0 ? pixel : 0u; });
        ScratchDirectory scratch;
        ASSERT_EQ(1, Capture(scratch.prefix()));
        const std::vector<uint8_t> file = ReadFile(scratch.path() / "Screen00.bmp");
        // Two pixels take 6 bytes, padded to 8.
        ASSERT_EQ(54u + 8u, file.size());
        EXPECT_EQ(c.rgb, FilePixel(file, 0, 0));
        EXPECT_EQ(0u, FilePixel(file, 1, 0));
    }
}

// The frame on screen: the front buffer in full screen whatever the buffering
// (the back buffer of a flipping chain holds an older frame after the flip),
// the back buffer in a window (copied into the window).
TEST_F(CaptureTest, SavesTheSurfaceThatHoldsThePicture) {
    // Each surface has its own colour, so the saved pixel tells which one was read.
    IDirectDrawSurface7* primary =
        Surface(1, 1, X8R8G8B8(), [](DWORD, DWORD) { return 0x111111u; });
    IDirectDrawSurface7* back = Surface(1, 1, X8R8G8B8(), [](DWORD, DWORD) { return 0x222222u; });
    const struct {
        int fullScreen;
        int buffering;
        uint32_t rgb;
    } cases[] = {
        {1, 1, 0x111111}, {1, 2, 0x111111}, {1, 3, 0x111111}, {0, 2, 0x222222}, {0, 1, 0x222222}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fullScreen << "/" << c.buffering);
        Shell.FullScreen = c.fullScreen;
        Shell.BufferingMode = c.buffering;
        Shell.PrimarySurface = primary;
        // With fullScreen 1 and buffering 1 there is no back buffer, and the capture must not need
        // one. PrimarySurface stays set in the window cases, so taking it merely because it is not
        // null would give 0x111111 and fail.
        Shell.BackBuffer = (c.fullScreen == 1 && c.buffering == 1) ? nullptr : back;
        ScratchDirectory scratch;
        ASSERT_EQ(1, Capture(scratch.prefix()));
        EXPECT_EQ(c.rgb, FilePixel(ReadFile(scratch.path() / "Screen00.bmp"), 0, 0));
    }
}

// The lowest unused number wins, not the one after the highest: with 0, 1 and 3 present the
// capture fills the gap at 2.
TEST_F(CaptureTest, TakesTheFirstFreeNumber) {
    Shell.BackBuffer = Surface(4, 4, X8R8G8B8(), [](DWORD, DWORD) { return 0u; });
    const struct {
        std::vector<int> present;
        const char* written;
    } cases[] = {
        {{}, "Screen00.bmp"},
        {{0, 1, 2, 3, 4}, "Screen05.bmp"},
        {{1}, "Screen00.bmp"},
        {{0, 1, 3}, "Screen02.bmp"},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "Screen10.bmp"},
    };
    for (const auto& c : cases) {
        ScratchDirectory scratch;
        for (int n : c.present) {
            char name[32];
            std::snprintf(name, sizeof(name), "Screen%02d.bmp", n);
            // Three bytes mark an old file. A 4 x 4 capture has 54 + 4 * 12 = 102, so the size
            // alone tells whether a file was replaced.
            WriteFile(scratch.path() / name, {'o', 'l', 'd'});
        }
        ASSERT_EQ(1, Capture(scratch.prefix()));
        EXPECT_EQ(54u + 48u, ReadFile(scratch.path() / c.written).size()) << c.written;
        EXPECT_TRUE(Log().find("Corvane : Saving " + scratch.prefix() + c.written + "\n") !=
                    std::string::npos);
        for (int n : c.present) {
            char name[32];
            std::snprintf(name, sizeof(name), "Screen%02d.bmp", n);
            EXPECT_EQ(3u, ReadFile(scratch.path() / name).size()) << name << " untouched";
        }
    }
}

// The numbers run from 00 to 98, so 99 files use them up and Screen99.bmp is not tried. The
// capture still succeeds, with a warning logged ahead of the usual text.
TEST_F(CaptureTest, WithNinetyNineFilesPresentOverwritesScreen00) {
    Shell.BackBuffer = Surface(4, 4, X8R8G8B8(), [](DWORD, DWORD) { return 0u; });
    ScratchDirectory scratch;
    for (int n = 0; n <= 98; ++n) {
        char name[32];
        std::snprintf(name, sizeof(name), "Screen%02d.bmp", n);
        WriteFile(scratch.path() / name, {'o', 'l', 'd'});
    }
    ASSERT_EQ(1, Capture(scratch.prefix()));
    EXPECT_EQ("Corvane *WARNING* : Overwriting Screen00.bmp\n"
              "Corvane : Saving " +
                  scratch.prefix() +
                  "Screen00.bmp\n"
                  "Corvane : Screen capture successful\n",
              Log());
    EXPECT_EQ(102u, ReadFile(scratch.path() / "Screen00.bmp").size());
    EXPECT_EQ(3u, ReadFile(scratch.path() / "Screen98.bmp").size());
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "Screen99.bmp"));
}

// The text shows how far each refusal got: an 8-bit surface or a null one is refused before the
// Saving line, a directory that does not exist only after it. The checks of the scratch directory
// and the beeps come last, so they cover all the refusals.
TEST_F(CaptureTest, RefusalsWriteNoFileAndLeaveTheShellReady) {
    ScratchDirectory scratch;
    const std::string missing = scratch.prefix() + "missing/";
    machine::PixelFormatDesc eightBits = P8();
    const uint64_t beeps = backend::BeepCount();

    Shell.BackBuffer = Surface(4, 4, eightBits, [](DWORD, DWORD) { return 0xFFu; });
    EXPECT_EQ(0, Capture(scratch.prefix()));
    EXPECT_EQ("Corvane *WARNING* : Don't support screen capture for 8-bit surfaces.\n", Log());

    Shell.BackBuffer = Surface(4, 4, X8R8G8B8(), [](DWORD, DWORD) { return 0u; });
    EXPECT_EQ(0, Capture(missing));
    EXPECT_EQ("Corvane : Saving " + missing + "Screen00.bmp\nCorvane *WARNING* : Unable to write " +
                  missing + "Screen00.bmp. No such file or directory.\n",
              Log());

    Shell.BackBuffer = nullptr;
    EXPECT_EQ(0, Capture(scratch.prefix()));
    EXPECT_EQ("Corvane *WARNING* : No surface to capture in D3DFEScreenCapture()\n", Log());

    // Made before the faults are set, because Surface() itself calls Lock() and would run into
    // them.
    IDirectDrawSurface7* surface = Surface(4, 4, X8R8G8B8(), [](DWORD, DWORD) { return 0u; });
    const struct {
        const char* operation;
        const char* warning;
    } faults[] = {
        {"GetSurfaceDesc", "Corvane *WARNING* : GetSurfaceDesc() failed in D3DFEScreenCapture()\n"},
        {"Lock", "Corvane *WARNING* : Lock() failed in D3DFEScreenCapture().\n"},
    };
    for (const auto& f : faults) {
        Shell.BackBuffer = surface;
        // The named operation fails with DDERR_SURFACEBUSY while the fault is in the list.
        // Clearing the list right after the capture keeps the fault out of the Lock() that follows
        // the loop.
        machine::FaultDesc fault;
        fault.operation = f.operation;
        fault.result = DDERR_SURFACEBUSY;
        machine::Current().faults = {fault};
        EXPECT_EQ(0, Capture(scratch.prefix()));
        machine::Current().faults.clear();
        EXPECT_EQ(f.warning, Log());
    }
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    // Passing no DDLOCK_WAIT makes a lock left behind by a failed capture show as an error here,
    // instead of a call that keeps retrying.
    ASSERT_EQ(DD_OK, surface->Lock(nullptr, &desc, 0, nullptr)) << "left unlocked";
    surface->Unlock(nullptr);

    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
    EXPECT_EQ(beeps, backend::BeepCount()) << "a beep only on success";
}

// A write that fails part-way (here: the file-size limit of the process)
// deletes what was written.
TEST_F(CaptureTest, AHalfWrittenFileIsDeleted) {
    // Both limits are below the size of the file: 64 x 64 takes 54 + 64 * 192 = 12342 bytes, and 2
    // x 2 takes 54 + 2 * 8 = 70. The small file would be reported as saved if only the single
    // writes were checked and not the flush.
    const struct {
        DWORD width;
        DWORD height;
        rlim_t limit;
    } cases[] = {
        {64, 64, 4096}, // fails while the rows are written
        {2, 2, 60},     // everything fits the stream's buffer: fails when it is flushed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        Shell.BackBuffer = Surface(c.width, c.height, X8R8G8B8(), [](DWORD, DWORD) { return 0u; });
        ScratchDirectory scratch;
        rlimit previous;
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &previous));
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again without privileges.
        rlimit limited = previous;
        limited.rlim_cur = c.limit;
        // Exceeding the limit raises SIGXFSZ, which by default ends the process. While the signal
        // is ignored, the write fails with EFBIG instead, the "File too large" of the warning. So
        // it is ignored before the limit drops and restored only after the limit is back.
        auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
        const int result = Capture(scratch.prefix());
        // The limit applies to regular files the process writes, test output included, so it is
        // lifted before the results are checked.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
        EXPECT_EQ(0, result);
        const std::string name = scratch.prefix() + "Screen00.bmp";
        EXPECT_EQ("Corvane : Saving " + name + "\nCorvane *WARNING* : Error in writing " + name +
                      ". File too large.\n",
                  Log());
        EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "nothing left behind";
    }
}

// The capture that replaces Screen00.bmp (all 99 names taken) and fails on the
// way leaves the old file as it was: the picture is written beside it and
// renamed over it only when whole.
TEST_F(CaptureTest, AFailedReplacementKeepsTheOldFile) {
    // The picture needs 12342 bytes, about three times the limit set below, so the write breaks
    // off in the middle.
    Shell.BackBuffer = Surface(64, 64, X8R8G8B8(), [](DWORD, DWORD) { return 0u; });
    ScratchDirectory scratch;
    for (int n = 0; n <= 98; ++n) {
        char name[32];
        std::snprintf(name, sizeof(name), "Screen%02d.bmp", n);
        WriteFile(scratch.path() / name, {'o', 'l', 'd'});
    }
    rlimit previous;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &previous));
    rlimit limited = previous;
    limited.rlim_cur = 4096;
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    const int result = Capture(scratch.prefix());
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(0, result);
    EXPECT_EQ((std::vector<uint8_t>{'o', 'l', 'd'}), ReadFile(scratch.path() / "Screen00.bmp"));
    size_t files = 0;
    // Size and count work together: each of the 99 old files must still have three bytes, and a
    // leftover temporary file would be the hundredth entry.
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        EXPECT_EQ(3u, entry.file_size()) << entry.path();
        ++files;
    }
    EXPECT_EQ(99u, files) << "no temporary file left behind";
}

// Anything that has a capture's name takes it, and a capture never writes
// through a link: a link named Screen00.bmp made the program overwrite (or
// create) the file it points to.
TEST_F(CaptureTest, NamesTakenInAnyFormAreNeitherFollowedNorReused) {
    Shell.BackBuffer = Surface(4, 4, X8R8G8B8(), [](DWORD, DWORD) { return 0u; });
    ScratchDirectory elsewhere;
    const std::filesystem::path precious = elsewhere.path() / "precious";
    // The test does not create this file, so it exists afterwards only if a capture wrote through
    // the dangling link.
    const std::filesystem::path absent = elsewhere.path() / "absent";
    WriteFile(precious, {'k', 'e', 'e', 'p'});
    // Each `make` creates its object at the path it is given, here Screen00.bmp. The capture must
    // count the name as taken and go on to Screen01.bmp, whether or not the object can be opened.
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"a link to a file",
         [&](const auto& at) { std::filesystem::create_symlink(precious, at); }},
        {"a dangling link", [&](const auto& at) { std::filesystem::create_symlink(absent, at); }},
        {"a directory", [](const auto& at) { std::filesystem::create_directory(at); }},
        {"a socket, which cannot be opened",
         [](const auto& at) {
             // bind() creates the name in the file system and close() does not remove it, so the
             // socket file is still there for the capture to find. The address starts zeroed and
             // strncpy leaves its last byte alone, so sun_path ends with a zero.
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, at.c_str(), sizeof(address.sun_path) - 1);
             ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
             ::close(fd);
         }},
        {"a file without permissions",
         [](const auto& at) {
             // The permissions go last, since an ordinary user could not open the file for writing
             // without them.
             WriteFile(at, {'o', 'l', 'd'});
             std::filesystem::permissions(at, std::filesystem::perms::none);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        c.make(scratch.path() / "Screen00.bmp");
        ASSERT_EQ(1, Capture(scratch.prefix()));
        EXPECT_EQ(54u + 48u, ReadFile(scratch.path() / "Screen01.bmp").size());
        EXPECT_EQ((std::vector<uint8_t>{'k', 'e', 'e', 'p'}), ReadFile(precious));
        EXPECT_FALSE(std::filesystem::exists(absent));
    }

    // With every name taken, a link named Screen00.bmp is replaced by the
    // capture; what it pointed to stays as it was.
    ScratchDirectory scratch;
    // The link and 98 files make 99 taken names, so the capture falls back to Screen00.bmp.
    // Renaming a file over a symbolic link replaces the link itself, not its target.
    std::filesystem::create_symlink(precious, scratch.path() / "Screen00.bmp");
    for (int n = 1; n <= 98; ++n) {
        char name[32];
        std::snprintf(name, sizeof(name), "Screen%02d.bmp", n);
        WriteFile(scratch.path() / name, {'o', 'l', 'd'});
    }
    ASSERT_EQ(1, Capture(scratch.prefix()));
    EXPECT_FALSE(std::filesystem::is_symlink(scratch.path() / "Screen00.bmp"));
    EXPECT_EQ(54u + 48u, ReadFile(scratch.path() / "Screen00.bmp").size());
    EXPECT_EQ((std::vector<uint8_t>{'k', 'e', 'e', 'p'}), ReadFile(precious));
}

// A warning about a capture that could not be written says why, in the
// system's words.
TEST_F(CaptureTest, FailedWritesSayWhy) {
    Shell.BackBuffer = Surface(4, 4, X8R8G8B8(), [](DWORD, DWORD) { return 0u; });
    ScratchDirectory scratch;
    WriteFile(scratch.path() / "file", {'x'});
    // The directory part is at fault each time: it is absent, it is a plain file, or it has a
    // component of 300 characters where file systems commonly allow 255. No capture name can exist
    // below such a path, so the first number is chosen and the failure comes when the file is
    // opened.
    const struct {
        std::string directory;
        const char* reason;
    } cases[] = {
        {scratch.prefix() + "missing/", "No such file or directory"},
        {scratch.prefix() + "file/", "Not a directory"},
        {scratch.prefix() + std::string(300, 'd') + "/", "File name too long"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(0, Capture(c.directory));
        EXPECT_EQ("Corvane : Saving " + c.directory +
                      "Screen00.bmp\nCorvane *WARNING* : Unable to "
                      "write " +
                      c.directory + "Screen00.bmp. " + c.reason + ".\n",
                  Log());
    }
}

// What counts is the name itself, not what it leads to: link.bmp points to absent.bmp, which does
// not exist, yet its name is taken. A path whose parent is missing or is a plain file counts as
// free, so a capture goes on to the write and reports the error from there.
TEST(CaptureFileExists, IsTrueForAnythingThatHasTheName) {
    ScratchDirectory scratch;
    WriteFile(scratch.path() / "there.bmp", {});
    std::filesystem::create_symlink(scratch.path() / "absent.bmp", scratch.path() / "link.bmp");
    std::filesystem::create_directory(scratch.path() / "directory.bmp");
    EXPECT_TRUE(CaptureFileExists((scratch.path() / "there.bmp").c_str()));
    EXPECT_TRUE(CaptureFileExists((scratch.path() / "link.bmp").c_str()));
    EXPECT_TRUE(CaptureFileExists((scratch.path() / "directory.bmp").c_str()));
    EXPECT_FALSE(CaptureFileExists((scratch.path() / "absent.bmp").c_str()));
    EXPECT_FALSE(CaptureFileExists((scratch.path() / "missing/there.bmp").c_str()));
    EXPECT_FALSE(CaptureFileExists((scratch.path() / "there.bmp/below.bmp").c_str()));
}

} // namespace
