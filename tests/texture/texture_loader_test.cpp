// The texture loader: format choice per device, the conversion by shifts, the
// companion bitmap as alpha, resource and file lookup, the texture table and
// its limits, and the warnings of every refusal.
#include "platform/resources/loaders.h"
#include "platform/win32/control.h"
#include "platform/win32/win32.h"
#include "shell/shell.h"
#include "tests/texture/texture_fixture.h"
#include "texture/texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace texture_test;

namespace {

// A surface pointer that is plainly not one: a failed load must replace it.
IDirectDrawSurface7* const Garbage = reinterpret_cast<IDirectDrawSurface7*>(uintptr_t{0x1234});

// Fixture shared by the loader tests. A test opens a machine with chosen formats, loads by name
// and then checks three places: the returned surface, the shell's texture table and the captured
// debug text. The format choice and the texture table are globals, so setup and teardown must both
// clean them.
class LoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        win32::ResetState();
        InitShellState();
        // The chosen format indices outlive a test. Releasing here forgets them, so the first load
        // of a test enumerates the formats of its own device.
        D3DFEReleaseTextures();
        Shell.Instance = GetModuleHandleA(nullptr);
        win32::CaptureDebugOutput(true);
        // Drops what the setup itself wrote, because several tests compare the whole log for
        // equality.
        win32::TakeDebugOutput();
    }
    void TearDown() override {
        // The device has to go while the machine it was made on is still in force. The destructor
        // of `graphics` closes again later, so closing twice must be harmless.
        graphics.Close();
        win32::CaptureDebugOutput(false);
        // The machine in force is process-wide; later tests would otherwise run on this test's
        // machine.
        machine::Set(machine::BuiltIn());
    }

    // Must come before any load that should succeed. The default of 32u << 20 gives 32 MB of video
    // memory, ample for the small pictures used here.
    bool Open(const std::vector<machine::PixelFormatDesc>& formats,
              uint32_t videoMemory = 32u << 20) {
        // The DirectDraw objects are made on the machine in force, so it has to be set before
        // `graphics.Open()`.
        machine::Set(MachineWithFormats(formats, videoMemory));
        return graphics.Open();
    }

    // Loads a texture; the texture pointer starts as garbage so that a failure
    // is seen to null it.
    int Load(const std::string& name, int translucent, IDirectDrawSurface7** texture) {
        *texture = Garbage;
        // Passes on the loader's own result: 1 for a loaded texture, 0 for a refusal.
        return D3DFELoadTexture(name.c_str(), translucent, texture);
    }

    // Taking the text also empties the buffer, so each call returns what was written since the
    // previous one. Tests use a bare call to discard lines they don't want to compare.
    std::string Log() { return win32::TakeDebugOutput(); }

    Graphics graphics;
};

// For logs where other lines may stand around the expected one; tests that fix the complete output
// compare with EXPECT_EQ instead.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- Format choice -----------------------------------------------------------

