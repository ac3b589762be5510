// The overlay's context: initialisation and release on a real device, the
// uploads of the panel records and the atlas, their failures, the scale
// factors and the measuring of strings.
#include "overlay/font.h"
#include "tests/overlay/overlay_fixture.h"

#include <cmath>
#include <string>

using namespace overlaytest;

namespace {

// Texel (column, row) of a 16-bit texture, row 0 at the top.
uint16_t TexelAt(IDirectDrawSurface7* s, uint32_t column, uint32_t row) {
    // DirectDraw expects dwSize to be filled in before the structure is passed, or the call is
    // rejected.
    DDSURFACEDESC2 l{};
    l.dwSize = sizeof(l);
    EXPECT_EQ(s->Lock(nullptr, &l, DDLOCK_WAIT, nullptr), DD_OK);
    uint16_t t = 0;
    // Rows are lPitch bytes apart, which may be more than the width times two, so the row offset
    // cannot be taken from the texture's width.
    std::memcpy(&t, static_cast<const uint8_t*>(l.lpSurface) + row * l.lPitch + column * 2, 2);
    EXPECT_EQ(s->Unlock(nullptr), DD_OK);
    return t;
}

DDSURFACEDESC2 DescOf(IDirectDrawSurface7* s) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    EXPECT_EQ(s->GetSurfaceDesc(&d), DD_OK);
    return d;
}

// Counts the surfaces alive in the whole process, the device's own included. Tests therefore
// compare it with a count taken beforehand, not with a fixed number.
size_t LiveSurfaces() {
    return ddraw_internal::Surface::All().size();
}

} // namespace

using Context = OverlayTest;

// The overlay works in a virtual screen of 640 by 480, and each axis scales on its own: 1024 / 640
// = 1.6 but 600 / 480 = 1.25.
TEST_F(Context, InitialisesScaleFactorsForEachRenderSize) {
    const struct {
        uint32_t width, height;
        float scaleX, scaleY;
    } cases[] = {{640, 480, 1.0f, 1.0f}, {800, 600, 1.25f, 1.25f}, {1024, 600, 1.6f, 1.25f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        MakeDevice(c.width, c.height);
        Init();
        EXPECT_FLOAT_EQ(Overlay.scaleX, c.scaleX);
        EXPECT_FLOAT_EQ(Overlay.scaleY, c.scaleY);
        EXPECT_TRUE(Overlay.ready);
        EXPECT_FALSE(Overlay.released);
        // Released inside the loop, so that the next device does not start with textures that
        // belong to the previous one.
        D3DTPrint3DFreeResources();
    }
}

TEST_F(Context, MakesFiveArgb4444TexturesAndTheQuadIndexList) {
    MakeDevice();
    Init();
    for (int slot = 0; slot < OVERLAY_TEXTURE_COUNT; ++slot) {
        SCOPED_TRACE(slot);
        ASSERT_NE(Overlay.textures[slot], nullptr);
        ASSERT_NE(Overlay.stagingSurfaces[slot], nullptr);
        const DDSURFACEDESC2 d = DescOf(Overlay.textures[slot]);
        EXPECT_EQ(d.dwWidth, slot == FONT_TEXTURE ? 256u : 16u);
        EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, 16u);
        EXPECT_EQ(d.ddpfPixelFormat.dwRGBAlphaBitMask, 0xF000u);
        EXPECT_EQ(d.ddpfPixelFormat.dwRBitMask, 0x0F00u);
        // A software device keeps its textures in system memory.
        EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);
        EXPECT_FALSE(d.ddsCaps.dwCaps2 & DDSCAPS2_TEXTUREMANAGE);
    }
    EXPECT_NE(Overlay.vertexStore, nullptr);
    // Quad q: 4q, 4q+1, 4q+3, 4q+3, 4q+2, 4q.
    for (int q : {0, 1, 2500, MAX_QUADS - 1}) {
        const uint16_t* i = &Overlay.quadIndices[6 * q];
        const int f = 4 * q;
        EXPECT_EQ(i[0], f);
        EXPECT_EQ(i[1], f + 1);
        EXPECT_EQ(i[2], f + 3);
        EXPECT_EQ(i[3], f + 3);
        EXPECT_EQ(i[4], f + 2);
        EXPECT_EQ(i[5], f);
    }
}

