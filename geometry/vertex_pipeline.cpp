// Software transform, environment mapping and lighting of whole meshes.
//
// Everything that depends only on the mesh-wide inputs (view and projection
// matrices, the inverse world matrix, light and eye in model space) is worked
// out once per call; the vertex loops do only the per-vertex arithmetic.
#include "geometry/vertex_pipeline.h"

#include <cmath>
#include <immintrin.h>

namespace {

using vertex_detail::LightSetup;
using vertex_detail::PowerPlan;
using vertex_detail::TransformSetup;

// A packed colour channel from a light factor: truncated toward zero and held
// within 0..255 so that it never carries into the neighbouring channel (a stored
// normal slightly longer than unit length can push the factor a hair over 1). A
// NaN factor gives 0.
inline uint32_t Channel(float value) {
    if (value >= 255.0f) {
        return 255u;
    }
    if (value > 0.0f) {
        return static_cast<uint32_t>(value);
    }
    return 0u;
}

PowerPlan MakePowerPlan(float power) {
    PowerPlan plan{false, 0u, static_cast<double>(power)};
    if (power >= 0.0f && power <= 65535.0f && power == std::floor(power)) {
        plan.integral = true;
        plan.exponent = static_cast<uint32_t>(power);
    }
    return plan;
}

// A highlight factor s no greater than this (and above 0) gives every
// specular channel 0 for an integral power: s to the power is then at most
// about 1/1024 (RaiseTo's rounding is far below that), and 255 times it
// truncates to 0. The power 0 makes every s above 0 give 1.
inline float FaintestVisible(uint32_t exponent) {
    if (exponent == 0) {
        return 0.0f;
    }
    return static_cast<float>(std::pow(1.0 / 1024.0, 1.0 / static_cast<double>(exponent)));
}

inline float RaiseTo(float s, const PowerPlan& plan) {
    if (!plan.integral) {
        return static_cast<float>(std::pow(static_cast<double>(s), plan.power));
    }
    double base = s;
    double result = 1.0;
    for (uint32_t e = plan.exponent; e != 0; e >>= 1) {
        if (e & 1u) {
            result *= base;
        }
        base *= base;
    }
    return static_cast<float>(result);
}

inline void Normalise(float& x, float& y, float& z) {
    const float lengthSquared = x * x + y * y + z * z;
    if (lengthSquared == 0.0f) {
        return;
    }
    const float scale = 1.0f / std::sqrt(lengthSquared);
    x *= scale;
    y *= scale;
    z *= scale;
}

// Four vertices at a time with the SSE2 instructions every x86-64 processor
// has: each lane does exactly the single-precision operations, in the same
// order, as the one-vertex code (no fused multiply-adds), so the results
// are the same bits.

// x * a + y * b + z * c + d for four vertices, in that order (as the
// one-vertex code adds them).
inline __m128 Dot3Plus(__m128 x, __m128 y, __m128 z, __m128 a, __m128 b, __m128 c, __m128 d) {
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, a), _mm_mul_ps(y, b)), _mm_mul_ps(z, c)),
                      d);
}

// Lanes k of three-float records p[0..2], p[3..5], ... (x, y, z of four).
inline void Load3x4(const float* p, __m128& x, __m128& y, __m128& z) {
    // a = x0 y0 z0 x1, b = y1 z1 x2 y2, c = z2 x3 y3 z3.
    const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4), c = _mm_loadu_ps(p + 8);
    const __m128 u = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 1, 3, 2)); // x2 y2 x3 y3
    const __m128 v = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 2, 1)); // y0 z0 y1 z1
    x = _mm_shuffle_ps(a, u, _MM_SHUFFLE(2, 0, 3, 0));
    y = _mm_shuffle_ps(v, u, _MM_SHUFFLE(3, 1, 2, 0));
    z = _mm_shuffle_ps(v, c, _MM_SHUFFLE(3, 0, 3, 1));
}

// Channel, lane by lane: min keeps values of 255 and above at 255 (and makes
// NaN 255, which the mask then clears with every value not above 0).
inline __m128i Channel4(__m128 value) {
    const __m128i c = _mm_cvttps_epi32(_mm_min_ps(value, _mm_set1_ps(255.0f)));
    return _mm_and_si128(c, _mm_castps_si128(_mm_cmpgt_ps(value, _mm_setzero_ps())));
}

// r << 16 | g << 8 | b of three channel factors times the colour channels.
inline __m128i Pack4(__m128 f, __m128 r, __m128 g, __m128 b) {
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(Channel4(_mm_mul_ps(r, f)), 16),
                                     _mm_slli_epi32(Channel4(_mm_mul_ps(g, f)), 8)),
                        Channel4(_mm_mul_ps(b, f)));
}

// Normalise, lane by lane: a zero vector stays as it is.
inline void Normalise4(__m128& x, __m128& y, __m128& z) {
    const __m128 lengthSquared =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
    const __m128 keep = _mm_cmpeq_ps(lengthSquared, _mm_setzero_ps());
    const __m128 scale = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(lengthSquared));
    x = _mm_or_ps(_mm_and_ps(keep, x), _mm_andnot_ps(keep, _mm_mul_ps(x, scale)));
    y = _mm_or_ps(_mm_and_ps(keep, y), _mm_andnot_ps(keep, _mm_mul_ps(y, scale)));
    z = _mm_or_ps(_mm_and_ps(keep, z), _mm_andnot_ps(keep, _mm_mul_ps(z, scale)));
}

// RaiseTo of an integral plan on four lanes (two pairs of doubles), then
// back to single precision.
inline __m128 RaiseTo4(__m128 s, uint32_t exponent) {
    __m128d lo = _mm_cvtps_pd(s), hi = _mm_cvtps_pd(_mm_movehl_ps(s, s));
    __m128d rlo = _mm_set1_pd(1.0), rhi = rlo;
    for (uint32_t e = exponent; e != 0; e >>= 1) {
        if (e & 1u) {
            rlo = _mm_mul_pd(rlo, lo);
            rhi = _mm_mul_pd(rhi, hi);
        }
        lo = _mm_mul_pd(lo, lo);
        hi = _mm_mul_pd(hi, hi);
    }
    return _mm_movelh_ps(_mm_cvtpd_ps(rlo), _mm_cvtpd_ps(rhi));
}

// Writes four vertices' lighting: diffuse as it is, specular keeping
// the top byte found.
inline void StoreLit(TLVertex* vertices, const uint32_t* diffuse, const uint32_t* specular, int n) {
    for (int k = 0; k < n; ++k) {
        TLVertex& v = vertices[k];
        v.diffuse = diffuse[k];
        v.specular = (v.specular & 0xFF000000u) | specular[k];
    }
}

// The two halves of a pair of 32-bit words to two places eight bytes long.
inline void StorePair(uint32_t* first, uint32_t* second, __m128i pair) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(first), pair);
    _mm_storeh_pd(reinterpret_cast<double*>(second), _mm_castsi128_pd(pair));
}