TEST_F(LoaderTest, ChoosesTheWidestSixteenBitFormatsAndSkipsWhatItCannotFill) {
    // Swapping red and blue keeps the bit counts, 5+5+5, but moves the red mask from 0x7C00 to
    // 0x001F. The tie is thus visible in the mask: whichever format wins, its red mask names it.
    machine::PixelFormatDesc x1b5g5r5 = X1R5G5B5();
    std::swap(x1b5g5r5.rMask, x1b5g5r5.bMask);
    machine::PixelFormatDesc a4b4g4r4 = A4R4G4B4();
    std::swap(a4b4g4r4.rMask, a4b4g4r4.bMask);
    struct Case {
        const char* what;
        std::vector<machine::PixelFormatDesc> formats;
        // Formats kept in the table, which is more than those that can be chosen. In the first
        // case P8 and UYVY are dropped from eight, leaving 6; the two 32-bit formats are kept but
        // not chosen, as the "only wide formats" case shows.
        int stored;
        uint32_t opaqueRedMask;      // 0: none chosen
        // In the first case A1R5G5B5 and A4R4G4B4 both total 16 bits and A1R5G5B5 is reported
        // earlier, yet 0x0F00 is expected. So neither the total nor the order decides between
        // these two; the format with four alpha bits wins over the one with a single bit.
        uint32_t translucentRedMask; // 0: none chosen
        uint32_t translucentAlphaMask;
    } cases[] = {
        {"usual formats",
         {X8R8G8B8(), A8R8G8B8(), P8(), UYVY(), X1R5G5B5(), R5G6B5(), A1R5G5B5(), A4R4G4B4()},
         6,
         0xF800,
         0x0F00,
         0xF000},
        {"equal sums: the first reported wins",
         {X1R5G5B5(), x1b5g5r5, A4R4G4B4(), a4b4g4r4},
         4,
         0x7C00,
         0x0F00,
         0xF000},
        {"3-3-2 with 8 bits of alpha is never stored", {A8R3G3B2(), R3G3B2()}, 1, 0xE0, 0, 0},
        {"an alpha-only format is never stored",
         {A8(), R5G6B5(), A1R5G5B5()},
         2,
         0xF800,
         0x7C00,
         0x8000},
        {"only wide formats", {X8R8G8B8(), A8R8G8B8()}, 2, 0, 0, 0},
        {"nothing at all", {}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Open(c.formats));
        // Discards the output of opening, so that the warnings checked below come from the choice
        // alone.
        Log();
        // The result is 1 even when the device offers nothing usable. A missing format shows as
        // the index -1 and a warning, and it is left to the load to refuse or fall back.
        EXPECT_EQ(1, D3DFEChooseTextureFormats(Shell.D3DDevice));
        const std::string log = Log();
        EXPECT_EQ(c.stored, TextureFormatCount);
        if (c.opaqueRedMask == 0) {
            EXPECT_EQ(-1, OpaqueTextureFormat);
            EXPECT_TRUE(Contains(log, "Corvane *WARNING* : No opaque texture format was found.\n"));
        } else {
            // A fatal check, because an index of -1 would read in front of the table on the next
            // line.
            ASSERT_GE(OpaqueTextureFormat, 0);
            EXPECT_EQ(c.opaqueRedMask, TextureFormats[OpaqueTextureFormat].PixelFormat.dwRBitMask);
            EXPECT_FALSE(Contains(log, "No opaque"));
        }
        if (c.translucentRedMask == 0) {
            EXPECT_EQ(-1, TranslucentTextureFormat);
            EXPECT_TRUE(
                Contains(log, "Corvane *WARNING* : No translucent texture format was found.\n"));
        } else {
            ASSERT_GE(TranslucentTextureFormat, 0);
            const DDPIXELFORMAT& chosen = TextureFormats[TranslucentTextureFormat].PixelFormat;
            EXPECT_EQ(c.translucentRedMask, chosen.dwRBitMask);
            EXPECT_EQ(c.translucentAlphaMask, chosen.dwRGBAlphaBitMask);
            EXPECT_FALSE(Contains(log, "No translucent"));
        }
        // Closing releases the textures, and that also clears the format table. Indices kept
        // beyond this point would refer to the formats of a device that no longer exists.
        graphics.Close();
        EXPECT_EQ(-1, OpaqueTextureFormat) << "the release forgets the choice";
        EXPECT_EQ(0, TextureFormatCount);
    }
}

TEST_F(LoaderTest, KeepsAtMostThirtyFormats) {
    std::vector<machine::PixelFormatDesc> formats(40, X1R5G5B5());
    formats[35] = R5G6B5(); // reported after the table is full: never seen
    ASSERT_TRUE(Open(formats));
    EXPECT_EQ(1, D3DFEChooseTextureFormats(Shell.D3DDevice));
    EXPECT_EQ(MAX_TEXTURE_FORMATS, TextureFormatCount);
    // R5G6B5 has 16 colour bits against 15 and would win if it were seen, giving 0xF800. The mask
    // 0x7C00 therefore proves that entry 35 was cut off and not merely left uncounted.
    EXPECT_EQ(0x7C00u, TextureFormats[OpaqueTextureFormat].PixelFormat.dwRBitMask);
}

