// Pieces of the rasteriser interface that do not depend on the rasteriser:
// defaults, descriptions, depth values, texture decoding and clears.
#include "platform/raster/raster.h"
#include "platform/raster/setup.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

namespace raster {

// Stage 0 keeps whatever StageStates initialises its colour and alpha operations to, while later
// stages start with both disabled. Each stage reads the texture coordinate set with its own
// number, so stage 2 starts with set 2.
StageStates StageDefaults(unsigned stage) {
    StageStates s;
    if (stage > 0) {
        s.colorOp = top::Disable;
        s.alphaOp = top::Disable;
    }
    s.texCoordIndex = stage;
    return s;
}

unsigned BytesPerPixel(TargetFormat f) {
    switch (f) {
    case TargetFormat::R5G6B5:
    case TargetFormat::X1R5G5B5:
        return 2;
    case TargetFormat::R8G8B8:
        return 3;
    default:
        return 4;
    }
}

// The pitch must be positive and cover a full row, so bottom-up surfaces are refused. A 640-pixel
// R8G8B8 row needs a pitch of at least 1920 bytes. The product is taken in 64 bits so that it
// cannot wrap before the comparison.
bool IsValid(const Target& t) {
    if (!t.bits || t.width == 0 || t.height == 0 || t.width > kMaxTargetSide ||
        t.height > kMaxTargetSide)
        return false;
    return t.pitch > 0 && int64_t(t.pitch) >= int64_t(t.width) * BytesPerPixel(t.format);
}

bool IsValid(const DepthBuffer& z) {
    if (!z.bits || z.width == 0 || z.height == 0 || z.width > kMaxTargetSide ||
        z.height > kMaxTargetSide)
        return false;
    if (z.bytesPerPixel < 2 || z.bytesPerPixel > 4)
        return false;
    if (z.pitch <= 0 || int64_t(z.pitch) < int64_t(z.width) * z.bytesPerPixel)
        return false;
    const uint32_t m = z.zMask;
    if (m == 0)
        return false;
    // Rejects a mask with bits beyond the pixel's own bytes. Four-byte pixels skip the test
    // because shifting a 32-bit value by 32 is undefined.
    if (z.bytesPerPixel < 4 && (m >> (8 * z.bytesPerPixel)) != 0)
        return false;
    // Contiguous bits, at least 8 of them.
    const int shift = std::countr_zero(m);
    const uint32_t top = m >> shift;
    // Adding 1 to an unbroken run of ones carries past all of them, so the AND is zero only for
    // such a run. Mask 0xffffff00 gives top 0xffffff and passes; 0x00ff00ff gives a top with a gap
    // and fails. A full 32-bit mask wraps to 0 and passes too.
    return (top & (top + 1)) == 0 && std::popcount(m) >= 8;
}

uint32_t StoredDepth(float z, int bits) {
    bits = std::clamp(bits, 8, 32);
    const detail::DepthScale s = detail::ScaleFor(bits);
    // The comparisons are ordered so that NaN fails the first one and becomes 0. The scaling is
    // done in double because a float's 24-bit significand cannot hold the largest 32-bit depth
    // value exactly.
    const double c = z > 0.0f ? (z < 1.0f ? double(z) : 1.0) : 0.0; // NaN -> 0
    return detail::ToStored(detail::RoundToInt(c * double(s.max)), s);
}

bool IndicesBelowAny(const void* indices, uint32_t count, uint32_t limit) {
    if (count == 0 || limit > 0xffff)
        return true; // no index, or every 16-bit index is below the limit
    if (limit == 0)
        return false;
    const uint8_t* p = static_cast<const uint8_t*>(indices);
    if (count < 4) {
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t index;
            std::memcpy(&index, p + 2 * size_t(i), sizeof index);
            if (index >= limit)
                return false;
        }
        return true;
    }
    if (count < 8)
        return FewIndicesBelow(indices, count, limit);
    // An index is at or above the limit exactly when taking limit - 1 away
    // from it (saturating at 0) leaves something: loads of eight, the last
    // one overlapping the one before.
    const __m128i below = _mm_set1_epi16(int16_t(uint16_t(limit - 1)));
    __m128i over = _mm_subs_epu16(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * size_t(count - 8))), below);
    for (uint32_t i = 0; i + 8 <= count; i += 8)
        over = _mm_or_si128(
            over, _mm_subs_epu16(
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * size_t(i))), below));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) == 0xffff;
}

