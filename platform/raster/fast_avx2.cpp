// The fast rasteriser's pixel functions, for processors with AVX2 (chosen at
// run time; this file alone is compiled for AVX2).
//
// A triangle is scanned row by row in blocks of eight pixels. Per block:
// coverage from the three edge functions, the depth test, the colour, the
// specular add, the alpha test, blending, rounding or dithering to the
// target, and the writes, each under the block's mask. Colours travel as
// unsigned 16-bit fractions (0xffff is 1.0), four channels per pixel in
// blue, green, red, alpha order; a block's eight pixels fill two registers,
// "lo" holding pixels 0, 1, 4, 5 and "hi" pixels 2, 3, 6, 7 (the order the
// byte-unpack instructions give).
//
// Texture coordinates are computed with the same single-precision
// operations, in the same order, as the reference rasteriser, so both pick
// the same texels; depth uses the shared fixed-point plane.
#include "platform/raster/fast.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace raster::detail {

namespace {

#define VD_INLINE inline __attribute__((always_inline))

using V = __m256i;
using VF = __m256;
using VD = __m256d;

VD_INLINE V Set1(int32_t v) {
    return _mm256_set1_epi32(v);
}
VD_INLINE V Set1U(uint32_t v) {
    return _mm256_set1_epi32(int32_t(v));
}
VD_INLINE V Lanes() {
    return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
}
VD_INLINE V Ones() {
    return _mm256_set1_epi32(-1);
}
VD_INLINE V Zero() {
    return _mm256_setzero_si256();
}
VD_INLINE bool Any(V m) {
    return !_mm256_testz_si256(m, m);
}
VD_INLINE V Load(const void* p) {
    return _mm256_load_si256(static_cast<const V*>(p));
}

VD_INLINE int32_t Clamp32(int64_t v) {
    constexpr int64_t lim = int64_t(1) << 30;
    return int32_t(v < -lim ? -lim : v > lim ? lim : v);
}

VD_INLINE V AlphaMask16() {
    return _mm256_set1_epi64x(int64_t(0xffff000000000000ull));
}
VD_INLINE V ColourMask16() {
    return _mm256_set1_epi64x(0x0000ffffffffffffll);
}

// Each pixel's 16-bit value (in a 32-bit lane) spread to the four channel
// slots of the lo / hi layout.
VD_INLINE void Spread16(V w16, V& lo, V& hi) {
    const V w = _mm256_or_si256(w16, _mm256_slli_epi32(w16, 16));
    lo = _mm256_unpacklo_epi32(w, w);
    hi = _mm256_unpackhi_epi32(w, w);
}

// ARGB8888 pixels (natural order) to unorm16 channels: c * 257.
VD_INLINE void Unpack8888(V px, V& lo, V& hi) {
    lo = _mm256_unpacklo_epi8(px, px);
    hi = _mm256_unpackhi_epi8(px, px);
}

// a * (1 - w) + b * w, unorm16.
VD_INLINE V Lerp16(V a, V b, V w) {
    const V nw = _mm256_xor_si256(w, Ones());
    return _mm256_add_epi16(_mm256_mulhi_epu16(a, nw), _mm256_mulhi_epu16(b, w));
}

VD_INLINE V ReplicateAlpha(V x) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, 0xff), 0xff);
}

// Per-pixel 32-bit masks (natural order) from a 16-bit mask in the alpha
// slot of each pixel of lo and hi.
VD_INLINE V PixelMaskFromAlpha(V lo, V hi) {
    const V l = _mm256_shuffle_epi32(_mm256_srai_epi32(lo, 16), 0xfd); // pixels 0,1 | 4,5 first
    const V h = _mm256_shuffle_epi32(_mm256_srai_epi32(hi, 16), 0xfd);
    return _mm256_unpacklo_epi64(l, h);
}

// 32-bit per-pixel values (each below 65536) to eight 16-bit values in order.
VD_INLINE __m128i Narrow16(V x) {
    const V p = _mm256_packus_epi32(x, x); // per lane: x0..x3, x0..x3
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(p, 0x08));
}
// Per-pixel masks to eight 16-bit masks.
VD_INLINE __m128i NarrowMask16(V m) {
    const V p = _mm256_packs_epi32(m, m);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(p, 0x08));
}

// The fixed-point steps before the conversion to the target all truncate,
// leaving values up to a few 1/65536 below the exact ones; the rounding
// constants add this much back so that exact halves still round up.
constexpr int kTruncationBias = 4;

// unorm16 to 8 bits, rounded: (v * 255/256 + 128 + bias) / 256 per value.
VD_INLINE V To8(V x) {
    const V m = _mm256_set1_epi16(int16_t(0xff00));
    const V r = _mm256_set1_epi16(128 + kTruncationBias);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(x, m), r), 8);
}
// unorm16 lo/hi to ARGB8888 (natural order).
VD_INLINE V To8888(V lo, V hi) {
    return _mm256_packus_epi16(To8(lo), To8(hi));
}

// ---------------------------------------------------------------------------
// Texture sampling.

// Texel indices after addressing (see StageTexture).
VD_INLINE V AddressLanes(V i, int32_t mask, int32_t hi) {
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_and_si256(i, Set1(mask)), Zero()), Set1(hi));
}
[[gnu::noinline]] V AddressScalar(V i, int32_t n, uint32_t mode) {
    alignas(32) int32_t v[8];
    _mm256_store_si256(reinterpret_cast<V*>(v), i);
    for (int j = 0; j < 8; ++j)
        v[j] = Address(v[j], n, mode);
    return Load(v);
}
VD_INLINE void AddressXY(const StageTexture& t, V& x, V& y) {
    if (t.scalar) {
        x = AddressScalar(x, t.width, t.modeU);
        y = AddressScalar(y, t.height, t.modeV);
    } else {
        x = AddressLanes(x, t.maskU, t.hiU);
        y = AddressLanes(y, t.maskV, t.hiV);
    }
}

