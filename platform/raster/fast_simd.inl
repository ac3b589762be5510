// The fast rasteriser's pixel functions, written with AVX2 operations. Two
// files compile them, each for its own instruction set, and name the
// function that picks them: fast_avx2.cpp (SelectAvx2) for AVX2, and
// fast_avx512.cpp (SelectAvx512) for processors with AVX-512, where the same
// operations have twice the vector registers and spill far less, and where
// collected pixels (below) are coloured sixteen at a time instead of eight.
// Both give the same results: no operation here depends on the instruction
// set, and neither file lets the compiler fuse multiplies and adds.
//
// A triangle is scanned two rows at a time in blocks of four pixels by two
// rows, over the columns its edges leave open in those rows. Per block:
// coverage from the three edge functions, the depth test, the colour, the
// specular add, the alpha test, blending, rounding or dithering to the
// target, and the writes, each under the block's mask. Colours travel as
// unsigned 16-bit fractions (0xffff is 1.0), four channels per pixel in
// blue, green, red, alpha order; a block's eight pixels (0-3 the first row,
// 4-7 the second) fill two registers, "lo" holding pixels 0, 1, 4, 5 and "hi"
// pixels 2, 3, 6, 7 (the order the byte-unpack instructions give).
//
// Draws into 32-bit targets whose colour is texture times diffuse, without
// alpha test, opaque or blended by source alpha (the demo's model and its
// overlay), take a shorter way: the blocks only test and write depth and
// collect the pixels that pass, and ShadePacked colours the collected
// pixels a whole register at a time (see Rows). Where a register's pixels
// lie side by side (whole blocks) the target is read and written with
// plain loads and stores, and where its pixels read the same or nearby
// texels (a stretched panel, text) the texels are loaded, not gathered.
// With AVX-512, two triangles queued one after the other that make one
// rectangle between them (the halves of a glyph or a panel) are collected
// in one pass, so that the blocks along their diagonal are whole.
//
// Texture coordinates are computed with the same single-precision
// operations, in the same order, as the reference rasteriser, so both pick
// the same texels; depth uses the shared fixed-point plane.
#ifndef VD_PIXELS_SELECT
#error "compiled through fast_avx2.cpp or fast_avx512.cpp"
#endif

#include "platform/raster/fast.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace raster::detail {

namespace {

#define VD_INLINE inline __attribute__((always_inline))
#define VD_INLINE_LAMBDA __attribute__((always_inline))

using V = __m256i;
using VF = __m256;
using VD = __m256d;

VD_INLINE V Set1(int32_t v) {
    return _mm256_set1_epi32(v);
}
VD_INLINE V Set1U(uint32_t v) {
    return _mm256_set1_epi32(int32_t(v));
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

// The value, hidden from the compiler's constant folding: a constant made
// once before a loop then stays in a register, or on the stack where the
// loop reads it as a memory operand, instead of being made again in the
// loop wherever it is used.
template <class T> VD_INLINE T Kept(T v) {
    asm("" : "+x"(v));
    return v;
}
// The address of a table of constants, hidden from the compiler: what is
// read through it stays a memory operand of the instructions using it,
// instead of being folded and made again in registers where it is used.
template <class T> VD_INLINE const T* Hidden(const T* p) {
    asm("" : "+r"(p));
    return p;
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

// Each pixel's 16-bit value (the low half of a 32-bit lane) spread to the
// four channel slots of the lo / hi layout: one byte shuffle each.
VD_INLINE void Spread16(V w16, V& lo, V& hi) {
    const V toLo = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1, 0, 1, 0,
                                    1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5);
    const V toHi = _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, 8, 9, 8,
                                    9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13);
    lo = _mm256_shuffle_epi8(w16, toLo);
    hi = _mm256_shuffle_epi8(w16, toHi);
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

// unorm16 to 8 bits, rounded: (v * 255/256 + 128 + bias) / 256 per value;
// `m` and `r` hold To8Scale and To8Round (made once by a loop).
VD_INLINE V To8(V x, V m, V r) {
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(x, m), r), 8);
}
VD_INLINE V To8Scale() {
    return _mm256_set1_epi16(int16_t(0xff00));
}
VD_INLINE V To8Round() {
    return _mm256_set1_epi16(128 + kTruncationBias);
}
VD_INLINE V To8(V x) {
    return To8(x, To8Scale(), To8Round());
}
// unorm16 lo/hi to ARGB8888 (natural order).
VD_INLINE V To8888(V lo, V hi, V m, V r) {
    return _mm256_packus_epi16(To8(lo, m, r), To8(hi, m, r));
}
VD_INLINE V To8888(V lo, V hi) {
    return To8888(lo, hi, To8Scale(), To8Round());
}

// ---------------------------------------------------------------------------
// Texture sampling.

// A texture's values in every lane, whichever form it has.
VD_INLINE V Lanes(int32_t v) {
    return Set1(v);
}
VD_INLINE V Lanes(V v) {
    return v;
}
VD_INLINE VF Lanes(float v) {
    return _mm256_set1_ps(v);
}
VD_INLINE VF Lanes(VF v) {
    return v;
}
VD_INLINE V WidthLanes(const StageTexture& t) {
    return Set1(t.width);
}

// Texel indices after addressing (see StageTexture).
VD_INLINE V AddressLanes(V i, V mask, V hi) {
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_and_si256(i, mask), Zero()), hi);
}
[[gnu::noinline]] V AddressScalar(V i, int32_t n, uint32_t mode) {
    alignas(32) int32_t v[8];
    _mm256_store_si256(reinterpret_cast<V*>(v), i);
    for (int j = 0; j < 8; ++j)
        v[j] = Address(v[j], n, mode);
    return Load(v);
}
template <class Tex> VD_INLINE void AddressXY(const Tex& t, V& x, V& y) {
    if (t.wrapOnly) {
        // Wrapping on power-of-two sides: the mask alone keeps every index
        // within 0 .. side - 1.
        x = _mm256_and_si256(x, Lanes(t.maskU));
        y = _mm256_and_si256(y, Lanes(t.maskV));
    } else if (t.scalar) {
        x = AddressScalar(x, t.width, t.modeU);
        y = AddressScalar(y, t.height, t.modeV);
    } else {
        x = AddressLanes(x, Lanes(t.maskU), Lanes(t.hiU));
        y = AddressLanes(y, Lanes(t.maskV), Lanes(t.hiV));
    }
}

template <class Tex> VD_INLINE V Fetch(const Tex& t, V x, V y) {
    const V off = _mm256_add_epi32(_mm256_mullo_epi32(y, WidthLanes(t)), x);
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.texels), off, 4);
}

// As ClampCoord: max then min, NaN becoming the lower bound.
VD_INLINE VF ClampCoordVec(VF f) {
    return _mm256_min_ps(_mm256_max_ps(f, _mm256_set1_ps(-kTexCoordLimit)),
                         _mm256_set1_ps(kTexCoordLimit));
}

// Samples a stage at the block's (u, v) into lo / hi. With Masked, lanes
// not in `live` are not fetched; without, every lane must hold a pixel's
// coordinates (the collected pixels of ShadePacked).
template <bool Masked = true, class Tex>
VD_INLINE void SampleStage(const Tex& t, bool linear, VF u, VF v, V live, V& lo, V& hi) {
    if (!t.texels) {
        lo = hi = Ones();
        return;
    }
    if (!linear) {
        const VF fu = ClampCoordVec(_mm256_mul_ps(u, Lanes(t.fwidth)));
        const VF fv = ClampCoordVec(_mm256_mul_ps(v, Lanes(t.fheight)));
        V x = _mm256_cvttps_epi32(_mm256_floor_ps(fu));
        V y = _mm256_cvttps_epi32(_mm256_floor_ps(fv));
        AddressXY(t, x, y);
        Unpack8888(Fetch(t, x, y), lo, hi);
        return;
    }
    const VF half = _mm256_set1_ps(0.5f);
    const VF fu = ClampCoordVec(_mm256_sub_ps(_mm256_mul_ps(u, Lanes(t.fwidth)), half));
    const VF fv = ClampCoordVec(_mm256_sub_ps(_mm256_mul_ps(v, Lanes(t.fheight)), half));
    const VF flu = _mm256_floor_ps(fu), flv = _mm256_floor_ps(fv);
    const VF k = _mm256_set1_ps(65536.0f);
    const V wu = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(fu, flu), k));
    const V wv = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(fv, flv), k));
    V x0 = _mm256_cvttps_epi32(flu), y0 = _mm256_cvttps_epi32(flv);
    V x1 = _mm256_add_epi32(x0, Set1(1)), y1 = _mm256_add_epi32(y0, Set1(1));
    // Whether every lane's x1 is x0 + 1 (after addressing). Wrapping with
    // the mask alone, (x0 + 1) & mask is (x0 & mask) + 1 but where x0 & mask
    // is the mask (the last column); x1 is then addressed only if needed.
    bool pairs;
    if (t.wrapOnly) {
        x0 = _mm256_and_si256(x0, Lanes(t.maskU));
        y0 = _mm256_and_si256(y0, Lanes(t.maskV));
        y1 = _mm256_and_si256(y1, Lanes(t.maskV));
        const V last = _mm256_cmpeq_epi32(x0, Lanes(t.maskU));
        pairs = _mm256_testz_si256(last, last);
    } else {
        AddressXY(t, x0, y0);
        AddressXY(t, x1, y1);
        pairs = _mm256_testc_si256(_mm256_cmpeq_epi32(x1, _mm256_add_epi32(x0, Set1(1))), Ones());
    }
    const V row0 = _mm256_mullo_epi32(y0, WidthLanes(t));
    const V row1 = _mm256_mullo_epi32(y1, WidthLanes(t));
    const int* base = reinterpret_cast<const int*>(t.texels);
    const V i0 = _mm256_add_epi32(row0, x0), i1 = _mm256_add_epi32(row1, x0);
    V a0, a1, b0, b1, c0, c1, d0, d1;
    if (pairs) [[likely]] {
        // Every lane's two texels of a row are neighbours in memory: one
        // 64-bit fetch reads both, half the elements of two 32-bit fetches.
        // Lanes 0, 1, 4, 5 and 2, 3, 6, 7 are fetched apart, so that one
        // shuffle of the two results puts the lanes back in order.
        const V order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
        const auto* pairs = reinterpret_cast<const long long*>(t.texels);
        // Lanes not drawn are not fetched.
        V liveP = Ones(), liveQ = Ones();
        if constexpr (Masked) {
            const V liveOrdered = _mm256_permutevar8x32_epi32(live, order);
            liveP = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(liveOrdered));
            liveQ = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(liveOrdered, 1));
        }
        auto row = [&](V index, V& first, V& second) {
            const V ix = _mm256_permutevar8x32_epi32(index, order);
            VF p, q;
            if constexpr (Masked) {
                p = _mm256_castsi256_ps(_mm256_mask_i32gather_epi64(
                    Zero(), pairs, _mm256_castsi256_si128(ix), liveP, 4));
                q = _mm256_castsi256_ps(_mm256_mask_i32gather_epi64(
                    Zero(), pairs, _mm256_extracti128_si256(ix, 1), liveQ, 4));
            } else {
                p = _mm256_castsi256_ps(
                    _mm256_i32gather_epi64(pairs, _mm256_castsi256_si128(ix), 4));
                q = _mm256_castsi256_ps(
                    _mm256_i32gather_epi64(pairs, _mm256_extracti128_si256(ix, 1), 4));
            }
            first = _mm256_castps_si256(_mm256_shuffle_ps(p, q, 0x88));
            second = _mm256_castps_si256(_mm256_shuffle_ps(p, q, 0xdd));
        };
        V ta, tb, tc, td;
        row(i0, ta, tb);
        row(i1, tc, td);
        Unpack8888(ta, a0, a1);
        Unpack8888(tb, b0, b1);
        Unpack8888(tc, c0, c1);
        Unpack8888(td, d0, d1);
    } else {
        if (t.wrapOnly)
            x1 = _mm256_and_si256(x1, Lanes(t.maskU));
        Unpack8888(_mm256_i32gather_epi32(base, i0, 4), a0, a1);
        Unpack8888(_mm256_i32gather_epi32(base, _mm256_add_epi32(row0, x1), 4), b0, b1);
        Unpack8888(_mm256_i32gather_epi32(base, i1, 4), c0, c1);
        Unpack8888(_mm256_i32gather_epi32(base, _mm256_add_epi32(row1, x1), 4), d0, d1);
    }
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
// Target pixels and depth words of a block: lanes 0-3 at r0, lanes 4-7 at r1
// (the next row, or r0 again when the block's second row is not drawn).

template <TargetKind TK>
VD_INLINE void LoadTarget(const Pipeline& p, const uint8_t* r0, const uint8_t* r1, V& lo, V& hi) {
    V argb;
    if constexpr (TK == TargetKind::T32) {
        argb = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1)), 1);
        if (!p.targetAlpha)
            argb = _mm256_or_si256(argb, Set1U(0xff000000u));
    } else if constexpr (TK == TargetKind::T16) {
        const __m128i both =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1)));
        const V d = _mm256_cvtepu16_epi32(both);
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
        for (int j = 0; j < 8; ++j) {
            const uint8_t* c = (j < 4 ? r0 : r1) + 3 * (j & 3);
            v[j] = 0xff000000u | uint32_t(c[2]) << 16 | uint32_t(c[1]) << 8 | c[0];
        }
        argb = Load(v);
    }
    Unpack8888(argb, lo, hi);
}

// Blends the low 16 bits of eight lanes under `mask` into two rows of four
// 16-bit pixels (colour or depth); the second row only when `second`.
VD_INLINE void StoreRows16(uint8_t* r0, uint8_t* r1, bool second, V words, V mask) {
    const __m128i old = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1)));
    const __m128i out = _mm_blendv_epi8(old, Narrow16(words), NarrowMask16(mask));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r0), out);
    if (second)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r1), _mm_unpackhi_epi64(out, out));
}

// Writes the block's pixels under `mask`; the second row only when `second`.
template <TargetKind TK>
VD_INLINE void StoreTarget(const Pipeline& p, uint8_t* r0, uint8_t* r1, bool second, V lo, V hi,
                           V mask, int32_t x, int32_t y) {
    if constexpr (TK == TargetKind::T32) {
        V px = To8888(lo, hi);
        if (!p.targetAlpha)
            px = _mm256_or_si256(px, Set1U(0xff000000u));
        // A lane whose mask is clear is not written: r1 may be r0.
        _mm_maskstore_epi32(reinterpret_cast<int*>(r0), _mm256_castsi256_si128(mask),
                            _mm256_castsi256_si128(px));
        _mm_maskstore_epi32(reinterpret_cast<int*>(r1), _mm256_extracti128_si256(mask, 1),
                            _mm256_extracti128_si256(px, 1));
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
        StoreRows16(r0, r1, second, px, mask);
    } else {
        alignas(32) uint32_t v[8];
        alignas(32) int32_t m[8];
        _mm256_store_si256(reinterpret_cast<V*>(v), To8888(lo, hi));
        _mm256_store_si256(reinterpret_cast<V*>(m), mask);
        for (int j = 0; j < 8; ++j)
            if (m[j]) {
                uint8_t* c = (j < 4 ? r0 : r1) + 3 * (j & 3);
                c[0] = uint8_t(v[j]);
                c[1] = uint8_t(v[j] >> 8);
                c[2] = uint8_t(v[j] >> 16);
            }
    }
}

template <ZKind ZK> VD_INLINE V LoadDepth(const uint8_t* z0, const uint8_t* z1) {
    if constexpr (ZK == ZKind::Z16) {
        return _mm256_cvtepu16_epi32(
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(z0)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(z1))));
    } else if constexpr (ZK == ZKind::Z32) {
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(z0))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(z1)), 1);
    } else {
        alignas(32) uint32_t v[8];
        for (int j = 0; j < 8; ++j) {
            const uint8_t* z = (j < 4 ? z0 : z1) + 3 * (j & 3);
            v[j] = uint32_t(z[0]) | uint32_t(z[1]) << 8 | uint32_t(z[2]) << 16;
        }
        return Load(v);
    }
}

template <ZKind ZK>
VD_INLINE void StoreDepth(uint8_t* z0, uint8_t* z1, bool second, V words, V mask) {
    if constexpr (ZK == ZKind::Z16) {
        StoreRows16(z0, z1, second, words, mask);
    } else if constexpr (ZK == ZKind::Z32) {
        _mm_maskstore_epi32(reinterpret_cast<int*>(z0), _mm256_castsi256_si128(mask),
                            _mm256_castsi256_si128(words));
        _mm_maskstore_epi32(reinterpret_cast<int*>(z1), _mm256_extracti128_si256(mask, 1),
                            _mm256_extracti128_si256(words, 1));
    } else {
        alignas(32) uint32_t v[8];
        alignas(32) int32_t m[8];
        _mm256_store_si256(reinterpret_cast<V*>(v), words);
        _mm256_store_si256(reinterpret_cast<V*>(m), mask);
        for (int j = 0; j < 8; ++j)
            if (m[j]) {
                uint8_t* z = (j < 4 ? z0 : z1) + 3 * (j & 3);
                z[0] = uint8_t(v[j]);
                z[1] = uint8_t(v[j] >> 8);
                z[2] = uint8_t(v[j] >> 16);
            }
    }
}

// ---------------------------------------------------------------------------
// Colour planes: four channels (blue, green, red, alpha) of a colour as
// unorm16 * 256, stepped with wrapping 32-bit arithmetic.

// The constants of the plane arithmetic. The triangle loops read them from
// memory, as operands of the instructions using them, through an address
// hidden from the compiler (see TakeGroupOf): there are too few registers
// to keep them, and making each in a register costs an instruction.
// Elsewhere the compiler sees kPlaneConstants and folds them.
struct PlaneConstants {
    alignas(32) double inv16[4] = {1.0 / kSub, 1.0 / kSub, 1.0 / kSub, 1.0 / kSub};
    alignas(32) double one[4] = {1.0, 1.0, 1.0, 1.0};
    // The pixel functions drop 8 bits of a colour: adding half of that to
    // the base rounds.
    alignas(32) double colourHalf[4] = {128.0, 128.0, 128.0, 128.0};
    alignas(32) double gradientLimit[4] = {0x1p40, 0x1p40, 0x1p40, 0x1p40};
    alignas(32) double baseLimit[4] = {0x1p50, 0x1p50, 0x1p50, 0x1p50};
    alignas(32) uint64_t magnitude[4] = {~0ull >> 1, ~0ull >> 1, ~0ull >> 1, ~0ull >> 1};
    alignas(32) double wrap[4] = {0x1.8p52, 0x1.8p52, 0x1.8p52, 0x1.8p52};
    alignas(32) int32_t wrapLanes[8] = {0, 2, 4, 6, 0, 2, 4, 6};
    // DepthPlaneOf's: the bounds of the value, and the limits of its lanes.
    alignas(16) double depthLowest[2] = {-0x1p52, -0x1p52};
    alignas(16) double depthHighest[2] = {0x1p52, 0x1p52};
    alignas(32) double depthLimit[4] = {0x1p51, std::bit_cast<double>(0x7ff8000000000000ull),
                                        double(kMaxDepthGradient), double(kMaxDepthGradient)};
    alignas(32) int32_t depthLanes[8] = {0, 4, 6, 0, 0, 0, 0, 0};
    alignas(32) double half[4] = {0.5, 0.5, 0.5, 0.5};
    alignas(32) double sign[4] = {-0.0, -0.0, -0.0, -0.0};
};
constexpr PlaneConstants kPlaneConstants{};
VD_INLINE VD Magnitude(const PlaneConstants& k) {
    return _mm256_load_pd(reinterpret_cast<const double*>(k.magnitude));
}

VD_INLINE VD ChannelsOf(uint32_t argb) {
    const __m128i b = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(argb)));
    return _mm256_mul_pd(_mm256_cvtepi32_pd(b), _mm256_set1_pd(65792.0)); // c * 257 * 256
}
// Rounds four doubles (|v| < 2^51) and keeps their low 32 bits: v + 1.5 * 2^52
// lies in [2^52, 2^53), where the low bits of a double are those of the
// integer v + 2^51.
VD_INLINE __m128i Wrap32(VD v, const PlaneConstants& k) {
    const V bits = _mm256_castpd_si256(_mm256_add_pd(v, _mm256_load_pd(k.wrap)));
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bits, Load(k.wrapLanes)));
}

struct ColourPlane {
    __m128i base, dx, dy;
};
// The same as the triangle loops store it: base and dx in one register (as
// FastTriangle holds them, one after the other), then dy.
struct StoredColourPlane {
    V baseDx;
    __m128i dy;
};
// Whether a colour plane's base and gradients fit the fixed-point form.
VD_INLINE bool ColourFits(VD base, VD gx, VD gy, const PlaneConstants& k) {
    // Not below the limit (NaN included) in any lane: one test of the
    // comparisons' sign bits.
    auto beyond = [&](VD v, const double* limit) VD_INLINE_LAMBDA {
        return _mm256_cmp_pd(_mm256_and_pd(v, Magnitude(k)), _mm256_load_pd(limit), _CMP_NLT_UQ);
    };
    const VD bad =
        _mm256_or_pd(_mm256_or_pd(beyond(gx, k.gradientLimit), beyond(gy, k.gradientLimit)),
                     beyond(base, k.baseLimit));
    return _mm256_testz_pd(bad, bad) != 0;
}
// The fixed-point form of a colour plane; false when a gradient or the base
// is too large for it.
VD_INLINE bool FinishColourPlane(VD base, VD gx, VD gy, ColourPlane& out, const PlaneConstants& k) {
    if (!ColourFits(base, gx, gy, k))
        return false;
    out.base = Wrap32(base, k);
    out.dx = Wrap32(gx, k);
    out.dy = Wrap32(gy, k);
    return true;
}
// The same with Wrap32's low halves gathered by shuffles: base and dx
// together (their halves' even lanes, then the 64-bit lanes in order), dy
// from its two halves.
VD_INLINE bool FinishColourPlane(VD base, VD gx, VD gy, StoredColourPlane& out,
                                 const PlaneConstants& k) {
    if (!ColourFits(base, gx, gy, k))
        return false;
    auto bits = [&](VD v) VD_INLINE_LAMBDA {
        return _mm256_castpd_ps(_mm256_add_pd(v, _mm256_load_pd(k.wrap)));
    };
    const __m256 b = bits(base), x = bits(gx), y = bits(gy);
    out.baseDx = _mm256_castpd_si256(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(b, x, 0x88)), 0xd8));
    out.dy = _mm_castps_si128(
        _mm_shuffle_ps(_mm256_castps256_ps128(y), _mm256_extractf128_ps(y, 1), 0x88));
    return true;
}

// The gradients of four values over a triangle (see MakePlane): d1, d2 the
// differences from the first corner.
struct Gradients {
    VD ex1, ey1, ex2, ey2, inv;
};
// The gradient constants of a triangle with snapped corners a, b, c (in
// winding order) and twice its area: the corners relative to the first, in
// pixels, and 1 / the area in square pixels.
VD_INLINE Gradients MakeGradients(int32_t xa, int32_t ya, int32_t xb, int32_t yb, int32_t xc,
                                  int32_t yc, int64_t area2) {
    const double xs0 = double(xa) / kSub, ys0 = double(ya) / kSub;
    Gradients g;
    g.ex1 = _mm256_set1_pd(double(xb) / kSub - xs0);
    g.ey1 = _mm256_set1_pd(double(yb) / kSub - ys0);
    g.ex2 = _mm256_set1_pd(double(xc) / kSub - xs0);
    g.ey2 = _mm256_set1_pd(double(yc) / kSub - ys0);
    g.inv = _mm256_set1_pd(1.0 / (double(area2) / double(kSub * kSub)));
    return g;
}
// A triangle's corners and first scanned pixel as SetupCall keeps them, one
// 32-bit lane each: Xa, Ya (snapped), then the differences Xb - Xa, Yb - Ya,
// Xc - Xa, Yc - Ya (corners in winding order), then x0 * kSub - Xa,
// y0 * kSub - Ya (x0, y0 in pixels); all exact in 32 bits, the corners lying
// within the guard band. The differences are made for a whole group at once
// (see StoreGroup).
struct Corners {
    V r;
};
// The gradient constants of MakeGradients from the corners, with the first
// corner (xs0, ys0) and the offset (offX, offY) of the first scanned pixel
// from it, in pixels. Every value is an integer over kSub (or its square)
// far below 2^53, so converting the integer differences and scaling them is
// exact and gives the same doubles as subtracting the scaled corners; the
// doubled area ex1 * ey2 - ex2 * ey1 is exact too and equals
// area2 / kSub^2.
struct CornerPlanes {
    Gradients g;
    VD first;      // xs0, ys0, ex1, ey1
    VD offX, offY; // broadcast
};
VD_INLINE CornerPlanes GradientsOf(const Corners& c, const PlaneConstants& k) {
    const V rel = c.r;
    CornerPlanes out;
    out.first =
        _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(rel)), _mm256_load_pd(k.inv16));
    const VD second = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(rel, 1)),
                                    _mm256_load_pd(k.inv16));
    Gradients& g = out.g;
    g.ex1 = _mm256_permute4x64_pd(out.first, 0xaa);
    g.ey1 = _mm256_permute4x64_pd(out.first, 0xff);
    g.ex2 = _mm256_permute4x64_pd(second, 0x00);
    g.ey2 = _mm256_permute4x64_pd(second, 0x55);
    out.offX = _mm256_permute4x64_pd(second, 0xaa);
    out.offY = _mm256_permute4x64_pd(second, 0xff);
    const VD det = _mm256_sub_pd(_mm256_mul_pd(g.ex1, g.ey2), _mm256_mul_pd(g.ex2, g.ey1));
    g.inv = _mm256_div_pd(_mm256_load_pd(k.one), det);
    return out;
}
VD_INLINE void Gradient(const Gradients& g, VD a0, VD a1, VD a2, VD& gx, VD& gy) {
    const VD d1 = _mm256_sub_pd(a1, a0), d2 = _mm256_sub_pd(a2, a0);
    gx = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(d1, g.ey2), _mm256_mul_pd(d2, g.ey1)), g.inv);
    gy = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(d2, g.ex1), _mm256_mul_pd(d1, g.ex2)), g.inv);
}

// The plane of a flat colour's channels (as ChannelsOf makes them).
VD_INLINE ColourPlane FlatColourPlane(VD a, const PlaneConstants& k) {
    ColourPlane out;
    out.base = Wrap32(_mm256_add_pd(a, _mm256_load_pd(k.colourHalf)), k);
    out.dx = out.dy = _mm_setzero_si128();
    return out;
}
// The plane of a colour interpolated from the corners' channels (as
// ChannelsOf makes them); false when it is too steep for the fixed-point
// form.
template <class Plane>
VD_INLINE bool GouraudColourPlane(const Gradients& g, VD a0, VD a1, VD a2, VD offX, VD offY,
                                  Plane& out, const PlaneConstants& k) {
    VD gx, gy;
    Gradient(g, a0, a1, a2, gx, gy);
    const VD base = _mm256_add_pd(_mm256_add_pd(a0, _mm256_load_pd(k.colourHalf)),
                                  _mm256_add_pd(_mm256_mul_pd(gx, offX), _mm256_mul_pd(gy, offY)));
    return FinishColourPlane(base, gx, gy, out, k);
}
// The plane of a colour (blue, green, red, alpha as unorm16 * 256) at the
// triangle's first scanned pixel, (offX, offY) from its first corner; false
// when it is too steep for the fixed-point form.
VD_INLINE bool ColourPlaneOf(const Gradients& g, bool gouraud, uint32_t c0, uint32_t c1,
                             uint32_t c2, uint32_t cflat, VD offX, VD offY, ColourPlane& out) {
    if (!gouraud) {
        out = FlatColourPlane(ChannelsOf(cflat), kPlaneConstants);
        return true;
    }
    return GouraudColourPlane(g, ChannelsOf(c0), ChannelsOf(c1), ChannelsOf(c2), offX, offY, out,
                              kPlaneConstants);
}

// Copies up to 15 bytes with moves of fixed sizes, so that no library call
// sits in a pixel loop (a call would make every vector value live across it
// go to memory).
VD_INLINE void CopySmall(uint8_t* d, const uint8_t* s, size_t n) {
    size_t i = 0;
    if (n & 8) {
        std::memcpy(d + i, s + i, 8);
        i += 8;
    }
    if (n & 4) {
        std::memcpy(d + i, s + i, 4);
        i += 4;
    }
    if (n & 2) {
        std::memcpy(d + i, s + i, 2);
        i += 2;
    }
    if (n & 1)
        d[i] = s[i];
}

// ---------------------------------------------------------------------------
// The triangle.

template <TargetKind TK> constexpr int TargetBytes() {
    return TK == TargetKind::T16 ? 2 : TK == TargetKind::T24 ? 3 : 4;
}
template <ZKind ZK> constexpr int DepthBytes() {
    return ZK == ZKind::Z16 ? 2 : ZK == ZKind::Z24 ? 3 : ZK == ZKind::Z32 ? 4 : 0;
}

// Blocks are 4 pixels wide and 2 rows high: lanes 0-3 are pixels x .. x + 3
// of row y, lanes 4-7 the same pixels of row y + 1. Small triangles cover a
// few pixels of each of a few rows, and a block of two short rows holds more
// of them than a block of one long row.
VD_INLINE V LaneX() {
    return _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3);
}
VD_INLINE V LaneY() {
    return _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
}
// A plane's offsets at the block's lanes: dx * column + dy * row (wrapping).
VD_INLINE V LaneOffsets(uint32_t dx, uint32_t dy) {
    return _mm256_add_epi32(_mm256_mullo_epi32(LaneX(), Set1U(dx)),
                            _mm256_mullo_epi32(LaneY(), Set1U(dy)));
}

// Edge functions of a block. `row` holds each edge's value at column x0 of
// the block's first row. When the values over the triangle fit 32 bits
// (Narrow), the block's values are kept as vectors and stepped; otherwise
// the block's base is kept in 64 bits and clamped (a value beyond 2^30 keeps
// its sign for every lane, whose offsets are below 2^26). A template, so that
// the steps unroll and stay in registers.
template <bool Narrow> struct EdgeStepper;

template <> struct EdgeStepper<true> {
    V off0, off1, off2, cur0, cur1, cur2, step0, step1, step2;
    int32_t a[3], b2[3];
    int64_t row[3];
    VD_INLINE void Init(const FastTriangle& t, int32_t y) {
        const int64_t dy = y - t.y0;
        for (int k = 0; k < 3; ++k) {
            row[k] = t.e[k] + t.eb[k] * dy;
            a[k] = int32_t(t.ea[k]);
            b2[k] = int32_t(2 * t.eb[k]);
        }
        off0 = LaneOffsets(uint32_t(t.ea[0]), uint32_t(t.eb[0]));
        off1 = LaneOffsets(uint32_t(t.ea[1]), uint32_t(t.eb[1]));
        off2 = LaneOffsets(uint32_t(t.ea[2]), uint32_t(t.eb[2]));
        step0 = Set1(4 * a[0]);
        step1 = Set1(4 * a[1]);
        step2 = Set1(4 * a[2]);
    }
    // The block at column x0 + i of the current rows.
    VD_INLINE void StartSpan(int32_t i) {
        cur0 = _mm256_add_epi32(Set1(int32_t(row[0]) + a[0] * i), off0);
        cur1 = _mm256_add_epi32(Set1(int32_t(row[1]) + a[1] * i), off1);
        cur2 = _mm256_add_epi32(Set1(int32_t(row[2]) + a[2] * i), off2);
    }
    VD_INLINE V Coverage() const {
        return _mm256_cmpgt_epi32(_mm256_or_si256(cur0, _mm256_or_si256(cur1, cur2)), Ones());
    }
    VD_INLINE void NextBlock() {
        cur0 = _mm256_add_epi32(cur0, step0);
        cur1 = _mm256_add_epi32(cur1, step1);
        cur2 = _mm256_add_epi32(cur2, step2);
    }
    VD_INLINE void NextRows() {
        for (int k = 0; k < 3; ++k)
            row[k] += b2[k];
    }
};

template <> struct EdgeStepper<false> {
    V off[3];
    int64_t row[3], cur[3], a[3], a4[3], b[3];
    VD_INLINE void Init(const FastTriangle& t, int32_t y) {
        for (int k = 0; k < 3; ++k) {
            off[k] = LaneOffsets(uint32_t(t.ea[k]), uint32_t(t.eb[k]));
            row[k] = t.e[k] + t.eb[k] * int64_t(y - t.y0);
            a[k] = t.ea[k];
            a4[k] = 4 * t.ea[k];
            b[k] = t.eb[k];
        }
    }
    VD_INLINE void StartSpan(int32_t i) {
        for (int k = 0; k < 3; ++k)
            cur[k] = row[k] + a[k] * i;
    }
    VD_INLINE V Coverage() const {
        const V e0 = _mm256_add_epi32(Set1(Clamp32(cur[0])), off[0]);
        const V e1 = _mm256_add_epi32(Set1(Clamp32(cur[1])), off[1]);
        const V e2 = _mm256_add_epi32(Set1(Clamp32(cur[2])), off[2]);
        return _mm256_cmpgt_epi32(_mm256_or_si256(e0, _mm256_or_si256(e1, e2)), Ones());
    }
    VD_INLINE void NextBlock() {
        for (int k = 0; k < 3; ++k)
            cur[k] += a4[k];
    }
    VD_INLINE void NextRows() {
        for (int k = 0; k < 3; ++k)
            row[k] += 2 * b[k];
    }
};

// Where a triangle's rows may be covered, from the crossings of its edges:
// edge k's value along a row is E + a_k * i at column x0 + i, so it is
// inside for i >= -E / a_k when a_k > 0 and for i <= -E / a_k when a_k < 0.
// The bounds are widened by a pixel: the coverage test decides exactly.
struct SpanFinder {
    double inv[3] = {}; // -1 / a_k
    int kind[3] = {};   // 1: lower bound, -1: upper bound, 0: none (a_k = 0)
    VD_INLINE void Init(const FastTriangle& t) {
        for (int k = 0; k < 3; ++k) {
            kind[k] = t.ea[k] > 0 ? 1 : t.ea[k] < 0 ? -1 : 0;
            inv[k] = kind[k] ? -1.0 / double(t.ea[k]) : 0.0;
        }
    }
    // Widens [lo, hi] by row r's covered columns (relative to x0); a row
    // that an edge parallel to it excludes adds nothing.
    VD_INLINE void AddRow(const int64_t e[3], double& lo, double& hi) const {
        double l = -1e300, h = 1e300;
        for (int k = 0; k < 3; ++k) {
            const double c = double(e[k]) * inv[k];
            if (kind[k] > 0)
                l = c > l ? c : l;
            else if (kind[k] < 0)
                h = c < h ? c : h;
            else if (e[k] < 0)
                return;
        }
        lo = l < lo ? l : lo;
        hi = h > hi ? h : hi;
    }
    // The columns [first, end) of `width` that may be covered in the row pair
    // whose first row has edge values `row` (relative to x0); the second row
    // only when `second`.
    VD_INLINE void Columns(const FastTriangle& t, const int64_t row[3], bool second, int32_t width,
                           int32_t& first, int32_t& end) const {
        double lo = 1e300, hi = -1e300;
        int64_t e[3] = {row[0], row[1], row[2]};
        AddRow(e, lo, hi);
        if (second) {
            for (int k = 0; k < 3; ++k)
                e[k] += t.eb[k];
            AddRow(e, lo, hi);
        }
        lo = lo > -1.0 ? lo - 1.0 : -1.0;
        hi = hi < double(width) ? hi + 1.0 : double(width);
        first = lo < hi ? int32_t(lo) : width;
        end = int32_t(hi) + 1;
        first = first < 0 ? 0 : first;
        end = end < width ? end : width;
    }
};

