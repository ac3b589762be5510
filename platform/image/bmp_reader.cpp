/*
 * Decodes uncompressed Windows bitmaps held in memory, whether from a BMP file, a packed DIB or an
 * icon file. The readers for all three end up in Decode, which has ParseHeader check the header
 * and colour table, bounds the pixel data against the buffer, and only then fills a Dib with
 * bottom-up rows. Dib::PixelArgb turns a stored pixel into 0xAARRGGBB, and the icon reader calls
 * it for each pixel before applying the AND mask. Refusals are reported as a false return with a
 * message in `error`.
 */
#include "platform/image/bmp_reader.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace platform::image {

namespace {

// Assembles the value byte by byte, low byte first, so `p` needs no alignment and the host's byte
// order does not matter. The caller must have checked that two bytes are there.
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
    // The casts come before the shifts because a byte of 128 or more shifted left by 24 would not
    // fit in an int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
int32_t I32(const uint8_t* p) {
    return static_cast<int32_t>(U32(p));
}

// Messages longer than 255 characters are cut off by snprintf, not overrun. The arguments go
// through varargs, so each must match its conversion exactly, which is why callers cast 64-bit
// values to long long.
template <typename... Args> std::string Format(const char* fmt, Args... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// Returns false every time, so a check can store its message and leave the function in one
// statement.
bool Fail(std::string& error, std::string reason) {
    error = std::move(reason);
    return false;
}

// A mask is usable when its set bits form one run.
bool Contiguous(uint32_t mask) {
    // An empty mask counts as usable and means the channel is absent. It has to leave here, since
    // countr_zero(0) is 32 and shifting a 32-bit value by 32 is undefined.
    if (mask == 0)
        return true;
    uint32_t run = mask >> std::countr_zero(mask);
    // Adding one to a solid run of ones carries past its top, leaving no common bit: 0x7C00 shifts
    // down to 0x1F, and 0x1F & 0x20 is 0. A gap leaves one: 5 & 6 is 4. A full 32-bit run wraps to
    // 0 and passes.
    return (run & (run + 1)) == 0;
}

// Extracts one channel and brings it to 0..255. The mask must be one unbroken run, as ParseHeader
// checks, because the bit count is taken as the channel's width.
uint32_t ScaleChannel(uint32_t pixel, uint32_t mask) {
    if (mask == 0)
        return 0;
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask);
    uint32_t v = (pixel & mask) >> shift;
    // Wide channels keep their top eight bits, so a 10-bit 0x3FF becomes 0xFF.
    if (bits >= 8)
        return v >> (bits - 8);
    uint32_t max = (1u << bits) - 1;
    // Rounds to nearest, so that the full value maps to exactly 255. For five bits, 16 gives (4080
    // + 15) / 31 = 132 and 31 gives 7920 / 31 = 255.
    return (v * 255 + max / 2) / max;
}

// How the pixel data is placed relative to the header.
enum class Layout {
    File,   // at an explicit offset (the file header's bfOffBits)
    Packed, // right after the header, masks and palette
    Icon,   // packed, with the height doubled and an AND mask after the colours
};

// What the header says, checked.
struct Header {
    uint32_t size = 0;
    int32_t width = 0;
    int32_t height = 0; // positive
    // Row order in the source only; Decode turns such images over, so the rows it stores are
    // bottom-up either way.
    bool topDown = false;
    uint16_t bpp = 0;
    uint32_t compression = kBiRgb;
    uint32_t masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha
    uint64_t paletteOffset = 0;       // from the start of the DIB
    uint32_t paletteEntries = 0;      // entries actually read into the palette
    uint32_t paletteEntrySize = 4;
    uint64_t paletteEnd = 0; // end of header + masks + colour table
};

// Checks the header, masks and colour table against `size` and fills `h`, which may be half filled
// on failure. Pixel data is not looked at here; Decode bounds it using `paletteEnd` and the
// dimensions.
bool ParseHeader(const uint8_t* dib, size_t size, Layout layout, Header& h, std::string& error) {
    if (size < 4)
        return Fail(error, Format("bitmap header truncated: %zu bytes, need at least 4", size));
    h.size = U32(dib);
    // Accepting only these sizes fixes the layout, so once the whole header is known to be present
    // the fixed offsets below stay inside it.
    switch (h.size) {
    case kCoreHeaderSize:
    case kInfoHeaderSize:
    case kV2HeaderSize:
    case kV3HeaderSize:
    case kV4HeaderSize:
    case kV5HeaderSize:
        break;
    default:
        return Fail(error, Format("unsupported bitmap header size %u", h.size));
    }
    if (size < h.size)
        return Fail(error, Format("bitmap header truncated: %zu of %u bytes", size, h.size));

    uint16_t planes = 0;
    uint32_t colorsUsed = 0;
    // 64 bits wide so that negating a height of -2147483648 cannot overflow.
    int64_t rawHeight = 0;
    // Core headers store width and height as unsigned 16-bit values, so they cannot be top-down.
    // They have no compression or colour count field either: the defaults of kBiRgb and 0 stand,
    // which later means a full palette.
    if (h.size == kCoreHeaderSize) {
        h.width = U16(dib + 4);
        rawHeight = U16(dib + 6);
        planes = U16(dib + 8);
        h.bpp = U16(dib + 10);
        h.paletteEntrySize = 3;
        if (h.bpp == 16 || h.bpp == 32)
            return Fail(error, Format("%u bits per pixel needs an info header, not a core header",
                                      static_cast<unsigned>(h.bpp)));
    } else {
        h.width = I32(dib + 4);
        rawHeight = I32(dib + 8);
        planes = U16(dib + 12);
        h.bpp = U16(dib + 14);
        h.compression = U32(dib + 16);
        colorsUsed = U32(dib + 32);
    }

    if (planes != 1)
        return Fail(error, Format("bad plane count %u (must be 1)", static_cast<unsigned>(planes)));
    switch (h.bpp) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        return Fail(
            error, Format("unsupported bit depth %u bits per pixel", static_cast<unsigned>(h.bpp)));
    }
    switch (h.compression) {
    case kBiRgb:
        break;
    case kBiBitfields:
        if (h.bpp != 16 && h.bpp != 32)
            return Fail(error, Format("BI_BITFIELDS needs 16 or 32 bits per pixel, not %u",
                                      static_cast<unsigned>(h.bpp)));
        break;
    case kBiRle8:
    case kBiRle4:
        return Fail(error, "RLE-compressed bitmaps are not supported");
    case kBiJpeg:
        return Fail(error, "JPEG-compressed bitmaps are not supported");
    case kBiPng:
        return Fail(error, "PNG-compressed bitmaps are not supported");
    case kBiAlphaBitfields:
        return Fail(error, "BI_ALPHABITFIELDS bitmaps are not supported");
    default:
        return Fail(error, Format("unknown compression %u", h.compression));
    }

