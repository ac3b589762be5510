// Builds bitmap files and packed DIBs for the reader's tests, field by field, so
// a test can state the one field it gets wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace testbmp {

struct BmpParts {
    uint32_t headerSize = 40;
    int32_t width = 1;
    int32_t height = 1; // negative for top-down rows
    uint16_t planes = 1;
    uint16_t bpp = 24;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    std::vector<uint32_t> masks;     // after a 40-byte header, inside a V2+ header
    std::vector<uint32_t> palette;   // 0x00RRGGBB; 4 bytes each (3 with a core header)
    std::vector<uint8_t> pixels;     // exactly as they go into the data
    std::optional<uint32_t> offBits; // default: right after the colour table
};

// The DIB: header, masks, colour table, pixels.
std::vector<uint8_t> BuildPackedDib(const BmpParts& parts);
// A "BM" file header followed by the DIB.
std::vector<uint8_t> BuildBmp(const BmpParts& parts);

// Packs one value per pixel (palette index or raw pixel value, little-endian
// for 16/24/32 bits), given top-down, into padded rows in file order:
// bottom-up unless topDown.
std::vector<uint8_t> PackRows(int32_t width, int32_t height, int bpp,
                              const std::vector<uint32_t>& valuesTopDown, bool topDown = false);

} // namespace testbmp