TEST_F(LoaderTest, AFailedEnumerationRefusesTheLoad) {
    // The bitmap exists, so the failed enumeration is the one reason left for the refusal.
    RegisterBitmapResource("TEX_ENUM_FAIL", Bmp24(2, 2, [](int, int) { return 0u; }));
    ASSERT_TRUE(Open({R5G6B5()}));
    // Setting this after Open still takes effect because the formats are enumerated by the first
    // load, not when the device is made.
    graphics.counting.enumerationResult = DDERR_GENERIC;
    IDirectDrawSurface7* texture;
    EXPECT_EQ(0, Load("TEX_ENUM_FAIL", 0, &texture));
    EXPECT_EQ(nullptr, texture);
    // The whole log is compared: the error comes first, the warning follows, and no load line may
    // appear.
    EXPECT_EQ("Corvane *ERROR* : Enumeration of texture formats failed."
              "Corvane *WARNING* : No texture format supported.\n",
              Log());
    EXPECT_EQ(-1, OpaqueTextureFormat);
}

TEST_F(LoaderTest, NoOpaqueFormatRefusesTheLoad) {
    RegisterBitmapResource("TEX_NO_OPAQUE", Bmp24(2, 2, [](int, int) { return 0u; }));
    // A4R4G4B4 would serve the translucent load asked for below, but a device without an opaque
    // format of at most 16 bits is refused whatever the load asks for. X8R8G8B8 doesn't count,
    // being too wide.
    ASSERT_TRUE(Open({A4R4G4B4(), X8R8G8B8()}));
    IDirectDrawSurface7* texture;
    EXPECT_EQ(0, Load("TEX_NO_OPAQUE", 1, &texture));
    EXPECT_EQ(nullptr, texture);
    EXPECT_TRUE(Contains(Log(), "Corvane *WARNING* : No Opaque format supported.\n"));
    EXPECT_EQ(0, Shell.TextureCount);
}

TEST_F(LoaderTest, FormatsAreChosenOnceAndAgainAfterTheDeviceIsMadeAnew) {
    RegisterBitmapResource("TEX_AGAIN", Bmp24(4, 4, [](int, int) { return 0x808080u; }));
    ASSERT_TRUE(Open({R5G6B5(), A4R4G4B4()}));
    IDirectDrawSurface7* first;
    IDirectDrawSurface7* second;
    ASSERT_EQ(1, Load("TEX_AGAIN", 0, &first));
    ASSERT_EQ(1, Load("TEX_AGAIN", 0, &second));
    EXPECT_EQ(1, graphics.counting.enumerations) << "the second load reuses the choice";
    // Loads are not shared by name: the same name twice gives two surfaces and takes two table
    // entries.
    EXPECT_NE(first, second);
    // The digits are the bits of red, green, blue and alpha, so 5650 is R5G6B5. The size is 4 * 4
    // texels of 2 bytes, 32 bytes.
    EXPECT_TRUE(Contains(Log(), "Corvane : Loading texture from resource : TEX_AGAIN (4*4) 5650 "
                                " -> 32 Bytes\n"));

    // What D3DFEReleaseAll does before the device goes.
    D3DFEReleaseTextures();
    EXPECT_EQ(0, Shell.TextureCount);
    EXPECT_EQ(nullptr, Shell.Textures[0]);
    EXPECT_EQ(nullptr, Shell.Textures[1]);
    graphics.Close();

    // The new device offers neither of the earlier formats. An index kept from before would pick
    // the wrong entry, and the load line below would not say 5550.
    ASSERT_TRUE(Open({X1R5G5B5(), A1R5G5B5()}));
    IDirectDrawSurface7* third;
    ASSERT_EQ(1, Load("TEX_AGAIN", 0, &third));
    // Counted from the second opening: the first device's enumeration is not included, so 1 means
    // that the new device was asked once.
    EXPECT_EQ(1, graphics.counting.enumerations);
    EXPECT_TRUE(Contains(Log(), "Corvane : Loading texture from resource : TEX_AGAIN (4*4) 5550 "
                                " -> 32 Bytes\n"));
    EXPECT_EQ(1, Shell.TextureCount);
    // The new texture takes slot 0 again, so the release left no gap at the front of the table.
    EXPECT_EQ(third, Shell.Textures[0]);
}

