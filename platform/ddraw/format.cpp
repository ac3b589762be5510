/*
 * Turns a DDPIXELFORMAT into the checked description that the rest of the drawing code relies on,
 * and packs colours, depths and stencil values into pixels of that description. DescribeFormat
 * does the checking; DisplayFormat feeds it the descriptor DisplayPixelFormat builds for a desktop
 * depth, so displays and surfaces obey the same rules. The packing functions place values by the
 * stored masks alone, and count on those masks being contiguous, as DescribeFormat ensures.
 * Nothing here keeps state between calls.
 */
#include "platform/ddraw/format.h"

#include <bit>
#include <cmath>
#include <initializer_list>

namespace ddraw_internal {

namespace {

// Moves the lowest set bit down to bit 0; a solid run is then one less than a power of two. 0x07e0
// becomes 0x3f, and 0x3f & 0x40 is 0, while a mask with a hole such as 0x5 leaves 0x5 & 0x6 = 4.
// Zero passes, so an absent alpha or stencil mask is accepted; it must return early because
// shifting by 32 is undefined.
bool Contiguous(uint32_t mask) {
    if (mask == 0)
        return true;
    uint32_t shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0;
}

// Masks must be contiguous, fit into the pixel and not overlap.
bool MasksFit(uint32_t bits, std::initializer_list<uint32_t> masks) {
    uint32_t all = 0;
    uint64_t limit = bits >= 32 ? 0xffffffffull : ((1ull << bits) - 1);
    for (uint32_t m : masks) {
        if (!Contiguous(m) || (m & ~limit) != 0 || (all & m) != 0)
            return false;
        all |= m;
    }
    return true;
}

struct Known {
    FormatId id;
    uint32_t bits, r, g, b, a;
};

// A row matches only when all four masks agree, so alpha alone separates X1R5G5B5 from A1R5G5B5.
constexpr Known kKnown[] = {
    {FormatId::R5G6B5, 16, 0xf800, 0x07e0, 0x001f, 0},
    {FormatId::X1R5G5B5, 16, 0x7c00, 0x03e0, 0x001f, 0},
    {FormatId::A1R5G5B5, 16, 0x7c00, 0x03e0, 0x001f, 0x8000},
    {FormatId::A4R4G4B4, 16, 0x0f00, 0x00f0, 0x000f, 0xf000},
    {FormatId::X4R4G4B4, 16, 0x0f00, 0x00f0, 0x000f, 0},
    {FormatId::R8G8B8, 24, 0xff0000, 0x00ff00, 0x0000ff, 0},
    {FormatId::X8R8G8B8, 32, 0xff0000, 0x00ff00, 0x0000ff, 0},
    {FormatId::A8R8G8B8, 32, 0xff0000, 0x00ff00, 0x0000ff, 0xff000000u},
};

// Scales an 8-bit channel to the width of its mask and moves it into place. For 0x80 and mask
// 0xf800, 0x80 >> 3 is 0x10, which lands as 0x8000.
uint32_t ChannelFrom8(uint32_t v8, uint32_t mask) {
    if (mask == 0)
        return 0;
    int shift = std::countr_zero(mask);
    int n = std::popcount(mask);
    uint32_t v;
    if (n <= 8) {
        v = v8 >> (8 - n);
    } else {
        // Wider than 8 bits: replicate the byte's bits downwards.
        uint64_t wide = 0;
        // For a 10-bit mask, 0x80 is doubled to 0x8080 and shifted right by 6, giving 0x202; full
        // intensity thus fills every bit of the mask.
        int filled = 0;
        while (filled < n) {
            wide = (wide << 8) | v8;
            filled += 8;
        }
        v = static_cast<uint32_t>(wide >> (filled - n));
    }
    return (v << shift) & mask;
}

} // namespace

// Works on a local copy and writes *out only on success, so a refused format leaves the caller's
// structure untouched. A dwSize of 0 is accepted and reported back as the full size.
bool DescribeFormat(const DDPIXELFORMAT& pf, PixelFormatInfo* out) {
    if (pf.dwSize != 0 && pf.dwSize != sizeof(DDPIXELFORMAT))
        return false;
    PixelFormatInfo f;
    f.ddpf = pf;
    f.ddpf.dwSize = sizeof(DDPIXELFORMAT);
    const uint32_t unsupported = DDPF_FOURCC | DDPF_YUV | DDPF_RGBTOYUV | DDPF_COMPRESSED |
                                 DDPF_LUMINANCE | DDPF_BUMPLUMINANCE | DDPF_BUMPDUDV |
                                 DDPF_PALETTEINDEXED1 | DDPF_PALETTEINDEXED2 |
                                 DDPF_PALETTEINDEXED4 | DDPF_PALETTEINDEXEDTO8 | DDPF_ALPHA;
    if (pf.dwFlags & unsupported)
        return false;

    // Depth is tested first, then palette, then RGB, and each branch returns by itself.
    if (pf.dwFlags & DDPF_ZBUFFER) {
        if (pf.dwFlags & (DDPF_RGB | DDPF_PALETTEINDEXED8))
            return false;
        f.isZ = true;
        f.zBits = pf.dwZBufferBitDepth;
        if (f.zBits == 16) {
            f.bytesPerPixel = 2;
            f.id = FormatId::Z16;
        } else if (f.zBits == 24 || f.zBits == 32) {
            // 24-bit depths are kept in 32-bit words, like the 24 + 8 stencil
            // layout, so every deep Z-buffer is walked the same way.
            f.bytesPerPixel = 4;
            f.id = FormatId::Z32Word;
        } else {
            return false;
        }
        f.zMask = pf.dwZBitMask;
        if (pf.dwFlags & DDPF_STENCILBUFFER) {
            f.stencilBits = pf.dwStencilBitDepth;
            f.stencilMask = pf.dwStencilBitMask;
            // The stencil mask must hold exactly as many bits as declared, whereas the Z mask
            // further down may hold fewer than the declared depth: 32 bits with a 24-bit Z mask
            // and 8 stencil bits passes.
            if (f.stencilMask == 0 ||
                static_cast<uint32_t>(std::popcount(f.stencilMask)) != f.stencilBits)
                return false;
        }
        if (f.zMask == 0 || !MasksFit(f.bytesPerPixel * 8, {f.zMask, f.stencilMask}))
            return false;
        if (static_cast<uint32_t>(std::popcount(f.zMask)) > f.zBits)
            return false;
        // Stale stencil fields are cleared so that the reported descriptor agrees with
        // stencilMask, which stays 0.
        if (!(pf.dwFlags & DDPF_STENCILBUFFER)) {
            f.ddpf.dwStencilBitDepth = 0;
            f.ddpf.dwStencilBitMask = 0;
        }
        *out = f;
        return true;
    }

    // Must come before the RGB test, since DisplayPixelFormat sets both flags for an 8-bit
    // display.
    if (pf.dwFlags & DDPF_PALETTEINDEXED8) {
        if (pf.dwRGBBitCount != 8)
            return false;
        f.id = FormatId::P8;
        f.palettised = true;
        f.bytesPerPixel = 1;
        *out = f;
        return true;
    }

    if (!(pf.dwFlags & DDPF_RGB))
        return false;
    const uint32_t bits = pf.dwRGBBitCount;
    if (bits != 16 && bits != 24 && bits != 32)
        return false;
    f.rMask = pf.dwRBitMask;
    f.gMask = pf.dwGBitMask;
    f.bMask = pf.dwBBitMask;
    // An alpha mask counts only with DDPF_ALPHAPIXELS; the flag with an empty mask is refused.
    f.aMask = (pf.dwFlags & DDPF_ALPHAPIXELS) ? pf.dwRGBAlphaBitMask : 0;
    if (f.rMask == 0 || f.gMask == 0 || f.bMask == 0)
        return false;
    if ((pf.dwFlags & DDPF_ALPHAPIXELS) && f.aMask == 0)
        return false;
    if (!MasksFit(bits, {f.rMask, f.gMask, f.bMask, f.aMask}))
        return false;
    if (!(pf.dwFlags & DDPF_ALPHAPIXELS))
        f.ddpf.dwRGBAlphaBitMask = 0;
    f.bytesPerPixel = bits / 8;
    for (const Known& k : kKnown) {
        if (k.bits == bits && k.r == f.rMask && k.g == f.gMask && k.b == f.bMask &&
            k.a == f.aMask) {
            f.id = k.id;
            break;
        }
    }
    if (f.id == FormatId::Unknown) {
        if (bits == 24) // only the standard byte order is kept in three bytes
            return false;
        f.id = bits == 16 ? FormatId::RGB16 : FormatId::RGB32;
    }
    *out = f;
    return true;
}

// A 15-bit display is reported with a bit count of 16, the size its pixels take; only the masks
// tell it from a 16-bit one.
DDPIXELFORMAT DisplayPixelFormat(uint32_t bitsPerPixel) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof(pf);
    pf.dwFlags = DDPF_RGB;
    pf.dwRGBBitCount = bitsPerPixel;
    switch (bitsPerPixel) {
    case 8:
        pf.dwFlags |= DDPF_PALETTEINDEXED8;
        break;
    case 15:
        pf.dwRGBBitCount = 16;
        pf.dwRBitMask = 0x7c00;
        pf.dwGBitMask = 0x03e0;
        pf.dwBBitMask = 0x001f;
        break;
    case 16:
        pf.dwRBitMask = 0xf800;
        pf.dwGBitMask = 0x07e0;
        pf.dwBBitMask = 0x001f;
        break;
    case 24:
    case 32:
        pf.dwRBitMask = 0xff0000;
        pf.dwGBitMask = 0x00ff00;
        pf.dwBBitMask = 0x0000ff;
        break;
    default:
        break;
    }
    return pf;
}

