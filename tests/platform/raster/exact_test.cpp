// Pixel values worked out by hand, checked on both rasterisers, so that a
// fault the two share is caught too.
#include "platform/raster/raster.h"
#include "tests/platform/raster/canvas.h"
#include "tests/platform/raster/devices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

using namespace raster;
using namespace rastertest;

namespace {

// Fixture for the tests that run once per device: each test body gets its own rasteriser, made in
// SetUp from the device parameter, so no test sees state left in a rasteriser by another. The
// tests take a call from a Canvas, adjust its states, draw through the helper below and read
// pixels back.
class Exact : public ::testing::TestWithParam<Device> {
  protected:
    void SetUp() override { dev = Make(GetParam()); }

    // Fills in the primitive and the vertex and index fields of its own copy of the call, so a
    // caller can set states on one DrawCall and reuse it. The primitive given here replaces the
    // one in the call. It flushes before returning because the vertex array is a parameter that
    // dies with this function, and because callers read pixels straight afterwards.
    DrawResult Draw(DrawCall c, std::vector<Vertex> v, Primitive p = Primitive::TriangleList,
                    const std::vector<uint16_t>* idx = nullptr) {
        c.primitive = p;
        c.vertices = v.data();
        c.vertexCount = uint32_t(v.size());
        // Without an index list the call's own index fields stay as the caller set them.
        if (idx) {
            c.indices = idx->data();
            c.indexCount = uint32_t(idx->size());
        }
        const DrawResult r = dev->Draw(c);
        dev->Flush();
        return r;
    }

    // Collects the (x, y) of every pixel that reads back as exactly this value, in the target's
    // own format. Comparing sets rather than counts shows a picture that has the right size but
    // sits in the wrong place.
    static std::set<std::pair<int, int>> Where(const Canvas& cv, uint32_t value) {
        std::set<std::pair<int, int>> s;
        for (uint32_t y = 0; y < cv.target.height; ++y)
            for (uint32_t x = 0; x < cv.target.width; ++x)
                if (cv.Pixel(x, y) == value)
                    s.insert({int(x), int(y)});
        return s;
    }

    std::unique_ptr<Rasteriser> dev;
};

constexpr uint32_t kRed = 0xffff0000;

// Pixels are sampled at whole coordinates, so the centres (i, i) lie exactly on the shared
// diagonal and the fill rule alone decides who gets them. The diagonal is the left edge of the
// first triangle, which therefore takes them, 5+4+3+2+1 = 15 pixels. The second keeps 0+1+2+3+4 =
// 10. Column 5 and row 5 lie on right and bottom edges and stay empty.
TEST_P(Exact, FillRuleOfTheTwoHalvesOfASquare) {
    Canvas cv(8, 8, TargetFormat::X8R8G8B8, 0);
    cv.Clear(0xff000000);
    Draw(cv.Call(), {V(0, 0, kRed), V(5, 0, kRed), V(5, 5, kRed)});
    std::set<std::pair<int, int>> first;
    for (int j = 0; j < 5; ++j)
        for (int i = j; i < 5; ++i)
            first.insert({i, j});
    EXPECT_EQ(Where(cv, kRed), first);
    EXPECT_EQ(first.size(), 15u);

    cv.Clear(0xff000000);
    Draw(cv.Call(), {V(0, 5, kRed), V(0, 0, kRed), V(5, 5, kRed)});
    std::set<std::pair<int, int>> second;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < j; ++i)
            second.insert({i, j});
    EXPECT_EQ(Where(cv, kRed), second);
    EXPECT_EQ(second.size(), 10u);

    // Together, added: every pixel of the square exactly once.
    cv.Clear(0xff000000);
    // Additive blending turns coverage into a count: over black, a pixel drawn once reads 0x40 per
    // channel, one drawn twice would read 0x80, and one missed 0x00. Both triangles go into a
    // single call here, unlike the two separate draws above.
    DrawCall c = cv.Call();
    c.states.alphaBlendEnable = 1;
    c.states.srcBlend = blend::One;
    c.states.destBlend = blend::One;
    Draw(c, {V(0, 0, 0xff404040), V(5, 0, 0xff404040), V(5, 5, 0xff404040), V(0, 5, 0xff404040),
             V(0, 0, 0xff404040), V(5, 5, 0xff404040)});
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(cv.Pixel(x, y), (x < 5 && y < 5) ? 0xff404040u : 0xff000000u)
                << x << "," << y;
    EXPECT_TRUE(cv.GuardsIntact());
}

// Vertex positions round to the nearest 1/16 before coverage is decided. 0.03 * 16 = 0.48 goes to
// 0, so the edge still passes through column 0 and includes it. 0.04 * 16 = 0.64 goes to 1/16,
// just right of the centre, and column 0 is lost. On the negative side either result leaves column
// 0 covered.
TEST_P(Exact, SnappingToSixteenthsDecidesEdgePixels) {
    struct Case {
        float left;
        bool column0;
    } cases[] = {{0.0f, true}, {0.03f, true}, {-0.03f, true}, {0.04f, false}, {-0.04f, true}};
    for (const Case& k : cases) {
        Canvas cv(4, 4, TargetFormat::X8R8G8B8, 0);
        cv.Clear(0xff000000);
        // A rectangle from x = left to 3: its left edge decides column 0.
        Draw(cv.Call(), {V(k.left, 0, kRed), V(3, 0, kRed), V(k.left, 3, kRed), V(3, 3, kRed)},
             Primitive::TriangleStrip);
        EXPECT_EQ(cv.Pixel(0, 1) == kRed, k.column0) << "left " << k.left;
        EXPECT_EQ(cv.Pixel(1, 1), kRed);
        // The right edge falls exactly on column 3, and pixels on a right edge are left out.
        EXPECT_EQ(cv.Pixel(3, 1), 0xff000000u);
    }
}

