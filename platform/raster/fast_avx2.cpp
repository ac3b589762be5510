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
// byte unpack instructions give).
//
// Texture coordinates are computed with the same single-precision
// operations, in the same order, as the reference rasteriser, so both pick
// the same texels; depth uses the shared fixed-point plane.
#include "platform/raster/fast.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#pragma GCC push_options
#pragma GCC target("avx2")

namespace raster::detail {

namespace {

using V = __m256i;
using VF = __m256;

inline V Set1(int32_t v) {
    return _mm256_set1_epi32(v);
}
inline V Set1U(uint32_t v) {
    return _mm256_set1_epi32(int32_t(v));
}
inline V Lanes() {
    return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
}
inline V Ones() {
    return _mm256_set1_epi32(-1);
}
inline bool Any(V m) {
    return _mm256_movemask_ps(_mm256_castsi256_ps(m)) != 0;
}

inline int32_t Clamp32(int64_t v) {
    constexpr int64_t lim = int64_t(1) << 30;
    return int32_t(v < -lim ? -lim : v > lim ? lim : v);
}

// Channel masks inside a pixel's four 16-bit values.
inline V AlphaMask16() {
    return _mm256_set1_epi64x(int64_t(0xffff000000000000ull));
}
inline V ColourMask16() {
    return _mm256_set1_epi64x(0x0000ffffffffffffll);
}

// Each pixel's 32-bit value spread to the four 16-bit channel slots of the
// lo / hi layout.
inline void Spread16(V w16, V& lo, V& hi) {
    const V w = _mm256_or_si256(w16, _mm256_slli_epi32(w16, 16));
    lo = _mm256_unpacklo_epi32(w, w);
    hi = _mm256_unpackhi_epi32(w, w);
}

// ARGB8888 pixels (natural order) to unorm16 channels: c * 257.
inline void Unpack8888(V px, V& lo, V& hi) {
    lo = _mm256_unpacklo_epi8(px, px);
    hi = _mm256_unpackhi_epi8(px, px);
}

// a * (1 - w) + b * w, unorm16.
inline V Lerp16(V a, V b, V w) {
    const V nw = _mm256_xor_si256(w, Ones());
    return _mm256_add_epi16(_mm256_mulhi_epu16(a, nw), _mm256_mulhi_epu16(b, w));
}

inline V ReplicateAlpha(V x) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, 0xff), 0xff);
}

// Per-pixel 32-bit masks (natural order) from a 16-bit mask in the alpha slot
// of each pixel of lo and hi.
inline V PixelMaskFromAlpha(V lo, V hi) {
    const V l = _mm256_shuffle_epi32(_mm256_srai_epi32(lo, 16), 0xfd); // pixels 0,1 | 4,5 in 0,1
    const V h = _mm256_shuffle_epi32(_mm256_srai_epi32(hi, 16), 0xfd);
    return _mm256_unpacklo_epi64(l, h);
}

// 32-bit per-pixel values (each below 65536) to eight 16-bit values in order.
inline __m128i Narrow16(V x) {
    const V p = _mm256_packus_epi32(x, x); // per lane: x0..x3, x0..x3
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(p, 0x08));
}
// Per-pixel masks to eight 16-bit masks.
inline __m128i NarrowMask16(V m) {
    const V p = _mm256_packs_epi32(m, m);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(p, 0x08));
}

// The fixed-point steps before the conversion to the target all truncate,
// leaving values up to a few 1/65536 below the exact ones; the rounding
// constants add this much back so that exact halves still round up.
constexpr int kTruncationBias = 4;

// unorm16 to 8 bits, rounded: (v * 255/256 + 128 + bias) / 256 per value.
inline V To8(V x) {
    const V m = _mm256_set1_epi16(int16_t(0xff00));
    const V r = _mm256_set1_epi16(128 + kTruncationBias);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(x, m), r), 8);
}

