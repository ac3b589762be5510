// Drawing windows: the layout figures, nine-slice panels, glyph quads,
// clipping and the device states, checked on the vertices the overlay hands
// to the device.
#include "overlay/font.h"
#include "tests/overlay/overlay_fixture.h"

#include <string>

using namespace overlaytest;

namespace {

// Builds text windows on a recording device and compares the vertices, indices, textures and
// states of each draw with figures worked out by hand. Most tests create a window, set its
// position or flags directly in the shared TextWindows table, call a display or draw function and
// then read the recorded draws in order. Positions are written in window units and multiplied by
// the 1.25 scale to get pixels. Because draws are found by their place in the list, a test that
// draws repeatedly clears the list, takes the last entry or counts from an earlier size. The last
// test reads the rendered pixels instead.
constexpr DWORD kTLVertexFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;
// Indexed by character code. Positions and widths are fractions of the texture, so they need a
// scale factor before they can be compared with screen coordinates.
const GlyphTables& Glyphs = OverlayFont.GlyphTable;

// Tells panels from strings by shape: nine cells of two triangles give 18 x 3 = 54 indices. The
// vertex count alone would not do, since a string of four glyphs also has 16 vertices, but only 4
// x 6 = 24 indices.
bool IsPanel(const RecordingDevice::Draw& d) {
    return d.vertices.size() == 16 && d.indices.size() == 54;
}

class Display : public OverlayTest {
  protected:
    // The base set-up runs first, then the device is made, and Init comes last because it needs
    // that device. At 1.25 pixels per unit, 800 x 600 pixels correspond to 640 x 480 units.
    void SetUp() override {
        OverlayTest::SetUp();
        MakeDevice(800, 600); // scale 1.25 both ways
        Init();
    }
    // A window at (x, y) with a title and three body rows.
    unsigned MakeWindow(float x, float y, float titleSize = 0.6f) {
        // None of the steps in this helper records a draw, so tests can count draws from zero
        // right after calling it.
        const unsigned index = D3DTPrint3DCreateWindow(30, 3);
        // The two title colours differ only in their last digit, which lets a test tell the left
        // title's draw from the right one's.
        D3DTPrint3DWriteTitles(index, 0xE02020B0, titleSize, 0xFFFFFF30, "Title", 0xFFFFFF31,
                               "\x01\x02\x03\x04");
        D3DTPrint3DWriteText(index, "one\ntwo\nthree");
        D3DTPrint3DFitWindow(index, 0);
        // The position is written straight into the table, while width and height are left as
        // fitted; tests read those two back instead of assuming numbers.
        TextWindows[index].x = x;
        TextWindows[index].y = y;
        return index;
    }
    // This is the live list, not a copy. A reference to one of its elements must not be used after
    // the next draw or clear, because the vector may reallocate or drop the element.
    std::vector<RecordingDevice::Draw>& Draws() { return recorder->draws; }
    static constexpr float kScale = 1.25f;
};

} // namespace