// Draws one constant colour and compares the raw stored word, so both the rounding of each channel
// and the position of its bits are checked. In X8R8G8B8 the unused byte reads back as 0xff
// whatever the vertex alpha was.
TEST_P(Exact, FlatColourInEveryTargetFormat) {
    struct Case {
        TargetFormat f;
        uint32_t colour, expected;
    } cases[] = {
        {TargetFormat::X8R8G8B8, 0xff336699, 0xff336699},
        {TargetFormat::X8R8G8B8, 0x80336699, 0xff336699},
        // Default stage 0 alpha is the texture's: opaque white without one.
        {TargetFormat::A8R8G8B8, 0x80336699, 0xff336699},
        {TargetFormat::R8G8B8, 0xff336699, 0x336699},
        // 0x33 -> 51*31/255 = 6.2 -> 6; 0x66 -> 102*63/255 = 25.2 -> 25;
        // 0x99 -> 153*31/255 = 18.6 -> 19.
        {TargetFormat::R5G6B5, 0xff336699, (6u << 11) | (25u << 5) | 19u},
        // 102*31/255 = 12.4 -> 12; the unused top bit is written as one.
        {TargetFormat::X1R5G5B5, 0xff336699, 0x8000u | (6u << 10) | (12u << 5) | 19u},
        {TargetFormat::R5G6B5, 0xffffffff, 0xffff},
        {TargetFormat::R5G6B5, 0xff000000, 0x0000},
    };
    for (const Case& k : cases) {
        Canvas cv(6, 6, k.f, 0);
        Draw(cv.Call(), {V(0, 0, k.colour), V(6, 0, k.colour), V(0, 6, k.colour)});
        EXPECT_EQ(cv.Pixel(1, 1), k.expected) << int(k.f) << " " << std::hex << k.colour;
        // 5 + 5 is beyond the long edge x + y = 6, so this pixel must still hold the canvas's
        // initial zero.
        EXPECT_EQ(cv.Pixel(5, 5), 0u);
        EXPECT_TRUE(cv.GuardsIntact());
    }
}

TEST_P(Exact, GouraudColoursAreLinearOnScreen) {
    Canvas cv(8, 8, TargetFormat::X8R8G8B8, 0);
    Draw(cv.Call(), {V(0, 0, 0xff000000), V(8, 0, 0xffff0000), V(0, 8, 0xff000000)});
    auto red = [&](int x, int y) { return (cv.Pixel(x, y) >> 16) & 255; };
    EXPECT_EQ(red(0, 0), 0u);
    EXPECT_EQ(red(2, 0), 64u);  // 255 * 2/8 = 63.75
    EXPECT_EQ(red(4, 0), 128u); // 127.5 rounds up
    EXPECT_EQ(red(7, 0), 223u); // 223.125
    EXPECT_EQ(red(4, 2), 128u); // weight of (8, 0) is 1/2
    EXPECT_EQ(red(2, 4), 64u);

    // Flat shading takes the first vertex's colour.
    DrawCall c = cv.Call();
    // Interpolated, (4, 2) would mix all three colours with weights 1/4, 1/2 and 1/4. Three unlike
    // vertex colours make it plain which one flat shading took.
    c.states.shadeMode = shade::Flat;
    Draw(c, {V(0, 0, 0xff102030), V(8, 0, 0xffff0000), V(0, 8, 0xff00ff00)});
    EXPECT_EQ(cv.Pixel(4, 2), 0xff102030u);
}

TEST_P(Exact, OrderedDitherInto565) {
    // Red 132 is 16.047 steps of 31: only the pixel whose dither threshold is
    // 15.5/16 reaches 17.
    Canvas cv(8, 8, TargetFormat::R5G6B5, 0);
    // The threshold is added before the fraction is cut off: 16.047 + 15.5/16 = 17.016 gives 17,
    // while 14.5/16 would reach only 16.953 and leave 16. The pattern repeats every four pixels
    // both ways, so the 8 x 8 target holds four pixels of 17.
    DrawCall c = cv.Call();
    c.states.ditherEnable = 1;
    Draw(c, {V(0, 0, 0xff840000), V(8, 0, 0xff840000), V(0, 8, 0xff840000), V(8, 8, 0xff840000)},
         Primitive::TriangleStrip);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(cv.Pixel(x, y), ((x & 3) == 0 && (y & 3) == 3) ? 17u << 11 : 16u << 11)
                << x << "," << y;
    // With dithering off the value rounds to the nearest step, so the pixel that got 17 above goes
    // to 16 as well.
    c.states.ditherEnable = 0;
    Draw(c, {V(0, 0, 0xff840000), V(8, 0, 0xff840000), V(0, 8, 0xff840000), V(8, 8, 0xff840000)},
         Primitive::TriangleStrip);
    EXPECT_EQ(cv.Pixel(0, 3), 16u << 11);
}

// Each result is src * a + dest * (1 - a) per channel, rounded to 8 bits. The last two rows are
// the ends of the range: alpha 255 must replace the destination exactly and alpha 0 must leave it
// exactly, with no loss from rounding.
TEST_P(Exact, AlphaBlendSourceAlpha) {
    struct Case {
        uint32_t dest, src, expected;
    } cases[] = {
        {0xff000000, 0x80ffffff, 0xff808080}, // 255 * 128/255
        {0xffffffff, 0x40000000, 0xffbfbfbf}, // 255 * (1 - 64/255) = 191
        {0xff204060, 0xff000000, 0xff000000}, // opaque source
        {0xff204060, 0x00ffffff, 0xff204060}, // transparent source
    };
    for (const Case& k : cases) {
        Canvas cv(4, 4, TargetFormat::X8R8G8B8, 0);
        cv.Clear(k.dest);
        DrawCall c = cv.Call();
        c.states.alphaBlendEnable = 1;
        c.states.srcBlend = blend::SrcAlpha;
        c.states.destBlend = blend::InvSrcAlpha;
        // Stage 0 takes its alpha from the texture by default, which is opaque when none is bound.
        // Without this line every source would blend with alpha 255 and the vertex alpha would
        // have no effect.
        c.stages[0].alphaArg1 = ta::Diffuse;
        Draw(c, {V(0, 0, k.src), V(4, 0, k.src), V(0, 4, k.src)});
        EXPECT_EQ(cv.Pixel(1, 1), k.expected) << std::hex << k.dest << " " << k.src;
    }
}