// Where a vertex at or behind the eye plane (w <= 0, or a NaN position) is put.
// There is no clipping, so such a vertex cannot be drawn correctly; it is given a
// defined, harmless place instead: far off the top-left of any viewport, at the
// far depth, with rhw 0. A triangle whose vertices are all there has no area and
// draws nothing.
constexpr float BehindEyeScreenPosition = -1.0e6f;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VD_VERTEX_AVX2 1
// Eight vertices at a time where the processor has AVX2: each lane does the
// four-vertex code's operations in the same order (AVX2 brings no fused
// multiply-adds), so the results are the same bits.
#define VD_AVX2 __attribute__((target("avx2")))

bool HaveAvx2() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have;
}

VD_AVX2 inline __m256 Join(__m128 lo, __m128 hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// Load3x4 on both halves at once: vertices 0..3 in the low half, 4..7 in the
// high one.
VD_AVX2 inline void Load3x8(const float* p, __m256& x, __m256& y, __m256& z) {
    const __m256 a = Join(_mm_loadu_ps(p), _mm_loadu_ps(p + 12));
    const __m256 b = Join(_mm_loadu_ps(p + 4), _mm_loadu_ps(p + 16));
    const __m256 c = Join(_mm_loadu_ps(p + 8), _mm_loadu_ps(p + 20));
    const __m256 u = _mm256_shuffle_ps(b, c, _MM_SHUFFLE(2, 1, 3, 2));
    const __m256 v = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 2, 1));
    x = _mm256_shuffle_ps(a, u, _MM_SHUFFLE(2, 0, 3, 0));
    y = _mm256_shuffle_ps(v, u, _MM_SHUFFLE(3, 1, 2, 0));
    z = _mm256_shuffle_ps(v, c, _MM_SHUFFLE(3, 0, 3, 1));
}

VD_AVX2 inline __m256 Dot3Plus8(__m256 x, __m256 y, __m256 z, __m256 a, __m256 b, __m256 c,
                                __m256 d) {
    return _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, a), _mm256_mul_ps(y, b)), _mm256_mul_ps(z, c)),
        d);
}

// The transform's constants, one per lane.
struct TransformLanes {
    __m256 a00, a10, a20, a30, a01, a11, a21, a31, a03, a13, a23, a33;
    __m256 one, halfW, halfH, q, behindXY, zero;
    VD_AVX2 explicit TransformLanes(const TransformSetup& s)
        : a00(_mm256_set1_ps(s.t00)), a10(_mm256_set1_ps(s.t10)), a20(_mm256_set1_ps(s.t20)),
          a30(_mm256_set1_ps(s.t30)), a01(_mm256_set1_ps(s.t01)), a11(_mm256_set1_ps(s.t11)),
          a21(_mm256_set1_ps(s.t21)), a31(_mm256_set1_ps(s.t31)), a03(_mm256_set1_ps(s.t03)),
          a13(_mm256_set1_ps(s.t13)), a23(_mm256_set1_ps(s.t23)), a33(_mm256_set1_ps(s.t33)),
          one(_mm256_set1_ps(1.0f)), halfW(_mm256_set1_ps(s.halfW)), halfH(_mm256_set1_ps(s.halfH)),
          q(_mm256_set1_ps(s.q)), behindXY(_mm256_set1_ps(BehindEyeScreenPosition)),
          zero(_mm256_setzero_ps()) {}
};

// The screen positions of eight vertices.
VD_AVX2 inline void ScreenPositions8(const TransformLanes& k, __m256 px, __m256 py, __m256 pz,
                                     __m256& sx, __m256& sy, __m256& sz, __m256& sw) {
    const __m256 x = Dot3Plus8(px, py, pz, k.a00, k.a10, k.a20, k.a30);
    const __m256 y = Dot3Plus8(px, py, pz, k.a01, k.a11, k.a21, k.a31);
    const __m256 w = Dot3Plus8(px, py, pz, k.a03, k.a13, k.a23, k.a33);
    // Lanes at or behind the eye plane (or NaN) take the fixed place.
    const __m256 front = _mm256_cmp_ps(w, k.zero, _CMP_GT_OS);
    const __m256 rhw = _mm256_div_ps(k.one, w);
    sx = _mm256_blendv_ps(
        k.behindXY, _mm256_mul_ps(k.halfW, _mm256_add_ps(_mm256_mul_ps(x, rhw), k.one)), front);
    sy = _mm256_blendv_ps(
        k.behindXY, _mm256_mul_ps(k.halfH, _mm256_sub_ps(k.one, _mm256_mul_ps(y, rhw))), front);
    sz = _mm256_blendv_ps(k.one, _mm256_mul_ps(_mm256_sub_ps(k.one, rhw), k.q), front);
    sw = _mm256_blendv_ps(k.zero, rhw, front);
}

// Four fields of eight vertices transposed in each half: row k holds the
// fields a, b, c, d of vertex k in its low half and of vertex k + 4 in its
// high one.
struct FourRows {
    __m256d r[4];
};
VD_AVX2 inline FourRows TransposeInHalves(__m256 a, __m256 b, __m256 c, __m256 d) {
    const __m256d ab0 = _mm256_castps_pd(_mm256_unpacklo_ps(a, b));
    const __m256d ab2 = _mm256_castps_pd(_mm256_unpackhi_ps(a, b));
    const __m256d cd0 = _mm256_castps_pd(_mm256_unpacklo_ps(c, d));
    const __m256d cd2 = _mm256_castps_pd(_mm256_unpackhi_ps(c, d));
    return {{_mm256_unpacklo_pd(ab0, cd0), _mm256_unpackhi_pd(ab0, cd0),
             _mm256_unpacklo_pd(ab2, cd2), _mm256_unpackhi_pd(ab2, cd2)}};
}

// Transforms vertices 0 .. count rounded down to eight; returns how many.
VD_AVX2 uint32_t TransformEight(const TransformSetup& s, uint32_t count, const float* positions,
                                TLVertex* vertices) {
    const TransformLanes lanes(s);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256 px, py, pz;
        Load3x8(positions + 3 * i, px, py, pz);
        __m256 sx, sy, sz, sw;
        ScreenPositions8(lanes, px, py, pz, sx, sy, sz, sw);
        // x, y, z and rhw of each vertex in one row: one store per vertex.
        const FourRows t = TransposeInHalves(sx, sy, sz, sw);
        const __m256 r0 = _mm256_castpd_ps(t.r[0]), r1 = _mm256_castpd_ps(t.r[1]);
        const __m256 r2 = _mm256_castpd_ps(t.r[2]), r3 = _mm256_castpd_ps(t.r[3]);
        TLVertex* v = vertices + i;
        _mm_storeu_ps(&v[0].x, _mm256_castps256_ps128(r0));
        _mm_storeu_ps(&v[1].x, _mm256_castps256_ps128(r1));
        _mm_storeu_ps(&v[2].x, _mm256_castps256_ps128(r2));
        _mm_storeu_ps(&v[3].x, _mm256_castps256_ps128(r3));
        _mm_storeu_ps(&v[4].x, _mm256_extractf128_ps(r0, 1));
        _mm_storeu_ps(&v[5].x, _mm256_extractf128_ps(r1, 1));
        _mm_storeu_ps(&v[6].x, _mm256_extractf128_ps(r2, 1));
        _mm_storeu_ps(&v[7].x, _mm256_extractf128_ps(r3, 1));
    }
    return i;
}