const char* ToString(DrawResult r) {
    switch (r) {
    case DrawResult::Ok:
        return "ok";
    case DrawResult::InvalidPrimitive:
        return "primitive type not supported";
    case DrawResult::InvalidTarget:
        return "render target or Z-buffer unusable";
    case DrawResult::OutOfRange:
        return "vertex or index out of range";
    }
    // Reached only by a value outside the named results. The strings returned are literals, so
    // callers must not free them.
    return "unknown";
}

// ---------------------------------------------------------------------------
// Textures.

namespace {

unsigned TexelBytes(TexelFormat f) {
    switch (f) {
    case TexelFormat::R8G8B8:
        return 3;
    case TexelFormat::X8R8G8B8:
    case TexelFormat::A8R8G8B8:
        return 4;
    default:
        return 2;
    }
}

// Produces one 0xAARRGGBB word whatever the source format, with alpha forced to 255 for formats
// that carry none. The 16- and 32-bit texels go through memcpy because p need not be aligned.
uint32_t DecodeTexel(TexelFormat f, const uint8_t* p) {
    using detail::Expand4;
    using detail::Expand5;
    using detail::Expand6;
    uint16_t h = 0;
    uint32_t w = 0;
    switch (f) {
    case TexelFormat::R5G6B5:
        std::memcpy(&h, p, 2);
        return 0xff000000u | Expand5(h >> 11) << 16 | Expand6((h >> 5) & 63) << 8 | Expand5(h & 31);
    case TexelFormat::X1R5G5B5:
    case TexelFormat::A1R5G5B5: {
        std::memcpy(&h, p, 2);
        const uint32_t a = (f == TexelFormat::X1R5G5B5 || (h & 0x8000)) ? 0xff000000u : 0;
        return a | Expand5((h >> 10) & 31) << 16 | Expand5((h >> 5) & 31) << 8 | Expand5(h & 31);
    }
    case TexelFormat::A4R4G4B4:
    case TexelFormat::X4R4G4B4: {
        std::memcpy(&h, p, 2);
        const uint32_t a = f == TexelFormat::X4R4G4B4 ? 0xff000000u : Expand4(h >> 12) << 24;
        return a | Expand4((h >> 8) & 15) << 16 | Expand4((h >> 4) & 15) << 8 | Expand4(h & 15);
    }
    case TexelFormat::R8G8B8:
        // Three-byte texels are stored blue first, so p[2] is red.
        return 0xff000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    case TexelFormat::X8R8G8B8:
        std::memcpy(&w, p, 4);
        return w | 0xff000000u;
    case TexelFormat::A8R8G8B8:
        std::memcpy(&w, p, 4);
        return w;
    }
    return 0;
}

} // namespace

// Converts the whole source to 32-bit texels held by this object, so the source memory is not
// needed once it returns.
bool TextureImage::Decode(const TextureSource& src) {
    const unsigned bpp = TexelBytes(src.format);
    if (!src.bits || src.width == 0 || src.height == 0 || src.width > kMaxTextureSide ||
        src.height > kMaxTextureSide || src.pitch <= 0 ||
        int64_t(src.pitch) < int64_t(src.width) * bpp) {
        // A refused source also discards the previous image, so stale texels are never left behind
        // with a failed decode.
        width_ = height_ = wmask_ = hmask_ = 0;
        texels_.clear();
        return false;
    }
    width_ = src.width;
    height_ = src.height;
    // For a power-of-two side the mask makes `x & mask` equal to `x % side`: 256 gives 255. Other
    // sides get 0, but so does a side of 1, so a zero mask alone does not tell the two apart.
    wmask_ = std::has_single_bit(width_) ? width_ - 1 : 0;
    hmask_ = std::has_single_bit(height_) ? height_ - 1 : 0;
    texels_.resize(size_t(width_) * height_);
    const uint8_t* base = static_cast<const uint8_t*>(src.bits);
    for (uint32_t y = 0; y < height_; ++y) {
        const uint8_t* row = base + size_t(y) * size_t(src.pitch);
        uint32_t* out = texels_.data() + size_t(y) * width_;
        for (uint32_t x = 0; x < width_; ++x)
            out[x] = DecodeTexel(src.format, row + size_t(x) * bpp);
    }
    return true;
}