// The quads share one depth buffer, so their order matters: each is tested against what the last
// successful one stored. Colour and depth are both checked after a rejected draw, since a failed
// test must write neither.
TEST_P(Exact, DepthValuesAndTest) {
    Canvas cv(4, 4, TargetFormat::X8R8G8B8, 2, 0xffff);
    cv.Clear(0xff000000, 1.0f);
    EXPECT_EQ(cv.Depth(0, 0), 0xffffu);
    // Draws a quad over the whole canvas at one constant depth, using the states cv.Call() comes
    // with, under which the depth test is less-or-equal and depth writes are on.
    auto quad = [&](float z, uint32_t colour) {
        Draw(cv.Call(),
             {V(0, 0, colour, z), V(4, 0, colour, z), V(0, 4, colour, z), V(4, 4, colour, z)},
             Primitive::TriangleStrip);
    };
    quad(0.5f, 0xff0000ff);
    EXPECT_EQ(cv.Pixel(2, 2), 0xff0000ffu);
    EXPECT_EQ(cv.Depth(2, 2), 0x8000u); // round(0.5 * (2^30 - 1)) >> 14
    quad(0.25f, 0xff00ff00);
    EXPECT_EQ(cv.Pixel(2, 2), 0xff00ff00u);
    // 0.25 * 65535 = 16383.75, which rounds up to 0x4000.
    EXPECT_EQ(cv.Depth(2, 2), 0x4000u);
    quad(0.75f, 0xffff0000); // behind: fails less-or-equal
    EXPECT_EQ(cv.Pixel(2, 2), 0xff00ff00u);
    EXPECT_EQ(cv.Depth(2, 2), 0x4000u);
    quad(0.25f, 0xffffffff); // equal passes less-or-equal
    EXPECT_EQ(cv.Pixel(2, 2), 0xffffffffu);
}

// The mask says which bits of the depth word hold Z; the others belong to the stencil and must
// come through a draw untouched. With Z in the low 24 bits, a preset of 0xab000000 and a depth of
// 0.5 give 0xab800000. The full 32-bit row checks the widening: 2^29 moves up two places to
// 0x80000000 and its top bits, 2, fill the gap.
TEST_P(Exact, DepthStoredInEachLayout) {
    struct Case {
        uint32_t bytes, mask, preset, expected;
    } cases[] = {
        {2, 0xffff, 0, 0x8000},
        {4, 0xffffffff, 0, 0x80000002}, // 2^29 scaled to 32 bits, top bits repeated
        {4, 0x00ffffff, 0xab000000, 0xab800000},
        {4, 0xffffff00, 0x000000cd, 0x800000cd},
        {3, 0xffffff, 0, 0x800000},
    };
    for (const Case& k : cases) {
        Canvas cv(4, 4, TargetFormat::X8R8G8B8, k.bytes, k.mask);
        // The words are written directly rather than through Clear so that the stencil bits start
        // from a known pattern. All Z bits set is the farthest depth, so the triangle at 0.5
        // passes the test.
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                cv.depth.SetWord(x, y, k.preset | k.mask); // stencil preset, Z at 1.0
        Draw(cv.Call(), {V(0, 0, kRed, 0.5f), V(4, 0, kRed, 0.5f), V(0, 4, kRed, 0.5f)});
        EXPECT_EQ(cv.Depth(1, 1), k.expected) << std::hex << k.mask;
        // (3, 3) lies outside the triangle, since 3 + 3 is more than 4, and must keep its whole
        // word.
        EXPECT_EQ(cv.Depth(3, 3), k.preset | k.mask);
        EXPECT_TRUE(cv.GuardsIntact());
    }
}

// A 4 x 4 pixel quad with texture coordinates 0..1 (times `repeat` in u).
std::vector<Vertex> TexturedQuad(float w, float h, float repeat = 1, float v0 = 0, float v1 = 1) {
    // The order is that of a triangle strip: top left, top right, bottom left, bottom right. It
    // must be drawn as one, because a triangle list would use just the first three vertices. The
    // corners are w and h pixels apart, and the white vertex colour lets the tests expect the
    // texel itself.
    return {V(0, 0, 0xffffffff, 0.5f, 0, v0), V(w, 0, 0xffffffff, 0.5f, repeat, v0),
            V(0, h, 0xffffffff, 0.5f, 0, v1), V(w, h, 0xffffffff, 0.5f, repeat, v1)};
}

// Builds an image from ARGB texels given row by row with no gap between rows; the list must hold w
// * h of them, as nothing here checks it. The list dies when this returns, so the tests rely on
// Decode having taken its own copy of the texels.
TextureImage MakeTexture(uint32_t w, uint32_t h, std::vector<uint32_t> texels) {
    TextureSource s;
    s.bits = texels.data();
    s.pitch = int32_t(w * 4);
    s.width = w;
    s.height = h;
    s.format = TexelFormat::A8R8G8B8;
    TextureImage img;
    // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and
    // cannot be used in a function that returns one.
    EXPECT_TRUE(img.Decode(s));
    return img;
}

// The four texels all differ, so one wrong in u, in v or in both gives a colour of its own. Pixel
// 2 falls exactly on the boundary between texels, 2/4 * 2 = 1, and must take the upper one.
TEST_P(Exact, PointSampling) {
    const TextureImage tex = MakeTexture(2, 2, {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff});
    Canvas cv(4, 4, TargetFormat::X8R8G8B8, 0);
    DrawCall c = cv.Call();
    // The call holds a pointer to the image, so the image has to outlive the draw.
    c.textures[0] = &tex;
    Draw(c, TexturedQuad(4, 4), Primitive::TriangleStrip);
    EXPECT_EQ(cv.Pixel(1, 0), 0xffff0000u); // u = 1/4 -> texel 0
    EXPECT_EQ(cv.Pixel(2, 0), 0xff00ff00u); // u = 2/4 -> texel 1
    EXPECT_EQ(cv.Pixel(0, 2), 0xff0000ffu);
    EXPECT_EQ(cv.Pixel(3, 3), 0xffffffffu);
}