TEST_F(Display, LaysOutTitleBarTitlesBodyAndRows) {
    const unsigned index = MakeWindow(10.0f, 20.0f);
    const TextWindow& w = TextWindows[index];
    D3DTPrint3DDisplayWindow(index);
    // Title panel, left title, right title, body panel, three rows.
    ASSERT_EQ(Draws().size(), 7u);
    // The bar is the title size times 23.5 plus 16 units: 14.1 + 16 = 30.1.
    const float b = 0.6f * 23.5f + 16.0f; // 30.1
    EXPECT_NEAR(b, 30.1f, 1e-5f);

    const auto& titleBar = Draws()[0];
    ASSERT_TRUE(IsPanel(titleBar));
    EXPECT_FLOAT_EQ(titleBar.vertices[0].sx, 10.0f * kScale);
    EXPECT_FLOAT_EQ(titleBar.vertices[0].sy, 20.0f * kScale);
    // In a panel's vertex order, 0 is the top-left corner and 11 the bottom-right, so these two
    // are enough to check position and size.
    EXPECT_FLOAT_EQ(titleBar.vertices[11].sx, (10.0f + w.width) * kScale);
    EXPECT_FLOAT_EQ(titleBar.vertices[11].sy, (20.0f + b) * kScale);
    EXPECT_EQ(titleBar.vertices[0].color, 0xE02020B0u);

    // The titles' pens start 7 units below the bar's top; the left one 6 in.
    const auto& left = Draws()[1];
    // Four vertices for each of the five letters of "Title".
    ASSERT_EQ(left.vertices.size(), 4u * 5);
    EXPECT_FLOAT_EQ(left.vertices[0].sx, 16.0f * kScale);
    EXPECT_FLOAT_EQ(left.vertices[0].sy, 27.0f * kScale);
    EXPECT_EQ(left.vertices[0].color, 0xFFFFFF30u);
    const auto& right = Draws()[2];
    ASSERT_EQ(right.vertices.size(), 4u * 4);
    // The right title ends 6 units before the window's right edge, but never starts left of
    // titleRightMinX, which wins when the window is too narrow. The measured width is in units, so
    // the scale is applied afterwards.
    const float r = std::max(w.width - D3DTPrint3DMeasureString(0.6f, "\x01\x02\x03\x04") - 6.0f,
                             w.titleRightMinX);
    EXPECT_FLOAT_EQ(right.vertices[0].sx, (10.0f + r) * kScale);
    EXPECT_FLOAT_EQ(right.vertices[0].sy, 27.0f * kScale);
    EXPECT_EQ(right.vertices[0].color, 0xFFFFFF31u);

    const auto& body = Draws()[3];
    ASSERT_TRUE(IsPanel(body));
    EXPECT_FLOAT_EQ(body.vertices[0].sy, (20.0f + b) * kScale);
    // The window's height counts from the bottom of the title bar, so the bar's height is added on
    // top of it.
    EXPECT_FLOAT_EQ(body.vertices[11].sy, (20.0f + b + w.height) * kScale);
    EXPECT_EQ(body.vertices[0].color, w.bodyColour);

    // Body row k starts at y + b + 6 + k x textSize x 29.
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // The offset of 4 skips two panels and two titles. It works only because every row has
        // text: an empty row makes no draw and would shift the later ones.
        const auto& row = Draws()[4 + k];
        EXPECT_FLOAT_EQ(row.vertices[0].sx, 16.0f * kScale);
        // Rows are 0.5 x 29 = 14.5 units apart. Row 2 starts at 20 + 30.1 + 6 + 29 = 85.1 units,
        // which is 106.375 pixels.
        EXPECT_NEAR(row.vertices[0].sy, (20.0f + b + 6.0f + k * 0.5f * 29.0f) * kScale, 1e-4f);
        EXPECT_EQ(row.vertices[0].color, 0xFFFFFFFFu);
    }
}

