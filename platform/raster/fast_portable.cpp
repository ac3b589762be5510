// The fast rasteriser's pixel path for processors without AVX2: the same
// fixed-point triangle form and the same unorm16 arithmetic as the SIMD
// functions, one covered pixel at a time, in plain C++. Per pixel, in this
// order: coverage, depth test, colour, specular, alpha test, blending, the
// rounded or dithered write, the depth write.
#include "platform/raster/fast.h"

#include <cmath>
#include <cstring>

namespace raster::detail {

namespace {

// What the truncating steps lose, added back before rounding (as the SIMD
// path does).
constexpr uint32_t kTruncationBias = 4;

// Index k matches the byte at bit 8 * k of an ARGB word, so c[3] is alpha wherever a colour is
// handled. The 32-bit fields leave room for sums and products before they are cut back to 65535.
struct C16 {
    uint32_t c[4]; // blue, green, red, alpha; 0..65535
};

// Both operands must be at most 65535: the largest product, 4294836225, still fits 32 bits. The
// result is truncated, so 65535 is not a neutral factor: 65535 by 65535 gives 65534.
inline uint32_t MulHi(uint32_t a, uint32_t b) {
    return (a * b) >> 16;
}
inline uint32_t AddSat(uint32_t a, uint32_t b) {
    return a + b > 65535 ? 65535 : a + b;
}
inline uint32_t SubSat(uint32_t a, uint32_t b) {
    return a > b ? a - b : 0;
}
// Scales by 255/256 and rounds, so that the top byte is the 8-bit level. For 65535 the product is
// 65279, adding 132 gives 65411, and the shift leaves 255; 32896, which is Unpack's form of 128,
// comes back as 128.
inline uint32_t To8(uint32_t v) {
    return (MulHi(v, 0xff00) + 128 + kTruncationBias) >> 8;
}

// Multiplying by 257 repeats the byte in both halves of the 16-bit value, so 0 stays 0 and 255
// becomes exactly 65535.
inline C16 Unpack(uint32_t argb) {
    C16 r;
    for (int k = 0; k < 4; ++k)
        r.c[k] = ((argb >> (8 * k)) & 255) * 257;
    return r;
}
inline C16 White() {
    return C16{{65535, 65535, 65535, 65535}};
}

// A colour plane's value (a wrapping sum) as the SIMD path reads it: the 8
// fraction bits dropped, saturated to 0..65535.
inline uint32_t Saturate16(uint32_t sum) {
    // Reading the sum as signed makes a plane that dips just below zero come out as 0 instead of a
    // huge value: 0xffffff00 is -256, which shifts to -1 and is clamped.
    const int32_t v = int32_t(sum) >> 8;
    return v < 0 ? 0 : v > 65535 ? 65535 : uint32_t(v);
}

inline int32_t AddressOne(int32_t i, const StageTexture& t, bool u) {
    if (t.scalar)
        return Address(i, u ? t.width : t.height, u ? t.modeU : t.modeV);
    // With a mask of 7, index -1 wraps to 7 and 8 wraps to 0. With a mask of all ones the index
    // passes unchanged, and the clamp below does the work: -1 becomes 0 and anything past hi
    // becomes hi.
    const int32_t m = i & (u ? t.maskU : t.maskV);
    const int32_t hi = u ? t.hiU : t.hiV;
    return m < 0 ? 0 : m > hi ? hi : m;
}

inline C16 Sample(const StageTexture& t, bool linear, float u, float v) {
    if (!t.texels)
        return White();
    auto texel = [&](int32_t x, int32_t y) {
        return Unpack(t.texels[size_t(y) * size_t(t.width) + size_t(x)]);
    };
    if (!linear) {
        const int32_t x = AddressOne(int32_t(std::floor(ClampCoord(u * t.fwidth))), t, true);
        const int32_t y = AddressOne(int32_t(std::floor(ClampCoord(v * t.fheight))), t, false);
        return texel(x, y);
    }
    // Texel centres lie at half units, so the shift by 0.5 makes the integer part name the left or
    // upper texel of the four. At u * fwidth = 2.0 this gives 1.5: texels 1 and 2, half each.
    const float fu = ClampCoord(u * t.fwidth - 0.5f), fv = ClampCoord(v * t.fheight - 0.5f);
    const float flu = std::floor(fu), flv = std::floor(fv);
    const uint32_t wu = uint32_t(int32_t((fu - flu) * 65536.0f));
    const uint32_t wv = uint32_t(int32_t((fv - flv) * 65536.0f));
    const int32_t iu = int32_t(flu), iv = int32_t(flv);
    // Each neighbour is addressed separately, because the one after the last texel may wrap to the
    // first, or clamp to the last, according to the mode.
    const int32_t x0 = AddressOne(iu, t, true), x1 = AddressOne(iu + 1, t, true);
    const int32_t y0 = AddressOne(iv, t, false), y1 = AddressOne(iv + 1, t, false);
    const C16 a = texel(x0, y0), b = texel(x1, y0), c = texel(x0, y1), d = texel(x1, y1);
    // The two weights add up to 65535 and each product truncates, so a blend of equal texels comes
    // out slightly low: two 65535 inputs at w = 32768 give 32766 + 32767 = 65533. kTruncationBias
    // makes up for such losses in To8.
    auto lerp = [](uint32_t p, uint32_t q, uint32_t w) {
        return MulHi(p, 65535 - w) + MulHi(q, w);
    };
    C16 r;
    for (int k = 0; k < 4; ++k)
        r.c[k] = lerp(lerp(a.c[k], b.c[k], wu), lerp(c.c[k], d.c[k], wu), wv);
    return r;
}

// Works on one channel. On false, out is left unwritten, so the caller must supply the value
// itself or drop the result.
bool Operate(uint32_t op, uint32_t a, uint32_t b, uint32_t& out) {
    switch (op) {
    case top::SelectArg1:
        out = a;
        return true;
    case top::SelectArg2:
        out = b;
        return true;
    case top::Modulate:
        out = MulHi(a, b);
        return true;
    case top::Modulate2x: {
        const uint32_t m = MulHi(a, b);
        out = AddSat(m, m);
        return true;
    }
    case top::Modulate4x: {
        uint32_t m = MulHi(a, b);
        m = AddSat(m, m);
        out = AddSat(m, m);
        return true;
    }
    case top::Add:
        out = AddSat(a, b);
        return true;
    case top::AddSigned: {
        // Computes a + b - 32768 at half scale, clamped at zero, and doubles it with saturation
        // afterwards. Two inputs of 32896 give 16448 + 16448 - 16384 = 16512, doubled to 33024.
        const uint32_t r = SubSat((a >> 1) + (b >> 1), 16384);
        out = AddSat(r, r);
        return true;
    }
    case top::Subtract:
        out = SubSat(a, b);
        return true;
    default:
        return false;
    }
}

struct Inputs {
    C16 diffuse, specular, current, texture, factor;
};

// A selector without a case of its own reads the current colour, which is the diffuse colour in
// the first stage.
C16 Argument(uint32_t arg, const Inputs& in) {
    C16 c;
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
    // The complement comes before the replication, so with both flags set the inverted alpha is
    // what spreads to the colour channels.
    if (arg & ta::Complement)
        for (uint32_t& x : c.c)
            x = 65535 - x;
    if (arg & ta::AlphaReplicate)
        c.c[0] = c.c[1] = c.c[2] = c.c[3];
    return c;
}

// The alpha factors read c[3] whatever channel k is being blended, while the colour factors read
// channel k. SrcAlphaSat takes the smaller of source alpha and inverted destination alpha for
// colour, and full weight for alpha.
uint32_t Factor(uint32_t f, const C16& src, const C16& dst, int k) {
    switch (f) {
    case blend::Zero:
        return 0;
    case blend::SrcColor:
        return src.c[k];
    case blend::InvSrcColor:
        return 65535 - src.c[k];
    case blend::SrcAlpha:
        return src.c[3];
    case blend::InvSrcAlpha:
        return 65535 - src.c[3];
    case blend::DestAlpha:
        return dst.c[3];
    case blend::InvDestAlpha:
        return 65535 - dst.c[3];
    case blend::DestColor:
        return dst.c[k];
    case blend::InvDestColor:
        return 65535 - dst.c[k];
    case blend::SrcAlphaSat:
        return k == 3 ? 65535 : (src.c[3] < 65535 - dst.c[3] ? src.c[3] : 65535 - dst.c[3]);
    default:
        return 65535;
    }
}
// One and Zero bypass the multiplication because MulHi by 65535 would lower a nonzero value by
// one, so an unscaled operand would not stay exact.
uint32_t Scale(uint32_t x, uint32_t f, uint32_t factor) {
    return f == blend::One ? x : f == blend::Zero ? 0 : MulHi(x, factor);
}

// The three flags encode the comparison function: less-or-equal, for instance, has less and equal
// set. Operands compare as unsigned, which full 32-bit depth values need.
bool Passes(uint32_t a, uint32_t b, int32_t less, int32_t equal, int32_t greater) {
    return (a < b && less) || (a == b && equal) || (a > b && greater);
}

// Copying byte by byte allows 3-byte words at unaligned addresses without touching the
// neighbouring pixel. The bytes land in the low end of w on a little-endian machine, and those
// above them stay zero.
uint32_t ReadWord(const uint8_t* p, int bytes) {
    uint32_t w = 0;
    std::memcpy(&w, p, size_t(bytes));
    return w;
}
void WriteWord(uint8_t* p, int bytes, uint32_t w) {
    std::memcpy(p, &w, size_t(bytes));
}

// Fits a plane through the three vertex colours and gives its value at pixel (x0, y0) and its
// steps per pixel in x and y. False means that a gradient or the start value is out of range, and
// the outputs may then be partly written.
bool PlaneOf(const Triangle& t, bool gouraud, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t cflat,
             uint32_t* base, uint32_t* dx, uint32_t* dy) {
    // 65792 is 257 * 256: a byte becomes unorm16 with 8 fraction bits, so 255 maps to 65535 * 256.
    // The 128 added to the base below is half a unit, which makes the later shift by 8 round.
    auto channel = [](uint32_t argb, int k) { return double((argb >> (8 * k)) & 255) * 65792.0; };
    if (!gouraud) {
        for (int k = 0; k < 4; ++k) {
            base[k] = uint32_t(RoundToInt(channel(cflat, k) + 128.0));
            dx[k] = dy[k] = 0;
        }
        return true;
    }
    const double xs0 = t.X[0] / 16.0, ys0 = t.Y[0] / 16.0;
    const double ex1 = t.X[1] / 16.0 - xs0, ey1 = t.Y[1] / 16.0 - ys0;
    const double ex2 = t.X[2] / 16.0 - xs0, ey2 = t.Y[2] / 16.0 - ys0;
    // The vertex positions were divided down to pixels but area2 is still in squared subpixel
    // units; kSub * kSub brings it to the same scale.
    const double inv = double(kSub * kSub) / double(t.area2);
    for (int k = 0; k < 4; ++k) {
        const double a0 = channel(c0, k), d1 = channel(c1, k) - a0, d2 = channel(c2, k) - a0;
        const double gx = (d1 * ey2 - d2 * ey1) * inv, gy = (d2 * ex1 - d1 * ex2) * inv;
        const double b = a0 + 128.0 + gx * (t.x0 - xs0) + gy * (t.y0 - ys0);
        // The test is written as a negated "less than" so that a NaN fails it too. The limits keep
        // the values well inside what a double and a 64-bit integer hold exactly.
        if (!(std::abs(gx) < 0x1p40 && std::abs(gy) < 0x1p40 && std::abs(b) < 0x1p50))
            return false;
        // Only the low 32 bits are kept. Steep planes may overflow on the way, but the wrapped sum
        // is still right wherever the true value fits a signed 32-bit number.
        base[k] = uint32_t(uint64_t(RoundToInt(b)));
        dx[k] = uint32_t(uint64_t(RoundToInt(gx)));
        dy[k] = uint32_t(uint64_t(RoundToInt(gy)));
    }
    return true;
}

bool PreparePortable(const Pipeline& p, const Triangle& t, FastTriangle& f) {
    // Only the address is stored, so the pipeline must stay alive and unchanged until the queued
    // triangle has been drawn.
    f.pipe = &p;
    f.rows = p.rows[t.stage[0].linear ? 1 : 0];
    // With a null pair function MayPair is false, so these triangles are drawn one at a time.
    f.pair = nullptr;
    f.x0 = t.x0;
    f.y0 = t.y0;
    f.x1 = t.x1;
    f.y1 = t.y1;
    if (p.zKind != ZKind::None) {
        const DepthPlane& d = t.depth;
        if (d.dx >= kMaxDepthGradient || d.dx <= -kMaxDepthGradient || d.dy >= kMaxDepthGradient ||
            d.dy <= -kMaxDepthGradient)
            return false;
        f.z = uint32_t(uint64_t(d.ref));
        f.zdx = uint32_t(uint64_t(d.dx));
        f.zdy = uint32_t(uint64_t(d.dy));
    }
    if (!PlaneOf(t, p.gouraud, t.v[0]->diffuse, t.v[1]->diffuse, t.v[2]->diffuse, t.flat->diffuse,
                 f.diffuse, f.diffuseDx, f.diffuseDy))
        return false;
    const uint32_t specAny =
        p.gouraud ? (t.v[0]->specular | t.v[1]->specular | t.v[2]->specular) : t.flat->specular;
    // OR-ing the vertex colours shows whether any relevant bit is set at all; if none is, the
    // specular plane is zeroed and its per-pixel work skipped.
    f.spec = p.needSpecular && (specAny & p.specularBits) != 0;
    if (f.spec) {
        if (!PlaneOf(t, p.gouraud, t.v[0]->specular, t.v[1]->specular, t.v[2]->specular,
                     t.flat->specular, f.specular, f.specularDx, f.specularDy))
            return false;
    } else {
        for (int k = 0; k < 4; ++k)
            f.specular[k] = f.specularDx[k] = f.specularDy[k] = 0;
    }
    f.narrow = false; // this path steps every edge in 64 bits
    for (int k = 0; k < 3; ++k) {
        const Edge& e = t.edge[k];
        // Subtracting the bias here turns the coverage rule into a plain sign test: a pixel is
        // inside when none of the three values is negative.
        f.e[k] = e.At(t.x0, t.y0) - e.bias;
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

void RowsPortable(const FastTriangle& t, int32_t yBegin, int32_t yEnd) {
    const Pipeline& p = *t.pipe;
    // The requested band is cut to the triangle's own rows; an empty overlap draws nothing.
    yBegin = yBegin > t.y0 ? yBegin : t.y0;
    yEnd = yEnd < t.y1 ? yEnd : t.y1;
    const int cb = p.targetKind == TargetKind::T16 ? 2 : p.targetKind == TargetKind::T24 ? 3 : 4;
    const int zb = p.zKind == ZKind::Z16   ? 2
                   : p.zKind == ZKind::Z24 ? 3
                   : p.zKind == ZKind::Z32 ? 4
                                           : 0;
    bool coords = false;
    for (unsigned k = 0; k < p.stages; ++k)
        coords = coords || (p.tex[k].texels && p.tex[k].coords);
    const C16 factor = Unpack(p.textureFactor);

    for (int32_t y = yBegin; y < yEnd; ++y) {
        // Rows count from the triangle's top, not from yBegin, so a triangle drawn in several
        // bands gets the same values as in one pass.
        const uint32_t py = uint32_t(y - t.y0);
        const float ey = float(y) - t.w.y0;
        const float wy = t.w.dy * ey, sy = t.s.dy * ey, ty = t.t.dy * ey;
        uint8_t* cRow = p.colourBits + size_t(y) * size_t(p.colourPitch);
        uint8_t* zRow = zb ? p.depthBits + size_t(y) * size_t(p.depthPitch) : nullptr;
        // Edges at the row's first pixel, then stepped along the row.
        int64_t e[3];
        for (int k = 0; k < 3; ++k)
            e[k] = t.e[k] + t.eb[k] * int64_t(py) - t.ea[k];
        for (int32_t x = t.x0; x < t.x1; ++x) {
            // The step comes before any "continue", so a rejected pixel cannot skip it; that is
            // why the row's start value lies one step to the left.
            e[0] += t.ea[0];
            e[1] += t.ea[1];
            e[2] += t.ea[2];
            // The OR has its sign bit set if any edge value is negative: 5, 0 and -1 reject the
            // pixel, while 5, 0 and 2 keep it.
            if ((e[0] | e[1] | e[2]) < 0)
                continue;
            const int64_t px = x - t.x0;
            uint8_t* cp = cRow + size_t(x) * size_t(cb);

            // Depth test.
            uint32_t zWord = 0, zNew = 0;
            uint8_t* zp = zb ? zRow + size_t(x) * size_t(zb) : nullptr;
            if (zb) {
                int32_t d = int32_t(t.z + t.zdx * uint32_t(px) + t.zdy * py);
                d = d < 0 ? 0 : d > p.zMax ? p.zMax : d;
                // The clamped depth has 30 fraction bits. A 16-bit buffer rounds and drops 14 of
                // them; a 32-bit one shifts up by 2 and fills the gap with the top bits, so
                // 0x3fffffff becomes 0xffffffff.
                if (p.zBits <= 30)
                    zNew = uint32_t(d + p.zRound) >> (30 - p.zBits);
                else
                    zNew = (uint32_t(d) << (p.zBits - 30)) | (uint32_t(d) >> (60 - p.zBits));
                zWord = ReadWord(zp, zb);
                const uint32_t old = p.zWhole ? zWord : (zWord & p.zMask) >> p.zShift;
                if (!Passes(zNew, old, p.zLess, p.zEqual, p.zGreater))
                    continue;
            }

            // Colour.
            Inputs in;
            for (int k = 0; k < 4; ++k) {
                // The colour planes at this pixel (wrapping, as the SIMD path).
                const uint32_t ox = uint32_t(px);
                in.diffuse.c[k] =
                    Saturate16(t.diffuse[k] + t.diffuseDx[k] * ox + t.diffuseDy[k] * py);
                in.specular.c[k] =
                    t.spec ? Saturate16(t.specular[k] + t.specularDx[k] * ox + t.specularDy[k] * py)
                           : 0;
            }
            float u = 0, v = 0;
            if (coords) {
                const float ex = float(x) - t.w.x0;
                const float w = t.w.a0 + (t.w.dx * ex + wy);
                // The s and t planes are linear on screen, and dividing by the w plane at each
                // pixel gives perspective-correct coordinates.
                const float q = 1.0f / w;
                u = (t.s.a0 + (t.s.dx * ex + sy)) * q;
                v = (t.t.a0 + (t.t.dx * ex + ty)) * q;
            }
            in.current = in.diffuse;
            in.factor = factor;
            if (p.colourKind == ColourKind::Modulate) {
                // Texture times diffuse, alpha as the stage says.
                const C16 tex = Sample(p.tex[0], t.linear[0], u, v);
                for (int c = 0; c < 4; ++c)
                    in.current.c[c] = MulHi(tex.c[c], in.diffuse.c[c]);
                if (p.alphaFromTexture)
                    in.current.c[3] = tex.c[3];
                else if (p.alphaFromDiffuse)
                    in.current.c[3] = in.diffuse.c[3];
            }
            for (unsigned k = 0; p.colourKind == ColourKind::Generic && k < p.stages; ++k) {
                const StageStates& st = p.stage[k];
                const StageTexture& tx = p.tex[k];
                in.texture =
                    tx.coords ? Sample(tx, t.linear[k], u, v) : Sample(tx, t.linear[k], 0, 0);
                const C16 c1 = Argument(st.colorArg1, in), c2 = Argument(st.colorArg2, in);
                const C16 a1 = Argument(st.alphaArg1, in), a2 = Argument(st.alphaArg2, in);
                C16 out;
                // If any colour channel fails, the whole of out is dropped and the previous
                // stage's colour stands. An alpha operation that fails on its own only keeps the
                // current alpha.
                bool ok = true;
                for (int c = 0; c < 3; ++c)
                    ok = ok && Operate(st.colorOp, c1.c[c], c2.c[c], out.c[c]);
                if (!ok)
                    break; // an operation not carried out ends the stages
                if (!Operate(st.alphaOp, a1.c[3], a2.c[3], out.c[3]))
                    out.c[3] = in.current.c[3];
                in.current = out;
            }
            C16 col = in.current;

            // Only the three colour channels receive specular, so the alpha test and blending
            // below still see the alpha from the stages.
            if (t.spec && p.specular)
                for (int c = 0; c < 3; ++c)
                    col.c[c] = AddSat(col.c[c], in.specular.c[c]);

            if (p.alphaTest &&
                !Passes(To8(col.c[3]), uint32_t(p.alphaRef), p.aLess, p.aEqual, p.aGreater))
                continue;

            if (p.blend) {
                // The pipeline holds no target height, so y + 1 is passed as just enough rows to
                // include this one.
                const Target target{p.colourBits, p.colourPitch, uint32_t(p.rowLimit),
                                    uint32_t(y + 1), p.targetFormat};
                const C16 dst = Unpack(ReadTargetPixel(target, x, y));
                C16 r;
                for (int c = 0; c < 4; ++c)
                    r.c[c] = AddSat(Scale(col.c[c], p.srcBlend, Factor(p.srcBlend, col, dst, c)),
                                    Scale(dst.c[c], p.destBlend, Factor(p.destBlend, col, dst, c)));
                col = r;
            }

            // Write.
            if (p.targetKind == TargetKind::T16) {
                // Indexing by screen position rather than by triangle position keeps the dither
                // pattern continuous across neighbouring triangles.
                const uint16_t* thr = p.thresholdLo[y & 3][x & 3];
                uint32_t pixel = p.fixedBits;
                for (int c = 0; c < 3; ++c) {
                    // The channel is scaled to its levels, the threshold is added, and levelKeep
                    // cuts the fraction off. levelDown then moves the level to bit 0 and place
                    // moves it to its field, so the sum joins the channels.
                    const uint32_t level =
                        ((MulHi(col.c[c], p.levelMul[c]) + thr[c]) & 0xffff) & p.levelKeep[c];
                    pixel += MulHi(level, p.levelDown[c]) * uint32_t(p.place[c]);
                }
                WriteWord(cp, 2, pixel);
            } else {
                // Without stored alpha the top byte is written as 255; on a 3-byte target
                // WriteWord leaves that byte out.
                const uint32_t a = p.targetAlpha ? To8(col.c[3]) : 255;
                const uint32_t px32 =
                    a << 24 | To8(col.c[2]) << 16 | To8(col.c[1]) << 8 | To8(col.c[0]);
                WriteWord(cp, cb, px32);
            }
            // A pixel that failed the alpha test never gets here, so its depth stays as it was. In
            // a shared word, the bits outside zMask are put back from the value read for the depth
            // test.
            if (zb && p.zWrite)
                WriteWord(zp, zb, p.zWhole ? zNew : (zWord & ~p.zMask) | (zNew << p.zShift));
        }
    }
}

} // namespace

void SelectPortable(Pipeline& p) {
    p.prepare = &PreparePortable;
    p.setup = &SetupEach;
    // One function serves both filters, since Sample takes the choice from the triangle's linear
    // flags.
    p.rows[0] = p.rows[1] = &RowsPortable;
}

} // namespace raster::detail