TEST_P(Exact, AddressModes) {
    // Black and white texels; u runs 0..2 over 8 pixels: texel floor(i / 2).
    const TextureImage tex = MakeTexture(2, 1, {0xff000000, 0xffffffff});
    struct Case {
        uint32_t mode;
        const char* expected; // per pixel: B or W
    } cases[] = {
        {address::Wrap, "BBWWBBWW"}, {address::Mirror, "BBWWWWBB"}, {address::Clamp, "BBWWWWWW"}};
    for (const Case& k : cases) {
        Canvas cv(8, 2, TargetFormat::X8R8G8B8, 0);
        DrawCall c = cv.Call();
        c.textures[0] = &tex;
        c.stages[0].addressU = k.mode;
        Draw(c, TexturedQuad(8, 2, 2), Primitive::TriangleStrip);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(cv.Pixel(i, 0), k.expected[i] == 'B' ? 0xff000000u : 0xffffffffu)
                << k.mode << " pixel " << i;
    }
}

TEST_P(Exact, BilinearWeights) {
    // u = i/8 over 8 pixels on a 2-texel texture: the filter centre is at
    // u*2 - 0.5 = i/4 - 0.5.
    const TextureImage tex = MakeTexture(2, 1, {0xff000000, 0xffffffff});
    struct Case {
        uint32_t mode;
        uint32_t grey[8];
    } cases[] = {
        {address::Wrap, {128, 64, 0, 64, 128, 191, 255, 191}},
        {address::Clamp, {0, 0, 0, 64, 128, 191, 255, 255}},
    };
    for (const Case& k : cases) {
        Canvas cv(8, 2, TargetFormat::X8R8G8B8, 0);
        DrawCall c = cv.Call();
        c.textures[0] = &tex;
        c.stages[0].addressU = k.mode;
        // Both filters are set so that the result does not hang on whether the rasteriser counts
        // this draw as enlarging or reducing.
        c.stages[0].magFilter = c.stages[0].minFilter = filter::Linear;
        // v stays at 0.5, the centre of the single row, so only the weights along u play a part.
        Draw(c, TexturedQuad(8, 2, 1, 0.5f, 0.5f), Primitive::TriangleStrip);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(cv.Pixel(i, 0) & 255, k.grey[i]) << k.mode << " pixel " << i;
    }
}

TEST_P(Exact, PerspectiveCorrectTextureCoordinates) {
    // u from 0 (rhw 1) to 1 (rhw 0.25) across 8 pixels: at x, with t = x/8,
    // u = 0.25t / (1 - 0.75t): x = 4 -> 0.2, x = 6 -> 0.43 (affine: 0.5, 0.75).
    std::vector<uint32_t> texels;
    // Texel i is the grey 30 * i, so a pixel's blue byte divided by 30 tells which texel was read.
    for (uint32_t i = 0; i < 8; ++i)
        texels.push_back(0xff000000u | (i * 30) << 16 | (i * 30) << 8 | i * 30);
    const TextureImage tex = MakeTexture(8, 1, texels);
    Canvas cv(8, 2, TargetFormat::X8R8G8B8, 0);
    DrawCall c = cv.Call();
    c.textures[0] = &tex;
    std::vector<Vertex> v = {
        V(0, 0, 0xffffffff, 0.5f, 0, 0.5f, 1.0f), V(8, 0, 0xffffffff, 0.5f, 1, 0.5f, 0.25f),
        V(0, 2, 0xffffffff, 0.5f, 0, 0.5f, 1.0f), V(8, 2, 0xffffffff, 0.5f, 1, 0.5f, 0.25f)};
    Draw(c, v, Primitive::TriangleStrip);
    // 0.2 * 8 = 1.6 falls in texel 1, grey 30, and 0.43 * 8 = 3.4 in texel 3, grey 90.
    EXPECT_EQ(cv.Pixel(4, 0) & 255, 30u);
    EXPECT_EQ(cv.Pixel(6, 0) & 255, 90u);
    // With the correction off u runs evenly across the screen: 0.5 * 8 = 4 gives grey 120 and 0.75
    // * 8 = 6 gives 180. The same vertices are used, so rhw must now make no difference to u.
    c.states.texturePerspective = 0;
    Draw(c, v, Primitive::TriangleStrip);
    EXPECT_EQ(cv.Pixel(4, 0) & 255, 120u);
    EXPECT_EQ(cv.Pixel(6, 0) & 255, 180u);
}

TEST_P(Exact, SpecularAddedAndClamped) {
    for (uint32_t on : {0u, 1u}) {
        Canvas cv(4, 4, TargetFormat::X8R8G8B8, 0);
        DrawCall c = cv.Call();
        c.states.specularEnable = on;
        // Red overflows on purpose: 0x10 + 0xf0 = 0x100 must stop at 0xff and not wrap to 0.
        // Green, 0x20 + 0x20, and blue, 0x30 + 0x10, both come to 0x40 without clamping.
        const uint32_t d = 0xff102030, s = 0x00f02010;
        Draw(c, {V(0, 0, d, 0.5f, 0, 0, 1, s), V(4, 0, d, 0.5f, 0, 0, 1, s),
                 V(0, 4, d, 0.5f, 0, 0, 1, s)});
        EXPECT_EQ(cv.Pixel(1, 1), on ? 0xffff4040u : 0xff102030u);
    }
}

TEST_P(Exact, ViewportLimitsWrites) {
    Canvas cv(8, 8, TargetFormat::X8R8G8B8, 0);
    DrawCall c = cv.Call();
    // Starts at column 2, row 3 and is 3 wide and 2 high, so columns 2 to 4 and rows 3 to 4 may be
    // written. The triangle reaches to x + y = 20 and covers the whole canvas, which leaves the
    // viewport as the only limit.
    c.viewport = {2, 3, 3, 2};
    Draw(c, {V(-10, -10, kRed), V(30, -10, kRed), V(-10, 30, kRed)});
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(cv.Pixel(x, y) == kRed, x >= 2 && x < 5 && y >= 3 && y < 5) << x << "," << y;
    EXPECT_TRUE(cv.GuardsIntact());
}