// The environment map's constants, one per lane: m00, m10, m20, m01, m11,
// m21 and the half added to each coordinate.
struct EnvironmentLanes {
    __m256 b00, b10, b20, b01, b11, b21, half;
    VD_AVX2 explicit EnvironmentLanes(const float (&m)[6])
        : b00(_mm256_set1_ps(m[0])), b10(_mm256_set1_ps(m[1])), b20(_mm256_set1_ps(m[2])),
          b01(_mm256_set1_ps(m[3])), b11(_mm256_set1_ps(m[4])), b21(_mm256_set1_ps(m[5])),
          half(_mm256_set1_ps(0.5f)) {}
};

// The texture coordinates of eight vertices.
VD_AVX2 inline void TextureCoordinates8(const EnvironmentLanes& k, __m256 nx, __m256 ny, __m256 nz,
                                        __m256& tu, __m256& tv) {
    tu = Dot3Plus8(nx, ny, nz, k.b00, k.b10, k.b20, k.half);
    tv = Dot3Plus8(nx, ny, nz, k.b01, k.b11, k.b21, k.half);
}

// Environment-maps vertices 0 .. count rounded down to eight; returns how many.
// m holds m00, m10, m20, m01, m11, m21.
VD_AVX2 uint32_t EnvironmentMapEight(const float (&m)[6], uint32_t count, const float* normals,
                                     TLVertex* vertices) {
    const EnvironmentLanes k(m);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256 nx, ny, nz;
        Load3x8(normals + 3 * i, nx, ny, nz);
        __m256 tu, tv;
        TextureCoordinates8(k, nx, ny, nz, tu, tv);
        // lo: vertices 0, 1 | 4, 5; hi: 2, 3 | 6, 7; tu and tv side by side.
        const __m256 lo = _mm256_unpacklo_ps(tu, tv), hi = _mm256_unpackhi_ps(tu, tv);
        const __m128 lo0 = _mm256_castps256_ps128(lo), lo1 = _mm256_extractf128_ps(lo, 1);
        const __m128 hi0 = _mm256_castps256_ps128(hi), hi1 = _mm256_extractf128_ps(hi, 1);
        TLVertex* v = vertices + i;
        _mm_storel_pi(reinterpret_cast<__m64*>(&v[0].tu), lo0);
        _mm_storeh_pi(reinterpret_cast<__m64*>(&v[1].tu), lo0);
        _mm_storel_pi(reinterpret_cast<__m64*>(&v[2].tu), hi0);
        _mm_storeh_pi(reinterpret_cast<__m64*>(&v[3].tu), hi0);
        _mm_storel_pi(reinterpret_cast<__m64*>(&v[4].tu), lo1);
        _mm_storeh_pi(reinterpret_cast<__m64*>(&v[5].tu), lo1);
        _mm_storel_pi(reinterpret_cast<__m64*>(&v[6].tu), hi1);
        _mm_storeh_pi(reinterpret_cast<__m64*>(&v[7].tu), hi1);
    }
    return i;
}

// One packed colour per lane: Channel of r * f, g * f and b * f in bytes 2, 1
// and 0, and top (0..255 per lane) in byte 3. The product is held to 255 with
// the limit as the first operand of min, so that a NaN product stays NaN; the
// truncating conversion makes NaN and everything below 0 a negative integer or
// 0, and the saturating packs then make every negative channel 0, which is
// Channel exactly.
VD_AVX2 inline __m256i Pack8(__m256 f, __m256 r, __m256 g, __m256 b, __m256i top) {
    const __m256 limit = _mm256_set1_ps(255.0f);
    const __m256i cr = _mm256_cvttps_epi32(_mm256_min_ps(limit, _mm256_mul_ps(r, f)));
    const __m256i cg = _mm256_cvttps_epi32(_mm256_min_ps(limit, _mm256_mul_ps(g, f)));
    const __m256i cb = _mm256_cvttps_epi32(_mm256_min_ps(limit, _mm256_mul_ps(b, f)));
    // Per half: b0..b3 g0..g3 r0..r3 t0..t3 as bytes, then regrouped by vertex.
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packus_epi32(cb, cg), _mm256_packus_epi32(cr, top));
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                           4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm256_shuffle_epi8(bytes, order);
}

// Normalise of vectors worked out by arithmetic (so a NaN among them is a
// quiet one): a vector of length 0 (or one whose squares all underflow) is
// scaled by 1, which leaves each of its components as it is, bit for bit.
VD_AVX2 inline void Normalise8(__m256& x, __m256& y, __m256& z) {
    const __m256 lengthSquared =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)), _mm256_mul_ps(z, z));
    const __m256 keep = _mm256_cmp_ps(lengthSquared, _mm256_setzero_ps(), _CMP_EQ_OQ);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 scale =
        _mm256_blendv_ps(_mm256_div_ps(one, _mm256_sqrt_ps(lengthSquared)), one, keep);
    x = _mm256_mul_ps(x, scale);
    y = _mm256_mul_ps(y, scale);
    z = _mm256_mul_ps(z, scale);
}

// RaiseTo by repeated squaring, less the work that cannot change a bit: the
// product starts at the power of the lowest set bit instead of 1 times it, and
// nothing is squared past the highest set bit. The multiplications left are
// those of RaiseTo, in the same order.
VD_AVX2 inline __m256 RaiseTo8(__m256 s, uint32_t exponent) {
    if (exponent == 0) {
        return _mm256_set1_ps(1.0f);
    }
    __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(s));
    __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(s, 1));
    uint32_t e = exponent;
    for (; (e & 1u) == 0; e >>= 1) {
        lo = _mm256_mul_pd(lo, lo);
        hi = _mm256_mul_pd(hi, hi);
    }
    __m256d rlo = lo, rhi = hi;
    for (e >>= 1; e != 0; e >>= 1) {
        lo = _mm256_mul_pd(lo, lo);
        hi = _mm256_mul_pd(hi, hi);
        if (e & 1u) {
            rlo = _mm256_mul_pd(rlo, lo);
            rhi = _mm256_mul_pd(rhi, hi);
        }
    }
    return Join(_mm256_cvtpd_ps(rlo), _mm256_cvtpd_ps(rhi));
}