VD_INLINE void StoreColourPlane(const ColourPlane& c, uint32_t* base, uint32_t* dx, uint32_t* dy) {
    _mm_store_si128(reinterpret_cast<__m128i*>(base), c.base);
    _mm_store_si128(reinterpret_cast<__m128i*>(dx), c.dx);
    _mm_store_si128(reinterpret_cast<__m128i*>(dy), c.dy);
}
// `base` of FastTriangle's diffuse or specular, dx and dy following it.
static_assert(offsetof(FastTriangle, diffuseDx) == offsetof(FastTriangle, diffuse) + 16 &&
              offsetof(FastTriangle, diffuseDy) == offsetof(FastTriangle, diffuse) + 32 &&
              offsetof(FastTriangle, specularDx) == offsetof(FastTriangle, specular) + 16 &&
              offsetof(FastTriangle, specularDy) == offsetof(FastTriangle, specular) + 32);
VD_INLINE void StoreColourPlane(const StoredColourPlane& c, uint32_t* base) {
    _mm256_storeu_si256(reinterpret_cast<V*>(base), c.baseDx);
    _mm_store_si128(reinterpret_cast<__m128i*>(base + 8), c.dy);
}

// The fixed-point form of a triangle (see FastTriangle).
bool Prepare(const Pipeline& p, const Triangle& t, FastTriangle& f) {
    f.pipe = &p;
    f.rows = p.rows[t.stage[0].linear ? 1 : 0];
    f.pair = p.pair[t.stage[0].linear ? 1 : 0];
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
    const Gradients g = MakeGradients(t.X[0], t.Y[0], t.X[1], t.Y[1], t.X[2], t.Y[2], t.area2);
    const VD offX = _mm256_set1_pd(t.x0 - double(t.X[0]) / kSub);
    const VD offY = _mm256_set1_pd(t.y0 - double(t.Y[0]) / kSub);
    if (!ColourPlaneOf(g, p.gouraud, t.v[0]->diffuse, t.v[1]->diffuse, t.v[2]->diffuse,
                       t.flat->diffuse, offX, offY, dp))
        return false;
    const uint32_t specAny =
        p.gouraud ? (t.v[0]->specular | t.v[1]->specular | t.v[2]->specular) : t.flat->specular;
    f.spec = p.needSpecular && (specAny & p.specularBits) != 0;
    if (f.spec) {
        if (!ColourPlaneOf(g, p.gouraud, t.v[0]->specular, t.v[1]->specular, t.v[2]->specular,
                           t.flat->specular, offX, offY, sp))
            return false;
    } else {
        sp.base = sp.dx = sp.dy = _mm_setzero_si128();
    }
    StoreColourPlane(dp, f.diffuse, f.diffuseDx, f.diffuseDy);
    StoreColourPlane(sp, f.specular, f.specularDx, f.specularDy);

    // Edges: at (x0, y0), and whether 32 bits hold them over the triangle
    // (plus the last block's overhang).
    const int64_t w = t.x1 - t.x0 + 8, h = t.y1 - t.y0 + 1;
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

// ---------------------------------------------------------------------------
// Setup of a whole call: SetupTriangle followed by Prepare, computing the
// same values with the same operations (the depth and texture-coordinate
// planes lane by lane in double precision, in the order setup.cpp uses),
// but with each vertex of the call fetched and snapped once, culled
// triangles dropped after their area, and the fixed-point form written
// directly. Triangles that reach outside the guard band, or that the
// fixed-point form cannot hold, go through the shared routines.

// A constant in every lane, read from memory (an operand of the instruction
// using it) rather than made in a register with three instructions: the
// table's address is hidden from the compiler, which would otherwise fold
// the values.
template <int32_t v> struct SplatOf {
    alignas(32) static constexpr int32_t lanes[8] = {v, v, v, v, v, v, v, v};
};
template <int32_t v> VD_INLINE V Splat() {
    return Load(Hidden(SplatOf<v>::lanes));
}

// Positions of a call looked at once; longer calls take the shared path.
constexpr uint32_t kMaxFusedPositions = 1024;

// What is known of a position of the call (an index, or a vertex of a call
// without indices): x and y inside the guard band, z and rhw usable (see
// SetupTriangle), and a specular colour with any of the bits the draw
// interpolates.
constexpr int32_t kInGuard = 1, kUsable = 2, kSpecular = 4;

// The call's positions, eight at a time: vertex (as its byte offset from
// the first, so that no per-triangle scaling is needed), snapped x and y (0
// outside the guard band), flags and (when planes are made) the vertex's
// depth, w, s and t as floats (see Attributes). The eight lanes after the
// last group are zero, so that the triangle groups of SetupCall, which look
// up to nine positions ahead, read only values written here.
struct Positions {
    alignas(32) int32_t vertex[kMaxFusedPositions + 8];
    alignas(32) int32_t X[kMaxFusedPositions + 8];
    alignas(32) int32_t Y[kMaxFusedPositions + 8];
    alignas(32) int32_t flags[kMaxFusedPositions + 8];
    alignas(32) float attr[4 * (kMaxFusedPositions + 8)];
};

// Indices i .. i + 7 of the call where fewer than eight are left (lanes past
// the call, which `live` leaves out, are 0), read without going past the
// call's last index: lane j takes the upper half of the 32 bits that end
// with index i + j, lane 0 of the first group (which has nothing before it)
// the lower half of the first two (a call has at least three).
VD_INLINE V IndexTail(const uint16_t* ix, uint32_t i, V live) {
    if (i == 0) {
        const V g =
            _mm256_mask_i32gather_epi32(Zero(), reinterpret_cast<const int*>(ix),
                                        _mm256_setr_epi32(0, 0, 2, 4, 6, 8, 10, 12), live, 1);
        return _mm256_srli_epi32(_mm256_sllv_epi32(g, _mm256_setr_epi32(16, 0, 0, 0, 0, 0, 0, 0)),
                                 16);
    }
    const V g = _mm256_mask_i32gather_epi32(Zero(), reinterpret_cast<const int*>(ix + i - 1),
                                            _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14), live, 1);
    return _mm256_srli_epi32(g, 16);
}

// Eight positions' x and y snapped (0 outside the guard band), and where
// they are inside it (all ones), as InGuard and Snap lane by lane.
struct Snapped {
    V X, Y, guard;
};
VD_INLINE Snapped SnapPositions(VF x, VF y) {
    const VF hi = _mm256_set1_ps(kGuard);
    const VF sub = _mm256_set1_ps(float(kSub));
    Snapped s;
    // -kGuard <= v <= kGuard holds exactly where |v| <= kGuard does (NaN
    // fails both).
    const VF magnitude = _mm256_castsi256_ps(Set1(0x7fffffff));
    s.guard = _mm256_castps_si256(
        _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(x, magnitude), hi, _CMP_LE_OQ),
                      _mm256_cmp_ps(_mm256_and_ps(y, magnitude), hi, _CMP_LE_OQ)));
    // Snap's sum and difference round x * kSub (below 2^22 within the guard
    // band) to the nearest integer, ties to even, exactly as the conversion
    // does in the same (the default) rounding mode.
    auto snap = [&](VF v) VD_INLINE_LAMBDA {
        return _mm256_and_si256(_mm256_cvtps_epi32(_mm256_mul_ps(v, sub)), s.guard);
    };
    s.X = snap(x);
    s.Y = snap(y);
    return s;
}

// Eight 32-bit values at `base` + `off` (in 32-bit units): under `live`
// (lanes outside it 0), or with `whole` from every lane, each naming a vertex
// (which takes no mask to copy and no lanes to clear).
VD_INLINE VF GatherAt(const float* base, V off, VF live, bool whole) {
    return whole ? _mm256_i32gather_ps(base, off, 4)
                 : _mm256_mask_i32gather_ps(_mm256_setzero_ps(), base, off, live, 4);
}
VD_INLINE V GatherAt(const int32_t* base, V off, V live, bool whole) {
    return whole ? _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), off, 4)
                 : _mm256_mask_i32gather_epi32(Zero(), reinterpret_cast<const int*>(base), off,
                                               live, 4);
}

// Where eight vertices are unusable (all ones): a NaN z when `checkZ`, or
// (with `checkW`) an rhw that is not a positive finite number.
VD_INLINE V Unusable(VF z, VF w, bool checkZ, bool checkW) {
    const VF largest = _mm256_set1_ps(0x1.fffffep127f);
    VF bad = _mm256_setzero_ps();
    if (checkZ)
        bad = _mm256_cmp_ps(z, z, _CMP_UNORD_Q);
    if (checkW) {
        const VF wGood = _mm256_and_ps(_mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_GT_OQ),
                                       _mm256_cmp_ps(w, largest, _CMP_LE_OQ));
        bad = _mm256_or_ps(bad, _mm256_andnot_ps(wGood, _mm256_castsi256_ps(Ones())));
    }
    return _mm256_castps_si256(bad);
}

// Eight vertices' depth (clamped to 0..1 when `depth`, else 0), w, s and t
// as setup.cpp makes them in single precision: w = rhw, s = tu * rhw,
// t = tv * rhw with `perspective` (else 1, tu, tv); four lanes (depth, w,
// s, t) per position from `a` on, position j at 4 * j, or with `paired`
// positions j and j + 4 side by side at 8 * j (j < 4), which saves moving
// the halves of the registers. s and t are read from the vertices (`off`:
// their offsets in floats) under `live` (see GatherAt for `whole`).
VD_INLINE void StoreAttributes(const float* base, V off, VF live, VF z, VF w, bool depth,
                               bool perspective, float* a, bool paired = false,
                               bool whole = false) {
    const VF zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    // std::clamp(z, 0, 1): min(1, z) keeps z when 1 < z fails (a NaN too),
    // and max(0, .) keeps it unless 0 > it.
    const VF zc = depth ? _mm256_max_ps(zero, _mm256_min_ps(one, z)) : zero;
    VF wv = one, s, t;
    s = GatherAt(base + 6, off, live, whole);
    t = GatherAt(base + 7, off, live, whole);
    if (perspective) {
        wv = w;
        s = _mm256_mul_ps(s, w);
        t = _mm256_mul_ps(t, w);
    }
    const VF t0 = _mm256_unpacklo_ps(zc, wv), t1 = _mm256_unpacklo_ps(s, t);
    const VF t2 = _mm256_unpackhi_ps(zc, wv), t3 = _mm256_unpackhi_ps(s, t);
    const VF p0 = _mm256_shuffle_ps(t0, t1, 0x44), p1 = _mm256_shuffle_ps(t0, t1, 0xee);
    const VF p2 = _mm256_shuffle_ps(t2, t3, 0x44), p3 = _mm256_shuffle_ps(t2, t3, 0xee);
    if (paired) {
        _mm256_store_ps(a, p0);
        _mm256_store_ps(a + 8, p1);
        _mm256_store_ps(a + 16, p2);
        _mm256_store_ps(a + 24, p3);
        return;
    }
    _mm256_store_ps(a, _mm256_permute2f128_ps(p0, p1, 0x20));
    _mm256_store_ps(a + 8, _mm256_permute2f128_ps(p2, p3, 0x20));
    _mm256_store_ps(a + 16, _mm256_permute2f128_ps(p0, p1, 0x31));
    _mm256_store_ps(a + 24, _mm256_permute2f128_ps(p2, p3, 0x31));
}

// Where eight vertices' specular colours (read under `live`) have any of
// `bits` (all ones).
VD_INLINE V SpecularAt(const Vertex* vb, V off, V live, uint32_t bits) {
    static_assert(offsetof(Vertex, specular) == 5 * sizeof(float));
    const V s = GatherAt(reinterpret_cast<const int32_t*>(vb) + 5, off, live, false);
    return _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_and_si256(s, Set1U(bits)), Zero()), Ones());
}

// Fills `out` for the call's n positions. With `attributes`, each vertex's
// attributes as StoreAttributes makes them; with `specularBits`, whether its
// specular colour has any of them (kSpecular).
VD_INLINE void FillPositions(const Vertex* vb, const uint16_t* ix, uint32_t n, bool checkZ,
                             bool checkW, bool attributes, bool depth, bool perspective,
                             uint32_t specularBits, Positions& out) {
    const V iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const VF zero = _mm256_setzero_ps();
    const float* base = reinterpret_cast<const float*>(vb);
    uint32_t i = 0;
    for (; i < n; i += 8) {
        // Lanes past the call read nothing.
        const V liveI = _mm256_cmpgt_epi32(Set1(int32_t(n - i)), iota);
        const VF live = _mm256_castsi256_ps(liveI);
        V idx;
        if (!ix)
            idx = _mm256_add_epi32(Set1(int32_t(i)), iota);
        else if (i + 8 <= n)
            idx = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ix + i)));
        else
            idx = IndexTail(ix, i, liveI);
        const V off = _mm256_slli_epi32(idx, 3); // 8 floats per vertex
        const VF x = _mm256_mask_i32gather_ps(zero, base, off, live, 4);
        const VF y = _mm256_mask_i32gather_ps(zero, base + 1, off, live, 4);
        const VF z = _mm256_mask_i32gather_ps(zero, base + 2, off, live, 4);
        const VF w = _mm256_mask_i32gather_ps(zero, base + 3, off, live, 4);
        const Snapped s = SnapPositions(x, y);
        V flags =
            _mm256_or_si256(_mm256_and_si256(s.guard, Splat<kInGuard>()),
                            _mm256_andnot_si256(Unusable(z, w, checkZ, checkW), Splat<kUsable>()));
        if (specularBits)
            flags =
                _mm256_or_si256(flags, _mm256_and_si256(SpecularAt(vb, off, liveI, specularBits),
                                                        Splat<kSpecular>()));
        _mm256_store_si256(reinterpret_cast<V*>(out.vertex + i), _mm256_slli_epi32(off, 2));
        _mm256_store_si256(reinterpret_cast<V*>(out.X + i), s.X);
        _mm256_store_si256(reinterpret_cast<V*>(out.Y + i), s.Y);
        _mm256_store_si256(reinterpret_cast<V*>(out.flags + i), flags);
        if (attributes)
            StoreAttributes(base, off, live, z, w, depth, perspective, out.attr + 4 * size_t(i));
    }
    _mm256_store_si256(reinterpret_cast<V*>(out.vertex + i), Zero());
    _mm256_store_si256(reinterpret_cast<V*>(out.X + i), Zero());
    _mm256_store_si256(reinterpret_cast<V*>(out.Y + i), Zero());
    _mm256_store_si256(reinterpret_cast<V*>(out.flags + i), Zero());
}

// The shared routines for one triangle: setup, clipping where needed, then
// the fixed-point form or the reference's routine.
[[gnu::noinline]] void SharedTriangle(const Pipeline& p, const SetupContext& ctx, const Vertex* a,
                                      const Vertex* b, const Vertex* c, const Vertex* pv,
                                      TriangleSink& sink) {
    Triangle tri;
    auto emit = [&](const Triangle& t) {
        FastTriangle* f = sink.Slots(1);
        if (Prepare(p, t, *f)) {
            sink.Commit(1);
        } else {
            sink.Commit(0);
            sink.Reference(t);
        }
    };
    const SetupResult r = SetupTriangle(ctx, a, b, c, pv, false, tri);
    if (r == SetupResult::Draw) {
        emit(tri);
    } else if (r == SetupResult::NeedClip) {
        Vertex poly[kMaxClipVertices];
        const int n = ClipTriangle(ctx, a, b, c, poly);
        for (int i = 1; i + 1 < n; ++i)
            if (SetupTriangle(ctx, &poly[0], &poly[i], &poly[i + 1], pv, true, tri) ==
                SetupResult::Draw)
                emit(tri);
    }
}

// The vertex `offset` bytes from the first (see Positions).
VD_INLINE const Vertex* VertexAt(const Vertex* vb, int32_t offset) {
    return reinterpret_cast<const Vertex*>(reinterpret_cast<const char*>(vb) + offset);
}
// Position i's vertex, `vb` being the call's first.
VD_INLINE const Vertex* VertexOf(const Positions& pos, const Vertex* vb, uint32_t i) {
    return VertexAt(vb, pos.vertex[i]);
}

// Position i's depth, w, s and t as doubles, as setup.cpp makes them: the
// floats of FillPositions, the depth then scaled in double precision (the
// other lanes times 1.0 stay as they are).
VD_INLINE VD Attributes(const Positions& pos, uint32_t i, VD depthScale) {
    return _mm256_mul_pd(_mm256_cvtps_pd(_mm_load_ps(pos.attr + 4 * size_t(i))), depthScale);
}
// Position i's diffuse (with `specular`, its specular) colour's channels as
// ChannelsOf makes them.
VD_INLINE VD ColourChannels(const Positions& pos, const Vertex* vb, uint32_t i, bool specular) {
    const Vertex* v = VertexOf(pos, vb, i);
    return ChannelsOf(specular ? v->specular : v->diffuse);
}

// The depth plane from lane 0 of the gradients and of the first corner's
// attributes, as SetupTriangle then Prepare make it: the gradients rounded
// (halves away from zero; SetupTriangle clamps them to +-kMaxDepthGradient
// first, which changes only gradients rejected here), the value at (x0, y0)
// (offX, offY from the first corner, in every lane) clamped to +-2^52 and
// rounded; false when a rounded gradient reaches kMaxDepthGradient (the
// fixed-point form cannot hold it), and when the rounded value reaches 2^51
// (far outside the depth range: the shared routines make it). Written with
// the SIMD forms of the same operations: min(v, hi) keeps v unless it is
// not below hi, max(v, lo) keeps it unless it is not above lo, so NaNs go
// where std::clamp and the tests of setup.cpp send them.
static_assert(offsetof(FastTriangle, zdx) == offsetof(FastTriangle, z) + 4 &&
              offsetof(FastTriangle, zdy) == offsetof(FastTriangle, z) + 8 &&
              offsetof(FastTriangle, diffuse) >= offsetof(FastTriangle, z) + 16);
VD_INLINE bool DepthPlaneOf(VD gx, VD gy, VD a0, VD offX, VD offY, FastTriangle& f,
                            const PlaneConstants& k) {
    auto low = [](VD v) VD_INLINE_LAMBDA { return _mm256_castpd256_pd128(v); };
    // Lane 0: (a0 + gx * offX) + gy * offY, then clamped.
    const __m128d ref = _mm_add_pd(_mm_add_pd(low(a0), _mm_mul_pd(low(gx), low(offX))),
                                   _mm_mul_pd(low(gy), low(offY)));
    const __m128d clamped =
        _mm_min_pd(_mm_max_pd(ref, _mm_load_pd(k.depthLowest)), _mm_load_pd(k.depthHighest));
    // No clamp of the gradients: it changes only those whose magnitude
    // reaches 2^40, whose rounded values then fail the test below either way.
    // Lanes: the value, -, the gradients.
    const VD v =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(clamped), _mm_unpacklo_pd(low(gx), low(gy)), 1);
    // RoundToInt: v - 0.5 below zero, else v + 0.5, then truncated; adding
    // 0.5 with v's sign gives the same integers (-0 + -0.5 truncates to 0 as
    // -0 + 0.5 does, and a NaN stays a NaN).
    const VD r = _mm256_add_pd(
        v, _mm256_or_pd(_mm256_load_pd(k.half), _mm256_and_pd(v, _mm256_load_pd(k.sign))));
    // A truncated value reaches a limit exactly when the value does (NaN
    // fails too; lane 1, against a NaN, always does).
    const VD beyond =
        _mm256_cmp_pd(_mm256_and_pd(r, Magnitude(k)), _mm256_load_pd(k.depthLimit), _CMP_NLT_UQ);
    if (_mm256_movemask_pd(beyond) != 2)
        return false;
    // Truncated, then the low 32 bits of each (below 2^51: see Wrap32) into
    // z, zdx and zdy in one move.
    const V bits = _mm256_castpd_si256(_mm256_add_pd(
        _mm256_round_pd(r, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), _mm256_load_pd(k.wrap)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&f.z),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bits, Load(k.depthLanes))));
    return true;
}

// The w, s and t planes (lanes 1-3 of the first corner's attributes and of
// their gradients) with the first corner (lanes 0 and 1 of `first`), each
// value rounded to single precision as MakePlane rounds it. The three Plane
// structures lie one after the other: each is written as its first four
// floats, then its corner over the fourth.
static_assert(offsetof(FastTriangle, s) == offsetof(FastTriangle, w) + sizeof(Plane) &&
              offsetof(FastTriangle, t) == offsetof(FastTriangle, s) + sizeof(Plane) &&
              sizeof(Plane) == 5 * sizeof(float));
VD_INLINE void StoreCoordPlanes(VD a0, VD gx, VD gy, VD first, FastTriangle& f) {
    const __m128 a = _mm256_cvtpd_ps(a0), dx = _mm256_cvtpd_ps(gx), dy = _mm256_cvtpd_ps(gy);
    const __m128 corner = _mm256_cvtpd_ps(first); // x0, y0, -, -
    // Columns 1-3 of the rows a, dx, dy, corner: (a[k], dx[k], dy[k], -).
    const __m128 lo = _mm_unpacklo_ps(a, dx),
                 hi = _mm_unpackhi_ps(a, dx); // a0 d0 a1 d1, a2 d2 a3 d3
    const __m128 yl = _mm_unpacklo_ps(dy, dy), yh = _mm_unpackhi_ps(dy, dy);
    const __m128 c1 = _mm_shuffle_ps(lo, yl, _MM_SHUFFLE(3, 2, 3, 2));
    const __m128 c2 = _mm_shuffle_ps(hi, yh, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 c3 = _mm_shuffle_ps(hi, yh, _MM_SHUFFLE(3, 2, 3, 2));
    auto* out = reinterpret_cast<char*>(&f.w);
    const int plane = int(sizeof(Plane));
    _mm_storeu_ps(reinterpret_cast<float*>(out), c1);
    _mm_storel_pi(reinterpret_cast<__m64*>(out + 12), corner);
    _mm_storeu_ps(reinterpret_cast<float*>(out + plane), c2);
    _mm_storel_pi(reinterpret_cast<__m64*>(out + plane + 12), corner);
    _mm_storeu_ps(reinterpret_cast<float*>(out + 2 * plane), c3);
    _mm_storel_pi(reinterpret_cast<__m64*>(out + 2 * plane + 12), corner);
}

// The three edges of a triangle as SetupTriangle makes them (see Edge),
// edge k running from corner k to corner k + 1, for its first scanned
// pixel (x0, y0) of the corners: their steps, and their values there less
// their biases (a*x0 + b*y0 + c regrouped exactly), stored in f; returned
// for EdgesNarrow. Lane 3 repeats edge 0.
struct EdgeValues {
    V e0, d; // values at (x0, y0); corner differences (x low, y high)
};
static_assert(offsetof(FastTriangle, ea) == offsetof(FastTriangle, e) + 24 &&
              offsetof(FastTriangle, eb) == offsetof(FastTriangle, ea) + 24);
// The constants of Edges, read from memory in the triangle loop, and those
// of the planes (one address for all).
struct EdgeConstants {
    alignas(32) int64_t minusSub[4] = {-kSub, -kSub, -kSub, -kSub};
    alignas(32) int64_t sub[4] = {kSub, kSub, kSub, kSub};
    alignas(32) int64_t int32Max[4] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    alignas(32) int64_t three[4] = {-1, -1, -1, 0};
    alignas(32) int64_t notFirst[4] = {0, -1, -1, -1};
    PlaneConstants planes;
};
constexpr EdgeConstants kEdgeConstants{};
// `zFollows`: z is written after (the depth plane), so that eb's lane 3 may
// land on it.
VD_INLINE EdgeValues Edges(const Corners& c, FastTriangle& f, const EdgeConstants& k,
                           bool zFollows) {
    // Per 64-bit lane k: corner k (x in the low half, y in the high half),
    // corner k + 1, and the first pixel in sub-pixel units. With x low and y
    // high, the 32-bit multiplies take each value straight from its half,
    // sign-extended, with no conversion to 64 bits first.
    // Each corner relative to the first is a 64-bit lane of c.r once the
    // first is made (0, 0), moved with immediate permutes: corners 0, 1, 2, 0
    // and 1, 2, 0, 1, and the first pixel (lane 3). Differences and offsets
    // from the first pixel are those of the corners themselves.
    const V corners = _mm256_and_si256(c.r, Load(k.notFirst));
    const V from = _mm256_permute4x64_epi64(corners, 0x24);
    const V to = _mm256_permute4x64_epi64(corners, 0x49);
    const V origin = _mm256_permute4x64_epi64(corners, 0xff);
    const V d = _mm256_sub_epi32(to, from), rel = _mm256_sub_epi32(from, origin);
    const V dy = _mm256_srli_epi64(d, 32);
    const V a = _mm256_mul_epi32(dy, Load(k.minusSub));
    const V b = _mm256_mul_epi32(d, Load(k.sub));
    // Top edges (dy == 0, dx > 0) and left edges (dy < 0) have bias 0, the
    // others 1. As one signed 64-bit value, d is dy * 2^32 + (dx as
    // unsigned): it is above 2^31 - 1 exactly where dy > 0 or dy == 0 with
    // dx < 0, and zero where both are; the rest are top or left edges.
    const V notTopLeft =
        _mm256_or_si256(_mm256_cmpgt_epi64(d, Load(k.int32Max)), _mm256_cmpeq_epi64(d, Zero()));
    const V e0 = _mm256_add_epi64(_mm256_sub_epi64(_mm256_mul_epi32(dy, rel),
                                                   _mm256_mul_epi32(d, _mm256_srli_epi64(rel, 32))),
                                  notTopLeft);
    // e and ea whole (lane 3 lands on the next array's first value, which
    // is written after it), eb whole when z is written after it, else
    // without lane 3.
    static_assert(offsetof(FastTriangle, z) == offsetof(FastTriangle, eb) + 24);
    _mm256_storeu_si256(reinterpret_cast<V*>(f.e), e0);
    _mm256_storeu_si256(reinterpret_cast<V*>(f.ea), a);
    if (zFollows)
        _mm256_storeu_si256(reinterpret_cast<V*>(f.eb), b);
    else
        _mm256_maskstore_epi64(reinterpret_cast<long long*>(f.eb), Load(k.three), b);
    return {e0, d};
}
// Whether the edge values of Edges over `w` columns and `h` rows (the low
// 32 bits of each 64-bit lane) stay within 32 bits.
VD_INLINE bool EdgesNarrow(EdgeValues ev, V w, V h) {
    // |e0| + (|dy| * w + |dx| * h) * kSub (|dx| and |dy| are below 2^20).
    const V absD = _mm256_abs_epi32(ev.d);
    const V sign = _mm256_cmpgt_epi64(Zero(), ev.e0);
    const V absE = _mm256_sub_epi64(_mm256_xor_si256(ev.e0, sign), sign);
    const V steps = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(absD, 32), w),
                                     _mm256_mul_epu32(absD, h));
    const V reach = _mm256_add_epi64(absE, _mm256_slli_epi64(steps, kSubBits));
    const V wide = _mm256_cmpgt_epi64(reach, _mm256_set1_epi64x((int64_t(1) << 30) - 1));
    return _mm256_testz_si256(wide, wide) != 0;
}

// The pixels of a box of w x h pixels (w * h at most 8) in the eight lanes
// of a register, as 16-bit pairs for _mm256_madd_epi16: (kSub * row,
// -kSub * column) from its first pixel. Lane q is pixel q mod (w * h), row
// by row, so that every lane is one of the box. Entry 8 * w + h.
struct BoxLaneTable {
    alignas(32) int32_t box[66][8];
};
constexpr BoxLaneTable MakeBoxLaneTable() {
    BoxLaneTable t{};
    for (int w = 1; w <= 8; ++w)
        for (int h = 1; w * h <= 8; ++h)
            for (int q = 0; q < 8; ++q) {
                const int x = q % (w * h) % w, y = q % (w * h) / w;
                t.box[8 * w + h][q] =
                    int32_t(uint32_t(uint16_t(kSub * y)) | uint32_t(uint16_t(-kSub * x)) << 16);
            }
    return t;
}
constexpr BoxLaneTable kBoxLanes = MakeBoxLaneTable();

// Whether a triangle has the centre of any pixel of its box (the pixels of
// `box`, see BoxLaneTable) inside, with the test of the pixel functions: all
// three edge values (made by Edges, in f) at least zero. Its edge values
// over the box must fit 32 bits and its corners' differences 16 bits (see
// BoxOf). Each edge's value at a pixel is e + a * column + b * row =
// e + dx * (kSub * row) + dy * (-kSub * column), its differences dx, dy
// taken as one 16-bit pair.
VD_INLINE bool CoversAny(const EdgeValues& ev, const FastTriangle& f, const int32_t* box) {
    // The pairs (dx, dy) of edges 0 and 1 in lanes 0 and 1, of edge 2 in lane 4.
    alignas(32) int32_t d[8];
    _mm256_store_si256(reinterpret_cast<V*>(d), _mm256_packs_epi32(ev.d, ev.d));
    const V pixels = Load(box);
    auto at = [&](int k, int lane) VD_INLINE_LAMBDA {
        return _mm256_add_epi32(Set1(int32_t(f.e[k])), _mm256_madd_epi16(Set1(d[lane]), pixels));
    };
    const V outside = _mm256_or_si256(at(0, 0), _mm256_or_si256(at(1, 1), at(2, 4)));
    return _mm256_movemask_ps(_mm256_castsi256_ps(outside)) != 0xff;
}

// The triangles of a group of eight as SetupCall looks at them first, up to
// the guard band and the usability of their vertices (see SetupTriangle):
// where the area is negative (b and c to be swapped for the winding order),
// the pixels whose centres may be inside within the scissor, and which
// lanes are kept (one bit each): area not zero, facing not culled, pixels
// within the scissor.
struct GroupCheck {
    V negative;
    V bx0, by0, bx1, by1;
    V narrow; // see BoxOf
    unsigned kept;
};
// The facing part: g.negative, and the lanes whose area is not zero and
// whose facing is not culled.
VD_INLINE unsigned FacingOf(const Pipeline& p, V Xa, V Ya, V Xb, V Yb, V Xc, V Yc, GroupCheck& g) {
    // Twice the area in 64 bits (even and odd lanes apart), as signs and
    // zero tests per lane.
    const V dx1 = _mm256_sub_epi32(Xb, Xa), dy1 = _mm256_sub_epi32(Yb, Ya);
    const V dx2 = _mm256_sub_epi32(Xc, Xa), dy2 = _mm256_sub_epi32(Yc, Ya);
    // The area dx1 * dy2 - dx2 * dy1 is below zero or zero where the first
    // product is below the second or equal to it (exact: each is below 2^38).
    const V pEven = _mm256_mul_epi32(dx1, dy2), qEven = _mm256_mul_epi32(dx2, dy1);
    const V pOdd = _mm256_mul_epi32(_mm256_srli_epi64(dx1, 32), _mm256_srli_epi64(dy2, 32));
    const V qOdd = _mm256_mul_epi32(_mm256_srli_epi64(dx2, 32), _mm256_srli_epi64(dy1, 32));
    g.negative =
        _mm256_blend_epi32(_mm256_cmpgt_epi64(qEven, pEven), _mm256_cmpgt_epi64(qOdd, pOdd), 0xaa);
    const V zero =
        _mm256_blend_epi32(_mm256_cmpeq_epi64(pEven, qEven), _mm256_cmpeq_epi64(pOdd, qOdd), 0xaa);
    // Zero areas are dropped, others by the sign the cull mode drops.
    const V dropped = _mm256_or_si256(
        zero, _mm256_blendv_epi8(Load(p.setupDropPositive), Load(p.setupDropNegative), g.negative));
    return ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(dropped))) & 0xffu;
}
// FacingOf for corners that all lie within [0, 2^15) sub-pixels in x and y
// (most calls): the products of the area are then below 2^30, and their
// difference fits 32 bits.
VD_INLINE unsigned FacingOfNear(const Pipeline& p, V Xa, V Ya, V Xb, V Yb, V Xc, V Yc,
                                GroupCheck& g) {
    const V dx1 = _mm256_sub_epi32(Xb, Xa), dy1 = _mm256_sub_epi32(Yb, Ya);
    const V dx2 = _mm256_sub_epi32(Xc, Xa), dy2 = _mm256_sub_epi32(Yc, Ya);
    const V area = _mm256_sub_epi32(_mm256_mullo_epi32(dx1, dy2), _mm256_mullo_epi32(dx2, dy1));
    g.negative = _mm256_cmpgt_epi32(Zero(), area);
    const V dropped = _mm256_or_si256(
        _mm256_cmpeq_epi32(area, Zero()),
        _mm256_blendv_epi8(Load(p.setupDropPositive), Load(p.setupDropNegative), g.negative));
    return ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(dropped))) & 0xffu;
}
// The scissor part: g's pixels, and the lanes with any pixel to scan. Also
// g.narrow: the lanes whose corners span fewer than 2^13 sub-pixels in x
// and in y, whose edge values over their pixels are known to fit 32 bits
// (see EdgesNarrow): x0 * kSub and y0 * kSub lie within the corners' span
// (ex, ey below 2^13), so |e0| <= 2 ex ey + 1, w <= ex / kSub + 9 and
// h <= ey / kSub + 2, and the reach stays below 4 ex ey + 144 ey + 32 ex +
// 1 < 2^29.
// The constants of BoxOf and StoreGroup, read from memory as operands of
// the instructions using them (see Splat) through one address for all.
struct GroupConstants {
    alignas(32) int32_t round[8], one[8], span[8], nine[8], specular[8], columns[8];
};
constexpr GroupConstants MakeGroupConstants() {
    GroupConstants k{};
    for (int j = 0; j < 8; ++j) {
        k.round[j] = kSub - 1;
        k.one[j] = 1;
        k.span[j] = (1 << 13) - 1;
        k.nine[j] = 9;
        k.specular[j] = 0x100;
        k.columns[j] = 33;
    }
    return k;
}
constexpr GroupConstants kGroupConstants = MakeGroupConstants();
VD_INLINE unsigned BoxOf(const Scissor& sc, V Xa, V Ya, V Xb, V Yb, V Xc, V Yc, GroupCheck& g) {
    // Pixels whose centres may be inside, within the scissor.
    const GroupConstants& k = *Hidden(&kGroupConstants);
    const V round = Load(k.round), one = Load(k.one);
    const V minX = _mm256_min_epi32(Xa, _mm256_min_epi32(Xb, Xc));
    const V maxX = _mm256_max_epi32(Xa, _mm256_max_epi32(Xb, Xc));
    const V minY = _mm256_min_epi32(Ya, _mm256_min_epi32(Yb, Yc));
    const V maxY = _mm256_max_epi32(Ya, _mm256_max_epi32(Yb, Yc));
    g.bx0 =
        _mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(minX, round), kSubBits), Set1(sc.x0));
    g.bx1 = _mm256_min_epi32(_mm256_add_epi32(_mm256_srai_epi32(maxX, kSubBits), one), Set1(sc.x1));
    g.by0 =
        _mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(minY, round), kSubBits), Set1(sc.y0));
    g.by1 = _mm256_min_epi32(_mm256_add_epi32(_mm256_srai_epi32(maxY, kSubBits), one), Set1(sc.y1));
    const V span = Load(k.span);
    // Both spans (never negative) below 2^13 exactly where their bits
    // together are.
    g.narrow = _mm256_andnot_si256(
        _mm256_cmpgt_epi32(
            _mm256_or_si256(_mm256_sub_epi32(maxX, minX), _mm256_sub_epi32(maxY, minY)), span),
        Ones());
    const V boxed =
        _mm256_and_si256(_mm256_cmpgt_epi32(g.bx1, g.bx0), _mm256_cmpgt_epi32(g.by1, g.by0));
    return unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(boxed)));
}
VD_INLINE GroupCheck CheckGroup(const Pipeline& p, const Scissor& sc, V Xa, V Ya, V Xb, V Yb, V Xc,
                                V Yc) {
    GroupCheck g;
    g.kept = FacingOf(p, Xa, Ya, Xb, Yb, Xc, Yc, g);
    g.kept &= BoxOf(sc, Xa, Ya, Xb, Yb, Xc, Yc, g);
    return g;
}