VD_INLINE V Fetch(const StageTexture& t, V x, V y) {
    const V off = _mm256_add_epi32(_mm256_mullo_epi32(y, Set1(t.width)), x);
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.texels), off, 4);
}

// As ClampCoord: max then min, NaN becoming the lower bound.
VD_INLINE VF ClampCoordVec(VF f) {
    return _mm256_min_ps(_mm256_max_ps(f, _mm256_set1_ps(-kTexCoordLimit)),
                         _mm256_set1_ps(kTexCoordLimit));
}

// Samples a stage at the block's (u, v) into lo / hi.
VD_INLINE void SampleStage(const StageTexture& t, bool linear, VF u, VF v, V& lo, V& hi) {
    if (!t.texels) {
        lo = hi = Ones();
        return;
    }
    if (!linear) {
        const VF fu = ClampCoordVec(_mm256_mul_ps(u, _mm256_set1_ps(t.fwidth)));
        const VF fv = ClampCoordVec(_mm256_mul_ps(v, _mm256_set1_ps(t.fheight)));
        V x = _mm256_cvttps_epi32(_mm256_floor_ps(fu));
        V y = _mm256_cvttps_epi32(_mm256_floor_ps(fv));
        AddressXY(t, x, y);
        Unpack8888(Fetch(t, x, y), lo, hi);
        return;
    }
    const VF half = _mm256_set1_ps(0.5f);
    const VF fu = ClampCoordVec(_mm256_sub_ps(_mm256_mul_ps(u, _mm256_set1_ps(t.fwidth)), half));
    const VF fv = ClampCoordVec(_mm256_sub_ps(_mm256_mul_ps(v, _mm256_set1_ps(t.fheight)), half));
    const VF flu = _mm256_floor_ps(fu), flv = _mm256_floor_ps(fv);
    const VF k = _mm256_set1_ps(65536.0f);
    const V wu = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(fu, flu), k));
    const V wv = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(fv, flv), k));
    V x0 = _mm256_cvttps_epi32(flu), y0 = _mm256_cvttps_epi32(flv);
    V x1 = _mm256_add_epi32(x0, Set1(1)), y1 = _mm256_add_epi32(y0, Set1(1));
    AddressXY(t, x0, y0);
    AddressXY(t, x1, y1);
    const V row0 = _mm256_mullo_epi32(y0, Set1(t.width));
    const V row1 = _mm256_mullo_epi32(y1, Set1(t.width));
    const int* base = reinterpret_cast<const int*>(t.texels);
    V a0, a1, b0, b1, c0, c1, d0, d1;
    Unpack8888(_mm256_i32gather_epi32(base, _mm256_add_epi32(row0, x0), 4), a0, a1);
    Unpack8888(_mm256_i32gather_epi32(base, _mm256_add_epi32(row0, x1), 4), b0, b1);
    Unpack8888(_mm256_i32gather_epi32(base, _mm256_add_epi32(row1, x0), 4), c0, c1);
    Unpack8888(_mm256_i32gather_epi32(base, _mm256_add_epi32(row1, x1), 4), d0, d1);
    V wu0, wu1, wv0, wv1;
    Spread16(wu, wu0, wu1);
    Spread16(wv, wv0, wv1);
    lo = Lerp16(Lerp16(a0, b0, wu0), Lerp16(c0, d0, wu0), wv0);
    hi = Lerp16(Lerp16(a1, b1, wu1), Lerp16(c1, d1, wu1), wv1);
}

// ---------------------------------------------------------------------------
// Stage operations (generic colour kind).

VD_INLINE V Operate(uint32_t op, V a, V b, bool& ok) {
    ok = true;
    switch (op) {
    case top::SelectArg1:
        return a;
    case top::SelectArg2:
        return b;
    case top::Modulate:
        return _mm256_mulhi_epu16(a, b);
    case top::Modulate2x: {
        const V m = _mm256_mulhi_epu16(a, b);
        return _mm256_adds_epu16(m, m);
    }
    case top::Modulate4x: {
        V m = _mm256_mulhi_epu16(a, b);
        m = _mm256_adds_epu16(m, m);
        return _mm256_adds_epu16(m, m);
    }
    case top::Add:
        return _mm256_adds_epu16(a, b);
    case top::AddSigned: {
        const V s = _mm256_add_epi16(_mm256_srli_epi16(a, 1), _mm256_srli_epi16(b, 1));
        const V r = _mm256_subs_epu16(s, _mm256_set1_epi16(16384));
        return _mm256_adds_epu16(r, r);
    }
    case top::Subtract:
        return _mm256_subs_epu16(a, b);
    default:
        ok = false;
        return a;
    }
}

struct Inputs {
    V diffuse, specular, current, texture, factor;
};

VD_INLINE V Argument(uint32_t arg, const Inputs& in) {
    V c;
    switch (arg & ta::SelectMask) {
    case ta::Diffuse:
        c = in.diffuse;
        break;
    case ta::Texture:
        c = in.texture;
        break;
    case ta::TFactor:
        c = in.factor;
        break;
    case ta::Specular:
        c = in.specular;
        break;
    default:
        c = in.current;
        break;
    }
    if (arg & ta::Complement)
        c = _mm256_xor_si256(c, Ones());
    if (arg & ta::AlphaReplicate)
        c = ReplicateAlpha(c);
    return c;
}

