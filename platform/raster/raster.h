// The rasterisers the Direct3D devices draw with: pre-transformed, pre-lit
// triangles (vertex format XYZRHW | DIFFUSE | SPECULAR | TEX1) into 16-, 24- and
// 32-bit render targets with an optional Z-buffer.
//
// Two implementations share this interface:
//  - the reference rasteriser: every pixel evaluated on its own, in floating
//    point, written to be read and trusted; the oracle of the tests;
//  - the fast rasteriser: fixed-point setup, SIMD pixel functions chosen per
//    state combination, textures decoded once; the one users run.
//
// Nothing here knows about DirectDraw objects: the device glue describes the
// target, the Z-buffer, the states and the textures with the plain structures
// below. State values use the Direct3D 7 numbers so that the glue copies them.
//
// Pixel semantics (both rasterisers):
//  - pixel (i, j) is sampled at (i, j); x and y are snapped to 1/16 pixel;
//    the top-left rule decides centres on edges;
//  - front faces run clockwise on screen; in strips every odd triangle is
//    reversed before the winding test;
//  - z is linear in screen space, texture coordinates are perspective-correct,
//    colours are Gouraud-interpolated in screen space;
//  - writes stay inside viewport, render target and Z-buffer, whatever the
//    vertices hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <emmintrin.h>
#include <memory>
#include <vector>