// The mode names the winding that is dropped, judged on screen with y pointing down. The same
// three points are drawn in both orders, so coverage is the same and only the winding differs.
TEST_P(Exact, CullModesAndStripWinding) {
    struct Case {
        uint32_t mode;
        bool cwDrawn, ccwDrawn;
    } cases[] = {{cull::None, true, true}, {cull::CW, false, true}, {cull::CCW, true, false}};
    for (const Case& k : cases) {
        Canvas cv(4, 4, TargetFormat::X8R8G8B8, 0);
        DrawCall c = cv.Call();
        c.states.cullMode = k.mode;
        // Clockwise on screen: right along the top, then down-left.
        Draw(c, {V(0, 0, kRed), V(4, 0, kRed), V(0, 4, kRed)});
        EXPECT_EQ(cv.Pixel(1, 1) == kRed, k.cwDrawn) << k.mode;
        // Without this the red left by the first triangle would be counted for the second.
        cv.Clear(0);
        Draw(c, {V(0, 0, kRed), V(0, 4, kRed), V(4, 0, kRed)});
        EXPECT_EQ(cv.Pixel(1, 1) == kRed, k.ccwDrawn) << k.mode;
        // A strip whose odd triangle is reversed: both halves face the same way.
        cv.Clear(0);
        // Taken as they stand, vertices 1, 2, 3 run counter-clockwise while 0, 1, 2 run clockwise.
        // Unless the rasteriser allows for that, culling would drop one half and keep the other,
        // giving neither 16 pixels nor 0.
        Draw(c, {V(0, 0, kRed), V(4, 0, kRed), V(0, 4, kRed), V(4, 4, kRed)},
             Primitive::TriangleStrip);
        EXPECT_EQ(Where(cv, kRed).size(), k.cwDrawn ? 16u : 0u) << k.mode;
    }
}

TEST_P(Exact, OutOfRangeIndexDrawsNothing) {
    Canvas cv(4, 4, TargetFormat::X8R8G8B8, 0);
    // Index 3 has no vertex behind it, as there are three. The first triangle is valid on its own,
    // but the call must be refused as a whole, before any pixel is written.
    std::vector<uint16_t> idx = {0, 1, 2, 0, 2, 3};
    EXPECT_EQ(Draw(cv.Call(), {V(0, 0, kRed), V(4, 0, kRed), V(0, 4, kRed)},
                   Primitive::TriangleList, &idx),
              DrawResult::OutOfRange);
    EXPECT_TRUE(Where(cv, kRed).empty());
    DrawCall c = cv.Call();
    c.primitive = Primitive(2); // a line list
    // Goes to the rasteriser directly, because the fixture's Draw would overwrite the primitive.
    EXPECT_EQ(dev->Draw(c), DrawResult::InvalidPrimitive);
}

TEST_P(Exact, OutOfRangeIndexIsRefusedUnderAStateMarkSeenBefore) {
    // A state mark lets the rasteriser keep what it made of the state; the
    // indices of each call are still checked (unless the call says its
    // caller did).
    Canvas cv(4, 4, TargetFormat::X8R8G8B8, 0);
    DrawCall c = cv.Call();
    c.stateMark = 7;
    const std::vector<Vertex> v = {V(0, 0, kRed), V(4, 0, kRed), V(0, 4, kRed)};
    // Three equal indices make a triangle without area: the call succeeds and so makes mark 7
    // known, yet leaves the canvas empty. Any red found after the refused call must then have come
    // from that call.
    std::vector<uint16_t> nothing = {0, 0, 0}, bad = {0, 1, 3};
    EXPECT_EQ(Draw(c, v, Primitive::TriangleList, &nothing), DrawResult::Ok);
    EXPECT_EQ(Draw(c, v, Primitive::TriangleList, &bad), DrawResult::OutOfRange);
    EXPECT_TRUE(Where(cv, kRed).empty());
    std::vector<uint16_t> good = {0, 1, 2};
    EXPECT_EQ(Draw(c, v, Primitive::TriangleList, &good), DrawResult::Ok);
    EXPECT_FALSE(Where(cv, kRed).empty());
}

TEST_P(Exact, DrawAgainDrawsAsDrawUnderTheMarkLastDrawn) {
    // DrawAgain draws under the state of the last call Draw returned Ok for,
    // also when that state draws nothing (an empty viewport, a depth test
    // that never passes) right after one that drew, and when a new mark
    // keeps the state. The same calls drawn by Draw alone give each picture.
    enum Kind { Opaque, EmptyViewport, DepthNever, Added };
    // The order puts states that draw nothing directly after ones that draw, and the reverse.
    // Marks 5 and 6 carry the same state under different marks.
    const struct {
        uint64_t mark;
        Kind kind;
    } kSteps[] = {{1, Opaque},     {2, EmptyViewport}, {3, Added}, {4, DepthNever},
                  {5, Opaque},     {6, Opaque},        {7, Added}, {8, EmptyViewport},
                  {9, DepthNever}, {10, Added}};
    Canvas again(24, 24), plain(24, 24);
    again.Clear(0xff000000);
    plain.Clear(0xff000000);
    // A second rasteriser of the same device draws the comparison picture, so nothing kept by the
    // one under test can reach it.
    const std::unique_ptr<Rasteriser> byDraw = Make(GetParam());
    // Sets the primitive itself, since this test calls the rasterisers without the fixture's Draw.
    // The range check can be waived because each call is given exactly the three vertices of its
    // one triangle.
    auto call = [](const Canvas& cv, Kind kind) {
        DrawCall c = cv.Call();
        if (kind == EmptyViewport)
            c.viewport.width = 0;
        if (kind == DepthNever)
            c.states.zFunc = cmp::Never;
        if (kind == Added) {
            c.states.alphaBlendEnable = 1;
            c.states.srcBlend = blend::One;
            c.states.destBlend = blend::One;
        }
        c.primitive = Primitive::TriangleList;
        c.rangesChecked = true;
        return c;
    };
    int drawn = 0;
    for (const auto& step : kSteps) {
        DrawCall a = call(again, step.kind), b = call(plain, step.kind);
        a.stateMark = step.mark;
        // The first triangle of a step goes through Draw, which establishes the state, and the
        // next two through DrawAgain. The counter runs on across the steps, 30 draws in all, so
        // that each has its own place, depth and colour.
        for (int k = 0; k < 3; ++k, ++drawn) {
            const float x = float(drawn % 5) * 3.0f, y = float(drawn % 7) * 2.0f;
            // Each triangle is nearer than the one before, from 0.95 down to 0.08, so a
            // less-or-equal test does not hide later ones behind earlier ones.
            const float z = 0.95f - 0.03f * float(drawn);
            // The channels grow without carrying into each other: at the last draw, 29, blue is
            // 0x30 + 29 * 7 = 251.
            const uint32_t colour = 0xff102030u + uint32_t(drawn) * 0x00030507u;
            const std::vector<Vertex> v = {V(x, y, colour, z), V(x + 9, y + 1, colour, z),
                                           V(x + 2, y + 8, colour, z)};
            a.vertices = b.vertices = v.data();
            a.vertexCount = b.vertexCount = 3;
            EXPECT_EQ(k == 0 ? dev->Draw(a) : dev->DrawAgain(a), DrawResult::Ok);
            EXPECT_EQ(byDraw->Draw(b), DrawResult::Ok);
            // Both have to finish here, as the vertices they were given go out of scope at the end
            // of this pass.
            dev->Flush();
            byDraw->Flush();
        }
        // Compared after every step, so that a failure names the mark at which the pictures first
        // part.
        for (uint32_t y = 0; y < 24; ++y)
            for (uint32_t x = 0; x < 24; ++x)
                ASSERT_EQ(again.Pixel(x, y), plain.Pixel(x, y))
                    << "(" << x << ", " << y << ") after mark " << step.mark;
    }
}

