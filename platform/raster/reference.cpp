// The reference rasteriser: every pixel of a triangle's bounding box is
// evaluated on its own, colours in double precision, with no incremental
// stepping and no shortcuts. It is slow on purpose; it is the oracle the fast
// rasteriser is tested against.
//
// Per pixel, in this order:
//  1. coverage: the three edge functions at the pixel centre, top-left rule;
//  2. depth test against the Z-buffer (when Z is enabled and present);
//  3. colour: diffuse and specular (flat or Gouraud), the texture stages;
//  4. specular added (when enabled);
//  5. alpha test (when enabled);
//  6. alpha blending with the target (when enabled);
//  7. the colour written, rounded or dithered to the target's channels;
//  8. depth written (when Z writes are on).
// A pixel that fails a test writes neither colour nor depth.
#include "platform/raster/reference.h"
#include "platform/raster/raster.h"
#include "platform/raster/setup.h"

#include <algorithm>
#include <cmath>

namespace raster {

namespace {

using namespace detail;

struct Colour {
    double r = 0, g = 0, b = 0, a = 0;
};

Colour Unpack(uint32_t argb) {
    return {double((argb >> 16) & 255) / 255.0, double((argb >> 8) & 255) / 255.0,
            double(argb & 255) / 255.0, double(argb >> 24) / 255.0};
}

double Clamp01(double v) {
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

Colour Lerp3(const Colour c[3], const double l[3]) {
    Colour o;
    o.r = c[0].r * l[0] + c[1].r * l[1] + c[2].r * l[2];
    o.g = c[0].g * l[0] + c[1].g * l[1] + c[2].g * l[2];
    o.b = c[0].b * l[0] + c[1].b * l[1] + c[2].b * l[2];
    o.a = c[0].a * l[0] + c[1].a * l[1] + c[2].a * l[2];
    return o;
}

// Samples stage k's texture at pixel (px, py).
Colour Sample(const Triangle& tri, unsigned k, int32_t px, int32_t py) {
    const StageSampling& st = tri.stage[k];
    if (!st.textured)
        return {1, 1, 1, 1}; // no texture: opaque white
    float u = 0, v = 0;
    if (st.coords)
        TexCoordAt(tri, px, py, u, v);
    const TextureImage& img = *st.image;
    const int32_t w = int32_t(img.Width()), h = int32_t(img.Height());
    if (!st.linear) {
        const int32_t x = Address(PointTexel(u, img.Width()), w, st.addressU);
        const int32_t y = Address(PointTexel(v, img.Height()), h, st.addressV);
        return Unpack(img.Texel(uint32_t(x), uint32_t(y)));
    }
    int32_t i0, j0;
    float fx, fy;
    LinearTexels(u, img.Width(), i0, fx);
    LinearTexels(v, img.Height(), j0, fy);
    const int32_t x0 = Address(i0, w, st.addressU), x1 = Address(i0 + 1, w, st.addressU);
    const int32_t y0 = Address(j0, h, st.addressV), y1 = Address(j0 + 1, h, st.addressV);
    const Colour t00 = Unpack(img.Texel(uint32_t(x0), uint32_t(y0)));
    const Colour t10 = Unpack(img.Texel(uint32_t(x1), uint32_t(y0)));
    const Colour t01 = Unpack(img.Texel(uint32_t(x0), uint32_t(y1)));
    const Colour t11 = Unpack(img.Texel(uint32_t(x1), uint32_t(y1)));
    const double ax = fx, ay = fy;
    const double w00 = (1 - ax) * (1 - ay), w10 = ax * (1 - ay), w01 = (1 - ax) * ay, w11 = ax * ay;
    Colour o;
    o.r = t00.r * w00 + t10.r * w10 + t01.r * w01 + t11.r * w11;
    o.g = t00.g * w00 + t10.g * w10 + t01.g * w01 + t11.g * w11;
    o.b = t00.b * w00 + t10.b * w10 + t01.b * w01 + t11.b * w11;
    o.a = t00.a * w00 + t10.a * w10 + t01.a * w01 + t11.a * w11;
    return o;
}

// The inputs a stage argument can name at one pixel.
struct StageInputs {
    Colour diffuse, specular, current, texture, factor;
};

Colour Argument(uint32_t arg, const StageInputs& in) {
    Colour c;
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
    default: // CURRENT and anything unknown
        c = in.current;
        break;
    }
    if (arg & ta::Complement)
        c = {1 - c.r, 1 - c.g, 1 - c.b, 1 - c.a};
    if (arg & ta::AlphaReplicate)
        c = {c.a, c.a, c.a, c.a};
    return c;
}

// One operation on one channel; false for operations not carried out.
bool Operate(uint32_t op, double a1, double a2, double& out) {
    switch (op) {
    case top::SelectArg1:
        out = a1;
        return true;
    case top::SelectArg2:
        out = a2;
        return true;
    case top::Modulate:
        out = a1 * a2;
        return true;
    case top::Modulate2x:
        out = Clamp01(2 * a1 * a2);
        return true;
    case top::Modulate4x:
        out = Clamp01(4 * a1 * a2);
        return true;
    case top::Add:
        out = Clamp01(a1 + a2);
        return true;
    case top::AddSigned:
        out = Clamp01(a1 + a2 - 0.5);
        return true;
    case top::Subtract:
        out = Clamp01(a1 - a2);
        return true;
    default:
        return false;
    }
}

// Blend factor for the colour channels (rgb) and for alpha.
void Factor(uint32_t f, const Colour& src, const Colour& dst, Colour& out) {
    switch (f) {
    case blend::Zero:
        out = {0, 0, 0, 0};
        break;
    case blend::SrcColor:
        out = src;
        break;
    case blend::InvSrcColor:
        out = {1 - src.r, 1 - src.g, 1 - src.b, 1 - src.a};
        break;
    case blend::SrcAlpha:
        out = {src.a, src.a, src.a, src.a};
        break;
    case blend::InvSrcAlpha:
        out = {1 - src.a, 1 - src.a, 1 - src.a, 1 - src.a};
        break;
    case blend::DestAlpha:
        out = {dst.a, dst.a, dst.a, dst.a};
        break;
    case blend::InvDestAlpha:
        out = {1 - dst.a, 1 - dst.a, 1 - dst.a, 1 - dst.a};
        break;
    case blend::DestColor:
        out = dst;
        break;
    case blend::InvDestColor:
        out = {1 - dst.r, 1 - dst.g, 1 - dst.b, 1 - dst.a};
        break;
    case blend::SrcAlphaSat: {
        const double s = std::min(src.a, 1 - dst.a);
        out = {s, s, s, 1};
        break;
    }
    default: // ONE and anything unknown
        out = {1, 1, 1, 1};
        break;
    }
}

uint32_t Quantise(double v, int bits, double t) {
    const double levels = double((1u << bits) - 1);
    const double q = std::floor(Clamp01(v) * levels + t);
    return uint32_t(std::clamp(q, 0.0, levels));
}

class ReferenceRasteriser final : public Rasteriser {
  public:
    DrawResult Draw(const DrawCall& call) override {
        const DrawResult r = Validate(call);
        if (r != DrawResult::Ok)
            return r;
        const SetupContext ctx = MakeSetupContext(call);
        if (ctx.scissor.Empty())
            return DrawResult::Ok;
        ++stats_.draws;
        ForEachSetupTriangle(ctx, [&](const Triangle& tri) {
            ++stats_.triangles;
            ReferenceTriangle(ctx, tri);
        });
        return DrawResult::Ok;
    }
    const char* Name() const override { return "reference"; }
    RasterStats Stats() const override { return stats_; }

