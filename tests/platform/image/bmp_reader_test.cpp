/*
 * Checks the bitmap reader against files built in memory, both those it must decode and those it
 * must refuse. Two table functions, AcceptedCases and RefusedCases, produce named byte vectors,
 * and one test loops over each table. Most entries start from the same 3 x 2 picture, packed by
 * Parts or Paletted and then altered in one respect, either in the BmpParts before building or in
 * the finished bytes. The remaining tests cover stored row order, palette lookups, packed DIBs
 * without a file header, null input and the size limit.
 */
#include "platform/image/bmp_reader.h"
#include "tests/platform/image/bmp_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::image::Dib;
using platform::image::ReadBmpFile;
using platform::image::ReadPackedDib;
using testbmp::BmpParts;
using testbmp::BuildBmp;
using testbmp::BuildPackedDib;
using testbmp::PackRows;

namespace {

// The test picture: 3 x 2 (odd width, so every depth pads its rows), top-down.
constexpr int32_t kW = 3, kH = 2;
// Alpha is 0xFF throughout, which is what the reader must report for formats that carry no alpha.
const std::vector<uint32_t> kPicture = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                        0xFFFFFFFF, 0xFF000000, 0xFF804020};
// A palette holding the picture's colours, and the picture as indices into it.
const std::vector<uint32_t> kPalette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x804020};
const std::vector<uint32_t> kIndices = {1, 2, 3, 4, 0, 5};

// The picture without its alpha byte. withPad puts 0x7F there instead, so a reader that took the
// unused byte for alpha would return 0x7F where the tests expect 0xFF.
std::vector<uint32_t> Raw24(bool withPad = false) {
    std::vector<uint32_t> v;
    for (uint32_t c : kPicture)
        v.push_back((c & 0xFFFFFF) | (withPad ? 0x7F000000u : 0));
    return v;
}

// Only the header field gets the negative height; PackRows needs the positive one for its buffer
// size and loop. The sign and the row order have to change together, or the picture comes out
// upside down.
BmpParts Parts(int bpp, std::vector<uint32_t> values, bool topDown = false) {
    BmpParts p;
    p.width = kW;
    p.height = topDown ? -kH : kH;
    p.bpp = static_cast<uint16_t>(bpp);
    p.pixels = PackRows(kW, kH, bpp, values, topDown);
    return p;
}

// A colour count of 0 means a full table, so the palette is padded to 2^bpp entries: 16 at 4 bits,
// 256 at 8. Otherwise the six entries stay as they are, and colorsUsed should be 6 to match the
// bytes written. The filler 0x123456 is not in the picture, so a wrong index shows.
BmpParts Paletted(int bpp, uint32_t colorsUsed, bool topDown = false) {
    BmpParts p = Parts(bpp, kIndices, topDown);
    p.palette = kPalette;
    p.colorsUsed = colorsUsed;
    if (colorsUsed == 0)
        p.palette.resize(1u << bpp, 0x123456);
    return p;
}

// One file that must decode. bpp is kept beside the bytes so that the test can work out the
// expected depth and stride without parsing the file.
struct Accepted {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<uint32_t> expected; // top-down ARGB
    uint16_t bpp;
};