// Each device listed here runs every TEST_P above. The name function makes the device's name part
// of the test's name, so it has to give a distinct name of letters, digits and underscores for
// each one.
INSTANTIATE_TEST_SUITE_P(Devices, Exact,
                         ::testing::Values(Device::Reference, Device::Fast, Device::FastAhead,
                                           Device::FastPortable),
                         [](const auto& info) { return DeviceName(info.param); });

TEST(Indices, EveryIndexAtOrAboveTheLimitIsFound) {
    // Every length up to 40 (the short lists take other loads than the long
    // ones), at an even and an odd address, with one index at or above the
    // limit at each place, or none.
    const struct {
        // 0x7fff and 0x8000 lie on either side of the 16-bit sign bit: a signed comparison would
        // take 0x8000 for a negative number and so for one below the limit. The limits near 0xffff
        // check the top of the range.
        uint32_t limit;
        uint16_t inRange, over; // the largest index below the limit, one at or above it
    } kLimits[] = {{1, 0, 1},
                   {2, 1, 2},
                   {5, 4, 5},
                   {5, 4, 0xffff},
                   {0x8000, 0x7fff, 0x8000},
                   {0xfffe, 0xfffd, 0xfffe},
                   {0xffff, 0xfffe, 0xffff}};
    // Room for 40 indices of two bytes, with space left to start one byte later.
    alignas(16) uint8_t memory[2 * 40 + 2];
    for (const auto& l : kLimits)
        for (uint32_t n = 0; n <= 40; ++n)
            for (size_t offset : {size_t(0), size_t(1)}) {
                // Writes n indices that are all below the limit, except that the one at `place`
                // gets the given value. memcpy is used because at offset 1 the address is not
                // aligned for a uint16_t.
                auto fill = [&](uint32_t place, uint16_t value) {
                    for (uint32_t i = 0; i < n; ++i) {
                        const uint16_t index = i == place ? value : uint16_t(i % l.limit);
                        std::memcpy(memory + offset + 2 * i, &index, sizeof index);
                    }
                    return memory + offset;
                };
                // Place n is never reached, so every index is in range. At n = 0 the list is empty
                // and must pass too.
                EXPECT_TRUE(IndicesBelow(fill(n, 0), n, l.limit)) << n << " below " << l.limit;
                for (uint32_t place = 0; place < n; ++place) {
                    EXPECT_TRUE(IndicesBelow(fill(place, l.inRange), n, l.limit))
                        << n << " indices, " << l.inRange << " at " << place;
                    EXPECT_FALSE(IndicesBelow(fill(place, l.over), n, l.limit))
                        << n << " indices, " << l.over << " at " << place << " of limit " << l.limit
                        << (offset ? ", odd address" : "");
                }
            }
    // No vertices: every index is out of range; 65536 or more: none is.
    const uint16_t some[] = {0, 0xffff, 7};
    EXPECT_FALSE(IndicesBelow(some, 1, 0));
    // An empty list passes even with a limit of 0, as there is no index to refuse.
    EXPECT_TRUE(IndicesBelow(some, 0, 0));
    // The limit needs more than 16 bits here: 0x10000 cut to 16 bits would be 0 and refuse
    // everything. The next line shows that 0xffff itself is refused at a limit of 0xffff.
    EXPECT_TRUE(IndicesBelow(some, 3, 0x10000));
    EXPECT_FALSE(IndicesBelow(some, 3, 0xffff));
}

TEST(Clears, ConvertColourAndKeepStencil) {
    Canvas cv(3, 2, TargetFormat::R5G6B5, 4, 0x00ffffff);
    // Depth starts at 0 under a stencil of 0xab, so the words show separately whether Z was
    // written and whether the stencil survived.
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x)
            cv.depth.SetWord(x, y, 0xab000000);
    // Reaches well past the 3 x 2 surface and must be clipped to it; column 0 lies outside and
    // keeps its old values.
    raster::Rect r{1, 0, 10, 10};
    EXPECT_TRUE(ClearTarget(cv.target, r, 0xff336699));
    EXPECT_TRUE(ClearDepth(cv.zbuf, r, 1.0f));
    EXPECT_EQ(cv.Pixel(0, 0), 0u);
    EXPECT_EQ(cv.Pixel(2, 1), (6u << 11) | (25u << 5) | 19u);
    EXPECT_EQ(cv.Depth(0, 1), 0xab000000u);
    EXPECT_EQ(cv.Depth(1, 1), 0xabffffffu);
    EXPECT_TRUE(cv.GuardsIntact());
    raster::Target bad = cv.target;
    // A row of three 2-byte pixels needs 6 bytes, so a pitch of 2 would make the rows overlap and
    // the clear has to be refused.
    bad.pitch = 2;
    EXPECT_FALSE(ClearTarget(bad, r, 0));
}