// A group's corners (b and c swapped where the area is negative, so that
// they are in winding order) and first pixels, in the layout of Corners:
// value k of lane j at 8 * k + j; the first and last pixels; the entry of
// kBoxLanes for each box of at most 8 pixels; and which lanes to look at
// more closely (one bit each): `narrow`, those whose edge values over their
// pixels are known to fit 32 bits (see BoxOf), and `special`, the others
// (EdgesNarrow decides) and those with a box of at most 8 pixels (which
// CoversAny checks).
struct GroupCorners {
    alignas(32) int32_t corners[64];
    alignas(32) int32_t boxX0[8];
    alignas(32) int32_t boxY0[8];
    alignas(32) int32_t boxX1[8];
    alignas(32) int32_t boxY1[8];
    alignas(32) int32_t boxLanes[8];
    // The word of FastTriangle holding narrow (byte 0: the lanes known to be
    // narrow), the specular flag (byte 1) and the stages' filters (bytes 2 and 3).
    alignas(32) uint32_t flags[8];
    // The byte offset of each lane's entry of Pipeline::setupFnsOf (see
    // StoreGroup).
    alignas(32) int32_t fnsAt[8];
    unsigned special, narrow;
};
// Whether StoreGroup picks each triangle's rows and pair functions from
// setupFnsOf (for the AVX2 collecting loops); else every triangle has
// setupRows and setupPair.
#ifdef __AVX512BW__
constexpr bool kGroupPicksRows = false;
#else
constexpr bool kGroupPicksRows = true;
#endif
static_assert(offsetof(GroupCorners, corners) == 0);
static_assert(offsetof(FastTriangle, y0) == offsetof(FastTriangle, x0) + 4 &&
              offsetof(FastTriangle, x1) == offsetof(FastTriangle, x0) + 8 &&
              offsetof(FastTriangle, y1) == offsetof(FastTriangle, x0) + 12);
static_assert(offsetof(FastTriangle, pair) == offsetof(FastTriangle, rows) + 8);
static_assert(offsetof(FastTriangle, spec) == offsetof(FastTriangle, narrow) + 1 &&
              offsetof(FastTriangle, linear) == offsetof(FastTriangle, narrow) + 2 &&
              kStages == 2 && sizeof(bool) == 1 && std::endian::native == std::endian::little);
// `specular`: the lanes whose triangle has a specular colour to interpolate.
VD_INLINE void StoreGroup(const Pipeline& p, const GroupCheck& g, V Xa, V Ya, V Xb, V Yb, V Xc,
                          V Yc, V specular, GroupCorners& out) {
    auto store = [](int32_t* to, V v)
                     VD_INLINE_LAMBDA { _mm256_store_si256(reinterpret_cast<V*>(to), v); };
    auto less = [](V v, V first) VD_INLINE_LAMBDA { return _mm256_sub_epi32(v, first); };
    store(out.corners, Xa);
    store(out.corners + 8, Ya);
    store(out.corners + 16, less(_mm256_blendv_epi8(Xb, Xc, g.negative), Xa));
    store(out.corners + 24, less(_mm256_blendv_epi8(Yb, Yc, g.negative), Ya));
    store(out.corners + 32, less(_mm256_blendv_epi8(Xc, Xb, g.negative), Xa));
    store(out.corners + 40, less(_mm256_blendv_epi8(Yc, Yb, g.negative), Ya));
    store(out.corners + 48, less(_mm256_slli_epi32(g.bx0, kSubBits), Xa));
    store(out.corners + 56, less(_mm256_slli_epi32(g.by0, kSubBits), Ya));
    store(out.boxX0, g.bx0);
    store(out.boxY0, g.by0);
    store(out.boxX1, g.bx1);
    store(out.boxY1, g.by1);
    out.narrow = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(g.narrow)));
    // Boxes of at most 8 pixels (1 to 8 columns and rows; lanes without
    // pixels are never taken).
    const V w = _mm256_sub_epi32(g.bx1, g.bx0), h = _mm256_sub_epi32(g.by1, g.by0);
    const GroupConstants& k = *Hidden(&kGroupConstants);
    const V small = _mm256_cmpgt_epi32(Load(k.nine), _mm256_mullo_epi32(w, h));
    out.special = ~out.narrow | unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(small)));
    store(out.boxLanes, _mm256_add_epi32(_mm256_slli_epi32(w, 3), h));
    uint32_t stages = 0;
    std::memcpy(reinterpret_cast<char*>(&stages) + 2, p.setupLinear, kStages);
    const V flags = _mm256_or_si256(_mm256_or_si256(Set1U(stages), _mm256_srli_epi32(g.narrow, 31)),
                                    _mm256_and_si256(specular, Load(k.specular)));
    store(reinterpret_cast<int32_t*>(out.flags), flags);
    if constexpr (kGroupPicksRows) {
        // Each lane's entry of setupFnsOf: its width, at most 33, where it
        // is known to be narrow and its first column is before
        // setupNarrowEnd, else 0.
        const V fits =
            _mm256_and_si256(g.narrow, _mm256_cmpgt_epi32(Set1(p.setupNarrowEnd), g.bx0));
        const V entry = _mm256_and_si256(fits, _mm256_min_epu32(w, Load(k.columns)));
        static_assert(sizeof(Pipeline::TriangleFns) == 16);
        store(out.fnsAt, _mm256_slli_epi32(entry, 4));
    }
}
static_assert(offsetof(FastTriangle, specularDx) == offsetof(FastTriangle, specular) + 16);

// Positions of a triangle (as the Pos holding them names them): a, b, c in
// winding order (b and c swapped where the call's order has a negative
// area), and the provoking vertex.
struct TrianglePositions {
    uint32_t a, b, c, pv;
};

// The triangles `todo` of a group looked at by CheckGroup, one by one in
// order (`m0`: the group's first triangle; `order(m)`: triangle m's
// positions, `swapped` where b and c are swapped): those in `shared` go to
// the shared routines (with the call's order), the others are drawn here
// unless a plane does not fit the fixed-point form. `pos` holds the
// positions' vertices and attributes (see Positions).
// `Usual`: the draw is known to be Gouraud shaded, with depth and texture
// coordinates (most draws), so that the loop tests none of these.
template <bool Usual, class Pos, class Order>
VD_INLINE void TakeGroupOf(const Pipeline& p, const SetupContext& ctx, TriangleSink& sink,
                           const Pos& pos, const GroupCorners& gc, uint32_t m0, unsigned todo,
                           unsigned shared, unsigned swapped, Order order) {
    const Vertex* const vb = ctx.call->vertices;
    const bool needCoords = Usual || p.setupCoords;
    const bool zUsed = Usual || p.zKind != ZKind::None;
    const bool planes = zUsed || needCoords;
    const bool gouraud = Usual || p.gouraud;
    const V cornerAt = _mm256_setr_epi32(0, 8, 16, 24, 32, 40, 48, 56);
    // A lane's x0, y0, x1, y1 in gc, in 32-bit units.
    const __m128i boxAt = _mm_setr_epi32(
        int32_t(offsetof(GroupCorners, boxX0) / 4), int32_t(offsetof(GroupCorners, boxY0) / 4),
        int32_t(offsetof(GroupCorners, boxX1) / 4), int32_t(offsetof(GroupCorners, boxY1) / 4));
    // The triangles are made in slots the sink gives for the whole group
    // and handed over together, so that no call interrupts the loop; one
    // that goes to the shared routines first hands over those made before
    // it (the rest of the group then asks for slots again).
    // The slots are asked for before the loop, so that the loop tests
    // nothing for them, and again after a triangle of the shared routines
    // for the rest of the group.
    FastTriangle* slots = sink.Slots(unsigned(std::popcount(todo)));
    FastTriangle* next = slots; // the slot to fill
    // Triangles taken out of the usual way: the shared routines', and
    // those of gc.special.
    const unsigned special = gc.special | shared;
    // A triangle of the shared routines (which use the sink themselves):
    // those made before it are handed over first.
    auto toShared = [&](const Vertex* a, const Vertex* b, const Vertex* c, const Vertex* pv,
                        unsigned lane) VD_INLINE_LAMBDA {
        sink.Commit(unsigned(next - slots));
        if (swapped & (1u << lane))
            std::swap(b, c); // the call's order
        SharedTriangle(p, ctx, a, b, c, pv, sink);
        const unsigned rest = todo & (todo - 1);
        next = slots = rest ? sink.Slots(unsigned(std::popcount(rest))) : nullptr;
    };
    for (; todo; todo &= todo - 1) {
        const unsigned lane = unsigned(std::countr_zero(todo));
        const TrianglePositions tp = order(m0 + lane);
        const uint32_t ia = tp.a, ib = tp.b, ic = tp.c;
        FastTriangle& f = *next;
        // The lane's values, from the lane's first (so that no vector of lane
        // numbers is made).
        const int32_t* const laneAt = reinterpret_cast<const int32_t*>(&gc) + lane;
        const Corners c{_mm256_i32gather_epi32(laneAt, cornerAt, 4)};
        // Edges at (x0, y0), and whether 32 bits hold them over the triangle
        // and the last block's overhang. A triangle covering no pixel centre
        // ends here (its slot is filled again).
        // The constants read from memory in each round rather than kept
        // (there are too few registers to keep them through the planes).
        const EdgeConstants* edgeConstants = Hidden(&kEdgeConstants);
        const EdgeValues ev = Edges(c, f, *edgeConstants, Usual);
        const PlaneConstants& planeConstants = edgeConstants->planes;
        uint32_t flags = gc.flags[lane];
        if (special & (1u << lane)) {
            if (shared & (1u << lane)) {
                toShared(VertexOf(pos, vb, ia), VertexOf(pos, vb, ib), VertexOf(pos, vb, ic),
                         VertexOf(pos, vb, tp.pv), lane);
                continue;
            }
            if (!(gc.narrow & (1u << lane))) [[unlikely]]
                flags |= uint32_t(EdgesNarrow(ev, Set1(gc.boxX1[lane] - gc.boxX0[lane] + 8),
                                              Set1(gc.boxY1[lane] - gc.boxY0[lane] + 1)));
            else if (!CoversAny(ev, f, kBoxLanes.box[gc.boxLanes[lane]]))
                continue;
        }
        // The triangle to the shared routines, for a plane that the
        // fixed-point form cannot hold.
        auto planeToShared = [&]() VD_INLINE_LAMBDA {
            toShared(VertexOf(pos, vb, ia), VertexOf(pos, vb, ib), VertexOf(pos, vb, ic),
                     VertexOf(pos, vb, tp.pv), lane);
        };
        // A colour's plane (diffuse, or with `specular` the specular one):
        // interpolated from the corners' channels, or the provoking vertex's.
        auto colourPlane = [&](bool specular, const CornerPlanes& cp,
                               StoredColourPlane& out) VD_INLINE_LAMBDA {
            if (!gouraud) {
                const ColourPlane flat =
                    FlatColourPlane(ColourChannels(pos, vb, tp.pv, specular), planeConstants);
                out.baseDx = _mm256_zextsi128_si256(flat.base);
                out.dy = flat.dy;
                return true;
            }
            return GouraudColourPlane(
                cp.g, ColourChannels(pos, vb, ia, specular), ColourChannels(pos, vb, ib, specular),
                ColourChannels(pos, vb, ic, specular), cp.offX, cp.offY, out, planeConstants);
        };

        // The gradient constants, shared by the colour, depth and
        // texture-coordinate planes (made as MakePlane makes them).
        const CornerPlanes cp = GradientsOf(c, planeConstants);
        const Gradients& g = cp.g;

        // Depth and texture-coordinate planes: lanes depth, w, s, t.
        if (planes) {
            const VD depthScale = _mm256_load_pd(p.setupDepthScale);
            const VD a0 = Attributes(pos, ia, depthScale);
            VD gx, gy;
            Gradient(g, a0, Attributes(pos, ib, depthScale), Attributes(pos, ic, depthScale), gx,
                     gy);
            if (zUsed && !DepthPlaneOf(gx, gy, a0, cp.offX, cp.offY, f, planeConstants)) {
                planeToShared();
                continue;
            }
            if (needCoords)
                StoreCoordPlanes(a0, gx, gy, cp.first, f);
        }

        // Colours: diffuse always; specular where the triangle has any that
        // the draw interpolates (flags, see StoreGroup).
        StoredColourPlane dp;
        if (!colourPlane(false, cp, dp)) {
            planeToShared();
            continue;
        }
        // Stored at once, so that it is not kept through the specular plane
        // (a triangle handed to the shared routines below leaves the slot to
        // be filled again).
        StoreColourPlane(dp, f.diffuse);
        if (flags & 0x100) {
            StoredColourPlane sp;
            if (!colourPlane(true, cp, sp)) {
                planeToShared();
                continue;
            }
            StoreColourPlane(sp, f.specular);
        } else {
            // specular and specularDx in one move, then specularDy.
            _mm256_storeu_si256(reinterpret_cast<V*>(f.specular), Zero());
            _mm_store_si128(reinterpret_cast<__m128i*>(f.specularDy), _mm_setzero_si128());
        }

        f.pipe = &p;
        if constexpr (kGroupPicksRows) {
            // rows and pair in one move, from the lane's entry of setupFnsOf.
            const char* fns = reinterpret_cast<const char*>(p.setupFnsOf) + gc.fnsAt[lane];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&f.rows),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(fns)));
        } else {
            f.rows = p.setupRows;
            f.pair = p.setupPair;
        }
        // x0, y0, x1, y1 in one move.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&f.x0), _mm_i32gather_epi32(laneAt, boxAt, 4));
        // Narrow, the specular flag and the stages' filters in one move.
        std::memcpy(reinterpret_cast<char*>(&f) + offsetof(FastTriangle, narrow), &flags,
                    sizeof flags);
        ++next;
    }
    if (slots)
        sink.Commit(unsigned(next - slots));
}

// TakeGroupOf in the form the draw's states allow.
template <class Pos, class Order>
VD_INLINE void TakeGroup(const Pipeline& p, const SetupContext& ctx, TriangleSink& sink,
                         const Pos& pos, const GroupCorners& gc, uint32_t m0, unsigned todo,
                         unsigned shared, unsigned swapped, Order order) {
    if (p.gouraud && p.zKind != ZKind::None && p.setupCoords)
        TakeGroupOf<true>(p, ctx, sink, pos, gc, m0, todo, shared, swapped, order);
    else
        TakeGroupOf<false>(p, ctx, sink, pos, gc, m0, todo, shared, swapped, order);
}

// Calls of more than eight positions: every position is looked at once
// (its vertex, snapped position, usability and, for the planes,
// attributes), then the triangles eight at a time.
[[gnu::noinline]] void SetupMany(const Pipeline& p, const SetupContext& ctx, TriangleSink& sink,
                                 uint32_t n) {
    const DrawCall& call = *ctx.call;
    const bool zUsed = p.zKind != ZKind::None;
    const bool planes = zUsed || p.setupCoords;
    Positions pos;
    FillPositions(call.vertices, call.indices, n, ctx.depth, ctx.perspective, planes, zUsed,
                  ctx.perspective, p.needSpecular ? p.specularBits : 0, pos);

    const Primitive primitive = call.primitive;
    const uint32_t count = primitive == Primitive::TriangleList ? n / 3 : n - 2;
    // Positions of triangle m: a = (base + odd) or 0 (fans), b = base + 1 - odd,
    // c = base + 2, provoking base + (1 for fans); odd triangles of a strip
    // swap a and b.
    const bool fan = primitive == Primitive::TriangleFan;
    const bool list = primitive == Primitive::TriangleList;
    const uint32_t step = list ? 3 : 1;
    const uint32_t oddMask = primitive == Primitive::TriangleStrip ? 1 : 0;
    const uint32_t aMask = fan ? 0 : ~0u;
    const uint32_t pOff = fan ? 1 : 0;
    auto callOrder = [=](uint32_t m) VD_INLINE_LAMBDA {
        const uint32_t base = m * step, odd = m & oddMask;
        return TrianglePositions{(base + odd) & aMask, base + 1 - odd, base + 2, base + pOff};
    };

    // Which triangles go to the shared routines (a vertex outside the guard
    // band) and which are drawn here (kept by CheckGroup, vertices usable).
    // Only those are then taken one by one, in order.
    const V iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const V inGuardBit = Splat<kInGuard>(), usableBit = Splat<kUsable>();
    GroupCorners gc;
    for (uint32_t m0 = 0; m0 < count; m0 += 8) {
        // F: the flags all three positions have; S: those of any of them
        // (gouraud) or of the provoking one.
        V Xa, Xb, Xc, Ya, Yb, Yc, F, S;
        const V live = _mm256_cmpgt_epi32(Set1(int32_t(count - m0)), iota);
        if (list) {
            const V ia = _mm256_mullo_epi32(_mm256_add_epi32(Set1(int32_t(m0)), iota), Set1(3));
            const V ib = _mm256_add_epi32(ia, Set1(1)), ic = _mm256_add_epi32(ia, Set1(2));
            auto gather = [&](const int32_t* a, V i) VD_INLINE_LAMBDA {
                return _mm256_mask_i32gather_epi32(Zero(), a, i, live, 4);
            };
            Xa = gather(pos.X, ia);
            Xb = gather(pos.X, ib);
            Xc = gather(pos.X, ic);
            Ya = gather(pos.Y, ia);
            Yb = gather(pos.Y, ib);
            Yc = gather(pos.Y, ic);
            const V fa = gather(pos.flags, ia), fb = gather(pos.flags, ib),
                    fc = gather(pos.flags, ic);
            F = _mm256_and_si256(_mm256_and_si256(fa, fb), fc);
            S = p.gouraud ? _mm256_or_si256(_mm256_or_si256(fa, fb), fc) : fa;
        } else {
            // Positions m0 + lane, + 1 and + 2 (the last group reads the zeros
            // after the call's positions).
            auto at = [&](const int32_t* a, uint32_t k) VD_INLINE_LAMBDA {
                return _mm256_loadu_si256(reinterpret_cast<const V*>(a + m0 + k));
            };
            const V x0 = at(pos.X, 0), x1 = at(pos.X, 1), y0 = at(pos.Y, 0), y1 = at(pos.Y, 1);
            const V f1 = at(pos.flags, 1), f2 = at(pos.flags, 2);
            if (fan) {
                Xa = Set1(pos.X[0]);
                Ya = Set1(pos.Y[0]);
                Xb = x1;
                Yb = y1;
                const V f0 = Set1(pos.flags[0]);
                F = _mm256_and_si256(f0, f1);
                S = p.gouraud ? _mm256_or_si256(_mm256_or_si256(f0, f1), f2) : f1;
            } else {
                // Odd lanes are odd triangles (m0 is a multiple of eight).
                Xa = _mm256_blend_epi32(x0, x1, 0xaa);
                Xb = _mm256_blend_epi32(x1, x0, 0xaa);
                Ya = _mm256_blend_epi32(y0, y1, 0xaa);
                Yb = _mm256_blend_epi32(y1, y0, 0xaa);
                const V f0 = at(pos.flags, 0);
                F = _mm256_and_si256(f0, f1);
                S = p.gouraud ? _mm256_or_si256(_mm256_or_si256(f0, f1), f2) : f0;
            }
            Xc = at(pos.X, 2);
            Yc = at(pos.Y, 2);
            F = _mm256_and_si256(F, f2);
        }
        const V inGuard = _mm256_cmpeq_epi32(_mm256_and_si256(F, inGuardBit), inGuardBit);
        const V usable = _mm256_cmpeq_epi32(_mm256_and_si256(F, usableBit), usableBit);
        const GroupCheck g = CheckGroup(p, ctx.scissor, Xa, Ya, Xb, Yb, Xc, Yc);
        const V drawn = _mm256_and_si256(_mm256_and_si256(live, usable), inGuard);
        const unsigned shared =
            unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(inGuard, live))));
        const unsigned todo =
            shared | (unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(drawn))) & g.kept);
        if (!todo)
            continue;
        const V specular =
            _mm256_cmpeq_epi32(_mm256_and_si256(S, Splat<kSpecular>()), Splat<kSpecular>());
        StoreGroup(p, g, Xa, Ya, Xb, Yb, Xc, Yc, specular, gc);
        const unsigned swapped = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(g.negative)));
        TakeGroup(p, ctx, sink, pos, gc, m0, todo, shared, swapped,
                  [&](uint32_t m) VD_INLINE_LAMBDA {
                      TrianglePositions t = callOrder(m);
                      if (swapped & (1u << (m - m0)))
                          std::swap(t.b, t.c);
                      return t;
                  });
    }
}

// Positions of a call of at most eight: the vertices' byte offsets from the
// first, and their attributes (see Positions) and colours' channels (as
// ChannelsOf makes them, in 32 bits: exact, below 2^24) made once for the
// call rather than for each triangle. Position j and j + 4 (j < 4) lie side
// by side, as the halves of the registers making them hold them; a position
// is named by the byte offset of its values in attr and the channels, so
// that the triangle loop scales none (see FewKey).
struct FewPositions {
    alignas(32) int32_t offset[8]; // position by position
    alignas(32) float attr[4 * 8];
    alignas(32) int32_t diffuse[4 * 8];
    alignas(32) int32_t specular[4 * 8]; // only where a triangle has a specular colour
};
// A position's name: its values' byte offset (16 bytes per position, in
// the order 0, 4, 1, 5, 2, 6, 3, 7).
constexpr int32_t FewKey(uint32_t position) {
    return int32_t(16 * (2 * (position % 4) + position / 4));
}
VD_INLINE const Vertex* VertexOf(const FewPositions& pos, const Vertex* vb, uint32_t key) {
    const uint32_t at = key / 16, position = at / 2 + 4 * (at % 2);
    return VertexAt(vb, pos.offset[position]);
}
VD_INLINE VD Attributes(const FewPositions& pos, uint32_t key, VD depthScale) {
    const float* a = reinterpret_cast<const float*>(reinterpret_cast<const char*>(pos.attr) + key);
    return _mm256_mul_pd(_mm256_cvtps_pd(_mm_load_ps(a)), depthScale);
}
VD_INLINE VD ColourChannels(const FewPositions& pos, const Vertex*, uint32_t key, bool specular) {
    const char* c = reinterpret_cast<const char*>(specular ? pos.specular : pos.diffuse);
    return _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(c + key)));
}
// The channels of eight colours (`c`, one lane each) into `out` in the
// layout of FewPositions: each byte k of a colour to bits 8-15 and 16-23 of
// 32-bit lane k (times 257 * 256).
struct ChannelSpread {
    alignas(32) int8_t shuffle[4][32];
};
constexpr ChannelSpread MakeChannelSpread() {
    ChannelSpread t{};
    for (int j = 0; j < 4; ++j)
        for (int half = 0; half < 2; ++half)
            for (int k = 0; k < 4; ++k) {
                int8_t* lane = t.shuffle[j] + 16 * half + 4 * k;
                lane[0] = lane[3] = int8_t(0x80); // zero
                lane[1] = lane[2] = int8_t(4 * j + k);
            }
    return t;
}
constexpr ChannelSpread kChannelSpread = MakeChannelSpread();
VD_INLINE void StoreChannels(V c, int32_t* out) {
    const ChannelSpread* k = Hidden(&kChannelSpread);
    auto spread = [&](int j) VD_INLINE_LAMBDA {
        _mm256_store_si256(reinterpret_cast<V*>(out + 8 * j),
                           _mm256_shuffle_epi8(c, Load(k->shuffle[j])));
    };
    spread(0);
    spread(1);
    spread(2);
    spread(3);
}
// Triangle m's positions in a call of at most eight as SetupMany's order
// makes them; lanes past the last triangle (six at most) name any position.
struct FewOrder {
    alignas(32) int32_t a[8], b[8], c[8], pv[8];
};
constexpr FewOrder MakeFewOrder(Primitive primitive) {
    FewOrder o{};
    const bool list = primitive == Primitive::TriangleList;
    const bool fan = primitive == Primitive::TriangleFan;
    const uint32_t step = list ? 3 : 1;
    const uint32_t oddMask = primitive == Primitive::TriangleStrip ? 1 : 0;
    for (uint32_t m = 0; m < 8; ++m) {
        const uint32_t base = m * step, odd = m & oddMask;
        o.a[m] = int32_t((fan ? 0 : base + odd) & 7);
        o.b[m] = int32_t((base + 1 - odd) & 7);
        o.c[m] = int32_t((base + 2) & 7);
        o.pv[m] = int32_t((base + (fan ? 1 : 0)) & 7);
    }
    return o;
}
// The triangles (one bit each) whose three positions all have their bit in
// `at` (one bit per position), for a call of at most eight positions.
template <Primitive P> VD_INLINE unsigned AllThree(unsigned at) {
    if constexpr (P == Primitive::TriangleList)
        return unsigned((at & 7) == 7) | unsigned((at & 0x38) == 0x38) << 1;
    else if constexpr (P == Primitive::TriangleFan)
        return (at >> 1) & (at >> 2) & (0u - (at & 1));
    else
        return at & (at >> 1) & (at >> 2);
}

template <Primitive P> constexpr FewOrder kFewOrder = MakeFewOrder(P);
// The same as FewPositions names the positions.
constexpr FewOrder MakeFewKeys(Primitive primitive) {
    FewOrder o = MakeFewOrder(primitive);
    for (uint32_t m = 0; m < 8; ++m) {
        o.a[m] = FewKey(uint32_t(o.a[m]));
        o.b[m] = FewKey(uint32_t(o.b[m]));
        o.c[m] = FewKey(uint32_t(o.c[m]));
        o.pv[m] = FewKey(uint32_t(o.pv[m]));
    }
    return o;
}
template <Primitive P> constexpr FewOrder kFewKeys = MakeFewKeys(P);

// The part of SetupFew after the facing (below): the call's `shared` and
// `kept` triangles, its positions' float offsets `off`, its triangles'
// corners and where their areas are negative. `Usual` as TakeGroupOf has
// it, chosen by SetupFew so that neither the tests nor the other form of
// the triangle loop are in this function.
template <Primitive P, bool Usual>
[[gnu::noinline]] void SetupFewKept(const Pipeline& p, const SetupContext& ctx, TriangleSink& sink,
                                    uint32_t n, unsigned shared, unsigned kept, V off, V Xa, V Ya,
                                    V Xb, V Yb, V Xc, V Yc, V negative) {
    constexpr const FewOrder& o = kFewOrder<P>;
    const DrawCall& call = *ctx.call;
    const float* const base = reinterpret_cast<const float*>(call.vertices);
    const V liveI = _mm256_cmpgt_epi32(Set1(int32_t(n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const VF live = _mm256_castsi256_ps(liveI);
    GroupCheck g;
    g.negative = negative;
    kept &= BoxOf(ctx.scissor, Xa, Ya, Xb, Yb, Xc, Yc, g);
    // The triangles with a specular colour to interpolate: any of their
    // positions' (gouraud) or the provoking one's.
    V specular = Zero();
    if (p.needSpecular) {
        // The bits that matter of each position's specular colour; most
        // calls have none.
        static_assert(offsetof(Vertex, specular) == 5 * sizeof(float));
        const V bits =
            _mm256_and_si256(GatherAt(reinterpret_cast<const int32_t*>(base) + 5, off, liveI, true),
                             Set1U(p.specularBits));
        if (!_mm256_testz_si256(bits, bits)) {
            const V at = _mm256_xor_si256(_mm256_cmpeq_epi32(bits, Zero()), Ones());
            auto of = [&](const int32_t* order)
                          VD_INLINE_LAMBDA { return _mm256_permutevar8x32_epi32(at, Load(order)); };
            specular = Usual || p.gouraud
                           ? _mm256_or_si256(_mm256_or_si256(of(o.a), of(o.b)), of(o.c))
                           : of(o.pv);
        }
    }
    // The corners stored at once, so that none has to be kept further.
    GroupCorners gc;
    StoreGroup(p, g, Xa, Ya, Xb, Yb, Xc, Yc, specular, gc);
    const unsigned swapped = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(g.negative)));
    if (!(shared | kept))
        return;

    // The vertices' usability, then their attributes for the planes and
    // their colours.
    FewPositions pos;
    _mm256_store_si256(reinterpret_cast<V*>(pos.offset), _mm256_slli_epi32(off, 2));
    const VF z = GatherAt(base + 2, off, live, true);
    const VF w = GatherAt(base + 3, off, live, true);
    const unsigned bad = unsigned(
        _mm256_movemask_ps(_mm256_castsi256_ps(Unusable(z, w, ctx.depth, ctx.perspective))));
    kept &= AllThree<P>(~bad & 0xffu);
    const unsigned todo = shared | kept;
    if (!todo)
        return;
    const bool zUsed = Usual || p.zKind != ZKind::None;
    if (zUsed || Usual || p.setupCoords)
        StoreAttributes(base, off, live, z, w, zUsed, ctx.perspective, pos.attr, true, true);
    static_assert(offsetof(Vertex, diffuse) == 4 * sizeof(float) &&
                  offsetof(Vertex, specular) == 5 * sizeof(float));
    auto colours = [&](int at) VD_INLINE_LAMBDA {
        return GatherAt(reinterpret_cast<const int32_t*>(base) + at, off, liveI, true);
    };
    StoreChannels(colours(4), pos.diffuse);
    if (!_mm256_testz_si256(specular, specular))
        StoreChannels(colours(5), pos.specular);
    // The triangles' positions as FewPositions names them, b and c in
    // winding order.
    constexpr const FewOrder& keys = kFewKeys<P>;
    alignas(32) int32_t ob[8], oc[8];
    const V keyB = Load(keys.b), keyC = Load(keys.c);
    _mm256_store_si256(reinterpret_cast<V*>(ob), _mm256_blendv_epi8(keyB, keyC, negative));
    _mm256_store_si256(reinterpret_cast<V*>(oc), _mm256_blendv_epi8(keyC, keyB, negative));
    TakeGroupOf<Usual>(p, ctx, sink, pos, gc, 0, todo, shared, swapped,
                       [&](uint32_t m) VD_INLINE_LAMBDA {
                           return TrianglePositions{uint32_t(keys.a[m]), uint32_t(ob[m]),
                                                    uint32_t(oc[m]), uint32_t(keys.pv[m])};
                       });
}

// Calls of at most eight positions (most of the model's strips): the
// positions fill one register, the triangles' corners are moved out of it
// (no position is stored and read back), and a call whose triangles are all
// dropped ends before the vertices' other values are read. The facing is
// looked at first, in a function of its own that needs no stack frame: a
// call facing away (about half of them) ends there.
template <Primitive P>
VD_INLINE void FewFacing(const Pipeline& p, const SetupContext& ctx, TriangleSink& sink,
                         uint32_t n) {
    constexpr const FewOrder& o = kFewOrder<P>;
    const DrawCall& call = *ctx.call;
    const float* const base = reinterpret_cast<const float*>(call.vertices);
    const V iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const V liveI = _mm256_cmpgt_epi32(Set1(int32_t(n)), iota);
    const VF live = _mm256_castsi256_ps(liveI);
    // Lanes past the call name the first vertex (IndexTail's lanes outside
    // `live` are 0), so that every lane names one (see GatherAt).
    const V idx = call.indices ? IndexTail(call.indices, 0, liveI) : _mm256_and_si256(iota, liveI);
    const V off = _mm256_slli_epi32(idx, 3); // 8 floats per vertex
    const Snapped s =
        SnapPositions(GatherAt(base, off, live, true), GatherAt(base + 1, off, live, true));
    const unsigned guard = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(s.guard)));

    const uint32_t count = P == Primitive::TriangleList ? n / 3 : n - 2;
    const unsigned liveT = (1u << count) - 1;
    const V oa = Load(o.a), ob = Load(o.b), oc = Load(o.c);
    auto corner = [](V v, V at) VD_INLINE_LAMBDA { return _mm256_permutevar8x32_epi32(v, at); };
    const V Xa = corner(s.X, oa), Xb = corner(s.X, ob), Xc = corner(s.X, oc);
    const V Ya = corner(s.Y, oa), Yb = corner(s.Y, ob), Yc = corner(s.Y, oc);
    const unsigned inGuard = AllThree<P>(guard);
    const unsigned shared = liveT & ~inGuard;
    GroupCheck g;
    // Every position within [0, 2^15) sub-pixels (lanes outside the guard
    // band are 0) takes the 32-bit area.
    const bool near = _mm256_testz_si256(_mm256_or_si256(s.X, s.Y), Splat<-(1 << 15)>()) != 0;
    const unsigned facing =
        near ? FacingOfNear(p, Xa, Ya, Xb, Yb, Xc, Yc, g) : FacingOf(p, Xa, Ya, Xb, Yb, Xc, Yc, g);
    const unsigned kept = liveT & inGuard & facing;
    if (!(shared | kept))
        return; // all culled (a strip facing away, say)
    if (p.gouraud && p.zKind != ZKind::None && p.setupCoords)
        return SetupFewKept<P, true>(p, ctx, sink, n, shared, kept, off, Xa, Ya, Xb, Yb, Xc, Yc,
                                     g.negative);
    SetupFewKept<P, false>(p, ctx, sink, n, shared, kept, off, Xa, Ya, Xb, Yb, Xc, Yc, g.negative);
}

template <Primitive P>
[[gnu::noinline]] void SetupFew(const Pipeline& p, const SetupContext& ctx, TriangleSink& sink,
                                uint32_t n) {
    FewFacing<P>(p, ctx, sink, n);
}

void SetupCall(const Pipeline& p, const SetupContext& ctx, TriangleSink& sink) {
    const DrawCall& call = *ctx.call;
    const uint32_t n = call.indices ? call.indexCount : call.vertexCount;
    // A stage choosing its filter per triangle takes the shared path (the
    // pipeline knows which stages sample with coordinates and how).
    if (n - 3 <= 8 - 3 && !p.setupPerTriangleFilter) {
        switch (call.primitive) {
        case Primitive::TriangleList:
            return SetupFew<Primitive::TriangleList>(p, ctx, sink, n);
        case Primitive::TriangleStrip: // most calls: no call to a function of its own
            return FewFacing<Primitive::TriangleStrip>(p, ctx, sink, n);
        case Primitive::TriangleFan:
            return SetupFew<Primitive::TriangleFan>(p, ctx, sink, n);
        }
    }
    if (n < 3)
        return;
    if (p.setupPerTriangleFilter || n > kMaxFusedPositions)
        return SetupEach(p, ctx, sink);
    SetupMany(p, ctx, sink, n);
}