  private:
    RasterStats stats_;
};

void ShadePixel(const SetupContext& ctx, const Triangle& tri, int32_t px, int32_t py,
                const int64_t e[3]) {
    const DrawCall& call = *ctx.call;
    const RenderStates& rs = call.states;

    // Depth test.
    DepthLayout layout;
    uint32_t depthWord = 0, depthStored = 0;
    if (ctx.depth) {
        layout = LayoutOf(call.depth);
        depthStored = ToStored(tri.depth.At(px, py), ctx.depthScale);
        depthWord = ReadDepthWord(call.depth, layout, px, py);
        const uint32_t old = (depthWord & layout.mask) >> layout.shift;
        if (!Compare(rs.zFunc, depthStored, old))
            return;
    }

    // Interpolated colours. The weight of a vertex is the edge function of
    // the edge opposite it over the sum of all three.
    StageInputs in;
    if (rs.shadeMode == shade::Flat) {
        in.diffuse = Unpack(tri.flat->diffuse);
        in.specular = Unpack(tri.flat->specular);
    } else {
        const double sum = double(tri.area2);
        const double l[3] = {double(e[1]) / sum, double(e[2]) / sum, double(e[0]) / sum};
        const Colour d[3] = {Unpack(tri.v[0]->diffuse), Unpack(tri.v[1]->diffuse),
                             Unpack(tri.v[2]->diffuse)};
        const Colour s[3] = {Unpack(tri.v[0]->specular), Unpack(tri.v[1]->specular),
                             Unpack(tri.v[2]->specular)};
        in.diffuse = Lerp3(d, l);
        in.specular = Lerp3(s, l);
    }
    in.factor = Unpack(rs.textureFactor);
    in.current = in.diffuse;

    // Texture stages.
    for (unsigned k = 0; k < kStages; ++k) {
        const StageStates& st = call.stages[k];
        if (st.colorOp == top::Disable)
            break;
        in.texture = Sample(tri, k, px, py);
        const Colour c1 = Argument(st.colorArg1, in), c2 = Argument(st.colorArg2, in);
        Colour out = in.current;
        if (!Operate(st.colorOp, c1.r, c2.r, out.r) || !Operate(st.colorOp, c1.g, c2.g, out.g) ||
            !Operate(st.colorOp, c1.b, c2.b, out.b))
            break; // an operation the device does not carry out ends the stages
        const Colour a1 = Argument(st.alphaArg1, in), a2 = Argument(st.alphaArg2, in);
        if (!Operate(st.alphaOp, a1.a, a2.a, out.a))
            out.a = in.current.a; // alpha DISABLE: alpha passes through
        in.current = out;
    }
    Colour c = in.current;

    if (rs.specularEnable) {
        c.r = std::min(1.0, c.r + in.specular.r);
        c.g = std::min(1.0, c.g + in.specular.g);
        c.b = std::min(1.0, c.b + in.specular.b);
    }

    if (rs.alphaTestEnable) {
        const uint32_t a8 = uint32_t(std::floor(Clamp01(c.a) * 255.0 + 0.5));
        if (!Compare(rs.alphaFunc, a8, rs.alphaRef & 255))
            return;
    }

    if (rs.alphaBlendEnable) {
        const Colour dst = Unpack(ReadTargetPixel(call.target, px, py));
        Colour sf, df;
        uint32_t srcBlend = rs.srcBlend, destBlend = rs.destBlend;
        if (srcBlend == blend::BothSrcAlpha) {
            srcBlend = blend::SrcAlpha;
            destBlend = blend::InvSrcAlpha;
        } else if (srcBlend == blend::BothInvSrcAlpha) {
            srcBlend = blend::InvSrcAlpha;
            destBlend = blend::SrcAlpha;
        }
        Factor(srcBlend, c, dst, sf);
        Factor(destBlend, c, dst, df);
        c.r = Clamp01(c.r * sf.r + dst.r * df.r);
        c.g = Clamp01(c.g * sf.g + dst.g * df.g);
        c.b = Clamp01(c.b * sf.b + dst.b * df.b);
        c.a = Clamp01(c.a * sf.a + dst.a * df.a);
    }

    const ChannelBits bits = BitsOf(call.target.format);
    auto threshold = [&](int n) {
        if (rs.ditherEnable && n < 8)
            return (kDither[py & 3][px & 3] + 0.5) / 16.0;
        return 0.5;
    };
    WriteTargetPixel(call.target, px, py, Quantise(c.r, bits.r, threshold(bits.r)),
                     Quantise(c.g, bits.g, threshold(bits.g)),
                     Quantise(c.b, bits.b, threshold(bits.b)),
                     bits.a ? Quantise(c.a, bits.a, 0.5) : 255);

    if (ctx.depth && rs.zWriteEnable)
        WriteDepthWord(call.depth, layout, px, py,
                       (depthWord & ~layout.mask) | (depthStored << layout.shift));
}

} // namespace

void detail::ReferenceTriangle(const SetupContext& ctx, const Triangle& tri) {
    for (int32_t py = tri.y0; py < tri.y1; ++py) {
        for (int32_t px = tri.x0; px < tri.x1; ++px) {
            int64_t e[3];
            bool inside = true;
            for (int k = 0; k < 3; ++k) {
                e[k] = tri.edge[k].At(px, py);
                inside = inside && e[k] - tri.edge[k].bias >= 0;
            }
            if (inside)
                ShadePixel(ctx, tri, px, py, e);
        }
    }
}

std::unique_ptr<Rasteriser> CreateReferenceRasteriser() {
    return std::make_unique<ReferenceRasteriser>();
}

} // namespace raster