// Decodes on the first call and whenever the version differs from the last one; otherwise `src` is
// ignored. Callers must therefore change the version when the texels, size or format change. A
// failed decode is remembered as well and not retried until then. The pointer refers to the
// cache's own image, which the next decode overwrites.
const TextureImage* TextureCache::Get(const TextureSource& src, uint64_t version) {
    if (!valid_ || version != version_) {
        version_ = version;
        valid_ = true;
        image_.Decode(src);
    }
    return image_.Empty() ? nullptr : &image_;
}

// ---------------------------------------------------------------------------
// Clears.

namespace {

// An 8-bit channel value at n bits, rounded to nearest.
uint32_t Quantise8(uint32_t c, int bits) {
    const uint32_t levels = (1u << bits) - 1;
    // This is c * levels / 255 + 1/2 in integers, with both parts doubled to avoid the fraction.
    // For c = 128 at 5 bits: (128 * 31 * 2 + 255) / 510 = 8191 / 510 = 16, where the exact value
    // is 15.56.
    return (c * levels * 2 + 255) / 510;
}

bool ClipRect(const Rect& r, uint32_t w, uint32_t h, int32_t& x0, int32_t& y0, int32_t& x1,
              int32_t& y1) {
    x0 = std::max(r.left, 0);
    y0 = std::max(r.top, 0);
    // The 64-bit minimum keeps a negative right edge negative; compared as unsigned it would look
    // huge and select the full width.
    x1 = std::min<int64_t>(r.right, w);
    y1 = std::min<int64_t>(r.bottom, h);
    return x0 < x1 && y0 < y1;
}

} // namespace

bool ClearTarget(const Target& t, const Rect& r, uint32_t argb) {
    if (!IsValid(t))
        return false;
    int32_t x0, y0, x1, y1;
    // A rectangle that misses the target is a successful clear of nothing, unlike an unusable
    // target.
    if (!ClipRect(r, t.width, t.height, x0, y0, x1, y1))
        return true;
    const uint32_t a = argb >> 24, cr = (argb >> 16) & 255, cg = (argb >> 8) & 255, cb = argb & 255;
    const detail::ChannelBits bits = detail::BitsOf(t.format);
    // Build one pixel, then fill the rectangle with its word.
    uint8_t* base = static_cast<uint8_t*>(t.bits);
    // The clipped corner lies inside the rectangle, so using it as scratch changes no pixel that
    // the fill would not overwrite.
    detail::WriteTargetPixel(t, x0, y0, Quantise8(cr, bits.r), Quantise8(cg, bits.g),
                             Quantise8(cb, bits.b), a);
    const uint32_t bpp = BytesPerPixel(t.format);
    uint32_t word = 0;
    std::memcpy(&word, base + size_t(y0) * size_t(t.pitch) + size_t(x0) * bpp, bpp);
    FillRect({base, t.pitch, bpp, word, 0}, uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1));
    return true;
}

bool ClearDepth(const DepthBuffer& z, const Rect& r, float depth) {
    if (!IsValid(z))
        return false;
    int32_t x0, y0, x1, y1;
    if (!ClipRect(r, z.width, z.height, x0, y0, x1, y1))
        return true;
    const detail::DepthLayout l = detail::LayoutOf(z);
    const uint32_t stored = StoredDepth(depth, l.bits) << l.shift;
    // Bits of the word outside Z (stencil) are kept.
    const uint32_t wordBits = l.bytes == 4 ? 0xffffffffu : (1u << (8 * l.bytes)) - 1;
    FillRect({static_cast<uint8_t*>(z.bits), z.pitch, l.bytes, stored, ~l.mask & wordBits},
             uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1));
    return true;
}

