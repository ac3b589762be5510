// Internals of the fast rasteriser shared between its driver (fast.cpp) and
// its SIMD pixel functions (fast_avx2.cpp).
//
// The driver turns the draw call's states into a Pipeline once per state
// change and, per triangle, the shared setup into a FastTriangle of
// fixed-point values stepped with wrapping 32-bit arithmetic. A pixel
// function is a template instantiated per target kind, Z-buffer kind and
// colour kind; the remaining states are uniform for the whole draw and are
// tested once per block of eight pixels, never per pixel.
#pragma once

#include "platform/raster/setup.h"

#include <cstdint>

namespace raster::detail {

// Target kinds with their own pixel function.
enum class TargetKind : uint8_t { T16, T24, T32 };
// Z-buffer kinds: none (no test, no write), 2-, 3- or 4-byte words.
enum class ZKind : uint8_t { None, Z16, Z24, Z32 };
// How the colour before specular is made:
//  - Diffuse: the stages reduce to the diffuse colour (no texture bound, or
//    stage 0 disabled);
//  - Modulate: stage 0 is texture times diffuse (alpha: texture, diffuse or
//    both multiplied), stage 1 disabled: the demo's and the overlay's case;
//  - Generic: anything else, evaluated stage by stage.
enum class ColourKind : uint8_t { Diffuse, Modulate, Generic };

// How a stage addresses its texels in SIMD.
enum class AddressKind : uint8_t {
    WrapPow2,   // index & (size - 1)
    MirrorPow2, // mirrored within 2 * size
    Clamp,      // clamp (and border) to the edge texel
    Scalar,     // wrap or mirror on a side that is not a power of two
};

struct StageTexture {
    const uint32_t* texels = nullptr; // null: TEXTURE reads opaque white
    bool coords = true;               // coordinate set 0 (else samples at 0, 0)
    int32_t width = 0, height = 0;
    float fwidth = 0, fheight = 0;
    AddressKind addrU = AddressKind::WrapPow2, addrV = AddressKind::WrapPow2;
    uint32_t modeU = address::Wrap, modeV = address::Wrap;
};

struct Pipeline;
struct FastTriangle;
using TriangleFn = void (*)(const Pipeline&, const FastTriangle&);

// Everything uniform over a draw call.
struct Pipeline {
    TargetKind targetKind = TargetKind::T32;
    ZKind zKind = ZKind::None;
    ColourKind colourKind = ColourKind::Diffuse;

    uint8_t* colourBits = nullptr;
    int32_t colourPitch = 0;
    uint8_t* depthBits = nullptr;
    int32_t depthPitch = 0;
    int32_t rowLimit =
        0; // pixels per row of every surface written (blocks past it go via a buffer)

    // Depth.
    bool zWrite = false;
    uint32_t zMask = 0, zShift = 0, zBits = 16;
    int32_t zLess = 0, zEqual = 0, zGreater = 0; // all ones when the comparison passes

    // Colour.
    bool specular = false;     // add the specular colour
    bool needSpecular = false; // interpolate it (added or used by a stage)
    bool gouraud = true;
    bool blend = false;
    uint32_t srcBlend = blend::One, destBlend = blend::Zero;
    bool alphaTest = false;
    int32_t aLess = 0, aEqual = 0, aGreater = 0;
    int32_t alphaRef = 0;
    bool targetAlpha = false; // the target stores alpha (A8R8G8B8)

    // Modulate kind: which alphas multiply (all ones selects "not used").
    uint16_t modTexAlphaOr = 0, modDiffAlphaOr = 0;

    // Generic kind: the stages that run.
    unsigned stages = 0;
    StageStates stage[kStages];
    StageTexture tex[kStages];
    uint32_t textureFactor = 0xffffffff;

    // 16-bit targets: per channel (b, g, r, a) the multiplier that scales a
    // unorm16 value to the channel's levels in the top bits of a 16-bit word,
    // the mask of those bits, and the shifts that place them in the pixel.
    uint16_t mul16[4] = {};
    uint16_t keep16[4] = {};
    int shiftR = 0, shiftG = 0, shiftB = 0;
    uint16_t fieldR = 0, fieldG = 0, fieldB = 0, fixedBits = 0;
    bool green6 = true;
    // Rounding or dither thresholds per channel, indexed [y & 3][x & 3],
    // in the units of mul16's results.
    uint16_t threshold[4][4][4] = {};

    TriangleFn fn[2] = {nullptr, nullptr}; // [point, linear] on stage 0
};

// One triangle in the form the pixel functions step through.
struct FastTriangle {
    int32_t x0, y0, x1, y1; // pixels to scan, half-open
    // Edge functions minus their bias at (x0, y0) and their steps.
    int64_t e[3], ea[3], eb[3];
    // Depth (30-bit value) at (x0, y0) and its steps, wrapping.
    uint32_t z, zdx, zdy;
    // Colours as unorm16 * 256 at (x0, y0) and their steps, wrapping, in
    // the order blue, green, red, alpha (diffuse) and blue, green, red, 0
    // (specular).
    uint32_t c[8], cdx[8], cdy[8];
    // Texture-coordinate planes (see PlaneAt): origin, then rhw, u*rhw, v*rhw.
    float px0, py0;
    float w[3], s[3], t[3]; // a0, dx, dy
    bool linear[kStages];
};

// True when this processor runs the AVX2 pixel functions.
bool HaveAvx2();
// Chooses the pixel functions for a pipeline (fills fn[]); false when no
// SIMD path is available.
bool SelectAvx2(Pipeline& p);

} // namespace raster::detail
