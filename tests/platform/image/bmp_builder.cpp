/*
 * Turns a BmpParts into the bytes of a bitmap, least significant byte first, without checking that
 * the fields agree with each other. BuildPackedDib appends header, masks, colour table and pixels
 * to one growing vector, and BuildBmp puts a 14-byte file header in front of that result. PackRows
 * comes earlier in the path: a test uses it to turn pixel values into the padded rows it stores in
 * BmpParts::pixels.
 */
#include "tests/platform/image/bmp_builder.h"

namespace testbmp {

namespace {
void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(x & 0xFF);
    v.push_back((x >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}
} // namespace

std::vector<uint8_t> BuildPackedDib(const BmpParts& p) {
    std::vector<uint8_t> d;
    Put32(d, p.headerSize);
    if (p.headerSize == 12) {
        Put16(d, static_cast<uint32_t>(p.width));
        Put16(d, static_cast<uint32_t>(p.height));
        Put16(d, p.planes);
        Put16(d, p.bpp);
    } else {
        Put32(d, static_cast<uint32_t>(p.width));
        Put32(d, static_cast<uint32_t>(p.height));
        Put16(d, p.planes);
        Put16(d, p.bpp);
        Put32(d, p.compression);
        Put32(d, static_cast<uint32_t>(p.pixels.size()));
        Put32(d, 2835);
        Put32(d, 2835);
        Put32(d, p.colorsUsed);
        Put32(d, 0);
        // Words past byte 40: 3 for a 52-byte header, 4 for 56, 17 for 108. Masks fill them first,
        // zeros the rest.
        size_t inHeader = p.headerSize > 40 ? (p.headerSize - 40) / 4 : 0;
        for (size_t i = 0; i < inHeader; ++i)
            Put32(d, i < p.masks.size() ? p.masks[i] : 0);
        if (p.headerSize == 40)
            for (uint32_t m : p.masks)
                Put32(d, m);
    }
    for (uint32_t c : p.palette) {
        d.push_back(c & 0xFF);
        d.push_back((c >> 8) & 0xFF);
        d.push_back((c >> 16) & 0xFF);
        if (p.headerSize != 12)
            d.push_back(0);
    }
    // offBits counts from the start of the file, so the 14-byte file header comes off. With a bare
    // 40-byte header, 64 resizes to 50 and leaves ten zero bytes; a smaller offset cuts into what
    // was written.
    if (p.offBits && *p.offBits >= 14)
        d.resize(*p.offBits - 14, 0);
    d.insert(d.end(), p.pixels.begin(), p.pixels.end());
    return d;
}

std::vector<uint8_t> BuildBmp(const BmpParts& p) {
    std::vector<uint8_t> dib = BuildPackedDib(p);
    uint32_t headersEnd = 14 + static_cast<uint32_t>(dib.size() - p.pixels.size());
    std::vector<uint8_t> f = {'B', 'M'};
    Put32(f, static_cast<uint32_t>(14 + dib.size()));
    Put32(f, 0);
    Put32(f, p.offBits ? *p.offBits : headersEnd);
    f.insert(f.end(), dib.begin(), dib.end());
    return f;
}

std::vector<uint8_t> PackRows(int32_t width, int32_t height, int bpp,
                              const std::vector<uint32_t>& values, bool topDown) {
    // Rounds up to whole 32-bit words: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3 words,
    // 12 bytes.
    size_t stride = (static_cast<size_t>(width) * bpp + 31) / 32 * 4;
    std::vector<uint8_t> out(stride * height, 0);
    for (int32_t y = 0; y < height; ++y) {
        int32_t fileRow = topDown ? y : height - 1 - y;
        uint8_t* row = out.data() + fileRow * stride;
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v = values[static_cast<size_t>(y) * width + x];
            switch (bpp) {
            case 1:
                // The leftmost pixel takes the top bit. OR works because the buffer starts zeroed.
                row[x / 8] |= (v & 1) << (7 - x % 8);
                break;
            case 4:
                row[x / 2] |= (v & 0xF) << (x % 2 ? 0 : 4);
                break;
            default:
                for (int b = 0; b < bpp / 8; ++b)
                    row[x * (bpp / 8) + b] = (v >> (8 * b)) & 0xFF;
            }
        }
    }
    return out;
}

} // namespace testbmp