TEST_F(Display, TitleBarHeightFollowsTheTitleSizeAndAHiddenTitleTakesNoRoom) {
    const struct {
        const char* name;
        float titleSize;
        bool hideTitle;
        float barHeight;
    } cases[] = {
        {"size 0.6", 0.6f, false, 30.1f},
        {"size 1", 1.0f, false, 39.5f},
        {"small font", -1.0f, false, 24.0f},
        {"hidden", 0.6f, true, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned index = MakeWindow(0.0f, 100.0f, c.titleSize);
        if (c.hideTitle)
            D3DTPrint3DChangeWindowFlags(index, TWF_HIDE_TITLE);
        // Draws of the previous case must go, since the places below count from the start of this
        // window.
        Draws().clear();
        D3DTPrint3DDisplayWindow(index);
        // With a title, the bar and the two title strings come before the body panel. Hiding the
        // title removes all three, so the body moves from place 3 to place 0.
        const size_t bodyPanel = c.hideTitle ? 0 : 3;
        ASSERT_GT(Draws().size(), bodyPanel + 1);
        ASSERT_TRUE(IsPanel(Draws()[bodyPanel]));
        // For the small font the bar is a fixed 24 units, so the body starts at 124 units or 155
        // pixels.
        EXPECT_NEAR(Draws()[bodyPanel].vertices[0].sy, (100.0f + c.barHeight) * kScale, 1e-4f);
        EXPECT_NEAR(Draws()[bodyPanel + 1].vertices[0].sy, (100.0f + c.barHeight + 6.0f) * kScale,
                    1e-4f);
        // Frees the window so that the cases do not pile up in the table.
        D3DTPrint3DDestroyWindow(index);
    }
}

TEST_F(Display, BuildsNineSlicePanels) {
    const unsigned index = D3DTPrint3DCreateWindow(10, 1);
    // The arguments after the colour are depth, x, y, width and height; the return value is 1 when
    // a panel was drawn and 0 when it was skipped.
    ASSERT_EQ(D3DTPrint3DDrawPanel(index, 0x80FF0000, 0.25f, 40.0f, 30.0f, 100.0f, 50.0f), 1);
    ASSERT_EQ(Draws().size(), 1u);
    const auto& d = Draws()[0];
    EXPECT_EQ(d.type, D3DPT_TRIANGLELIST);
    EXPECT_EQ(d.fvf, kTLVertexFormat);
    // dx and dy are units from the panel's top-left corner; s and t are sixteenths of the texture.
    // The 6-unit border maps one to one onto 6 texture steps, while the middle 4 steps stretch
    // over the remaining 88 x 38 units.
    const struct {
        float dx, dy, s, t;
    } expected[16] = {
        {0, 0, 0, 0},     {0, 6, 0, 6},      {6, 0, 6, 0},     {6, 6, 6, 6},
        {94, 0, 10, 0},   {94, 6, 10, 6},    {100, 0, 16, 0},  {100, 6, 16, 6},
        {94, 44, 10, 10}, {100, 44, 16, 10}, {94, 50, 10, 16}, {100, 50, 16, 16},
        {6, 50, 6, 16},   {6, 44, 6, 10},    {0, 50, 0, 16},   {0, 44, 0, 10},
    };
    ASSERT_EQ(d.vertices.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const D3DTLVERTEX& v = d.vertices[i];
        EXPECT_FLOAT_EQ(v.sx, (40.0f + expected[i].dx) * kScale);
        EXPECT_FLOAT_EQ(v.sy, (30.0f + expected[i].dy) * kScale);
        EXPECT_FLOAT_EQ(v.tu, expected[i].s / 16.0f);
        // The vertical coordinate is flipped: the panel's top edge (t = 0) samples at 1 and its
        // bottom edge (t = 16) at 0.
        EXPECT_FLOAT_EQ(v.tv, 1.0f - expected[i].t / 16.0f);
        EXPECT_FLOAT_EQ(v.sz, 0.25f);
        // The reciprocal w follows from the depth as 1 - 0.25.
        EXPECT_FLOAT_EQ(v.rhw, 0.75f);
        EXPECT_EQ(v.color, 0x80FF0000u);
        EXPECT_EQ(v.specular, 0u);
    }
    // Two triangles per cell: the top row from left to right, then right, bottom right, bottom,
    // bottom left and left, with the centre last. Changing the vertex order means rewriting this
    // list as well.
    const std::vector<WORD> indices = {0,  2,  1, 2,  3,  1,  2,  4,  3,  4,  5,  3,  4,  6,
                                       5,  6,  7, 5,  5,  7,  8,  7,  9,  8,  8,  9,  10, 9,
                                       11, 10, 8, 10, 12, 8,  12, 13, 13, 12, 14, 13, 14, 15,
                                       13, 15, 3, 1,  3,  15, 3,  5,  13, 5,  8,  13};
    EXPECT_EQ(d.indices, indices);
    // Every triangle is clockwise on screen, so none is culled.
    for (size_t t = 0; t < indices.size(); t += 3) {
        const D3DTLVERTEX &a = d.vertices[indices[t]], &b = d.vertices[indices[t + 1]],
                          &c = d.vertices[indices[t + 2]];
        // Screen y grows downwards, so a positive cross product means clockwise. Triangle 0 uses
        // corners (0,0), (6,0) and (0,6), 7.5 pixels a side, which gives 7.5 x 7.5 = 56.25.
        const float cross = (b.sx - a.sx) * (c.sy - a.sy) - (b.sy - a.sy) * (c.sx - a.sx);
        EXPECT_GT(cross, 0.0f) << "triangle " << t / 3;
    }
    // A colour without alpha draws nothing.
    EXPECT_EQ(D3DTPrint3DDrawPanel(index, 0x00FFFFFF, 0, 0, 0, 50, 50), 0);
    EXPECT_EQ(Draws().size(), 1u);
}

TEST_F(Display, PanelsChooseTheirTextureAndBlendOnlyWhenTheDeviceComparesAlways) {
    const struct {
        uint32_t flags;
        bool zAlways;
        int slot;
        DWORD blend;
    } cases[] = {
        {0, true, PANEL_FRAMED_BLEND, TRUE},
        {TW_PLAIN_PANEL, true, PANEL_PLAIN_BLEND, TRUE},
        {TW_OPAQUE, true, PANEL_FRAMED_OPAQUE, FALSE},
        {TW_OPAQUE | TW_PLAIN_PANEL, true, PANEL_PLAIN_OPAQUE, FALSE},
        {0, false, PANEL_FRAMED_OPAQUE, FALSE},
        {TW_PLAIN_PANEL, false, PANEL_PLAIN_OPAQUE, FALSE},
    };
    const unsigned index = D3DTPrint3DCreateWindow(10, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        // The assignment replaces all flags, so TW_IN_USE has to be included for the window to
        // stay in use.
        TextWindows[index].flags = TW_IN_USE | c.flags;
        // Overrides the detected capability, so both outcomes can be tested on one device. When it
        // is false, even a window without TW_OPAQUE gets the opaque texture and no blending.
        Overlay.zAlwaysSupported = c.zAlways;
        Draws().clear();
        D3DTPrint3DDrawPanel(index, 0xFF000000, 0, 0, 0, 20, 20);
        ASSERT_EQ(Draws().size(), 1u);
        EXPECT_EQ(Draws()[0].texture, Overlay.textures[c.slot]);
        EXPECT_EQ(Draws()[0].alphaBlend, c.blend);
        DWORD after = 0;
        // Blending must read as on after every case, including those whose panel was drawn with it
        // off, so an opaque panel does not affect the draw that follows.
        device->GetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, &after);
        EXPECT_EQ(after, static_cast<DWORD>(TRUE));
    }
}