std::vector<Accepted> AcceptedCases() {
    std::vector<Accepted> cases;
    // Builds the file at once, so the blocks below can go on changing the same BmpParts and add it
    // again without affecting earlier cases.
    auto add = [&](const char* name, const BmpParts& p, std::vector<uint32_t> expected) {
        cases.push_back({name, BuildBmp(p), std::move(expected), p.bpp});
    };

    // 1 bit: a two-colour picture.
    {
        // The rows 1 0 1 and 0 1 1 pack to 0xA0 and 0x60, each followed by three padding bytes.
        // colorsUsed stays 0, which at 1 bit promises exactly the two colours given.
        BmpParts p = Parts(1, {1, 0, 1, 0, 1, 1});
        p.palette = {0x000000, 0xFFFFFF};
        add("1bpp", p, {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF});
    }
    add("4bpp short palette", Paletted(4, 6), kPicture);
    add("4bpp full palette", Paletted(4, 0), kPicture);
    add("8bpp short palette", Paletted(8, 6), kPicture);
    add("8bpp full palette", Paletted(8, 0), kPicture);
    add("8bpp top-down", Paletted(8, 6, true), kPicture);
    add("24bpp", Parts(24, Raw24()), kPicture);
    add("24bpp top-down", Parts(24, Raw24(), true), kPicture);
    {
        BmpParts p = Parts(32, Raw24(true));
        add("32bpp BI_RGB ignores the fourth byte", p, kPicture);
    }
    // 16 bits, 5-5-5 by default: 31 -> 255, 16 -> 132, 0 -> 0.
    const std::vector<uint32_t> v555 = {0x7C00, 0x03E0, 0x001F, 0x7FFF, 0x0000, 0x4000 | 0x0200};
    // The last pixel, 0x4200, has red 16, green 16 and blue 0. 16 * 255 / 31 is 131.6, so both
    // channels come out as 0x84, where a plain shift by three would give 0x80.
    const std::vector<uint32_t> e555 = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                        0xFFFFFFFF, 0xFF000000, 0xFF848400};
    add("16bpp BI_RGB 5-5-5", Parts(16, v555), e555);
    // 5-6-5 through bit fields: 6-bit 32 -> 130.
    const std::vector<uint32_t> v565 = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x0400};
    // 0x0400 is green 32 of 63: 32 * 255 / 63 is 129.5, expected as 0x82.
    const std::vector<uint32_t> e565 = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                        0xFFFFFFFF, 0xFF000000, 0xFF008200};
    {
        BmpParts p = Parts(16, v565);
        p.compression = 3;
        p.masks = {0xF800, 0x07E0, 0x001F};
        add("16bpp bitfields 5-6-5 after an info header", p, e565);
        // The same three masks now fall inside the header, at the same file offset as before. Only
        // the declared header size differs, so the reader must not expect another set after the
        // header.
        p.headerSize = 52;
        add("16bpp bitfields 5-6-5 in a V2 header", p, e565);
        // The fourth mask word is written as 0 because only three masks are given. An empty alpha
        // mask must still yield opaque pixels.
        p.headerSize = 56;
        add("16bpp bitfields 5-6-5 in a V3 header", p, e565);
        // The header and the pixels are changed together; the 56-byte header from the previous
        // case is still in place.
        p.height = -kH;
        p.pixels = PackRows(kW, kH, 16, v565, true);
        add("16bpp bitfields top-down", p, e565);
    }
    {
        // 32 bits with alpha, V4 header.
        std::vector<uint32_t> v;
        std::vector<uint32_t> e;
        for (size_t i = 0; i < kPicture.size(); ++i) {
            // Alphas 0, 40, 80, 120, 160 and 200. The first shows that a zero alpha is returned as
            // it is when the file has an alpha mask, and not turned opaque.
            uint32_t a = static_cast<uint32_t>(i * 40);
            v.push_back((kPicture[i] & 0xFFFFFF) | (a << 24));
            e.push_back((kPicture[i] & 0xFFFFFF) | (a << 24));
        }
        BmpParts p = Parts(32, v);
        p.headerSize = 108;
        p.compression = 3;
        p.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        add("32bpp bitfields with alpha, V4 header", p, e);
        p.headerSize = 124;
        add("32bpp bitfields with alpha, V5 header", p, e);
    }
    {
        // Bytes in R, G, B, X order.
        std::vector<uint32_t> v;
        // Swaps red and blue: 0x804020 becomes 0x204080, stored as the bytes 80 40 20 00. With no
        // alpha mask, the zero fourth byte must not make the pixel transparent.
        for (uint32_t c : kPicture)
            v.push_back(((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16));
        BmpParts p = Parts(32, v);
        p.compression = 3;
        p.masks = {0xFF, 0xFF00, 0xFF0000};
        add("32bpp bitfields, red in the low byte", p, kPicture);
    }
    {
        BmpParts p = Parts(24, Raw24());
        // The words past byte 40 are zeros here. Without bit-field compression the zero masks must
        // not be used or refused.
        p.headerSize = 124;
        add("24bpp V5 header", p, kPicture);
        p.headerSize = 12;
        add("24bpp core header", p, kPicture);
    }
    {
        // A core header has no field for the number of colours, so the table must be the full 256
        // entries. At 3 bytes each the pixels start at 14 + 12 + 768 = 794; reading 4-byte entries
        // would miss them.
        BmpParts p = Paletted(8, 0);
        p.headerSize = 12;
        add("8bpp core header, 3-byte palette", p, kPicture);
    }
    {
        BmpParts p = Parts(24, Raw24());
        // The headers end at 54 and the pixels start at 64, so the offset in the file header has
        // to be followed.
        p.offBits = 14 + 40 + 10;
        add("24bpp with a gap before the pixels", p, kPicture);
    }
    {
        // Writers that get bfSize and biSizeImage wrong are common; neither is needed.
        BmpParts p = Parts(24, Raw24());
        Accepted a{"24bpp with lying bfSize and biSizeImage", BuildBmp(p), kPicture, 24};
        // bfSize becomes 0xFFFFFFFF. biSizeImage, 20 bytes into the info header, goes from 24 to
        // 0x7F000001.
        a.file[2] = a.file[3] = a.file[4] = a.file[5] = 0xFF;
        a.file[14 + 20] = 0x01;
        a.file[14 + 23] = 0x7F;
        cases.push_back(a);
    }
    return cases;
}

