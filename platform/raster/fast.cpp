// The fast rasteriser: shared setup, then per triangle a fixed-point form
// stepped by a pixel function chosen for the draw's state combination. The
// pipeline is rebuilt only when the state differs from the previous draw.
// Each draw is finished before Draw returns.
//
// Triangles the fixed-point form cannot hold (slivers whose gradients are
// beyond 2^40 per pixel) and processors without AVX2 are drawn by the
// reference's per-pixel routine, so the picture is the same either way.
#include "platform/raster/fast.h"
#include "platform/raster/reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace raster::detail {

bool HaveAvx2() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have;
}

} // namespace raster::detail

namespace raster {

const char* FastPath() {
    return detail::HaveAvx2() ? "avx2" : "portable";
}

namespace {

using namespace detail;

// The masks of a comparison: which of less, equal, greater pass.
void CompareMasks(uint32_t func, int32_t& less, int32_t& equal, int32_t& greater) {
    less = Compare(func, 0, 1) ? -1 : 0;
    equal = Compare(func, 1, 1) ? -1 : 0;
    greater = Compare(func, 1, 0) ? -1 : 0;
}

bool IsTexture(uint32_t arg) {
    return arg == ta::Texture;
}
bool IsDiffuse(uint32_t arg) {
    return arg == ta::Diffuse || arg == ta::Current;
}

// Whether the stages are "stage 0 modulates texture and diffuse, stage 1 off",
// and which alphas that stage uses.
bool IsModulate(const DrawCall& c, bool& texAlpha, bool& diffAlpha) {
    const StageStates& s = c.stages[0];
    if (s.colorOp != top::Modulate || c.stages[1].colorOp != top::Disable)
        return false;
    if (!((IsTexture(s.colorArg1) && IsDiffuse(s.colorArg2)) ||
          (IsDiffuse(s.colorArg1) && IsTexture(s.colorArg2))))
        return false;
    if ((s.texCoordIndex & 0xffff) != 0)
        return false;
    texAlpha = diffAlpha = false;
    switch (s.alphaOp) {
    case top::SelectArg1:
    case top::SelectArg2: {
        const uint32_t a = s.alphaOp == top::SelectArg1 ? s.alphaArg1 : s.alphaArg2;
        if (IsTexture(a))
            texAlpha = true;
        else if (IsDiffuse(a))
            diffAlpha = true;
        else
            return false;
        return true;
    }
    case top::Modulate:
        if ((IsTexture(s.alphaArg1) && IsDiffuse(s.alphaArg2)) ||
            (IsDiffuse(s.alphaArg1) && IsTexture(s.alphaArg2))) {
            texAlpha = diffAlpha = true;
            return true;
        }
        return false;
    case top::Disable:
        diffAlpha = true;
        return true;
    default:
        return false;
    }
}

bool UsesSpecularArg(const DrawCall& c, unsigned stages) {
    for (unsigned k = 0; k < stages; ++k) {
        const StageStates& s = c.stages[k];
        for (uint32_t a : {s.colorArg1, s.colorArg2, s.alphaArg1, s.alphaArg2})
            if ((a & ta::SelectMask) == ta::Specular)
                return true;
    }
    return false;
}

AddressKind KindOf(uint32_t mode, uint32_t size) {
    const bool pow2 = (size & (size - 1)) == 0;
    if (mode == address::Clamp || mode == address::Border)
        return AddressKind::Clamp;
    if (!pow2)
        return AddressKind::Scalar;
    return mode == address::Mirror ? AddressKind::MirrorPow2 : AddressKind::WrapPow2;
}

void Set16BitConstants(Pipeline& p, TargetFormat f, bool dither) {
    const bool g6 = f == TargetFormat::R5G6B5;
    p.green6 = g6;
    // A unorm16 value times (levels << shift) / 65536 gives the level in the
    // top bits of the 16-bit result: 5-bit channels at 2048 per level,
    // 6-bit ones at 1024.
    p.mul16[0] = 31 << 11;
    p.mul16[1] = g6 ? 63 << 10 : 31 << 11;
    p.mul16[2] = 31 << 11;
    p.mul16[3] = 0;
    p.keep16[0] = 0xf800;
    p.keep16[1] = g6 ? 0xfc00 : 0xf800;
    p.keep16[2] = 0xf800;
    p.keep16[3] = 0;
    if (g6) {
        p.shiftR = 0, p.fieldR = 0xf800;
        p.shiftG = 5, p.fieldG = 0x07e0;
        p.shiftB = 11, p.fieldB = 0x001f;
        p.fixedBits = 0;
    } else {
        p.shiftR = 1, p.fieldR = 0x7c00;
        p.shiftG = 6, p.fieldG = 0x03e0;
        p.shiftB = 11, p.fieldB = 0x001f;
        p.fixedBits = 0x8000;
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Threshold t of floor(level + t), in the units of each channel,
            // plus 4 units for what the truncating steps before lost.
            const int d = kDither[y][x];
            const uint16_t t5 = uint16_t((dither ? d * 128 + 64 : 1024) + 4);
            const uint16_t t6 = uint16_t((dither ? d * 64 + 32 : 512) + 4);
            p.threshold[y][x][0] = t5;
            p.threshold[y][x][1] = g6 ? t6 : t5;
            p.threshold[y][x][2] = t5;
            p.threshold[y][x][3] = 0;
        }
}

// What the pipeline depends on, to tell whether the previous one still holds.
struct StateKey {
    Target target;
    DepthBuffer depth;
    Viewport viewport;
    RenderStates states;
    StageStates stages[kStages];
    const uint32_t* texels[kStages];
    uint32_t texW[kStages], texH[kStages];