namespace {

// The byte pattern of 2- and 4-byte pixels of `value` repeated over 4 bytes.
uint32_t PatternWord(uint32_t bpp, uint32_t value) {
    return bpp == 2 ? (value & 0xffff) * 0x10001u : value;
}

// The pattern word for bytes that start `offset` bytes into the run (the
// pattern repeats every 4 bytes).
uint32_t PatternAt(uint32_t word, size_t offset) {
    const unsigned r = 8 * unsigned(offset & 3);
    return r == 0 ? word : (word >> r) | (word << (32 - r));
}

// Fills n bytes (a multiple of 2) at p with the 4-byte pattern `word`, which
// starts at p. The few bytes of a run shorter than a vector, and the ones of
// a processor without 256-bit stores, go a word at a time.
void FillWordsPlain(uint8_t* p, size_t n, uint32_t word) {
    size_t i = 0;
    if (n >= 16) {
        const __m128i v = _mm_set1_epi32(int32_t(word));
        for (; i + 16 <= n; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
    }
    for (; i + 4 <= n; i += 4)
        std::memcpy(p + i, &word, 4);
    if (i < n) {
        const uint16_t half = uint16_t(word);
        std::memcpy(p + i, &half, 2);
    }
}

// The same with 256-bit stores: one unaligned store at each end, aligned
// ones between them (the pattern turned to the first aligned address).
[[gnu::target("avx")]] void FillWordsWide(uint8_t* p, size_t n, uint32_t word) {
    uint8_t* const end = p + n;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_set1_epi32(int32_t(word)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(end - 32),
                        _mm256_set1_epi32(int32_t(PatternAt(word, n - 32))));
    uint8_t* q = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 32) & ~uintptr_t(31));
    const __m256i v = _mm256_set1_epi32(int32_t(PatternAt(word, size_t(q - p))));
    auto at = [&](int k) { return reinterpret_cast<__m256i*>(q + k); };
    // Sixty-four stores a turn (whole frames are cleared: the loop's own
    // three instructions count against sixty-four stores), then thirty-two,
    // then sixteen.
    for (; q + 2048 <= end; q += 2048) {
#pragma GCC unroll 64
        for (int k = 0; k < 2048; k += 32)
            _mm256_store_si256(at(k), v);
    }
    if (q + 1024 <= end) {
#pragma GCC unroll 32
        for (int k = 0; k < 1024; k += 32)
            _mm256_store_si256(at(k), v);
        q += 1024;
    }
    if (q + 512 <= end) {
#pragma GCC unroll 16
        for (int k = 0; k < 512; k += 32)
            _mm256_store_si256(at(k), v);
        q += 512;
    }
    for (; q + 32 <= end; q += 32)
        _mm256_store_si256(at(0), v);
}

bool HaveWideStores() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return have;
}

void FillWords(uint8_t* p, size_t n, uint32_t word, bool wide) {
    if (wide && n >= 32)
        FillWordsWide(p, n, word);
    else
        FillWordsPlain(p, n, word);
}

} // namespace

void FillRect(const Fill& f, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    const uint32_t bpp = f.bytesPerPixel;
    if (f.bits == nullptr || x0 >= x1 || y0 >= y1 || bpp == 0 || bpp > 4)
        return;
    const uint32_t width = x1 - x0;
    const size_t rowBytes = size_t(width) * bpp;
    auto row = [&](uint32_t y) { return f.bits + ptrdiff_t(y) * f.pitch + size_t(x0) * bpp; };
    if (f.keep == 0) {
        // Rows that follow each other without a gap are one run.
        const bool oneRun = f.pitch > 0 && size_t(f.pitch) == rowBytes;
        const uint32_t runs = oneRun ? 1 : y1 - y0;
        const size_t runBytes = oneRun ? rowBytes * (y1 - y0) : rowBytes;
        if (bpp == 2 || bpp == 4) {
            // Each run is stored with the pixel's pattern, without reading.
            const uint32_t word = PatternWord(bpp, f.value);
            const bool wide = HaveWideStores();
            for (uint32_t k = 0; k < runs; ++k)
                FillWords(row(y0 + k), runBytes, word, wide);
            return;
        }
        if (bpp == 1) {
            for (uint32_t k = 0; k < runs; ++k)
                std::memset(row(y0 + k), int(f.value & 0xff), runBytes);
            return;
        }
        // Three bytes: the first row pixel by pixel, copied to the others.
        uint8_t* first = row(y0);
        for (uint32_t x = 0; x < width; ++x) {
            first[3 * x] = uint8_t(f.value);
            first[3 * x + 1] = uint8_t(f.value >> 8);
            first[3 * x + 2] = uint8_t(f.value >> 16);
        }
        for (uint32_t y = y0 + 1; y < y1; ++y)
            std::memcpy(row(y), first, rowBytes);
        return;
    }
    // Only the bits outside keep change: read, merge, write each pixel.
    const uint32_t keepMask = f.keep, set = f.value & ~keepMask;
    for (uint32_t y = y0; y < y1; ++y) {
        uint8_t* r = row(y);
        switch (bpp) {
        case 4: {
            // Two pixels at a time.
            const uint64_t keep2 = keepMask | (uint64_t(keepMask) << 32);
            const uint64_t set2 = set | (uint64_t(set) << 32);
            uint32_t x = 0;
            for (; x + 2 <= width; x += 2) {
                uint64_t p;
                std::memcpy(&p, r + 4 * x, 8);
                p = (p & keep2) | set2;
                std::memcpy(r + 4 * x, &p, 8);
            }
            for (; x < width; ++x) {
                uint32_t p;
                std::memcpy(&p, r + 4 * x, 4);
                p = (p & keepMask) | set;
                std::memcpy(r + 4 * x, &p, 4);
            }
            break;
        }
        case 2:
            for (uint32_t x = 0; x < width; ++x) {
                uint16_t p;
                std::memcpy(&p, r + 2 * x, 2);
                p = uint16_t((p & keepMask) | set);
                std::memcpy(r + 2 * x, &p, 2);
            }
            break;
        default:
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t* p = r + size_t(x) * bpp;
                for (uint32_t b = 0; b < bpp; ++b) {
                    const uint32_t shift = 8 * b;
                    const uint32_t keep = (keepMask >> shift) & 0xff;
                    p[b] = uint8_t((p[b] & keep) | ((set >> shift) & 0xff));
                }
            }
            break;
        }
    }
}