VD_INLINE V Load4(const uint32_t* v) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(v)));
}

// Packing the drawn lanes of blocks into whole registers (see RowsOf): for
// each 8-bit lane mask, the indices of its set lanes first, and their number.
struct PackTable {
    uint8_t lanes[256][8];
    uint8_t count[256];
};
constexpr PackTable MakePackTable() {
    PackTable t{};
    for (int m = 0; m < 256; ++m) {
        int n = 0;
        for (int j = 0; j < 8; ++j)
            if (m & (1 << j))
                t.lanes[m][n++] = uint8_t(j);
        t.count[m] = uint8_t(n);
    }
    return t;
}
constexpr PackTable kPackTable = MakePackTable();

// Appends the lanes of x and y under `mask` to xs and ys (each with room
// for eight more values); returns how many.
VD_INLINE int PackLanes(V mask, V x, V y, int32_t* xs, int32_t* ys) {
    const int bits = _mm256_movemask_ps(_mm256_castsi256_ps(mask));
#ifdef __AVX512VL__
    const __mmask8 k = __mmask8(bits);
    _mm256_storeu_si256(reinterpret_cast<V*>(xs), _mm256_maskz_compress_epi32(k, x));
    _mm256_storeu_si256(reinterpret_cast<V*>(ys), _mm256_maskz_compress_epi32(k, y));
#else
    const V order = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackTable.lanes[bits])));
    _mm256_storeu_si256(reinterpret_cast<V*>(xs), _mm256_permutevar8x32_epi32(x, order));
    _mm256_storeu_si256(reinterpret_cast<V*>(ys), _mm256_permutevar8x32_epi32(y, order));
#endif
    return kPackTable.count[bits];
}

// A colour plane (see ColourPlane) broadcast for ChannelsAt: per channel
// (blue, green, red, alpha) its value at the triangle's first scanned pixel
// and its steps. Made once per call, read as memory operands.
struct ChannelSteps {
    V base[4], dx[4], dy[4];
};
// Which channels of a colour plane ChannelsAt makes: all four; blue,
// green and red, where nothing reads the alpha (its slots then repeat red);
// or blue alone, where green and red are the same plane as blue (grey
// light on a grey surface) and nothing reads the alpha or it is that plane
// too (every slot then repeats blue).
enum class Channels { All, Colour, Grey };
// Only the channels ChannelsAt reads are broadcast.
template <Channels C = Channels::All>
VD_INLINE ChannelSteps StepsOf(const uint32_t* base, const uint32_t* dx, const uint32_t* dy) {
    if constexpr (C == Channels::Grey)
        return {{Set1U(base[0]), Zero(), Zero(), Zero()},
                {Set1U(dx[0]), Zero(), Zero(), Zero()},
                {Set1U(dy[0]), Zero(), Zero(), Zero()}};
    if constexpr (C == Channels::Colour)
        return {{Set1U(base[0]), Set1U(base[1]), Set1U(base[2]), Zero()},
                {Set1U(dx[0]), Set1U(dx[1]), Set1U(dx[2]), Zero()},
                {Set1U(dy[0]), Set1U(dy[1]), Set1U(dy[2]), Zero()}};
    return {{Set1U(base[0]), Set1U(base[1]), Set1U(base[2]), Set1U(base[3])},
            {Set1U(dx[0]), Set1U(dx[1]), Set1U(dx[2]), Set1U(dx[3])},
            {Set1U(dy[0]), Set1U(dy[1]), Set1U(dy[2]), Set1U(dy[3])}};
}
// The same moved to column 0 of the first scanned row (base - dx * x0 with
// wrapping arithmetic, the broadcast channels only), so that ChannelsAt
// takes the pixels' columns themselves for rx: the same sums modulo 2^32.
template <Channels C = Channels::All> VD_INLINE ChannelSteps AtColumn0(ChannelSteps s, V x0) {
    constexpr int n = C == Channels::Grey ? 1 : C == Channels::Colour ? 3 : 4;
    for (int k = 0; k < n; ++k)
        s.base[k] = _mm256_sub_epi32(s.base[k], _mm256_mullo_epi32(s.dx[k], x0));
    return s;
}
// Whether a colour plane's green and red channels (and its alpha, with
// `alpha`) are the same plane as its blue one (see Channels::Grey): its
// value and steps, four channels each one after the other (as a
// triangle's are), each compared with its blue.
VD_INLINE bool GreyPlane(const uint32_t* plane, bool alpha) {
    const V bd = _mm256_loadu_si256(reinterpret_cast<const V*>(plane));
    const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(plane + 8));
    const V apart =
        _mm256_or_si256(_mm256_xor_si256(bd, _mm256_shuffle_epi32(bd, 0)),
                        _mm256_castsi128_si256(_mm_xor_si128(y, _mm_shuffle_epi32(y, 0))));
    const int a = alpha ? -1 : 0;
    return _mm256_testz_si256(apart, _mm256_setr_epi32(0, -1, -1, a, 0, -1, -1, a));
}

// Eight pixels' channels, one 32-bit register each (blue, green, red,
// alpha), to the lo / hi layout, saturated to 16 bits.
VD_INLINE void JoinChannels(V b, V g, V r, V a, V& lo, V& hi) {
    // Per 128-bit half (pixels 0-3, then 4-7): blue and red, green and
    // alpha; then the channels of each pixel side by side.
    const V br = _mm256_packus_epi32(b, r), ga = _mm256_packus_epi32(g, a);
    const V bg = _mm256_unpacklo_epi16(br, ga), ra = _mm256_unpackhi_epi16(br, ga);
    lo = _mm256_unpacklo_epi32(bg, ra);
    hi = _mm256_unpackhi_epi32(bg, ra);
}

// A colour plane's four channels at eight pixels rx, ry from the
// triangle's first scanned pixel, in the lo / hi layout: base + dx * rx +
// dy * ry with wrapping arithmetic, the value the stepping over blocks
// reaches there, of the channels C says.
template <Channels C = Channels::All>
VD_INLINE void ChannelsAt(const ChannelSteps& c, V rx, V ry, V& lo, V& hi) {
    auto channel = [&](int k) VD_INLINE_LAMBDA {
        return _mm256_srai_epi32(
            _mm256_add_epi32(c.base[k], _mm256_add_epi32(_mm256_mullo_epi32(c.dx[k], rx),
                                                         _mm256_mullo_epi32(c.dy[k], ry))),
            8);
    };
    if constexpr (C == Channels::Grey) {
        // Saturated as JoinChannels does: per 128-bit half, pixels 0 to 3
        // (then 4 to 7) twice, in lo and hi alike until SpreadGrey spreads
        // them (where they are used, so that one register is kept meanwhile).
        const V b = channel(0);
        lo = hi = _mm256_packus_epi32(b, b);
    } else {
        const V r = channel(2);
        JoinChannels(channel(0), channel(1), r, C == Channels::All ? channel(3) : r, lo, hi);
    }
}
// ChannelsAt's Channels::Grey values, each pixel's spread to its four slots.
VD_INLINE void SpreadGrey(const uint8_t (*grey)[32], V& lo, V& hi) {
    const V w = lo;
    lo = _mm256_shuffle_epi8(w, Load(grey[0]));
    hi = _mm256_shuffle_epi8(w, Load(grey[1]));
}
// The same at the first scanned pixel (in every lane): the four channels
// of one pixel, saturated as JoinChannels does, in every pixel's slots.
VD_INLINE void ChannelsAtFirst(const uint32_t* base, V& lo, V& hi) {
    const __m128i c = _mm_srai_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(base)), 8);
    lo = hi = _mm256_broadcastsi128_si256(_mm_packus_epi32(c, c));
}

// Whether the eight byte offsets are two runs of four neighbouring 32-bit
// pixels (lanes 0-3 and 4-7), as the collected pixels of whole blocks are;
// then the pixels are read and written with two plain 16-byte accesses at
// the offsets of lanes 0 and 4 instead of a gather and eight stores.
VD_INLINE bool InRunsOfFour(V off, int32_t& at0, int32_t& at4) {
    // Each lane's offset less its place in the run: the same in each half.
    const V starts = _mm256_sub_epi32(off, _mm256_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12));
    if (!_mm256_testc_si256(_mm256_cmpeq_epi32(starts, _mm256_shuffle_epi32(starts, 0)), Ones()))
        return false;
    at0 = _mm256_cvtsi256_si32(off);
    at4 = _mm256_extract_epi32(off, 4);
    return true;
}

// Texture times diffuse, alpha from the texture, from the diffuse colour
// or from both multiplied, as the pipeline says.
VD_INLINE void ModulateTexture(bool alphaFromTexture, bool alphaFromDiffuse, V tlo, V thi, V dlo,
                               V dhi, V& lo, V& hi) {
    lo = _mm256_mulhi_epu16(tlo, dlo);
    hi = _mm256_mulhi_epu16(thi, dhi);
    if (alphaFromTexture) {
        lo = _mm256_blend_epi16(lo, tlo, 0x88);
        hi = _mm256_blend_epi16(hi, thi, 0x88);
    } else if (alphaFromDiffuse) {
        lo = _mm256_blend_epi16(lo, dlo, 0x88);
        hi = _mm256_blend_epi16(hi, dhi, 0x88);
    }
}
VD_INLINE void ModulateTexture(const Pipeline& p, V tlo, V thi, V dlo, V dhi, V& lo, V& hi) {
    ModulateTexture(p.alphaFromTexture, p.alphaFromDiffuse, tlo, thi, dlo, dhi, lo, hi);
}

// Adds the specular colour (its alpha left out), saturating.
VD_INLINE void AddSpecular(V slo, V shi, V& lo, V& hi) {
    const V cm = ColourMask16();
    lo = _mm256_adds_epu16(lo, _mm256_and_si256(slo, cm));
    hi = _mm256_adds_epu16(hi, _mm256_and_si256(shi, cm));
}
// The same where the result's alpha is not used (KeepAlpha false): the
// alpha slots take the sum too.
template <bool KeepAlpha> VD_INLINE void AddSpecularTo(V slo, V shi, V& lo, V& hi) {
    if constexpr (KeepAlpha) {
        AddSpecular(slo, shi, lo, hi);
    } else {
        lo = _mm256_adds_epu16(lo, slo);
        hi = _mm256_adds_epu16(hi, shi);
    }
}

// The usual translucency, src * a + dst * (1 - a), with BlendFactor's and
// Scale's operations but without their choices.
VD_INLINE void BlendSourceAlpha(V dlo, V dhi, V& lo, V& hi) {
    const V al = ReplicateAlpha(lo), ah = ReplicateAlpha(hi);
    lo = _mm256_adds_epu16(_mm256_mulhi_epu16(lo, al),
                           _mm256_mulhi_epu16(dlo, _mm256_xor_si256(al, Ones())));
    hi = _mm256_adds_epu16(_mm256_mulhi_epu16(hi, ah),
                           _mm256_mulhi_epu16(dhi, _mm256_xor_si256(ah, Ones())));
}

// Whether the triangle's diffuse colour does not change over it.
VD_INLINE bool FlatDiffuse(const FastTriangle& t) {
    const __m128i any = _mm_or_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(t.diffuseDx)),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(t.diffuseDy)));
    return _mm_testz_si128(any, any);
}

#ifndef __AVX512BW__
// Collected pixels per register of ShadePacked.
constexpr int kPackStep = 8;

// Constants of the colouring of collected pixels. ShadeRegisters reads them
// through a pointer whose target the compiler does not see (Hidden), so
// that they stay memory operands instead of being made again in registers
// for every register of pixels.
struct PackedConstants {
    alignas(32) float half[8], lowCoord[8], highCoord[8], weight[8];
    alignas(32) int32_t one[8];
    // All bits set: Lerp16's complement of a weight read as a memory
    // operand, which leaves a register free in SamplePacked.
    alignas(32) int32_t ones[8];
    // The alpha of the pixels written (and read) where the target keeps
    // none ([0]), and where it keeps one ([1]).
    alignas(32) uint32_t opaque[2][8];
    // To8Scale and To8Round.
    alignas(32) uint16_t to8Scale[16], to8Round[16];
    // For a register of n collected pixels (1 to 8), [n]: its live lanes,
    // and the lanes to read for Fill::Partial, Half and Paired (see LoadPixels).
    alignas(32) int32_t live[9][8];
    alignas(32) int32_t partLanes[9][8], halfLanes[9][8], pairedLanes[9][8];
    // The same for the last n pixels of a call of more than eight, read as
    // the register of its last eight (see LoadLastPixels).
    alignas(32) int32_t lastPartLanes[9][8], lastHalfLanes[9][8];
    // For Fill::Paired (see ShadePaired): the lanes of u and of v from a
    // register of both, as lo takes them; and pixel 0 in lanes 0 to 3 and 2
    // in 4 to 7, then 1 and 3 (see PairedChannels).
    alignas(32) int32_t pairedU[8], pairedV[8], pixels02[8], pixels13[8];
    // Spread16's byte shuffles (each of lanes 0, 1 of a 128-bit half to
    // four 16-bit slots, then each of lanes 2, 3).
    alignas(32) uint8_t spreadLo[32], spreadHi[32];
    // The same from 16-bit lanes 0, 1 (then 2, 3) of each half, for
    // ChannelsAt's Channels::Grey.
    alignas(32) uint8_t grey[2][32];
    // Each pixel's alpha slot to its four slots (see BlendByAlpha).
    alignas(32) uint8_t alphas[32];
    // For ReadValues' paired values: the s and t planes' a0, dx, dy, each
    // value of s in lanes 0 to 3 and of t in 4 to 7.
    alignas(32) int32_t stPairs[3][8];
    // The dividend of the reciprocals of w.
    alignas(32) float unit[8];
};
constexpr PackedConstants MakePackedConstants() {
    PackedConstants k{};
    for (int j = 0; j < 8; ++j) {
        k.half[j] = 0.5f;
        k.lowCoord[j] = -kTexCoordLimit;
        k.highCoord[j] = kTexCoordLimit;
        k.weight[j] = 65536.0f;
        k.one[j] = 1;
        k.ones[j] = -1;
        k.unit[j] = 1.0f;
        k.opaque[0][j] = 0xff000000u;
        k.opaque[1][j] = 0;
        for (int n = 0; n <= 8; ++n) {
            k.live[n][j] = j < n ? -1 : 0;
            k.partLanes[n][j] = j < n ? j : 0;
            const int half = (j & 1) + (j >> 2) * 2;
            k.halfLanes[n][j] = half < n ? half : 0;
            k.pairedLanes[n][j] = (j & 3) < n ? (j & 3) : 0;
            k.lastPartLanes[n][j] = 8 - n + k.partLanes[n][j];
            k.lastHalfLanes[n][j] = 8 - n + k.halfLanes[n][j];
        }
        for (int i = 0; i < 3; ++i)
            k.stPairs[i][j] = i + (j < 4 ? 0 : 5);
        k.pairedU[j] = j < 4 ? j : 2 + (j & 1);
        k.pairedV[j] = 4 + k.pairedU[j];
        k.pixels02[j] = j < 4 ? 0 : 2;
        k.pixels13[j] = j < 4 ? 1 : 3;
    }
    for (int j = 0; j < 32; ++j) {
        k.spreadLo[j] = uint8_t((j & 1) + ((j & 15) >> 3) * 4);
        k.spreadHi[j] = uint8_t(k.spreadLo[j] + 8);
        k.grey[0][j] = uint8_t((j & 1) + ((j & 15) >> 3) * 2);
        k.grey[1][j] = uint8_t(k.grey[0][j] + 4);
        k.alphas[j] = uint8_t((j & 8) + 6 + (j & 1));
    }
    for (int j = 0; j < 16; ++j) {
        k.to8Scale[j] = 0xff00;
        k.to8Round[j] = 128 + kTruncationBias;
    }
    return k;
}
constexpr PackedConstants kPackedConstants = MakePackedConstants();
// GreyPlane's layout: a colour plane's value and steps one after the other.
static_assert(offsetof(FastTriangle, diffuseDx) == offsetof(FastTriangle, diffuse) + 16 &&
              offsetof(FastTriangle, diffuseDy) == offsetof(FastTriangle, diffuse) + 32 &&
              offsetof(FastTriangle, specularDx) == offsetof(FastTriangle, specular) + 16 &&
              offsetof(FastTriangle, specularDy) == offsetof(FastTriangle, specular) + 32);
// The layout stPairs relies on: eight floats from a triangle's s.a0 on
// (s's five values, then t's a0, dx, dy).
static_assert(offsetof(Plane, a0) == 0 && offsetof(Plane, dx) == 4 && offsetof(Plane, dy) == 8 &&
              sizeof(Plane) == 20 &&
              offsetof(FastTriangle, t) == offsetof(FastTriangle, s) + sizeof(Plane) &&
              offsetof(FastTriangle, t) + 12 <= sizeof(FastTriangle));
VD_INLINE VF LoadF(const float* p) {
    return _mm256_load_ps(p);
}

// BlendSourceAlpha's operations, each pixel's alpha spread to its slots by
// one byte shuffle.
VD_INLINE void BlendByAlpha(const PackedConstants& k, V dlo, V dhi, V& lo, V& hi) {
    const V al = _mm256_shuffle_epi8(lo, Load(k.alphas)),
            ah = _mm256_shuffle_epi8(hi, Load(k.alphas));
    lo = _mm256_adds_epu16(_mm256_mulhi_epu16(lo, al),
                           _mm256_mulhi_epu16(dlo, _mm256_xor_si256(al, Ones())));
    hi = _mm256_adds_epu16(_mm256_mulhi_epu16(hi, ah),
                           _mm256_mulhi_epu16(dhi, _mm256_xor_si256(ah, Ones())));
}

// A texture-coordinate plane at (ex, ey) from its origin, as PlaneAt:
// a0 + (dx * ex + dy * ey).
VD_INLINE VF PlaneLanes(VF a0, VF dx, VF dy, VF ex, VF ey) {
    return _mm256_add_ps(a0, _mm256_add_ps(_mm256_mul_ps(dx, ex), _mm256_mul_ps(dy, ey)));
}

// How a register's lanes hold its collected pixels (see LoadPixels): all
// eight (Whole); the first n (Partial, 1 to 8), the lanes past them repeating
// the first pixel; or the first n of four (1 to 4, those past n repeating
// the first), either in lanes 0, 1, 4, 5 and again in 2, 3, 6, 7 (Half),
// where the "lo" register of the lo / hi layout holds them all and the
// "hi" one (a copy) need not be coloured (and whose texture coordinates
// take two lanes per pixel, see SampleHalf), or in lanes 0 to 3 and again
// in 4 to 7 (Paired, see ShadePaired).
enum class Fill { Whole, Partial, Half, Paired };

// Samples the texture of a register of collected pixels (see MadeValues)
// at every lane's (u, v) into lo / hi, with SampleStage's operations. Its
// usual case, bilinear filtering wrapping on power-of-two sides with no
// lane in the last column or row (c.Direct()), reads each lane's two texels
// of a row with one 64-bit fetch, and those of the next row with the same
// indices from the texels one row on; the other cases are SampleStage's.
// (Fill::Half: SampleHalf.)
// Direct: c.Direct() is known to hold (checked once per call).
template <bool Linear, Fill F, bool Direct, class Values>
VD_INLINE void SamplePacked(const Values& c, VF u, VF v, V& lo, V& hi) {
    if (!Linear || !(Direct || c.Direct())) [[unlikely]] {
        SampleStage<false>(c.Stage(), Linear, u, v, Ones(), lo, hi);
        return;
    }
    const PackedConstants& k = c.Constants();
    auto clamp = [&](VF f) VD_INLINE_LAMBDA {
        return _mm256_min_ps(_mm256_max_ps(f, LoadF(k.lowCoord)), LoadF(k.highCoord));
    };
    const VF fu = clamp(_mm256_sub_ps(_mm256_mul_ps(u, c.FWidth()), LoadF(k.half)));
    const VF fv = clamp(_mm256_sub_ps(_mm256_mul_ps(v, c.FHeight()), LoadF(k.half)));
    const VF flu = _mm256_floor_ps(fu), flv = _mm256_floor_ps(fv);
    const V wu = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(fu, flu), LoadF(k.weight)));
    const V wv = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(fv, flv), LoadF(k.weight)));
    const V x0 = _mm256_and_si256(_mm256_cvttps_epi32(flu), c.MaskU());
    const V y0 = _mm256_and_si256(_mm256_cvttps_epi32(flv), c.MaskV());
    const V i0 = _mm256_add_epi32(_mm256_mullo_epi32(y0, c.Width()), x0);
    // A lane in the last column or row: its neighbours wrap to the first.
    const V edge = _mm256_or_si256(_mm256_cmpeq_epi32(x0, c.EdgeMaskU()),
                                   _mm256_cmpeq_epi32(y0, c.EdgeMaskV()));
    V ta, tb, tc, td;
    if (_mm256_testz_si256(edge, edge)) [[likely]] {
        // Every lane's texels x0, x0 + 1 of rows y0 and y0 + 1: one 64-bit
        // fetch per row, lanes 0, 1, 4, 5 and 2, 3, 6, 7 apart, so that one
        // shuffle of the two results puts the lanes back in order.
        // (Lanes 0, 1, 4, 5 are i0's 64-bit pairs 0 and 2; lanes 2, 3, 6, 7
        // its pairs 1 and 3.) Four 32-bit fetches at i0 from the texels,
        // one on, one row on and both would need fewer instructions, but
        // gather twice the values, which takes longer.
        const auto* row0 = reinterpret_cast<const long long*>(c.Texels());
        const auto* row1 = reinterpret_cast<const long long*>(c.NextRowTexels());
        auto split = [](V p, V q, V& first, V& second) VD_INLINE_LAMBDA {
            first = _mm256_castps_si256(
                _mm256_shuffle_ps(_mm256_castsi256_ps(p), _mm256_castsi256_ps(q), 0x88));
            second = _mm256_castps_si256(
                _mm256_shuffle_ps(_mm256_castsi256_ps(p), _mm256_castsi256_ps(q), 0xdd));
        };
        const __m128i ip = _mm256_castsi256_si128(_mm256_permute4x64_epi64(i0, 0x08));
        const __m128i iq = _mm256_castsi256_si128(_mm256_permute4x64_epi64(i0, 0x0d));
        split(_mm256_i32gather_epi64(row0, ip, 4), _mm256_i32gather_epi64(row0, iq, 4), ta, tb);
        split(_mm256_i32gather_epi64(row1, ip, 4), _mm256_i32gather_epi64(row1, iq, 4), tc, td);
    } else {
        // (The texture's values broadcast here, so that the usual case
        // reads its lanes as memory operands rather than keeping them in
        // registers for this one.)
        const StageTexture& s = c.Stage();
        const int* base = reinterpret_cast<const int*>(c.Texels());
        const V x1 = _mm256_and_si256(_mm256_add_epi32(x0, Load(k.one)), Set1(s.maskU));
        const V y1 = _mm256_and_si256(_mm256_add_epi32(y0, Load(k.one)), Set1(s.maskV));
        const V row0 = _mm256_sub_epi32(i0, x0), row1 = _mm256_mullo_epi32(y1, Set1(s.width));
        ta = _mm256_i32gather_epi32(base, i0, 4);
        tb = _mm256_i32gather_epi32(base, _mm256_add_epi32(row0, x1), 4);
        tc = _mm256_i32gather_epi32(base, _mm256_add_epi32(row1, x0), 4);
        td = _mm256_i32gather_epi32(base, _mm256_add_epi32(row1, x1), 4);
    }
    V a0, a1, b0, b1, c0, c1, d0, d1;
    Unpack8888(ta, a0, a1);
    Unpack8888(tb, b0, b1);
    Unpack8888(tc, c0, c1);
    Unpack8888(td, d0, d1);
    // Spread16's shuffles, read from k (the compiler would otherwise keep
    // copies of them made for the call).
    const V wu0 = _mm256_shuffle_epi8(wu, Load(k.spreadLo));
    const V wu1 = _mm256_shuffle_epi8(wu, Load(k.spreadHi));
    const V wv0 = _mm256_shuffle_epi8(wv, Load(k.spreadLo));
    const V wv1 = _mm256_shuffle_epi8(wv, Load(k.spreadHi));
    // Lerp16's operations, the complements of the weights from k.ones.
    auto lerp = [&](V a, V b, V w) VD_INLINE_LAMBDA {
        const V nw = _mm256_xor_si256(w, Load(k.ones));
        return _mm256_add_epi16(_mm256_mulhi_epu16(a, nw), _mm256_mulhi_epu16(b, w));
    };
    lo = lerp(lerp(a0, b0, wu0), lerp(c0, d0, wu0), wv0);
    hi = lerp(lerp(a1, b1, wu1), lerp(c1, d1, wu1), wv1);
}

// SamplePacked for a Fill::Half register, into lo (its pixels' lanes 0, 1,
// 4, 5), from uv: u in those lanes and v in lanes 2, 3, 6, 7 (the same
// pixels, see MadeValues::HalfCoords), so that the steps from the
// coordinates to the texel indices and weights are made once for both.
// The usual case reads each pixel's two texels of a row with one 64-bit
// fetch; the others are SampleStage's.
template <bool Linear, bool Direct, class Values>
VD_INLINE void SampleHalf(const Values& c, VF uv, V& lo) {
    auto stage = [&]() VD_INLINE_LAMBDA {
        // v moved to u's lanes.
        V hi;
        SampleStage<false>(c.Stage(), Linear, uv, _mm256_permute_ps(uv, 0x4e), Ones(), lo, hi);
    };
    if (!Linear || !(Direct || c.Direct())) [[unlikely]] {
        stage();
        return;
    }
    const PackedConstants& k = c.Constants();
    const StageTexture& s = c.Stage();
    const VF f = _mm256_min_ps(
        _mm256_max_ps(_mm256_sub_ps(_mm256_mul_ps(uv, LoadF(s.uvScale)), LoadF(k.half)),
                      LoadF(k.lowCoord)),
        LoadF(k.highCoord));
    const VF fl = _mm256_floor_ps(f);
    const V w = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(f, fl), LoadF(k.weight)));
    // x0 in lanes 0, 1, 4, 5, y0 in 2, 3, 6, 7. A pixel in the last column
    // or row: SampleStage's way (the mask read again as EdgeMaskU is).
    const V xy = _mm256_and_si256(_mm256_cvttps_epi32(fl), Load(s.uvMask));
    const V edge = _mm256_cmpeq_epi32(xy, Load(Hidden(&s)->uvMask));
    if (!_mm256_testz_si256(edge, edge)) [[unlikely]] {
        stage();
        return;
    }
    // y0 * width + x0 in lanes 0, 1, 4, 5, then in lanes 0 to 3.
    const V i0 =
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_shuffle_epi32(xy, 0x4e), c.Width()), xy);
    const __m128i ip = _mm256_castsi256_si128(_mm256_permute4x64_epi64(i0, 0x08));
    // Each pixel's two texels of a row in the lanes whose low bytes
    // Unpack8888 takes for lo.
    auto split = [](V p, V& first, V& second) VD_INLINE_LAMBDA {
        first = _mm256_castps_si256(
            _mm256_shuffle_ps(_mm256_castsi256_ps(p), _mm256_castsi256_ps(p), 0x88));
        second = _mm256_castps_si256(
            _mm256_shuffle_ps(_mm256_castsi256_ps(p), _mm256_castsi256_ps(p), 0xdd));
    };
    V ta, tb, tc, td;
    split(_mm256_i32gather_epi64(reinterpret_cast<const long long*>(c.Texels()), ip, 4), ta, tb);
    split(_mm256_i32gather_epi64(reinterpret_cast<const long long*>(c.NextRowTexels()), ip, 4), tc,
          td);
    auto unpack = [](V t) VD_INLINE_LAMBDA { return _mm256_unpacklo_epi8(t, t); };
    // The weights of u (lanes 0, 1 of each half) and of v (lanes 2, 3).
    const V wu = _mm256_shuffle_epi8(w, Load(k.spreadLo));
    const V wv = _mm256_shuffle_epi8(w, Load(k.spreadHi));
    auto lerp = [&](V a, V b, V wt) VD_INLINE_LAMBDA {
        const V nw = _mm256_xor_si256(wt, Load(k.ones));
        return _mm256_add_epi16(_mm256_mulhi_epu16(a, nw), _mm256_mulhi_epu16(b, wt));
    };
    lo = lerp(lerp(unpack(ta), unpack(tb), wu), lerp(unpack(tc), unpack(td), wu), wv);
}

// A value in every lane, broadcast from its place in memory (the compiler
// may otherwise load it first and broadcast it from a register).
VD_INLINE VF Broadcast(const float& f) {
    return _mm256_broadcast_ss(&f);
}
// Lanes 0 to 3 of a, 4 to 7 of b.
VD_INLINE VF HalfPair(VF a, VF b) {
    return _mm256_blend_ps(a, b, 0xf0);
}
VD_INLINE V HalfPair(V a, V b) {
    return _mm256_blend_epi32(a, b, 0xf0);
}

// What the colouring of a register of collected pixels reads, in one of
// two forms with the same functions: MadeValues, the triangle's values
// broadcast once for a call of whole registers (which then read them as
// memory operands; as far as the compiler knows, the pixels written could
// change the triangle and the pipeline, and it would read them again for
// every register), and ReadValues, broadcast where they are used, for a
// call of fewer pixels than a register holds (one register, half of them),
// which making them first would cost twice as much. Both read the values
// of the pipeline and its texture from the lanes made with it (SetLanes),
// as memory operands.
// Direct(): the texture is sampled the usual way (see SamplePacked), with
// Texels() and NextRowTexels() and the lanes FWidth() to Width().
VD_INLINE bool DirectTexture(const StageTexture& s) {
    return s.texels && s.wrapOnly;
}
// KeepAlpha: whether the alpha of the pixels made is used (see
// ShadeRegisters); else the diffuse colour's alpha is not made. The
// specular colour's never is (AddSpecular leaves it out). Grey: the colour
// planes are grey (see Channels::Grey). Product: the alpha is known to be
// the texture's times the diffuse colour's (the pipeline's choice not read).
template <bool Flat, bool Spec, bool KeepAlpha, bool Grey = false, bool Product = false>
struct MadeValues {
    static constexpr Channels kDiffuse = Grey        ? Channels::Grey
                                         : KeepAlpha ? Channels::All
                                                     : Channels::Colour;
    static constexpr Channels kSpecular = Grey ? Channels::Grey : Channels::Colour;
    VD_INLINE explicit MadeValues(const FastTriangle& t)
        : k(Hidden(&kPackedConstants)), pipe(*t.pipe), stage(pipe.tex[0]),
          direct(DirectTexture(stage)), texels(stage.texels),
          nextRow(direct ? stage.nextRow : stage.texels), alphaFromTexture(pipe.alphaFromTexture),
          alphaFromDiffuse(pipe.alphaFromDiffuse),
          base(pipe.colourBits + size_t(t.y0) * size_t(pipe.colourPitch)),
          opaque(k->opaque[pipe.targetAlpha ? 1 : 0]), px0(_mm256_set1_ps(t.w.x0)),
          py0(_mm256_set1_ps(t.w.y0)), w0(_mm256_set1_ps(t.w.a0)), wdx(_mm256_set1_ps(t.w.dx)),
          wdy(_mm256_set1_ps(t.w.dy)), s0(_mm256_set1_ps(t.s.a0)), sdx(_mm256_set1_ps(t.s.dx)),
          sdy(_mm256_set1_ps(t.s.dy)), t0(_mm256_set1_ps(t.t.a0)), tdx(_mm256_set1_ps(t.t.dx)),
          tdy(_mm256_set1_ps(t.t.dy)), qFlat(_mm256_div_ps(_mm256_set1_ps(1.0f), w0)),
          firstY(Set1(t.y0)) {
        if constexpr (Flat)
            ChannelsAtFirst(t.diffuse, flatLo, flatHi);
        else
            diffuse = AtColumn0<kDiffuse>(StepsOf<kDiffuse>(t.diffuse, t.diffuseDx, t.diffuseDy),
                                          Set1(t.x0));
        if constexpr (Spec)
            specular = AtColumn0<kSpecular>(
                StepsOf<kSpecular>(t.specular, t.specularDx, t.specularDy), Set1(t.x0));
    }
    const PackedConstants& Constants() const { return *k; }
    const StageTexture& Stage() const { return stage; }
    bool AlphaFromTexture() const { return !Product && alphaFromTexture; }
    bool AlphaFromDiffuse() const { return !Product && alphaFromDiffuse; }
    bool Direct() const { return direct; }
    const uint32_t* Texels() const { return texels; }
    const uint32_t* NextRowTexels() const { return nextRow; }
    VF FWidth() const { return LoadF(stage.fwidthLanes); }
    VF FHeight() const { return LoadF(stage.fheightLanes); }
    V Width() const { return Load(stage.widthLanes); }
    V MaskU() const { return Load(stage.maskULanes); }
    V MaskV() const { return Load(stage.maskVLanes); }
    // The same, read again for a second use (through a pointer the compiler
    // cannot match with the first, so that both uses take memory operands
    // instead of one load into a register).
    V EdgeMaskU() const { return Load(Hidden(&stage)->maskULanes); }
    V EdgeMaskV() const { return Load(Hidden(&stage)->maskVLanes); }
    VF Px0() const { return px0; }
    VF Py0() const { return py0; }
    // FlatW: flatW holds (checked once per call).
    template <bool FlatW> VD_INLINE void Coords(VF ex, VF ey, VF& u, VF& v) const {
        const VF q =
            FlatW ? qFlat : _mm256_div_ps(LoadF(k->unit), PlaneLanes(w0, wdx, wdy, ex, ey));
        u = _mm256_mul_ps(PlaneLanes(s0, sdx, sdy, ex, ey), q);
        v = _mm256_mul_ps(PlaneLanes(t0, tdx, tdy, ex, ey), q);
    }
    // The same for Fill::Half, whose lanes 2, 3, 6, 7 repeat the pixels of
    // lanes 0, 1, 4, 5: u there and v in the repeats (see SampleHalf), each
    // with Coords' operations.
    template <bool FlatW> VD_INLINE VF HalfCoords(VF ex, VF ey) const {
        const VF q =
            FlatW ? qFlat : _mm256_div_ps(LoadF(k->unit), PlaneLanes(w0, wdx, wdy, ex, ey));
        auto uv = [](VF a, VF b) VD_INLINE_LAMBDA { return _mm256_blend_ps(a, b, 0xcc); };
        return _mm256_mul_ps(PlaneLanes(uv(s0, t0), uv(sdx, tdx), uv(sdy, tdy), ex, ey), q);
    }
    // The colours at the pixels in columns X and ry rows from the first
    // scanned one (the planes moved to column 0, see AtColumn0).
    void Diffuse(V X, V ry, V& lo, V& hi) const {
        if constexpr (Flat) {
            lo = flatLo;
            hi = flatHi;
        } else {
            ChannelsAt<kDiffuse>(diffuse, X, ry, lo, hi);
        }
    }
    void Specular(V X, V ry, V& lo, V& hi) const { ChannelsAt<kSpecular>(specular, X, ry, lo, hi); }
    // Diffuse's and Specular's values as used (see ChannelsAt's Grey).
    void Spread(V& lo, V& hi) const {
        if constexpr (Grey)
            SpreadGrey(k->grey, lo, hi);
    }
    V Pitch() const { return Load(pipe.pitchLanes); }
    V FirstY() const { return firstY; }
    V Opaque() const { return Load(opaque); }

