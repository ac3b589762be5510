// Triangle setup shared by both rasterisers, and the definitions that must be
// bit-for-bit the same in both so that coverage, depth results and point-
// sampled texels agree exactly:
//  - which triangles a draw call makes and which way they face;
//  - snapping to 1/16 pixel, the edge functions and the top-left rule;
//  - the fixed-point depth plane;
//  - the float planes of the texture coordinates (u·rhw, v·rhw, rhw) and the
//    order of the operations that evaluate them at a pixel;
//  - clipping of triangles that reach far outside the screen (guard band);
//  - pixel formats: how target pixels read back, rounding and dithering.
// Colours are not shared: each rasteriser interpolates and combines them in
// its own way, and the tests hold them to within one step of the target.
#pragma once

#include "platform/raster/raster.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace raster::detail {

constexpr int kSubBits = 4;
constexpr int kSub = 1 << kSubBits; // sub-pixel steps per pixel
// Vertices within +-kGuard pixels are snapped and set up directly; a triangle
// reaching further is first clipped to that square.
constexpr float kGuard = 16384.0f;

// Half-open pixel rectangle [x0, x1) x [y0, y1).
struct Scissor {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

// Whether the call tests or writes Z (Z enabled and a Z-buffer present).
inline bool UsesDepth(const DrawCall& c) {
    return c.states.zEnable != 0 && c.depth.bits;
}

// The pixels a call may write: viewport, target and (when used) Z-buffer.
Scissor ComputeScissor(const DrawCall& c);

// Checks everything a call reads before anything is drawn: the primitive,
// the target and Z-buffer descriptions (ValidateSurfaces) and the vertex and
// index ranges (ValidateRanges, when the call does not say its caller
// checked them).
DrawResult Validate(const DrawCall& c);
DrawResult ValidateSurfaces(const DrawCall& c);
// (Inline: a draw whose state is unchanged checks only this.)
inline DrawResult ValidateRanges(const DrawCall& c) {
    if (c.rangesChecked)
        return DrawResult::Ok;
    if (c.primitive != Primitive::TriangleList && c.primitive != Primitive::TriangleStrip &&
        c.primitive != Primitive::TriangleFan)
        return DrawResult::InvalidPrimitive;
    if (c.indices) {
        if (c.indexCount > 0 && (!c.vertices || c.vertexCount == 0))
            return DrawResult::OutOfRange;
        if (!IndicesBelow(c.indices, c.indexCount, c.vertexCount))
            return DrawResult::OutOfRange;
    } else if (c.vertexCount > 0 && !c.vertices) {
        return DrawResult::OutOfRange;
    }
    return DrawResult::Ok;
}

// ---------------------------------------------------------------------------
// Primitive assembly.

// Calls f(a, b, c, provoking) for every triangle of the call, in order.
// a, b, c are in winding order (odd strip triangles already reversed); the
// provoking vertex gives the colours in flat shading: the first vertex of the
// triangle as issued (strip m: vertex m; fan m: vertex m + 1; list: 3m).
template <class F> void ForEachTriangle(const DrawCall& c, F&& f) {
    const Vertex* v = c.vertices;
    const uint16_t* ix = c.indices;
    const uint32_t n = ix ? c.indexCount : c.vertexCount;
    auto at = [&](uint32_t k) -> const Vertex* { return v + (ix ? ix[k] : k); };
    if (n < 3)
        return;
    switch (c.primitive) {
    case Primitive::TriangleList:
        for (uint32_t k = 0; k + 2 < n; k += 3)
            f(at(k), at(k + 1), at(k + 2), at(k));
        break;
    case Primitive::TriangleStrip:
        for (uint32_t m = 0; m + 2 < n; ++m) {
            if (m & 1)
                f(at(m + 1), at(m), at(m + 2), at(m));
            else
                f(at(m), at(m + 1), at(m + 2), at(m));
        }
        break;
    case Primitive::TriangleFan:
        for (uint32_t m = 0; m + 2 < n; ++m)
            f(at(0), at(m + 1), at(m + 2), at(m + 1));
        break;
    }
}

// ---------------------------------------------------------------------------
// Setup of one triangle.

// Edge function of the edge from vertex k to vertex k+1, in 1/16-pixel units
// and evaluated at pixel centres: E(px, py) = a*px + b*py + c. E is positive
// inside (triangles are set up clockwise) and zero on the edge. A centre on
// the edge belongs to the triangle when the edge is a top or left edge; `bias`
// is 0 for those and 1 otherwise, so a pixel is inside when E - bias >= 0 for
// all three edges.
struct Edge {
    int64_t a = 0, b = 0, c = 0;
    int64_t bias = 0;
    int64_t At(int64_t px, int64_t py) const { return a * px + b * py + c; }
};

// The fixed-point unit depth is interpolated in, for a Z-buffer of `bits` Z
// bits (see StoredDepth): z = 1 is `max`; a value d is stored as
// (d + round) >> shift, or for wide Z as d with its top bits repeated below.
struct DepthScale {
    int bits = 16;
    int64_t max = 0;
    int shift = 0;
    int64_t round = 0;
};
inline DepthScale ScaleFor(int bits) {
    DepthScale s;
    s.bits = bits;
    if (bits <= kDepthBits) {
        s.shift = kDepthBits - bits;
        s.max = ((int64_t(1) << bits) - 1) << s.shift;
        s.round = s.shift ? int64_t(1) << (s.shift - 1) : 0;
    } else {
        s.max = (int64_t(1) << kDepthBits) - 1;
    }
    return s;
}
// A depth value in 0..max to what the Z-buffer stores.
inline uint32_t ToStored(int64_t d, const DepthScale& s) {
    if (s.bits <= kDepthBits)
        return uint32_t((d + s.round) >> s.shift);
    const uint64_t wide =
        (uint64_t(d) << (s.bits - kDepthBits)) | (uint64_t(d) >> (2 * kDepthBits - s.bits));
    return uint32_t(wide & ((uint64_t(1) << s.bits) - 1));
}

// Depth as a fixed-point plane over pixel positions, in the unit above:
// D(px, py) = ref + dx*(px - x0) + dy*(py - y0), then clamped to [0, max].
// Both rasterisers compute exactly this.
struct DepthPlane {
    int64_t ref = 0, dx = 0, dy = 0, max = 0;
    int32_t x0 = 0, y0 = 0;
    int64_t Raw(int64_t px, int64_t py) const { return ref + dx * (px - x0) + dy * (py - y0); }
    int64_t At(int64_t px, int64_t py) const {
        const int64_t d = Raw(px, py);
        return d < 0 ? 0 : d > max ? max : d;
    }
};
// Largest gradient kept in a depth plane (larger ones are clamped; they only
// occur on slivers thinner than a sub-pixel step).
constexpr int64_t kMaxDepthGradient = int64_t(1) << 40;

// A float attribute plane: value(px, py) = a0 + (dx*(px - x0) + dy*(py - y0)),
// every operation in single precision in exactly this order (see PlaneAt).
struct Plane {
    float a0 = 0, dx = 0, dy = 0, x0 = 0, y0 = 0;
};
inline float PlaneAt(const Plane& p, int32_t px, int32_t py) {
    const float ex = float(px) - p.x0;
    const float ey = float(py) - p.y0;
    const float tx = p.dx * ex;
    const float ty = p.dy * ey;
    const float s = tx + ty;
    return p.a0 + s;
}

// How a stage finds its texture coordinates.
struct StageSampling {
    bool textured = false; // a texture is bound (else TEXTURE reads as white)
    bool coords = false;   // coordinate set 0 is used (else it samples at 0, 0)
    bool linear = false;   // bilinear (else point) for this triangle
    uint32_t addressU = address::Wrap, addressV = address::Wrap;
    const TextureImage* image = nullptr;
};

struct Triangle {
    const Vertex* v[3] = {};                // clockwise on screen
    const Vertex* flat = nullptr;           // provoking vertex for flat shading
    int32_t X[3] = {}, Y[3] = {};           // snapped positions, 1/16 pixel
    Edge edge[3];                           // edge k: from v[k] to v[k+1]
    int64_t area2 = 0;                      // sum of the three edge functions (> 0)
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0; // pixels to scan (half-open), inside the scissor
    DepthPlane depth;
    Plane w, s, t; // rhw, u*rhw, v*rhw (or 1, u, v without perspective)
    StageSampling stage[kStages];
};

// Rounds to the nearest integer, halves away from zero (inline, no library
// call: setup runs it several times per triangle).
inline int64_t RoundToInt(double v) {
    return int64_t(v < 0 ? v - 0.5 : v + 0.5);
}

// Snaps a coordinate to 1/16 pixel (round to nearest, ties to even). The
// caller has checked that |x| <= kGuard, so |x * 16| < 2^22: adding and
// taking away 1.5 * 2^23 rounds it exactly as lrintf does, without a call.
inline int32_t Snap(float x) {
    constexpr float kRound = 12582912.0f;
    return int32_t((x * float(kSub) + kRound) - kRound);
}

inline bool InGuard(float x) {
    return x >= -kGuard && x <= kGuard;
}

// Per-call constants the setup needs.
struct SetupContext {
    const DrawCall* call = nullptr;
    Scissor scissor;
    bool perspective = true;
    bool depth = false; // depth plane wanted
    DepthScale depthScale;
    unsigned stages = 0; // stages taking part (before the first disabled one)
};
SetupContext MakeSetupContext(const DrawCall& c);

// Outcome of setting up one triangle.
enum class SetupResult {
    Draw,     // `tri` is ready
    Skip,     // culled, degenerate, off the scissor, or unusable values
    NeedClip, // a vertex lies outside the guard band: use ClipTriangle
};

// Sets up the triangle (a, b, c) in winding order. `cullDecided`: the
// triangle is a piece of a clipped one whose facing was already tested; it is
// drawn whichever way it faces.
SetupResult SetupTriangle(const SetupContext& ctx, const Vertex* a, const Vertex* b,
                          const Vertex* c, const Vertex* provoking, bool cullDecided,
                          Triangle& tri);

// A triangle with a vertex outside the guard band is clipped to the guard
// square in double precision; the pieces (a fan of at most 7 triangles) have
// every vertex inside it. Returns the number of vertices in `out` (0 when the
// triangle is culled, degenerate or entirely outside). Shared edges of
// neighbouring triangles are clipped to the same points, so the fill rule
// still holds across them.
constexpr int kMaxClipVertices = 9;
int ClipTriangle(const SetupContext& ctx, const Vertex* a, const Vertex* b, const Vertex* c,
                 Vertex out[kMaxClipVertices]);

// Runs setup for every triangle of the call, clipping where needed, and calls
// draw(tri) for each triangle to rasterise.
template <class F> void ForEachSetupTriangle(const SetupContext& ctx, F&& draw) {
    Triangle tri;
    ForEachTriangle(*ctx.call,
                    [&](const Vertex* a, const Vertex* b, const Vertex* c, const Vertex* pv) {
                        SetupResult r = SetupTriangle(ctx, a, b, c, pv, false, tri);
                        if (r == SetupResult::Draw) {
                            draw(tri);
                        } else if (r == SetupResult::NeedClip) {
                            Vertex poly[kMaxClipVertices];
                            const int n = ClipTriangle(ctx, a, b, c, poly);
                            // Flat shading keeps the original provoking vertex's colours.
                            for (int i = 1; i + 1 < n; ++i)
                                if (SetupTriangle(ctx, &poly[0], &poly[i], &poly[i + 1], pv, true,
                                                  tri) == SetupResult::Draw)
                                    draw(tri);
                        }
                    });
}

// ---------------------------------------------------------------------------
// Texture coordinates and addressing (shared so that both rasterisers pick
// the same texels).

// Clamp applied to a scaled texture coordinate before it is turned into an
// integer (NaN becomes the lower bound). Written as the SIMD max/min behave.
constexpr float kTexCoordLimit = 4194304.0f; // 2^22
inline float ClampCoord(float f) {
    f = f > -kTexCoordLimit ? f : -kTexCoordLimit;
    f = f < kTexCoordLimit ? f : kTexCoordLimit;
    return f;
}

// u and v at a pixel: q = 1/w, u = s*q, v = t*q, in single precision.
inline void TexCoordAt(const Triangle& tri, int32_t px, int32_t py, float& u, float& v) {
    const float w = PlaneAt(tri.w, px, py);
    const float q = 1.0f / w;
    u = PlaneAt(tri.s, px, py) * q;
    v = PlaneAt(tri.t, px, py) * q;
}

inline int32_t Wrap(int32_t i, int32_t n) {
    const int32_t m = i % n;
    return m < 0 ? m + n : m;
}
// Applies an address mode to a texel index.
inline int32_t Address(int32_t i, int32_t n, uint32_t mode) {
    switch (mode) {
    case address::Mirror: {
        const int32_t m = Wrap(i, 2 * n);
        return m < n ? m : 2 * n - 1 - m;
    }
    case address::Clamp:
    case address::Border:
        return i < 0 ? 0 : i >= n ? n - 1 : i;
    default:
        return Wrap(i, n);
    }
}

// Point sampling: texel floor(u * width) (after the coordinate clamp).
inline int32_t PointTexel(float u, uint32_t n) {
    return int32_t(std::floor(ClampCoord(u * float(n))));
}
// Bilinear sampling: the texels around u * width - 0.5 and the weight of the
// second one.
inline void LinearTexels(float u, uint32_t n, int32_t& i0, float& frac) {
    const float f = ClampCoord(u * float(n) - 0.5f);
    const float fl = std::floor(f);
    i0 = int32_t(fl);
    frac = f - fl;
}

// ---------------------------------------------------------------------------
// Pixel formats.

inline uint32_t Expand5(uint32_t v) {
    return (v << 3) | (v >> 2);
}
inline uint32_t Expand6(uint32_t v) {
    return (v << 2) | (v >> 4);
}
inline uint32_t Expand4(uint32_t v) {
    return v * 17;
}

// Reads target pixel (x, y) as ARGB with 8 bits per channel. Formats without
// alpha read alpha as 255.
inline uint32_t ReadTargetPixel(const Target& t, int32_t x, int32_t y) {
    const uint8_t* row = static_cast<const uint8_t*>(t.bits) + size_t(y) * size_t(t.pitch);
    switch (t.format) {
    case TargetFormat::R5G6B5: {
        uint16_t p;
        std::memcpy(&p, row + 2 * size_t(x), 2);
        return 0xff000000u | Expand5(p >> 11) << 16 | Expand6((p >> 5) & 63) << 8 | Expand5(p & 31);
    }
    case TargetFormat::X1R5G5B5: {
        uint16_t p;
        std::memcpy(&p, row + 2 * size_t(x), 2);
        return 0xff000000u | Expand5((p >> 10) & 31) << 16 | Expand5((p >> 5) & 31) << 8 |
               Expand5(p & 31);
    }
    case TargetFormat::R8G8B8: {
        const uint8_t* p = row + 3 * size_t(x);
        return 0xff000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    case TargetFormat::X8R8G8B8: {
        uint32_t p;
        std::memcpy(&p, row + 4 * size_t(x), 4);
        return p | 0xff000000u;
    }
    case TargetFormat::A8R8G8B8: {
        uint32_t p;
        std::memcpy(&p, row + 4 * size_t(x), 4);
        return p;
    }
    }
    return 0;
}

// Bits per channel of a target format (alpha: 0 when the format has none).
struct ChannelBits {
    int r, g, b, a;
};
inline ChannelBits BitsOf(TargetFormat f) {
    switch (f) {
    case TargetFormat::R5G6B5:
        return {5, 6, 5, 0};
    case TargetFormat::X1R5G5B5:
        return {5, 5, 5, 0};
    case TargetFormat::A8R8G8B8:
        return {8, 8, 8, 8};
    default:
        return {8, 8, 8, 0};
    }
}

// Writes a pixel given per-channel values already at the format's depth
// (r, g, b, a in 0..2^bits - 1; alpha ignored by formats without it, whose
// unused bits are written as ones).
inline void WriteTargetPixel(const Target& t, int32_t x, int32_t y, uint32_t r, uint32_t g,
                             uint32_t b, uint32_t a) {
    uint8_t* row = static_cast<uint8_t*>(t.bits) + size_t(y) * size_t(t.pitch);
    switch (t.format) {
    case TargetFormat::R5G6B5: {
        const uint16_t p = uint16_t(r << 11 | g << 5 | b);
        std::memcpy(row + 2 * size_t(x), &p, 2);
        break;
    }
    case TargetFormat::X1R5G5B5: {
        const uint16_t p = uint16_t(0x8000u | r << 10 | g << 5 | b);
        std::memcpy(row + 2 * size_t(x), &p, 2);
        break;
    }
    case TargetFormat::R8G8B8: {
        uint8_t* p = row + 3 * size_t(x);
        p[0] = uint8_t(b);
        p[1] = uint8_t(g);
        p[2] = uint8_t(r);
        break;
    }
    case TargetFormat::X8R8G8B8: {
        const uint32_t p = 0xff000000u | r << 16 | g << 8 | b;
        std::memcpy(row + 4 * size_t(x), &p, 4);
        break;
    }
    case TargetFormat::A8R8G8B8: {
        const uint32_t p = a << 24 | r << 16 | g << 8 | b;
        std::memcpy(row + 4 * size_t(x), &p, 4);
        break;
    }
    }
}

// The 4 x 4 ordered-dither matrix, indexed [y & 3][x & 3]. A channel value
// c in [0, 1] written with n bits becomes floor(c * (2^n - 1) + t), clamped,
// where t = (matrix + 0.5) / 16 when dithering into a channel of fewer than 8
// bits, and t = 0.5 (round to nearest) otherwise.
constexpr uint8_t kDither[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Z-buffer word layout.
struct DepthLayout {
    uint32_t bytes = 2;
    uint32_t mask = 0xffff;
    int shift = 0, bits = 16;
};
DepthLayout LayoutOf(const DepthBuffer& z);

inline uint32_t ReadDepthWord(const DepthBuffer& z, const DepthLayout& l, int32_t x, int32_t y) {
    const uint8_t* p =
        static_cast<const uint8_t*>(z.bits) + size_t(y) * size_t(z.pitch) + size_t(x) * l.bytes;
    uint32_t w = 0;
    if (l.bytes == 2) {
        uint16_t h;
        std::memcpy(&h, p, 2);
        w = h;
    } else if (l.bytes == 3) {
        w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    } else {
        std::memcpy(&w, p, 4);
    }
    return w;
}
inline void WriteDepthWord(const DepthBuffer& z, const DepthLayout& l, int32_t x, int32_t y,
                           uint32_t w) {
    uint8_t* p = static_cast<uint8_t*>(z.bits) + size_t(y) * size_t(z.pitch) + size_t(x) * l.bytes;
    if (l.bytes == 2) {
        const uint16_t h = uint16_t(w);
        std::memcpy(p, &h, 2);
    } else if (l.bytes == 3) {
        p[0] = uint8_t(w);
        p[1] = uint8_t(w >> 8);
        p[2] = uint8_t(w >> 16);
    } else {
        std::memcpy(p, &w, 4);
    }
}

// The comparison functions, new value against stored value.
inline bool Compare(uint32_t func, uint32_t a, uint32_t b) {
    switch (func) {
    case cmp::Never:
        return false;
    case cmp::Less:
        return a < b;
    case cmp::Equal:
        return a == b;
    case cmp::LessEqual:
        return a <= b;
    case cmp::Greater:
        return a > b;
    case cmp::NotEqual:
        return a != b;
    case cmp::GreaterEqual:
        return a >= b;
    default:
        return true;
    }
}

} // namespace raster::detail