    if (h.width <= 0)
        return Fail(error, Format("bad width %d (must be positive)", h.width));
    if (rawHeight == 0)
        return Fail(error, "bad height 0");
    h.topDown = rawHeight < 0;
    int64_t height = rawHeight < 0 ? -rawHeight : rawHeight;
    // The stored height counts colour rows and mask rows together: 64 stands for a picture of 32
    // rows.
    if (layout == Layout::Icon) {
        if (h.topDown)
            return Fail(error, "icon image with top-down rows");
        if (height % 2 != 0)
            return Fail(error, Format("icon image height %lld is not colour plus mask rows",
                                      static_cast<long long>(height)));
        height /= 2;
    }
    // Done after the halving, so an icon is measured by its picture height, and before the height
    // is narrowed to 32 bits.
    if (h.width > kMaxDimension || height > kMaxDimension)
        return Fail(error, Format("dimensions %d x %lld exceed the limit of %d x %d", h.width,
                                  static_cast<long long>(height), kMaxDimension, kMaxDimension));
    h.height = static_cast<int32_t>(height);
    if (h.topDown && h.compression != kBiRgb && h.compression != kBiBitfields)
        return Fail(error, "top-down rows with compression");

    // Channel masks.
    uint64_t afterHeader = h.size;
    if (h.compression == kBiBitfields) {
        // With the plain info header the three masks follow it and push the colour table back by
        // 12 bytes. Larger headers hold the masks inside themselves at offset 40, so nothing
        // moves.
        if (h.size == kInfoHeaderSize) {
            if (size < afterHeader + 12)
                return Fail(error, "bit masks truncated");
            for (int i = 0; i < 3; ++i)
                h.masks[i] = U32(dib + afterHeader + 4 * i);
            afterHeader += 12;
        } else {
            for (int i = 0; i < 3; ++i)
                h.masks[i] = U32(dib + 40 + 4 * i);
            // From this header size on there is a fourth mask, for alpha. Otherwise it stays 0 and
            // PixelArgb reports opaque pixels.
            if (h.size >= kV3HeaderSize)
                h.masks[3] = U32(dib + 52);
        }
        // The bits a pixel really has, 0xFFFF at 16 bits per pixel. A mask reaching beyond them
        // would select bits that are never read.
        uint64_t depthMask = h.bpp == 32 ? 0xFFFFFFFFull : (1ull << h.bpp) - 1;
        static const char* const kNames[4] = {"red", "green", "blue", "alpha"};
        for (int i = 0; i < 4; ++i) {
            if (h.masks[i] & ~depthMask)
                return Fail(error, Format("%s mask 0x%08X has bits outside %u bits per pixel",
                                          kNames[i], h.masks[i], static_cast<unsigned>(h.bpp)));
            if (!Contiguous(h.masks[i]))
                return Fail(error,
                            Format("%s mask 0x%08X is not contiguous", kNames[i], h.masks[i]));
            for (int j = 0; j < i; ++j)
                if (h.masks[i] & h.masks[j])
                    return Fail(error, Format("%s and %s masks overlap", kNames[j], kNames[i]));
        }
        // One or two empty colour channels are accepted and read as 0; only a pixel with no colour
        // at all is refused.
        if ((h.masks[0] | h.masks[1] | h.masks[2]) == 0)
            return Fail(error, "red, green and blue masks are all empty");
    } else if (h.bpp == 16) {
        // Five bits per channel; bit 15 belongs to no mask and is ignored.
        h.masks[0] = 0x7C00;
        h.masks[1] = 0x03E0;
        h.masks[2] = 0x001F;
    } else if (h.bpp >= 24) {
        // Serves 24 and 32 bits. At 32 bits the top byte is left unclaimed here, and ReadIconDib
        // may later take it as alpha.
        h.masks[0] = 0xFF0000;
        h.masks[1] = 0x00FF00;
        h.masks[2] = 0x0000FF;
    }