    const PackedConstants* const k;
    const Pipeline& pipe;
    const StageTexture& stage;
    const bool direct;
    const uint32_t *const texels, *const nextRow;
    const bool alphaFromTexture, alphaFromDiffuse;
    uint8_t* const base;
    const uint32_t* const opaque;
    const VF px0, py0, w0, wdx, wdy, s0, sdx, sdy, t0, tdx, tdy, qFlat;
    const V firstY;
    ChannelSteps diffuse{}, specular{};
    V flatLo = Zero(), flatHi = Zero();
};
template <bool Flat, bool Spec, bool KeepAlpha, bool Grey = false> struct ReadValues {
    static constexpr Channels kDiffuse = Grey        ? Channels::Grey
                                         : KeepAlpha ? Channels::All
                                                     : Channels::Colour;
    static constexpr Channels kSpecular = Grey ? Channels::Grey : Channels::Colour;
    VD_INLINE explicit ReadValues(const FastTriangle& tri)
        : k(Hidden(&kPackedConstants)), t(tri), p(*tri.pipe), stage(p.tex[0]),
          alphaFromTexture(p.alphaFromTexture), alphaFromDiffuse(p.alphaFromDiffuse),
          base(p.colourBits + size_t(t.y0) * size_t(p.colourPitch)) {}
    const PackedConstants& Constants() const { return *k; }
    const StageTexture& Stage() const { return stage; }
    bool AlphaFromTexture() const { return alphaFromTexture; }
    bool AlphaFromDiffuse() const { return alphaFromDiffuse; }
    bool Direct() const { return DirectTexture(stage); }
    const uint32_t* Texels() const { return stage.texels; }
    const uint32_t* NextRowTexels() const { return stage.nextRow; }
    VF FWidth() const { return LoadF(stage.fwidthLanes); }
    VF FHeight() const { return LoadF(stage.fheightLanes); }
    V Width() const { return Load(stage.widthLanes); }
    V MaskU() const { return Load(stage.maskULanes); }
    V MaskV() const { return Load(stage.maskVLanes); }
    // The same, read again for a second use (through a pointer the compiler
    // cannot match with the first, so that both uses take memory operands
    // instead of one load into a register).
    V EdgeMaskU() const { return Load(Hidden(&stage)->maskULanes); }
    V EdgeMaskV() const { return Load(Hidden(&stage)->maskVLanes); }
    VF Px0() const { return Broadcast(t.w.x0); }
    VF Py0() const { return Broadcast(t.w.y0); }
    // With w the same over the triangle, w0 + (0 * ex + 0 * ey) is w0: q
    // is MadeValues' qFlat.
    template <bool FlatW> VD_INLINE void Coords(VF ex, VF ey, VF& u, VF& v) const {
        const VF q =
            _mm256_div_ps(_mm256_set1_ps(1.0f), PlaneLanes(Broadcast(t.w.a0), Broadcast(t.w.dx),
                                                           Broadcast(t.w.dy), ex, ey));
        u = _mm256_mul_ps(
            PlaneLanes(Broadcast(t.s.a0), Broadcast(t.s.dx), Broadcast(t.s.dy), ex, ey), q);
        v = _mm256_mul_ps(
            PlaneLanes(Broadcast(t.t.a0), Broadcast(t.t.dx), Broadcast(t.t.dy), ex, ey), q);
    }
    // See MadeValues::Diffuse: here the columns less the first scanned one.
    void Diffuse(V X, V ry, V& lo, V& hi) const {
        if constexpr (Flat)
            ChannelsAtFirst(t.diffuse, lo, hi);
        else
            ChannelsAt<kDiffuse>(StepsOf<kDiffuse>(t.diffuse, t.diffuseDx, t.diffuseDy),
                                 _mm256_sub_epi32(X, FirstX()), ry, lo, hi);
    }
    void Specular(V X, V ry, V& lo, V& hi) const {
        ChannelsAt<kSpecular>(StepsOf<kSpecular>(t.specular, t.specularDx, t.specularDy),
                              _mm256_sub_epi32(X, FirstX()), ry, lo, hi);
    }
    // See MadeValues::Spread.
    void Spread(V& lo, V& hi) const {
        if constexpr (Grey)
            SpreadGrey(k->grey, lo, hi);
    }
    // For Fill::Paired (see ShadePaired): u in lanes 0 to 3 and v in 4 to 7.
    template <bool FlatW> VD_INLINE VF PairedCoords(VF ex, VF ey) const {
        const VF q =
            _mm256_div_ps(_mm256_set1_ps(1.0f), PlaneLanes(Broadcast(t.w.a0), Broadcast(t.w.dx),
                                                           Broadcast(t.w.dy), ex, ey));
        // The s and t planes' a0, dx and dy, s's in lanes 0 to 3 and t's in
        // 4 to 7, each permuted from the eight floats from s.a0 on.
        const VF st = _mm256_loadu_ps(&t.s.a0);
        auto pair = [&](int i) VD_INLINE_LAMBDA {
            return _mm256_permutevar8x32_ps(st, Load(k->stPairs[i]));
        };
        return _mm256_mul_ps(PlaneLanes(pair(0), pair(1), pair(2), ex, ey), q);
    }
    // fwidth and fheight, maskU and maskV, the same way.
    VF PairedScale() const { return LoadF(stage.pairedScale); }
    V PairedMask() const { return Load(stage.pairedMask); }
    const FastTriangle& Tri() const { return t; }
    V Pitch() const { return Load(p.pitchLanes); }
    V FirstX() const { return Set1(t.x0); }
    V FirstY() const { return Set1(t.y0); }
    V Opaque() const { return Load(k->opaque[p.targetAlpha ? 1 : 0]); }

    const PackedConstants* const k;
    const FastTriangle& t;
    const Pipeline& p;
    const StageTexture& stage;
    const bool alphaFromTexture, alphaFromDiffuse;
    uint8_t* const base;
};

// The first `n` collected pixels from xs and ys in the lanes of X and Y
// as F says (Partial, Half or Paired, see Fill).
template <Fill F>
VD_INLINE void LoadPixels(const PackedConstants& k, const int32_t* xs, const int32_t* ys, int n,
                          V& X, V& Y) {
    const V live = Load(k.live[n]);
    const V lanes = Load(F == Fill::Half     ? k.halfLanes[n]
                         : F == Fill::Paired ? k.pairedLanes[n]
                                             : k.partLanes[n]);
    X = _mm256_permutevar8x32_epi32(_mm256_maskload_epi32(xs, live), lanes);
    Y = _mm256_permutevar8x32_epi32(_mm256_maskload_epi32(ys, live), lanes);
}

// The same for the last `n` (1 to 7) of a call's collected pixels, which
// ends at xs and ys and holds more than eight: read as its last eight,
// with plain loads, then permuted as LoadPixels does.
template <Fill F>
VD_INLINE void LoadLastPixels(const PackedConstants& k, const int32_t* xe, const int32_t* ye, int n,
                              V& X, V& Y) {
    const V lanes = Load(F == Fill::Half ? k.lastHalfLanes[n] : k.lastPartLanes[n]);
    X = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const V*>(xe - 8)), lanes);
    Y = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const V*>(ye - 8)), lanes);
}

// Writes the four ARGB8888 pixels of a register held as Fill::Half says, in
// lanes 0, 1, 4, 5 of px and of their byte offsets `off` from `base`. The
// lanes past the pixels drawn repeat the first one (see Fill), whose pixel
// is then written again with the value it has just been given: all four
// lanes are written whatever their number, with no choice made.
VD_INLINE void ScatterHalf(uint8_t* base, V off, V px) {
    // The offsets read back from memory, as ScatterEight does.
    alignas(32) uint32_t at[8];
    _mm256_store_si256(reinterpret_cast<V*>(at), off);
    // The four pixels in one 128-bit half (px's 64-bit lanes 0 and 2).
    const __m128i a = _mm256_castsi256_si128(_mm256_permute4x64_epi64(px, 0x08));
    auto put = [&](uint32_t o, int v) VD_INLINE_LAMBDA { std::memcpy(base + o, &v, 4); };
    put(at[0], _mm_cvtsi128_si32(a));
    put(at[1], _mm_extract_epi32(a, 1));
    put(at[4], _mm_extract_epi32(a, 2));
    put(at[5], _mm_extract_epi32(a, 3));
}
// Writes eight ARGB8888 pixels at their byte offsets `off` from `base`
// (each below 2^31, see Collects), Fill::Whole's or Fill::Partial's (whose
// lanes past the pixels drawn rewrite the first one, as ScatterHalf's do).
// The offsets go through memory, where each can be read straight into an
// address (g++ extracts them from the register instead, for the same count
// of instructions).
VD_INLINE void ScatterEight(uint8_t* base, V off, V px) {
    alignas(32) uint32_t at[8];
    _mm256_store_si256(reinterpret_cast<V*>(at), off);
    const __m128i a = _mm256_castsi256_si128(px);
    auto put = [&](uint32_t o, int v) VD_INLINE_LAMBDA { std::memcpy(base + o, &v, 4); };
    // The lower half's pixels first, so that the upper half may then take
    // px's register.
    put(at[0], _mm_cvtsi128_si32(a));
    put(at[1], _mm_extract_epi32(a, 1));
    put(at[2], _mm_extract_epi32(a, 2));
    put(at[3], _mm_extract_epi32(a, 3));
    const __m128i b = _mm256_extracti128_si256(px, 1);
    put(at[4], _mm_cvtsi128_si32(b));
    put(at[5], _mm_extract_epi32(b, 1));
    put(at[6], _mm_extract_epi32(b, 2));
    put(at[7], _mm_extract_epi32(b, 3));
}
// The same for Fill::Paired: the pixels in lanes 0, 1, 4 and 5 of px, their
// byte offsets in lanes 0 to 3 of `off`.
VD_INLINE void ScatterPaired(uint8_t* base, V off, V px) {
    const __m128i o = _mm256_castsi256_si128(off);
    // The four pixels in one 128-bit half (px's 64-bit lanes 0 and 2).
    const __m128i a = _mm256_castsi256_si128(_mm256_permute4x64_epi64(px, 0x08));
    auto put = [&](int at, int v) VD_INLINE_LAMBDA { std::memcpy(base + uint32_t(at), &v, 4); };
    put(_mm_cvtsi128_si32(o), _mm_cvtsi128_si32(a));
    put(_mm_extract_epi32(o, 1), _mm_extract_epi32(a, 1));
    put(_mm_extract_epi32(o, 2), _mm_extract_epi32(a, 2));
    put(_mm_extract_epi32(o, 3), _mm_extract_epi32(a, 3));
}

// The pixels made with the target's fixed alpha (see Values::Opaque). The
// kind of triangle tells it where the pixels are not blended: KeepAlpha is
// false only where the target keeps no alpha (every pixel's alpha then
// opaque), and true without Blend only where it keeps one (nothing added).
template <bool KeepAlpha, bool Blend, class Values> VD_INLINE V FixedAlpha(const Values& c, V px) {
    if constexpr (Blend)
        return _mm256_or_si256(px, c.Opaque());
    else if constexpr (!KeepAlpha)
        return _mm256_or_si256(px, Load(c.Constants().opaque[0]));
    else
        return px;
}

// A colour plane's four channels (see ChannelsAt) at four pixels held as
// Fill::Paired says, as the lo register of the lo / hi layout (pixels 0, 1
// in its low half, 2, 3 in its high half): the four channels of pixels 0
// and 2, then of 1 and 3, one 32-bit register each, so that one pack puts
// them in order, with ChannelsAt's operations on each value.
VD_INLINE V PairedChannels(const PackedConstants& k, const uint32_t* base, const uint32_t* dx,
                           const uint32_t* dy, V rx, V ry) {
    auto four = [](const uint32_t* p) VD_INLINE_LAMBDA {
        return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
    };
    const V b4 = four(base), x4 = four(dx), y4 = four(dy);
    auto pixels = [&](V lanes) VD_INLINE_LAMBDA {
        const V x = _mm256_mullo_epi32(x4, _mm256_permutevar8x32_epi32(rx, lanes));
        const V y = _mm256_mullo_epi32(y4, _mm256_permutevar8x32_epi32(ry, lanes));
        return _mm256_srai_epi32(_mm256_add_epi32(b4, _mm256_add_epi32(x, y)), 8);
    };
    return _mm256_packus_epi32(pixels(Load(k.pixels02)), pixels(Load(k.pixels13)));
}

// Samples the texture at the four pixels of a Fill::Paired register, u in
// lanes 0 to 3 of uv and v in lanes 4 to 7, into lo, as SamplePacked (and
// so SampleStage) does at each pixel: both coordinates' steps in one
// register, and the usual case's texel pairs of the four pixels in one
// 64-bit fetch per row. Direct: c.Direct() is known to hold, and a pixel in
// the texture's last column or row, which SampleStage's way would take,
// returns false instead (lo not made), so that the function has no call.
template <bool Linear, bool Direct, class Values>
VD_INLINE bool SamplePaired(const Values& c, VF uv, V& lo) {
    const PackedConstants& k = c.Constants();
    auto stage = [&]() VD_INLINE_LAMBDA {
        if constexpr (!Direct) {
            V hi;
            SampleStage<false>(c.Stage(), Linear, _mm256_permutevar8x32_ps(uv, Load(k.pairedU)),
                               _mm256_permutevar8x32_ps(uv, Load(k.pairedV)), Ones(), lo, hi);
        }
        return !Direct;
    };
    if (!Linear || !(Direct || c.Direct())) [[unlikely]]
        return stage();
    const VF f = _mm256_min_ps(
        _mm256_max_ps(_mm256_sub_ps(_mm256_mul_ps(uv, c.PairedScale()), LoadF(k.half)),
                      LoadF(k.lowCoord)),
        LoadF(k.highCoord));
    const VF fl = _mm256_floor_ps(f);
    const V w = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(f, fl), LoadF(k.weight)));
    const V mask = c.PairedMask();
    const V xy = _mm256_and_si256(_mm256_cvttps_epi32(fl), mask);
    // A pixel in the last column or row: SampleStage's way.
    const V edge = _mm256_cmpeq_epi32(xy, mask);
    if (!_mm256_testz_si256(edge, edge)) [[unlikely]]
        return stage();
    const V i0 = _mm256_add_epi32(
        _mm256_mullo_epi32(_mm256_permute2x128_si256(xy, xy, 0x11), c.Width()), xy);
    const __m128i ip = _mm256_castsi256_si128(i0);
    const V p = _mm256_i32gather_epi64(reinterpret_cast<const long long*>(c.Texels()), ip, 4);
    const V q =
        _mm256_i32gather_epi64(reinterpret_cast<const long long*>(c.NextRowTexels()), ip, 4);
    // Each pixel's two texels of a row in the lanes whose low bytes
    // Unpack8888 takes for lo.
    auto texels = [](V pair, int which) VD_INLINE_LAMBDA {
        const V t = _mm256_castps_si256(
            which ? _mm256_shuffle_ps(_mm256_castsi256_ps(pair), _mm256_castsi256_ps(pair), 0xdd)
                  : _mm256_shuffle_ps(_mm256_castsi256_ps(pair), _mm256_castsi256_ps(pair), 0x88));
        return _mm256_unpacklo_epi8(t, t);
    };
    const V spread = Load(k.spreadLo);
    const V wu = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(w, 0x50), spread);
    const V wv = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(w, 0xfa), spread);
    lo = Lerp16(Lerp16(texels(p, 0), texels(p, 1), wu), Lerp16(texels(q, 0), texels(q, 1), wu), wv);
    return true;
}

// Colours a Fill::Paired register of collected pixels (the first `n` of the
// four drawn, which the writes need not know: see ScatterHalf) as
// ShadeRegister does: the same operations at each pixel, on
// the lo register of the lo / hi layout alone, which holds all four.
// Direct: see SamplePaired; false when it is (nothing written).
template <bool Linear, bool Flat, bool Spec, bool Blend, bool KeepAlpha, bool FlatW, bool Direct,
          class Values>
VD_INLINE bool ShadePaired(const Values& c, V X, V Y, [[maybe_unused]] int n) {
    const PackedConstants& k = c.Constants();
    uint8_t* const base = c.base;
    const FastTriangle& t = c.Tri();
    const V rx = _mm256_sub_epi32(X, c.FirstX()), ry = _mm256_sub_epi32(Y, c.FirstY());
    const VF ex = _mm256_sub_ps(_mm256_cvtepi32_ps(X), c.Px0());
    const VF ey = _mm256_sub_ps(_mm256_cvtepi32_ps(Y), c.Py0());
    V tlo;
    if (!SamplePaired<Linear, Direct>(c, c.template PairedCoords<FlatW>(ex, ey), tlo))
        return false;
    V dlo, unused;
    if constexpr (Flat)
        c.Diffuse(X, ry, dlo, unused);
    else
        dlo = PairedChannels(k, t.diffuse, t.diffuseDx, t.diffuseDy, rx, ry);
    V lo, hi;
    ModulateTexture(KeepAlpha && c.AlphaFromTexture(), KeepAlpha && c.AlphaFromDiffuse(), tlo, tlo,
                    dlo, dlo, lo, hi);
    if constexpr (Spec) {
        const V slo = PairedChannels(k, t.specular, t.specularDx, t.specularDy, rx, ry);
        AddSpecularTo<KeepAlpha>(slo, slo, lo, hi);
    }
    const V off = _mm256_add_epi32(_mm256_mullo_epi32(ry, c.Pitch()), _mm256_slli_epi32(X, 2));
    if constexpr (Blend) {
        // The targets of pixels 0, 1 and 2, 3 in the lanes Unpack8888 takes
        // for lo (their alpha as read, see ShadeRegister).
        const V dst = _mm256_permute4x64_epi64(
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), off, 1), 0x50);
        V dlo2, dhi2;
        Unpack8888(dst, dlo2, dhi2);
        BlendByAlpha(k, dlo2, dlo2, lo, hi);
    }
    const V px =
        FixedAlpha<KeepAlpha, Blend>(c, To8888(lo, lo, Load(k.to8Scale), Load(k.to8Round)));
    ScatterPaired(base, off, px);
    return true;
}

// A call of 1 to 4 pixels (see ShadeRegisters) whose texture is not sampled
// the usual way, or where a pixel lies in its last column or row: with
// SampleStage's way, out of the usual case's function, which then makes
// no call (and needs no stack frame for one).
template <bool Linear, bool Flat, bool Spec, bool Blend, bool KeepAlpha>
[[gnu::noinline]] void ShadeFourStage(const FastTriangle& t, const int32_t* xs, const int32_t* ys,
                                      int count) {
    const ReadValues<Flat, Spec, KeepAlpha> c(t);
    V X, Y;
    LoadPixels<Fill::Paired>(c.Constants(), xs, ys, count, X, Y);
    ShadePaired<Linear, Flat, Spec, Blend, KeepAlpha, false, false>(c, X, Y, count);
}

// Colours a register of collected pixels at X, Y, the first `n` of them
// drawn (which the writes need not know: see ScatterHalf), held as F says
// (Whole, Partial or Half, see Fill), with the operations of a block:
// texture times diffuse, alpha from the texture or the diffuse colour,
// plus specular (Spec), blended by source alpha (Blend) or not, into a
// 32-bit target. FlatW: see MadeValues::Coords; Direct: see SamplePacked.
template <bool Linear, bool Spec, bool Blend, bool KeepAlpha, bool FlatW, bool Direct, Fill F,
          class Values>
VD_INLINE void ShadeRegister(const Values& c, V X, V Y, [[maybe_unused]] int n, bool lookForRuns) {
    constexpr bool Whole = F == Fill::Whole, Half = F == Fill::Half;
    uint8_t* const base = c.base;
    const V ry = _mm256_sub_epi32(Y, c.FirstY());
    // The colours and offsets first: ry is then not kept while the texture
    // is sampled.
    V dlo, dhi, slo = Zero(), shi = Zero();
    c.Diffuse(X, ry, dlo, dhi);
    if constexpr (Spec)
        c.Specular(X, ry, slo, shi);
    const V off = _mm256_add_epi32(_mm256_mullo_epi32(ry, c.Pitch()), _mm256_slli_epi32(X, 2));
    const VF ex = _mm256_sub_ps(_mm256_cvtepi32_ps(X), c.Px0());
    const VF ey = _mm256_sub_ps(_mm256_cvtepi32_ps(Y), c.Py0());
    // Every lane holds a collected pixel's coordinates: no masks.
    V tlo, thi;
    if constexpr (Half) {
        SampleHalf<Linear, Direct>(c, c.template HalfCoords<FlatW>(ex, ey), tlo);
    } else {
        VF u, v;
        c.template Coords<FlatW>(ex, ey, u, v);
        SamplePacked<Linear, F, Direct>(c, u, v, tlo, thi);
    }
    c.Spread(dlo, dhi);
    if constexpr (Spec)
        c.Spread(slo, shi);
    // With Half, "hi" repeats "lo": the same operations on the same values,
    // which the compiler makes once.
    if constexpr (Half) {
        thi = tlo;
        dhi = dlo;
        shi = slo;
    }
    V lo, hi;
    ModulateTexture(KeepAlpha && c.AlphaFromTexture(), KeepAlpha && c.AlphaFromDiffuse(), tlo, thi,
                    dlo, dhi, lo, hi);
    if constexpr (Spec)
        AddSpecularTo<KeepAlpha>(slo, shi, lo, hi);
    // The pixels made from the targets `dst` (with Blend: src * a + dst *
    // (1 - a), as a block blends; the lanes past the end read the first
    // pixel's target). The target's alpha is taken as read: it reaches only
    // the alpha made, which the fixed alpha (Opaque) replaces where the
    // target keeps none.
    auto pixels = [&](V dst) VD_INLINE_LAMBDA {
        if constexpr (Blend) {
            V dlo2, dhi2;
            Unpack8888(dst, dlo2, dhi2);
            BlendByAlpha(c.Constants(), dlo2, Half ? dlo2 : dhi2, lo, hi);
        }
        return FixedAlpha<KeepAlpha, Blend>(
            c, To8888(lo, hi, Load(c.Constants().to8Scale), Load(c.Constants().to8Round)));
    };
    int32_t at0, at4;
    if (Whole && lookForRuns && InRunsOfFour(off, at0, at4)) {
        // Two runs of four: read (with Blend) and written with 16-byte
        // accesses, in a path of their own.
        const V dst = Blend ? _mm256_inserti128_si256(
                                  _mm256_castsi128_si256(_mm_loadu_si128(
                                      reinterpret_cast<const __m128i*>(base + at0))),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at4)), 1)
                            : Zero();
        const V px = pixels(dst);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(base + at0), _mm256_castsi256_si128(px));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(base + at4), _mm256_extracti128_si256(px, 1));
        return;
    }
    const V px =
        pixels(Blend ? _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), off, 1) : Zero());
    if constexpr (Half)
        ScatterHalf(base, off, px);
    else
        ScatterEight(base, off, px);
}

// A call of 5 to 8 pixels (see ShadeRegisters) whose texture is not sampled
// the usual way: with SampleStage's way, out of the usual case's function.
template <bool Linear, bool Flat, bool Spec, bool Blend, bool KeepAlpha>
[[gnu::noinline]] void ShadePartStage(const FastTriangle& t, const int32_t* xs, const int32_t* ys,
                                      int count) {
    const ReadValues<Flat, Spec, KeepAlpha> c(t);
    V X, Y;
    LoadPixels<Fill::Partial>(c.Constants(), xs, ys, count, X, Y);
    ShadeRegister<Linear, Spec, Blend, KeepAlpha, false, false, Fill::Partial>(c, X, Y, count,
                                                                               false);
}

// Colours the first `count` pixels collected in xs and ys (see Rows), eight
// at a time (see ShadeRegister). One function per kind of triangle, so that
// what holds for the whole call costs nothing per register: a diffuse
// colour the same over the triangle (Flat: text, panels; unpacked once), a
// specular colour to add (Spec), translucency (Blend), whether the alpha
// made is used (KeepAlpha: blended or written to a target that keeps it;
// else the pixels' alpha is the target's fixed one whatever is made, and
// neither the choice of the alpha nor the diffuse colour's is made); and per size of
// call (see Call), so that a call of fewer pixels than a register holds
// needs neither a loop nor the frame of the larger paths. What the pipeline
// decides is known too: the texture sampled the usual way (Direct, see
// DirectTexture) and, with Blend, the alpha the product of both (Product, see
// MadeValues); only what depends on the triangle's planes (grey colours, w
// the same over it) is looked at here.
// How many pixels a call of ShadeRegisters colours: 1 to 4 (Four), 5 to 8
// (Partial: one register) or more (Many).
enum class Call { Four, Partial, Many };
template <bool Linear, bool Flat, bool Spec, bool Blend, bool KeepAlpha, bool Direct, bool Product,
          Call K>
[[gnu::noinline]] void ShadeRegisters(const FastTriangle& t, const int32_t* xs, const int32_t* ys,
                                      int count, bool lookForRuns) {
    // Point sampling takes SampleStage's way whatever the texture.
    constexpr bool Usual = Linear && Direct;
    V X, Y;
    if constexpr (K == Call::Four) {
        // Made for the call, its values broadcast where used, with Paired:
        // fewer operations, though more values to broadcast than a call of
        // whole registers has made.
        if constexpr (Usual) {
            const ReadValues<Flat, Spec, KeepAlpha> c(t);
            LoadPixels<Fill::Paired>(c.Constants(), xs, ys, count, X, Y);
            if (ShadePaired<Linear, Flat, Spec, Blend, KeepAlpha, false, true>(c, X, Y, count))
                [[likely]]
                return;
        }
        ShadeFourStage<Linear, Flat, Spec, Blend, KeepAlpha>(t, xs, ys, count);
    } else if constexpr (K == Call::Partial) {
        if constexpr (Usual) {
            // Grey colour planes: see the many-pixel calls.
            if constexpr (!Flat) {
                if (GreyPlane(t.diffuse, KeepAlpha) && (!Spec || GreyPlane(t.specular, false))) {
                    const ReadValues<Flat, Spec, KeepAlpha, true> c(t);
                    LoadPixels<Fill::Partial>(c.Constants(), xs, ys, count, X, Y);
                    ShadeRegister<Linear, Spec, Blend, KeepAlpha, false, true, Fill::Partial>(
                        c, X, Y, count, false);
                    return;
                }
            }
            const ReadValues<Flat, Spec, KeepAlpha> c(t);
            LoadPixels<Fill::Partial>(c.Constants(), xs, ys, count, X, Y);
            ShadeRegister<Linear, Spec, Blend, KeepAlpha, false, true, Fill::Partial>(c, X, Y,
                                                                                      count, false);
        } else {
            // SampleStage's way (and its calls) out of the function.
            ShadePartStage<Linear, Flat, Spec, Blend, KeepAlpha>(t, xs, ys, count);
        }
    } else {
        auto shade = [&]<bool FlatW, bool DirectTex>(const auto& c) VD_INLINE_LAMBDA {
            // Whole registers, with lookForRuns known in the loop.
            // (count > 8: at least one.)
            const int i = count & ~(kPackStep - 1);
            auto whole = [&]<bool Look>() VD_INLINE_LAMBDA {
                // Counted up from -i to 0 from the ends of the whole
                // registers: one add and its flags per register.
                const int32_t *xe = xs + i, *ye = ys + i;
                ptrdiff_t j = -ptrdiff_t(i);
                do {
                    ShadeRegister<Linear, Spec, Blend, KeepAlpha, FlatW, DirectTex, Fill::Whole>(
                        c, _mm256_loadu_si256(reinterpret_cast<const V*>(xe + j)),
                        _mm256_loadu_si256(reinterpret_cast<const V*>(ye + j)), kPackStep, Look);
                    j += kPackStep;
                } while (j != 0);
            };
            if (lookForRuns)
                whole.template operator()<true>();
            else
                whole.template operator()<false>();
            const int n = count - i;
            if (n > 4 && !Blend) {
                // The last eight pixels (count > 8 here) as a whole register:
                // those the last whole one coloured are written again with
                // the same values, as nothing is read from the target.
                ShadeRegister<Linear, Spec, Blend, KeepAlpha, FlatW, DirectTex, Fill::Whole>(
                    c, _mm256_loadu_si256(reinterpret_cast<const V*>(xs + count - kPackStep)),
                    _mm256_loadu_si256(reinterpret_cast<const V*>(ys + count - kPackStep)),
                    kPackStep, false);
            } else if (n > 4) {
                LoadLastPixels<Fill::Partial>(c.Constants(), xs + count, ys + count, n, X, Y);
                ShadeRegister<Linear, Spec, Blend, KeepAlpha, FlatW, DirectTex, Fill::Partial>(
                    c, X, Y, n, false);
            } else if (n > 0) {
                LoadLastPixels<Fill::Half>(c.Constants(), xs + count, ys + count, n, X, Y);
                ShadeRegister<Linear, Spec, Blend, KeepAlpha, FlatW, DirectTex, Fill::Half>(
                    c, X, Y, n, false);
            }
        };
        // With w the same over the triangle (drawings in screen space), its
        // reciprocal is made once. Held here, not in c, so that it is not
        // stored with c and read back.
        const bool flatW = t.w.dx == 0.0f && t.w.dy == 0.0f && t.w.a0 != 0.0f;
        // Grey colour planes (see Channels::Grey) with the usual texture
        // and w (the lit model): one channel made instead of three.
        if constexpr (!Flat && Usual) {
            if (!flatW && GreyPlane(t.diffuse, KeepAlpha) &&
                (!Spec || GreyPlane(t.specular, false))) {
                const MadeValues<Flat, Spec, KeepAlpha, true> c(t);
                shade.template operator()<false, true>(c);
                return;
            }
        }
        // Translucent with the alpha of both (text and panels): no choice
        // looked at per register.
        const MadeValues<Flat, Spec, KeepAlpha, false, Blend && Product> c(t);
        if (flatW)
            shade.template operator()<true, Usual>(c);
        else
            shade.template operator()<false, Usual>(c);
    }
}

// The kinds of colouring of collected pixels (see ShadeRegisters), as
// these bits. A blended triangle keeps its alpha whatever the target;
// Product counts only with Blend, and Direct only with linear filtering.
constexpr unsigned kShadeSpec = 1, kShadeFlat = 2, kShadeBlend = 4, kShadeTargetAlpha = 8,
                   kShadeProduct = 16, kShadeDirect = 32, kShadeKinds = 64;
// [kind][Call]: each kind's functions, by size of call. (Bits that do not
// count are left out, so that kinds that differ only in them share their
// functions.)
struct ShadeTable {
    ShadeFn fn[kShadeKinds][3];
};
template <bool Linear, unsigned B, Call K>
constexpr ShadeFn kShadeOfBits =
    &ShadeRegisters<Linear, (B & kShadeFlat) != 0, (B & kShadeSpec) != 0, (B & kShadeBlend) != 0,
                    (B & (kShadeBlend | kShadeTargetAlpha)) != 0, Linear && (B & kShadeDirect) != 0,
                    (B & kShadeBlend) != 0 && (B & kShadeProduct) != 0, K>;
template <bool Linear, size_t... B> constexpr ShadeTable MakeShadeTable(std::index_sequence<B...>) {
    return {{{kShadeOfBits<Linear, B, Call::Four>, kShadeOfBits<Linear, B, Call::Partial>,
              kShadeOfBits<Linear, B, Call::Many>}...}};
}
template <bool Linear>
constexpr ShadeTable kShadeTable = MakeShadeTable<Linear>(std::make_index_sequence<kShadeKinds>());

// Gives the pipeline the functions of each kind of triangle it may draw
// (see Pipeline::shade): what the pipeline decides is looked up once here.
void PickShade(Pipeline& p) {
    const bool product = p.blend && !p.alphaFromTexture && !p.alphaFromDiffuse;
    const unsigned pipe = (p.blend ? kShadeBlend : 0) | (p.targetAlpha ? kShadeTargetAlpha : 0) |
                          (product ? kShadeProduct : 0) |
                          (DirectTexture(p.tex[0]) ? kShadeDirect : 0);
    for (unsigned flat = 0; flat < 2; ++flat)
        for (unsigned specular = 0; specular < 2; ++specular) {
            const unsigned kind =
                pipe | (flat ? kShadeFlat : 0) | (specular && p.specular ? kShadeSpec : 0);
            p.shade[0][flat][specular] = kShadeTable<false>.fn[kind];
            p.shade[1][flat][specular] = kShadeTable<true>.fn[kind];
        }
}

// Colours the first `count` pixels collected in xs and ys with the
// ShadeRegisters for the triangle and the size of the call. Where the
// adjacent pixels of whole blocks may be found (lookForRuns), they are
// read and written with plain 16-byte accesses.
template <bool Linear>
[[gnu::noinline]] void ShadePacked(const FastTriangle& t, const int32_t* xs, const int32_t* ys,
                                   int count, bool lookForRuns) {
    // (A call of no pixels, tested last, draws nothing.)
    auto call = [&](const ShadeFn* fns) VD_INLINE_LAMBDA {
        if (count > kPackStep)
            fns[int(Call::Many)](t, xs, ys, count, lookForRuns);
        else if (count > 4)
            fns[int(Call::Partial)](t, xs, ys, count, lookForRuns);
        else if (count > 0)
            fns[int(Call::Four)](t, xs, ys, count, lookForRuns);
    };
    const auto& kinds = t.pipe->shade[Linear];
    if (FlatDiffuse(t))
        call(kinds[1][t.spec ? 1 : 0]);
    else
        call(kinds[0][t.spec ? 1 : 0]);
}
#else
// With AVX-512 the collected pixels are coloured sixteen at a time, with
// the same operations as a block's on registers twice as wide: "lo" holds
// pixels 0, 1, 4, 5, 8, 9, 12, 13 and "hi" pixels 2, 3, 6, 7, 10, 11, 14,
// 15 (the byte-unpack order, as in a block).
constexpr int kPackStep = 16;

// GCC's 512-bit intrinsics start their results from an "undefined" value,
// which its uninitialised-use check reports once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

using W = __m512i;
using WF = __m512;

VD_INLINE W WSet1(int32_t v) {
    return _mm512_set1_epi32(v);
}
VD_INLINE W WOnes() {
    return _mm512_set1_epi32(-1);
}

// See ChannelsAt.
// The channels are written out one by one, not in a loop over an array,
// which the compiler keeps in memory.
VD_INLINE void WChannelsAt(const uint32_t* base, const uint32_t* dx, const uint32_t* dy, W rx, W ry,
                           W& lo, W& hi) {
    auto channel = [&](int k) VD_INLINE_LAMBDA {
        return _mm512_srai_epi32(
            _mm512_add_epi32(WSet1(int32_t(base[k])),
                             _mm512_add_epi32(_mm512_mullo_epi32(WSet1(int32_t(dx[k])), rx),
                                              _mm512_mullo_epi32(WSet1(int32_t(dy[k])), ry))),
            8);
    };
    const W br = _mm512_packus_epi32(channel(0), channel(2)),
            ga = _mm512_packus_epi32(channel(1), channel(3));
    const W bg = _mm512_unpacklo_epi16(br, ga), ra = _mm512_unpackhi_epi16(br, ga);
    lo = _mm512_unpacklo_epi32(bg, ra);
    hi = _mm512_unpackhi_epi32(bg, ra);
}

