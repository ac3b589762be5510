// Internals of the fast rasteriser shared between its driver (fast.cpp) and
// its two sets of pixel functions: the AVX2 ones (fast_avx2.cpp) and the
// portable ones for processors without AVX2 (fast_portable.cpp).
//
// The driver turns the draw call's states into a Pipeline once per state
// change. A pixel function is a template instantiated per target kind,
// Z-buffer kind and colour kind; it takes a triangle from the shared setup,
// makes its fixed-point form (stepped with wrapping 32-bit arithmetic) and
// scans it. The remaining states are uniform for the draw and are tested
// once per block of eight pixels (or per register of collected pixels),
// never per pixel.
#pragma once

#include "platform/raster/setup.h"

#include <cstdint>

namespace raster::detail {

// Target kinds with their own pixel function.
enum class TargetKind : uint8_t { T16, T24, T32 };
// Z-buffer kinds: none (no test, no write), 2-, 3- or 4-byte words.
enum class ZKind : uint8_t { None, Z16, Z24, Z32 };
// How the colour before specular is made:
//  - Diffuse: stage 0 is disabled, the colour is the diffuse colour;
//  - Modulate: stage 0 is texture times diffuse (alpha: texture, diffuse or
//    both multiplied) with a texture bound, stage 1 disabled: the demo's and
//    the overlay's case;
//  - Generic: anything else, evaluated stage by stage.
enum class ColourKind : uint8_t { Diffuse, Modulate, Generic };

struct StageTexture {
    const uint32_t* texels = nullptr; // null: TEXTURE reads opaque white
    bool coords = true;               // coordinate set 0 (else samples at 0, 0)
    int32_t width = 0, height = 0;
    float fwidth = 0, fheight = 0;
    // Wrapping on a power-of-two side and clamping are both "index & mask,
    // then clamp to lo..hi"; mirroring, and wrapping on another side, are
    // done lane by lane (`scalar`).
    bool scalar = false;
    int32_t maskU = 0, maskV = 0, hiU = 0, hiV = 0;
    // Both axes wrap on a power-of-two side: "index & mask" alone.
    bool wrapOnly = false;
    uint32_t modeU = address::Wrap, modeV = address::Wrap;
    // For the AVX2 colouring of collected pixels, made with the pipeline
    // (SetLanes) and read as memory operands instead of being broadcast per
    // call: the texels one row on, fwidth and fheight, width, maskU and
    // maskV in every lane, and fwidth with maskU in lanes 0 to 3 and
    // fheight with maskV in lanes 4 to 7 (u and v side by side), or in
    // lanes 0, 1, 4, 5 and 2, 3, 6, 7 (u and v interleaved).
    const uint32_t* nextRow = nullptr;
    alignas(32) float fwidthLanes[8] = {}, fheightLanes[8] = {},
                      pairedScale[8] = {}, uvScale[8] = {};
    alignas(32) int32_t widthLanes[8] = {}, maskULanes[8] = {}, maskVLanes[8] = {},
                        pairedMask[8] = {}, uvMask[8] = {};
};

struct Pipeline;
struct FastTriangle;
// Whether a triangle may be drawn with the next one queued as the two halves
// of a quad: its pair function takes them, and both cover the same rows and
// columns with the same depth plane (checked here first, as the neighbours
// of a strip rarely do).
inline bool MayPair(const FastTriangle& t, const FastTriangle& next);

// Makes the fixed-point form of a set-up triangle; false (nothing made) when
// its gradients do not fit it.
using PrepareFn = bool (*)(const Pipeline&, const Triangle&, FastTriangle&);
// Draws the rows [y0, y1) of a prepared triangle (clipped to its own rows).
using RowsFn = void (*)(const FastTriangle&, int32_t y0, int32_t y1);
// Draws the rows [y0, y1) of two triangles of the same draw, the first
// queued just before the second, in one pass where they make one rectangle
// between them (the two halves of a quad): every pixel comes out as drawing
// them one after the other gives. Called only where MayPair holds; false,
// drawing nothing, when they do not make such a rectangle.
using PairFn = bool (*)(const FastTriangle&, const FastTriangle&, int32_t y0, int32_t y1);
// Colours the first `count` pixels of a triangle collected in xs and ys
// (AVX2 pixel functions; lookForRuns: see their ShadePacked).
using ShadeFn = void (*)(const FastTriangle&, const int32_t* xs, const int32_t* ys, int count,
                         bool lookForRuns);

// The most triangles a sink hands out slots for at once.
constexpr unsigned kSinkBatch = 8;
// Where the triangles of a draw go once set up, in the call's order, a few
// at a time: Slots gives n (1 to kSinkBatch) slots in a row to prepare
// triangles in, and Commit takes the first k of them (k <= n; each Slots is
// followed by one Commit before the sink is used again). Reference draws a
// triangle that the fixed-point form cannot hold with the reference's
// per-pixel routine. Handing over several triangles per call keeps the
// setup's loop free of calls, so its constants stay in registers; the slots
// are found without a call while the sink has room for them.
class TriangleSink {
  public:
    FastTriangle* Slots(unsigned n) {
        if (n > room_) [[unlikely]]
            MakeRoom(n);
        return slots_;
    }
    virtual void Commit(unsigned k) = 0;
    virtual void Reference(const Triangle& t) = 0;