// A fatal assertion ends the whole test, so the cases after a failing one do not run; the trace
// gives the name of the one that failed. The size of dib.bits is asserted before any pixel is
// read, since a short buffer would make the pixel comparisons meaningless. PixelArgb counts y from
// the top whatever the row order in the file.
TEST(BmpReader, DecodesEveryAcceptedVariant) {
    for (const Accepted& c : AcceptedCases()) {
        SCOPED_TRACE(c.name);
        Dib dib;
        std::string error;
        ASSERT_TRUE(ReadBmpFile(c.file.data(), c.file.size(), dib, error)) << error;
        EXPECT_EQ(dib.width, kW);
        EXPECT_EQ(dib.height, kH);
        EXPECT_EQ(dib.bitsPerPixel, c.bpp);
        EXPECT_EQ(dib.stride % 4, 0u);
        EXPECT_EQ(dib.stride, (kW * c.bpp + 31) / 32 * 4);
        ASSERT_EQ(dib.bits.size(), static_cast<size_t>(dib.stride) * kH);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
                EXPECT_EQ(dib.PixelArgb(x, y), c.expected[y * kW + x])
                    << std::hex << "at " << x << "," << y;
    }
}

TEST(BmpReader, KeepsDepthPaletteAndMasksAndStoresRowsBottomUp) {
    // A top-down 24-bit file comes out as the bottom-up rows a DIB section holds.
    BmpParts p = Parts(24, Raw24(), true);
    std::vector<uint8_t> file = BuildBmp(p);
    Dib dib;
    std::string error;
    ASSERT_TRUE(ReadBmpFile(file.data(), file.size(), dib, error)) << error;
    EXPECT_TRUE(dib.topDownSource);
    // The rows in the file ran the other way, so equality here shows that whole rows were
    // reordered and their padding kept.
    EXPECT_EQ(dib.bits, PackRows(kW, kH, 24, Raw24(), false));
    // Bottom row first: white, black, (0x80,0x40,0x20) as B, G, R bytes.
    EXPECT_EQ(dib.bits[0], 0xFF);
    EXPECT_EQ(dib.bits[6], 0x20);
    EXPECT_EQ(dib.bits[8], 0x80);

    BmpParts q = Paletted(4, 6);
    // The same Dib is read into again, so the palette and bits must replace what the 24-bit file
    // left. The rows are already bottom-up and should be stored unchanged, and the palette must
    // hold the six entries given, not sixteen.
    file = BuildBmp(q);
    ASSERT_TRUE(ReadBmpFile(file.data(), file.size(), dib, error)) << error;
    EXPECT_EQ(dib.palette, kPalette);
    EXPECT_EQ(dib.bits, q.pixels);

    BmpParts r = Parts(16, std::vector<uint32_t>(6, 0));
    r.compression = 3;
    r.masks = {0xF800, 0x07E0, 0x001F};
    file = BuildBmp(r);
    ASSERT_TRUE(ReadBmpFile(file.data(), file.size(), dib, error)) << error;
    EXPECT_EQ(dib.compression, 3u);
    EXPECT_EQ(dib.redMask, 0xF800u);
    EXPECT_EQ(dib.greenMask, 0x07E0u);
    EXPECT_EQ(dib.blueMask, 0x001Fu);
    EXPECT_EQ(dib.alphaMask, 0u);
}