VD_INLINE void WUnpack8888(W px, W& lo, W& hi) {
    lo = _mm512_unpacklo_epi8(px, px);
    hi = _mm512_unpackhi_epi8(px, px);
}
VD_INLINE W WLerp16(W a, W b, W w) {
    const W nw = _mm512_xor_si512(w, WOnes());
    return _mm512_add_epi16(_mm512_mulhi_epu16(a, nw), _mm512_mulhi_epu16(b, w));
}
VD_INLINE void WSpread16(W w16, W& lo, W& hi) {
    const W toLo =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5));
    const W toHi = _mm512_broadcast_i32x4(
        _mm_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13));
    lo = _mm512_shuffle_epi8(w16, toLo);
    hi = _mm512_shuffle_epi8(w16, toHi);
}
VD_INLINE W WTo8(W x) {
    const W m = _mm512_set1_epi16(int16_t(0xff00));
    const W r = _mm512_set1_epi16(128 + kTruncationBias);
    return _mm512_srli_epi16(_mm512_add_epi16(_mm512_mulhi_epu16(x, m), r), 8);
}
VD_INLINE W WTo8888(W lo, W hi) {
    return _mm512_packus_epi16(WTo8(lo), WTo8(hi));
}

[[gnu::noinline]] W WAddressScalar(W i, int32_t n, uint32_t mode) {
    alignas(64) int32_t v[16];
    _mm512_store_si512(v, i);
    for (int j = 0; j < 16; ++j)
        v[j] = Address(v[j], n, mode);
    return _mm512_load_si512(v);
}
// See AddressXY.
VD_INLINE void WAddressXY(const StageTexture& t, W& x, W& y) {
    if (t.wrapOnly) {
        x = _mm512_and_si512(x, WSet1(t.maskU));
        y = _mm512_and_si512(y, WSet1(t.maskV));
    } else if (t.scalar) {
        x = WAddressScalar(x, t.width, t.modeU);
        y = WAddressScalar(y, t.height, t.modeV);
    } else {
        const W zero = _mm512_setzero_si512();
        x = _mm512_min_epi32(_mm512_max_epi32(_mm512_and_si512(x, WSet1(t.maskU)), zero),
                             WSet1(t.hiU));
        y = _mm512_min_epi32(_mm512_max_epi32(_mm512_and_si512(y, WSet1(t.maskV)), zero),
                             WSet1(t.hiV));
    }
}
VD_INLINE WF WClampCoord(WF f) {
    return _mm512_min_ps(_mm512_max_ps(f, _mm512_set1_ps(-kTexCoordLimit)),
                         _mm512_set1_ps(kTexCoordLimit));
}
VD_INLINE WF WFloor(WF f) {
    return _mm512_roundscale_ps(f, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}
// The integer WFloor(f) converts to, in one conversion rounding down (the
// coordinates are clamped, so every value converts exactly).
VD_INLINE W WFloorToInt(WF f) {
    return _mm512_cvt_roundps_epi32(f, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// See SampleStage. With `nearby`, the lanes' texels are looked for in one
// place or within a few of each other, as in drawings in screen space (text,
// panels), and then read without gathers; elsewhere (a model in
// perspective) those checks seldom pay for themselves.
VD_INLINE void WSampleStage(const StageTexture& t, bool linear, WF u, WF v, __mmask16 live,
                            bool nearby, W& lo, W& hi) {
    if (!t.texels) {
        lo = hi = WOnes();
        return;
    }
    const int* base = reinterpret_cast<const int*>(t.texels);
    if (!linear) {
        const WF fu = WClampCoord(_mm512_mul_ps(u, _mm512_set1_ps(t.fwidth)));
        const WF fv = WClampCoord(_mm512_mul_ps(v, _mm512_set1_ps(t.fheight)));
        W x = WFloorToInt(fu), y = WFloorToInt(fv);
        WAddressXY(t, x, y);
        const W off = _mm512_add_epi32(_mm512_mullo_epi32(y, WSet1(t.width)), x);
        WUnpack8888(_mm512_i32gather_epi32(off, base, 4), lo, hi);
        return;
    }
    const WF half = _mm512_set1_ps(0.5f);
    const WF fu = WClampCoord(_mm512_sub_ps(_mm512_mul_ps(u, _mm512_set1_ps(t.fwidth)), half));
    const WF fv = WClampCoord(_mm512_sub_ps(_mm512_mul_ps(v, _mm512_set1_ps(t.fheight)), half));
    const WF flu = WFloor(fu), flv = WFloor(fv);
    const WF k = _mm512_set1_ps(65536.0f);
    const W wu = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_sub_ps(fu, flu), k));
    const W wv = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_sub_ps(fv, flv), k));
    W x0 = WFloorToInt(fu), y0 = WFloorToInt(fv);
    W x1 = _mm512_add_epi32(x0, WSet1(1)), y1 = _mm512_add_epi32(y0, WSet1(1));
    WAddressXY(t, x0, y0);
    WAddressXY(t, x1, y1);
    // A power-of-two width (the usual one) makes the rows' starts a shift
    // away, shorter than a multiply on the way to the texel reads.
    W row0, row1;
    if ((t.width & (t.width - 1)) == 0) {
        const __m128i shift = _mm_cvtsi32_si128(std::countr_zero(uint32_t(t.width)));
        row0 = _mm512_sll_epi32(y0, shift);
        row1 = _mm512_sll_epi32(y1, shift);
    } else {
        row0 = _mm512_mullo_epi32(y0, WSet1(t.width));
        row1 = _mm512_mullo_epi32(y1, WSet1(t.width));
    }
    const W i0 = _mm512_add_epi32(row0, x0), i1 = _mm512_add_epi32(row1, x0);
    W a0, a1, b0, b1, c0, c1, d0, d1;
    if (_mm512_cmpeq_epi32_mask(x1, _mm512_add_epi32(x0, WSet1(1))) == 0xffff) {
        // As in SampleStage: one 64-bit fetch reads both texels of a row;
        // pixels 0, 1, 4, 5, 8, 9, 12, 13 and the others are fetched apart so
        // that one shuffle of the two results puts them back in order.
        const W order = _mm512_setr_epi32(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
        const auto* pairs = reinterpret_cast<const long long*>(t.texels);
        const __mmask16 liveOrdered =
            _mm512_movepi32_mask(_mm512_permutexvar_epi32(order, _mm512_movm_epi32(live)));
        const __mmask8 liveP = __mmask8(liveOrdered), liveQ = __mmask8(liveOrdered >> 8);
        // With no live lane past the eighth (a call of at most eight
        // pixels), one fetch of eight pairs in pixel order reads them all.
        const bool eight = (live >> 8) == 0;
        auto row = [&](W index, W& first, W& second) {
            if (eight) {
                const W g = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), __mmask8(live),
                                                        _mm512_castsi512_si256(index), pairs, 4);
                first = _mm512_zextsi256_si512(_mm512_cvtepi64_epi32(g));
                second = _mm512_zextsi256_si512(_mm512_cvtepi64_epi32(_mm512_srli_epi64(g, 32)));
                return;
            }
            const W ix = _mm512_permutexvar_epi32(order, index);
            const WF p = _mm512_castsi512_ps(_mm512_mask_i32gather_epi64(
                _mm512_setzero_si512(), liveP, _mm512_castsi512_si256(ix), pairs, 4));
            const WF q = _mm512_castsi512_ps(_mm512_mask_i32gather_epi64(
                _mm512_setzero_si512(), liveQ, _mm512_extracti64x4_epi64(ix, 1), pairs, 4));
            first = _mm512_castps_si512(_mm512_shuffle_ps(p, q, 0x88));
            second = _mm512_castps_si512(_mm512_shuffle_ps(p, q, 0xdd));
        };
        W ta, tb, tc, td;
        const W lane0 = _mm512_setzero_si512();
        if (!nearby) {
            row(i0, ta, tb);
            row(i1, tc, td);
        } else if ((_mm512_cmpeq_epi32_mask(i0, _mm512_permutexvar_epi32(lane0, i0)) &
                    _mm512_cmpeq_epi32_mask(i1, _mm512_permutexvar_epi32(lane0, i1))) == 0xffff) {
            // Every lane reads the same four texels (a magnified texture,
            // such as a panel stretched over many pixels): read them once.
            const uint32_t* texels = t.texels;
            const int32_t j0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(i0));
            const int32_t j1 = _mm_cvtsi128_si32(_mm512_castsi512_si128(i1));
            ta = WSet1(int32_t(texels[j0]));
            tb = WSet1(int32_t(texels[j0 + 1]));
            tc = WSet1(int32_t(texels[j1]));
            td = WSet1(int32_t(texels[j1 + 1]));
        } else {
            // Where the lanes of each half (a row of a block, mostly) read
            // texels within sixteen of its first lane's, as a texture drawn
            // about one texel to a pixel does (text), one load of those
            // sixteen texels and two permutes replace a gather.
            const W firstOfHalf = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8);
            const W halfOffset =
                _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 16, 16, 16, 16, 16, 16, 16, 16);
            const int32_t texelCount = t.width * t.height;
            auto window = [&](W index, W& first, W& second) {
                const W d = _mm512_sub_epi32(index, _mm512_permutexvar_epi32(firstOfHalf, index));
                if (_mm512_mask_cmple_epu32_mask(live, d, WSet1(14)) != live) {
                    row(index, first, second);
                    return;
                }
                const int32_t r0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(index));
                const int32_t r8 = _mm_cvtsi128_si32(_mm512_extracti32x4_epi32(index, 2));
                // Texels past the end of the texture are not read.
                auto upTo16 = [&](int32_t r) {
                    const int32_t left = texelCount - r;
                    return left >= 16 ? __mmask16(0xffff) : __mmask16((1u << left) - 1);
                };
                const W lowHalf = _mm512_maskz_loadu_epi32(upTo16(r0), t.texels + r0);
                const W highHalf = _mm512_maskz_loadu_epi32(upTo16(r8), t.texels + r8);
                const W at = _mm512_add_epi32(d, halfOffset);
                first = _mm512_permutex2var_epi32(lowHalf, at, highHalf);
                second =
                    _mm512_permutex2var_epi32(lowHalf, _mm512_add_epi32(at, WSet1(1)), highHalf);
            };
            window(i0, ta, tb);
            window(i1, tc, td);
        }
        WUnpack8888(ta, a0, a1);
        WUnpack8888(tb, b0, b1);
        WUnpack8888(tc, c0, c1);
        WUnpack8888(td, d0, d1);
    } else {
        WUnpack8888(_mm512_i32gather_epi32(i0, base, 4), a0, a1);
        WUnpack8888(_mm512_i32gather_epi32(_mm512_add_epi32(row0, x1), base, 4), b0, b1);
        WUnpack8888(_mm512_i32gather_epi32(i1, base, 4), c0, c1);
        WUnpack8888(_mm512_i32gather_epi32(_mm512_add_epi32(row1, x1), base, 4), d0, d1);
    }
    W wu0, wu1, wv0, wv1;
    WSpread16(wu, wu0, wu1);
    WSpread16(wv, wv0, wv1);
    lo = WLerp16(WLerp16(a0, b0, wu0), WLerp16(c0, d0, wu0), wv0);
    hi = WLerp16(WLerp16(a1, b1, wu1), WLerp16(c1, d1, wu1), wv1);
}

// Colours the first `count` pixels collected in xs and ys (see Rows),
// sixteen at a time, with the operations of a block: texture times diffuse,
// alpha from the texture or the diffuse colour, plus specular, blended by
// source alpha or not, into a 32-bit target. With Blocks, xs and ys hold
// instead the top-left pixels of `count` whole blocks of eight pixels by two
// rows (see RowsPacked16), one register each, read and written row by row.
//
// With Pair, the pixels belong to t or to b, two triangles with the same
// rows, columns, depth and colour planes (see PairPacked16): `sel` tells
// which, per pixel (all ones: b) or, with Blocks, per block (a lane mask),
// and each pixel takes its own triangle's texture-coordinate planes.
template <bool Linear, bool Blocks, bool Pair>
[[gnu::noinline]] void ShadePackedOf(const FastTriangle& t, const FastTriangle& b,
                                     const int32_t* xs, const int32_t* ys, const int32_t* sel,
                                     int count, bool lookForRuns) {
    const Pipeline& p = *t.pipe;
    uint8_t* const base = p.colourBits + size_t(t.y0) * size_t(p.colourPitch);
    // With w the same over the triangle (drawings in screen space), its
    // reciprocal is made once.
    const bool flatW = t.w.dx == 0.0f && t.w.dy == 0.0f && t.w.a0 != 0.0f &&
                       (!Pair || (b.w.dx == 0.0f && b.w.dy == 0.0f && b.w.a0 != 0.0f));
    WF qFlatA = _mm512_setzero_ps(), qFlatB = _mm512_setzero_ps();
    if (flatW) {
        qFlatA = _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_set1_ps(t.w.a0));
        qFlatB = Pair ? _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_set1_ps(b.w.a0)) : qFlatA;
    }
    const bool flat = FlatDiffuse(t);
    W flatLo = _mm512_setzero_si512(), flatHi = _mm512_setzero_si512();
    if (flat)
        WChannelsAt(t.diffuse, t.diffuseDx, t.diffuseDy, _mm512_setzero_si512(),
                    _mm512_setzero_si512(), flatLo, flatHi);
    const __mmask32 alphaWords = 0x88888888u;
    const W blockX = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
    const W blockY = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    for (int i = 0; i < count; i += Blocks ? 1 : 16) {
        __mmask16 live = 0xffff, fromB = 0;
        W X, Y;
        uint8_t* blockRow = nullptr; // With Blocks: the block's first pixel
        if constexpr (Blocks) {
            X = _mm512_add_epi32(WSet1(xs[i]), blockX);
            Y = _mm512_add_epi32(WSet1(ys[i]), blockY);
            blockRow = base + size_t(ys[i] - t.y0) * size_t(p.colourPitch) + 4 * size_t(xs[i]);
            if constexpr (Pair)
                fromB = __mmask16(sel[i]);
        } else {
            const int n = count - i;
            live = n >= 16 ? __mmask16(0xffff) : __mmask16((1u << n) - 1);
            // Lanes past the end repeat the first pixel (and write nothing):
            // the live lanes are loaded over the first pixel broadcast.
            X = _mm512_mask_loadu_epi32(WSet1(xs[i]), live, xs + i);
            Y = _mm512_mask_loadu_epi32(WSet1(ys[i]), live, ys + i);
            if constexpr (Pair)
                fromB = _mm512_movepi32_mask(_mm512_mask_loadu_epi32(WSet1(sel[i]), live, sel + i));
        }
        // Each pixel's own triangle's planes (broadcast straight from the
        // triangles, not kept in an array that would live in memory).
        auto plane = [&](float ofT, float ofB) VD_INLINE_LAMBDA {
            if constexpr (Pair)
                return _mm512_mask_blend_ps(fromB, _mm512_set1_ps(ofT), _mm512_set1_ps(ofB));
            else
                return _mm512_set1_ps(ofT);
        };
        const WF px0 = plane(t.w.x0, b.w.x0), py0 = plane(t.w.y0, b.w.y0);
        const WF w0 = plane(t.w.a0, b.w.a0), wdx = plane(t.w.dx, b.w.dx),
                 wdy = plane(t.w.dy, b.w.dy);
        const WF s0 = plane(t.s.a0, b.s.a0), sdx = plane(t.s.dx, b.s.dx),
                 sdy = plane(t.s.dy, b.s.dy);
        const WF t0 = plane(t.t.a0, b.t.a0), tdx = plane(t.t.dx, b.t.dx),
                 tdy = plane(t.t.dy, b.t.dy);
        const WF qFlat = Pair ? _mm512_mask_blend_ps(fromB, qFlatA, qFlatB) : qFlatA;
        const W rx = _mm512_sub_epi32(X, WSet1(t.x0)), ry = _mm512_sub_epi32(Y, WSet1(t.y0));
        W dlo = flatLo, dhi = flatHi, slo = _mm512_setzero_si512(), shi = _mm512_setzero_si512();
        if (!flat)
            WChannelsAt(t.diffuse, t.diffuseDx, t.diffuseDy, rx, ry, dlo, dhi);
        if (t.spec)
            WChannelsAt(t.specular, t.specularDx, t.specularDy, rx, ry, slo, shi);
        const WF ex = _mm512_sub_ps(_mm512_cvtepi32_ps(X), px0);
        const WF ey = _mm512_sub_ps(_mm512_cvtepi32_ps(Y), py0);
        const WF q = flatW
                         ? qFlat
                         : _mm512_div_ps(_mm512_set1_ps(1.0f),
                                         _mm512_add_ps(w0, _mm512_add_ps(_mm512_mul_ps(wdx, ex),
                                                                         _mm512_mul_ps(wdy, ey))));
        const WF u = _mm512_mul_ps(
            _mm512_add_ps(s0, _mm512_add_ps(_mm512_mul_ps(sdx, ex), _mm512_mul_ps(sdy, ey))), q);
        const WF v = _mm512_mul_ps(
            _mm512_add_ps(t0, _mm512_add_ps(_mm512_mul_ps(tdx, ex), _mm512_mul_ps(tdy, ey))), q);
        W tlo, thi;
        WSampleStage(p.tex[0], Linear, u, v, live, flatW, tlo, thi);
        W lo = _mm512_mulhi_epu16(tlo, dlo), hi = _mm512_mulhi_epu16(thi, dhi);
        if (p.alphaFromTexture) {
            lo = _mm512_mask_blend_epi16(alphaWords, lo, tlo);
            hi = _mm512_mask_blend_epi16(alphaWords, hi, thi);
        } else if (p.alphaFromDiffuse) {
            lo = _mm512_mask_blend_epi16(alphaWords, lo, dlo);
            hi = _mm512_mask_blend_epi16(alphaWords, hi, dhi);
        }
        if (t.spec && p.specular) {
            const W cm = _mm512_set1_epi64(0x0000ffffffffffffll);
            lo = _mm512_adds_epu16(lo, _mm512_and_si512(slo, cm));
            hi = _mm512_adds_epu16(hi, _mm512_and_si512(shi, cm));
        }
        const W off =
            _mm512_add_epi32(_mm512_mullo_epi32(ry, WSet1(p.colourPitch)), _mm512_slli_epi32(X, 2));
        // Four runs of four neighbouring pixels (see InRunsOfFour) are read
        // and written with plain 16-byte accesses.
        alignas(64) int32_t at[16];
        bool runs = false;
        if (!Blocks && lookForRuns && live == 0xffff) {
            const W starts = _mm512_permutexvar_epi32(
                _mm512_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12), off);
            const W four = _mm512_add_epi32(
                starts, _mm512_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12));
            runs = _mm512_cmpeq_epi32_mask(off, four) == 0xffff;
            _mm512_store_si512(at, off);
        }
        auto runAt = [&](int k) { return reinterpret_cast<__m128i*>(base + at[4 * k]); };
        const W opaque = WSet1(int32_t(0xff000000u));
        if (p.blend) {
            // src * a + dst * (1 - a), as a block blends.
            W dst;
            if (Blocks) {
                dst = _mm512_inserti64x4(
                    _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<V*>(blockRow))),
                    _mm256_loadu_si256(reinterpret_cast<V*>(blockRow + p.colourPitch)), 1);
            } else if (runs) {
                const __m256i d01 =
                    _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(runAt(0))),
                                            _mm_loadu_si128(runAt(1)), 1);
                const __m256i d23 =
                    _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(runAt(2))),
                                            _mm_loadu_si128(runAt(3)), 1);
                dst = _mm512_inserti64x4(_mm512_castsi256_si512(d01), d23, 1);
            } else {
                dst = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, off, base, 1);
            }
            if (!p.targetAlpha)
                dst = _mm512_or_si512(dst, opaque);
            W dlo2, dhi2;
            WUnpack8888(dst, dlo2, dhi2);
            const W al = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(lo, 0xff), 0xff);
            const W ah = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(hi, 0xff), 0xff);
            lo = _mm512_adds_epu16(_mm512_mulhi_epu16(lo, al),
                                   _mm512_mulhi_epu16(dlo2, _mm512_xor_si512(al, WOnes())));
            hi = _mm512_adds_epu16(_mm512_mulhi_epu16(hi, ah),
                                   _mm512_mulhi_epu16(dhi2, _mm512_xor_si512(ah, WOnes())));
        }
        W px = WTo8888(lo, hi);
        if (!p.targetAlpha)
            px = _mm512_or_si512(px, opaque);
        if (Blocks) {
            _mm256_storeu_si256(reinterpret_cast<V*>(blockRow), _mm512_castsi512_si256(px));
            _mm256_storeu_si256(reinterpret_cast<V*>(blockRow + p.colourPitch),
                                _mm512_extracti64x4_epi64(px, 1));
        } else if (runs) {
            _mm_storeu_si128(runAt(0), _mm512_castsi512_si128(px));
            _mm_storeu_si128(runAt(1), _mm512_extracti32x4_epi32(px, 1));
            _mm_storeu_si128(runAt(2), _mm512_extracti32x4_epi32(px, 2));
            _mm_storeu_si128(runAt(3), _mm512_extracti32x4_epi32(px, 3));
        } else if ((live >> 8) == 0) {
            // At most eight pixels: a narrower store, cheaper per call.
            _mm256_mask_i32scatter_epi32(base, __mmask8(live), _mm512_castsi512_si256(off),
                                         _mm512_castsi512_si256(px), 1);
        } else {
            _mm512_mask_i32scatter_epi32(base, live, off, px, 1);
        }
    }
}
// Colours the pixels of one triangle (see ShadePackedOf).
template <bool Linear, bool Blocks = false>
VD_INLINE void ShadePacked(const FastTriangle& t, const int32_t* xs, const int32_t* ys, int count,
                           bool lookForRuns) {
    ShadePackedOf<Linear, Blocks, false>(t, t, xs, ys, nullptr, count, lookForRuns);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Colours the whole registers' worth of the `packed` pixels collected in xs
// and ys and moves the rest (fewer than kPackStep) to the front; returns
// how many are left.
template <bool Linear>
VD_INLINE int ShadeWholeRegisters(const FastTriangle& t, int32_t* xs, int32_t* ys, int packed,
                                  bool lookForRuns) {
    const int whole = packed & ~(kPackStep - 1);
    ShadePacked<Linear>(t, xs, ys, whole, lookForRuns);
    for (int j = whole; j < packed; ++j) {
        xs[j - whole] = xs[j];
        ys[j - whole] = ys[j];
    }
    return packed - whole;
}

#ifdef __AVX512BW__
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// A packing draw's rows (see Rows) for triangles whose edge values fit 32
// bits, in blocks of eight pixels by two rows: lanes 0-7 are pixels x .. x +
// 7 of row y, lanes 8-15 the same pixels of row y + 1. The blocks test and
// write depth as RowsOf's do, with masked loads and stores where a block
// reaches past the end of the rows, and collect the pixels that pass.
//
// With Pair, the pixels of t and of b, two triangles with the same rows,
// columns and depth plane whose pixels never meet (see PairPacked16), are
// collected in the same pass, each marked with the triangle it belongs to.
template <ZKind ZK, bool Linear, bool Pair>
void RowsPacked16Of(const FastTriangle& t, const FastTriangle& b, int32_t yBegin, int32_t yEnd) {
    const Pipeline& p = *t.pipe;
    constexpr int zb = DepthBytes<ZK>();
    yBegin = yBegin > t.y0 ? yBegin : t.y0;
    yEnd = yEnd < t.y1 ? yEnd : t.y1;
    if (yBegin >= yEnd)
        return;
    const int32_t width = t.x1 - t.x0;
    const W laneX = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
    const W laneY = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    auto laneOffsets = [&](uint32_t dx, uint32_t dy) {
        return _mm512_add_epi32(_mm512_mullo_epi32(laneX, WSet1(int32_t(dx))),
                                _mm512_mullo_epi32(laneY, WSet1(int32_t(dy))));
    };

    // Edge functions: each edge's value at column x0 of the first row of the
    // current pair, in 64 bits; the block's values in 32 (see EdgeStepper).
    // With Pair, edges 3 to 5 are b's.
    constexpr int kEdges = Pair ? 6 : 3;
    int64_t row[kEdges];
    int32_t a[kEdges];
    W off[kEdges], step[kEdges];
    for (int k = 0; k < kEdges; ++k) {
        const FastTriangle& o = k < 3 ? t : b;
        const int j = k % 3;
        row[k] = o.e[j] + o.eb[j] * int64_t(yBegin - t.y0);
        a[k] = int32_t(o.ea[j]);
        off[k] = laneOffsets(uint32_t(o.ea[j]), uint32_t(o.eb[j]));
        step[k] = WSet1(8 * a[k]);
    }
    const bool findSpans = width > 16;
    SpanFinder spans, spansB;
    if (findSpans) {
        spans.Init(t);
        if constexpr (Pair)
            spansB.Init(b);
    }

    uint32_t zRow = t.z + t.zdy * uint32_t(yBegin - t.y0);
    const W zLane = laneOffsets(t.zdx, t.zdy);
    const uint32_t zStep8 = 8u * t.zdx, zStepRows = 2u * t.zdy;
    const W zMax = WSet1(p.zMax), zRound = WSet1(p.zRound);
    const __m128i zDown = _mm_cvtsi32_si128(p.zBits <= 30 ? int(30 - p.zBits) : 0);
    const __m128i zUp = _mm_cvtsi32_si128(p.zBits > 30 ? int(p.zBits - 30) : 0);
    const __m128i zRep = _mm_cvtsi32_si128(p.zBits > 30 ? int(60 - p.zBits) : 32);
    const __m128i zShift = _mm_cvtsi32_si128(int(p.zShift));
    const W zSign = WSet1(p.zUnsigned ? int32_t(0x80000000u) : 0);
    const W zMaskV = WSet1(int32_t(p.zMask)), zKeep = WSet1(int32_t(~p.zMask));
    const __mmask16 zLess = p.zLess ? 0xffff : 0, zEqual = p.zEqual ? 0xffff : 0,
                    zGreater = p.zGreater ? 0xffff : 0;
    const bool zLessEqual = p.zLess && p.zEqual && !p.zGreater;
    const bool zAlwaysWhole = p.zLess && p.zEqual && p.zGreater && p.zWhole;

    constexpr int kPackLimit = 256;
    alignas(64) int32_t packX[kPackLimit + 16], packY[kPackLimit + 16];
    // With Pair: per collected pixel, all ones when it is b's.
    alignas(64) int32_t packB[Pair ? kPackLimit + 16 : 1];
    int packed = 0;
    // Whole blocks are kept apart, by their first pixels, and coloured one
    // register each, the target read and written without gathers and
    // scatters.
    constexpr int kBlockLimit = 64;
    int32_t fullX[kBlockLimit], fullY[kBlockLimit];
    int32_t fullB[Pair ? kBlockLimit : 1]; // with Pair: the lanes that are b's
    int full = 0;
    auto shadeBlocks = [&] {
        ShadePackedOf<Linear, true, Pair>(t, b, fullX, fullY, fullB, full, false);
        full = 0;
    };
    // Colours the whole registers' worth of collected pixels and moves the
    // rest to the front.
    auto shadeCollected = [&](bool all) {
        const int n = all ? packed : packed & ~(kPackStep - 1);
        ShadePackedOf<Linear, false, Pair>(t, b, packX, packY, packB, n, false);
        for (int j = n; j < packed; ++j) {
            packX[j - n] = packX[j];
            packY[j - n] = packY[j];
            if constexpr (Pair)
                packB[j - n] = packB[j];
        }
        packed -= n;
    };

    for (int32_t y = yBegin; y < yEnd; y += 2) {
        const bool second = y + 1 < yEnd;
        const __mmask16 rowsLanes = second ? 0xffff : 0x00ff;
        uint8_t* zRow0 = zb ? p.depthBits + size_t(y) * size_t(p.depthPitch) : nullptr;
        uint8_t* zRow1 = zb && second ? zRow0 + p.depthPitch : zRow0;

        int32_t first = 0, end = width;
        if (findSpans) {
            spans.Columns(t, row, second, width, first, end);
            if constexpr (Pair) {
                int32_t firstB = 0, endB = width;
                spansB.Columns(b, row + 3, second, width, firstB, endB);
                if (firstB < endB) {
                    first = first < end && first < firstB ? first : firstB;
                    end = end > endB ? end : endB;
                }
            }
        }

        if (first < end) {
            W cur[kEdges];
#pragma GCC unroll 6
            for (int k = 0; k < kEdges; ++k)
                cur[k] = _mm512_add_epi32(WSet1(int32_t(row[k]) + a[k] * first), off[k]);
            uint32_t zBlock = zRow + t.zdx * uint32_t(first);
            const W yLanes = _mm512_add_epi32(WSet1(y), laneY);
            for (int32_t x = t.x0 + first; x < t.x0 + end; x += 8) {
                const __mmask16 lanes = rowsLanes & _mm512_cmpgt_epi32_mask(WSet1(t.x1 - x), laneX);
                __mmask16 mask =
                    _mm512_cmpgt_epi32_mask(
                        _mm512_or_si512(cur[0], _mm512_or_si512(cur[1], cur[2])), WOnes()) &
                    lanes;
                __mmask16 ofB = 0;
                if constexpr (Pair) {
                    ofB = _mm512_cmpgt_epi32_mask(
                              _mm512_or_si512(cur[3], _mm512_or_si512(cur[4], cur[5])), WOnes()) &
                          lanes;
                    mask |= ofB;
                }
                const uint32_t zHere = zBlock;
#pragma GCC unroll 6
                for (int k = 0; k < kEdges; ++k)
                    cur[k] = _mm512_add_epi32(cur[k], step[k]);
                zBlock += zStep8;

                if constexpr (ZK != ZKind::None) {
                    uint8_t* zp0 = zRow0 + size_t(x) * zb;
                    uint8_t* zp1 = zRow1 + size_t(x) * zb;
                    // Lanes within the rows (x < rowLimit, so at least one).
                    const int avail = p.rowLimit - x;
                    const __mmask16 inRow =
                        avail >= 8 ? __mmask16(0xffff) : __mmask16(((1u << avail) - 1) * 0x0101u);
                    W d = _mm512_add_epi32(WSet1(int32_t(zHere)), zLane);
                    d = _mm512_min_epi32(_mm512_max_epi32(d, _mm512_setzero_si512()), zMax);
                    W zNew;
                    if (p.zBits <= 30)
                        zNew = _mm512_srl_epi32(_mm512_add_epi32(d, zRound), zDown);
                    else
                        zNew = _mm512_or_si512(_mm512_sll_epi32(d, zUp), _mm512_srl_epi32(d, zRep));
                    W zWords = _mm512_setzero_si512();
                    if (!zAlwaysWhole) {
                        if constexpr (ZK == ZKind::Z16) {
                            const __m128i r0 = _mm_maskz_loadu_epi16(__mmask8(inRow), zp0);
                            const __m128i r1 = _mm_maskz_loadu_epi16(__mmask8(inRow >> 8), zp1);
                            zWords = _mm512_cvtepu16_epi32(
                                _mm256_inserti128_si256(_mm256_castsi128_si256(r0), r1, 1));
                        } else {
                            const __m256i r0 = _mm256_maskz_loadu_epi32(__mmask8(inRow), zp0);
                            const __m256i r1 = _mm256_maskz_loadu_epi32(__mmask8(inRow >> 8), zp1);
                            zWords = _mm512_inserti64x4(_mm512_castsi256_si512(r0), r1, 1);
                        }
                        W old = zWords;
                        if (!p.zWhole)
                            old = _mm512_srl_epi32(_mm512_and_si512(old, zMaskV), zShift);
                        const W av = _mm512_xor_si512(zNew, zSign),
                                bv = _mm512_xor_si512(old, zSign);
                        const __mmask16 gt = _mm512_cmpgt_epi32_mask(av, bv);
                        if (zLessEqual) {
                            mask &= __mmask16(~gt);
                        } else {
                            const __mmask16 lt = _mm512_cmpgt_epi32_mask(bv, av);
                            mask &= __mmask16((lt & zLess) | (gt & zGreater) |
                                              (__mmask16(~(gt | lt)) & zEqual));
                        }
                    }
                    if (p.zWrite) {
                        W words = zNew;
                        if (!p.zWhole)
                            words = _mm512_or_si512(_mm512_and_si512(zWords, zKeep),
                                                    _mm512_sll_epi32(zNew, zShift));
                        // The drawn lanes lie within the rows.
                        if constexpr (ZK == ZKind::Z16) {
                            const __m256i w16 = _mm512_cvtepi32_epi16(words);
                            _mm_mask_storeu_epi16(zp0, __mmask8(mask), _mm256_castsi256_si128(w16));
                            _mm_mask_storeu_epi16(zp1, __mmask8(mask >> 8),
                                                  _mm256_extracti128_si256(w16, 1));
                        } else {
                            _mm256_mask_storeu_epi32(zp0, __mmask8(mask),
                                                     _mm512_castsi512_si256(words));
                            _mm256_mask_storeu_epi32(zp1, __mmask8(mask >> 8),
                                                     _mm512_extracti64x4_epi64(words, 1));
                        }
                    }
                }

                if (mask == 0xffff) {
                    fullX[full] = x;
                    fullY[full] = y;
                    if constexpr (Pair)
                        fullB[full] = ofB;
                    if (++full == kBlockLimit)
                        shadeBlocks();
                    continue;
                }
                const W X = _mm512_add_epi32(WSet1(x), laneX);
                _mm512_storeu_si512(packX + packed, _mm512_maskz_compress_epi32(mask, X));
                _mm512_storeu_si512(packY + packed, _mm512_maskz_compress_epi32(mask, yLanes));
                if constexpr (Pair)
                    _mm512_storeu_si512(packB + packed,
                                        _mm512_maskz_compress_epi32(mask, _mm512_movm_epi32(ofB)));
                packed += kPackTable.count[mask & 0xff] + kPackTable.count[mask >> 8];
                if (packed > kPackLimit - 16)
                    shadeCollected(false);
            }
        }
        for (int k = 0; k < kEdges; ++k)
            row[k] += 2 * (k < 3 ? t : b).eb[k % 3];
        zRow += zStepRows;
    }
    if (full)
        shadeBlocks();
    if (packed)
        shadeCollected(true);
}

template <ZKind ZK, bool Linear>
VD_INLINE void RowsPacked16(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    RowsPacked16Of<ZK, Linear, false>(t, t, yBegin, yEnd);
}

// RowsPacked16 for one triangle at most four blocks wide (nearly all of the
// model's) with 16-bit depth words holding the whole value, written, and
// passing when less or equal (Test) or always (the overlay's state). The
// same blocks, tests and writes, every pixel that passes collected (whole
// blocks too), visited going right along one row pair and left along the
// next, so that the stepped values stay in registers and take one step from
// the last block of a pair to the one below it; the last block's column and
// row limits are masks made once.
template <bool Linear, bool Test>
void CollectNarrow16W(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    const Pipeline& p = *t.pipe;
    yBegin = yBegin > t.y0 ? yBegin : t.y0;
    yEnd = yEnd < t.y1 ? yEnd : t.y1;
    const int32_t width = t.x1 - t.x0;
    if (yBegin >= yEnd || width <= 0) // setup makes no empty triangle; a queued one draws nothing
        return;
    const int32_t blocks = (width + 7) >> 3, last = blocks - 1;
    const int32_t dy = yBegin - t.y0;
    const W laneX = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
    const W laneY = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    // v + dx * laneX + dyStep * laneY, the second row's step added to the
    // upper lanes instead of multiplied.
    auto lanes = [&](uint32_t v, uint32_t dx, uint32_t dyStep) VD_INLINE_LAMBDA {
        const W row =
            _mm512_add_epi32(WSet1(int32_t(v)), _mm512_mullo_epi32(laneX, WSet1(int32_t(dx))));
        return _mm512_mask_add_epi32(row, 0xff00, row, WSet1(int32_t(dyStep)));
    };
    W e0 = lanes(uint32_t(t.e[0] + t.eb[0] * dy), uint32_t(t.ea[0]), uint32_t(t.eb[0]));
    W e1 = lanes(uint32_t(t.e[1] + t.eb[1] * dy), uint32_t(t.ea[1]), uint32_t(t.eb[1]));
    W e2 = lanes(uint32_t(t.e[2] + t.eb[2] * dy), uint32_t(t.ea[2]), uint32_t(t.eb[2]));
    W zv = lanes(t.z + t.zdy * uint32_t(dy), t.zdx, t.zdy);
    const W step0 = WSet1(int32_t(8 * t.ea[0])), step1 = WSet1(int32_t(8 * t.ea[1])),
            step2 = WSet1(int32_t(8 * t.ea[2])), zStep8 = WSet1(int32_t(8u * t.zdx));
    const W down0 = WSet1(int32_t(2 * t.eb[0])), down1 = WSet1(int32_t(2 * t.eb[1])),
            down2 = WSet1(int32_t(2 * t.eb[2])), zDownStep = WSet1(int32_t(2u * t.zdy));
    const W zMax = WSet1(p.zMax), zRound = WSet1(p.zRound);
    const __m128i zDown = _mm_cvtsi32_si128(int(30 - p.zBits)); // 16-bit words: 14
    const size_t zPitch = size_t(p.depthPitch);
    // The last block: its columns within the triangle, and within the rows
    // of the surfaces (the blocks before it lie within both).
    const uint32_t columns = (1u << (width - 8 * last)) - 1;
    const int32_t avail = p.rowLimit - (t.x0 + 8 * last);
    const uint32_t inRow = avail >= 8 ? 0xffu : (1u << avail) - 1;
    const __mmask16 lastColumns = __mmask16((columns & inRow) * 0x0101u);

    constexpr int kPackLimit = 256;
    alignas(64) int32_t packX[kPackLimit + 16], packY[kPackLimit + 16];
    int packed = 0;

    int32_t y = yBegin;
    uint8_t* zRow0 = p.depthBits + size_t(y) * zPitch;
    uint8_t* zRow1 = y + 1 < yEnd ? zRow0 + zPitch : zRow0;
    __mmask16 rowsLanes = y + 1 < yEnd ? 0xffff : 0x00ff;
    W yLanes = _mm512_add_epi32(WSet1(y), laneY);
    // The block `b` of the current row pair (the last one: isLast), at the
    // edge and depth values held now. An empty block goes through the same
    // steps, which then store nothing: cheaper than the mispredicted branch
    // around them.
    auto block = [&](int32_t b, bool isLast) VD_INLINE_LAMBDA {
        const __mmask16 limit = isLast ? __mmask16(rowsLanes & lastColumns) : rowsLanes;
        __mmask16 mask =
            _mm512_cmpgt_epi32_mask(_mm512_or_si512(e0, _mm512_or_si512(e1, e2)), WOnes()) & limit;
        const int32_t x = t.x0 + 8 * b;
        const W d = _mm512_min_epi32(_mm512_max_epi32(zv, _mm512_setzero_si512()), zMax);
        const W zNew = _mm512_srl_epi32(_mm512_add_epi32(d, zRound), zDown);
        uint8_t* zp0 = zRow0 + size_t(x) * 2;
        uint8_t* zp1 = zRow1 + size_t(x) * 2;
        // The new values lie in 0 .. 0xffff (zMax + zRound gives 0xffff), so
        // they are compared as the 16-bit words they are stored as.
        const __m256i w16 = _mm512_cvtepi32_epi16(zNew);
        // A block before the last lies within the triangle's columns and the
        // surfaces' rows: its depth words are read whole and written whole,
        // the failing lanes with the words they held (plain 16-byte accesses,
        // cheaper here than masked ones). The second row is written first, so
        // that with one row left (zp1 is zp0, no lane of it drawn) the first
        // row's words win. Only this thread draws these rows (a band is drawn
        // by one thread at a time).
        if (Test && !isLast) {
            const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zp0));
            const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zp1));
            const __m256i old = _mm256_inserti128_si256(_mm256_castsi128_si256(r0), r1, 1);
            mask &= __mmask16(~_mm256_cmpgt_epu16_mask(w16, old));
            const __m256i words = _mm256_mask_mov_epi16(old, mask, w16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(zp1), _mm256_extracti128_si256(words, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(zp0), _mm256_castsi256_si128(words));
        } else {
            if constexpr (Test) {
                const __m128i r0 = _mm_maskz_loadu_epi16(__mmask8(limit), zp0);
                const __m128i r1 = _mm_maskz_loadu_epi16(__mmask8(limit >> 8), zp1);
                const __m256i old = _mm256_inserti128_si256(_mm256_castsi128_si256(r0), r1, 1);
                mask &= __mmask16(~_mm256_cmpgt_epu16_mask(w16, old));
            }
            _mm_mask_storeu_epi16(zp0, __mmask8(mask), _mm256_castsi256_si128(w16));
            _mm_mask_storeu_epi16(zp1, __mmask8(mask >> 8), _mm256_extracti128_si256(w16, 1));
        }
        // Whole blocks are collected too: in triangles this narrow they are
        // few, and a separate pass for them costs more than it saves.
        const W X = _mm512_add_epi32(WSet1(x), laneX);
        _mm512_storeu_si512(packX + packed, _mm512_maskz_compress_epi32(mask, X));
        _mm512_storeu_si512(packY + packed, _mm512_maskz_compress_epi32(mask, yLanes));
        packed += std::popcount(unsigned(mask));
        if (packed > kPackLimit - 16) [[unlikely]] {
            const int n = packed & ~(kPackStep - 1);
            ShadePackedOf<Linear, false, false>(t, t, packX, packY, nullptr, n, false);
            for (int j = n; j < packed; ++j) {
                packX[j - n] = packX[j];
                packY[j - n] = packY[j];
            }
            packed -= n;
        }
    };
    // From the last block of a pair to the same column of the next pair;
    // false after the last pair.
    auto nextPair = [&]() VD_INLINE_LAMBDA {
        y += 2;
        if (y >= yEnd)
            return false;
        zRow0 += 2 * zPitch;
        zRow1 = y + 1 < yEnd ? zRow0 + zPitch : zRow0;
        if (y + 1 >= yEnd)
            rowsLanes = 0x00ff;
        e0 = _mm512_add_epi32(e0, down0);
        e1 = _mm512_add_epi32(e1, down1);
        e2 = _mm512_add_epi32(e2, down2);
        zv = _mm512_add_epi32(zv, zDownStep);
        yLanes = _mm512_add_epi32(yLanes, WSet1(2));
        return true;
    };
    auto right = [&]() VD_INLINE_LAMBDA {
        e0 = _mm512_add_epi32(e0, step0);
        e1 = _mm512_add_epi32(e1, step1);
        e2 = _mm512_add_epi32(e2, step2);
        zv = _mm512_add_epi32(zv, zStep8);
    };
    auto left = [&]() VD_INLINE_LAMBDA {
        e0 = _mm512_sub_epi32(e0, step0);
        e1 = _mm512_sub_epi32(e1, step1);
        e2 = _mm512_sub_epi32(e2, step2);
        zv = _mm512_sub_epi32(zv, zStep8);
    };
    // The walk for a triangle `n` blocks wide, written out block by block:
    // no loop over the blocks whose end the processor would mispredict as
    // the widths change from one triangle to the next.
    auto walk = [&](auto n) VD_INLINE_LAMBDA {
        constexpr int32_t N = decltype(n)::value;
        [&]<int32_t... B>(std::integer_sequence<int32_t, B...>) VD_INLINE_LAMBDA {
            for (;;) {
                block(0, N == 1); // going right
                ((right(), block(B + 1, B + 1 == N - 1)), ...);
                if (!nextPair())
                    break;
                block(N - 1, true); // going left
                ((left(), block(N - 2 - B, false)), ...);
                if (!nextPair())
                    break;
            }
        }
        (std::make_integer_sequence<int32_t, N - 1>{});
    };
    switch (blocks) {
    case 1:
        walk(std::integral_constant<int32_t, 1>{});
        break;
    case 2:
        walk(std::integral_constant<int32_t, 2>{});
        break;
    case 3:
        walk(std::integral_constant<int32_t, 3>{});
        break;
    case 4:
        walk(std::integral_constant<int32_t, 4>{});
        break;
    default:
        for (;;) {
            block(0, false); // going right
            for (int32_t b = 1; b < blocks; ++b) {
                right();
                block(b, b == last);
            }
            if (!nextPair())
                break;
            block(last, true); // going left
            for (int32_t b = last - 1; b >= 0; --b) {
                left();
                block(b, false);
            }
            if (!nextPair())
                break;
        }
    }
    if (packed)
        ShadePackedOf<Linear, false, false>(t, t, packX, packY, nullptr, packed, false);
}