    void From(const DrawCall& c) {
        target = c.target;
        depth = c.depth;
        viewport = c.viewport;
        states = c.states;
        for (unsigned k = 0; k < kStages; ++k) {
            stages[k] = c.stages[k];
            const TextureImage* t = c.textures[k];
            texels[k] = t && !t->Empty() ? t->Texels() : nullptr;
            texW[k] = t ? t->Width() : 0;
            texH[k] = t ? t->Height() : 0;
        }
    }
};

bool Same(const Target& a, const Target& b) {
    return a.bits == b.bits && a.pitch == b.pitch && a.width == b.width && a.height == b.height &&
           a.format == b.format;
}
bool Same(const DepthBuffer& a, const DepthBuffer& b) {
    return a.bits == b.bits && a.pitch == b.pitch && a.width == b.width && a.height == b.height &&
           a.bytesPerPixel == b.bytesPerPixel && a.zMask == b.zMask;
}
bool Same(const StageStates& a, const StageStates& b) {
    return std::memcmp(&a, &b, sizeof a) == 0; // all 32-bit fields, no padding
}
bool Same(const RenderStates& a, const RenderStates& b) {
    return std::memcmp(&a, &b, sizeof a) == 0; // all 32-bit fields, no padding
}
static_assert(sizeof(StageStates) == 11 * 4 && sizeof(RenderStates) == 16 * 4);

bool Same(const StateKey& a, const StateKey& b) {
    if (!Same(a.target, b.target) || !Same(a.depth, b.depth) || !Same(a.states, b.states))
        return false;
    if (a.viewport.x != b.viewport.x || a.viewport.y != b.viewport.y ||
        a.viewport.width != b.viewport.width || a.viewport.height != b.viewport.height)
        return false;
    for (unsigned k = 0; k < kStages; ++k)
        if (!Same(a.stages[k], b.stages[k]) || a.texels[k] != b.texels[k] ||
            a.texW[k] != b.texW[k] || a.texH[k] != b.texH[k])
            return false;
    return true;
}

class FastRasteriser final : public Rasteriser {
  public:
    DrawResult Draw(const DrawCall& call) override;
    const char* Name() const override { return "fast"; }
    RasterStats Stats() const override { return stats_; }

  private:
    void Build(const DrawCall& c);
    bool MakeFast(const Triangle& tri, FastTriangle& ft) const;