// ---- Conversion ----------------------------------------------------------------

TEST_F(LoaderTest, ConvertsEachChannelByShiftsWithTruncation) {
    // Each channel drops its low bits without rounding. For 0xFF8040 in R5G6B5: 255 >> 3 = 31, 128
    // >> 2 = 32 and 64 >> 3 = 8, which pack to 0xF800 | 0x0400 | 0x0008 = 0xFC08. In A4R4G4B4 with
    // alpha 255 the nibbles are F, F, 8 and 4. One bit of alpha is 128 >> 7 = 1 but 127 >> 7 = 0.
    struct Case {
        const char* what;
        std::vector<machine::PixelFormatDesc> formats;
        int translucent;
        uint32_t rgb;
        uint8_t alpha; // the companion's red byte
        uint32_t expected;
    } cases[] = {
        {"R5G6B5", {R5G6B5(), A4R4G4B4()}, 0, 0xFF8040, 0, 0xFC08},
        {"A4R4G4B4 with alpha 255", {R5G6B5(), A4R4G4B4()}, 1, 0xFF8040, 255, 0xFF84},
        {"255 -> 31, 7 -> 0", {X1R5G5B5()}, 0, 0xFF07FF, 0, 0x7C1F},
        {"7 -> 0, 255 -> 31", {X1R5G5B5()}, 0, 0x07FF07, 0, 0x03E0},
        {"A1R5G5B5 alpha 128 sets the bit", {R5G6B5(), A1R5G5B5()}, 1, 0x000000, 128, 0x8000},
        {"A1R5G5B5 alpha 127 leaves it clear", {R5G6B5(), A1R5G5B5()}, 1, 0x000000, 127, 0x0000},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Registered resources stay for the rest of the run, so each case needs a name of its own
        // or it could find an earlier case's picture.
        const std::string name = "TEX_CONVERT_" + std::to_string(serial++);
        // The case's pixel at the top left; the rest of the picture is black.
        const uint32_t rgb = c.rgb;
        RegisterBitmapResource(
            name, Bmp24(2, 2, [rgb](int x, int y) { return x == 0 && y == 0 ? rgb : 0u; }));
        // The shift by 16 puts the alpha into the red byte of 0x00RRGGBB. Green and blue stay 0,
        // so a loader that took alpha from another channel would fail the translucent cases with
        // alpha 255 or 128.
        const uint32_t alpha = c.alpha;
        // Registered for opaque cases too, where the companion must have no effect on the texel.
        RegisterBitmapResource("t" + name, Bmp24(2, 2, [alpha](int x, int y) {
                                   return x == 0 && y == 0 ? alpha << 16 : 0u;
                               }));
        ASSERT_TRUE(Open(c.formats));
        IDirectDrawSurface7* texture;
        ASSERT_EQ(1, Load(name, c.translucent, &texture)) << Log();
        ASSERT_NE(nullptr, texture);
        EXPECT_EQ(c.expected, ReadTexel(texture, 0, 0));
        // BMP files usually store the bottom row first. A copy that kept the file's order would
        // leave the lit pixel at (0, 1) instead of (0, 0); the check of (1, 0) catches a picture
        // mirrored left to right.
        EXPECT_EQ(0u, ReadTexel(texture, 0, 1)) << "memory row 0 is the top of the picture";
        EXPECT_EQ(0u, ReadTexel(texture, 1, 0));
        graphics.Close();
    }
}