// The lighting's constants, one per lane.
struct LightLanes {
    __m256 lx, ly, lz, ex, ey, ez, dr, dg, db, sr, sg, sb;
    __m256i alpha;      // the diffuse alpha, 0..255
    __m256i specularAt; // the specular fields of eight vertices, 32 bytes apart
    __m256i top;        // the specular alpha's byte
    __m256 zero;
    __m256 faint; // LightSetup::faintest
    uint32_t exponent;
    VD_AVX2 explicit LightLanes(const LightSetup& c)
        : lx(_mm256_set1_ps(c.lx)), ly(_mm256_set1_ps(c.ly)), lz(_mm256_set1_ps(c.lz)),
          ex(_mm256_set1_ps(c.ex)), ey(_mm256_set1_ps(c.ey)), ez(_mm256_set1_ps(c.ez)),
          dr(_mm256_set1_ps(c.dr)), dg(_mm256_set1_ps(c.dg)), db(_mm256_set1_ps(c.db)),
          sr(_mm256_set1_ps(c.sr)), sg(_mm256_set1_ps(c.sg)), sb(_mm256_set1_ps(c.sb)),
          alpha(_mm256_set1_epi32(static_cast<int32_t>(c.diffuseAlpha >> 24))),
          specularAt(_mm256_setr_epi32(0, 8, 16, 24, 32, 40, 48, 56)),
          top(_mm256_set1_epi32(static_cast<int32_t>(0xFF000000u))), zero(_mm256_setzero_ps()),
          faint(_mm256_set1_ps(c.faintest)), exponent(c.exponent) {}
};

// The diffuse and specular colours of eight vertices v[0..7] (whose
// specular alpha is kept).
[[gnu::always_inline]] VD_AVX2 inline void Colours8(const LightLanes& k, __m256 nx, __m256 ny,
                                                    __m256 nz, __m256 px, __m256 py, __m256 pz,
                                                    const TLVertex* v, __m256i& diffuse,
                                                    __m256i& specular) {
    // Unlit lanes (d <= 0 or NaN) need no mask: every product with d is
    // then 0 or below, or NaN, and its channel 0.
    const __m256 d = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(nx, k.lx), _mm256_mul_ps(ny, k.ly)),
                                   _mm256_mul_ps(nz, k.lz));
    diffuse = Pack8(d, k.dr, k.dg, k.db, k.alpha);

    __m256 hx = _mm256_sub_ps(k.ex, px), hy = _mm256_sub_ps(k.ey, py), hz = _mm256_sub_ps(k.ez, pz);
    Normalise8(hx, hy, hz);
    hx = _mm256_add_ps(hx, k.lx);
    hy = _mm256_add_ps(hy, k.ly);
    hz = _mm256_add_ps(hz, k.lz);
    Normalise8(hx, hy, hz);
    const __m256 sp = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(nx, hx), _mm256_mul_ps(ny, hy)),
                                    _mm256_mul_ps(nz, hz));
    const __m256i found =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(&v[0].specular), k.specularAt, 4);
    // Most groups of eight are nowhere near the highlight: when no lane's
    // sp is above the faintest visible one, every channel is 0 (what the
    // power would give) and only the alpha stays.
    const __m256 visible = _mm256_cmp_ps(sp, k.faint, _CMP_GT_OQ);
    if (_mm256_testz_ps(visible, visible)) {
        specular = _mm256_and_si256(found, k.top);
        return;
    }
    // An even power of a negative sp is positive: lanes not facing the
    // half vector take a factor of 0.
    const __m256 f = _mm256_and_ps(_mm256_cmp_ps(sp, k.zero, _CMP_GT_OS), RaiseTo8(sp, k.exponent));
    specular = Pack8(f, k.sr, k.sg, k.sb, _mm256_srli_epi32(found, 24));
}

// Lights vertices 0 .. count rounded down to eight; returns how many.
VD_AVX2 uint32_t LightEight(const LightSetup& c, uint32_t count, const float* normals,
                            const float* positions, TLVertex* vertices) {
    const LightLanes k(c);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256 nx, ny, nz, px, py, pz;
        Load3x8(normals + 3 * i, nx, ny, nz);
        Load3x8(positions + 3 * i, px, py, pz);
        TLVertex* v = vertices + i;
        __m256i diffuse, specular;
        Colours8(k, nx, ny, nz, px, py, pz, v, diffuse, specular);

        // diffuse and specular side by side: one eight-byte store per vertex.
        const __m256i lo = _mm256_unpacklo_epi32(diffuse, specular); // 0, 1 | 4, 5
        const __m256i hi = _mm256_unpackhi_epi32(diffuse, specular); // 2, 3 | 6, 7
        const __m128i lo0 = _mm256_castsi256_si128(lo), lo1 = _mm256_extracti128_si256(lo, 1);
        const __m128i hi0 = _mm256_castsi256_si128(hi), hi1 = _mm256_extracti128_si256(hi, 1);
        StorePair(&v[0].diffuse, &v[1].diffuse, lo0);
        StorePair(&v[2].diffuse, &v[3].diffuse, hi0);
        StorePair(&v[4].diffuse, &v[5].diffuse, lo1);
        StorePair(&v[6].diffuse, &v[7].diffuse, hi1);
    }
    return i;
}

// The transform, environment map and lighting of the eight vertices v[0..7]
// from the lanes of their positions p and normals n, each vertex written
// whole with one store.
[[gnu::always_inline]] VD_AVX2 inline void
WholeGroupOf(const TransformLanes& tk, const EnvironmentLanes& ek, const LightLanes& lk, __m256 px,
             __m256 py, __m256 pz, __m256 nx, __m256 ny, __m256 nz, TLVertex* v) {
    __m256 sx, sy, sz, sw, tu, tv;
    __m256i diffuse, specular;
    ScreenPositions8(tk, px, py, pz, sx, sy, sz, sw);
    TextureCoordinates8(ek, nx, ny, nz, tu, tv);
    Colours8(lk, nx, ny, nz, px, py, pz, v, diffuse, specular);

    // The eight fields of eight vertices transposed: the first four (x, y,
    // z, rhw) and the last four (diffuse, specular, tu, tv) of each vertex
    // in a row (vertex k | vertex k + 4), then the two halves of each record
    // joined.
    const FourRows f = TransposeInHalves(sx, sy, sz, sw);
    const FourRows b =
        TransposeInHalves(_mm256_castsi256_ps(diffuse), _mm256_castsi256_ps(specular), tu, tv);
    const __m256d front0 = f.r[0], front1 = f.r[1], front2 = f.r[2], front3 = f.r[3];
    const __m256d back0 = b.r[0], back1 = b.r[1], back2 = b.r[2], back3 = b.r[3];
    auto* out = reinterpret_cast<double*>(v);
    _mm256_storeu_pd(out, _mm256_permute2f128_pd(front0, back0, 0x20));
    _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(front1, back1, 0x20));
    _mm256_storeu_pd(out + 8, _mm256_permute2f128_pd(front2, back2, 0x20));
    _mm256_storeu_pd(out + 12, _mm256_permute2f128_pd(front3, back3, 0x20));
    _mm256_storeu_pd(out + 16, _mm256_permute2f128_pd(front0, back0, 0x31));
    _mm256_storeu_pd(out + 20, _mm256_permute2f128_pd(front1, back1, 0x31));
    _mm256_storeu_pd(out + 24, _mm256_permute2f128_pd(front2, back2, 0x31));
    _mm256_storeu_pd(out + 28, _mm256_permute2f128_pd(front3, back3, 0x31));
}