// Whether b's pixels never meet t's: the two share an edge, met from
// opposite sides, whose two edge functions add up to a negative constant
// (so that no pixel has both at zero or above).
VD_INLINE bool Apart(const FastTriangle& t, const FastTriangle& b) {
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
            if (t.ea[j] == -b.ea[k] && t.eb[j] == -b.eb[k] && t.e[j] + b.e[k] < 0)
                return true;
    return false;
}

// Draws t and then b, queued one after the other, in one pass where they
// are the two halves of a rectangle of pixels: the same rows and columns,
// depth and colour planes, pixels apart (a glyph or a panel of the
// overlay). Both then read the target and write it once per block, and the
// blocks along the diagonal are whole instead of two partial ones.
template <ZKind ZK, bool Linear>
bool PairPacked16(const FastTriangle& t, const FastTriangle& b, int32_t yBegin, int32_t yEnd) {
    // The rows, columns and depth plane were compared by MayPair.
    if (b.pipe != t.pipe || b.pair != t.pair || !t.narrow || !b.narrow || b.spec != t.spec)
        return false;
    for (int k = 0; k < 4; ++k)
        if (b.diffuse[k] != t.diffuse[k] || b.diffuseDx[k] != t.diffuseDx[k] ||
            b.diffuseDy[k] != t.diffuseDy[k] || b.specular[k] != t.specular[k] ||
            b.specularDx[k] != t.specularDx[k] || b.specularDy[k] != t.specularDy[k])
            return false;
    if (!Apart(t, b))
        return false;
    RowsPacked16Of<ZK, Linear, true>(t, b, yBegin, yEnd);
    return true;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

template <TargetKind TK, ZKind ZK, ColourKind CK, bool Linear, bool Narrow, bool Pack>
void RowsOf(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    const Pipeline& p = *t.pipe;
    constexpr int cb = TargetBytes<TK>();
    constexpr int zb = DepthBytes<ZK>();
    const V laneX = LaneX(), laneY = LaneY();
    yBegin = yBegin > t.y0 ? yBegin : t.y0;
    yEnd = yEnd < t.y1 ? yEnd : t.y1;
    if (yBegin >= yEnd)
        return;
    const uint32_t dy = uint32_t(yBegin - t.y0);
    const int32_t width = t.x1 - t.x0;

    EdgeStepper<Narrow> edges;
    edges.Init(t, yBegin);
    // Triangles up to 16 pixels wide have a few blocks per row pair: finding
    // their spans costs about what the empty blocks it skips would.
    const bool findSpans = width > 16;
    SpanFinder spans;
    if (findSpans)
        spans.Init(t);

    uint32_t zRow = t.z + t.zdy * dy;
    const V zLane = LaneOffsets(t.zdx, t.zdy);
    const uint32_t zStep4 = 4u * t.zdx, zStepRows = 2u * t.zdy;
    const V zMax = Set1(p.zMax), zRound = Set1(p.zRound);
    const __m128i zDown = _mm_cvtsi32_si128(p.zBits <= 30 ? int(30 - p.zBits) : 0);
    const __m128i zUp = _mm_cvtsi32_si128(p.zBits > 30 ? int(p.zBits - 30) : 0);
    const __m128i zRep = _mm_cvtsi32_si128(p.zBits > 30 ? int(60 - p.zBits) : 32);
    const __m128i zShift = _mm_cvtsi32_si128(int(p.zShift));
    const V zSign = Set1U(p.zUnsigned ? 0x80000000u : 0);
    const V zLess = Set1(p.zLess), zEqual = Set1(p.zEqual), zGreater = Set1(p.zGreater);
    const bool zLessEqual = p.zLess && p.zEqual && !p.zGreater;
    const bool zAlwaysWhole = p.zLess && p.zEqual && p.zGreater && p.zWhole;
    const bool srcAlphaBlend = p.srcBlend == blend::SrcAlpha && p.destBlend == blend::InvSrcAlpha;

    const V dyv = Set1U(dy);
    const V dDx = Load4(t.diffuseDx), sDx = Load4(t.specularDx);
    const V dDy = Load4(t.diffuseDy), sDy = Load4(t.specularDy);
    // Colour of pixels 0 and 4 of a block (its first column, both rows) from
    // the block's base; 1 and 5, 2 and 6, 3 and 7 follow one step each.
    const V second128 = _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1);
    const V d04 = _mm256_and_si256(dDy, second128), s04 = _mm256_and_si256(sDy, second128);
    V dRow = _mm256_add_epi32(Load4(t.diffuse), _mm256_mullo_epi32(dDy, dyv));
    V sRow = _mm256_add_epi32(Load4(t.specular), _mm256_mullo_epi32(sDy, dyv));
    const V dStep4 = _mm256_slli_epi32(dDx, 2), sStep4 = _mm256_slli_epi32(sDx, 2);
    const V dStepRows = _mm256_slli_epi32(dDy, 1), sStepRows = _mm256_slli_epi32(sDy, 1);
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
    const VF px0 = _mm256_set1_ps(t.w.x0), py0 = _mm256_set1_ps(t.w.y0);
    const VF w0 = _mm256_set1_ps(t.w.a0), wdx = _mm256_set1_ps(t.w.dx),
             wdy = _mm256_set1_ps(t.w.dy);
    const bool flatW = t.w.dx == 0.0f && t.w.dy == 0.0f && t.w.a0 != 0.0f;
    const VF qFlat = _mm256_div_ps(_mm256_set1_ps(1.0f), w0);
    const VF s0 = _mm256_set1_ps(t.s.a0), sdx = _mm256_set1_ps(t.s.dx),
             sdy = _mm256_set1_ps(t.s.dy);
    const VF t0 = _mm256_set1_ps(t.t.a0), tdx = _mm256_set1_ps(t.t.dx),
             tdy = _mm256_set1_ps(t.t.dy);

    alignas(32) uint8_t cTmp[32], zTmp[32];
    const V lanesOfFirstRow = _mm256_xor_si256(second128, Ones());

    // Packing (see Rows): the pixels that passed the depth test, coloured
    // kPackStep at a time.
    constexpr int kPackLimit = 256;
    alignas(32) int32_t packX[kPackLimit + 8], packY[kPackLimit + 8];
    int packed = 0;

    for (int32_t y = yBegin; y < yEnd; y += 2) {
        const bool second = y + 1 < yEnd;
        // The rows' pixels, and the lanes that may be drawn at all.
        uint8_t* cRow0 = p.colourBits + size_t(y) * size_t(p.colourPitch);
        uint8_t* cRow1 = second ? cRow0 + p.colourPitch : cRow0;
        uint8_t* zRow0 = zb ? p.depthBits + size_t(y) * size_t(p.depthPitch) : nullptr;
        uint8_t* zRow1 = zb && second ? zRow0 + p.depthPitch : zRow0;
        const V rowsLanes = second ? Ones() : lanesOfFirstRow;

        // The columns of the two rows that may be covered.
        int32_t first = 0, end = width;
        if (findSpans)
            spans.Columns(t, edges.row, second, width, first, end);

        if (first < end) {
            edges.StartSpan(first);
            uint32_t zBlock = zRow + t.zdx * uint32_t(first);
            V dBase = _mm256_add_epi32(dRow, _mm256_mullo_epi32(dDx, Set1(first)));
            V sBase = _mm256_add_epi32(sRow, _mm256_mullo_epi32(sDx, Set1(first)));
            const VF eyv = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(Set1(y), laneY)), py0);
            const VF wy = _mm256_mul_ps(wdy, eyv);
            const VF sy = _mm256_mul_ps(sdy, eyv);
            const VF ty = _mm256_mul_ps(tdy, eyv);

            for (int32_t x = t.x0 + first; x < t.x0 + end; x += 4) {
                V mask = _mm256_and_si256(
                    edges.Coverage(),
                    _mm256_and_si256(rowsLanes, _mm256_cmpgt_epi32(Set1(t.x1 - x), laneX)));
                const uint32_t zHere = zBlock;
                const V dHere = dBase, sHere = sBase;
                edges.NextBlock();
                zBlock += zStep4;
                dBase = _mm256_add_epi32(dBase, dStep4);
                sBase = _mm256_add_epi32(sBase, sStep4);
                if (!Pack && !Any(mask))
                    continue;

                // Blocks reaching past the end of a row work on a copy.
                uint8_t* cp0 = cRow0 + size_t(x) * cb;
                uint8_t* cp1 = cRow1 + size_t(x) * cb;
                uint8_t* zp0 = zb ? zRow0 + size_t(x) * zb : nullptr;
                uint8_t* zp1 = zb ? zRow1 + size_t(x) * zb : nullptr;
                const int avail = p.rowLimit - x;
                const bool partial = avail < 4;
                if (partial) {
                    if constexpr (!Pack) {
                        CopySmall(cTmp, cp0, size_t(avail) * cb);
                        CopySmall(cTmp + 16, cp1, size_t(avail) * cb);
                        cp0 = cTmp;
                        cp1 = cTmp + 16;
                    }
                    if (zb) {
                        CopySmall(zTmp, zp0, size_t(avail) * zb);
                        CopySmall(zTmp + 16, zp1, size_t(avail) * zb);
                        zp0 = zTmp;
                        zp1 = zTmp + 16;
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
                    // A test that always passes needs the stored words only
                    // when they hold other bits to keep.
                    if (!zAlwaysWhole) {
                        zWords = LoadDepth<ZK>(zp0, zp1);
                        V old = zWords;
                        if (!p.zWhole)
                            old = _mm256_srl_epi32(_mm256_and_si256(old, Set1U(p.zMask)), zShift);
                        const V a = _mm256_xor_si256(zNew, zSign), b = _mm256_xor_si256(old, zSign);
                        const V gt = _mm256_cmpgt_epi32(a, b);
                        if (zLessEqual) {
                            mask = _mm256_andnot_si256(gt, mask);
                        } else {
                            const V lt = _mm256_cmpgt_epi32(b, a);
                            const V pass = _mm256_or_si256(
                                _mm256_or_si256(_mm256_and_si256(lt, zLess),
                                                _mm256_and_si256(gt, zGreater)),
                                _mm256_andnot_si256(_mm256_or_si256(gt, lt), zEqual));
                            mask = _mm256_and_si256(mask, pass);
                        }
                        if (!Pack && !Any(mask))
                            continue; // nothing written: the copies need not go back
                    }
                }

                if constexpr (Pack) {
                    if constexpr (ZK != ZKind::None) {
                        if (p.zWrite) {
                            V words = zNew;
                            if (!p.zWhole)
                                words = _mm256_or_si256(_mm256_and_si256(zWords, Set1U(~p.zMask)),
                                                        _mm256_sll_epi32(zNew, zShift));
                            StoreDepth<ZK>(zp0, zp1, second, words, mask);
                            if (partial) {
                                CopySmall(zRow0 + size_t(x) * zb, zTmp, size_t(avail) * zb);
                                if (second)
                                    CopySmall(zRow1 + size_t(x) * zb, zTmp + 16,
                                              size_t(avail) * zb);
                            }
                        }
                    }
                    packed +=
                        PackLanes(mask, _mm256_add_epi32(Set1(x), laneX),
                                  _mm256_add_epi32(Set1(y), laneY), packX + packed, packY + packed);
                    if (packed > kPackLimit - 8)
                        packed = ShadeWholeRegisters<Linear>(t, packX, packY, packed, findSpans);
                    continue;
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
                        _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(Set1(x), laneX)), px0);
                    // With w the same over the triangle (drawings in screen space),
                    // w0 + (0 * ex + 0 * ey) is w0: its reciprocal is made once.
                    const VF q =
                        flatW ? qFlat
                              : _mm256_div_ps(
                                    _mm256_set1_ps(1.0f),
                                    _mm256_add_ps(w0, _mm256_add_ps(_mm256_mul_ps(wdx, ex), wy)));
                    u = _mm256_mul_ps(_mm256_add_ps(s0, _mm256_add_ps(_mm256_mul_ps(sdx, ex), sy)),
                                      q);
                    v = _mm256_mul_ps(_mm256_add_ps(t0, _mm256_add_ps(_mm256_mul_ps(tdx, ex), ty)),
                                      q);
                }

                if constexpr (CK == ColourKind::Diffuse) {
                    lo = dlo;
                    hi = dhi;
                } else if constexpr (CK == ColourKind::Modulate) {
                    V tlo, thi;
                    SampleStage(p.tex[0], Linear, u, v, mask, tlo, thi);
                    ModulateTexture(p, tlo, thi, dlo, dhi, lo, hi);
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
                            SampleStage(tx, t.linear[k], su, sv, mask, in0.texture, in1.texture);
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

                if (t.spec && p.specular)
                    AddSpecular(slo, shi, lo, hi);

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
                    LoadTarget<TK>(p, cp0, cp1, dlo2, dhi2);
                    if (srcAlphaBlend) {
                        BlendSourceAlpha(dlo2, dhi2, lo, hi);
                    } else {
                        const V sfl = BlendFactor(p.srcBlend, lo, dlo2),
                                sfh = BlendFactor(p.srcBlend, hi, dhi2);
                        const V dfl = BlendFactor(p.destBlend, lo, dlo2),
                                dfh = BlendFactor(p.destBlend, hi, dhi2);
                        lo = _mm256_adds_epu16(Scale(lo, p.srcBlend, sfl),
                                               Scale(dlo2, p.destBlend, dfl));
                        hi = _mm256_adds_epu16(Scale(hi, p.srcBlend, sfh),
                                               Scale(dhi2, p.destBlend, dfh));
                    }
                }

                StoreTarget<TK>(p, cp0, cp1, second, lo, hi, mask, x, y);
                if constexpr (ZK != ZKind::None) {
                    if (p.zWrite) {
                        V words = zNew;
                        if (!p.zWhole)
                            words = _mm256_or_si256(_mm256_and_si256(zWords, Set1U(~p.zMask)),
                                                    _mm256_sll_epi32(zNew, zShift));
                        StoreDepth<ZK>(zp0, zp1, second, words, mask);
                    }
                }
                if (partial) {
                    CopySmall(cRow0 + size_t(x) * cb, cTmp, size_t(avail) * cb);
                    if (second)
                        CopySmall(cRow1 + size_t(x) * cb, cTmp + 16, size_t(avail) * cb);
                    if (zb) {
                        CopySmall(zRow0 + size_t(x) * zb, zTmp, size_t(avail) * zb);
                        if (second)
                            CopySmall(zRow1 + size_t(x) * zb, zTmp + 16, size_t(avail) * zb);
                    }
                }
            }
        }
        edges.NextRows();
        zRow += zStepRows;
        dRow = _mm256_add_epi32(dRow, dStepRows);
        sRow = _mm256_add_epi32(sRow, sStepRows);
    }
    if (packed)
        ShadePacked<Linear>(t, packX, packY, packed, findSpans);
}

#ifndef __AVX512BW__
// The depth unit of 16-bit words holding the whole value (see DepthScale):
// z = 1 is kZ16Max, stored as (d + kZ16Round) >> kZ16Shift.
constexpr int kZ16Shift = kDepthBits - 16;
constexpr int32_t kZ16Max = int32_t(((int64_t(1) << 16) - 1) << kZ16Shift);
constexpr int32_t kZ16Round = int32_t(1) << (kZ16Shift - 1);

// The collecting loops' constants, at one address (held in a register):
// the lanes under each set of lane bits, in order (as kPackTable's), the
// bytes that many 32-bit values take (added to the end of what was
// collected as it stands in memory, without a multiply), and the depth
// blocks' vectors (see Depth16Constants).
struct CollectTable {
    uint8_t lanes[256][8];
    uint64_t bytes[256];
    alignas(32) int32_t depth[3][8];
};
constexpr CollectTable MakeCollectTable() {
    CollectTable t{};
    for (int m = 0; m < 256; ++m) {
        int n = 0;
        for (int j = 0; j < 8; ++j)
            if (m & (1 << j))
                t.lanes[m][n++] = uint8_t(j);
        t.bytes[m] = uint64_t(n) * sizeof(int32_t);
    }
    for (int j = 0; j < 8; ++j) {
        t.depth[0][j] = kZ16Round;
        t.depth[1][j] = 2;
        t.depth[2][j] = 4;
    }
    return t;
}
// (Read through its address hidden, see Hidden: the compiler would
// otherwise make the constants again in every block.)
alignas(64) constexpr CollectTable kCollectTable = MakeCollectTable();

// A block's depth test and write for CollectNarrow16: 16-bit words holding
// the whole value, written, passing when less or equal (Test) or always.
// `outside` has its sign bit set in the lanes not drawn, zv is the depth
// plane at the lanes plus kZ16Round, and zp0, zp1 are the words of the
// block's rows (with One, the block has its first row only and zp1 is not
// read). Returns the lane bits of the pixels that pass. The constants are
// read from memory (see Depth16Constants). With Inside, `lanes` has its sign
// bit set in the lanes drawn instead of in those not drawn.
//
// The new word is the plane clamped to 0..kZ16Max, plus kZ16Round, shifted.
// At a drawn pixel the plane lies within 0..kZ16Max (the setup clamps the
// vertices' depths to it) but for its rounding: half a unit at (x0, y0) and
// half a unit per column and per row from there, so less than kZ16Round in
// a triangle at most 32 pixels wide and fewer than kCollectRows high. Plus
// kZ16Round it is then within 0..kZ16Max + 2 * kZ16Round - 1, where shifting
// alone gives the clamped value's word. Elsewhere see Lifted16.
struct Depth16Constants {
    // All ones, held in a register (tested against in every block).
    V allOnes;
    // The others: CollectTable's, read as memory operands (no register held
    // but the table's address, nothing made per triangle).
    const V* table;
    V round() const { return Load(table); }
    V ones() const { return allOnes; }
    V twos() const { return Load(table + 1); }
    V fours() const { return Load(table + 2); }
};
VD_INLINE Depth16Constants KeptDepth16Constants(const CollectTable* table) {
    return {Kept(Ones()), reinterpret_cast<const V*>(table->depth)};
}
template <bool Test, bool One, bool Inside = false>
VD_INLINE int DepthBlock16(const Depth16Constants& k, V lanes, V zv, uint8_t* zp0, uint8_t* zp1) {
    // a where the lane is drawn, b where it is not.
    auto drawnOr = [&](V a, V b) VD_INLINE_LAMBDA {
        if constexpr (Inside)
            return _mm256_castps_si256(_mm256_blendv_ps(
                _mm256_castsi256_ps(b), _mm256_castsi256_ps(a), _mm256_castsi256_ps(lanes)));
        else
            return _mm256_castps_si256(_mm256_blendv_ps(
                _mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _mm256_castsi256_ps(lanes)));
    };
    const V zNew = _mm256_srli_epi32(zv, kZ16Shift);
    __m128i old16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(zp0));
    if constexpr (!One)
        old16 = _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(old16), reinterpret_cast<const double*>(zp1)));
    const V old = _mm256_cvtepu16_epi32(old16);
    V w;
    int bits;
    if constexpr (Test) {
        // The lanes not drawn compare with all ones: the smaller of that and
        // the old word is the old word, which differs from it. In the drawn
        // lanes the smaller is the new word exactly where the test passes.
        const V zc = drawnOr(zNew, k.ones());
        w = _mm256_min_epu32(zc, old);
        bits = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(w, zc)));
    } else {
        w = drawnOr(zNew, old);
        const int signs = _mm256_movemask_ps(_mm256_castsi256_ps(lanes));
        bits = Inside ? signs : signs ^ 0xff;
    }
    const V words = _mm256_packus_epi32(w, w);
    if constexpr (!One)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(zp1), _mm256_extracti128_si256(words, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(zp0), _mm256_castsi256_si128(words));
    return bits;
}

// The depth plane clamped to 0..kZ16Max, plus kZ16Round: DepthBlock16's
// plane for any triangle.
VD_INLINE V Lifted16(const Depth16Constants& k, V zv) {
    return _mm256_add_epi32(_mm256_min_epi32(_mm256_max_epi32(zv, Zero()), Set1(kZ16Max)),
                            k.round());
}

// Appends the lanes of x and y under the lane bits `bits` at out and at
// out + kYAt, with `table` the address of kCollectTable (kept in a register
// by the caller); returns the end of what was appended (room for eight more
// values at each place is needed).
template <int kYAt>
VD_INLINE int32_t* PackBits(const CollectTable* table, int bits, V x, V y, int32_t* out) {
    const V order =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(table->lanes[bits])));
    _mm256_storeu_si256(reinterpret_cast<V*>(out), _mm256_permutevar8x32_epi32(x, order));
    _mm256_storeu_si256(reinterpret_cast<V*>(out + kYAt), _mm256_permutevar8x32_epi32(y, order));
    return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(out) + table->bytes[bits]);
}

#endif

#ifndef __AVX512BW__
// RowsOf's collecting loop (Narrow, Pack) for 16-bit words holding the whole
// value, written, and passing when less or equal (Test) or always (the
// overlay's state), for the triangles CollectNarrow16 does not take: wider
// than eight blocks, or reaching past the end of the rows. With the other
// states' branches gone, the values stepped over the blocks stay in
// registers, and blocks that no edge covers are passed by. The tests and
// writes are RowsOf's.
//
// Per row pair, the blocks clear of the triangle's last column and of the
// end of the rows come first, without those checks, in runs whose pixels
// fit the pack arrays; the rest (a block or two) are checked one by one.
//
// With Exact, the depth plane needs no clamp (see CollectRows16).
template <bool Linear, bool Test, bool Exact>
void CollectRowsOf16(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    const Pipeline& p = *t.pipe;
    yBegin = yBegin > t.y0 ? yBegin : t.y0;
    yEnd = yEnd < t.y1 ? yEnd : t.y1;
    if (yBegin >= yEnd)
        return;
    const int32_t width = t.x1 - t.x0;
    const int64_t dy = yBegin - t.y0;
    const bool findSpans = width > 16;
    SpanFinder spans;
    int64_t row[3] = {};
    if (findSpans) {
        spans.Init(t);
        for (int k = 0; k < 3; ++k)
            row[k] = t.e[k] + t.eb[k] * dy;
    }

    // Each edge's values at the first block of the row pair (column x0),
    // stepped from pair to pair in 32 bits as the blocks are (the triangle
    // is narrow); in 64 bits too where the span finder reads them.
    const V laneX = LaneX();
    const int32_t a0 = int32_t(t.ea[0]), a1 = int32_t(t.ea[1]), a2 = int32_t(t.ea[2]);
    V rowE0 = _mm256_add_epi32(Set1(int32_t(t.e[0] + t.eb[0] * dy)),
                               LaneOffsets(uint32_t(a0), uint32_t(t.eb[0])));
    V rowE1 = _mm256_add_epi32(Set1(int32_t(t.e[1] + t.eb[1] * dy)),
                               LaneOffsets(uint32_t(a1), uint32_t(t.eb[1])));
    // The third edge held as ~e2 (its steps subtracted; see NarrowRun16).
    V rowNotE2 = _mm256_xor_si256(_mm256_add_epi32(Set1(int32_t(t.e[2] + t.eb[2] * dy)),
                                                   LaneOffsets(uint32_t(a2), uint32_t(t.eb[2]))),
                                  Ones());
    const int32_t rowStep0 = int32_t(2 * t.eb[0]), rowStep1 = int32_t(2 * t.eb[1]),
                  rowStep2 = int32_t(2 * t.eb[2]);
    const V step0 = Set1(4 * a0), step1 = Set1(4 * a1), step2 = Set1(4 * a2);
    uint32_t zRow = t.z + t.zdy * uint32_t(dy);
    const CollectTable* table = Hidden(&kCollectTable);
    const Depth16Constants dc = KeptDepth16Constants(table);
    // The plane at the lanes, plus kZ16Round where it needs no clamp (then
    // DepthBlock16's plane as it stands; else see Lifted16).
    const V zLanes =
        Exact ? _mm256_add_epi32(LaneOffsets(t.zdx, t.zdy), dc.round()) : LaneOffsets(t.zdx, t.zdy);
    auto lifted = [&](V zv) VD_INLINE_LAMBDA { return Exact ? zv : Lifted16(dc, zv); };
    const V zStep4 = Set1U(4u * t.zdx);
    const V xStep = Kept(Set1(4));
    const int32_t x0 = t.x0, x1 = t.x1, rowLimit = p.rowLimit;
    const size_t zPitch = size_t(p.depthPitch);

    alignas(32) uint8_t zTmp[32];
    // The collected pixels' columns (pack[0]) and rows (pack[1]).
    constexpr int kPackLimit = 256;
    constexpr int kYAt = kPackLimit + 8;
    int32_t pack[2][kPackLimit + 8];
    int32_t* out = pack[0];

    uint8_t* zRow0 = p.depthBits + size_t(yBegin) * zPitch;
    for (int32_t y = yBegin; y < yEnd; y += 2, zRow0 += 2 * zPitch, zRow += 2 * t.zdy,
                 rowE0 = _mm256_add_epi32(rowE0, Set1(rowStep0)),
                 rowE1 = _mm256_add_epi32(rowE1, Set1(rowStep1)),
                 rowNotE2 = _mm256_sub_epi32(rowNotE2, Set1(rowStep2))) {
        const bool second = y + 1 < yEnd;
        int32_t first = 0, end = width;
        if (findSpans) {
            spans.Columns(t, row, second, width, first, end);
            for (int k = 0; k < 3; ++k)
                row[k] += 2 * t.eb[k];
            if (first >= end)
                continue;
        }
        uint8_t* const zRow1 = second ? zRow0 + zPitch : zRow0;
        // Sign bits in the second row's lanes where the pair has one row.
        const V rowsOut = second ? Zero() : _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1);
        V e0 = rowE0, e1 = rowE1, notE2 = rowNotE2;
        V zv = _mm256_add_epi32(Set1U(zRow + t.zdx * uint32_t(first)), zLanes);
        if (first) {
            e0 = _mm256_add_epi32(e0, Set1(a0 * first));
            e1 = _mm256_add_epi32(e1, Set1(a1 * first));
            notE2 = _mm256_sub_epi32(notE2, Set1(a2 * first));
        }
        const V yLanes = _mm256_add_epi32(Set1(y), LaneY());
        int32_t x = x0 + first;
        const int32_t xEnd = x0 + end;
        // First the blocks that reach neither past the triangle's last
        // column nor past the end of the rows, with the pair's number of
        // rows settled for all of them.
        int32_t xWhole = x1 - 3 < rowLimit - 3 ? x1 - 3 : rowLimit - 3;
        xWhole = xWhole < xEnd ? xWhole : xEnd;
        auto whole = [&]<bool One>(std::bool_constant<One>) VD_INLINE_LAMBDA {
            V xLanes = _mm256_add_epi32(Set1(x), laneX);
            // Runs of at most kRunBlocks blocks, room for their pixels made
            // first, leaving room for a block after them as after each
            // checked block.
            constexpr int32_t kRunBlocks = (kPackLimit - 8 - kPackStep) / 8;
            while (x < xWhole) {
                const int32_t blocks = (xWhole - x + 3) >> 2;
                const int32_t xRunEnd = blocks > kRunBlocks ? x + 4 * kRunBlocks : xWhole;
                if (out - pack[0] > kPackLimit - 8 - 8 * kRunBlocks) [[unlikely]]
                    out = pack[0] + ShadeWholeRegisters<Linear>(t, pack[0], pack[1],
                                                                int(out - pack[0]), findSpans);
                // The blocks' words from one pointer (the compiler otherwise
                // steps one per row).
                uint8_t* zp = zRow0 + size_t(x) * 2;
                const size_t zGap = size_t(zRow1 - zRow0);
                for (; x < xRunEnd; x += 4, zp += 8) {
                    asm("" : "+r"(zp));
                    V outside = _mm256_or_si256(e0, e1);
                    if constexpr (One)
                        outside =
                            _mm256_or_si256(outside, _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1));
                    if (!_mm256_testc_ps(_mm256_castsi256_ps(outside),
                                         _mm256_castsi256_ps(notE2))) {
                        const int bits = DepthBlock16<Test, One, true>(
                            dc, _mm256_andnot_si256(outside, notE2), lifted(zv), zp, zp + zGap);
                        out = PackBits<kYAt>(table, bits, xLanes, yLanes, out);
                    }
                    e0 = _mm256_add_epi32(e0, step0);
                    e1 = _mm256_add_epi32(e1, step1);
                    notE2 = _mm256_sub_epi32(notE2, step2);
                    zv = _mm256_add_epi32(zv, zStep4);
                    xLanes = _mm256_add_epi32(xLanes, xStep);
                }
            }
        };
        if (second)
            whole(std::false_type{});
        else
            whole(std::true_type{});
        // Then the rest, each block checked.
        for (; x < xEnd; x += 4) {
            V outside = _mm256_or_si256(_mm256_or_si256(e0, e1), rowsOut);
            const V in2 = notE2;
            const V zHere = zv;
            e0 = _mm256_add_epi32(e0, step0);
            e1 = _mm256_add_epi32(e1, step1);
            notE2 = _mm256_sub_epi32(notE2, step2);
            zv = _mm256_add_epi32(zv, zStep4);
            if (x + 4 > x1) // the columns past the triangle's last
                outside = _mm256_or_si256(outside, _mm256_cmpgt_epi32(laneX, Set1(x1 - x - 1)));
            // Whether every lane has an edge value below zero (see
            // NarrowRun16).
            if (_mm256_testc_ps(_mm256_castsi256_ps(outside), _mm256_castsi256_ps(in2)))
                continue;
            const V inside = _mm256_andnot_si256(outside, in2);

            uint8_t* zp0 = zRow0 + size_t(x) * 2;
            uint8_t* zp1 = zRow1 + size_t(x) * 2;
            // A block reaching past the end of the rows works on a copy.
            const int avail = rowLimit - x;
            if (avail < 4) [[unlikely]] {
                CopySmall(zTmp, zp0, size_t(avail) * 2);
                CopySmall(zTmp + 16, zp1, size_t(avail) * 2);
                zp0 = zTmp;
                zp1 = zTmp + 16;
            }
            const V zr = lifted(zHere);
            const int bits = second ? DepthBlock16<Test, false, true>(dc, inside, zr, zp0, zp1)
                                    : DepthBlock16<Test, true, true>(dc, inside, zr, zp0, zp1);
            if (avail < 4) [[unlikely]] {
                CopySmall(zRow0 + size_t(x) * 2, zTmp, size_t(avail) * 2);
                if (second)
                    CopySmall(zRow1 + size_t(x) * 2, zTmp + 16, size_t(avail) * 2);
            }
            out = PackBits<kYAt>(table, bits, _mm256_add_epi32(Set1(x), laneX), yLanes, out);
            if (out - pack[0] > kPackLimit - 8) [[unlikely]]
                out = pack[0] + ShadeWholeRegisters<Linear>(t, pack[0], pack[1], int(out - pack[0]),
                                                            findSpans);
        }
    }
    if (out != pack[0])
        ShadePacked<Linear>(t, pack[0], pack[1], int(out - pack[0]), findSpans);
}
#endif