// ---------------------------------------------------------------------------
// Blending.

VD_INLINE V BlendFactor(uint32_t f, V src, V dst) {
    switch (f) {
    case blend::Zero:
        return Zero();
    case blend::SrcColor:
        return src;
    case blend::InvSrcColor:
        return _mm256_xor_si256(src, Ones());
    case blend::SrcAlpha:
        return ReplicateAlpha(src);
    case blend::InvSrcAlpha:
        return _mm256_xor_si256(ReplicateAlpha(src), Ones());
    case blend::DestAlpha:
        return ReplicateAlpha(dst);
    case blend::InvDestAlpha:
        return _mm256_xor_si256(ReplicateAlpha(dst), Ones());
    case blend::DestColor:
        return dst;
    case blend::InvDestColor:
        return _mm256_xor_si256(dst, Ones());
    case blend::SrcAlphaSat: {
        const V s =
            _mm256_min_epu16(ReplicateAlpha(src), _mm256_xor_si256(ReplicateAlpha(dst), Ones()));
        return _mm256_or_si256(s, AlphaMask16());
    }
    default:
        return Ones();
    }
}

VD_INLINE V Scale(V x, uint32_t f, V factor) {
    if (f == blend::One)
        return x;
    if (f == blend::Zero)
        return Zero();
    return _mm256_mulhi_epu16(x, factor);
}

// ---------------------------------------------------------------------------
// Target pixels.

template <TargetKind TK>
VD_INLINE void LoadTarget(const Pipeline& p, const uint8_t* c, V& lo, V& hi) {
    V argb;
    if constexpr (TK == TargetKind::T32) {
        argb = _mm256_loadu_si256(reinterpret_cast<const V*>(c));
        if (!p.targetAlpha)
            argb = _mm256_or_si256(argb, Set1U(0xff000000u));
    } else if constexpr (TK == TargetKind::T16) {
        const V d = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
        const V m5 = Set1(31);
        V r, g, b;
        if (p.green6) {
            r = _mm256_and_si256(_mm256_srli_epi32(d, 11), m5);
            g = _mm256_and_si256(_mm256_srli_epi32(d, 5), Set1(63));
            g = _mm256_or_si256(_mm256_slli_epi32(g, 2), _mm256_srli_epi32(g, 4));
        } else {
            r = _mm256_and_si256(_mm256_srli_epi32(d, 10), m5);
            g = _mm256_and_si256(_mm256_srli_epi32(d, 5), m5);
            g = _mm256_or_si256(_mm256_slli_epi32(g, 3), _mm256_srli_epi32(g, 2));
        }
        b = _mm256_and_si256(d, m5);
        r = _mm256_or_si256(_mm256_slli_epi32(r, 3), _mm256_srli_epi32(r, 2));
        b = _mm256_or_si256(_mm256_slli_epi32(b, 3), _mm256_srli_epi32(b, 2));
        argb = _mm256_or_si256(_mm256_or_si256(Set1U(0xff000000u), _mm256_slli_epi32(r, 16)),
                               _mm256_or_si256(_mm256_slli_epi32(g, 8), b));
    } else {
        alignas(32) uint32_t v[8];
        for (int j = 0; j < 8; ++j)
            v[j] =
                0xff000000u | uint32_t(c[3 * j + 2]) << 16 | uint32_t(c[3 * j + 1]) << 8 | c[3 * j];
        argb = Load(v);
    }
    Unpack8888(argb, lo, hi);
}

template <TargetKind TK>
VD_INLINE void StoreTarget(const Pipeline& p, uint8_t* c, V lo, V hi, V mask, int32_t x,
                           int32_t y) {
    if constexpr (TK == TargetKind::T32) {
        V px = To8888(lo, hi);
        if (!p.targetAlpha)
            px = _mm256_or_si256(px, Set1U(0xff000000u));
        _mm256_maskstore_epi32(reinterpret_cast<int*>(c), mask, px);
    } else if constexpr (TK == TargetKind::T16) {
        // Each channel scaled to its levels plus the threshold (rounding or
        // dither), the level kept and brought down to bit 0, then the
        // channels of a pixel joined by a multiply-add and a horizontal add.
        const V mul = Load(p.levelMul), keep = Load(p.levelKeep), down = Load(p.levelDown),
                place = Load(p.place);
        const V tlo = Load(p.thresholdLo[y & 3][x & 3]), thi = Load(p.thresholdHi[y & 3][x & 3]);
        auto levels = [&](V v, V t) {
            const V l = _mm256_and_si256(_mm256_add_epi16(_mm256_mulhi_epu16(v, mul), t), keep);
            return _mm256_madd_epi16(_mm256_mulhi_epu16(l, down), place);
        };
        V px = _mm256_hadd_epi32(levels(lo, tlo), levels(hi, thi)); // pixels 0..7
        px = _mm256_or_si256(px, Set1U(p.fixedBits));
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c),
                         _mm_blendv_epi8(old, Narrow16(px), NarrowMask16(mask)));
    } else {
        alignas(32) uint32_t v[8];
        alignas(32) int32_t m[8];
        _mm256_store_si256(reinterpret_cast<V*>(v), To8888(lo, hi));
        _mm256_store_si256(reinterpret_cast<V*>(m), mask);
        for (int j = 0; j < 8; ++j)
            if (m[j]) {
                c[3 * j] = uint8_t(v[j]);
                c[3 * j + 1] = uint8_t(v[j] >> 8);
                c[3 * j + 2] = uint8_t(v[j] >> 16);
            }
    }
}

// ---------------------------------------------------------------------------
// Depth words.