TEST_F(Display, GlyphQuadsSampleTheirBoxesUpright) {
    // kx turns a texture width into pixels and ky is the glyph height in pixels. For the large
    // 'A', 24 of 256 texels wide, size 1 gives 0.0938 x 318.75, about 29.9 pixels. vTop and
    // vHeight are the offset and the extent of the sampled strip.
    const struct {
        const char* name;
        float size;
        const float *u, *v, *w;
        float kx, ky, vTop, vHeight;
    } cases[] = {
        {"large", 1.0f, Glyphs.LargeU, Glyphs.LargeV, Glyphs.LargeW, kScale * 255, kScale * 27,
         0.004347826f, 29.0f / 255},
        {"large at 0.5", 0.5f, Glyphs.LargeU, Glyphs.LargeV, Glyphs.LargeW, kScale * 127.5f,
         kScale * 13.5f, 0.004347826f, 29.0f / 255},
        // Size 0: the large font's glyphs at the small font's scale.
        {"size 0", 0.0f, Glyphs.LargeU, Glyphs.LargeV, Glyphs.LargeW, kScale * 255, kScale * 12,
         0.004347826f, 29.0f / 255},
        {"small", -1.0f, Glyphs.SmallU, Glyphs.SmallV, Glyphs.SmallW, kScale * 255, kScale * 12,
         0.0001f, 12.0f / 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Draws().clear();
        D3DTPrint3DDrawString(0, 0.0f, 100.0f, 50.0f, c.size, 0xFF00FF00, "Ag");
        ASSERT_EQ(Draws().size(), 1u);
        const auto& d = Draws()[0];
        EXPECT_EQ(d.texture, Overlay.textures[FONT_TEXTURE]);
        ASSERT_EQ(d.vertices.size(), 8u);
        // Both glyphs share one draw, so its indices are the first 12 of the prebuilt quad list,
        // six for each glyph.
        EXPECT_EQ(d.indices, std::vector<WORD>(Overlay.quadIndices, Overlay.quadIndices + 12));
        float pen = 100.0f * kScale;
        int q = 0;
        // The codes are unsigned because they index the glyph tables; a signed char could turn
        // negative from 128 on.
        for (unsigned char ch : {'A', 'g'}) {
            const D3DTLVERTEX* v = &d.vertices[4 * q++];
            const float width = c.kx * c.w[ch];
            // Top-left, top-right, bottom-left, bottom-right.
            EXPECT_FLOAT_EQ(v[0].sx, pen);
            EXPECT_FLOAT_EQ(v[0].sy, 50.0f * kScale);
            EXPECT_FLOAT_EQ(v[1].sx, pen + width);
            EXPECT_FLOAT_EQ(v[2].sy, 50.0f * kScale + c.ky);
            EXPECT_FLOAT_EQ(v[3].sx, pen + width);
            EXPECT_FLOAT_EQ(v[3].sy, 50.0f * kScale + c.ky);
            EXPECT_FLOAT_EQ(v[0].tu, c.u[ch]);
            EXPECT_FLOAT_EQ(v[1].tu, c.u[ch] + c.w[ch]);
            // The screen top takes the larger v.
            EXPECT_FLOAT_EQ(v[0].tv, c.v[ch] - c.vTop);
            EXPECT_FLOAT_EQ(v[2].tv, c.v[ch] - c.vTop - c.vHeight);
            EXPECT_EQ(v[0].color, 0xFF00FF00u);
            // Letters advance by exactly their own width, with no gap, so the next quad starts
            // where this one ends. Digits follow another rule and are tested separately.
            pen += width;
        }
    }
}

TEST_F(Display, SpacesBreaksDigitsAndCharactersWithoutGlyphs) {
    const float kx = kScale * 255, ky = kScale * 27;
    // Digits advance by the width of '0' but draw at their own width.
    D3DTPrint3DDrawString(0, 0, 0, 0, 1.0f, 0xFFFFFFFF, "1111");
    ASSERT_EQ(Draws().back().vertices.size(), 16u);
    for (int q = 0; q < 4; ++q) {
        const D3DTLVERTEX* v = &Draws().back().vertices[4 * q];
        // '0' is 17 texels wide, about 21.2 pixels here, so the four quads start near 0, 21.2,
        // 42.3 and 63.5. Columns of numbers line up this way.
        EXPECT_FLOAT_EQ(v[0].sx, q * kx * Glyphs.LargeW[unsigned{'0'}]);
        EXPECT_FLOAT_EQ(v[1].sx - v[0].sx, kx * Glyphs.LargeW[unsigned{'1'}]);
    }
    // Guards the check above: if both digits were equally wide, advancing by the digit's own width
    // would pass too.
    EXPECT_LT(Glyphs.LargeW[unsigned{'1'}], Glyphs.LargeW[unsigned{'0'}]);

    // '#' and codes from 128 have no glyph: zero-width quads, no advance.
    D3DTPrint3DDrawString(0, 0, 0, 0, 1.0f, 0xFFFFFFFF,
                          "#\x80\xff"
                          "A");
    // The literal is split before "A" because a hex escape takes every hex digit that follows, and
    // 'A' would be read as part of it.
    const auto& none = Draws().back().vertices;
    // The three codes without glyphs still produce quads, so all four characters count. The real
    // 'A' also starts at 0, which shows that nothing before it moved the pen.
    ASSERT_EQ(none.size(), 16u);
    for (int q = 0; q < 4; ++q)
        EXPECT_FLOAT_EQ(none[4 * q].sx, 0.0f);
    EXPECT_FLOAT_EQ(none[1].sx, 0.0f);

    // A space advances 10 x size; a line break returns to the start x and
    // moves down one glyph height, also as the first character.
    D3DTPrint3DDrawString(0, 0, 8.0f, 4.0f, 1.0f, 0xFFFFFFFF, "\nA B\nC");
    const auto& lines = Draws().back().vertices;
    // Only the three letters make quads; the space and the breaks just move the pen.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_FLOAT_EQ(lines[0].sx, 8.0f * kScale);
    EXPECT_FLOAT_EQ(lines[0].sy, 4.0f * kScale + ky);
    // 10 pixels of start, about 29.9 for 'A' and 12.5 for the space put 'B' near 52.4.
    EXPECT_FLOAT_EQ(lines[4].sx, 8.0f * kScale + kx * Glyphs.LargeW[unsigned{'A'}] + kScale * 10.0f);
    EXPECT_FLOAT_EQ(lines[8].sx, 8.0f * kScale);
    EXPECT_FLOAT_EQ(lines[8].sy, 4.0f * kScale + 2 * ky);

    // The small font's space is 5 units whatever the size.
    D3DTPrint3DDrawString(0, 0, 0, 0, -3.0f, 0xFFFFFFFF, " A");
    // A negative size selects the small font, and its magnitude does not matter here: -3 still
    // gives 5 x 1.25 = 6.25 pixels.
    EXPECT_FLOAT_EQ(Draws().back().vertices[0].sx, kScale * 5.0f);

    // A string of only spaces and breaks draws nothing but binds the font.
    const size_t drawn = Draws().size();
    D3DTPrint3DDrawString(0, 0, 0, 0, 1.0f, 0xFFFFFFFF, "  \n ");
    EXPECT_EQ(Draws().size(), drawn);
    IDirectDrawSurface7* bound = nullptr;
    device->GetTexture(0, &bound);
    EXPECT_EQ(bound, Overlay.textures[FONT_TEXTURE]);
    // GetTexture adds a reference to the surface it returns, which the caller has to release.
    bound->Release();
}

TEST_F(Display, DrawsAtMostFiveThousandCharactersOfAString) {
    const std::string letters(6000, 'x');
    D3DTPrint3DDrawString(0, 0, 0, 0, 0.1f, 0xFFFFFFFF, letters.c_str());
    ASSERT_EQ(Draws().size(), 1u);
    // The limit also bounds the index type: 5000 quads use 20000 vertices, well within a 16-bit
    // WORD.
    EXPECT_EQ(Draws()[0].vertices.size(), 4u * MAX_QUADS);
    EXPECT_EQ(Draws()[0].indices.size(), 6u * MAX_QUADS);
    // Spaces and line breaks count towards the limit.
    std::string spaced;
    for (int i = 0; i < 3000; ++i)
        spaced += "x ";
    D3DTPrint3DDrawString(0, 0, 0, 0, 0.1f, 0xFFFFFFFF, spaced.c_str());
    // The first 5000 characters hold 2500 "x " pairs, so 2500 letters are drawn although the
    // string has 3000.
    EXPECT_EQ(Draws()[1].vertices.size(), 4u * 2500);
}

TEST_F(Display, ClipsGlyphsAtTheWindowsRightAndBottomEdges) {
    const unsigned index = D3DTPrint3DCreateWindow(10, 1);
    TextWindow& w = TextWindows[index];
    w.flags = TW_IN_USE | TW_BODY_VISIBLE; // no title: clipBottom = y + height + 9
    w.x = 0.0f;
    w.y = 0.0f;
    w.width = 40.0f; // clipRight at 34 units
    w.height = 10.0f;
    const float kx = kScale * 255, ky = kScale * 27;
    // The right limit is x + width - 6 = 34 units or 42.5 pixels; the bottom limit is 0 + 10 + 9 =
    // 19 units or 23.75 pixels.
    const float clipRight = 34.0f * kScale, clipBottom = 19.0f * kScale;

    // "MMM": the second M crosses clipRight and is cut there, its texture
    // width in proportion; the third starts beyond and is not drawn.
    const float m = kx * Glyphs.LargeW[unsigned{'M'}];
    // These two checks make sure the edge falls inside the second M; otherwise the expectations
    // below would test a different case.
    ASSERT_LT(m, clipRight);
    ASSERT_GT(2 * m, clipRight);
    D3DTPrint3DDrawString(index, 0, 0, 0, 1.0f, 0xFFFFFFFF, "MMM");
    const auto& cut = Draws().back().vertices;
    ASSERT_EQ(cut.size(), 8u);
    EXPECT_FLOAT_EQ(cut[5].sx, clipRight);
    // Scaling the texture width by the visible share keeps the letter's shape; with the full width
    // it would be squeezed into the narrower quad.
    EXPECT_FLOAT_EQ(cut[5].tu - cut[4].tu, Glyphs.LargeW[unsigned{'M'}] * (clipRight - m) / m);

    // A glyph crossing clipBottom is cut there, with 28/255 of texture height
    // for the whole glyph height.
    D3DTPrint3DDrawString(index, 0, 0, 0, 1.0f, 0xFFFFFFFF, "A");
    const auto& low = Draws().back().vertices;
    ASSERT_LT(clipBottom, ky);
    EXPECT_FLOAT_EQ(low[2].sy, clipBottom);
    // 23.75 of 33.75 pixels remain, about 70 percent, so the sampled height is roughly 0.077.
    EXPECT_FLOAT_EQ(low[0].tv - low[2].tv, clipBottom / ky * 28.0f / 255.0f);

    // A glyph starting below clipBottom is not drawn at all.
    const size_t draws = Draws().size();
    D3DTPrint3DDrawString(index, 0, 0, 20.0f, 1.0f, 0xFFFFFFFF, "A");
    EXPECT_EQ(Draws().size(), draws);

    // A title adds its size x 25 (8 for the small font) to clipBottom.
    w.flags |= TW_TITLE_VISIBLE;
    // Size 0.4 adds 10 units and moves the limit from 19 to 29. The same glyph at y = 20 now
    // starts above it and is cut at 36.25 pixels instead of being dropped.
    w.titleSize = 0.4f;
    D3DTPrint3DDrawString(index, 0, 0, 20.0f, 1.0f, 0xFFFFFFFF, "A");
    ASSERT_EQ(Draws().size(), draws + 1);
    EXPECT_FLOAT_EQ(Draws().back().vertices[2].sy, (19.0f + 10.0f) * kScale);

    // Index 0 is never clipped; a window not in use draws nothing.
    D3DTPrint3DDrawString(0, 0, 0, 0, 1.0f, 0xFFFFFFFF, "MMM");
    EXPECT_EQ(Draws().back().vertices.size(), 12u);
    const size_t before = Draws().size();
    // 77 lies inside the table but was never created, while MAX_WINDOWS is the first index beyond
    // it.
    D3DTPrint3DDrawString(77, 0, 0, 0, 1.0f, 0xFFFFFFFF, "MMM");
    D3DTPrint3DDrawString(MAX_WINDOWS, 0, 0, 0, 1.0f, 0xFFFFFFFF, "MMM");
    EXPECT_EQ(Draws().size(), before);
}

TEST_F(Display, PanelsCanBeLeftOutOrTransparentWhileTextsAreDrawn) {
    const unsigned index = MakeWindow(10.0f, 10.0f);
    // TWF_ values are passed to this function, whereas TW_ values are the bits kept in the
    // window's flags; the two sets are not interchangeable.
    D3DTPrint3DChangeWindowFlags(index, TWF_NO_PANELS);
    D3DTPrint3DDisplayWindow(index);
    ASSERT_EQ(Draws().size(), 5u); // two titles, three rows
    for (const auto& d : Draws())
        EXPECT_FALSE(IsPanel(d));

    const unsigned clear = MakeWindow(10.0f, 10.0f);
    // Only the top byte, the alpha, decides whether a panel is skipped; the remaining colour bits
    // may be anything.
    TextWindows[clear].titleBarColour = 0x00FFFFFF;
    TextWindows[clear].bodyColour = 0x00123456;
    Draws().clear();
    D3DTPrint3DDisplayWindow(clear);
    EXPECT_EQ(Draws().size(), 5u);

    // A window not in use, or past the table, draws nothing and says nothing.
    Draws().clear();
    // Discards messages gathered so far, so the check at the end sees only what the two calls
    // below produce.
    win32::TakeDebugOutput();
    D3DTPrint3DDisplayWindow(300);
    D3DTPrint3DDisplayWindow(MAX_WINDOWS);
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(win32::TakeDebugOutput(), "");
}

TEST_F(Display, SetsItsStatesWhileDrawingAndPutsBackWhatItFound) {
    // States the scene might have: a texture, specular, fog, no blending.
    IDirectDrawSurface7* sceneTexture = Overlay.textures[PANEL_PLAIN_OPAQUE];
    device->SetTexture(0, sceneTexture);
    // In every row the scene value differs from the overlay value, so a state that is not set or
    // not put back fails one of the two checks. New rows have to keep this.
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD scene, overlay;
    } renderStates[] = {
        {D3DRENDERSTATE_ZENABLE, FALSE, TRUE},
        {D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL, D3DCMP_ALWAYS},
        {D3DRENDERSTATE_FOGENABLE, TRUE, FALSE},
        {D3DRENDERSTATE_SPECULARENABLE, TRUE, FALSE},
        {D3DRENDERSTATE_ALPHABLENDENABLE, FALSE, TRUE},
        {D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE, D3DBLEND_SRCALPHA},
        {D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO, D3DBLEND_INVSRCALPHA},
        {D3DRENDERSTATE_SHADEMODE, D3DSHADE_FLAT, D3DSHADE_GOURAUD},
    };
    const struct {
        DWORD stage;
        D3DTEXTURESTAGESTATETYPE state;
        DWORD scene, overlay;
    } stageStates[] = {
        {0, D3DTSS_TEXCOORDINDEX, 1, 0},
        {0, D3DTSS_COLOROP, D3DTOP_ADD, D3DTOP_MODULATE},
        {1, D3DTSS_COLOROP, D3DTOP_MODULATE, D3DTOP_DISABLE},
        {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2, D3DTOP_MODULATE},
        {1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1, D3DTOP_DISABLE},
        {0, D3DTSS_COLORARG1, D3DTA_DIFFUSE, D3DTA_TEXTURE},
        {0, D3DTSS_COLORARG2, D3DTA_SPECULAR, D3DTA_DIFFUSE},
        {0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE, D3DTA_TEXTURE},
        {0, D3DTSS_ALPHAARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE},
        {0, D3DTSS_MAGFILTER, D3DTFG_POINT, D3DTFG_LINEAR},
        {0, D3DTSS_MINFILTER, D3DTFN_POINT, D3DTFN_LINEAR},
    };
    // The scene's states have to be in place before mode 0 is called, because that call is what
    // remembers them.
    for (const auto& s : renderStates)
        device->SetRenderState(s.state, s.scene);
    for (const auto& s : stageStates)
        device->SetTextureStageState(s.stage, s.state, s.scene);

    D3DTPrint3DRenderStates(0);
    for (const auto& s : renderStates) {
        DWORD v = 0;
        device->GetRenderState(s.state, &v);
        EXPECT_EQ(v, s.overlay) << "render state " << s.state;
    }
    for (const auto& s : stageStates) {
        DWORD v = 0;
        device->GetTextureStageState(s.stage, s.state, &v);
        EXPECT_EQ(v, s.overlay) << "stage " << s.stage << " state " << s.state;
    }
    // Drawing between the two calls binds the font texture, which gives mode 1 a changed texture
    // to put back.
    D3DTPrint3DDrawString(0, 0, 0, 0, 1.0f, 0xFFFFFFFF, "A");
    D3DTPrint3DRenderStates(1);
    for (const auto& s : renderStates) {
        DWORD v = 0;
        device->GetRenderState(s.state, &v);
        EXPECT_EQ(v, s.scene) << "render state " << s.state;
    }
    for (const auto& s : stageStates) {
        DWORD v = 0;
        device->GetTextureStageState(s.stage, s.state, &v);
        EXPECT_EQ(v, s.scene) << "stage " << s.stage << " state " << s.state;
    }
    IDirectDrawSurface7* bound = nullptr;
    device->GetTexture(0, &bound);
    EXPECT_EQ(bound, sceneTexture);
    if (bound != nullptr)
        bound->Release();
    // Unbinds the texture so the device no longer holds a reference to it.
    device->SetTexture(0, nullptr);

    // Any other mode does nothing.
    recorder->stateChanges = 0;
    D3DTPrint3DRenderStates(2);
    EXPECT_EQ(recorder->stateChanges, 0);
}

