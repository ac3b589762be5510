/*
 * Tests icon reading, both of a single image in memory and of a whole icon file, on bytes built
 * here rather than loaded from disk. IconDib makes one image with its colour rows and mask, and
 * IcoFile puts such images behind an icon directory. Successful reads are compared with top-down
 * ARGB values, where the mask counts only if the image carries no alpha. For refusals a valid
 * input is cut or altered in one place, so that the error text can be tied to that one defect.
 */
#include "platform/image/bmp_reader.h"
#include "tests/platform/image/bmp_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using platform::image::IconImage;
using platform::image::ReadIconDib;
using platform::image::ReadIconFile;
using testbmp::BmpParts;
using testbmp::BuildPackedDib;
using testbmp::PackRows;

namespace {

// An icon image: colour rows then the AND mask, the header height doubled.
std::vector<uint8_t> IconDib(int32_t size, int bpp, const std::vector<uint32_t>& values,
                             const std::vector<uint32_t>& maskBits,
                             std::vector<uint32_t> palette = {}) {
    BmpParts p;
    p.width = size;
    p.height = 2 * size;
    p.bpp = static_cast<uint16_t>(bpp);
    p.colorsUsed = static_cast<uint32_t>(palette.size());
    p.palette = std::move(palette);
    p.pixels = PackRows(size, size, bpp, values);
    std::vector<uint8_t> mask = PackRows(size, size, 1, maskBits);
    p.pixels.insert(p.pixels.end(), mask.begin(), mask.end());
    return BuildPackedDib(p);
}

// Each pair is a size and the bytes of an image. The directory comes first, a 6-byte header and 16
// bytes per image, so with three images the first one starts at 6 + 16 * 3 = 54.
std::vector<uint8_t> IcoFile(const std::vector<std::pair<int, std::vector<uint8_t>>>& images) {
    std::vector<uint8_t> f = {0, 0, 1, 0, static_cast<uint8_t>(images.size()), 0};
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (const auto& [size, bytes] : images) {
        // Width and height have one byte each, so sizes must stay below 256. The entry states 32
        // bits per pixel whatever the image holds. The byte count and offset are copied in the
        // host's byte order, which must be little-endian to match the format.
        uint8_t e[16] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size), 0, 0, 1, 0, 32, 0};
        uint32_t n = static_cast<uint32_t>(bytes.size());
        std::memcpy(e + 8, &n, 4);
        std::memcpy(e + 12, &offset, 4);
        f.insert(f.end(), e, e + 16);
        offset += n;
    }
    // The images must follow in directory order, because the offsets were summed in that order.
    for (const auto& image : images)
        f.insert(f.end(), image.second.begin(), image.second.end());
    return f;
}

TEST(IconReader, MaskMakesPixelsTransparentUnlessTheImageHasAlpha) {
    // 2 x 2, top-down: red, green / blue, white; the mask hides the top-right pixel.
    const std::vector<uint32_t> rgb = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    const std::vector<uint32_t> mask = {0, 1, 0, 0};
    IconImage image;
    std::string error;

    std::vector<uint8_t> dib = IconDib(2, 24, rgb, mask);
    ASSERT_TRUE(ReadIconDib(dib.data(), dib.size(), image, error)) << error;
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.argb, (std::vector<uint32_t>{0xFFFF0000, 0, 0xFF0000FF, 0xFFFFFFFF}));

    // The same picture through a palette: index 1 is red, 2 green, 3 blue and 0 white, so the
    // expected pixels stay the same.
    dib = IconDib(2, 4, {1, 2, 3, 0}, mask, {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF});
    ASSERT_TRUE(ReadIconDib(dib.data(), dib.size(), image, error)) << error;
    EXPECT_EQ(image.argb, (std::vector<uint32_t>{0xFFFF0000, 0, 0xFF0000FF, 0xFFFFFFFF}));

    // 32 bits with alpha: the alpha byte wins over the mask.
    std::vector<uint32_t> argb = {0x80FF0000, 0xFF00FF00, 0x000000FF, 0x40FFFFFF};
    // The top-right pixel stays opaque green although its mask bit is set, and the bottom-left one
    // keeps alpha 0 although its mask bit is clear.
    dib = IconDib(2, 32, argb, mask);
    ASSERT_TRUE(ReadIconDib(dib.data(), dib.size(), image, error)) << error;
    EXPECT_EQ(image.argb, argb);

    // 32 bits with an all-zero alpha byte: the mask decides.
    dib = IconDib(2, 32, rgb, mask);
    ASSERT_TRUE(ReadIconDib(dib.data(), dib.size(), image, error)) << error;
    EXPECT_EQ(image.argb, (std::vector<uint32_t>{0xFFFF0000, 0, 0xFF0000FF, 0xFFFFFFFF}));
}