TEST(BmpReader, PaletteIndexPastThePaletteReadsBlack) {
    // Rows are 0 1 2 and 3 4 200, with two colours in the table.
    BmpParts p = Parts(8, {0, 1, 2, 3, 4, 200});
    p.palette = {0x112233, 0x445566};
    p.colorsUsed = 2;
    std::vector<uint8_t> file = BuildBmp(p);
    Dib dib;
    std::string error;
    ASSERT_TRUE(ReadBmpFile(file.data(), file.size(), dib, error)) << error;
    EXPECT_EQ(dib.PixelArgb(0, 0), 0xFF112233u);
    EXPECT_EQ(dib.PixelArgb(1, 0), 0xFF445566u);
    // Index 200 gives opaque black. Coordinates outside the picture give 0 instead, alpha
    // included, so the two results can be told apart.
    EXPECT_EQ(dib.PixelArgb(2, 1), 0xFF000000u);
    EXPECT_EQ(dib.PixelArgb(-1, 0), 0u);
    EXPECT_EQ(dib.PixelArgb(0, kH), 0u);
}

TEST(BmpReader, PackedDibPixelsFollowTheColourTable) {
    // A 24-bit DIB may carry an optional colour table; its pixels come after it.
    BmpParts p = Parts(24, Raw24());
    p.colorsUsed = 2;
    p.palette = {0xAAAAAA, 0xBBBBBB};
    // There is no file header to name an offset, so the reader has to work it out: 40 bytes of
    // header plus two 4-byte colours puts the pixels at 48.
    std::vector<uint8_t> dibBytes = BuildPackedDib(p);
    Dib dib;
    std::string error;
    ASSERT_TRUE(ReadPackedDib(dibBytes.data(), dibBytes.size(), dib, error)) << error;
    EXPECT_EQ(dib.PixelArgb(2, 1), 0xFF804020u);
    EXPECT_TRUE(dib.palette.empty());

    // The byte removed is only padding of the last row, yet the full stride is required.
    dibBytes.pop_back();
    EXPECT_FALSE(ReadPackedDib(dibBytes.data(), dibBytes.size(), dib, error));
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;

    // An optional table longer than the data is refused in a packed DIB...
    p.colorsUsed = 0x40000000;
    dibBytes = BuildPackedDib(p);
    EXPECT_FALSE(ReadPackedDib(dibBytes.data(), dibBytes.size(), dib, error));
    EXPECT_NE(error.find("runs past the end"), std::string::npos) << error;
    // ...and skipped in a file, whose header says where the pixels are.
    std::vector<uint8_t> file = BuildBmp(p);
    ASSERT_TRUE(ReadBmpFile(file.data(), file.size(), dib, error)) << error;
    EXPECT_EQ(dib.PixelArgb(2, 1), 0xFF804020u);
}

// One file that must be refused. reason is searched for as a substring, so the rest of the message
// can change freely, but rewording that part breaks the case.
struct Refused {
    const char* name;
    std::vector<uint8_t> file;
    const char* reason; // a part of the message
};

// Overwrites four bytes in place, so at + 4 must not exceed the size. Two-byte fields are patched
// byte by byte instead, to spare their neighbours.
void SetU32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[at + i] = (x >> (8 * i)) & 0xFF;
}