// WholeGroupOf of the eight vertices from their positions p and normals n
// (three floats each).
[[gnu::always_inline]] VD_AVX2 inline void WholeGroup(const TransformLanes& tk,
                                                      const EnvironmentLanes& ek,
                                                      const LightLanes& lk, const float* p,
                                                      const float* n, TLVertex* v) {
    __m256 nx, ny, nz, px, py, pz;
    Load3x8(n, nx, ny, nz);
    Load3x8(p, px, py, pz);
    WholeGroupOf(tk, ek, lk, px, py, pz, nx, ny, nz, v);
}

// WholeGroupOf of a group of a packed mesh (see PackedMesh).
[[gnu::always_inline]] VD_AVX2 inline void PackedGroup(const TransformLanes& tk,
                                                       const EnvironmentLanes& ek,
                                                       const LightLanes& lk, const float* g,
                                                       TLVertex* v) {
    WholeGroupOf(tk, ek, lk, _mm256_loadu_ps(g), _mm256_loadu_ps(g + 8), _mm256_loadu_ps(g + 16),
                 _mm256_loadu_ps(g + 24), _mm256_loadu_ps(g + 32), _mm256_loadu_ps(g + 40), v);
}

// TransformEight, EnvironmentMapEight and LightEight in one pass over the
// vertices (each lane does each of their operations, in their order, so the
// results are their bits); returns how many it did: all of them when there
// are eight or more, else none. Each position and normal is read once, and
// each vertex is written whole with one store, but for a last part of one
// to seven vertices: it goes as the group of eight that ends the mesh,
// overlapping the group before, whose vertices it writes again with the
// same bits (every field comes from the inputs alone, and specular's top
// byte is kept by both writes).
VD_AVX2 uint32_t WholeEight(const TransformSetup& s, const float (&m)[6], const LightSetup& c,
                            uint32_t count, const float* positions, const float* normals,
                            TLVertex* vertices) {
    if (count < 8) {
        return 0;
    }
    const TransformLanes tk(s);
    const EnvironmentLanes ek(m);
    const LightLanes lk(c);
    const uint32_t whole = count - count % 8;
    // (By pointer: three additions a turn.)
    const float* n = normals;
    const float* p = positions;
    for (TLVertex *v = vertices, *const end = vertices + whole; v != end;
         v += 8, n += 24, p += 24) {
        WholeGroup(tk, ek, lk, p, n, v);
    }
    if (whole != count) {
        const size_t last = count - 8;
        WholeGroup(tk, ek, lk, positions + 3 * last, normals + 3 * last, vertices + last);
    }
    return count;
}

// WholeEight of a packed mesh of eight vertices or more, from its groups.
VD_AVX2 void WholeEightPacked(const TransformSetup& s, const float (&m)[6], const LightSetup& c,
                              uint32_t count, const float* groups, TLVertex* vertices) {
    const TransformLanes tk(s);
    const EnvironmentLanes ek(m);
    const LightLanes lk(c);
    const uint32_t whole = count - count % 8;
    const float* g = groups;
    for (TLVertex *v = vertices, *const end = vertices + whole; v != end; v += 8, g += 48) {
        PackedGroup(tk, ek, lk, g, v);
    }
    if (whole != count) {
        PackedGroup(tk, ek, lk, g, vertices + (count - 8));
    }
}
#endif

} // namespace

Matrix PerspectiveMatrix(int32_t width, int32_t height, float nearDistance, float farDistance,
                         float fovH, float fovV) {
    const float a = 1.0f / (nearDistance * std::tan(fovH / 2.0f));
    const float fovVertical =
        (fovV != 0.0f) ? fovV : fovH * static_cast<float>(height) / static_cast<float>(width);
    const float b = 1.0f / (nearDistance * std::tan(fovVertical / 2.0f));
    Matrix projection{};
    projection.m[0][0] = a;
    projection.m[1][1] = b;
    projection.m[2][2] = farDistance / (nearDistance * (farDistance - nearDistance));
    projection.m[2][3] = 1.0f / nearDistance;
    projection.m[3][2] = -farDistance / (farDistance - nearDistance);
    return projection;
}