TEST_F(LoaderTest, WritesTheLoadLineWithOriginSizeBitsAndBytes) {
    RegisterBitmapResource("TEX_LINE", Bmp24(256, 256, [](int x, int y) {
                               return static_cast<uint32_t>(x * 0x10101 ^ y);
                           }));
    ASSERT_TRUE(Open({R5G6B5(), A4R4G4B4()}));
    IDirectDrawSurface7* texture;
    ASSERT_EQ(1, Load("TEX_LINE", 0, &texture));
    // 256 * 256 texels of 2 bytes are 131072 bytes. Comparing the full log also proves that a
    // plain load writes no warning.
    EXPECT_EQ("Corvane : Loading texture from resource : TEX_LINE (256*256) 5650  -> 131072 "
              "Bytes\n",
              Log());

    // A file, translucent: the companion is "t" in front of the whole path.
    ScratchDirectory scratch;
    WriteFile(scratch.path() / "glass.bmp", Bmp24(8, 4, [](int, int) { return 0x204060u; }));
    WriteFile(scratch.path() / "tglass.bmp", Bmp24(8, 4, [](int, int) { return 0xFF0000u; }));
    const std::string previous = std::filesystem::current_path().string();
    // The "t" goes in front of the whole path, so a name with a directory would look for the
    // companion under a different directory. Loading by bare name from inside the directory avoids
    // that.
    std::filesystem::current_path(scratch.path());
    const int loaded = Load("glass.bmp", 1, &texture);
    // Restored before the ASSERT, which leaves the test on failure; otherwise the process would
    // stay in a directory that the scratch object is about to remove.
    std::filesystem::current_path(previous);
    ASSERT_EQ(1, loaded);
    EXPECT_EQ("Corvane : Loading texture from file : (t)glass.bmp (8*4) 4444  -> 64 Bytes\n",
              Log());
    // Alpha 0xFF gives F, and 0x20, 0x40, 0x60 give 2, 4, 6, hence 0xF246. The texel is the last
    // of the 8 by 4 picture, so the copy must reach the final row and column.
    EXPECT_EQ(0xF246u, ReadTexel(texture, 7, 3));
    EXPECT_EQ(2, Shell.TextureCount);
}

TEST_F(LoaderTest, WithoutATranslucentFormatEveryLoadIsForcedOpaque) {
    // No companion exists: a forced-opaque load does not look for it.
    RegisterBitmapResource("TEX_FORCED", Bmp24(2, 2, [](int, int) { return 0xFF8040u; }));
    // A8R3G3B2 has alpha but is dropped during enumeration, which leaves the device without a
    // translucent format.
    ASSERT_TRUE(Open({R5G6B5(), A8R3G3B2()}));
    const char* forced = "Corvane *WARNING* : No Translucent texture format was found\n"
                         "Texture forced to opaque.\n";
    // The fallback doesn't depend on what was asked: a load that wanted an opaque texture writes
    // the same warning.
    for (int translucent : {1, 0}) {
        SCOPED_TRACE(translucent);
        IDirectDrawSurface7* texture;
        ASSERT_EQ(1, Load("TEX_FORCED", translucent, &texture));
        const std::string log = Log();
        EXPECT_TRUE(Contains(log, forced));
        EXPECT_TRUE(Contains(log, "Corvane : Loading texture from resource : TEX_FORCED (2*2) "
                                  "5650  -> 8 Bytes\n"))
            << log;
        // The "(t)" marks a translucent load in the load line, so its absence shows that the
        // request was turned into an opaque one.
        EXPECT_FALSE(Contains(log, "(t)"));
        EXPECT_EQ(0xFC08u, ReadTexel(texture, 1, 1));
    }
}

// ---- Lookup and refusals ----------------------------------------------------------