TEST_F(Display, AWindowIsDrawnAsOnePanelAndOneDrawPerString) {
    // The recorded draws of a whole window: each panel a draw of 16 vertices,
    // each non-empty string one draw; empty rows draw nothing.
    const unsigned index = D3DTPrint3DCreateWindow(30, 5);
    D3DTPrint3DWriteTitles(index, 0xFF0000FF, 0.6f, 0xFFFFFFFF, "T", 0xFFFFFFFF, "");
    // The empty right title and the empty middle row are the strings expected to leave no draw.
    D3DTPrint3DWriteText(index, "a\n\nb");
    D3DTPrint3DFitWindow(index, 0);
    D3DTPrint3DDisplayWindow(index);
    int panels = 0, strings = 0;
    for (const auto& d : Draws())
        (IsPanel(d) ? panels : strings)++;
    EXPECT_EQ(panels, 2);
    EXPECT_EQ(strings, 3); // "T", "a", "b"
}

// The pixels: a window over a black picture shows its panels and text.
TEST_F(Display, DrawsPixelsThroughTheDevice) {
    const unsigned index = MakeWindow(10.0f, 10.0f);
    // Clears to zero, so any pixel the window leaves alone still reads exactly 0 at the end.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->BeginScene();
    D3DTPrint3DDisplayWindow(index);
    device->EndScene();
    const std::vector<uint32_t> pixels = Pixels();
    const TextWindow& w = TextWindows[index];
    // Inside the title bar's centre: the bar's blue, blended over black.
    const uint32_t bar = pixels[static_cast<size_t>((10 + 15) * kScale) * width +
                                static_cast<size_t>((10 + w.width / 2) * kScale)];
    // The bar's blue is 0xB0 at alpha 0xE0, about 154 over black before the panel texture is
    // applied; the bound of 64 leaves room for the texture's shading.
    EXPECT_GT(bar & 0xFF, 0x40u);
    // Outside the window: untouched.
    EXPECT_EQ(pixels[(height - 1) * width + width - 1], 0u);
    // Some text pixels are brighter than any panel pixel.
    int bright = 0;
    // Requires both red and green to be high. The title bar has only 0x20 in each, so its blue
    // cannot be counted as text.
    for (uint32_t p : pixels)
        bright += ((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) > 0xC0;
    // A lower bound rather than an exact count, since linear filtering dims pixels at the glyph
    // edges.
    EXPECT_GT(bright, 50);
}