template <ZKind ZK> VD_INLINE V LoadDepth(const uint8_t* z) {
    if constexpr (ZK == ZKind::Z16) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(z)));
    } else if constexpr (ZK == ZKind::Z32) {
        return _mm256_loadu_si256(reinterpret_cast<const V*>(z));
    } else {
        alignas(32) uint32_t v[8];
        for (int j = 0; j < 8; ++j)
            v[j] = uint32_t(z[3 * j]) | uint32_t(z[3 * j + 1]) << 8 | uint32_t(z[3 * j + 2]) << 16;
        return Load(v);
    }
}

template <ZKind ZK> VD_INLINE void StoreDepth(uint8_t* z, V words, V mask) {
    if constexpr (ZK == ZKind::Z16) {
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(z),
                         _mm_blendv_epi8(old, Narrow16(words), NarrowMask16(mask)));
    } else if constexpr (ZK == ZKind::Z32) {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(z), mask, words);
    } else {
        alignas(32) uint32_t v[8];
        alignas(32) int32_t m[8];
        _mm256_store_si256(reinterpret_cast<V*>(v), words);
        _mm256_store_si256(reinterpret_cast<V*>(m), mask);
        for (int j = 0; j < 8; ++j)
            if (m[j]) {
                z[3 * j] = uint8_t(v[j]);
                z[3 * j + 1] = uint8_t(v[j] >> 8);
                z[3 * j + 2] = uint8_t(v[j] >> 16);
            }
    }
}

// ---------------------------------------------------------------------------
// Colour planes: four channels (blue, green, red, alpha) of a colour as
// unorm16 * 256, stepped with wrapping 32-bit arithmetic.

VD_INLINE VD ChannelsOf(uint32_t argb) {
    const __m128i b = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(argb)));
    return _mm256_mul_pd(_mm256_cvtepi32_pd(b), _mm256_set1_pd(65792.0)); // c * 257 * 256
}
// Rounds four doubles (|v| < 2^51) and keeps their low 32 bits.
VD_INLINE __m128i Wrap32(VD v) {
    const V bits = _mm256_castpd_si256(_mm256_add_pd(v, _mm256_set1_pd(0x1.8p52)));
    return _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(bits, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}
VD_INLINE VD AbsPd(VD v) {
    return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
}

struct ColourPlane {
    __m128i base, dx, dy;
};
// The plane of a colour at the triangle's first scanned pixel; false when a
// gradient is too steep for the fixed-point form.
VD_INLINE bool MakeColourPlane(const Triangle& t, bool gouraud, uint32_t c0, uint32_t c1,
                               uint32_t c2, uint32_t cflat, ColourPlane& out) {
    const VD half = _mm256_set1_pd(128.0); // the pixel functions drop 8 bits: this rounds
    if (!gouraud) {
        out.base = Wrap32(_mm256_add_pd(ChannelsOf(cflat), half));
        out.dx = out.dy = _mm_setzero_si128();
        return true;
    }
    const double xs0 = t.X[0] / 16.0, ys0 = t.Y[0] / 16.0;
    const double ex1 = t.X[1] / 16.0 - xs0, ey1 = t.Y[1] / 16.0 - ys0;
    const double ex2 = t.X[2] / 16.0 - xs0, ey2 = t.Y[2] / 16.0 - ys0;
    const double inv = double(kSub * kSub) / double(t.area2);
    const VD a0 = ChannelsOf(c0);
    const VD d1 = _mm256_sub_pd(ChannelsOf(c1), a0), d2 = _mm256_sub_pd(ChannelsOf(c2), a0);
    const VD vinv = _mm256_set1_pd(inv);
    const VD gx = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(d1, _mm256_set1_pd(ey2)),
                                              _mm256_mul_pd(d2, _mm256_set1_pd(ey1))),
                                vinv);
    const VD gy = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(d2, _mm256_set1_pd(ex1)),
                                              _mm256_mul_pd(d1, _mm256_set1_pd(ex2))),
                                vinv);
    const VD base = _mm256_add_pd(_mm256_add_pd(a0, half),
                                  _mm256_add_pd(_mm256_mul_pd(gx, _mm256_set1_pd(t.x0 - xs0)),
                                                _mm256_mul_pd(gy, _mm256_set1_pd(t.y0 - ys0))));
    const VD lim = _mm256_set1_pd(0x1p40);
    const VD ok = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(AbsPd(gx), lim, _CMP_LT_OQ),
                                              _mm256_cmp_pd(AbsPd(gy), lim, _CMP_LT_OQ)),
                                _mm256_cmp_pd(AbsPd(base), _mm256_set1_pd(0x1p50), _CMP_LT_OQ));
    if (_mm256_movemask_pd(ok) != 0xf)
        return false;
    out.base = Wrap32(base);
    out.dx = Wrap32(gx);
    out.dy = Wrap32(gy);
    return true;
}

// ---------------------------------------------------------------------------
// The triangle.

template <TargetKind TK> constexpr int TargetBytes() {
    return TK == TargetKind::T16 ? 2 : TK == TargetKind::T24 ? 3 : 4;
}
template <ZKind ZK> constexpr int DepthBytes() {
    return ZK == ZKind::Z16 ? 2 : ZK == ZKind::Z24 ? 3 : ZK == ZKind::Z32 ? 4 : 0;
}

// Edge functions of a block, stepped in 32 bits. When the values over the
// triangle fit (Narrow), they are kept as vectors; otherwise the block's
// base is kept in 64 bits and clamped (a value beyond 2^30 keeps its sign for
// every lane, whose offsets are below 2^26). A template, so that the steps
// unroll and stay in registers.
template <bool Narrow> struct EdgeStepper;