namespace raster {

// ---------------------------------------------------------------------------
// Direct3D 7 state values (same numbers as the interface uses).

namespace cmp { // D3DCMPFUNC
enum : uint32_t {
    Never = 1,
    Less = 2,
    Equal = 3,
    LessEqual = 4,
    Greater = 5,
    NotEqual = 6,
    GreaterEqual = 7,
    Always = 8
};
}
namespace cull { // D3DCULL
enum : uint32_t { None = 1, CW = 2, CCW = 3 };
}
namespace shade { // D3DSHADEMODE
enum : uint32_t { Flat = 1, Gouraud = 2, Phong = 3 };
}
namespace blend { // D3DBLEND
enum : uint32_t {
    Zero = 1,
    One = 2,
    SrcColor = 3,
    InvSrcColor = 4,
    SrcAlpha = 5,
    InvSrcAlpha = 6,
    DestAlpha = 7,
    InvDestAlpha = 8,
    DestColor = 9,
    InvDestColor = 10,
    SrcAlphaSat = 11,
    BothSrcAlpha = 12,
    BothInvSrcAlpha = 13
};
}
namespace top { // D3DTEXTUREOP (the operations the devices carry out)
enum : uint32_t {
    Disable = 1,
    SelectArg1 = 2,
    SelectArg2 = 3,
    Modulate = 4,
    Modulate2x = 5,
    Modulate4x = 6,
    Add = 7,
    AddSigned = 8,
    Subtract = 10
};
}
namespace ta { // D3DTA_ texture arguments and modifiers
enum : uint32_t {
    Diffuse = 0,
    Current = 1,
    Texture = 2,
    TFactor = 3,
    Specular = 4,
    SelectMask = 0x0f,
    Complement = 0x10,
    AlphaReplicate = 0x20
};
}
namespace filter { // D3DTEXTUREMAGFILTER / D3DTEXTUREMINFILTER: 1 point, 2 linear
enum : uint32_t { Point = 1, Linear = 2 };
}
namespace address { // D3DTEXTUREADDRESS
enum : uint32_t { Wrap = 1, Mirror = 2, Clamp = 3, Border = 4 };
}

// D3DPRIMITIVETYPE values of the primitives drawn.
enum class Primitive : uint32_t { TriangleList = 4, TriangleStrip = 5, TriangleFan = 6 };

// The render states that act on pre-transformed triangles, with their
// Direct3D 7 defaults. zEnable's default depends on the device: the glue sets
// it to 1 when the device was created on a surface with a Z-buffer.
struct RenderStates {
    uint32_t zEnable = 0;      // D3DZB_FALSE / TRUE (USEW draws as TRUE)
    uint32_t zWriteEnable = 1; //
    uint32_t zFunc = cmp::LessEqual;
    uint32_t cullMode = cull::CCW;
    uint32_t shadeMode = shade::Gouraud;
    uint32_t alphaBlendEnable = 0;
    uint32_t srcBlend = blend::One;
    uint32_t destBlend = blend::Zero;
    uint32_t alphaTestEnable = 0;
    uint32_t alphaRef = 0; // 0..255
    uint32_t alphaFunc = cmp::Always;
    uint32_t specularEnable = 0;
    uint32_t ditherEnable = 0;
    uint32_t texturePerspective = 1;
    uint32_t fogEnable = 0;              // stored by the device; fog is not drawn
    uint32_t textureFactor = 0xffffffff; // D3DRENDERSTATE_TEXTUREFACTOR (ARGB)
};

// Texture stage states of one stage, with the Direct3D 7 defaults of stage 0
// (use StageDefaults(n) for another stage).
struct StageStates {
    uint32_t colorOp = top::Modulate;
    uint32_t colorArg1 = ta::Texture;
    uint32_t colorArg2 = ta::Current;
    uint32_t alphaOp = top::SelectArg1;
    uint32_t alphaArg1 = ta::Texture;
    uint32_t alphaArg2 = ta::Current;
    uint32_t texCoordIndex = 0;
    uint32_t addressU = address::Wrap;
    uint32_t addressV = address::Wrap;
    uint32_t magFilter = filter::Point;
    uint32_t minFilter = filter::Point;
};
StageStates StageDefaults(unsigned stage);

constexpr unsigned kStages = 2;

// ---------------------------------------------------------------------------
// Memory the rasterisers draw into.

enum class TargetFormat : uint8_t { R5G6B5, X1R5G5B5, R8G8B8, X8R8G8B8, A8R8G8B8 };

// Bytes per pixel of a target format.
unsigned BytesPerPixel(TargetFormat f);

// A render target: `bits` is the first row, rows are `pitch` bytes apart.
struct Target {
    void* bits = nullptr;
    int32_t pitch = 0;
    uint32_t width = 0, height = 0;
    TargetFormat format = TargetFormat::X8R8G8B8;
};

// A Z-buffer: pixels of 2, 3 or 4 bytes (little-endian words); `zMask` gives
// the contiguous Z bits inside the word, the other bits (stencil) are kept.
// 16-bit: 2 bytes, 0xffff. 24-bit: 4 bytes with 0x00ffffff (or 0xffffff00),
// or 3 bytes with 0xffffff. 32-bit: 4 bytes, 0xffffffff. 24 + 8 stencil:
// 4 bytes with the Z mask of the format.
struct DepthBuffer {
    void* bits = nullptr; // null: no Z-buffer
    int32_t pitch = 0;
    uint32_t width = 0, height = 0;
    uint32_t bytesPerPixel = 2;
    uint32_t zMask = 0xffff;
};

// The viewport in target pixels. Depth range values are kept for the glue;
// pre-transformed z is used as given.
struct Viewport {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

// Largest target or Z-buffer side the rasterisers draw into.
constexpr uint32_t kMaxTargetSide = 8192;

// Checks a target or Z-buffer description: memory, pitch large enough for a
// row, sides within 1..kMaxTargetSide, a supported Z layout.
bool IsValid(const Target& t);
bool IsValid(const DepthBuffer& z);

// ---------------------------------------------------------------------------
// Depth values. A Z-buffer with n Z bits stores depth z (clamped to 0..1)
// as round(z * (2^n - 1)) for n <= 30. Depth is interpolated in a fixed-point
// unit of 1/2^(30 - n) of that step and rounded to it, so a triangle at
// constant z stores exactly what a clear to z stores. Wider Z (31, 32 bits)
// is interpolated with 30 bits and stored with its top bits repeated below,
// so that 0 and 1 still store all zeros and all ones. Comparisons happen on
// the stored values.

constexpr int kDepthBits = 30;

// The value a Z-buffer of `bits` Z bits (8..32) stores for depth z (NaN: 0).
uint32_t StoredDepth(float z, int bits);

// ---------------------------------------------------------------------------
// Vertices: D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1.

constexpr uint32_t kVertexFormat = 0x1c4;

struct Vertex {
    float x, y, z, rhw;
    uint32_t diffuse;  // ARGB
    uint32_t specular; // ARGB; alpha is the fog factor and is not drawn
    float tu, tv;
};
static_assert(sizeof(Vertex) == 32, "pre-transformed vertex is 32 bytes");

// ---------------------------------------------------------------------------
// Textures. A texture surface is described as it lies in memory; it is decoded
// once into 32-bit ARGB texels for sampling and decoded again only when its
// version changes.

enum class TexelFormat : uint8_t {
    R5G6B5,
    X1R5G5B5,
    A1R5G5B5,
    A4R4G4B4,
    X4R4G4B4,
    R8G8B8,
    X8R8G8B8,
    A8R8G8B8
};

struct TextureSource {
    const void* bits = nullptr;
    int32_t pitch = 0;
    uint32_t width = 0, height = 0;
    TexelFormat format = TexelFormat::A8R8G8B8;
};

// Largest texture side accepted.
constexpr uint32_t kMaxTextureSide = 4096;

// A decoded texture: width x height ARGB texels, row 0 first (v near 0).
class TextureImage {
  public:
    // Decodes `src`; returns false (and leaves an empty image) when the
    // description is unusable (no memory, bad pitch or size).
    bool Decode(const TextureSource& src);

    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    bool Empty() const { return texels_.empty(); }
    const uint32_t* Texels() const { return texels_.data(); }
    uint32_t Texel(uint32_t x, uint32_t y) const { return texels_[size_t(y) * width_ + x]; }
    // Side masks when the side is a power of two, else 0.
    uint32_t WidthMask() const { return wmask_; }
    uint32_t HeightMask() const { return hmask_; }