std::vector<Refused> RefusedCases() {
    std::vector<Refused> cases;
    // 78 bytes: 14 of file header, 40 of info header and two 12-byte rows. patched works on a
    // fresh copy each time.
    const std::vector<uint8_t> good = BuildBmp(Parts(24, Raw24()));
    auto patched = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> f = good;
        SetU32(f, at, value);
        return f;
    };
    // Changes the parts before building, so offsets and sizes follow from the change. Use patched
    // when the rest of the file must stay as it was.
    auto with = [](BmpParts p, auto change) {
        change(p);
        return BuildBmp(p);
    };
    // Offsets in the file: 14 plus the position in a 40-byte header, so width is 14 + 4 = 18. The
    // bit depth follows the planes at 28.
    const size_t kWidth = 18, kHeight = 22, kPlanes = 26, kCompression = 30, kColors = 46;

    cases.push_back({"empty", {}, "truncated"});
    cases.push_back({"shorter than the file header", {'B', 'M', 0, 0, 0}, "truncated"});
    // The little-endian value puts 'B', 'A' at the front; its upper half also clears two bytes of
    // bfSize.
    cases.push_back({"bad signature", patched(0, 0x00004142), "signature"});
    // The file header and 16 of the 40 header bytes remain.
    cases.push_back({"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 30),
                     "header truncated"});
    cases.push_back({"unknown header size 64", patched(14, 64), "header size 64"});
    cases.push_back({"header size 0", patched(14, 0), "header size 0"});
    {
        std::vector<uint8_t> f = good;
        f[kPlanes] = 2;
        cases.push_back({"two planes", f, "plane count 2"});
    }
    for (uint32_t bpp : {0u, 2u, 48u, 0xFFFFu}) {
        std::vector<uint8_t> f = good;
        f[kPlanes + 2] = bpp & 0xFF;
        f[kPlanes + 3] = bpp >> 8;
        cases.push_back({"bad bit depth", f, "unsupported bit depth"});
    }
    cases.push_back({"RLE8", with(Paletted(8, 6), [](BmpParts& p) { p.compression = 1; }), "RLE"});
    cases.push_back({"RLE4", with(Paletted(4, 6), [](BmpParts& p) { p.compression = 2; }), "RLE"});
    cases.push_back({"JPEG", patched(kCompression, 4), "JPEG"});
    cases.push_back({"PNG", patched(kCompression, 5), "PNG"});
    cases.push_back({"alpha bit fields", patched(kCompression, 6), "ALPHABITFIELDS"});
    cases.push_back({"unknown compression", patched(kCompression, 99), "unknown compression 99"});
    cases.push_back({"bit fields at 24 bits",
                     with(Parts(24, Raw24()),
                          [](BmpParts& p) {
                              p.compression = 3;
                              p.masks = {0xFF0000, 0xFF00, 0xFF};
                          }),
                     "BI_BITFIELDS needs"});
    cases.push_back({"zero width", patched(kWidth, 0), "width"});
    cases.push_back({"negative width", patched(kWidth, static_cast<uint32_t>(-3)), "width"});
    cases.push_back({"zero height", patched(kHeight, 0), "height 0"});
    cases.push_back({"width over the limit", patched(kWidth, 16385), "exceed the limit"});
    cases.push_back({"height over the limit", patched(kHeight, 1u << 30), "exceed the limit"});
    cases.push_back({"top-down height over the limit",
                     patched(kHeight, static_cast<uint32_t>(-16385)), "exceed the limit"});
    // The most negative 32-bit value has no positive counterpart in 32 bits, so the height cannot
    // simply be negated before the limit is checked.
    cases.push_back({"most negative height", patched(kHeight, 0x80000000u), "exceed the limit"});
    {
        // Each side is exactly at the limit, but 16384 * 16384 * 4 is 2^30 bytes, so the total
        // needs its own check.
        std::vector<uint8_t> f = patched(kWidth, 16384);
        SetU32(f, kHeight, 16384);
        f[kPlanes + 2] = 32;
        cases.push_back({"pixel bytes over the cap", f, "more than the limit"});
    }
    {
        std::vector<uint8_t> f = patched(kWidth, 16384);
        SetU32(f, kHeight, 16384);
        // Both faults apply, and the expected reason shows that the cap is tested before the
        // length of the data.
        cases.push_back({"large and truncated", f, "more than the limit"});
        // 4000 * 3 bytes a row times 4000 rows is 48,000,000, under the cap, so this time the
        // missing data is the reason.
        SetU32(f, kWidth, 4000);
        SetU32(f, kHeight, 4000);
        cases.push_back({"claims 48 MB, holds 18 bytes", f, "truncated"});
    }
    // The pixels are zeros, so the masks alone decide the outcome.
    auto bitfields16 = [&](std::vector<uint32_t> masks) {
        return with(Parts(16, std::vector<uint32_t>(6, 0)), [&](BmpParts& p) {
            p.compression = 3;
            p.masks = masks;
        });
    };
    // Red and green share bit 11.
    cases.push_back({"overlapping masks", bitfields16({0xF800, 0x0FE0, 0x001F}), "overlap"});
    // Red has bit 0 apart from its run at 11 to 15. Blue gives that bit up, so the masks do not
    // overlap and the gap is the only thing to report.
    cases.push_back({"split mask", bitfields16({0xF801, 0x07E0, 0x001E}), "not contiguous"});
    cases.push_back(
        {"mask wider than the pixel", bitfields16({0x1F800, 0x07E0, 0x001F}), "outside 16 bits"});
    cases.push_back({"empty masks", bitfields16({0, 0, 0}), "all empty"});
    {
        std::vector<uint8_t> f = bitfields16({0xF800, 0x07E0, 0x001F});
        // Leaves one and a half of the three masks, while the pixel offset still names 66, where
        // they would have ended.
        f.resize(14 + 40 + 6);
        SetU32(f, 10, 14 + 40 + 12);
        cases.push_back({"masks cut short", f, "bit masks truncated"});
    }
    cases.push_back({"more colours than the depth allows",
                     with(Paletted(8, 6), [](BmpParts& p) { p.colorsUsed = 257; }), "exceeds"});
    {
        // 256 colours promised, the file ends after two.
        BmpParts p = Paletted(8, 6);
        // A count of 0 at 8 bits promises 256 * 4 = 1024 bytes of table; only 8 follow the header.
        p.colorsUsed = 0;
        p.palette = {0, 0};
        p.pixels.clear();
        cases.push_back({"palette pointing past the end", BuildBmp(p), "runs past the end"});
        std::vector<uint8_t> f = BuildBmp(Paletted(8, 0));
        SetU32(f, kColors, 0xFFFFFFFF);
        cases.push_back({"colour count 0xFFFFFFFF", f, "exceeds"});
    }
    cases.push_back({"pixel offset inside the file header", patched(10, 4), "file header"});
    cases.push_back({"pixel offset inside the info header", patched(10, 20), "inside the headers"});
    {
        std::vector<uint8_t> f = BuildBmp(Paletted(8, 6));
        // The six colours end at 14 + 40 + 24 = 78, so 62 falls after the second.
        SetU32(f, 10, 14 + 40 + 8);
        cases.push_back({"pixel offset inside the palette", f, "inside the headers"});
    }
    cases.push_back({"pixel offset past the end", patched(10, 5000), "truncated"});
    // Adding a length to this offset in 32 bits would wrap round to a small number and seem to
    // fit.
    cases.push_back({"pixel offset 0xFFFFFFFF", patched(10, 0xFFFFFFFF), "truncated"});
    cases.push_back(
        {"pixels one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated"});
    {
        BmpParts p = Parts(24, Raw24());
        p.headerSize = 12;
        p.bpp = 32;
        cases.push_back({"32 bits in a core header", BuildBmp(p), "core header"});
    }
    return cases;
}