bool DisplayFormat(uint32_t bitsPerPixel, PixelFormatInfo* out) {
    if (bitsPerPixel != 8 && bitsPerPixel != 15 && bitsPerPixel != 16 && bitsPerPixel != 24 &&
        bitsPerPixel != 32)
        return false;
    return DescribeFormat(DisplayPixelFormat(bitsPerPixel), out);
}

// Ignores id and zBits: what counts is where the bits lie, as Blt copies raw bytes.
bool SameLayout(const PixelFormatInfo& a, const PixelFormatInfo& b) {
    return a.bytesPerPixel == b.bytesPerPixel && a.isZ == b.isZ && a.palettised == b.palettised &&
           a.rMask == b.rMask && a.gMask == b.gMask && a.bMask == b.bMask && a.aMask == b.aMask &&
           a.zMask == b.zMask && a.stencilMask == b.stencilMask;
}

// 0xffff8000 in R5G6B5 gives 0xf800 for red, 0x0400 for green and 0 for blue, so 0xfc00.
uint32_t ColorToPixel(uint32_t argb, const PixelFormatInfo& f) {
    return ChannelFrom8((argb >> 16) & 0xff, f.rMask) | ChannelFrom8((argb >> 8) & 0xff, f.gMask) |
           ChannelFrom8(argb & 0xff, f.bMask) | ChannelFrom8(argb >> 24, f.aMask);
}

uint32_t DepthToPixel(float z, const PixelFormatInfo& f) {
    if (f.zMask == 0)
        return 0;
    // NaN becomes 0 and other values are clamped, so the conversion to an integer cannot overflow.
    // Double is needed because a float cannot hold a 32-bit maximum exactly. With a 16-bit mask,
    // 0.5 gives 32767.5 + 0.5 = 0x8000.
    double d = std::isnan(z) ? 0.0 : static_cast<double>(z);
    d = d < 0.0 ? 0.0 : (d > 1.0 ? 1.0 : d);
    int shift = std::countr_zero(f.zMask);
    uint32_t maxValue = f.zMask >> shift;
    uint32_t v = static_cast<uint32_t>(d * maxValue + 0.5);
    return (v << shift) & f.zMask;
}

uint32_t StencilToPixel(uint32_t stencil, const PixelFormatInfo& f) {
    if (f.stencilMask == 0)
        return 0;
    // Bits above the stencil width are dropped, not clamped.
    return (stencil << std::countr_zero(f.stencilMask)) & f.stencilMask;
}

} // namespace ddraw_internal
