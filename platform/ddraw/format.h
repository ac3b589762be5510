// Pixel formats of surfaces: what a DDPIXELFORMAT means for memory layout, and
// the conversions Clear and Blt need (a D3DCOLOR or a depth into a raw pixel).
#pragma once

#include "platform/ddraw/ddraw.h"

#include <cstdint>

namespace ddraw_internal {

// The formats this platform keeps surfaces in. Anything else is refused when a
// surface is created, so code that walks surface memory can switch on this.
enum class FormatId : uint8_t {
    Unknown,
    P8,       // 8-bit palettised (only to describe an 8-bit desktop; never drawn)
    R5G6B5,   // 16 bits
    X1R5G5B5, // 16 bits
    A1R5G5B5, // 16 bits
    A4R4G4B4, // 16 bits
    X4R4G4B4, // 16 bits
    R8G8B8,   // 24 bits, three bytes per pixel (blue first in memory)
    X8R8G8B8, // 32 bits
    A8R8G8B8, // 32 bits
    RGB16,    // another 16-bit RGB mask layout
    RGB32,    // another 32-bit RGB mask layout
    Z16,      // 16-bit depth in 16-bit words
    Z32Word,  // depth (and stencil) in 32-bit words: 24-bit Z, 24-bit Z + 8 stencil, 32-bit Z
};

struct PixelFormatInfo {
    FormatId id = FormatId::Unknown;
    uint32_t bytesPerPixel = 0;
    bool isZ = false;
    bool palettised = false;
    // Colour channels (RGB formats).
    uint32_t rMask = 0, gMask = 0, bMask = 0, aMask = 0;
    // Depth formats: dwZBufferBitDepth as described, and the masks.
    uint32_t zBits = 0, stencilBits = 0, zMask = 0, stencilMask = 0;
    DDPIXELFORMAT ddpf{}; // as reported by GetSurfaceDesc / GetPixelFormat
};

// Reads a DDPIXELFORMAT. Returns false for a layout the platform does not keep
// (bad bit count, masks wider than the pixel or overlapping, FOURCC, YUV, ...).
bool DescribeFormat(const DDPIXELFORMAT& pf, PixelFormatInfo* out);

// The format of a display of `bitsPerPixel`: 8 palettised, 15 and 16 R5G6B5 or
// X1R5G5B5, 24 R8G8B8, 32 X8R8G8B8. Returns false for other depths.
bool DisplayFormat(uint32_t bitsPerPixel, PixelFormatInfo* out);

// DDPIXELFORMAT of a display depth (what EnumDisplayModes reports). Depths the
// platform cannot keep are reported with the bit count and no masks.
DDPIXELFORMAT DisplayPixelFormat(uint32_t bitsPerPixel);

// True when two formats have the same memory layout (bit count and masks).
bool SameLayout(const PixelFormatInfo& a, const PixelFormatInfo& b);

// A D3DCOLOR (A8R8G8B8) as a raw pixel of an RGB format: each channel keeps its
// top bits; alpha goes only into an alpha mask, other bits are zero.
uint32_t ColorToPixel(uint32_t argb, const PixelFormatInfo& f);

// A depth in [0, 1] as the raw Z bits of a depth format (rounded to nearest,
// placed at the Z mask), and a stencil value placed at the stencil mask.
uint32_t DepthToPixel(float z, const PixelFormatInfo& f);
uint32_t StencilToPixel(uint32_t stencil, const PixelFormatInfo& f);

} // namespace ddraw_internal