namespace {

// What TransformVertices needs of a mesh: the columns of world x view x
// projection that give x, y and w, half the viewport and the depth scale.
TransformSetup MakeTransformSetup(const Matrix& world, int32_t width, int32_t height,
                                  const Vector3& eye, const Vector3& target, float roll,
                                  float nearDistance, float farDistance, float fovH, float fovV) {
    Matrix view;
    MatrixLookAt(view, eye, target, nullptr, roll);
    Matrix t;
    MatrixMultiply(t, world, view);

    const Matrix projection =
        PerspectiveMatrix(width, height, nearDistance, farDistance, fovH, fovV);
    MatrixMultiply(t, t, projection);

    const float halfW = static_cast<float>(width / 2);
    const float halfH = static_cast<float>(height / 2);
    const float q = farDistance / (farDistance - nearDistance);
    return {t.m[0][0], t.m[1][0], t.m[2][0], t.m[3][0], t.m[0][1], t.m[1][1], t.m[2][1], t.m[3][1],
            t.m[0][3], t.m[1][3], t.m[2][3], t.m[3][3], halfW,     halfH,     q};
}

// What EnvironmentMapVertices needs of a mesh: m00, m10, m20, m01, m11, m21
// of world x view, halved.
void MakeEnvironmentColumns(const Matrix& world, const Vector3& eye, const Vector3& target,
                            float roll, float (&columns)[6]) {
    Matrix view;
    MatrixLookAt(view, eye, target, nullptr, roll);
    Matrix m;
    MatrixMultiply(m, world, view);

    // The view-space x and y of a unit normal lie in -1..1 and map to 0..1. v is
    // not flipped: a normal pointing up on the screen samples the lower half of
    // the texture image.
    columns[0] = m.m[0][0] * 0.5f;
    columns[1] = m.m[1][0] * 0.5f;
    columns[2] = m.m[2][0] * 0.5f;
    columns[3] = m.m[0][1] * 0.5f;
    columns[4] = m.m[1][1] * 0.5f;
    columns[5] = m.m[2][1] * 0.5f;
}

// What LightVertices needs of a mesh, with the plan of its specular power and
// whether the world matrix has an inverse.
LightSetup MakeLightSetup(const Matrix& world, const Vector3& lightDir, const Vector3& eye,
                          uint32_t diffuseColour, uint32_t specularColour, float specularPower,
                          PowerPlan& plan, bool& invertible) {
    // A singular world matrix is used as it is; the caller hears of it.
    Matrix inverse = world;
    invertible = MatrixInverse(inverse);

    // The light and the eye are moved into model space once, instead of moving
    // every normal and position into world space. lo points toward the light.
    float lx = -(lightDir.x * inverse.m[0][0] + lightDir.y * inverse.m[1][0] +
                 lightDir.z * inverse.m[2][0]);
    float ly = -(lightDir.x * inverse.m[0][1] + lightDir.y * inverse.m[1][1] +
                 lightDir.z * inverse.m[2][1]);
    float lz = -(lightDir.x * inverse.m[0][2] + lightDir.y * inverse.m[1][2] +
                 lightDir.z * inverse.m[2][2]);
    Normalise(lx, ly, lz);
    // Only the rotation part moves the eye: the scene's world matrix is a pure
    // rotation, so its inverse carries no translation.
    const float ex = eye.x * inverse.m[0][0] + eye.y * inverse.m[1][0] + eye.z * inverse.m[2][0];
    const float ey = eye.x * inverse.m[0][1] + eye.y * inverse.m[1][1] + eye.z * inverse.m[2][1];
    const float ez = eye.x * inverse.m[0][2] + eye.y * inverse.m[1][2] + eye.z * inverse.m[2][2];

    plan = MakePowerPlan(specularPower);
    return {lx,
            ly,
            lz,
            ex,
            ey,
            ez,
            static_cast<float>((diffuseColour >> 16) & 0xFFu),
            static_cast<float>((diffuseColour >> 8) & 0xFFu),
            static_cast<float>(diffuseColour & 0xFFu),
            static_cast<float>((specularColour >> 16) & 0xFFu),
            static_cast<float>((specularColour >> 8) & 0xFFu),
            static_cast<float>(specularColour & 0xFFu),
            diffuseColour & 0xFF000000u,
            plan.exponent,
            FaintestVisible(plan.exponent)};
}

} // namespace

namespace {

// TransformVertices of vertices i .. count, four at a time, then one at a time.
void TransformFrom(const TransformSetup& setup, uint32_t i, uint32_t count, const float* positions,
                   TLVertex* vertices) {
    const float halfW = setup.halfW, halfH = setup.halfH, q = setup.q;
    const float t00 = setup.t00, t10 = setup.t10, t20 = setup.t20, t30 = setup.t30;
    const float t01 = setup.t01, t11 = setup.t11, t21 = setup.t21, t31 = setup.t31;
    const float t03 = setup.t03, t13 = setup.t13, t23 = setup.t23, t33 = setup.t33;
    {
        const __m128 a00 = _mm_set1_ps(t00), a10 = _mm_set1_ps(t10), a20 = _mm_set1_ps(t20),
                     a30 = _mm_set1_ps(t30);
        const __m128 a01 = _mm_set1_ps(t01), a11 = _mm_set1_ps(t11), a21 = _mm_set1_ps(t21),
                     a31 = _mm_set1_ps(t31);
        const __m128 a03 = _mm_set1_ps(t03), a13 = _mm_set1_ps(t13), a23 = _mm_set1_ps(t23),
                     a33 = _mm_set1_ps(t33);
        const __m128 one = _mm_set1_ps(1.0f), vhalfW = _mm_set1_ps(halfW),
                     vhalfH = _mm_set1_ps(halfH), vq = _mm_set1_ps(q);
        const __m128 behindXY = _mm_set1_ps(BehindEyeScreenPosition);
        for (; i + 4 <= count; i += 4) {
            __m128 px, py, pz;
            Load3x4(positions + 3 * i, px, py, pz);
            const __m128 x = Dot3Plus(px, py, pz, a00, a10, a20, a30);
            const __m128 y = Dot3Plus(px, py, pz, a01, a11, a21, a31);
            const __m128 w = Dot3Plus(px, py, pz, a03, a13, a23, a33);
            // Lanes at or behind the eye plane (or NaN) take the fixed place.
            const __m128 front = _mm_cmpgt_ps(w, _mm_setzero_ps());
            const __m128 rhw = _mm_div_ps(one, w);
            auto pick = [&](__m128 inFront, __m128 behind) {
                return _mm_or_ps(_mm_and_ps(front, inFront), _mm_andnot_ps(front, behind));
            };
            __m128 sx = pick(_mm_mul_ps(vhalfW, _mm_add_ps(_mm_mul_ps(x, rhw), one)), behindXY);
            __m128 sy = pick(_mm_mul_ps(vhalfH, _mm_sub_ps(one, _mm_mul_ps(y, rhw))), behindXY);
            __m128 sz = pick(_mm_mul_ps(_mm_sub_ps(one, rhw), vq), one);
            __m128 sw = pick(rhw, _mm_setzero_ps());
            // x, y, z and rhw lead each vertex: one store per vertex.
            _MM_TRANSPOSE4_PS(sx, sy, sz, sw);
            _mm_storeu_ps(&vertices[i].x, sx);
            _mm_storeu_ps(&vertices[i + 1].x, sy);
            _mm_storeu_ps(&vertices[i + 2].x, sz);
            _mm_storeu_ps(&vertices[i + 3].x, sw);
        }
    }

    for (; i < count; ++i) {
        const float px = positions[3 * i];
        const float py = positions[3 * i + 1];
        const float pz = positions[3 * i + 2];
        const float x = px * t00 + py * t10 + pz * t20 + t30;
        const float y = px * t01 + py * t11 + pz * t21 + t31;
        const float w = px * t03 + py * t13 + pz * t23 + t33;
        TLVertex& v = vertices[i];
        if (!(w > 0.0f)) {
            v.x = BehindEyeScreenPosition;
            v.y = BehindEyeScreenPosition;
            v.z = 1.0f;
            v.rhw = 0.0f;
            continue;
        }
        // Depth comes from rhw: z is 0 at the near distance and 1 at the far one.
        const float rhw = 1.0f / w;
        v.x = halfW * (x * rhw + 1.0f);
        v.y = halfH * (1.0f - y * rhw);
        v.z = (1.0f - rhw) * q;
        v.rhw = rhw;
    }
}

} // namespace