TEST(IconReader, RefusesAnImageWithoutItsMask) {
    std::vector<uint8_t> dib = IconDib(2, 24, {0, 0, 0, 0}, {0, 0, 0, 0});
    // A mask row of two 1-bit pixels is padded to 4 bytes, so the two rows take 8 and the colour
    // rows stay whole.
    dib.resize(dib.size() - 8); // both mask rows
    IconImage image;
    std::string error;
    EXPECT_FALSE(ReadIconDib(dib.data(), dib.size(), image, error));
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;
}

TEST(IconReader, ReadsEveryImageOfAnIconFile) {
    std::vector<std::pair<int, std::vector<uint8_t>>> images;
    for (int size : {16, 32, 48})
        images.push_back({size, IconDib(size, 32, std::vector<uint32_t>(size * size, 0xFF102030),
                                        std::vector<uint32_t>(size * size, 0))});
    std::vector<uint8_t> ico = IcoFile(images);
    std::vector<IconImage> out;
    std::string error;
    ASSERT_TRUE(ReadIconFile(ico.data(), ico.size(), out, error)) << error;
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].width, 16);
    EXPECT_EQ(out[1].width, 32);
    EXPECT_EQ(out[2].height, 48);
    EXPECT_EQ(out[2].argb[47 * 48 + 47], 0xFF102030u);
}

TEST(IconReader, RefusesBadIconFiles) {
    auto one = IconDib(16, 24, std::vector<uint32_t>(256, 0), std::vector<uint32_t>(256, 0));
    const std::vector<uint8_t> good = IcoFile({{16, one}});
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* reason;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "truncated"});
    {
        auto f = good;
        f[2] = 2; // a cursor file
        cases.push_back({"cursor type", f, "not an icon file"});
        f = good;
        f[4] = 0;
        cases.push_back({"no images", f, "no images"});
        f = good;
        // 200 entries would need 6 + 16 * 200 = 3206 bytes, more than this file has.
        f[4] = 200;
        cases.push_back({"directory longer than the file", f, "directory of 200 entries"});
        f = good;
        // The only image starts at 22; changing the low byte moves it to 240, so its unchanged
        // length ends 218 bytes past the file.
        f[6 + 12] = 0xF0; // image offset past the end
        cases.push_back({"image past the end", f, "runs past the end"});
        f = good;
        f[6 + 11] = 0x7F; // image byte count huge
        cases.push_back({"huge image size", f, "runs past the end"});
        f = good;
        f[6] = f[7] = 32; // directory says 32 x 32, image is 16 x 16
        cases.push_back({"directory disagrees", f, "directory says 32 x 32"});
        f = good;
        std::memcpy(f.data() + 22, "\x89PNG\r\n\x1a\n", 8);
        cases.push_back({"PNG image", f, "PNG"});
        f = good;
        f[22 + 14] = 7; // the image's bit depth
        cases.push_back({"bad image", f, "icon image 0: unsupported bit depth"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with one element, so the last check proves that a refusal empties the list.
        std::vector<IconImage> out(1);
        std::string error;
        EXPECT_FALSE(ReadIconFile(c.file.data(), c.file.size(), out, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(out.empty());
    }
}

} // namespace