TEST(BmpReader, RefusesBadInputWithAReason) {
    for (const Refused& c : RefusedCases()) {
        SCOPED_TRACE(c.name);
        Dib dib;
        // A stale width set beforehand, to prove that a refused read clears the caller's Dib
        // instead of leaving old values in it.
        dib.width = 99;
        std::string error;
        EXPECT_FALSE(ReadBmpFile(c.file.data(), c.file.size(), dib, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << "message: " << error;
        EXPECT_EQ(dib.width, 0);
        EXPECT_TRUE(dib.bits.empty());
    }
}

TEST(BmpReader, RefusesNullData) {
    Dib dib;
    std::string error;
    // The length is not zero, so the pointer itself has to be checked.
    EXPECT_FALSE(ReadBmpFile(nullptr, 100, dib, error));
    EXPECT_FALSE(ReadPackedDib(nullptr, 100, dib, error));
}

TEST(BmpReader, AcceptsTheLargestAllowedDimensions) {
    // 16384 x 1 at 8 bits: the limit itself is allowed.
    BmpParts p;
    p.width = 16384;
    p.height = 1;
    p.bpp = 8;
    p.palette = {0x000000, 0xFFFFFF};
    p.colorsUsed = 2;
    // A row of 16384 bytes is already a multiple of four, so the pixels need no padding and can be
    // filled in directly.
    p.pixels.assign(16384, 1);
    std::vector<uint8_t> file = BuildBmp(p);
    Dib dib;
    std::string error;
    ASSERT_TRUE(ReadBmpFile(file.data(), file.size(), dib, error)) << error;
    EXPECT_EQ(dib.PixelArgb(16383, 0), 0xFFFFFFFFu);
}

} // namespace
