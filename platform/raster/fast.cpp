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

// Texture addressing of a stage (see StageTexture).
void SetAddressing(StageTexture& t, const StageStates& st) {
    auto axis = [&](uint32_t mode, int32_t n, int32_t& mask, int32_t& hi) {
        const bool pow2 = (n & (n - 1)) == 0;
        hi = n - 1;
        if (mode == address::Clamp || mode == address::Border) {
            mask = -1; // all bits: clamping alone decides
            return true;
        }
        mask = n - 1;
        return pow2 && mode != address::Mirror;
    };
    const bool u = axis(st.addressU, t.width, t.maskU, t.hiU);
    const bool v = axis(st.addressV, t.height, t.maskV, t.hiV);
    t.scalar = !(u && v);
    t.modeU = st.addressU;
    t.modeV = st.addressV;
}

void Set16BitConstants(Pipeline& p, TargetFormat f, bool dither) {
    const bool g6 = f == TargetFormat::R5G6B5;
    p.green6 = g6;
    // A unorm16 value times levelMul / 65536 gives the channel's level in
    // the top bits of the 16-bit result (5-bit channels at 2048 per level,
    // 6-bit ones at 1024) with the fraction below; levelKeep keeps the
    // level, levelDown (again a high multiply) brings it to bit 0, and a
    // multiply-add by `place` puts blue, green, red where the pixel has them.
    const uint16_t mul[4] = {31 << 11, uint16_t(g6 ? 63 << 10 : 31 << 11), 31 << 11, 0};
    const uint16_t keep[4] = {0xf800, uint16_t(g6 ? 0xfc00 : 0xf800), 0xf800, 0};
    const uint16_t down[4] = {32, uint16_t(g6 ? 64 : 32), 32, 0};
    const int16_t place[4] = {1, 32, int16_t(g6 ? 2048 : 1024), 0};
    for (int i = 0; i < 16; ++i) {
        p.levelMul[i] = mul[i & 3];
        p.levelKeep[i] = keep[i & 3];
        p.levelDown[i] = down[i & 3];
        p.place[i] = place[i & 3];
    }
    p.fixedBits = g6 ? 0 : 0x8000;
    // Threshold t of floor(level + t) per pixel, in the units of each
    // channel, plus 4 units for what the truncating steps before lost.
    auto threshold = [&](int y, int x, int c) -> uint16_t {
        const int d = kDither[y & 3][x & 3];
        const bool six = c == 1 && g6;
        if (c == 3)
            return 0;
        if (six)
            return uint16_t((dither ? d * 64 + 32 : 512) + 4);
        return uint16_t((dither ? d * 128 + 64 : 1024) + 4);
    };
    // lo holds the block's pixels 0, 1, 4, 5 and hi pixels 2, 3, 6, 7.
    const int loPixel[4] = {0, 1, 4, 5}, hiPixel[4] = {2, 3, 6, 7};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 4; ++k)
                for (int c = 0; c < 4; ++c) {
                    p.thresholdLo[y][x][4 * k + c] = threshold(y, x + loPixel[k], c);
                    p.thresholdHi[y][x][4 * k + c] = threshold(y, x + hiPixel[k], c);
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
            p.zWhole = l.bits == int(8 * l.bytes);
            const DepthScale scale = ScaleFor(l.bits);
            p.zMax = int32_t(scale.max);
            p.zRound = int32_t(scale.round);
            p.zUnsigned = l.bits == 32;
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
            t.coords = (c.stages[k].texCoordIndex & 0xffff) == 0;
            SetAddressing(t, c.stages[k]);
        }
    }
    p.textureFactor = rs.textureFactor;
    p.specular = rs.specularEnable != 0;
    const bool specularArg = UsesSpecularArg(c, p.stages);
    p.needSpecular = p.specular || specularArg;
    // The specular alpha only matters when a stage reads the specular colour.
    p.specularBits = specularArg ? 0xffffffffu : 0x00ffffffu;
    p.gouraud = rs.shadeMode != shade::Flat;

    bool texAlpha = false, diffAlpha = false;
    if (p.stages == 0)
        p.colourKind = ColourKind::Diffuse;
    else if (IsModulate(c, texAlpha, diffAlpha) && p.tex[0].texels)
        p.colourKind = ColourKind::Modulate;
    else
        p.colourKind = ColourKind::Generic;
    p.alphaFromTexture = texAlpha && !diffAlpha;
    p.alphaFromDiffuse = diffAlpha && !texAlpha;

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
    ForEachSetupTriangle(ctx, [&](const Triangle& tri) {
        ++stats_.triangles;
        if (!simd_ || !pipe_.fn[tri.stage[0].linear ? 1 : 0](pipe_, tri)) {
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