    StateKey key_{};
    bool haveKey_ = false;
    Pipeline pipe_;
    bool simd_ = false;
    bool drawsNothing_ = false;
    RasterStats stats_;
};

void FastRasteriser::Build(const DrawCall& c) {
    Pipeline p;
    const RenderStates& rs = c.states;
    switch (c.target.format) {
    case TargetFormat::R5G6B5:
    case TargetFormat::X1R5G5B5:
        p.targetKind = TargetKind::T16;
        Set16BitConstants(p, c.target.format, rs.ditherEnable != 0);
        break;
    case TargetFormat::R8G8B8:
        p.targetKind = TargetKind::T24;
        break;
    default:
        p.targetKind = TargetKind::T32;
        break;
    }
    p.targetAlpha = c.target.format == TargetFormat::A8R8G8B8;
    p.colourBits = static_cast<uint8_t*>(c.target.bits);
    p.colourPitch = c.target.pitch;
    p.rowLimit = int32_t(c.target.width);

    drawsNothing_ = false;
    if (UsesDepth(c)) {
        const DepthLayout l = LayoutOf(c.depth);
        p.zWrite = rs.zWriteEnable != 0;
        CompareMasks(rs.zFunc, p.zLess, p.zEqual, p.zGreater);
        if (!p.zLess && !p.zEqual && !p.zGreater)
            drawsNothing_ = true; // NEVER
        if (p.zLess && p.zEqual && p.zGreater && !p.zWrite) {
            p.zKind = ZKind::None; // ALWAYS without writes: Z plays no part
        } else {
            p.zKind = l.bytes == 2 ? ZKind::Z16 : l.bytes == 3 ? ZKind::Z24 : ZKind::Z32;
            p.depthBits = static_cast<uint8_t*>(c.depth.bits);
            p.depthPitch = c.depth.pitch;
            p.zMask = l.mask;
            p.zShift = uint32_t(l.shift);
            p.zBits = uint32_t(l.bits);
            p.rowLimit = std::min(p.rowLimit, int32_t(c.depth.width));
        }
    }

    p.stages = 0;
    while (p.stages < kStages && c.stages[p.stages].colorOp != top::Disable)
        ++p.stages;
    for (unsigned k = 0; k < kStages; ++k) {
        p.stage[k] = c.stages[k];
        StageTexture& t = p.tex[k];
        const TextureImage* img = c.textures[k];
        if (k < p.stages && img && !img->Empty()) {
            t.texels = img->Texels();
            t.width = int32_t(img->Width());
            t.height = int32_t(img->Height());
            t.fwidth = float(img->Width());
            t.fheight = float(img->Height());
            t.modeU = c.stages[k].addressU;
            t.modeV = c.stages[k].addressV;
            t.addrU = KindOf(t.modeU, img->Width());
            t.addrV = KindOf(t.modeV, img->Height());
            t.coords = (c.stages[k].texCoordIndex & 0xffff) == 0;
        }
    }
    p.textureFactor = rs.textureFactor;
    p.specular = rs.specularEnable != 0;
    p.needSpecular = p.specular || UsesSpecularArg(c, p.stages);
    p.gouraud = rs.shadeMode != shade::Flat;

    bool texAlpha = false, diffAlpha = false;
    if (p.stages == 0)
        p.colourKind = ColourKind::Diffuse;
    else if (IsModulate(c, texAlpha, diffAlpha) && p.tex[0].texels)
        p.colourKind = ColourKind::Modulate;
    else
        p.colourKind = ColourKind::Generic;
    p.modTexAlphaOr = texAlpha ? 0 : 0xffff;
    p.modDiffAlphaOr = diffAlpha ? 0 : 0xffff;

    p.blend = rs.alphaBlendEnable != 0;
    p.srcBlend = rs.srcBlend;
    p.destBlend = rs.destBlend;
    if (p.srcBlend == blend::BothSrcAlpha) {
        p.srcBlend = blend::SrcAlpha;
        p.destBlend = blend::InvSrcAlpha;
    } else if (p.srcBlend == blend::BothInvSrcAlpha) {
        p.srcBlend = blend::InvSrcAlpha;
        p.destBlend = blend::SrcAlpha;
    }
    p.alphaTest = rs.alphaTestEnable != 0;
    p.alphaRef = int32_t(rs.alphaRef & 255);
    CompareMasks(rs.alphaFunc, p.aLess, p.aEqual, p.aGreater);

    simd_ = SelectAvx2(p);
    pipe_ = p;
}

// Colour channel c (0 blue .. 3 alpha) of an ARGB word, as unorm16 * 256.
inline double Channel(uint32_t argb, int c) {
    return double((argb >> (8 * c)) & 255) * 65792.0;
}

bool FastRasteriser::MakeFast(const Triangle& tri, FastTriangle& ft) const {
    const Pipeline& p = pipe_;
    ft.x0 = tri.x0;
    ft.y0 = tri.y0;
    ft.x1 = tri.x1;
    ft.y1 = tri.y1;
    for (int k = 0; k < 3; ++k) {
        const Edge& e = tri.edge[k];
        ft.e[k] = e.At(tri.x0, tri.y0) - e.bias;
        ft.ea[k] = e.a;
        ft.eb[k] = e.b;
    }
    if (p.zKind != ZKind::None) {
        const DepthPlane& d = tri.depth;
        if (std::abs(d.dx) >= kMaxDepthGradient || std::abs(d.dy) >= kMaxDepthGradient)
            return false;
        ft.z = uint32_t(uint64_t(d.ref));
        ft.zdx = uint32_t(uint64_t(d.dx));
        ft.zdy = uint32_t(uint64_t(d.dy));
    } else {
        ft.z = ft.zdx = ft.zdy = 0;
    }

    const int channels = p.needSpecular ? 8 : 4;
    if (!p.gouraud) {
        for (int c = 0; c < 8; ++c) {
            const uint32_t argb = c < 4 ? tri.flat->diffuse : tri.flat->specular;
            ft.c[c] = c < channels ? uint32_t(Channel(argb, c & 3)) + 128 : 0;
            ft.cdx[c] = ft.cdy[c] = 0;
        }
    } else {
        const double xs0 = tri.X[0] / 16.0, ys0 = tri.Y[0] / 16.0;
        const double ex1 = tri.X[1] / 16.0 - xs0, ey1 = tri.Y[1] / 16.0 - ys0;
        const double ex2 = tri.X[2] / 16.0 - xs0, ey2 = tri.Y[2] / 16.0 - ys0;
        const double inv = double(kSub * kSub) / double(tri.area2);
        const double ox = tri.x0 - xs0, oy = tri.y0 - ys0;
        constexpr double lim = 0x1p40;
        for (int c = 0; c < 8; ++c) {
            if (c >= channels) {
                ft.c[c] = ft.cdx[c] = ft.cdy[c] = 0;
                continue;
            }
            auto val = [&](int i) {
                return Channel(c < 4 ? tri.v[i]->diffuse : tri.v[i]->specular, c & 3);
            };
            const double a0 = val(0), d1 = val(1) - a0, d2 = val(2) - a0;
            const double gx = (d1 * ey2 - d2 * ey1) * inv;
            const double gy = (d2 * ex1 - d1 * ex2) * inv;
            const double base = a0 + gx * ox + gy * oy;
            if (!(std::abs(gx) < lim && std::abs(gy) < lim && std::abs(base) < 0x1p60))
                return false;
            // +128: the pixel functions drop the 8 fraction bits, this rounds.
            ft.c[c] = uint32_t(uint64_t(std::llround(base)) + 128);
            ft.cdx[c] = uint32_t(uint64_t(std::llround(gx)));
            ft.cdy[c] = uint32_t(uint64_t(std::llround(gy)));
        }
    }

    ft.px0 = tri.w.x0;
    ft.py0 = tri.w.y0;
    ft.w[0] = tri.w.a0, ft.w[1] = tri.w.dx, ft.w[2] = tri.w.dy;
    ft.s[0] = tri.s.a0, ft.s[1] = tri.s.dx, ft.s[2] = tri.s.dy;
    ft.t[0] = tri.t.a0, ft.t[1] = tri.t.dx, ft.t[2] = tri.t.dy;
    for (unsigned k = 0; k < kStages; ++k)
        ft.linear[k] = tri.stage[k].linear;
    return true;
}

DrawResult FastRasteriser::Draw(const DrawCall& call) {
    const DrawResult r = Validate(call);
    if (r != DrawResult::Ok)
        return r;
    const SetupContext ctx = MakeSetupContext(call);
    if (ctx.scissor.Empty())
        return DrawResult::Ok;
    StateKey key;
    key.From(call);
    if (!haveKey_ || !Same(key, key_)) {
        Build(call);
        key_ = key;
        haveKey_ = true;
    }
    if (drawsNothing_)
        return DrawResult::Ok;
    ++stats_.draws;
    FastTriangle ft;
    ForEachSetupTriangle(ctx, [&](const Triangle& tri) {
        ++stats_.triangles;
        if (simd_ && MakeFast(tri, ft)) {
            pipe_.fn[tri.stage[0].linear ? 1 : 0](pipe_, ft);
        } else {
            ++stats_.fallbackTriangles;
            ReferenceTriangle(ctx, tri);
        }
    });
    return DrawResult::Ok;
}

} // namespace

std::unique_ptr<Rasteriser> CreateFastRasteriser() {
    return std::make_unique<FastRasteriser>();
}

} // namespace raster