    // Colour table: a palette for 8 bits and less; for more, an optional table
    // (an optimisation hint) that the pixels still come after.
    h.paletteOffset = afterHeader;
    uint64_t tableEntries = 0;
    if (h.bpp <= 8) {
        uint32_t full = 1u << h.bpp;
        if (colorsUsed > full)
            return Fail(error, Format("colour count %u exceeds the %u entries of a %u-bit palette",
                                      colorsUsed, full, static_cast<unsigned>(h.bpp)));
        // A count of 0 means the full table, 16 entries at 4 bits. A shorter table is allowed, so
        // pixel indices can lie beyond it; PixelArgb handles those.
        tableEntries = colorsUsed == 0 ? full : colorsUsed;
        h.paletteEntries = static_cast<uint32_t>(tableEntries);
    } else if (layout != Layout::File) {
        // Above 8 bits a colour table is only a hint for palette devices. In a
        // packed DIB the pixels still come after it; a file says where its
        // pixels are, so there the table is skipped rather than checked.
        tableEntries = colorsUsed;
    }
    // Computed in 64 bits because `colorsUsed` can be any 32-bit number in a packed DIB above 8
    // bits. With a 40-byte header and 256 four-byte entries the end is 40 + 1024 = 1064.
    h.paletteEnd = afterHeader + tableEntries * h.paletteEntrySize;
    if (h.paletteEnd > size)
        return Fail(error, Format("colour table of %llu entries runs past the end of the data",
                                  static_cast<unsigned long long>(tableEntries)));
    return true;
}