// unorm16 lo/hi to ARGB8888 with rounding (natural order).
inline V To8888(V lo, V hi) {
    const V m = _mm256_set1_epi16(int16_t(0xff00));
    const V r = _mm256_set1_epi16(128 + kTruncationBias);
    const V l = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(lo, m), r), 8);
    const V h = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(hi, m), r), 8);
    return _mm256_packus_epi16(l, h);
}

// ---------------------------------------------------------------------------
// Texture sampling.

inline V AddressVec(V i, const StageTexture& t, bool u) {
    const AddressKind k = u ? t.addrU : t.addrV;
    const int32_t n = u ? t.width : t.height;
    switch (k) {
    case AddressKind::WrapPow2:
        return _mm256_and_si256(i, Set1(n - 1));
    case AddressKind::MirrorPow2: {
        const V m = _mm256_and_si256(i, Set1(2 * n - 1));
        const V flip = _mm256_cmpgt_epi32(m, Set1(n - 1));
        return _mm256_blendv_epi8(m, _mm256_sub_epi32(Set1(2 * n - 1), m), flip);
    }
    case AddressKind::Clamp:
        return _mm256_min_epi32(_mm256_max_epi32(i, _mm256_setzero_si256()), Set1(n - 1));
    case AddressKind::Scalar:
        break;
    }
    alignas(32) int32_t v[8];
    _mm256_store_si256(reinterpret_cast<V*>(v), i);
    const uint32_t mode = u ? t.modeU : t.modeV;
    for (int j = 0; j < 8; ++j)
        v[j] = Address(v[j], n, mode);
    return _mm256_load_si256(reinterpret_cast<const V*>(v));
}

inline V Fetch(const StageTexture& t, V x, V y) {
    const V off = _mm256_add_epi32(_mm256_mullo_epi32(y, Set1(t.width)), x);
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.texels), off, 4);
}

// Same as ClampCoord: max then min, NaN becoming the lower bound.
inline VF ClampCoordVec(VF f) {
    return _mm256_min_ps(_mm256_max_ps(f, _mm256_set1_ps(-kTexCoordLimit)),
                         _mm256_set1_ps(kTexCoordLimit));
}