  private:
    uint32_t width_ = 0, height_ = 0, wmask_ = 0, hmask_ = 0;
    std::vector<uint32_t> texels_;
};

// A texture surface's decoded copy, refreshed when the surface's version
// changes. The device glue keeps one per texture surface.
class TextureCache {
  public:
    // Returns the decoded image for the source at this version, decoding only
    // when the version differs from the last one decoded (or on first use).
    // Returns null when the source cannot be decoded.
    const TextureImage* Get(const TextureSource& src, uint64_t version);
    // Whether Get at this version would decode again.
    bool Stale(uint64_t version) const { return !valid_ || version != version_; }

  private:
    bool valid_ = false;
    uint64_t version_ = 0;
    TextureImage image_;
};

// ---------------------------------------------------------------------------
// Drawing.

// Everything one draw call needs. Pointers must stay valid for the call.
struct DrawCall {
    Target target;
    DepthBuffer depth; // depth.bits == nullptr: no Z-buffer
    Viewport viewport;
    RenderStates states;
    StageStates stages[kStages] = {StageDefaults(0), StageDefaults(1)};
    const TextureImage* textures[kStages] = {nullptr, nullptr};

    Primitive primitive = Primitive::TriangleList;
    const Vertex* vertices = nullptr;
    uint32_t vertexCount = 0;
    const uint16_t* indices = nullptr; // null: not indexed
    uint32_t indexCount = 0;

    // For a caller that keeps one description and changes only the
    // primitive, vertices and indices between draws (the device glue): a
    // number that stays while target, depth, viewport, states, stages and
    // textures (the images and their sizes) stay as they were, and is a new
    // one whenever any of them is described again. A rasteriser may then
    // keep what it made of the state without comparing it. 0: no such
    // number; the rasteriser compares the state itself.
    uint64_t stateMark = 0;
    // The caller has already checked the primitive, that the vertices and
    // indices are there, and that every index is below vertexCount (the
    // device glue does, with its own error codes): the rasteriser does not
    // check them again. The target, depth and states are still checked.
    bool rangesChecked = false;
};

// Whether each of `count` 16-bit indices is below `limit`. The indices may
// lie at any address, an odd one too. The draws' short lists (four to eight
// indices, below a limit of at most 0xffff) are checked inline, as two loads
// of four that overlap when there are fewer than eight: an index is at or
// above the limit exactly when taking limit - 1 away from it (saturating at
// 0) leaves something.
bool IndicesBelowAny(const void* indices, uint32_t count, uint32_t limit);
// Whether a list is short: 4 to 8 indices, a limit of 1 to 0xffff.
inline bool FewIndices(uint32_t count, uint32_t limit) {
    return count - 4 < 5 && limit - 1 < 0xffff;
}
// The short lists' check with the limit less one already in each of the four
// low 16-bit words of `below` (only the low halves are compared).
inline bool FewIndicesBelowWords(const void* indices, uint32_t count, __m128i below) {
    const uint8_t* p = static_cast<const uint8_t*>(indices);
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * size_t(count - 4)));
    // (Only the low halves hold indices.)
    return (_mm_cvtsi128_si64(_mm_subs_epu16(a, below)) |
            _mm_cvtsi128_si64(_mm_subs_epu16(b, below))) == 0;
}
// The short lists' check.
inline bool FewIndicesBelow(const void* indices, uint32_t count, uint32_t limit) {
    return FewIndicesBelowWords(indices, count,
                                _mm_shufflelo_epi16(_mm_cvtsi32_si128(int32_t(limit - 1)), 0));
}
inline bool IndicesBelow(const void* indices, uint32_t count, uint32_t limit) {
    if (FewIndices(count, limit)) [[likely]]
        return FewIndicesBelow(indices, count, limit);
    return IndicesBelowAny(indices, count, limit);
}

enum class DrawResult {
    Ok,
    InvalidPrimitive, // not a triangle list, strip or fan
    InvalidTarget,    // target or Z-buffer description unusable
    OutOfRange,       // an index refers past vertexCount, or null arrays
};

const char* ToString(DrawResult r);

// Counts kept by a rasteriser since it was made.
struct RasterStats {
    uint64_t draws = 0;             // draw calls that drew (passed the checks)
    uint64_t triangles = 0;         // triangles set up and scanned
    uint64_t fallbackTriangles = 0; // of those, drawn by the per-pixel routine (fast rasteriser)
};