TEST_F(LoaderTest, LooksForAResourceFirstThenAFile) {
    ScratchDirectory scratch;
    // Resource and file share a name but differ in colour, so the texel tells which was read:
    // 0xF800 for the red resource, 0x001F for the blue file.
    RegisterBitmapResource("both.bmp", Bmp24(1, 1, [](int, int) { return 0xFF0000u; }));
    WriteFile(scratch.path() / "both.bmp", Bmp24(1, 1, [](int, int) { return 0x0000FFu; }));
    WriteFile(scratch.path() / "fileonly.bmp", Bmp24(1, 1, [](int, int) { return 0x00FF00u; }));
    ASSERT_TRUE(Open({R5G6B5()}));
    const std::string previous = std::filesystem::current_path().string();
    std::filesystem::current_path(scratch.path());
    IDirectDrawSurface7* both;
    IDirectDrawSurface7* fileOnly;
    const int bothLoaded = Load("both.bmp", 0, &both);
    const int fileLoaded = Load("fileonly.bmp", 0, &fileOnly);
    // Back to the old directory before the first ASSERT can leave the test.
    std::filesystem::current_path(previous);
    ASSERT_EQ(1, bothLoaded);
    ASSERT_EQ(1, fileLoaded);
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, "Loading texture from resource : both.bmp (1*1)"));
    EXPECT_TRUE(Contains(log, "Loading texture from file : fileonly.bmp (1*1)"));
    EXPECT_EQ(0xF800u, ReadTexel(both, 0, 0)) << "the resource, not the file";
    // Green 255 >> 2 = 63, and 63 << 5 = 0x07E0.
    EXPECT_EQ(0x07E0u, ReadTexel(fileOnly, 0, 0));
}

TEST_F(LoaderTest, RefusalsLeaveNothingBehind) {
    ScratchDirectory scratch;
    RegisterBitmapResource("TEX_NO_COMPANION", Bmp24(4, 4, [](int, int) { return 0u; }));
    RegisterBitmapResource("TEX_MISMATCH", Bmp24(4, 4, [](int, int) { return 0u; }));
    // Same width, half the height: a check of the width alone would let this companion through.
    RegisterBitmapResource("tTEX_MISMATCH", Bmp24(4, 2, [](int, int) { return 0u; }));
    RegisterBitmapResource("TEX_EIGHT_BITS", Bmp8(4, 4));
    RegisterBitmapResource("TEX_ALPHA_EIGHT_BITS", Bmp24(4, 4, [](int, int) { return 0u; }));
    // The main picture is a good 24-bit bitmap, so the refusal has to come from checking the
    // companion as well, and the warning must carry the companion's name.
    RegisterBitmapResource("tTEX_ALPHA_EIGHT_BITS", Bmp8(4, 4));
    struct Case {
        const char* name;
        int translucent;
        const char* warning;
    } cases[] = {
        {"NO_SUCH_TEXTURE", 0, "Corvane *WARNING* : File NO_SUCH_TEXTURE not found\n"},
        {"TEX_NO_COMPANION", 1, "Corvane *WARNING* : File tTEX_NO_COMPANION not found.\n"},
        {"TEX_MISMATCH", 1,
         "Corvane *WARNING* : Dimensions of texture and translucent texture do not match.\n"},
        {"TEX_EIGHT_BITS", 0,
         "Corvane *WARNING* : Bitmap TEX_EIGHT_BITS is not a 24-bit bitmap (8 bits per pixel), "
         "texture not loaded.\n"},
        {"TEX_ALPHA_EIGHT_BITS", 1,
         "Corvane *WARNING* : Bitmap tTEX_ALPHA_EIGHT_BITS is not a 24-bit bitmap (8 bits per "
         "pixel), texture not loaded.\n"},
    };
    ASSERT_TRUE(Open({R5G6B5(), A4R4G4B4()}));
    // Baseline of live bitmaps. Some refusals come after one or both bitmaps have been opened, so
    // each exit has to delete what was loaded up to then.
    const size_t bitmaps = platform::resources::BitmapCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IDirectDrawSurface7* texture;
        EXPECT_EQ(0, Load(c.name, c.translucent, &texture));
        EXPECT_EQ(bitmaps, platform::resources::BitmapCount()) << "both bitmaps deleted";
        EXPECT_EQ(nullptr, texture);
        const std::string log = Log();
        EXPECT_TRUE(Contains(log, c.warning)) << log;
        // The load line belongs to loads that got past these checks; a refusal writes its warning
        // without it.
        EXPECT_FALSE(Contains(log, "Loading texture"));
        EXPECT_EQ(0, Shell.TextureCount);
        EXPECT_EQ(nullptr, Shell.Textures[0]);
    }
}