  protected:
    ~TriangleSink() = default;
    // Makes room for at least n slots at slots_.
    virtual void MakeRoom(unsigned n) = 0;

    FastTriangle* slots_ = nullptr; // where the next triangles go
    unsigned room_ = 0;             // slots in a row there
};
// Sets up and prepares every triangle of a call into a sink.
using SetupFn = void (*)(const Pipeline&, const SetupContext&, TriangleSink&);
// The shared setup followed by the pipeline's prepare function, triangle by
// triangle (fast.cpp).
void SetupEach(const Pipeline& p, const SetupContext& ctx, TriangleSink& sink);

// A triangle in the form the pixel functions step through: everything it
// needs, so that it can be drawn after the draw call returned (the vertices
// may be gone by then). Values step with wrapping 32-bit arithmetic.
struct FastTriangle {
    const Pipeline* pipe = nullptr;
    RowsFn rows = nullptr;
    PairFn pair = nullptr;                  // null: the triangle is always drawn on its own
    const ClearCall* clear = nullptr;       // a queued clear (rows fills it) instead of a triangle
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0; // pixels to scan, half-open
    bool narrow = true;                     // edge values over the triangle fit 32 bits
    bool spec = false;                      // the triangle has a specular colour to interpolate
    bool linear[kStages] = {};
    // Edge functions minus their bias at (x0, y0), and their steps.
    int64_t e[3] = {}, ea[3] = {}, eb[3] = {};
    // Depth at (x0, y0) and its steps.
    uint32_t z = 0, zdx = 0, zdy = 0;
    // Diffuse and specular (blue, green, red, alpha) as unorm16 * 256 at
    // (x0, y0), and their steps.
    alignas(16) uint32_t diffuse[4] = {}, diffuseDx[4] = {}, diffuseDy[4] = {};
    alignas(16) uint32_t specular[4] = {}, specularDx[4] = {}, specularDy[4] = {};
    // Texture-coordinate planes (see PlaneAt).
    Plane w, s, t;
};

inline bool MayPair(const FastTriangle& t, const FastTriangle& next) {
    return t.pair != nullptr && next.x0 == t.x0 && next.y0 == t.y0 && next.x1 == t.x1 &&
           next.y1 == t.y1 && next.z == t.z && next.zdx == t.zdx && next.zdy == t.zdy;
}

// The most rows of a triangle whose pixels are collected: the collecting
// loops' depth words rely on the depth plane's rounding over it (half a unit
// per row) staying below a few thousand units.
constexpr int32_t kCollectRows = 8192;

// Everything uniform over a draw call. Vectors are kept as aligned arrays
// that the SIMD code loads.
struct Pipeline {
    TargetKind targetKind = TargetKind::T32;
    TargetFormat targetFormat = TargetFormat::X8R8G8B8;
    ZKind zKind = ZKind::None;
    ColourKind colourKind = ColourKind::Diffuse;

    uint8_t* colourBits = nullptr;
    int32_t colourPitch = 0;
    uint8_t* depthBits = nullptr;
    int32_t depthPitch = 0;
    int32_t rowLimit =
        0; // pixels per row of every surface written (blocks past it go via a buffer)
    // The byte offsets of the pixels of a triangle fewer rows high than this
    // from its first row, up to rows * colourPitch + rowLimit * 4, fit 32 bits;
    // at most kCollectRows.
    int32_t collectRows = 0;

    // Depth.
    bool zWrite = false;
    bool zWhole = true;     // the Z bits fill the word
    bool zUnsigned = false; // 32 Z bits: compare as unsigned
    uint32_t zMask = 0, zShift = 0, zBits = 16;
    int32_t zMax = 0, zRound = 0;                // the depth unit (see DepthScale)
    int32_t zLess = 0, zEqual = 0, zGreater = 0; // all ones when the comparison passes

    // Colour.
    bool specular = false;     // add the specular colour
    bool needSpecular = false; // interpolate it (added, or used by a stage)
    uint32_t specularBits = 0; // the specular bits that matter (a triangle without any skips it)
    bool gouraud = true;
    bool blend = false;
    uint32_t srcBlend = blend::One, destBlend = blend::Zero;
    bool alphaTest = false;
    int32_t aLess = 0, aEqual = 0, aGreater = 0;
    int32_t alphaRef = 0;
    bool targetAlpha = false; // the target stores alpha (A8R8G8B8)

    // Modulate kind: whether the result's alpha is the texture's, the
    // diffuse colour's, or their product.
    bool alphaFromTexture = false, alphaFromDiffuse = false;
    // The AVX2 pixel functions' colourings of collected pixels (see
    // ShadeFn), [stage 0 filter: point, linear][flat][specular]: for a triangle
    // whose diffuse colour is the same over it or not, with a specular colour
    // to interpolate or not, the functions for calls of 1 to 4 pixels, 5 to
    // 8 and more.
    const ShadeFn* shade[2][2][2] = {};