// The recorder answers the capability query in place of the device. The cases vary the two
// properties independently: TnLHAL is hardware without the always comparison, RGB is software with
// it, so neither flag can be derived from the other.
TEST_F(Context, AHardwareDeviceGetsManagedTexturesAndBlendingFollowsTheAlwaysComparison) {
    const struct {
        const char* name;
        GUID guid;
        DWORD zCompares;
        bool managed, blend;
    } cases[] = {
        {"HAL", IID_IDirect3DHALDevice, D3DPCMPCAPS_ALWAYS | D3DPCMPCAPS_LESSEQUAL, true, true},
        {"TnLHAL", IID_IDirect3DTnLHalDevice, D3DPCMPCAPS_LESSEQUAL, true, false},
        {"RGB", IID_IDirect3DRGBDevice, D3DPCMPCAPS_ALWAYS, false, true},
        {"Ref", IID_IDirect3DRefDevice, 0, false, false},
    };
    MakeDevice();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->fakeCaps = true;
        recorder->reportedGuid = c.guid;
        recorder->reportedZCompares = c.zCompares;
        Init();
        EXPECT_EQ(Overlay.hardwareDevice, c.managed);
        EXPECT_EQ(Overlay.zAlwaysSupported, c.blend);
        const DDSURFACEDESC2 d = DescOf(Overlay.textures[FONT_TEXTURE]);
        EXPECT_EQ((d.ddsCaps.dwCaps2 & DDSCAPS2_TEXTUREMANAGE) != 0, c.managed);
        D3DTPrint3DFreeResources();
    }
}

// When the capabilities are unknown both flags must come out false, and initialisation still goes
// ahead.
TEST_F(Context, AFailedGetCapsCountsAsASoftwareDeviceWithoutBlending) {
    MakeDevice();
    recorder->failCaps = true;
    Init();
    EXPECT_FALSE(Overlay.hardwareDevice);
    EXPECT_FALSE(Overlay.zAlwaysSupported);
}

TEST_F(Context, UploadInvertsTheRecordsAlphaAndTurnsCoverageIntoWhiteWithAlpha) {
    MakeDevice();
    Init();
    // Panel records: stored 0x2FFF becomes 0xDFFF, 0x0111 becomes 0xF111, in
    // stored row order (texture row 0 is stored row 0).
    for (int slot = PANEL_FRAMED_BLEND; slot <= PANEL_PLAIN_OPAQUE; ++slot) {
        SCOPED_TRACE(slot);
        // Records are numbered from 0 and panel slots from 1. The XOR with 0xF000 flips the alpha
        // nibble and leaves the colour alone: 2 becomes D, 0 becomes F.
        const QXLTRecord& record = PanelRecords[slot - 1];
        for (uint32_t row = 0; row < 16; ++row)
            for (uint32_t column = 0; column < 16; ++column)
                ASSERT_EQ(TexelAt(Overlay.textures[slot], column, row),
                          record.texels[row * 16 + column] ^ 0xF000)
                    << column << "," << row;
    }
    EXPECT_EQ(TexelAt(Overlay.textures[PANEL_FRAMED_BLEND], 0, 0), 0xF111);
    EXPECT_EQ(TexelAt(Overlay.textures[PANEL_FRAMED_BLEND], 6, 5), 0xDFFF);
    EXPECT_EQ(TexelAt(Overlay.textures[PANEL_FRAMED_OPAQUE], 6, 5), 0xFFFF);
    EXPECT_EQ(TexelAt(Overlay.textures[PANEL_PLAIN_BLEND], 3, 9), 0xDFFF);
    EXPECT_EQ(TexelAt(Overlay.textures[PANEL_PLAIN_OPAQUE], 15, 15), 0xFFFF);

    // The atlas goes up one row: texture row r is atlas row r + 1, the last
    // texture row is empty white.
    const uint8_t* atlas = OverlayFont.FontAtlas;
    for (uint32_t row = 0; row < 256; ++row)
        for (uint32_t column = 0; column < 256; column += 3) {
            // The shift puts the coverage byte's top nibble into alpha and its low nibble into
            // red, where the OR with 0x0FFF turns it into full white. Row 255 is a special case
            // because there is no atlas row 256 to read.
            const uint16_t expected =
                row < 255 ? static_cast<uint16_t>(atlas[(row + 1) * 256 + column] << 8 | 0x0FFF)
                          : 0x0FFF;
            ASSERT_EQ(TexelAt(Overlay.textures[FONT_TEXTURE], column, row), expected)
                << column << "," << row;
        }
}