namespace {

// TransformVertices of a mesh under its setup (count above 0, the arrays
// there): eight at a time where the processor allows, then the rest.
void TransformMesh(const TransformSetup& setup, uint32_t count, const float* positions,
                   TLVertex* vertices) {
    uint32_t i = 0;
#ifdef VD_VERTEX_AVX2
    if (HaveAvx2()) {
        i = TransformEight(setup, count, positions, vertices);
    }
#endif
    TransformFrom(setup, i, count, positions, vertices);
}

} // namespace

void TransformVertices(const Matrix& world, uint32_t count, const float* positions,
                       TLVertex* vertices, int32_t width, int32_t height, const Vector3& eye,
                       const Vector3& target, float roll, float nearDistance, float farDistance,
                       float fovH, float fovV) {
    if (count == 0 || positions == nullptr || vertices == nullptr) {
        return;
    }
    TransformMesh(MakeTransformSetup(world, width, height, eye, target, roll, nearDistance,
                                     farDistance, fovH, fovV),
                  count, positions, vertices);
}

namespace {

// EnvironmentMapVertices of vertices i .. count, four at a time, then one at
// a time.
void EnvironmentMapFrom(const float (&columns)[6], uint32_t i, uint32_t count, const float* normals,
                        TLVertex* vertices) {
    const float m00 = columns[0], m10 = columns[1], m20 = columns[2];
    const float m01 = columns[3], m11 = columns[4], m21 = columns[5];
    {
        const __m128 b00 = _mm_set1_ps(m00), b10 = _mm_set1_ps(m10), b20 = _mm_set1_ps(m20);
        const __m128 b01 = _mm_set1_ps(m01), b11 = _mm_set1_ps(m11), b21 = _mm_set1_ps(m21);
        const __m128 half = _mm_set1_ps(0.5f);
        for (; i + 4 <= count; i += 4) {
            __m128 nx, ny, nz;
            Load3x4(normals + 3 * i, nx, ny, nz);
            const __m128 tu = Dot3Plus(nx, ny, nz, b00, b10, b20, half);
            const __m128 tv = Dot3Plus(nx, ny, nz, b01, b11, b21, half);
            // tu and tv sit side by side in each vertex.
            const __m128 lo = _mm_unpacklo_ps(tu, tv), hi = _mm_unpackhi_ps(tu, tv);
            _mm_storel_pi(reinterpret_cast<__m64*>(&vertices[i].tu), lo);
            _mm_storeh_pi(reinterpret_cast<__m64*>(&vertices[i + 1].tu), lo);
            _mm_storel_pi(reinterpret_cast<__m64*>(&vertices[i + 2].tu), hi);
            _mm_storeh_pi(reinterpret_cast<__m64*>(&vertices[i + 3].tu), hi);
        }
    }

    for (; i < count; ++i) {
        const float nx = normals[3 * i];
        const float ny = normals[3 * i + 1];
        const float nz = normals[3 * i + 2];
        TLVertex& v = vertices[i];
        v.tu = nx * m00 + ny * m10 + nz * m20 + 0.5f;
        v.tv = nx * m01 + ny * m11 + nz * m21 + 0.5f;
    }
}

} // namespace

namespace {

// EnvironmentMapVertices of a mesh under its columns (count above 0, the
// arrays there).
void EnvironmentMapMesh(const float (&columns)[6], uint32_t count, const float* normals,
                        TLVertex* vertices) {
    uint32_t i = 0;
#ifdef VD_VERTEX_AVX2
    if (HaveAvx2()) {
        i = EnvironmentMapEight(columns, count, normals, vertices);
    }
#endif
    EnvironmentMapFrom(columns, i, count, normals, vertices);
}

} // namespace

void EnvironmentMapVertices(const Matrix& world, uint32_t count, const float* normals,
                            TLVertex* vertices, const Vector3& eye, const Vector3& target,
                            float roll) {
    if (count == 0 || normals == nullptr || vertices == nullptr) {
        return;
    }
    float columns[6];
    MakeEnvironmentColumns(world, eye, target, roll, columns);
    EnvironmentMapMesh(columns, count, normals, vertices);
}

namespace {

// LightVertices of vertices i .. count: four at a time where the power is
// integral, then one at a time.
void LightFrom(const LightSetup& setup, const PowerPlan& plan, uint32_t i, uint32_t count,
               const float* normals, const float* positions, TLVertex* vertices) {
    const float lx = setup.lx, ly = setup.ly, lz = setup.lz;
    const float ex = setup.ex, ey = setup.ey, ez = setup.ez;
    const uint32_t diffuseAlpha = setup.diffuseAlpha;
    const float dr = setup.dr, dg = setup.dg, db = setup.db;
    const float sr = setup.sr, sg = setup.sg, sb = setup.sb;

    if (plan.integral) {
        const __m128 vlx = _mm_set1_ps(lx), vly = _mm_set1_ps(ly), vlz = _mm_set1_ps(lz);
        const __m128 vex = _mm_set1_ps(ex), vey = _mm_set1_ps(ey), vez = _mm_set1_ps(ez);
        const __m128 vdr = _mm_set1_ps(dr), vdg = _mm_set1_ps(dg), vdb = _mm_set1_ps(db);
        const __m128 vsr = _mm_set1_ps(sr), vsg = _mm_set1_ps(sg), vsb = _mm_set1_ps(sb);
        const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(diffuseAlpha));
        const __m128 zero = _mm_setzero_ps();
        for (; i + 4 <= count; i += 4) {
            __m128 nx, ny, nz, px, py, pz;
            Load3x4(normals + 3 * i, nx, ny, nz);
            Load3x4(positions + 3 * i, px, py, pz);

            const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, vlx), _mm_mul_ps(ny, vly)),
                                        _mm_mul_ps(nz, vlz));
            const __m128i lit = _mm_castps_si128(_mm_cmpgt_ps(d, zero));
            const __m128i diffuse =
                _mm_or_si128(alpha, _mm_and_si128(lit, Pack4(d, vdr, vdg, vdb)));

            __m128 hx = _mm_sub_ps(vex, px), hy = _mm_sub_ps(vey, py), hz = _mm_sub_ps(vez, pz);
            Normalise4(hx, hy, hz);
            hx = _mm_add_ps(hx, vlx);
            hy = _mm_add_ps(hy, vly);
            hz = _mm_add_ps(hz, vlz);
            Normalise4(hx, hy, hz);
            const __m128 sp =
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, hx), _mm_mul_ps(ny, hy)), _mm_mul_ps(nz, hz));
            const __m128 f = RaiseTo4(sp, plan.exponent);
            const __m128i shiny = _mm_castps_si128(_mm_cmpgt_ps(sp, zero));
            const __m128i highlight = _mm_and_si128(shiny, Pack4(f, vsr, vsg, vsb));

            alignas(16) uint32_t dOut[4], sOut[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(dOut), diffuse);
            _mm_store_si128(reinterpret_cast<__m128i*>(sOut), highlight);
            StoreLit(vertices + i, dOut, sOut, 4);
        }
    }

    for (; i < count; ++i) {
        const float nx = normals[3 * i];
        const float ny = normals[3 * i + 1];
        const float nz = normals[3 * i + 2];
        TLVertex& v = vertices[i];

        const float d = nx * lx + ny * ly + nz * lz;
        if (d > 0.0f) {
            v.diffuse =
                diffuseAlpha | Channel(dr * d) << 16 | Channel(dg * d) << 8 | Channel(db * d);
        } else {
            v.diffuse = diffuseAlpha;
        }

        // Half vector between the directions to the eye and to the light.
        float hx = ex - positions[3 * i];
        float hy = ey - positions[3 * i + 1];
        float hz = ez - positions[3 * i + 2];
        Normalise(hx, hy, hz);
        hx += lx;
        hy += ly;
        hz += lz;
        Normalise(hx, hy, hz);

        // The top byte of specular (the fog factor) is kept as found.
        const uint32_t keep = v.specular & 0xFF000000u;
        const float s = nx * hx + ny * hy + nz * hz;
        if (s > 0.0f) {
            const float f = RaiseTo(s, plan);
            v.specular = keep | Channel(sr * f) << 16 | Channel(sg * f) << 8 | Channel(sb * f);
        } else {
            v.specular = keep;
        }
    }
}

} // namespace