template <> struct EdgeStepper<true> {
    V row0, row1, row2, cur0, cur1, cur2, step0, step1, step2;
    int32_t b0, b1, b2;
    VD_INLINE void Init(const FastTriangle& t, int32_t y) {
        const V l = Lanes();
        const int64_t dy = y - t.y0;
        row0 = _mm256_add_epi32(Set1(int32_t(t.e[0] + t.eb[0] * dy)),
                                _mm256_mullo_epi32(l, Set1(int32_t(t.ea[0]))));
        row1 = _mm256_add_epi32(Set1(int32_t(t.e[1] + t.eb[1] * dy)),
                                _mm256_mullo_epi32(l, Set1(int32_t(t.ea[1]))));
        row2 = _mm256_add_epi32(Set1(int32_t(t.e[2] + t.eb[2] * dy)),
                                _mm256_mullo_epi32(l, Set1(int32_t(t.ea[2]))));
        step0 = Set1(int32_t(8 * t.ea[0]));
        step1 = Set1(int32_t(8 * t.ea[1]));
        step2 = Set1(int32_t(8 * t.ea[2]));
        b0 = int32_t(t.eb[0]);
        b1 = int32_t(t.eb[1]);
        b2 = int32_t(t.eb[2]);
    }
    VD_INLINE void StartRow() {
        cur0 = row0;
        cur1 = row1;
        cur2 = row2;
    }
    VD_INLINE V Coverage() const {
        return _mm256_cmpgt_epi32(_mm256_or_si256(cur0, _mm256_or_si256(cur1, cur2)), Ones());
    }
    VD_INLINE void NextBlock() {
        cur0 = _mm256_add_epi32(cur0, step0);
        cur1 = _mm256_add_epi32(cur1, step1);
        cur2 = _mm256_add_epi32(cur2, step2);
    }
    VD_INLINE void NextRow() {
        row0 = _mm256_add_epi32(row0, Set1(b0));
        row1 = _mm256_add_epi32(row1, Set1(b1));
        row2 = _mm256_add_epi32(row2, Set1(b2));
    }
};

template <> struct EdgeStepper<false> {
    V lane[3];
    int64_t row[3], cur[3], a8[3], b[3];
    VD_INLINE void Init(const FastTriangle& t, int32_t y) {
        const V l = Lanes();
        for (int k = 0; k < 3; ++k) {
            lane[k] = _mm256_mullo_epi32(l, Set1(int32_t(t.ea[k])));
            row[k] = t.e[k] + t.eb[k] * int64_t(y - t.y0);
            a8[k] = 8 * t.ea[k];
            b[k] = t.eb[k];
        }
    }
    VD_INLINE void StartRow() {
        for (int k = 0; k < 3; ++k)
            cur[k] = row[k];
    }
    VD_INLINE V Coverage() const {
        const V e0 = _mm256_add_epi32(Set1(Clamp32(cur[0])), lane[0]);
        const V e1 = _mm256_add_epi32(Set1(Clamp32(cur[1])), lane[1]);
        const V e2 = _mm256_add_epi32(Set1(Clamp32(cur[2])), lane[2]);
        return _mm256_cmpgt_epi32(_mm256_or_si256(e0, _mm256_or_si256(e1, e2)), Ones());
    }
    VD_INLINE void NextBlock() {
        for (int k = 0; k < 3; ++k)
            cur[k] += a8[k];
    }
    VD_INLINE void NextRow() {
        for (int k = 0; k < 3; ++k)
            row[k] += b[k];
    }
};

VD_INLINE void StoreColourPlane(const ColourPlane& c, uint32_t* base, uint32_t* dx, uint32_t* dy) {
    _mm_store_si128(reinterpret_cast<__m128i*>(base), c.base);
    _mm_store_si128(reinterpret_cast<__m128i*>(dx), c.dx);
    _mm_store_si128(reinterpret_cast<__m128i*>(dy), c.dy);
}

// The fixed-point form of a triangle (see FastTriangle).
bool Prepare(const Pipeline& p, const Triangle& t, FastTriangle& f) {
    f.pipe = &p;
    f.rows = p.rows[t.stage[0].linear ? 1 : 0];
    f.x0 = t.x0;
    f.y0 = t.y0;
    f.x1 = t.x1;
    f.y1 = t.y1;

    // Depth: the shared plane, stepped with wrapping 32-bit arithmetic
    // (exact for every covered pixel, whose value lies within 0..2^30).
    if (p.zKind != ZKind::None) {
        const DepthPlane& d = t.depth;
        if (d.dx >= kMaxDepthGradient || d.dx <= -kMaxDepthGradient || d.dy >= kMaxDepthGradient ||
            d.dy <= -kMaxDepthGradient)
            return false;
        f.z = uint32_t(uint64_t(d.ref));
        f.zdx = uint32_t(uint64_t(d.dx));
        f.zdy = uint32_t(uint64_t(d.dy));
    }

    // Colours: diffuse always; specular when it is added or read and this
    // triangle has any.
    ColourPlane dp, sp;
    if (!MakeColourPlane(t, p.gouraud, t.v[0]->diffuse, t.v[1]->diffuse, t.v[2]->diffuse,
                         t.flat->diffuse, dp))
        return false;
    const uint32_t specAny =
        p.gouraud ? (t.v[0]->specular | t.v[1]->specular | t.v[2]->specular) : t.flat->specular;
    f.spec = p.needSpecular && (specAny & p.specularBits) != 0;
    if (f.spec) {
        if (!MakeColourPlane(t, p.gouraud, t.v[0]->specular, t.v[1]->specular, t.v[2]->specular,
                             t.flat->specular, sp))
            return false;
    } else {
        sp.base = sp.dx = sp.dy = _mm_setzero_si128();
    }
    StoreColourPlane(dp, f.diffuse, f.diffuseDx, f.diffuseDy);
    StoreColourPlane(sp, f.specular, f.specularDx, f.specularDy);

    // Edges: at (x0, y0), and whether 32 bits hold them over the triangle
    // (plus the last block's overhang).
    const int64_t w = t.x1 - t.x0 + 8, h = t.y1 - t.y0;
    f.narrow = true;
    for (int k = 0; k < 3; ++k) {
        const Edge& e = t.edge[k];
        const int64_t e0 = e.At(t.x0, t.y0) - e.bias;
        const int64_t reach =
            (e0 < 0 ? -e0 : e0) + (e.a < 0 ? -e.a : e.a) * w + (e.b < 0 ? -e.b : e.b) * h;
        f.narrow = f.narrow && reach < (int64_t(1) << 30);
        f.e[k] = e0;
        f.ea[k] = e.a;
        f.eb[k] = e.b;
    }
    f.w = t.w;
    f.s = t.s;
    f.t = t.t;
    for (unsigned k = 0; k < kStages; ++k)
        f.linear[k] = t.stage[k].linear;
    return true;
}