// 0x9C becomes 0x9FFF, so the low nibble C is dropped. Texel (9, 255) shows that the upward shift
// does not wrap: if atlas row 0 came round to the last texture row, its 0xFF would give 0xFFFF
// there.
TEST_F(Context, AnUploadedCoverageByteKeepsItsTopNibbleAsAlpha) {
    MakeDevice();
    Init();
    static uint8_t coverage[256 * 256] = {};
    coverage[1 * 256 + 7] = 0x9C; // atlas row 1: texture row 0
    coverage[0 * 256 + 9] = 0xFF; // atlas row 0 is not uploaded
    ASSERT_EQ(UpLoad4444(FONT_TEXTURE, coverage, 256, UPLOAD_COVERAGE_MAP), 1);
    EXPECT_EQ(TexelAt(Overlay.textures[FONT_TEXTURE], 7, 0), 0x9FFF);
    EXPECT_EQ(TexelAt(Overlay.textures[FONT_TEXTURE], 8, 0), 0x0FFF);
    EXPECT_EQ(TexelAt(Overlay.textures[FONT_TEXTURE], 9, 255), 0x0FFF);
}

TEST_F(Context, InitialisingTwiceWithoutReleaseLeaksNothing) {
    MakeDevice();
    const size_t before = LiveSurfaces();
    Init();
    EXPECT_EQ(LiveSurfaces(), before + 10); // five textures, five staging surfaces
    IDirectDrawSurface7* first = Overlay.textures[FONT_TEXTURE];
    // The second initialisation has to let go of the first set before making its own, or the count
    // would rise to before + 20.
    Init();
    EXPECT_EQ(LiveSurfaces(), before + 10);
    EXPECT_TRUE(Overlay.ready);
    D3DTPrint3DFreeResources();
    EXPECT_EQ(LiveSurfaces(), before);
    EXPECT_TRUE(Overlay.released);
    // The vertex store is not in the surface count, so its release is checked through the pointer.
    EXPECT_EQ(Overlay.vertexStore, nullptr);
    for (int slot = 0; slot < OVERLAY_TEXTURE_COUNT; ++slot) {
        EXPECT_EQ(Overlay.textures[slot], nullptr);
        EXPECT_EQ(Overlay.stagingSurfaces[slot], nullptr);
    }
    (void)first;
    // Release twice is harmless.
    D3DTPrint3DFreeResources();
    EXPECT_EQ(LiveSurfaces(), before);
}

// A window is only a record of text and place, so it can be opened before the textures exist and
// is still valid after they are released. Displaying it needs the textures, and the refusal has to
// come before any render state is touched.
TEST_F(Context, DisplayIsRefusedBeforeInitialisationAndAfterRelease) {
    const std::string refusal = "D3DTPrint3DDisplayWindow : You must call "
                                "D3DTPrint3DSetTextures() at least ONCE\nbefore using this "
                                "function!!!\n";
    MakeDevice();
    const int window = D3DTPrint3DOpenTextWindow(1.0f, 1.0f, 20, "Title", "Body");
    ASSERT_GT(window, 0);
    // Taking the output also empties it, so the next read holds just what the display call wrote.
    win32::TakeDebugOutput();
    D3DTPrint3DDisplayWindow(window);
    EXPECT_EQ(win32::TakeDebugOutput(), refusal);
    EXPECT_EQ(recorder->stateChanges, 0);

    Init();
    D3DTPrint3DDisplayWindow(window);
    EXPECT_EQ(win32::TakeDebugOutput(), "");
    EXPECT_FALSE(recorder->draws.empty());

    D3DTPrint3DFreeResources();
    // The successful display left draws and state changes in the recorder; clearing them makes the
    // checks below count calls made after the release alone.
    recorder->draws.clear();
    recorder->stateChanges = 0;
    D3DTPrint3DDisplayWindow(window);
    EXPECT_EQ(win32::TakeDebugOutput(), refusal);
    EXPECT_EQ(recorder->stateChanges, 0);
    EXPECT_TRUE(recorder->draws.empty());
    // Drawing a panel reports the refusal through its result. Drawing a string returns nothing
    // that is checked, so there the empty draw list is the evidence.
    EXPECT_EQ(D3DTPrint3DDrawPanel(window, 0xFFFFFFFF, 0, 0, 0, 50, 50), 0);
    D3DTPrint3DDrawString(0, 0, 0, 0, 1.0f, 0xFFFFFFFF, "refused");
    EXPECT_TRUE(recorder->draws.empty());
}

