// The bitmap writer, read back with the program's own reader: every depth it
// writes, widths on each side of the row padding, and what it refuses.
#include "platform/image/bmp_reader.h"
#include "platform/image/bmp_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

using namespace platform::image;

// Red varies with the column, green with the row and blue with both, so swapped channels or
// misplaced rows change the result. Alpha varies too: its sum may pass 255, as at x = 7 (0x10 +
// 259), and the shift by 24 drops the excess bits.
std::vector<uint32_t> Picture(uint32_t width, uint32_t height) {
    std::vector<uint32_t> argb(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            argb[y * width + x] = (0x10u + 37u * x + 11u * y) << 24 | (x * 53u & 0xFFu) << 16 |
                                  (y * 71u & 0xFFu) << 8 | ((x ^ y) * 29u & 0xFFu);
    return argb;
}

TEST(BmpWriter, WhatItWritesReadsBackPixelForPixel) {
    // At 24 bits, widths 1, 2, 3 and 4 need 1, 2, 3 and 0 bytes of padding. At 32 bits no row
    // needs any.
    const uint32_t sizes[][2] = {{1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 7}, {17, 9}};
    for (uint16_t bpp : {uint16_t{24}, uint16_t{32}}) {
        for (const auto& size : sizes) {
            const uint32_t width = size[0], height = size[1];
            SCOPED_TRACE(std::to_string(bpp) + " bpp " + std::to_string(width) + "x" +
                         std::to_string(height));
            const std::vector<uint32_t> argb = Picture(width, height);
            const std::vector<uint8_t> file = EncodeBmp(width, height, bpp, argb);
            // An exact size, so missing or extra padding fails here before the reader is involved.
            // 3 x 2 at 24 bits takes two rows of 12 bytes after the headers.
            ASSERT_EQ(file.size(), kBmpHeadersSize + BmpRowBytes(width, bpp) * height);
            Dib dib;
            std::string error;
            ASSERT_TRUE(ReadBmpFile(file.data(), file.size(), dib, error)) << error;
            EXPECT_EQ(dib.width, static_cast<int32_t>(width));
            EXPECT_EQ(dib.height, static_cast<int32_t>(height));
            EXPECT_EQ(dib.bitsPerPixel, bpp);
            EXPECT_FALSE(dib.topDownSource);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    // A BI_RGB file has no alpha channel the reader knows of.
                    const uint32_t expected = argb[y * width + x] | 0xFF000000u;
                    ASSERT_EQ(expected,
                              dib.PixelArgb(static_cast<int32_t>(x), static_cast<int32_t>(y)))
                        << x << "," << y;
                }
            if (bpp == 32) {
                // The alpha byte is stored as given (the top byte of each pixel).
                EXPECT_EQ(argb[(height - 1) * width] >> 24, file[kBmpHeadersSize + 3]);
            }
        }
    }
}

// The limits match the reader's: 16384 is the largest side it accepts, so 16385 is refused when
// writing as well.
TEST(BmpWriter, RefusesWhatItCannotWriteReadably) {
    const struct {
        const char* name;
        uint32_t width, height;
        uint16_t bpp;
    } cases[] = {
        {"16 bits per pixel", 4, 4, 16},    {"8 bits per pixel", 4, 4, 8},
        {"no columns", 0, 4, 24},           {"no rows", 4, 0, 24},
        {"too wide to read", 16385, 1, 24}, {"too tall to read", 1, 16385, 32},
    };
    for (const auto& c : cases) {
        // Zeroed first, so that a 'B' left in the first byte by a refused call would show.
        uint8_t headers[kBmpHeadersSize] = {};
        EXPECT_FALSE(BmpHeaders(c.width, c.height, c.bpp, headers)) << c.name;
        EXPECT_EQ(0, headers[0]) << c.name << ": nothing written";
        // 64 pixels are more than a 4 x 4 picture needs, so in the two depth cases the refusal
        // cannot come from a lack of pixels.
        EXPECT_TRUE(EncodeBmp(c.width, c.height, c.bpp, std::vector<uint32_t>(64)).empty())
            << c.name;
    }
    // The size and depth are fine here; 4 x 4 needs 16 pixels and gets one fewer.
    EXPECT_TRUE(EncodeBmp(4, 4, 24, std::vector<uint32_t>(15)).empty()) << "too few pixels";
}

TEST(BmpWriter, WholeFileIsWrittenOrNotAtAll) {
    // The process id keeps test processes running at the same time out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bmp_writer_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::vector<uint8_t> bytes = EncodeBmp(3, 2, 24, Picture(3, 2));
    std::string error;
    const std::string path = (dir / "out.bmp").string();
    ASSERT_TRUE(WriteWholeFile(path, bytes, error)) << error;
    // Binary mode and a raw stream iterator keep the bytes as they are; formatted reading would
    // skip any that look like white space.
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(bytes, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));

    // A path that cannot be opened: a reason, and no file.
    const std::string missing = (dir / "no-such-dir" / "out.bmp").string();
    EXPECT_FALSE(WriteWholeFile(missing, bytes, error));
    // The message has to contain the path, so a user can tell which file failed.
    EXPECT_NE(std::string::npos, error.find(missing)) << error;
    EXPECT_FALSE(std::filesystem::exists(missing));
    // Takes the written file along with the directory.
    std::filesystem::remove_all(dir);
}

} // namespace