// FillRect against a fill worked out byte by byte: every pixel of the
// rectangle holds the value (only the bits outside keep changed), and no byte
// outside it (other pixels, the rows' padding, the memory around) moves.
// Rectangles of many widths and places, at odd addresses too, with pitches
// that leave no gap between the rows and pitches that do.
TEST(Clears, FillRectWritesTheRectangleAndNothingElse) {
    const uint32_t widths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 64, 65, 100};
    for (uint32_t bpp = 1; bpp <= 4; ++bpp)
        for (uint32_t keep : {0u, 0xff00ff00u})
            for (uint32_t width : widths)
                for (uint32_t x0 : {0u, 1u, 3u})
                    for (uint32_t pad : {0u, 5u})
                        for (size_t misalign : {size_t(0), size_t(1), size_t(6)}) {
                            // Without padding the surface ends at the rectangle's right edge, and
                            // with x0 = 0 as well the rows follow each other without a gap.
                            // Otherwise two more pixels and five loose bytes follow in each row,
                            // which the fill must leave alone.
                            const uint32_t surfaceWidth = x0 + width + (pad == 0 ? 0 : 2);
                            const int32_t pitch = int32_t(surfaceWidth * bpp + pad);
                            const uint32_t rows = 4, y0 = 1, y1 = 3;
                            const size_t guard = 40;
                            // The guard on each side catches writes beyond the surface. The
                            // misalignment is taken out of the rear one, which still has at least
                            // 34 bytes.
                            std::vector<uint8_t> mem(guard + size_t(pitch) * rows + guard);
                            // 37 is odd, so any 256 bytes in a row all differ and a byte moved or
                            // overwritten is unlikely to go unnoticed.
                            for (size_t i = 0; i < mem.size(); ++i)
                                mem[i] = uint8_t(i * 37 + 11);
                            std::vector<uint8_t> want = mem;
                            const uint32_t value = 0xa1b2c3d4u;
                            uint8_t* bits = mem.data() + guard + misalign;
                            for (uint32_t y = y0; y < y1; ++y)
                                for (uint32_t x = x0; x < x0 + width; ++x)
                                    for (uint32_t b = 0; b < bpp; ++b) {
                                        uint8_t& w = want[guard + misalign + size_t(y) * pitch +
                                                          size_t(x) * bpp + b];
                                        // Works on one byte of the pixel, lowest first. Bits set
                                        // in keep stay as they were and the rest come from the
                                        // value. With keep 0xff00ff00 and four bytes, bytes 0 and
                                        // 2 become 0xd4 and 0xb2 while 1 and 3 do not change.
                                        const uint32_t k = (keep >> (8 * b)) & 0xff;
                                        w = uint8_t((w & k) | ((value >> (8 * b)) & 0xff & ~k));
                                    }
                            // Cuts value and keep to the pixel's size, for instance to 0xffffff at
                            // three bytes. Four bytes are a case apart because shifting a 32-bit
                            // one by 32 is undefined.
                            const uint32_t wordBits = bpp == 4 ? ~0u : (1u << (8 * bpp)) - 1;
                            FillRect({bits, pitch, bpp, value & wordBits, keep & wordBits}, x0, y0,
                                     x0 + width, y1);
                            ASSERT_EQ(mem, want)
                                << "bpp " << bpp << " keep " << keep << " width " << width << " x0 "
                                << x0 << " pad " << pad << " misalign " << misalign;
                        }
}

// CopyRows against a copy worked out byte by byte: each row's bytes arrive,
// nothing else of the destination (the gaps between rows, the memory around)
// moves, and the source stays as it was. Rows of many lengths, at odd
// addresses, with and without gaps, with pitches alike and unlike.
TEST(Copies, CopyRowsCopiesEachRowAndNothingElse) {
    // The lengths sit on and around 32, 64 and 256, where a copy that works in blocks would change
    // over to handling the remainder.
    const size_t lengths[] = {1, 2, 31, 32, 33, 63, 64, 65, 255, 256, 257, 300, 513};
    const struct { int32_t dstGap, srcGap; } pitches[] = {{0, 0}, {0, 7}, {7, 0}, {3, 3}, {40, 1}};
    for (size_t rowBytes : lengths)
        for (uint32_t rows : {1u, 2u, 3u})
            for (const auto& p : pitches)
                for (size_t misalign : {size_t(0), size_t(3)}) {
                    const int32_t dstPitch = int32_t(rowBytes) + p.dstGap;
                    const int32_t srcPitch = int32_t(rowBytes) + p.srcGap;
                    const size_t guard = 40;
                    // Only the destination is shifted by the misalignment, so the two addresses
                    // also differ in alignment from each other. Both buffers have guard bytes
                    // before the first row and after the last.
                    std::vector<uint8_t> to(2 * guard + size_t(dstPitch) * rows),
                        from(2 * guard + size_t(srcPitch) * rows);
                    for (size_t i = 0; i < to.size(); ++i)
                        to[i] = uint8_t(i * 7 + 1);
                    for (size_t i = 0; i < from.size(); ++i)
                        from[i] = uint8_t(i * 13 + 5);
                    // Kept aside so that a write into the source shows up as well.
                    const std::vector<uint8_t> source = from;
                    std::vector<uint8_t> want = to;
                    for (uint32_t y = 0; y < rows; ++y)
                        for (size_t b = 0; b < rowBytes; ++b)
                            want[guard + misalign + size_t(y) * dstPitch + b] =
                                from[guard + size_t(y) * srcPitch + b];
                    CopyRows(to.data() + guard + misalign, dstPitch, from.data() + guard, srcPitch,
                             rowBytes, rows);
                    ASSERT_EQ(to, want) << rowBytes << " bytes, " << rows << " rows, gaps "
                                        << p.dstGap << " " << p.srcGap << ", misalign " << misalign;
                    ASSERT_EQ(from, source);
                }
}