    // Generic kind: the stages that run.
    unsigned stages = 0;
    StageStates stage[kStages];
    StageTexture tex[kStages];
    uint32_t textureFactor = 0xffffffff;

    // 16-bit targets, per channel (blue, green, red, alpha, repeated for the
    // four pixels of a register): the multiplier that scales a unorm16 value
    // to the channel's levels in the top bits, the mask of those bits, the
    // multiplier that brings them down to bit 0, and the multiplier that
    // places them in the pixel (a multiply-add then joins the channels).
    alignas(32) uint16_t levelMul[16] = {};
    alignas(32) uint16_t levelKeep[16] = {};
    alignas(32) uint16_t levelDown[16] = {};
    alignas(32) int16_t place[16] = {};
    uint32_t fixedBits = 0; // bits set in every pixel (the X bit of X1R5G5B5)
    bool green6 = true;
    // Rounding or dither thresholds in the units of levelMul's results, per
    // row phase (y & 3) and block phase (x & 3), for the lo and hi pixels.
    alignas(32) uint16_t thresholdLo[4][4][16] = {};
    alignas(32) uint16_t thresholdHi[4][4][16] = {};

    // For the setup of a whole call: whether a textured stage samples with
    // coordinates, each stage's filter (linear), and whether a stage
    // chooses its filter per triangle (then the shared setup runs).
    bool setupCoords = false, setupPerTriangleFilter = false;
    bool setupLinear[kStages] = {};
    // The call's constants that depend on the state alone, as the setup
    // context has them: all ones in the lanes of the area signs the cull
    // mode drops (below zero, above zero), and the scales of the depth, w,
    // s and t lanes (the depth unit when Z is used, else 1).
    alignas(32) int32_t setupDropNegative[8] = {};
    alignas(32) int32_t setupDropPositive[8] = {};
    alignas(32) double setupDepthScale[4] = {1.0, 1.0, 1.0, 1.0};
    // rows and pair as stage 0's filter picks them.
    RowsFn setupRows = nullptr;
    PairFn setupPair = nullptr;
    // The rows and pair functions of a triangle the setup makes, by the
    // entry its group's boxes give it (see StoreGroup): w, 1 to 32, for one
    // known to be narrow, w columns wide, whose first column is before
    // setupNarrowEnd: the collecting loop setupRows would pass it to (or
    // setupRows where there is none) and setupPair; 0 and 33 for the
    // others: setupRows and setupPair.
    struct TriangleFns {
        RowsFn rows = nullptr;
        PairFn pair = nullptr;
    };
    alignas(16) TriangleFns setupFnsOf[34] = {};
    // rowLimit - 31: the triangles whose first column is before it have 32
    // columns before the end of the rows; the least int32_t where
    // collectRows may not hold the rows of a triangle known to be narrow.
    int32_t setupNarrowEnd = 0;

    PrepareFn prepare = nullptr;
    SetupFn setup = nullptr;
    RowsFn rows[2] = {nullptr, nullptr}; // [point, linear] on stage 0
    // The loops rows passes narrow triangles 1 to 32 columns wide to, by
    // their width less one, where it passes them to such loops (else null).
    const RowsFn* narrowLoops[2] = {nullptr, nullptr};
    PairFn pair[2] = {nullptr, nullptr}; // the same, for two halves of a quad (may be null)

    // colourPitch in every lane (see StageTexture's lanes).
    alignas(32) int32_t pitchLanes[8] = {};
};

// Fills the lanes of a pipeline and its stages' textures from their values
// (once these are set).
inline void SetLanes(Pipeline& p) {
    for (int j = 0; j < 8; ++j)
        p.pitchLanes[j] = p.colourPitch;
    for (StageTexture& t : p.tex) {
        t.nextRow = t.texels ? t.texels + t.width : nullptr;
        for (int j = 0; j < 8; ++j) {
            t.fwidthLanes[j] = t.fwidth;
            t.fheightLanes[j] = t.fheight;
            t.widthLanes[j] = t.width;
            t.maskULanes[j] = t.maskU;
            t.maskVLanes[j] = t.maskV;
            t.pairedScale[j] = j < 4 ? t.fwidth : t.fheight;
            t.pairedMask[j] = j < 4 ? t.maskU : t.maskV;
            t.uvScale[j] = (j & 2) == 0 ? t.fwidth : t.fheight;
            t.uvMask[j] = (j & 2) == 0 ? t.maskU : t.maskV;
        }
    }
}

// True when this processor runs the AVX2 pixel functions, and the AVX-512
// ones.
bool HaveAvx2();
bool HaveAvx512();
// The portable pixel functions (fast_portable.cpp).
void SelectPortable(Pipeline& p);
// Chooses the pixel functions for a pipeline (fills fn[]); false when no
// SIMD path is available.
bool SelectAvx2(Pipeline& p);
bool SelectAvx512(Pipeline& p); // the same, for processors with AVX-512

} // namespace raster::detail
