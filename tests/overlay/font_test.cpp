// The compiled-in font: which characters have glyphs, the box layout and its
// fixed positions, the widths, and that every drawn texel of the atlas lies in
// a glyph box as the overlay samples it.
#include "overlay/font.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const GlyphTables& G = OverlayFont.GlyphTable;

const std::string kGlyphs = std::string("\x01\x02\x03\x04") +
                            "!\"$%&'()*+,-./0123456789:;=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ\\_"
                            "abcdefghijklmnopqrstuvwxyz";

int Texels(float value) {
    return static_cast<int>(std::lround(value * 256.0f));
}

struct Box {
    int u, v, w;
};

Box LargeBox(unsigned char c) {
    return {Texels(G.LargeU[c]), Texels(G.LargeV[c]), Texels(G.LargeW[c])};
}
Box SmallBox(unsigned char c) {
    return {Texels(G.SmallU[c]), Texels(G.SmallV[c]), Texels(G.SmallW[c])};
}

} // namespace

TEST(Font, HasEightySevenGlyphsInEachFontAndNoOthers) {
    EXPECT_EQ(kGlyphs.size(), 87u);
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        const bool has = c != 0 && kGlyphs.find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(G.LargeW[c] > 0.0f, has);
        EXPECT_EQ(G.SmallW[c] > 0.0f, has);
        if (!has) {
            EXPECT_EQ(G.LargeU[c], 0.0f);
            EXPECT_EQ(G.LargeV[c], 0.0f);
            EXPECT_EQ(G.SmallU[c], 0.0f);
            EXPECT_EQ(G.SmallV[c], 0.0f);
        }
        // Whole texels, rounded to four decimals.
        for (float value :
             {G.LargeU[c], G.LargeV[c], G.LargeW[c], G.SmallU[c], G.SmallV[c], G.SmallW[c]})
            EXPECT_NEAR(value, std::round(std::round(value * 256.0f) / 256.0 * 1e4) / 1e4, 1e-6);
    }
}

TEST(Font, PlacesTheTellingGlyphsWhereTheLayoutFixesThem) {
    const struct {
        bool large;
        unsigned char c;
        int u, v, w;
    } cases[] = {
        {true, 'A', 1, 136, 24}, {true, 'W', 24, 76, 32},  {true, '0', 1, 226, 17},
        {true, '.', 4, 256, 6},  {true, 1, 151, 76, 23},   {false, 'A', 2, 12, 7},
        {false, 'a', 2, 27, 7},  {false, '%', 129, 42, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.large ? "large " : "small ") + static_cast<char>(c.c));
        const Box b = c.large ? LargeBox(c.c) : SmallBox(c.c);
        EXPECT_EQ(b.u, c.u);
        EXPECT_EQ(b.v, c.v);
        EXPECT_EQ(b.w, c.w);
    }
    // Some widths of each font.
    EXPECT_EQ(LargeBox('m').w, 27);
    EXPECT_EQ(LargeBox('i').w, 6);
    EXPECT_EQ(LargeBox(4).w, 31);
    EXPECT_EQ(SmallBox('M').w, 8);
    EXPECT_EQ(SmallBox('\'').w, 3);
    EXPECT_EQ(SmallBox('x').w, 7);
}

TEST(Font, BandsHoldTheirCharactersWithoutOverlap) {
    const struct {
        bool large;
        int v;
        std::string chars;
    } bands[] = {
        {true, 76, "VWXYZ@\x01\x02\x03\x04"},
        {true, 106, "LMNOPQRSTU"},
        {true, 136, "ABCDEFGHIJK"},
        {true, 166, "nopqrstuvwxyz"},
        {true, 196, "abcdefghijklm"},
        {true, 226, "0123456789_+\\&"},
        {true, 256, ".,\"-():;=*/?!'$%"},
        {false, 12, "ABCDEFGHIJKLMNOPQRSTUVWXYZ@\x01\x02\x03\x04"},
        {false, 27, "abcdefghijklmnopqrstuvwxyz"},
        {false, 42, ".,\"-():;=*/?!'$%0123456789_+\\&"},
    };
    size_t total = 0;
    for (const auto& band : bands) {
        SCOPED_TRACE(band.v);
        total += band.chars.size();
        int right = 0;
        for (char ch : band.chars) {
            const Box b = band.large ? LargeBox(ch) : SmallBox(ch);
            EXPECT_EQ(b.v, band.v) << ch;
            EXPECT_GE(b.u, right) << ch; // left to right, no overlap
            right = b.u + b.w;
            EXPECT_LE(right, 256) << ch;
        }
    }
    EXPECT_EQ(total, 2 * 87u);
    // The emblem's four boxes touch, so its glyphs side by side draw one mark.
    for (unsigned char c = 1; c < 4; ++c) {
        EXPECT_EQ(LargeBox(c).u + LargeBox(c).w, LargeBox(c + 1).u);
        EXPECT_EQ(SmallBox(c).u + SmallBox(c).w, SmallBox(c + 1).u);
    }
}

// The overlay uploads atlas row r + 1 into texture row r and samples a large
// box from v - 1/230 down by 29/255, a small one from v - 0.0001 down by
// 12/255: a large box shows atlas rows v - 29 to v - 1, a small one rows
// v - 11 to v. Every inked texel must lie in such a box, and every glyph
// must have ink.
TEST(Font, EveryInkedTexelLiesInAGlyphBox) {
    std::vector<int> owner(256 * 256, 0);
    for (unsigned char c : kGlyphs) {
        const Box large = LargeBox(c), small = SmallBox(c);
        for (int row = large.v - 29; row <= large.v - 1; ++row)
            for (int x = large.u; x < large.u + large.w; ++x)
                owner[row * 256 + x] = c;
        for (int row = small.v - 11; row <= small.v; ++row)
            for (int x = small.u; x < small.u + small.w; ++x)
                owner[row * 256 + x] = c;
    }
    int stray = 0;
    for (int i = 0; i < 256 * 256; ++i)
        stray += OverlayFont.FontAtlas[i] != 0 && owner[i] == 0;
    EXPECT_EQ(stray, 0);
    // Atlas row 0 is never uploaded and stays empty.
    for (int x = 0; x < 256; ++x)
        EXPECT_EQ(OverlayFont.FontAtlas[x], 0) << x;

    for (unsigned char c : kGlyphs) {
        for (bool large : {true, false}) {
            const Box b = large ? LargeBox(c) : SmallBox(c);
            int ink = 0;
            const int top = large ? b.v - 1 : b.v, rows = large ? 29 : 12;
            for (int row = top; row > top - rows; --row)
                for (int x = b.u; x < b.u + b.w; ++x)
                    ink += OverlayFont.FontAtlas[row * 256 + x] != 0;
            EXPECT_GT(ink, 0) << (large ? "large " : "small ") << static_cast<int>(c);
        }
    }
}