TEST_F(LoaderTest, SurfaceFailuresLeaveNothingBehind) {
    RegisterBitmapResource("TEX_SURFACE_FAULT", Bmp24(4, 4, [](int, int) { return 0u; }));
    // A load creates two texture surfaces: one that is locked and filled, then the final one.
    // Failing creation 1, the lock and creation 2 therefore stops the load at three stages, each
    // with more to undo than the one before.
    const struct {
        const char* operation;
        int call;
        const char* warning;
    } cases[] = {
        {"CreateSurface:texture", 1, "Corvane *WARNING* : Failed to create texture surface.\n"},
        {"Lock", 1, "Corvane *WARNING* : Failed to lock texture surface.\n"},
        {"CreateSurface:texture", 2,
         "Corvane *WARNING* : CreateSurface() (video memory texture surface)failed.\n"},
    };
    ASSERT_TRUE(Open({R5G6B5()}));
    const size_t bitmaps = platform::resources::BitmapCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.operation << " #" << c.call);
        machine::FaultDesc fault;
        fault.operation = c.operation;
        fault.call = c.call;
        fault.result = DDERR_OUTOFMEMORY;
        // Replaces the whole list, so a single fault is armed per case. The call number is meant
        // within this case's load; earlier cases have already made calls of the same kind.
        machine::Current().faults = {fault};
        IDirectDrawSurface7* texture;
        EXPECT_EQ(0, Load("TEX_SURFACE_FAULT", 0, &texture));
        EXPECT_EQ(nullptr, texture);
        const std::string log = Log();
        EXPECT_TRUE(Contains(log, c.warning)) << log;
        EXPECT_EQ(0, Shell.TextureCount);
        EXPECT_EQ(nullptr, Shell.Textures[0]);
        EXPECT_EQ(bitmaps, platform::resources::BitmapCount());
    }
    machine::Current().faults.clear();
    IDirectDrawSurface7* texture;
    // The same name loads once the faults are gone, so the failed attempts left nothing that
    // blocks a later one.
    EXPECT_EQ(1, Load("TEX_SURFACE_FAULT", 0, &texture));
    EXPECT_EQ(bitmaps, platform::resources::BitmapCount()) << "a load keeps no bitmap";
}

TEST_F(LoaderTest, RefusesWithoutDevicePointerOrMemory) {
    RegisterBitmapResource("TEX_BIG", Bmp24(256, 256, [](int, int) { return 0u; }));
    IDirectDrawSurface7* texture;

    // No machine has been opened yet, so the shell has no device; the load must notice this itself
    // and still null the pointer.
    EXPECT_EQ(0, Load("TEX_BIG", 0, &texture));
    EXPECT_EQ(nullptr, texture);
    EXPECT_EQ("Corvane *ERROR* : DirectDraw/Direct3D are NOT initialised -> Can't load "
              "texture.\n",
              Log());

    // 96u << 10 is 98304 bytes of video memory, enough for the device but less than the 256 * 256
    // * 2 = 131072 bytes of the texture.
    ASSERT_TRUE(Open({R5G6B5()}, 96u << 10));
    // Called directly because the Load helper writes through the pointer before calling the
    // loader.
    EXPECT_EQ(0, D3DFELoadTexture("TEX_BIG", 0, nullptr));
    EXPECT_EQ("Corvane *WARNING* : Invalid texture surface pointer.\n", Log());

    // 131072 bytes needed, less than that free.
    EXPECT_EQ(0, Load("TEX_BIG", 0, &texture));
    EXPECT_EQ(nullptr, texture);
    EXPECT_TRUE(Contains(Log(), "Corvane *WARNING* : Not enough memory to allocate texture.\n"));
    EXPECT_EQ(0, Shell.TextureCount);
}