namespace {

// 32 bytes from `from` to `to`.
[[gnu::target("avx"), gnu::always_inline]] inline void Copy32(uint8_t* to, const uint8_t* from) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
}

// Copies `rows` rows of n bytes (32 or more) with 256-bit loads and stores:
// the vectors beyond a multiple of sixteen one at a time, then sixteen when
// the row's number of sixteens is odd, then thirty-two a turn (the turn's own
// four instructions count against thirty-two copies); last the row's last 32
// bytes when n is not a multiple of 32 (overlapping the ones before).
[[gnu::target("avx")]] void CopyRowsWide(uint8_t* d, ptrdiff_t dstPitch, const uint8_t* s,
                                         ptrdiff_t srcPitch, size_t n, uint32_t rows) {
    const size_t vectors = n / 32;
    const size_t singles = vectors % 16;
    const bool sixteen = (vectors / 16) % 2 != 0;
    for (uint32_t y = rows; y != 0; --y, d += dstPitch, s += srcPitch) {
        uint8_t* to = d;
        const uint8_t* from = s;
        uint8_t* const end = d + vectors * 32;
        for (size_t k = singles; k != 0; --k, to += 32, from += 32)
            Copy32(to, from);
        if (sixteen) {
#pragma GCC unroll 16
            for (int k = 0; k < 512; k += 32)
                Copy32(to + k, from + k);
            to += 512;
            from += 512;
        }
        for (; to != end; to += 1024, from += 1024) {
#pragma GCC unroll 32
            for (int k = 0; k < 1024; k += 32)
                Copy32(to + k, from + k);
        }
        if (n % 32 != 0)
            Copy32(d + n - 32, s + n - 32);
    }
}

} // namespace

void CopyRows(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, size_t rowBytes,
              uint32_t rows) {
    if (rows == 0 || rowBytes == 0)
        return;
    // Rows that follow each other without a gap, in both, are one run.
    if (rows > 1 && dstPitch > 0 && size_t(dstPitch) == rowBytes && dstPitch == srcPitch) {
        rowBytes *= rows;
        rows = 1;
    }
    if (HaveWideStores() && rowBytes >= 32) {
        CopyRowsWide(dst, dstPitch, src, srcPitch, rowBytes, rows);
        return;
    }
    for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(dst + ptrdiff_t(y) * dstPitch, src + ptrdiff_t(y) * srcPitch, rowBytes);
}

// Performs the part of a clear that falls in rows y0 to y1, so a clear can be split into separate
// bands. For a clear of rows 10 to 50, band 0 to 32 fills 10 to 32, and band 64 to 96 becomes 64
// to 50, which FillRect treats as empty.
void FillClearRows(const ClearCall& c, uint32_t y0, uint32_t y1) {
    y0 = y0 > c.y0 ? y0 : c.y0;
    y1 = y1 < c.y1 ? y1 : c.y1;
    FillRect(c.colour, c.x0, y0, c.x1, y1);
    FillRect(c.depth, c.x0, y0, c.x1, y1);
}

} // namespace raster