VD_INLINE V Load4(const uint32_t* v) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(v)));
}

template <TargetKind TK, ZKind ZK, ColourKind CK, bool Linear, bool Narrow>
void RowsOf(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    const Pipeline& p = *t.pipe;
    constexpr int cb = TargetBytes<TK>();
    constexpr int zb = DepthBytes<ZK>();
    const V lane = Lanes();
    yBegin = yBegin > t.y0 ? yBegin : t.y0;
    yEnd = yEnd < t.y1 ? yEnd : t.y1;
    if (yBegin >= yEnd)
        return;
    const uint32_t dy = uint32_t(yBegin - t.y0);

    EdgeStepper<Narrow> edges;
    edges.Init(t, yBegin);

    uint32_t zRow = t.z + t.zdy * dy;
    const V zLane = _mm256_mullo_epi32(lane, Set1U(t.zdx));
    const uint32_t zStep8 = 8u * t.zdx;
    const V zMax = Set1(p.zMax), zRound = Set1(p.zRound);
    const __m128i zDown = _mm_cvtsi32_si128(p.zBits <= 30 ? int(30 - p.zBits) : 0);
    const __m128i zUp = _mm_cvtsi32_si128(p.zBits > 30 ? int(p.zBits - 30) : 0);
    const __m128i zRep = _mm_cvtsi32_si128(p.zBits > 30 ? int(60 - p.zBits) : 32);
    const __m128i zShift = _mm_cvtsi32_si128(int(p.zShift));
    const V zSign = Set1U(p.zUnsigned ? 0x80000000u : 0);
    const V zLess = Set1(p.zLess), zEqual = Set1(p.zEqual), zGreater = Set1(p.zGreater);
    const bool zLessEqual = p.zLess && p.zEqual && !p.zGreater;

    const V dyv = Set1U(dy);
    const V dDx = Load4(t.diffuseDx), sDx = Load4(t.specularDx);
    const V dDy = Load4(t.diffuseDy), sDy = Load4(t.specularDy);
    // Colour of pixels 0 and 4 of a block from its base; 1 and 5, 2 and 6,
    // 3 and 7 follow one step each.
    const V d04 = _mm256_mullo_epi32(dDx, _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4));
    const V s04 = _mm256_mullo_epi32(sDx, _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4));
    V dRow = _mm256_add_epi32(Load4(t.diffuse), _mm256_mullo_epi32(dDy, dyv));
    V sRow = _mm256_add_epi32(Load4(t.specular), _mm256_mullo_epi32(sDy, dyv));
    const V dStep8 = _mm256_slli_epi32(dDx, 3), sStep8 = _mm256_slli_epi32(sDx, 3);
    auto colourAt = [](V base, V off04, V step, V& lo, V& hi) {
        const V a = _mm256_add_epi32(base, off04);
        const V b = _mm256_add_epi32(a, step);
        const V c = _mm256_add_epi32(b, step);
        const V d = _mm256_add_epi32(c, step);
        lo = _mm256_packus_epi32(_mm256_srai_epi32(a, 8), _mm256_srai_epi32(b, 8));
        hi = _mm256_packus_epi32(_mm256_srai_epi32(c, 8), _mm256_srai_epi32(d, 8));
    };

    // Texture-coordinate planes (see PlaneAt).
    bool coords = false;
    if constexpr (CK == ColourKind::Modulate)
        coords = true;
    if constexpr (CK == ColourKind::Generic)
        for (unsigned k = 0; k < p.stages; ++k)
            coords = coords || (p.tex[k].texels && p.tex[k].coords);
    const VF px0 = _mm256_set1_ps(t.w.x0);
    const VF w0 = _mm256_set1_ps(t.w.a0), wdx = _mm256_set1_ps(t.w.dx);
    const VF s0 = _mm256_set1_ps(t.s.a0), sdx = _mm256_set1_ps(t.s.dx);
    const VF t0 = _mm256_set1_ps(t.t.a0), tdx = _mm256_set1_ps(t.t.dx);

    for (int32_t y = yBegin; y < yEnd; ++y) {
        edges.StartRow();
        uint32_t zBlock = zRow;
        V dBase = dRow, sBase = sRow;
        const float ey = float(y) - t.w.y0;
        const VF wy = _mm256_set1_ps(t.w.dy * ey);
        const VF sy = _mm256_set1_ps(t.s.dy * ey);
        const VF ty = _mm256_set1_ps(t.t.dy * ey);
        uint8_t* cRowPtr = p.colourBits + size_t(y) * size_t(p.colourPitch);
        uint8_t* zRowPtr = zb ? p.depthBits + size_t(y) * size_t(p.depthPitch) : nullptr;

        for (int32_t x = t.x0; x < t.x1; x += 8) {
            V mask = _mm256_and_si256(edges.Coverage(), _mm256_cmpgt_epi32(Set1(t.x1 - x), lane));
            const uint32_t zHere = zBlock;
            const V dHere = dBase, sHere = sBase;
            edges.NextBlock();
            zBlock += zStep8;
            dBase = _mm256_add_epi32(dBase, dStep8);
            sBase = _mm256_add_epi32(sBase, sStep8);
            if (!Any(mask))
                continue;

            // Blocks reaching past the end of a row work on a copy.
            alignas(32) uint8_t cTmp[32], zTmp[32];
            uint8_t* cp = cRowPtr + size_t(x) * cb;
            uint8_t* zp = zb ? zRowPtr + size_t(x) * zb : nullptr;
            const int avail = p.rowLimit - x;
            const bool partial = avail < 8;
            if (partial) {
                std::memcpy(cTmp, cp, size_t(avail) * cb);
                cp = cTmp;
                if (zb) {
                    std::memcpy(zTmp, zp, size_t(avail) * zb);
                    zp = zTmp;
                }
            }

            // Depth test.
            V zWords = Zero(), zNew = Zero();
            if constexpr (ZK != ZKind::None) {
                V d = _mm256_add_epi32(Set1U(zHere), zLane);
                d = _mm256_min_epi32(_mm256_max_epi32(d, Zero()), zMax);
                if (p.zBits <= 30)
                    zNew = _mm256_srl_epi32(_mm256_add_epi32(d, zRound), zDown);
                else
                    zNew = _mm256_or_si256(_mm256_sll_epi32(d, zUp), _mm256_srl_epi32(d, zRep));
                zWords = LoadDepth<ZK>(zp);
                V old = zWords;
                if (!p.zWhole)
                    old = _mm256_srl_epi32(_mm256_and_si256(old, Set1U(p.zMask)), zShift);
                const V a = _mm256_xor_si256(zNew, zSign), b = _mm256_xor_si256(old, zSign);
                const V gt = _mm256_cmpgt_epi32(a, b);
                if (zLessEqual) {
                    mask = _mm256_andnot_si256(gt, mask);
                } else {
                    const V lt = _mm256_cmpgt_epi32(b, a);
                    const V pass =
                        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(lt, zLess),
                                                        _mm256_and_si256(gt, zGreater)),
                                        _mm256_andnot_si256(_mm256_or_si256(gt, lt), zEqual));
                    mask = _mm256_and_si256(mask, pass);
                }
                if (!Any(mask))
                    continue; // nothing written: the copies need not go back
            }

            // Colour.
            V lo, hi, dlo, dhi;
            colourAt(dHere, d04, dDx, dlo, dhi);
            V slo = Zero(), shi = Zero();
            if (t.spec)
                colourAt(sHere, s04, sDx, slo, shi);

            VF u = _mm256_setzero_ps(), v = _mm256_setzero_ps();
            if (coords) {
                const VF ex =
                    _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(Set1(x), lane)), px0);
                const VF w = _mm256_add_ps(w0, _mm256_add_ps(_mm256_mul_ps(wdx, ex), wy));
                const VF q = _mm256_div_ps(_mm256_set1_ps(1.0f), w);
                u = _mm256_mul_ps(_mm256_add_ps(s0, _mm256_add_ps(_mm256_mul_ps(sdx, ex), sy)), q);
                v = _mm256_mul_ps(_mm256_add_ps(t0, _mm256_add_ps(_mm256_mul_ps(tdx, ex), ty)), q);
            }

            if constexpr (CK == ColourKind::Diffuse) {
                lo = dlo;
                hi = dhi;
            } else if constexpr (CK == ColourKind::Modulate) {
                V tlo, thi;
                SampleStage(p.tex[0], Linear, u, v, tlo, thi);
                lo = _mm256_mulhi_epu16(tlo, dlo);
                hi = _mm256_mulhi_epu16(thi, dhi);
                if (p.alphaFromTexture) {
                    lo = _mm256_blend_epi16(lo, tlo, 0x88);
                    hi = _mm256_blend_epi16(hi, thi, 0x88);
                } else if (p.alphaFromDiffuse) {
                    lo = _mm256_blend_epi16(lo, dlo, 0x88);
                    hi = _mm256_blend_epi16(hi, dhi, 0x88);
                }
            } else {
                V flo, fhi;
                Unpack8888(Set1U(p.textureFactor), flo, fhi);
                Inputs in0{dlo, slo, dlo, Ones(), flo};
                Inputs in1{dhi, shi, dhi, Ones(), fhi};
                for (unsigned k = 0; k < p.stages; ++k) {
                    const StageStates& st = p.stage[k];
                    const StageTexture& tx = p.tex[k];
                    if (tx.texels) {
                        const VF su = tx.coords ? u : _mm256_setzero_ps();
                        const VF sv = tx.coords ? v : _mm256_setzero_ps();
                        SampleStage(tx, t.linear[k], su, sv, in0.texture, in1.texture);
                    } else {
                        in0.texture = in1.texture = Ones();
                    }
                    bool ok;
                    const V c0 = Operate(st.colorOp, Argument(st.colorArg1, in0),
                                         Argument(st.colorArg2, in0), ok);
                    if (!ok)
                        break;
                    const V c1 = Operate(st.colorOp, Argument(st.colorArg1, in1),
                                         Argument(st.colorArg2, in1), ok);
                    bool aok;
                    V a0 = Operate(st.alphaOp, Argument(st.alphaArg1, in0),
                                   Argument(st.alphaArg2, in0), aok);
                    V a1 = Operate(st.alphaOp, Argument(st.alphaArg1, in1),
                                   Argument(st.alphaArg2, in1), aok);
                    if (!aok) {
                        a0 = in0.current;
                        a1 = in1.current;
                    }
                    in0.current = _mm256_blend_epi16(c0, a0, 0x88);
                    in1.current = _mm256_blend_epi16(c1, a1, 0x88);
                }
                lo = in0.current;
                hi = in1.current;
            }

            if (t.spec && p.specular) {
                const V cm = ColourMask16();
                lo = _mm256_adds_epu16(lo, _mm256_and_si256(slo, cm));
                hi = _mm256_adds_epu16(hi, _mm256_and_si256(shi, cm));
            }

            if (p.alphaTest) {
                const V ref = _mm256_set1_epi16(int16_t(p.alphaRef));
                auto pass = [&](V a) {
                    const V gt = _mm256_cmpgt_epi16(a, ref), lt = _mm256_cmpgt_epi16(ref, a);
                    return _mm256_or_si256(
                        _mm256_or_si256(
                            _mm256_and_si256(lt, _mm256_set1_epi16(int16_t(p.aLess))),
                            _mm256_and_si256(gt, _mm256_set1_epi16(int16_t(p.aGreater)))),
                        _mm256_andnot_si256(_mm256_or_si256(gt, lt),
                                            _mm256_set1_epi16(int16_t(p.aEqual))));
                };
                mask = _mm256_and_si256(mask, PixelMaskFromAlpha(pass(To8(lo)), pass(To8(hi))));
                if (!Any(mask))
                    continue;
            }

            if (p.blend) {
                V dlo2, dhi2;
                LoadTarget<TK>(p, cp, dlo2, dhi2);
                const V sfl = BlendFactor(p.srcBlend, lo, dlo2),
                        sfh = BlendFactor(p.srcBlend, hi, dhi2);
                const V dfl = BlendFactor(p.destBlend, lo, dlo2),
                        dfh = BlendFactor(p.destBlend, hi, dhi2);
                lo = _mm256_adds_epu16(Scale(lo, p.srcBlend, sfl), Scale(dlo2, p.destBlend, dfl));
                hi = _mm256_adds_epu16(Scale(hi, p.srcBlend, sfh), Scale(dhi2, p.destBlend, dfh));
            }

            StoreTarget<TK>(p, cp, lo, hi, mask, x, y);
            if constexpr (ZK != ZKind::None) {
                if (p.zWrite) {
                    V words = zNew;
                    if (!p.zWhole)
                        words = _mm256_or_si256(_mm256_and_si256(zWords, Set1U(~p.zMask)),
                                                _mm256_sll_epi32(zNew, zShift));
                    StoreDepth<ZK>(zp, words, mask);
                }
            }
            if (partial) {
                std::memcpy(cRowPtr + size_t(x) * cb, cTmp, size_t(avail) * cb);
                if (zb)
                    std::memcpy(zRowPtr + size_t(x) * zb, zTmp, size_t(avail) * zb);
            }
        }
        edges.NextRow();
        zRow += t.zdy;
        dRow = _mm256_add_epi32(dRow, dDy);
        sRow = _mm256_add_epi32(sRow, sDy);
    }
}