#ifndef __AVX512BW__
// CollectRowsOf16 for any triangle: at a drawn pixel the depth plane is
// within 0..kZ16Max but for its rounding, half a unit at (x0, y0) and half a
// unit per column and per row from there (see DepthBlock16). In a triangle at
// most kZ16Round columns wide (its rows are fewer than kCollectRows, which
// is kZ16Round) that is less than kZ16Round, and the plane plus kZ16Round
// shifted is the clamped plane's word; wider ones clamp it.
template <bool Linear, bool Test>
void CollectRows16(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    static_assert(kCollectRows <= kZ16Round);
    if (t.x1 - t.x0 <= kZ16Round)
        CollectRowsOf16<Linear, Test, true>(t, yBegin, yEnd);
    else
        CollectRowsOf16<Linear, Test, false>(t, yBegin, yEnd);
}

// The pixels the narrow loops collect before colouring them (the room of
// their pack arrays, on the stack): all of nearly every triangle's, so that
// the loops make no call before their last, and hold no register over one.
constexpr int kNarrowRoom = 1024;
// The most rows NarrowRun16 takes for a triangle N blocks wide: their
// pixels, at most 8 * N per row pair, fit kNarrowRoom.
template <int N> constexpr int32_t kNarrowRunRows = 2 * (kNarrowRoom / (8 * N));

// CollectNarrow16 for at most kNarrowRunRows<N> rows of a triangle N blocks
// wide (see kNarrowRoom).
template <bool Linear, bool Test, int N>
VD_INLINE void NarrowRun16(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    const Pipeline& p = *t.pipe;
    const int32_t rows = yEnd - yBegin;
    // The planes at the lanes of the first block: each plane's value at
    // (x0, y0) plus its steps times the lane's column and its row from y0.
    const V laneX = LaneX();
    // The rows of the lanes, and those rows from y0.
    V yLanes = _mm256_add_epi32(Set1(yBegin), LaneY());
    const V laneRow = _mm256_sub_epi32(yLanes, Set1(t.y0));
    const CollectTable* table = Hidden(&kCollectTable);
    const Depth16Constants k = KeptDepth16Constants(table);
    const V a0 = Set1(int32_t(t.ea[0])), a1 = Set1(int32_t(t.ea[1])), a2 = Set1(int32_t(t.ea[2]));
    const V b0 = Set1(int32_t(t.eb[0])), b1 = Set1(int32_t(t.eb[1])), b2 = Set1(int32_t(t.eb[2]));
    const V za = Set1U(t.zdx), zb = Set1U(t.zdy);
    auto lanes = [&](uint32_t v, V a, V b) VD_INLINE_LAMBDA {
        return _mm256_add_epi32(Set1U(v), _mm256_add_epi32(_mm256_mullo_epi32(laneX, a),
                                                           _mm256_mullo_epi32(laneRow, b)));
    };
    V e0 = lanes(uint32_t(t.e[0]), a0, b0);
    V e1 = lanes(uint32_t(t.e[1]), a1, b1);
    // The third edge is held as ~e2 (its steps subtracted), which tests the
    // blocks with one instruction fewer (see block).
    V notE2 = _mm256_xor_si256(lanes(uint32_t(t.e[2]), a2, b2), k.ones());
    // The depth plane at the pair's first block (see DepthBlock16); a block's
    // own is made from it where the block has a pixel to test, at its offset
    // zOffsetOf[B] from the first block.
    V zRow = _mm256_add_epi32(lanes(t.z, za, zb), k.round());
    // Steps to the next block (four columns) and to the same block of the
    // next pair: the pairs go right and left in turn, each starting at the
    // block where the one before ended.
    const V step0 = _mm256_slli_epi32(a0, 2), step1 = _mm256_slli_epi32(a1, 2),
            step2 = _mm256_slli_epi32(a2, 2);
    const V down0 = _mm256_add_epi32(b0, b0), down1 = _mm256_add_epi32(b1, b1),
            zDown = _mm256_add_epi32(zb, zb);
    V down2 = _mm256_add_epi32(b2, b2);
    const V zStep = _mm256_slli_epi32(za, 2);
    V zOffsetOf[N];
    zOffsetOf[0] = Zero();
    for (int b = 1; b < N; ++b)
        zOffsetOf[b] = b == 1 ? zStep : Kept(_mm256_add_epi32(zOffsetOf[b - 1], zStep));
    // The columns of each block's lanes, made once (as memory operands).
    V xLanesOf[N];
    xLanesOf[0] = _mm256_add_epi32(Set1(t.x0), laneX);
    for (int b = 1; b < N; ++b)
        xLanesOf[b] = Kept(_mm256_add_epi32(xLanesOf[0], Set1(4 * b)));
    // All ones in the last block's columns before the triangle's end (x1),
    // zero past it: the sign of ~e2 cleared there counts them as outside.
    const V inColumns = _mm256_cmpgt_epi32(Set1(t.x1), xLanesOf[N - 1]);
    const V secondRow = _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1);
    // One block: ~e2 stays 0 in the columns past the end, pair after pair.
    if constexpr (N == 1) {
        notE2 = _mm256_and_si256(notE2, inColumns);
        down2 = _mm256_and_si256(down2, inColumns);
    }
    size_t zPitch = size_t(p.depthPitch);
    const size_t pairBytes = 2 * zPitch;
    // The depth words of the pair's first block in its first row.
    uint8_t* zp = p.depthBits + size_t(yBegin) * zPitch + size_t(t.x0) * 2;

    // The collected pixels' columns (pack[0]) and rows (pack[1]).
    constexpr int kRoom = kNarrowRoom;
    constexpr int kYAt = kRoom + 8;
    int32_t pack[2][kRoom + 8];
    int32_t* out = pack[0];

    // Block B of the current pair, at the edge values held now and the
    // pair's depth plane.
    auto block = [&]<int B, bool One>(std::integral_constant<int, B>,
                                      std::bool_constant<One>) VD_INLINE_LAMBDA {
        V outside = _mm256_or_si256(e0, e1);
        if constexpr (One)
            outside = _mm256_or_si256(outside, secondRow);
        V in2 = notE2;
        if constexpr (B == N - 1 && N > 1)
            in2 = _mm256_and_si256(in2, inColumns);
        // Whether every lane has an edge value below zero: no lane with the
        // sign bits of ~outside and of ~e2 both set.
        if (_mm256_testc_ps(_mm256_castsi256_ps(outside), _mm256_castsi256_ps(in2)))
            return;
        const V inside = _mm256_andnot_si256(outside, in2);
        const V zv = B == 0 ? zRow : _mm256_add_epi32(zRow, zOffsetOf[B]);
        // The second row's words at zp + zPitch + 8 * B, one instruction's
        // address (the compiler otherwise holds zPitch + 8 * B in a register
        // of its own for each block).
        asm("" : "+r"(zPitch));
        const int bits =
            DepthBlock16<Test, One, true>(k, inside, zv, zp + 8 * B, zp + zPitch + 8 * B);
        const V xLanes = xLanesOf[B];
        out = PackBits<kYAt>(table, bits, xLanes, yLanes, out);
    };
    auto right = [&]() VD_INLINE_LAMBDA {
        e0 = _mm256_add_epi32(e0, step0);
        e1 = _mm256_add_epi32(e1, step1);
        notE2 = _mm256_sub_epi32(notE2, step2);
    };
    auto left = [&]() VD_INLINE_LAMBDA {
        e0 = _mm256_sub_epi32(e0, step0);
        e1 = _mm256_sub_epi32(e1, step1);
        notE2 = _mm256_add_epi32(notE2, step2);
    };
    // From the last block of a pair to the same block of the next pair.
    auto down = [&]() VD_INLINE_LAMBDA {
        e0 = _mm256_add_epi32(e0, down0);
        e1 = _mm256_add_epi32(e1, down1);
        notE2 = _mm256_sub_epi32(notE2, down2);
        zRow = _mm256_add_epi32(zRow, zDown);
        yLanes = _mm256_add_epi32(yLanes, k.twos());
        zp += pairBytes;
        // The second row's words addressed from zp (the compiler otherwise
        // steps a pointer of their own, and one per block).
        asm("" : "+r"(zp));
    };
    // The blocks of a pair, 0 to N - 1 (Right) or N - 1 to 0.
    auto pair = [&]<bool Right, bool One, int... B>(
        std::bool_constant<Right>, std::bool_constant<One> one, std::integer_sequence<int, B...>)
        VD_INLINE_LAMBDA {
        ((B != 0 ? (Right ? right() : left()) : void(),
          block(std::integral_constant<int, (Right ? B : N - 1 - B)>{}, one)),
         ...);
    };
    constexpr auto kBlocks = std::make_integer_sequence<int, N>{};
    constexpr std::true_type kRight{}, kOne{};
    constexpr std::false_type kLeft{}, kTwo{};

    // The pairs of two rows, then the last row on its own if the number of
    // rows is odd.
    static_assert(kNarrowRunRows<N> / 2 * 8 * N <= kRoom);
    if (int32_t pairs = rows >> 1) {
        for (;;) {
            pair(kRight, kTwo, kBlocks);
            if (!--pairs) {
                if (rows & 1) {
                    down();
                    pair(kLeft, kOne, kBlocks);
                }
                break;
            }
            down();
            pair(kLeft, kTwo, kBlocks);
            if (!--pairs) {
                if (rows & 1) {
                    down();
                    pair(kRight, kOne, kBlocks);
                }
                break;
            }
            down();
        }
    } else if (rows) {
        // One row (the loop's values are not carried into it), or none.
        pair(kRight, kOne, kBlocks);
    }
    if (out != pack[0])
        ShadePacked<Linear>(t, pack[0], pack[1], int(out - pack[0]), false);
}

// NarrowBlocks16 for a triangle of more rows: runs of kNarrowRunRows<N>.
template <bool Linear, bool Test, int N>
[[gnu::noinline]] void NarrowTall16(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    for (int32_t y = yBegin; y < yEnd; y += kNarrowRunRows<N>)
        NarrowRun16<Linear, Test, N>(t, y,
                                     yEnd - y < kNarrowRunRows<N> ? yEnd : y + kNarrowRunRows<N>);
}

// CollectNarrow16 for a triangle N blocks wide (a function of its own, so
// that its registers are its own; the taller ones have another, so that its
// registers are its run's).
template <bool Linear, bool Test, int N>
[[gnu::noinline]] void NarrowBlocks16(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    // (Rows ending before they begin, as CollectNarrow16 does not look for
    // them: NarrowTall16 finds none.)
    if (uint32_t(yEnd - yBegin) > uint32_t(kNarrowRunRows<N>)) [[unlikely]]
        NarrowTall16<Linear, Test, N>(t, yBegin, yEnd);
    else
        NarrowRun16<Linear, Test, N>(t, yBegin, yEnd);
}

// NarrowColumn16's blocks: two pixels by four rows, lanes 2r and 2r + 1
// the pixels x, x + 1 of row y + r.
VD_INLINE V ColumnLaneX() {
    return _mm256_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1);
}
VD_INLINE V ColumnLaneY() {
    return _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
}

// DepthBlock16 for a block of NarrowColumn16 holding its first `Rows` rows
// (the words of row r at zp + r * pitch); `inside` has its sign bit set in
// the lanes drawn.
template <bool Test, int Rows>
VD_INLINE int DepthColumn16(const Depth16Constants& k, V inside, V zv, uint8_t* zp, size_t pitch) {
    const V zNew = _mm256_srli_epi32(zv, kZ16Shift);
    auto load = [&](int r) VD_INLINE_LAMBDA {
        int v;
        std::memcpy(&v, zp + size_t(r) * pitch, 4);
        return v;
    };
    __m128i old16 = _mm_cvtsi32_si128(load(0));
    if constexpr (Rows > 1)
        old16 = _mm_insert_epi32(old16, load(1), 1);
    if constexpr (Rows > 2)
        old16 = _mm_insert_epi32(old16, load(2), 2);
    if constexpr (Rows > 3)
        old16 = _mm_insert_epi32(old16, load(3), 3);
    const V old = _mm256_cvtepu16_epi32(old16);
    V w;
    int bits;
    if constexpr (Test) {
        // As in DepthBlock16.
        const V zc = _mm256_castps_si256(_mm256_blendv_ps(
            _mm256_castsi256_ps(k.ones()), _mm256_castsi256_ps(zNew), _mm256_castsi256_ps(inside)));
        w = _mm256_min_epu32(zc, old);
        bits = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(w, zc)));
    } else {
        w = _mm256_castps_si256(_mm256_blendv_ps(
            _mm256_castsi256_ps(old), _mm256_castsi256_ps(zNew), _mm256_castsi256_ps(inside)));
        bits = _mm256_movemask_ps(_mm256_castsi256_ps(inside));
    }
    // Per 128-bit half, its two rows' words in its first two 32-bit lanes;
    // one permute of 64-bit lanes brings the four rows' words, in order, to
    // the low half, which every store then reads.
    const V words = _mm256_packus_epi32(w, w);
    const __m128i rowWords = _mm256_castsi256_si128(_mm256_permute4x64_epi64(words, 0x08));
    auto store = [&](int r, int v) VD_INLINE_LAMBDA { std::memcpy(zp + size_t(r) * pitch, &v, 4); };
    store(0, _mm_cvtsi128_si32(rowWords));
    if constexpr (Rows > 1)
        store(1, _mm_extract_epi32(rowWords, 1));
    if constexpr (Rows > 2)
        store(2, _mm_extract_epi32(rowWords, 2));
    if constexpr (Rows > 3)
        store(3, _mm_extract_epi32(rowWords, 3));
    return bits;
}

// The most rows NarrowColumnRun16 takes: their pixels, at most eight per
// four rows, fit kNarrowRoom.
constexpr int32_t kColumnRunRows = 4 * (kNarrowRoom / 8);

// NarrowColumn16 for at most kColumnRunRows rows: the same tests and writes
// as NarrowBlocks16's in blocks of two pixels by four rows (see
// ColumnLaneX), which waste no lanes on columns the triangle does not have,
// going down the column; the last rows of a number not divisible by four
// have a block of their own.
template <bool Linear, bool Test>
VD_INLINE void NarrowColumnRun16(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    const Pipeline& p = *t.pipe;
    const int32_t rows = yEnd - yBegin;
    // The planes at the lanes of the first block (see NarrowBlocks16).
    const V laneX = ColumnLaneX();
    V yLanes = _mm256_add_epi32(Set1(yBegin), ColumnLaneY());
    const V laneRow = _mm256_sub_epi32(yLanes, Set1(t.y0));
    const CollectTable* table = Hidden(&kCollectTable);
    const Depth16Constants k = KeptDepth16Constants(table);
    const V a0 = Set1(int32_t(t.ea[0])), a1 = Set1(int32_t(t.ea[1])), a2 = Set1(int32_t(t.ea[2]));
    const V b0 = Set1(int32_t(t.eb[0])), b1 = Set1(int32_t(t.eb[1])), b2 = Set1(int32_t(t.eb[2]));
    const V za = Set1U(t.zdx), zb = Set1U(t.zdy);
    auto lanes = [&](uint32_t v, V a, V b) VD_INLINE_LAMBDA {
        return _mm256_add_epi32(Set1U(v), _mm256_add_epi32(_mm256_mullo_epi32(laneX, a),
                                                           _mm256_mullo_epi32(laneRow, b)));
    };
    V e0 = lanes(uint32_t(t.e[0]), a0, b0);
    V e1 = lanes(uint32_t(t.e[1]), a1, b1);
    // The third edge held as ~e2, as in NarrowBlocks16.
    V notE2 = _mm256_xor_si256(lanes(uint32_t(t.e[2]), a2, b2), k.ones());
    V zv = _mm256_add_epi32(lanes(t.z, za, zb), k.round()); // see DepthBlock16
    // Steps to the next four rows; in a triangle one pixel wide, ~e2 stays 0
    // in the second column (past x1).
    const V xLanes = _mm256_add_epi32(Set1(t.x0), laneX);
    const V inColumns = _mm256_cmpgt_epi32(Set1(t.x1), xLanes);
    notE2 = _mm256_and_si256(notE2, inColumns);
    const V down2 = _mm256_and_si256(_mm256_slli_epi32(b2, 2), inColumns);
    const V down0 = _mm256_slli_epi32(b0, 2), down1 = _mm256_slli_epi32(b1, 2),
            zDown = _mm256_slli_epi32(zb, 2);
    const size_t zPitch = size_t(p.depthPitch);
    uint8_t* zp = p.depthBits + size_t(yBegin) * zPitch + size_t(t.x0) * 2;

    constexpr int kRoom = kNarrowRoom;
    constexpr int kYAt = kRoom + 8;
    int32_t pack[2][kRoom + 8];
    int32_t* out = pack[0];

    // The current block, its first `Rows` rows (the other lanes' sign bits
    // set from a constant: lanes 2r and 2r + 1 are row r's).
    auto block = [&]<int Rows>(std::integral_constant<int, Rows>) VD_INLINE_LAMBDA {
        V outside = _mm256_or_si256(e0, e1);
        if constexpr (Rows < 4) {
            constexpr int32_t a = Rows > 0 ? 0 : -1, b = Rows > 1 ? 0 : -1, c = Rows > 2 ? 0 : -1;
            outside = _mm256_or_si256(outside, _mm256_setr_epi32(a, a, b, b, c, c, -1, -1));
        }
        // As in NarrowBlocks16.
        if (_mm256_testc_ps(_mm256_castsi256_ps(outside), _mm256_castsi256_ps(notE2)))
            return;
        const int bits =
            DepthColumn16<Test, Rows>(k, _mm256_andnot_si256(outside, notE2), zv, zp, zPitch);
        out = PackBits<kYAt>(table, bits, xLanes, yLanes, out);
    };
    auto down = [&]() VD_INLINE_LAMBDA {
        e0 = _mm256_add_epi32(e0, down0);
        e1 = _mm256_add_epi32(e1, down1);
        notE2 = _mm256_sub_epi32(notE2, down2);
        zv = _mm256_add_epi32(zv, zDown);
        yLanes = _mm256_add_epi32(yLanes, k.fours());
        zp += 4 * zPitch;
        asm("" : "+r"(zp)); // the other rows' words addressed from zp (see NarrowBlocks16)
    };

    // Blocks of four rows (their pixels all fit the pack arrays), then the
    // last rows.
    static_assert(kColumnRunRows / 4 * 8 <= kRoom);
    if (int32_t blocks = rows >> 2) {
        do {
            block(std::integral_constant<int, 4>{});
            down();
        } while (--blocks);
    }
    if (const int32_t rest = rows & 3) {
        if (rest == 1)
            block(std::integral_constant<int, 1>{});
        else if (rest == 2)
            block(std::integral_constant<int, 2>{});
        else
            block(std::integral_constant<int, 3>{});
    }
    if (out != pack[0])
        ShadePacked<Linear>(t, pack[0], pack[1], int(out - pack[0]), false);
}

// NarrowColumn16 for a triangle of more rows: runs of kColumnRunRows.
template <bool Linear, bool Test>
[[gnu::noinline]] void NarrowColumnTall16(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    for (int32_t y = yBegin; y < yEnd; y += kColumnRunRows)
        NarrowColumnRun16<Linear, Test>(t, y,
                                        yEnd - y < kColumnRunRows ? yEnd : y + kColumnRunRows);
}

// CollectNarrow16 for a triangle one or two pixels wide (a quarter of the
// model's, most of them many rows high). The taller ones have a function of
// their own, so that this one's registers are its run's.
template <bool Linear, bool Test>
[[gnu::noinline]] void NarrowColumn16(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    // (Rows ending before they begin: see NarrowBlocks16.)
    if (uint32_t(yEnd - yBegin) > uint32_t(kColumnRunRows)) [[unlikely]]
        NarrowColumnTall16<Linear, Test>(t, yBegin, yEnd);
    else
        NarrowColumnRun16<Linear, Test>(t, yBegin, yEnd);
}

// The loop for a triangle 1 to 32 pixels wide, by its width less one:
// NarrowColumn16 for one or two pixels, else the one for its number of
// blocks.
template <bool Linear, bool Test>
constexpr RowsFn kNarrowLoops[32] = {
    &NarrowColumn16<Linear, Test>,    &NarrowColumn16<Linear, Test>,
    &NarrowBlocks16<Linear, Test, 1>, &NarrowBlocks16<Linear, Test, 1>,
    &NarrowBlocks16<Linear, Test, 2>, &NarrowBlocks16<Linear, Test, 2>,
    &NarrowBlocks16<Linear, Test, 2>, &NarrowBlocks16<Linear, Test, 2>,
    &NarrowBlocks16<Linear, Test, 3>, &NarrowBlocks16<Linear, Test, 3>,
    &NarrowBlocks16<Linear, Test, 3>, &NarrowBlocks16<Linear, Test, 3>,
    &NarrowBlocks16<Linear, Test, 4>, &NarrowBlocks16<Linear, Test, 4>,
    &NarrowBlocks16<Linear, Test, 4>, &NarrowBlocks16<Linear, Test, 4>,
    &NarrowBlocks16<Linear, Test, 5>, &NarrowBlocks16<Linear, Test, 5>,
    &NarrowBlocks16<Linear, Test, 5>, &NarrowBlocks16<Linear, Test, 5>,
    &NarrowBlocks16<Linear, Test, 6>, &NarrowBlocks16<Linear, Test, 6>,
    &NarrowBlocks16<Linear, Test, 6>, &NarrowBlocks16<Linear, Test, 6>,
    &NarrowBlocks16<Linear, Test, 7>, &NarrowBlocks16<Linear, Test, 7>,
    &NarrowBlocks16<Linear, Test, 7>, &NarrowBlocks16<Linear, Test, 7>,
    &NarrowBlocks16<Linear, Test, 8>, &NarrowBlocks16<Linear, Test, 8>,
    &NarrowBlocks16<Linear, Test, 8>, &NarrowBlocks16<Linear, Test, 8>};

// CollectNarrow16 for a triangle less than 32 columns from the end of the
// rows: its blocks may reach past it (CollectRows16 then works on copies).
template <bool Linear, bool Test>
[[gnu::noinline]] void NarrowNearEnd16(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    const int32_t width = t.x1 - t.x0;
    const int32_t columns = width <= 2 ? 2 : (width + 3) & ~3;
    if (t.x0 + columns > t.pipe->rowLimit)
        CollectRows16<Linear, Test>(t, yBegin, yEnd);
    else
        kNarrowLoops<Linear, Test>[uint32_t(width - 1)](t, yBegin, yEnd);
}

// CollectRows16 for triangles at most eight blocks wide (nearly all of the
// model's; a span finder pays only for wider ones): the same blocks, tests and writes, visited row
// pair by row pair, each going right, so that each value stepped over the blocks takes one step
// from block to block and one from the last block of a pair to the first of the next, and stays
// in its register. Only the last block's column limit varies over its lanes, and it is the same in
// every pair.
//
// What holds for the whole triangle is settled before its blocks: the
// number of blocks (each count has its own loop, its blocks unrolled), and
// whether a block reaches past the end of the rows (CollectRows16 then
// works on copies). The last row of an odd number has a loop of its own.
template <bool Linear, bool Test>
VD_INLINE void CollectNarrow16(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    // The rows to draw (none: the loops find that).
    yBegin = yBegin > t.y0 ? yBegin : t.y0;
    yEnd = yEnd < t.y1 ? yEnd : t.y1;
    const int32_t width = t.x1 - t.x0; // 1 to 32 (see RowsCollect16)
    // Blocks that may reach past the end of the rows (with 32 columns to
    // spare, nearly all triangles are far enough from it not to count their
    // blocks).
    if (t.x0 + 32 > t.pipe->rowLimit) [[unlikely]] {
        NarrowNearEnd16<Linear, Test>(t, yBegin, yEnd);
        return;
    }
    kNarrowLoops<Linear, Test>[uint32_t(width - 1)](t, yBegin, yEnd); // (no sign extension)
}
#endif

// Whether a triangle's pixels are collected and coloured by ShadePacked.
// The states: no alpha test, no blending or the usual translucency.
VD_INLINE bool CollectsStates(const Pipeline& p) {
    const bool translucency =
        p.blend && p.srcBlend == blend::SrcAlpha && p.destBlend == blend::InvSrcAlpha;
    return !p.alphaTest && (!p.blend || translucency);
}
// The triangle: the byte offsets of its pixels from its first row fit 32 bits.
VD_INLINE bool OffsetsFit(const FastTriangle& t) {
    return t.y1 - t.y0 < t.pipe->collectRows;
}
VD_INLINE bool Collects(const FastTriangle& t) {
    return CollectsStates(*t.pipe) && OffsetsFit(t);
}
// Depth in whole words, written, passing when less and when equal: what the
// narrow collecting loops take (less or equal, or always: the overlay's
// state).
VD_INLINE bool NarrowDepthStates(const Pipeline& p) {
    return p.zWhole && p.zWrite && p.zLess && p.zEqual;
}

// Most triangles are a few pixels wide, and their blocks leave most lanes
// unused. Where the colour of a pixel depends on nothing but the pixel itself
// and what the target holds there (texture times diffuse plus specular, no
// alpha test, no blending or the usual translucency), the blocks only test
// and write depth and collect the pixels that pass; their colours are then
// made kPackStep collected pixels at a time, with the same operations. The
// byte offsets of the triangle's pixels from its first row must fit 32 bits.
template <TargetKind TK, ZKind ZK, ColourKind CK, bool Linear>
void Rows(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    if constexpr (TK == TargetKind::T32 && CK == ColourKind::Modulate) {
        if (Collects(t)) {
#ifdef __AVX512BW__
            if constexpr (ZK != ZKind::Z24) {
                if (t.narrow) {
                    const Pipeline& p = *t.pipe;
                    if (ZK == ZKind::Z16 && t.x1 - t.x0 <= 32 && NarrowDepthStates(p)) {
                        if (!p.zGreater)
                            CollectNarrow16W<Linear, true>(t, yBegin, yEnd);
                        else
                            CollectNarrow16W<Linear, false>(t, yBegin, yEnd);
                    } else {
                        RowsPacked16<ZK, Linear>(t, yBegin, yEnd);
                    }
                    return;
                }
            }
#endif
            // (With AVX2, Pick gives pipelines in the narrow loops' depth states
            // RowsCollect16, which takes their narrow triangles before they come here.)
            if (t.narrow)
                RowsOf<TK, ZK, CK, Linear, true, true>(t, yBegin, yEnd);
            else
                RowsOf<TK, ZK, CK, Linear, false, true>(t, yBegin, yEnd);
            return;
        }
    }
    if (t.narrow)
        RowsOf<TK, ZK, CK, Linear, true, false>(t, yBegin, yEnd);
    else
        RowsOf<TK, ZK, CK, Linear, false, false>(t, yBegin, yEnd);
}

#ifdef __AVX512BW__
// Two halves of a quad in one pass where both would be collected by
// RowsPacked16 (see PairPacked16).
template <ZKind ZK, bool Linear>
bool PairRows(const FastTriangle& t, const FastTriangle& b, int32_t yBegin, int32_t yEnd) {
    return Collects(t) && PairPacked16<ZK, Linear>(t, b, yBegin, yEnd);
}
#endif

#ifndef __AVX512BW__
// Rows for a pipeline known to collect its pixels with 16-bit words holding
// the whole value, written, and passing when less or equal (Test) or always
// (see Pick): only the checks that depend on the triangle are left.
template <bool Linear, bool Test>
void RowsCollect16(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    if (t.narrow && OffsetsFit(t)) {
        // 1 to 32 pixels wide (setup makes no empty triangle; a queued one
        // draws nothing, and CollectRows16 finds no block in it).
        if (uint32_t(t.x1 - t.x0 - 1) < 32u)
            CollectNarrow16<Linear, Test>(t, yBegin, yEnd);
        else
            CollectRows16<Linear, Test>(t, yBegin, yEnd);
        return;
    }
    Rows<TargetKind::T32, ZKind::Z16, ColourKind::Modulate, Linear>(t, yBegin, yEnd);
}
#endif

// The table of pixel functions.
template <TargetKind TK, ZKind ZK, ColourKind CK> void Pick(Pipeline& p) {
    p.rows[0] = &Rows<TK, ZK, CK, false>;
    p.rows[1] = CK == ColourKind::Modulate ? &Rows<TK, ZK, CK, true> : &Rows<TK, ZK, CK, false>;
#ifndef __AVX512BW__
    // The model's usual state and the overlay's: their draws skip Rows'
    // checks of the states.
    if constexpr (TK == TargetKind::T32 && CK == ColourKind::Modulate && ZK == ZKind::Z16) {
        if (CollectsStates(p) && NarrowDepthStates(p) && p.zBits == 16) {
            p.rows[0] = p.zGreater ? &RowsCollect16<false, false> : &RowsCollect16<false, true>;
            p.rows[1] = p.zGreater ? &RowsCollect16<true, false> : &RowsCollect16<true, true>;
            p.narrowLoops[0] = p.zGreater ? kNarrowLoops<false, false> : kNarrowLoops<false, true>;
            p.narrowLoops[1] = p.zGreater ? kNarrowLoops<true, false> : kNarrowLoops<true, true>;
        }
    }
#endif
#ifdef __AVX512BW__
    if constexpr (TK == TargetKind::T32 && CK == ColourKind::Modulate && ZK != ZKind::Z24) {
        p.pair[0] = &PairRows<ZK, false>;
        p.pair[1] = &PairRows<ZK, true>;
    }
#endif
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

bool VD_PIXELS_SELECT(Pipeline& p) {
    if (!VD_PIXELS_HAVE())
        return false;
    p.prepare = &Prepare;
    p.setup = &SetupCall;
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
#ifndef __AVX512BW__
    PickShade(p);
#endif
    // The functions of the triangles SetupCall makes.
    p.setupRows = p.rows[p.setupLinear[0] ? 1 : 0];
    p.setupPair = p.pair[p.setupLinear[0] ? 1 : 0];
#ifndef __AVX512BW__
    // Narrow triangles the setup makes go straight to the loop for their
    // width where setupRows would pass them to it (see StoreGroup): where
    // they fit collectRows, as all do when it holds more rows than such a
    // triangle has (its corners span fewer than 2^13 sub-pixels in y, see
    // BoxOf), and the loop's blocks, which may reach 32 columns from the
    // first, end within the rows (see CollectNarrow16).
    const RowsFn* loops = p.narrowLoops[p.setupLinear[0] ? 1 : 0];
    for (Pipeline::TriangleFns& f : p.setupFnsOf)
        f = {p.setupRows, p.setupPair};
    for (int w = 1; loops && w <= 32; ++w)
        p.setupFnsOf[w].rows = loops[w - 1];
    constexpr int32_t kNarrowRows = (1 << 13) / kSub + 1;
    p.setupNarrowEnd = p.collectRows > kNarrowRows ? p.rowLimit - 31 : INT32_MIN;
#endif
    return true;
}

} // namespace raster::detail