// Converts entries stored blue, green, red to 0x00RRGGBB, so the bytes 10 20 30 (hex) become
// 0x302010. A fourth byte is skipped by the step. Needs a header that ParseHeader accepted, since
// it does no bounds checks of its own.
void ReadPalette(const uint8_t* dib, const Header& h, std::vector<uint32_t>& palette) {
    palette.resize(h.paletteEntries);
    const uint8_t* p = dib + h.paletteOffset;
    for (uint32_t i = 0; i < h.paletteEntries; ++i, p += h.paletteEntrySize)
        palette[i] =
            (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

// Bytes per row, rounded up to a multiple of four. Five pixels at 24 bits are 120 bits: (120 + 31)
// / 32 = 4 units, or 16 bytes.
uint64_t StrideOf(int32_t width, uint32_t bpp) {
    return (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
}

// Decodes the DIB at `dib`; `bitsOffset` is where the pixels start, counted from
// the start of the DIB (only used for Layout::File).
bool Decode(const uint8_t* dib, size_t size, Layout layout, uint64_t bitsOffset, Dib& out,
            const uint8_t** maskBits, std::string& error) {
    out = Dib{};
    Header h;
    if (!ParseHeader(dib, size, layout, h, error))
        return false;
    // Without a file header the pixels start where the colour table ends, and the passed offset is
    // ignored. A file's own offset may leave a gap but must not reach back into the table. The
    // message adds kFileHeaderSize to give positions as counted in the file.
    if (layout != Layout::File)
        bitsOffset = h.paletteEnd;
    else if (bitsOffset < h.paletteEnd)
        return Fail(error,
                    Format("pixel data offset %llu points inside the headers and colour table "
                           "(which end at %llu)",
                           static_cast<unsigned long long>(bitsOffset + kFileHeaderSize),
                           static_cast<unsigned long long>(h.paletteEnd + kFileHeaderSize)));

    uint64_t stride = StrideOf(h.width, h.bpp);
    uint64_t bytes = stride * static_cast<uint64_t>(h.height);
    // Checked before anything is allocated, so a small input cannot ask for a huge buffer.
    if (bytes > kMaxPixelBytes)
        return Fail(error, Format("%d x %d at %u bits per pixel needs %llu bytes, more than the "
                                  "limit of %llu",
                                  h.width, h.height, static_cast<unsigned>(h.bpp),
                                  static_cast<unsigned long long>(bytes),
                                  static_cast<unsigned long long>(kMaxPixelBytes)));
    uint64_t needed = bytes;
    // The one-bit AND mask follows the colours with its own row padding. A 32 x 32 icon at 8 bits
    // needs 1024 colour bytes plus 32 rows of 4, 1152 in all.
    if (layout == Layout::Icon)
        needed += StrideOf(h.width, 1) * static_cast<uint64_t>(h.height);
    // The offset is compared first because `size - bitsOffset` would wrap round if it were larger.
    if (bitsOffset > size || size - bitsOffset < needed)
        return Fail(
            error,
            Format("pixel data truncated: %llu bytes needed at offset %llu, %llu present",
                   static_cast<unsigned long long>(needed),
                   static_cast<unsigned long long>(bitsOffset),
                   static_cast<unsigned long long>(bitsOffset > size ? 0 : size - bitsOffset)));

    out.width = h.width;
    out.height = h.height;
    out.bitsPerPixel = h.bpp;
    out.stride = static_cast<uint32_t>(stride);
    out.compression = h.compression;
    out.redMask = h.masks[0];
    out.greenMask = h.masks[1];
    out.blueMask = h.masks[2];
    out.alphaMask = h.masks[3];
    out.topDownSource = h.topDown;
    ReadPalette(dib, h, out.palette);
    out.bits.resize(bytes);
    const uint8_t* src = dib + bitsOffset;
    if (!h.topDown) {
        std::memcpy(out.bits.data(), src, bytes);
    } else {
        // Copies the rows in reverse: with three rows, stored row 0 comes from source row 2.
        for (int32_t row = 0; row < h.height; ++row)
            std::memcpy(out.bits.data() + static_cast<size_t>(row) * stride,
                        src + static_cast<size_t>(h.height - 1 - row) * stride, stride);
    }
    // Points into the caller's input, not into `out`, so it is valid only as long as that buffer.
    // Only the icon layout has had the mask bytes behind it checked.
    if (maskBits)
        *maskBits = src + bytes;
    return true;
}

} // namespace

// Takes y = 0 as the top row, although the rows are stored bottom-up. Returns 0, fully transparent
// black, for a point outside the image or when `bits` is too short for the dimensions.
uint32_t Dib::PixelArgb(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height ||
        bits.size() < static_cast<size_t>(stride) * static_cast<size_t>(height))
        return 0;
    const uint8_t* row = bits.data() + static_cast<size_t>(height - 1 - y) * stride;
    uint32_t index = 0;
    switch (bitsPerPixel) {
    case 1:
        // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 5.
        index = (row[x >> 3] >> (7 - (x & 7))) & 1;
        break;
    case 4:
        // Even columns are in the high half of the byte, odd ones in the low half.
        index = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
        break;
    case 8:
        index = row[x];
        break;
    case 16:
    case 24:
    case 32: {
        uint32_t v = 0;
        if (bitsPerPixel == 16)
            v = U16(row + 2 * x);
        else if (bitsPerPixel == 24)
            v = row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
        else
            v = U32(row + 4 * x);
        // No alpha mask means opaque. ScaleChannel would give 0 for an empty mask, so the case is
        // handled before calling it.
        uint32_t a = alphaMask ? ScaleChannel(v, alphaMask) : 255;
        return (a << 24) | (ScaleChannel(v, redMask) << 16) | (ScaleChannel(v, greenMask) << 8) |
               ScaleChannel(v, blueMask);
    }
    default:
        return 0;
    }
    // An index past a shortened palette shows as opaque black instead of failing the image.
    if (index >= palette.size())
        return 0xFF000000u;
    return 0xFF000000u | palette[index];
}

bool ReadBmpFile(const uint8_t* data, size_t size, Dib& out, std::string& error) {
    out = Dib{};
    if (data == nullptr || size < kFileHeaderSize)
        return Fail(error, Format("file truncated: %zu bytes, a bitmap file header needs %u", size,
                                  kFileHeaderSize));
    if (data[0] != 'B' || data[1] != 'M')
        return Fail(error, "not a bitmap file (no \"BM\" signature)");
    // bfSize is not trusted (writers often get it wrong); the real length is.
    uint32_t offBits = U32(data + 10);
    // Also keeps the subtraction below from wrapping; Decode counts offsets from the DIB, which
    // starts after the file header.
    if (offBits < kFileHeaderSize)
        return Fail(error, Format("pixel data offset %u points inside the file header", offBits));
    if (!Decode(data + kFileHeaderSize, size - kFileHeaderSize, Layout::File,
                offBits - kFileHeaderSize, out, nullptr, error)) {
        out = Dib{};
        return false;
    }
    return true;
}

bool ReadPackedDib(const uint8_t* data, size_t size, Dib& out, std::string& error) {
    if (data == nullptr)
        return Fail(error, "no data");
    if (!Decode(data, size, Layout::Packed, 0, out, nullptr, error)) {
        out = Dib{};
        return false;
    }
    return true;
}

// Decodes the colours, then merges transparency from either the pixels' alpha or the AND mask. The
// output is top-down, row 0 first, the reverse of a Dib's rows.
bool ReadIconDib(const uint8_t* data, size_t size, IconImage& out, std::string& error) {
    out = IconImage{};
    if (data == nullptr)
        return Fail(error, "no data");
    Dib dib;
    const uint8_t* mask = nullptr;
    if (!Decode(data, size, Layout::Icon, 0, dib, &mask, error))
        return false;
    out.width = dib.width;
    out.height = dib.height;
    out.bitsPerPixel = dib.bitsPerPixel;
    out.argb.resize(static_cast<size_t>(dib.width) * static_cast<size_t>(dib.height));

    bool ownAlpha = false;
    if (dib.bitsPerPixel == 32) {
        // A 32-bit icon image carries alpha in its top byte whether or not the
        // header names an alpha mask; an all-zero top byte means "use the mask".
        if (dib.alphaMask == 0 && dib.compression == kBiRgb)
            dib.alphaMask = 0xFF000000u;
        // One pixel with non-zero alpha settles it for the whole image. The inner break leaves
        // only the row; the outer condition ends the search.
        for (int32_t y = 0; y < dib.height && !ownAlpha; ++y)
            for (int32_t x = 0; x < dib.width; ++x)
                if (dib.PixelArgb(x, y) >> 24) {
                    ownAlpha = true;
                    break;
                }
    }
    size_t maskStride = static_cast<size_t>(StrideOf(dib.width, 1));
    for (int32_t y = 0; y < dib.height; ++y) {
        // Mask rows are bottom-up like the colours, since top-down icons were refused, so row y is
        // counted from the end.
        const uint8_t* maskRow = mask + static_cast<size_t>(dib.height - 1 - y) * maskStride;
        for (int32_t x = 0; x < dib.width; ++x) {
            uint32_t p = dib.PixelArgb(x, y);
            if (!ownAlpha) {
                bool transparent = (maskRow[x >> 3] >> (7 - (x & 7))) & 1;
                // A set mask bit hides the pixel and drops its colour. Otherwise alpha is forced
                // to 255, which matters for 32-bit images whose alpha was found to be zero
                // throughout.
                p = transparent ? 0 : (p | 0xFF000000u);
            }
            out.argb[static_cast<size_t>(y) * dib.width + x] = p;
        }
    }
    return true;
}

// Reads every image or none: one bad entry fails the file. Images gather in a local list and are
// moved to `out` at the end, so a failure leaves `out` empty.
bool ReadIconFile(const uint8_t* data, size_t size, std::vector<IconImage>& out,
                  std::string& error) {
    out.clear();
    if (data == nullptr || size < 6)
        return Fail(error, Format("icon file truncated: %zu bytes, the directory needs 6", size));
    if (U16(data) != 0 || U16(data + 2) != 1)
        return Fail(error, "not an icon file (bad directory reserved/type fields)");
    uint32_t count = U16(data + 4);
    if (count == 0)
        return Fail(error, "icon file holds no images");
    // Six bytes of directory header plus 16 per entry: two images need 38 bytes.
    if (size < 6 + static_cast<uint64_t>(count) * 16)
        return Fail(error, Format("icon directory of %u entries truncated", count));
    std::vector<IconImage> images;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = data + 6 + 16 * i;
        uint32_t bytes = U32(e + 8);
        uint32_t offset = U32(e + 12);
        // Entries may point anywhere in the file, in any order. Testing the offset first keeps
        // `size - offset` from wrapping.
        if (offset > size || size - offset < bytes)
            return Fail(error, Format("icon image %u (%u bytes at offset %u) runs past the end of "
                                      "the file",
                                      i, bytes, offset));
        const uint8_t* img = data + offset;
        // Caught here to give a clear message; ParseHeader would otherwise take the signature for
        // an unsupported header size.
        if (bytes >= 8 && std::memcmp(img, "\x89PNG", 4) == 0)
            return Fail(error, Format("icon image %u is stored as PNG, which is not supported", i));
        IconImage image;
        std::string why;
        if (!ReadIconDib(img, bytes, image, why))
            return Fail(error, Format("icon image %u: %s", i, why.c_str()));
        // The directory's sizes (0 meaning 256) must agree with the image.
        uint32_t dirWidth = e[0] ? e[0] : 256;
        uint32_t dirHeight = e[1] ? e[1] : 256;
        if (dirWidth != static_cast<uint32_t>(image.width) ||
            dirHeight != static_cast<uint32_t>(image.height))
            return Fail(error, Format("icon image %u: directory says %u x %u, image is %d x %d", i,
                                      dirWidth, dirHeight, image.width, image.height));
        images.push_back(std::move(image));
    }
    out = std::move(images);
    return true;
}

} // namespace platform::image