template <TargetKind TK, ZKind ZK, ColourKind CK, bool Linear>
void Rows(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    if (t.narrow)
        RowsOf<TK, ZK, CK, Linear, true>(t, yBegin, yEnd);
    else
        RowsOf<TK, ZK, CK, Linear, false>(t, yBegin, yEnd);
}

// The table of pixel functions.
template <TargetKind TK, ZKind ZK, ColourKind CK> void Pick(Pipeline& p) {
    p.rows[0] = &Rows<TK, ZK, CK, false>;
    p.rows[1] = CK == ColourKind::Modulate ? &Rows<TK, ZK, CK, true> : &Rows<TK, ZK, CK, false>;
}
template <TargetKind TK, ZKind ZK> void PickColour(Pipeline& p) {
    switch (p.colourKind) {
    case ColourKind::Diffuse:
        return Pick<TK, ZK, ColourKind::Diffuse>(p);
    case ColourKind::Modulate:
        return Pick<TK, ZK, ColourKind::Modulate>(p);
    case ColourKind::Generic:
        return Pick<TK, ZK, ColourKind::Generic>(p);
    }
}
template <TargetKind TK> void PickDepth(Pipeline& p) {
    switch (p.zKind) {
    case ZKind::None:
        return PickColour<TK, ZKind::None>(p);
    case ZKind::Z16:
        return PickColour<TK, ZKind::Z16>(p);
    case ZKind::Z24:
        return PickColour<TK, ZKind::Z24>(p);
    case ZKind::Z32:
        return PickColour<TK, ZKind::Z32>(p);
    }
}

} // namespace

bool SelectAvx2(Pipeline& p) {
    if (!HaveAvx2())
        return false;
    p.prepare = &Prepare;
    switch (p.targetKind) {
    case TargetKind::T16:
        PickDepth<TargetKind::T16>(p);
        break;
    case TargetKind::T24:
        PickDepth<TargetKind::T24>(p);
        break;
    case TargetKind::T32:
        PickDepth<TargetKind::T32>(p);
        break;
    }
    return true;
}

} // namespace raster::detail