// A surface filled with one pixel word, for the device's Clear: only the
// bits outside `keep` of each old pixel change (keep 0: whole pixels).
struct Fill {
    uint8_t* bits = nullptr; // the surface's first row; null: nothing to fill
    int32_t pitch = 0;
    uint32_t bytesPerPixel = 0; // 1 to 4
    uint32_t value = 0, keep = 0;
};
// Fills [x0, x1) x [y0, y1) of a surface; the caller has clipped the
// rectangle to it.
void FillRect(const Fill& f, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);

// Copies `rows` rows of `rowBytes` bytes, rows `dstPitch` and `srcPitch`
// bytes apart, between memory that does not overlap (a copy between two
// surfaces).
void CopyRows(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, size_t rowBytes,
              uint32_t rows);

// A clear of one rectangle of the target and of the Z-buffer (either fill
// may be empty); the caller has clipped the rectangle to both surfaces.
struct ClearCall {
    Fill colour, depth;
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// The rows [y0, y1) of a clear's rectangle, filled.
void FillClearRows(const ClearCall& c, uint32_t y0, uint32_t y1);

class Rasteriser {
  public:
    virtual ~Rasteriser() = default;
    // Draws the call's triangles. Checks first the primitive and that every
    // index is below vertexCount (unless rangesChecked says the caller did)
    // and that the target is usable; if not, draws nothing.
    virtual DrawResult Draw(const DrawCall& call) = 0;
    // Draws a call as Draw would, for a caller that keeps one description
    // (see DrawCall::stateMark): the call's stateMark is not 0 and is that of
    // the last call Draw returned Ok for, no call with another mark was
    // drawn since, and rangesChecked is set. The state is then the one that
    // call had, already checked, and the rasteriser draws without looking at
    // the state or the mark again.
    DrawResult DrawAgain(const DrawCall& call) { return again_(*this, call); }
    // Completes every draw issued so far: after Flush the target and
    // Z-buffer memory hold the finished picture. The reference rasteriser,
    // and the fast one by default, finish each draw before Draw returns, and
    // Flush is then cheap; the fast rasteriser in work-ahead mode
    // (FastOptions::workAhead) leaves draws queued, so callers call Flush
    // before they read, copy or present the target.
    virtual void Flush() {}
    // Fills a rectangle of the target and the Z-buffer after the draws
    // issued before it and before those issued after it. At once by default;
    // the fast rasteriser working ahead queues it with its draws (each band
    // of rows cleared by the thread that then draws it), so Flush comes
    // before anything reads the surfaces, as after a draw.
    virtual void Clear(const ClearCall& c) { FillClearRows(c, c.y0, c.y1); }
    virtual const char* Name() const = 0;
    virtual RasterStats Stats() const = 0;

  protected:
    // What DrawAgain calls: Draw itself unless a rasteriser has something
    // quicker for the state of the last call it drew.
    using AgainFn = DrawResult (*)(Rasteriser&, const DrawCall&);
    AgainFn again_ = &DrawByDraw;

  private:
    static DrawResult DrawByDraw(Rasteriser& r, const DrawCall& call) { return r.Draw(call); }
};

std::unique_ptr<Rasteriser> CreateReferenceRasteriser();

struct FastOptions {
    // Work ahead on two threads: each draw's triangles are set up on the
    // calling thread and queued; a second thread draws them as they come,
    // and Flush has both threads draw what is left (each band of rows is
    // drawn by one thread at a time, in the calls' order).
    // The caller must then call Flush before it reads, copies, clears or
    // presents the target or Z-buffer, and before it changes or frees the
    // texture images or surfaces a queued draw uses. Without this option
    // every draw is finished when Draw returns.
    bool workAhead = false;
    // With workAhead: draw on the calling thread alone while the two threads
    // are found to take turns on one processor (the process gets little more
    // than one second of processor time per second while both draw, as when
    // other programs keep the other processors busy), trying two threads
    // again every two seconds.
    bool adaptive = false;
    // Use the portable pixel functions even where the processor has AVX2
    // (they are what processors without it run).
    bool portable = false;
    // Use the AVX2 pixel functions even where the processor has AVX-512
    // (they are what processors without it run).
    bool avx2 = false;
};
std::unique_ptr<Rasteriser> CreateFastRasteriser(const FastOptions& options = {});

// What the fast rasteriser runs on this processor ("avx512", "avx2" or
// "portable").
const char* FastPath();

// ---------------------------------------------------------------------------
// Clears, for the device's Clear: fill a rectangle of the target with an ARGB
// colour (converted to the target format), or of the Z-buffer with a depth
// (other bits of the Z-buffer word kept). The rectangle is clipped to the
// surface. Return false when the description is unusable.

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

bool ClearTarget(const Target& t, const Rect& r, uint32_t argb);
bool ClearDepth(const DepthBuffer& z, const Rect& r, float depth);

} // namespace raster