TEST(Textures, EveryTexelFormatDecodesToArgb) {
    struct Case {
        TexelFormat format;
        uint32_t bytes, texel, argb;
    } cases[] = {
        {TexelFormat::R5G6B5, 2, 0xf800, 0xffff0000},
        {TexelFormat::R5G6B5, 2, 0x07e0, 0xff00ff00},
        {TexelFormat::R5G6B5, 2, 0x8410, 0xff848284}, // 16, 32, 16 expanded by bit replication
        {TexelFormat::X1R5G5B5, 2, 0x001f, 0xff0000ff},
        {TexelFormat::X1R5G5B5, 2, 0x0000, 0xff000000}, // X bit ignored: opaque
        {TexelFormat::A1R5G5B5, 2, 0x7c00, 0x00ff0000}, // alpha bit clear: transparent
        {TexelFormat::A1R5G5B5, 2, 0x83e0, 0xff00ff00},
        {TexelFormat::A4R4G4B4, 2, 0x8f0a, 0x88ff00aa},
        {TexelFormat::X4R4G4B4, 2, 0x0f0a, 0xffff00aa},
        {TexelFormat::R8G8B8, 3, 0x123456, 0xff123456},
        {TexelFormat::X8R8G8B8, 4, 0x00123456, 0xff123456},
        {TexelFormat::A8R8G8B8, 4, 0x80123456, 0x80123456},
    };
    for (const Case& k : cases) {
        // A 3 x 2 texture with a padded pitch; the texel under test at (2, 1).
        const int32_t pitch = int32_t(3 * k.bytes + 5);
        // Everything but the texel under test is 0xee, including the padding, so a wrong pitch or
        // texel size reads a value that does not match. The texel's low bytes are copied in, which
        // takes a little-endian machine for granted.
        std::vector<uint8_t> mem(size_t(pitch) * 2, 0xee);
        std::memcpy(mem.data() + pitch + 2 * k.bytes, &k.texel, k.bytes);
        TextureSource src{mem.data(), pitch, 3, 2, k.format};
        TextureImage img;
        ASSERT_TRUE(img.Decode(src));
        EXPECT_EQ(img.Texel(2, 1), k.argb) << int(k.format) << " " << std::hex << k.texel;
        EXPECT_EQ(img.WidthMask(), 0u); // 3 is not a power of two
        EXPECT_EQ(img.HeightMask(), 1u);
    }
    // Unusable descriptions decode to nothing.
    uint32_t px = 0;
    TextureImage img;
    // In turn: no memory, a pitch shorter than one row, no width, and a width of 8192. The last
    // must be turned down before any texel is read, because only one pixel stands behind the
    // pointer.
    EXPECT_FALSE(img.Decode(TextureSource{nullptr, 4, 1, 1, TexelFormat::A8R8G8B8}));
    EXPECT_FALSE(img.Decode(TextureSource{&px, 2, 1, 1, TexelFormat::A8R8G8B8}));
    EXPECT_FALSE(img.Decode(TextureSource{&px, 4, 0, 1, TexelFormat::A8R8G8B8}));
    EXPECT_FALSE(img.Decode(TextureSource{&px, 4 * 8192, 8192, 1, TexelFormat::A8R8G8B8}));
    EXPECT_TRUE(img.Empty());
    // The cache decodes again only when the version moves.
    TextureCache cache;
    px = 0xff0000ff;
    const TextureSource one{&px, 4, 1, 1, TexelFormat::A8R8G8B8};
    // An empty cache counts as stale for whatever version it is asked about. Stale only answers;
    // it is Get that decodes and remembers the version.
    EXPECT_TRUE(cache.Stale(1));
    EXPECT_EQ(cache.Get(one, 1)->Texel(0, 0), 0xff0000ffu);
    EXPECT_FALSE(cache.Stale(1));
    EXPECT_TRUE(cache.Stale(2));
    // The memory changes while the version does not, so the next Get must still return the old
    // blue. Asking with version 2 brings in the red.
    px = 0xffff0000;
    EXPECT_EQ(cache.Get(one, 1)->Texel(0, 0), 0xff0000ffu);
    EXPECT_EQ(cache.Get(one, 2)->Texel(0, 0), 0xffff0000u);
    // A source that cannot be decoded gives a null pointer and not the image from the version
    // before.
    EXPECT_EQ(cache.Get(TextureSource{}, 3), nullptr);
}

// The table checks the conversion itself: depths outside 0..1 are clamped, and values round rather
// than being cut off. 0.3 at 16 bits is 19660.5, so 19661 is expected where cutting would give
// 19660.
TEST(DepthValues, ClearAndDrawStoreTheSameValue) {
    struct Case {
        float z;
        int bits;
        uint32_t stored;
    } cases[] = {
        {0.0f, 16, 0},     {1.0f, 16, 0xffff},     {2.0f, 16, 0xffff},   {-1.0f, 16, 0},
        {0.3f, 16, 19661}, {0.5f, 24, 0x800000},   {1.0f, 24, 0xffffff}, {1.0f, 32, 0xffffffff},
        {0.0f, 32, 0},     {0.5f, 32, 0x80000002}, {0.3f, 24, 5033165},  {1.0f, 31, 0x7fffffff},
    };
    for (const Case& k : cases)
        EXPECT_EQ(StoredDepth(k.z, k.bits), k.stored) << k.z << " at " << k.bits;
    // A triangle at constant depth stores what a clear to that depth stores,
    // so EQUAL passes against it, in every layout.
    struct Layout {
        uint32_t bytes, mask;
    } layouts[] = {{2, 0xffff}, {4, 0x00ffffff}, {4, 0xffffff00}, {4, 0xffffffff}, {3, 0xffffff}};
    // This test is not parameterised, so it goes through the devices itself; one added to the
    // instantiation above has to be added here too.
    for (Device d : {Device::Reference, Device::Fast, Device::FastAhead, Device::FastPortable})
        for (const Layout& l : layouts)
            for (float z : {0.3f, 0.5f, 0.71828f}) {
                Canvas cv(4, 4, TargetFormat::X8R8G8B8, l.bytes, l.mask);
                cv.Clear(0xff000000, z);
                DrawCall c = cv.Call();
                // With EQUAL a difference in the lowest bit between the cleared depth and the
                // drawn one leaves the pixel black. 0.3 and 0.71828 have no exact binary form, so
                // the two paths must round them alike.
                c.states.zFunc = cmp::Equal;
                std::vector<Vertex> v = {V(0, 0, kRed, z), V(4, 0, kRed, z), V(0, 4, kRed, z)};
                c.vertices = v.data();
                c.vertexCount = 3;
                auto r = Make(d);
                r->Draw(c);
                r->Flush();
                EXPECT_EQ(cv.Pixel(1, 1), kRed) << d << " " << l.mask << " " << z;
            }
}

} // namespace