// Samples a stage at the block's (u, v) into lo / hi.
inline void SampleStage(const StageTexture& t, bool linear, VF u, VF v, V& lo, V& hi) {
    if (!t.texels) {
        lo = hi = Ones();
        return;
    }
    if (!linear) {
        const VF fu = ClampCoordVec(_mm256_mul_ps(u, _mm256_set1_ps(t.fwidth)));
        const VF fv = ClampCoordVec(_mm256_mul_ps(v, _mm256_set1_ps(t.fheight)));
        const V x = AddressVec(_mm256_cvttps_epi32(_mm256_floor_ps(fu)), t, true);
        const V y = AddressVec(_mm256_cvttps_epi32(_mm256_floor_ps(fv)), t, false);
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
    const V iu = _mm256_cvttps_epi32(flu), iv = _mm256_cvttps_epi32(flv);
    const V one = Set1(1);
    const V x0 = AddressVec(iu, t, true), x1 = AddressVec(_mm256_add_epi32(iu, one), t, true);
    const V y0 = AddressVec(iv, t, false), y1 = AddressVec(_mm256_add_epi32(iv, one), t, false);
    V a0, a1, b0, b1, c0, c1, d0, d1;
    Unpack8888(Fetch(t, x0, y0), a0, a1);
    Unpack8888(Fetch(t, x1, y0), b0, b1);
    Unpack8888(Fetch(t, x0, y1), c0, c1);
    Unpack8888(Fetch(t, x1, y1), d0, d1);
    V wu0, wu1, wv0, wv1;
    Spread16(wu, wu0, wu1);
    Spread16(wv, wv0, wv1);
    lo = Lerp16(Lerp16(a0, b0, wu0), Lerp16(c0, d0, wu0), wv0);
    hi = Lerp16(Lerp16(a1, b1, wu1), Lerp16(c1, d1, wu1), wv1);
}

// ---------------------------------------------------------------------------
// Stage operations (generic colour kind).

inline V Operate(uint32_t op, V a, V b, bool& ok) {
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

inline V Argument(uint32_t arg, const Inputs& in) {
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

inline V BlendFactor(uint32_t f, V src, V dst) {
    switch (f) {
    case blend::Zero:
        return _mm256_setzero_si256();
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

inline V Scale(V x, uint32_t f, V factor) {
    if (f == blend::One)
        return x;
    if (f == blend::Zero)
        return _mm256_setzero_si256();
    return _mm256_mulhi_epu16(x, factor);
}

// ---------------------------------------------------------------------------
// Target pixels.

template <TargetKind TK> inline void LoadTarget(const Pipeline& p, const uint8_t* c, V& lo, V& hi) {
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
        argb = _mm256_load_si256(reinterpret_cast<const V*>(v));
    }
    Unpack8888(argb, lo, hi);
}

template <TargetKind TK>
inline void StoreTarget(const Pipeline& p, uint8_t* c, V lo, V hi, V mask, int32_t x, int32_t y) {
    if constexpr (TK == TargetKind::T32) {
        V px = To8888(lo, hi);
        if (!p.targetAlpha)
            px = _mm256_or_si256(px, Set1U(0xff000000u));
        _mm256_maskstore_epi32(reinterpret_cast<int*>(c), mask, px);
    } else if constexpr (TK == TargetKind::T16) {
        // Scale each channel to its levels plus threshold (rounding or
        // dither), keep the level bits, then place them in the pixel.
        const uint64_t* th = reinterpret_cast<const uint64_t*>(p.threshold[y & 3]);
        const int c0 = x & 3;
        const V tlo = _mm256_set_epi64x(int64_t(th[(c0 + 1) & 3]), int64_t(th[c0]),
                                        int64_t(th[(c0 + 1) & 3]), int64_t(th[c0]));
        const V thi = _mm256_set_epi64x(int64_t(th[(c0 + 3) & 3]), int64_t(th[(c0 + 2) & 3]),
                                        int64_t(th[(c0 + 3) & 3]), int64_t(th[(c0 + 2) & 3]));
        uint64_t mul, keep;
        std::memcpy(&mul, p.mul16, 8);
        std::memcpy(&keep, p.keep16, 8);
        const V vm = _mm256_set1_epi64x(int64_t(mul)), vk = _mm256_set1_epi64x(int64_t(keep));
        V ql = _mm256_and_si256(_mm256_add_epi16(_mm256_mulhi_epu16(lo, vm), tlo), vk);
        V qh = _mm256_and_si256(_mm256_add_epi16(_mm256_mulhi_epu16(hi, vm), thi), vk);
        const __m128i sr = _mm_cvtsi32_si128(32 + p.shiftR);
        const __m128i sg = _mm_cvtsi32_si128(16 + p.shiftG);
        const __m128i sb = _mm_cvtsi32_si128(p.shiftB);
        const V fr = _mm256_set1_epi64x(p.fieldR), fg = _mm256_set1_epi64x(p.fieldG),
                fb = _mm256_set1_epi64x(p.fieldB), fx = _mm256_set1_epi64x(p.fixedBits);
        auto pack = [&](V q) {
            const V r = _mm256_and_si256(_mm256_srl_epi64(q, sr), fr);
            const V g = _mm256_and_si256(_mm256_srl_epi64(q, sg), fg);
            const V b = _mm256_and_si256(_mm256_srl_epi64(q, sb), fb);
            return _mm256_or_si256(_mm256_or_si256(r, g), _mm256_or_si256(b, fx));
        };
        ql = pack(ql);
        qh = pack(qh);
        // 64-bit lanes: lo = p0 p1 | p4 p5, hi = p2 p3 | p6 p7.
        const V both = _mm256_packus_epi32(ql, qh); // 32-bit: p0 p1 p2 p3 | p4 p5 p6 p7
        const __m128i px = Narrow16(both);
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c),
                         _mm_blendv_epi8(old, px, NarrowMask16(mask)));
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

template <ZKind ZK> inline V LoadDepth(const uint8_t* z) {
    if constexpr (ZK == ZKind::Z16) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(z)));
    } else if constexpr (ZK == ZKind::Z32) {
        return _mm256_loadu_si256(reinterpret_cast<const V*>(z));
    } else {
        alignas(32) uint32_t v[8];
        for (int j = 0; j < 8; ++j)
            v[j] = uint32_t(z[3 * j]) | uint32_t(z[3 * j + 1]) << 8 | uint32_t(z[3 * j + 2]) << 16;
        return _mm256_load_si256(reinterpret_cast<const V*>(v));
    }
}

template <ZKind ZK> inline void StoreDepth(uint8_t* z, V words, V mask) {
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
// The triangle.

template <TargetKind TK> constexpr int TargetBytes() {
    return TK == TargetKind::T16 ? 2 : TK == TargetKind::T24 ? 3 : 4;
}
template <ZKind ZK> constexpr int DepthBytes() {
    return ZK == ZKind::Z16 ? 2 : ZK == ZKind::Z24 ? 3 : ZK == ZKind::Z32 ? 4 : 0;
}

// Colour offsets of pixels 0..7 from the block's first pixel, in the four
// registers whose packing gives lo (A, B) and hi (C, D).
struct ColourLanes {
    V a, b, c, d;
};
inline ColourLanes MakeColourLanes(V dx) {
    return {_mm256_mullo_epi32(dx, _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4)),
            _mm256_mullo_epi32(dx, _mm256_setr_epi32(1, 1, 1, 1, 5, 5, 5, 5)),
            _mm256_mullo_epi32(dx, _mm256_setr_epi32(2, 2, 2, 2, 6, 6, 6, 6)),
            _mm256_mullo_epi32(dx, _mm256_setr_epi32(3, 3, 3, 3, 7, 7, 7, 7))};
}
inline void ColourAt(V base, const ColourLanes& l, V& lo, V& hi) {
    const V a = _mm256_srai_epi32(_mm256_add_epi32(base, l.a), 8);
    const V b = _mm256_srai_epi32(_mm256_add_epi32(base, l.b), 8);
    const V c = _mm256_srai_epi32(_mm256_add_epi32(base, l.c), 8);
    const V d = _mm256_srai_epi32(_mm256_add_epi32(base, l.d), 8);
    lo = _mm256_packus_epi32(a, b);
    hi = _mm256_packus_epi32(c, d);
}
inline V Broadcast4(const uint32_t* v) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    return _mm256_broadcastsi128_si256(x);
}