TEST_F(LoaderTest, TheTableHoldsTwoHundredAndFiftySixTextures) {
    RegisterBitmapResource("TEX_TINY", Bmp24(1, 1, [](int, int) { return 0xFFFFFFu; }));
    ASSERT_TRUE(Open({R5G6B5()}));
    // A set, so that a surface handed out twice would make it smaller than 256.
    std::set<IDirectDrawSurface7*> distinct;
    for (int i = 0; i < MAX_TEXTURES; ++i) {
        IDirectDrawSurface7* texture;
        ASSERT_EQ(1, Load("TEX_TINY", 0, &texture)) << "load " << i + 1;
        // Slots fill in load order without gaps. The ASSERT stops at the first wrong slot instead
        // of repeating the failure for the rest.
        ASSERT_EQ(texture, Shell.Textures[i]);
        distinct.insert(texture);
    }
    EXPECT_EQ(256u, distinct.size());
    EXPECT_EQ(256, Shell.TextureCount);
    // Discards the lines of 256 loads, so that the refusal below can be compared as the whole log.
    Log();

    IDirectDrawSurface7* texture;
    EXPECT_EQ(0, Load("TEX_TINY", 0, &texture));
    EXPECT_EQ(nullptr, texture);
    EXPECT_EQ("Corvane *WARNING* : Reached maximum number of textures.\n", Log());
    // The refused load must not raise the count, or later loops over the table would run past its
    // end.
    EXPECT_EQ(256, Shell.TextureCount);

    D3DFEReleaseTextures();
    EXPECT_EQ(0, Shell.TextureCount);
    for (int i = 0; i < MAX_TEXTURES; ++i)
        ASSERT_EQ(nullptr, Shell.Textures[i]);
    ASSERT_EQ(1, Load("TEX_TINY", 0, &texture)) << "the table is usable again";
}

TEST_F(LoaderTest, TexturesOfAHardwareDeviceAreManagedOthersInSystemMemory) {
    RegisterBitmapResource("TEX_CAPS", Bmp24(2, 2, [](int, int) { return 0u; }));
    ASSERT_TRUE(Open({R5G6B5()}));
    for (int hardware : {1, 0}) {
        SCOPED_TRACE(hardware);
        // Changes what the device says about itself while the real device stays the same. The
        // device isn't reopened between the two rounds, so the loader has to ask for the kind at
        // each load and not keep it with the format choice.
        graphics.counting.reportedKind =
            hardware ? &IID_IDirect3DHALDevice : &IID_IDirect3DRGBDevice;
        IDirectDrawSurface7* texture;
        ASSERT_EQ(1, Load("TEX_CAPS", 0, &texture));
        DDSCAPS2 caps;
        std::memset(&caps, 0, sizeof(caps));
        ASSERT_EQ(DD_OK, texture->GetCaps(&caps));
        EXPECT_TRUE(caps.dwCaps & DDSCAPS_TEXTURE);
        // Both sides are reduced to bool, so each flag is checked in both directions: a hardware
        // texture is managed and not in system memory, and the other kind is the reverse.
        EXPECT_EQ(hardware == 1, (caps.dwCaps2 & DDSCAPS2_TEXTUREMANAGE) != 0);
        EXPECT_EQ(hardware == 0, (caps.dwCaps & DDSCAPS_SYSTEMMEMORY) != 0);
    }
}

} // namespace