// Each failure of an upload writes its line, releases what that upload made
// and leaves the overlay not ready; the panels come first, the font last.
TEST_F(Context, UploadFailuresWriteTheirLineAndReleaseWhatTheyMade) {
    const struct {
        const char* name;
        const char* fault; // operation and call number
        int call;
        bool failLoad;
        const char* line;
        int texturesLeft, stagingLeft;
    } cases[] = {
        // The first staging surface (slot 1) cannot be made.
        {"staging", "CreateSurface:texture", 1, false, "UpLoad4444 : Unable to create surface\n", 0,
         0},
        // Slot 2's texture (the fourth texture surface) cannot be made: slot
        // 1 stays whole, slot 2's staging surface is let go.
        {"texture", "CreateSurface:texture", 4, false, "UpLoad4444 : CreateSurface failed\n", 1, 1},
        {"lock", "Lock", 1, false, "UpLoad4444 : Lock failed\n", 0, 0},
        {"load", "", 0, true, "UpLoad4444 : Load failed\n", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine::Machine m = machine::BuiltIn();
        if (*c.fault)
            m.faults.push_back({c.fault, c.call, DDERR_OUTOFMEMORY, 0});
        machine::Set(m);
        MakeDevice();
        recorder->failLoad = c.failLoad;
        win32::TakeDebugOutput();
        // Initialisation is called directly because the result 0 is what is being tested.
        EXPECT_EQ(DTPrint3DInit(recorder, dd, 640, 480), 0);
        EXPECT_EQ(win32::TakeDebugOutput(), c.line);
        EXPECT_FALSE(Overlay.ready);
        // A failed start is neither ready nor released: earlier slots may still hold surfaces, so
        // a release is still due.
        EXPECT_FALSE(Overlay.released);
        int textures = 0, staging = 0;
        for (int slot = 0; slot < OVERLAY_TEXTURE_COUNT; ++slot) {
            textures += Overlay.textures[slot] != nullptr;
            staging += Overlay.stagingSurfaces[slot] != nullptr;
        }
        EXPECT_EQ(textures, c.texturesLeft);
        EXPECT_EQ(staging, c.stagingLeft);
        // What was made stays until the release.
        D3DTPrint3DFreeResources();
        // The faults belong to the machine and not to the device, so the built-in one is put back
        // before the next case or test.
        machine::Set(machine::BuiltIn());
    }
}

// A glyph adds size * 255 * its width as a fraction of the 256-texel atlas. A space adds 10 *
// size, so two at size 2 make 40. A size of -1 selects the small widths with 5 for a space. Digits
// share the width of '0', which keeps numbers from shifting as they change; characters without a
// glyph add nothing.
TEST_F(Context, MeasuresStringsInVirtualUnits) {
    const GlyphTables& g = OverlayFont.GlyphTable;
    const struct {
        float size;
        const char* text;
        float expected;
    } cases[] = {
        {1.0f, "A", 255.0f * g.LargeW[unsigned{'A'}]},
        {0.5f, "a b", 0.5f * 255.0f * (g.LargeW[unsigned{'a'}] + g.LargeW[unsigned{'b'}]) + 5.0f},
        {1.0f, "10", 2 * 255.0f * g.LargeW[unsigned{'0'}]},
        {1.0f, "#<>[]^`{|}~", 0.0f},
        {1.0f, "\x80\xff", 0.0f},
        {0.0f, "Any text at all", 0.0f},
        {-1.0f, "a b", 255.0f * 2 * g.SmallW[unsigned{'a'}] + 5.0f},
        {-1.0f, "19", 2 * 255.0f * g.SmallW[unsigned{'0'}]},
        {2.0f, "  ", 40.0f},
        {1.0f, "", 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FLOAT_EQ(D3DTPrint3DMeasureString(c.size, c.text), c.expected);
    }
    // The figures of the glyph table: 'A' 24 texels wide, 'a' and 'b' 17 and
    // 19, '0' 17.
    EXPECT_NEAR(D3DTPrint3DMeasureString(1.0f, "A"), 255.0f * 24 / 256, 0.02f);
    EXPECT_NEAR(D3DTPrint3DMeasureString(0.5f, "a b"), 0.5f * 255 * (17 + 19) / 256 + 5, 0.02f);
    EXPECT_NEAR(D3DTPrint3DMeasureString(1.0f, "10"), 2 * 255.0f * 17 / 256, 0.02f);
    EXPECT_EQ(D3DTPrint3DMeasureString(1.0f, nullptr), 0.0f);
}