bool LightVertices(const Matrix& world, uint32_t count, const float* normals,
                   const float* positions, TLVertex* vertices, const Vector3& lightDir,
                   const Vector3& eye, uint32_t diffuseColour, uint32_t specularColour,
                   float specularPower) {
    if (count == 0 || normals == nullptr || positions == nullptr || vertices == nullptr) {
        return true;
    }
    PowerPlan plan;
    bool invertible;
    const LightSetup setup = MakeLightSetup(world, lightDir, eye, diffuseColour, specularColour,
                                            specularPower, plan, invertible);
    uint32_t i = 0;
#ifdef VD_VERTEX_AVX2
    if (plan.integral && HaveAvx2()) {
        i = LightEight(setup, count, normals, positions, vertices);
    }
#endif
    LightFrom(setup, plan, i, count, normals, positions, vertices);
    return invertible;
}

VertexPipeline MakeVertexPipeline(const Matrix& world, int32_t width, int32_t height,
                                  const Vector3& eye, const Vector3& target, float roll,
                                  float nearDistance, float farDistance, float fovH, float fovV,
                                  const Vector3& lightDir, uint32_t diffuseColour,
                                  uint32_t specularColour, float specularPower) {
    VertexPipeline p;
    p.transform = MakeTransformSetup(world, width, height, eye, target, roll, nearDistance,
                                     farDistance, fovH, fovV);
    MakeEnvironmentColumns(world, eye, target, roll, p.columns);
    p.light = MakeLightSetup(world, lightDir, eye, diffuseColour, specularColour, specularPower,
                             p.plan, p.invertible);
    return p;
}

bool TransformAndLightVertices(const VertexPipeline& pipeline, uint32_t count,
                               const float* positions, const float* normals, TLVertex* vertices) {
    const TransformSetup& transform = pipeline.transform;
    const float(&columns)[6] = pipeline.columns;
    const LightSetup& light = pipeline.light;
    const PowerPlan& plan = pipeline.plan;
    if (count == 0 || positions == nullptr || normals == nullptr || vertices == nullptr) {
        // What the three routines do then: each checks its own arrays, and
        // LightVertices, lighting nothing, returns true.
        if (count != 0 && vertices != nullptr) {
            if (positions != nullptr) {
                TransformMesh(transform, count, positions, vertices);
            }
            if (normals != nullptr) {
                EnvironmentMapMesh(columns, count, normals, vertices);
            }
        }
        return true;
    }
    // Eight at a time in one pass where the processor allows (and the power
    // is integral); the rest as each routine does it.
    uint32_t i = 0, lit = 0;
#ifdef VD_VERTEX_AVX2
    if (HaveAvx2()) {
        if (plan.integral) {
            i = WholeEight(transform, columns, light, count, positions, normals, vertices);
        } else {
            i = TransformEight(transform, count, positions, vertices);
            EnvironmentMapEight(columns, count, normals, vertices);
        }
        lit = plan.integral ? i : 0;
    }
#endif
    // (Usually nothing is left: the routines' constants are not even made.)
    if (i < count) {
        TransformFrom(transform, i, count, positions, vertices);
        EnvironmentMapFrom(columns, i, count, normals, vertices);
    }
    if (lit < count) {
        LightFrom(light, plan, lit, count, normals, positions, vertices);
    }
    return pipeline.invertible;
}

bool TransformAndLightVertices(const Matrix& world, uint32_t count, const float* positions,
                               const float* normals, TLVertex* vertices, int32_t width,
                               int32_t height, const Vector3& eye, const Vector3& target,
                               float roll, float nearDistance, float farDistance, float fovH,
                               float fovV, const Vector3& lightDir, uint32_t diffuseColour,
                               uint32_t specularColour, float specularPower) {
    return TransformAndLightVertices(
        MakeVertexPipeline(world, width, height, eye, target, roll, nearDistance, farDistance, fovH,
                           fovV, lightDir, diffuseColour, specularColour, specularPower),
        count, positions, normals, vertices);
}

PackedMesh PackMesh(uint32_t count, const float* positions, const float* normals) {
    PackedMesh mesh;
    mesh.count = count;
    mesh.positions = positions;
    mesh.normals = normals;
    if (count < 8 || positions == nullptr || normals == nullptr) {
        return mesh;
    }
    const uint32_t groups = (count + 7) / 8;
    mesh.groups.resize(size_t(groups) * 48);
    float* out = mesh.groups.data();
    for (uint32_t k = 0; k < groups; ++k, out += 48) {
        // The last group ends at the last vertex.
        const uint32_t first = k + 1 < groups ? 8 * k : count - 8;
        for (uint32_t lane = 0; lane < 8; ++lane) {
            const size_t at = 3 * size_t(first + lane);
            for (uint32_t axis = 0; axis < 3; ++axis) {
                out[8 * axis + lane] = positions[at + axis];
                out[24 + 8 * axis + lane] = normals[at + axis];
            }
        }
    }
    return mesh;
}

bool TransformAndLightVertices(const VertexPipeline& pipeline, const PackedMesh& mesh,
                               TLVertex* vertices) {
#ifdef VD_VERTEX_AVX2
    // What the arrays' pass does then: every vertex eight at a time.
    if (!mesh.groups.empty() && vertices != nullptr && pipeline.plan.integral && HaveAvx2()) {
        WholeEightPacked(pipeline.transform, pipeline.columns, pipeline.light, mesh.count,
                         mesh.groups.data(), vertices);
        return pipeline.invertible;
    }
#endif
    return TransformAndLightVertices(pipeline, mesh.count, mesh.positions, mesh.normals, vertices);
}