template <TargetKind TK, ZKind ZK, ColourKind CK, bool Linear>
void DrawTriangle(const Pipeline& p, const FastTriangle& t) {
    constexpr int cb = TargetBytes<TK>();
    constexpr int zb = DepthBytes<ZK>();
    const V lane = Lanes();

    V eLane[3];
    int64_t eRow[3], eStep8[3];
    for (int k = 0; k < 3; ++k) {
        eLane[k] = _mm256_mullo_epi32(lane, Set1(int32_t(t.ea[k])));
        eRow[k] = t.e[k];
        eStep8[k] = 8 * t.ea[k];
    }

    const V zLane = _mm256_mullo_epi32(lane, Set1U(t.zdx));
    uint32_t zRow = t.z;
    const uint32_t zStep8 = 8u * t.zdx;
    const V zMax = Set1(int32_t(kDepthMax));
    const __m128i zDown = _mm_cvtsi32_si128(p.zBits <= 30 ? int(30 - p.zBits) : 0);
    const __m128i zUp = _mm_cvtsi32_si128(p.zBits > 30 ? int(p.zBits - 30) : 0);
    const __m128i zRep = _mm_cvtsi32_si128(p.zBits > 30 ? int(60 - p.zBits) : 32);
    const __m128i zShift = _mm_cvtsi32_si128(int(p.zShift));
    const V zMaskV = Set1U(p.zMask), zKeep = Set1U(~p.zMask);
    const V zSign = Set1U(0x80000000u);
    const V zLess = Set1(p.zLess), zEqual = Set1(p.zEqual), zGreater = Set1(p.zGreater);

    // Colours: diffuse in c[0..3], specular in c[4..7].
    const V dDx = Broadcast4(t.cdx), sDx = Broadcast4(t.cdx + 4);
    const ColourLanes dLanes = MakeColourLanes(dDx);
    const ColourLanes sLanes = MakeColourLanes(sDx);
    V dRow = Broadcast4(t.c), sRow = Broadcast4(t.c + 4);
    const V dDy = Broadcast4(t.cdy), sDy = Broadcast4(t.cdy + 4);
    const V dStep8 = _mm256_slli_epi32(dDx, 3), sStep8 = _mm256_slli_epi32(sDx, 3);

    // Texture-coordinate planes.
    const bool coords =
        (CK == ColourKind::Modulate) ||
        (CK == ColourKind::Generic && ((p.stages > 0 && p.tex[0].texels && p.tex[0].coords) ||
                                       (p.stages > 1 && p.tex[1].texels && p.tex[1].coords)));
    const VF px0 = _mm256_set1_ps(t.px0);
    const VF w0 = _mm256_set1_ps(t.w[0]), wdx = _mm256_set1_ps(t.w[1]);
    const VF s0 = _mm256_set1_ps(t.s[0]), sdx = _mm256_set1_ps(t.s[1]);
    const VF t0 = _mm256_set1_ps(t.t[0]), tdx = _mm256_set1_ps(t.t[1]);
    const VF one = _mm256_set1_ps(1.0f);

    const V factor = [&] {
        V lo, hi;
        Unpack8888(Set1U(p.textureFactor), lo, hi);
        return lo;
    }();
    const V aRef = _mm256_set1_epi16(int16_t(p.alphaRef));
    const V aLess = _mm256_set1_epi16(int16_t(p.aLess)),
            aEqual = _mm256_set1_epi16(int16_t(p.aEqual)),
            aGreater = _mm256_set1_epi16(int16_t(p.aGreater));

    for (int32_t y = t.y0; y < t.y1; ++y) {
        int64_t e[3] = {eRow[0], eRow[1], eRow[2]};
        uint32_t zb8 = zRow;
        V dBase = dRow, sBase = sRow;
        const float ey = float(y) - t.py0;
        const VF wy = _mm256_set1_ps(t.w[2] * ey);
        const VF sy = _mm256_set1_ps(t.s[2] * ey);
        const VF ty = _mm256_set1_ps(t.t[2] * ey);
        uint8_t* cRowPtr = p.colourBits + size_t(y) * size_t(p.colourPitch);
        uint8_t* zRowPtr = zb ? p.depthBits + size_t(y) * size_t(p.depthPitch) : nullptr;

        for (int32_t x = t.x0; x < t.x1; x += 8) {
            const V e0 = _mm256_add_epi32(Set1(Clamp32(e[0])), eLane[0]);
            const V e1 = _mm256_add_epi32(Set1(Clamp32(e[1])), eLane[1]);
            const V e2 = _mm256_add_epi32(Set1(Clamp32(e[2])), eLane[2]);
            V mask = _mm256_cmpgt_epi32(_mm256_or_si256(e0, _mm256_or_si256(e1, e2)), Ones());
            mask = _mm256_and_si256(mask, _mm256_cmpgt_epi32(Set1(t.x1 - x), lane));
            const uint32_t zHere = zb8;
            const V dHere = dBase, sHere = sBase;
            for (int k = 0; k < 3; ++k)
                e[k] += eStep8[k];
            zb8 += zStep8;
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
            V zWords = _mm256_setzero_si256(), zNew = _mm256_setzero_si256();
            if constexpr (ZK != ZKind::None) {
                V d = _mm256_add_epi32(Set1U(zHere), zLane);
                d = _mm256_min_epi32(_mm256_max_epi32(d, _mm256_setzero_si256()), zMax);
                if (p.zBits <= 30)
                    zNew = _mm256_srl_epi32(d, zDown);
                else
                    zNew = _mm256_or_si256(_mm256_sll_epi32(d, zUp), _mm256_srl_epi32(d, zRep));
                zWords = LoadDepth<ZK>(zp);
                const V old = _mm256_srl_epi32(_mm256_and_si256(zWords, zMaskV), zShift);
                const V a = _mm256_xor_si256(zNew, zSign), b = _mm256_xor_si256(old, zSign);
                const V pass = _mm256_or_si256(
                    _mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi32(b, a), zLess),
                                    _mm256_and_si256(_mm256_cmpeq_epi32(a, b), zEqual)),
                    _mm256_and_si256(_mm256_cmpgt_epi32(a, b), zGreater));
                mask = _mm256_and_si256(mask, pass);
                if (!Any(mask))
                    continue; // nothing written: the copies need not go back
            }

            // Colour.
            V lo, hi;
            V dlo, dhi;
            ColourAt(dHere, dLanes, dlo, dhi);
            V slo = _mm256_setzero_si256(), shi = _mm256_setzero_si256();
            if (p.needSpecular)
                ColourAt(sHere, sLanes, slo, shi);

            VF u = _mm256_setzero_ps(), v = _mm256_setzero_ps();
            if (coords) {
                const VF ex =
                    _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(Set1(x), lane)), px0);
                const VF w = _mm256_add_ps(w0, _mm256_add_ps(_mm256_mul_ps(wdx, ex), wy));
                const VF q = _mm256_div_ps(one, w);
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
                if (p.modDiffAlphaOr) { // alpha from the texture only
                    lo = _mm256_blend_epi16(lo, tlo, 0x88);
                    hi = _mm256_blend_epi16(hi, thi, 0x88);
                } else if (p.modTexAlphaOr) { // alpha from the diffuse colour only
                    lo = _mm256_blend_epi16(lo, dlo, 0x88);
                    hi = _mm256_blend_epi16(hi, dhi, 0x88);
                }
            } else {
                Inputs in0{dlo, slo, dlo, Ones(), factor};
                Inputs in1{dhi, shi, dhi, Ones(), factor};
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

            if (p.specular) {
                const V cm = ColourMask16();
                lo = _mm256_adds_epu16(lo, _mm256_and_si256(slo, cm));
                hi = _mm256_adds_epu16(hi, _mm256_and_si256(shi, cm));
            }

            if (p.alphaTest) {
                const V al = To8(lo), ah = To8(hi);
                auto pass = [&](V a) {
                    return _mm256_or_si256(
                        _mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi16(aRef, a), aLess),
                                        _mm256_and_si256(_mm256_cmpeq_epi16(a, aRef), aEqual)),
                        _mm256_and_si256(_mm256_cmpgt_epi16(a, aRef), aGreater));
                };
                mask = _mm256_and_si256(mask, PixelMaskFromAlpha(pass(al), pass(ah)));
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
                    const V words = _mm256_or_si256(_mm256_and_si256(zWords, zKeep),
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
        for (int k = 0; k < 3; ++k)
            eRow[k] += t.eb[k];
        zRow += t.zdy;
        dRow = _mm256_add_epi32(dRow, dDy);
        sRow = _mm256_add_epi32(sRow, sDy);
    }
}

// The table of pixel functions.
template <TargetKind TK, ZKind ZK, ColourKind CK> void Pick(Pipeline& p) {
    p.fn[0] = &DrawTriangle<TK, ZK, CK, false>;
    p.fn[1] = CK == ColourKind::Modulate ? &DrawTriangle<TK, ZK, CK, true>
                                         : &DrawTriangle<TK, ZK, CK, false>;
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

#pragma GCC pop_options
