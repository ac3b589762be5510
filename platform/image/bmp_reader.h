// A reader for Windows bitmap data of our own: BMP files (file header + DIB) and
// packed DIBs as icons store them. It accepts what the system's image loader
// accepts (core, info, V2-V5 headers; bottom-up and top-down rows; 1, 4, 8, 16,
// 24 and 32 bits per pixel; BI_RGB and BI_BITFIELDS) and refuses everything else
// with a reason. It is written to be safe on any input: every size, offset and
// count read from the data is checked against the data's length before use, all
// size arithmetic is done in 64 bits, and nothing is allocated before the bytes it
// will hold are known to be present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::image {

// Compression codes of BITMAPINFOHEADER::biCompression.
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiJpeg = 4;
constexpr uint32_t kBiPng = 5;
constexpr uint32_t kBiAlphaBitfields = 6;

// Header sizes we know.
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kV2HeaderSize = 52;
constexpr uint32_t kV3HeaderSize = 56;
constexpr uint32_t kV4HeaderSize = 108;
constexpr uint32_t kV5HeaderSize = 124;
constexpr uint32_t kFileHeaderSize = 14;

// Limits on what a bitmap may ask us to hold.
constexpr int32_t kMaxDimension = 16384;
constexpr uint64_t kMaxPixelBytes = 256ull << 20;

// A device-independent bitmap in the form a DIB section holds it: the file's
// bit depth, rows bottom-up (row 0 in memory is the bottom row of the picture),
// each row padded to a multiple of 4 bytes. The palette (for 1, 4 and 8 bits) and
// the channel masks (for 16 and 32 bits; also filled in for 24) are kept so the
// pixels can be converted later.
struct Dib {
    int32_t width = 0;
    int32_t height = 0; // always positive
    uint16_t bitsPerPixel = 0;
    uint32_t stride = 0;      // bytes per row, a multiple of 4
    uint32_t compression = 0; // kBiRgb or kBiBitfields, as the data said
    uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;
    std::vector<uint32_t> palette; // entries as 0x00RRGGBB
    std::vector<uint8_t> bits;     // stride * height bytes
    bool topDownSource = false;    // the data stored its rows top-down

    // One pixel as 0xAARRGGBB; y counts from the top of the picture. Channels
    // narrower than 8 bits are scaled to 0..255; alpha is 255 when the bitmap has
    // no alpha mask. A palette index past the palette reads as opaque black.
    // Coordinates outside the bitmap read as 0.
    uint32_t PixelArgb(int32_t x, int32_t y) const;
};

// One image of an icon, decoded to 0xAARRGGBB pixels, rows top-down.
struct IconImage {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitsPerPixel = 0; // of the stored image
    std::vector<uint32_t> argb;
};

// Reads a BMP file ("BM" file header followed by a DIB). On failure returns false
// and sets `error` to a one-line reason; `out` is then left empty.
bool ReadBmpFile(const uint8_t* data, size_t size, Dib& out, std::string& error);

// Reads a packed DIB: a bitmap header, its masks and palette, then the pixels
// right after them (the form of bitmaps stored inside resources and icons).
bool ReadPackedDib(const uint8_t* data, size_t size, Dib& out, std::string& error);

// Reads one image of an icon file: a packed DIB whose header height counts the
// colour rows and the 1-bit transparency mask rows together. Pixels whose mask
// bit is set are transparent; a 32-bit image with any non-zero alpha uses its own
// alpha instead of the mask.
bool ReadIconDib(const uint8_t* data, size_t size, IconImage& out, std::string& error);

// Reads an icon file (ICONDIR and its entries) into its images, in the order the
// file lists them. Images stored as PNG are refused (the reason names the entry).
bool ReadIconFile(const uint8_t* data, size_t size, std::vector<IconImage>& out,
                  std::string& error);

} // namespace platform::image
