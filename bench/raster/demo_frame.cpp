/*
 * Generates a fixed synthetic workload and issues its draw calls. BuildModel turns a table of mesh
 * sizes into ellipsoids cut into strips, MakePose transforms and lights them on the CPU into
 * screen-space vertices, and DrawModel submits these strip by strip with the state from ModelCall.
 * BuildOverlay, OverlayCall and DrawOverlay do the same for blended quads. Draw calls hold
 * pointers into the model, pose, overlay and textures, so those must stay alive until the
 * rasteriser has finished.
 */
#include "bench/raster/demo_frame.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace rasterbench {

using namespace raster;

namespace {

// The demo's meshes: triangle and strip counts, and extents (min, max per axis).
struct MeshSpec {
    // Targets for the generator, which comes close to them but need not match; Model's totals
    // count what was really built.
    int triangles, strips;
    float lo[3], hi[3];
};
constexpr MeshSpec kMeshes[13] = {
    {1034, 353, {-6.0f, -9.7f, -0.9f}, {5.0f, 0.7f, 15.0f}},
    {192, 36, {-4.5f, -3.6f, -26.9f}, {3.9f, -1.5f, -24.8f}},
    {992, 288, {-4.8f, -13.8f, -32.6f}, {4.2f, 9.8f, -18.2f}},
    {440, 124, {-5.6f, -0.4f, 1.8f}, {4.6f, 6.3f, 29.6f}},
    {192, 4, {-3.8f, 4.2f, -26.9f}, {2.8f, 10.8f, -25.9f}},
    {380, 95, {-3.9f, 4.2f, -25.9f}, {3.0f, 10.8f, -19.3f}},
    {1088, 218, {-12.6f, -18.6f, -17.0f}, {11.7f, 1.8f, -13.9f}},
    {2070, 515, {-7.9f, -19.0f, -24.7f}, {6.6f, -6.7f, 27.0f}},
    {3578, 653, {-5.2f, -18.7f, -18.7f}, {4.4f, 6.9f, 29.3f}},
    {407, 135, {-2.8f, -13.4f, -41.1f}, {1.8f, 0.4f, -17.8f}},
    {452, 142, {-3.1f, -12.7f, 6.6f}, {2.2f, 0.8f, 35.7f}},
    {1468, 411, {-5.7f, -1.4f, -16.8f}, {4.8f, 8.5f, 1.7f}},
    {696, 158, {-5.4f, 1.4f, -23.1f}, {4.5f, 10.4f, -15.7f}},
};

// An ellipsoid filling the mesh's box, cut into strips of about the demo's
// average length (strips start at even triangles so all face the same way).
MeshData Ellipsoid(const MeshSpec& s) {
    MeshData m;
    const float c[3] = {(s.lo[0] + s.hi[0]) / 2, (s.lo[1] + s.hi[1]) / 2, (s.lo[2] + s.hi[2]) / 2};
    const float r[3] = {(s.hi[0] - s.lo[0]) / 2, (s.hi[1] - s.lo[1]) / 2, (s.hi[2] - s.lo[2]) / 2};
    // A grid of rings by segs quads has 2 * rings * segs triangles. For 192 triangles: sqrt(96) /
    // 1.6 rounds to 6 rings, then 192 / 12 gives 16 segments. The minimums of 2 and 3 keep the
    // shape closed for tiny counts.
    const int rings = std::max(2, int(std::lround(std::sqrt(s.triangles / 2.0) / 1.6)));
    const int segs = std::max(3, int(std::lround(s.triangles / (2.0 * rings))));
    // Both ends are included, so the first and last columns coincide at the seam. That gives each
    // ring segs + 1 vertices and lets the strips index the grid without wrapping round.
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j <= segs; ++j) {
            const float th = 3.14159265f * float(i) / float(rings);
            const float ph = 6.28318531f * float(j) / float(segs);
            const float n[3] = {std::sin(th) * std::cos(ph), std::cos(th),
                                std::sin(th) * std::sin(ph)};
            // The normal of an ellipsoid is the sphere direction divided by the radii, not the
            // direction itself; it leans towards the shorter axis. The lower bound avoids dividing
            // by zero for a flat box.
            float g[3] = {n[0] / std::max(r[0], 1e-3f), n[1] / std::max(r[1], 1e-3f),
                          n[2] / std::max(r[2], 1e-3f)};
            const float len = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
            for (int k = 0; k < 3; ++k) {
                m.positions.push_back(c[k] + r[k] * n[k]);
                m.normals.push_back(len > 0 ? g[k] / len : 0);
            }
        }
    // Average strip length of the demo's mesh, as an even number of triangles.
    const int perStrip = std::max(2, 2 * int(std::lround(double(s.triangles) / s.strips / 2.0)));
    for (int i = 0; i < rings; ++i)
        for (int q0 = 0; q0 < segs; q0 += perStrip / 2) {
            // The last strip of a ring takes what is left: with 16 segments and three quads per
            // strip, the sixth strip has one quad.
            const int q1 = std::min(segs, q0 + perStrip / 2);
            // Runs up to and including q1, as n quads need n + 1 columns: three quads push 8
            // indices for 6 triangles.
            for (int q = q0; q <= q1; ++q) {
                // Lower ring first: clockwise on screen where the surface faces the eye.
                m.stripIndices.push_back(uint16_t((i + 1) * (segs + 1) + q));
                m.stripIndices.push_back(uint16_t(i * (segs + 1) + q));
            }
            // Stores triangles, not indices. DrawModel relies on this and adds 2 to step through
            // stripIndices.
            m.stripLengths.push_back(uint16_t(2 * (q1 - q0)));
        }
    return m;
}

struct Vec3 {
    float x, y, z;
};
// A zero vector comes back unchanged, which avoids a division by zero.
Vec3 Normalise(Vec3 v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0 ? Vec3{v.x / l, v.y / l, v.z / l} : v;
}
float Dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

} // namespace

Model BuildModel() {
    Model m;
    for (const MeshSpec& s : kMeshes) {
        m.meshes.push_back(Ellipsoid(s));
        const MeshData& d = m.meshes.back();
        m.vertices += d.positions.size() / 3;
        m.strips += d.stripLengths.size();
        // Summing the strip lengths works because they are counted in triangles.
        for (uint16_t l : d.stripLengths)
            m.triangles += l;
    }
    return m;
}

Pose MakePose(const Model& m, float rock, float spin, uint32_t width, uint32_t height) {
    // World: spin about y, then rock about x. View: the eye at z = -100
    // looking at the origin. Projection as the demo's software transform.
    const float cy = std::cos(spin), sy = std::sin(spin), cx = std::cos(rock), sx = std::sin(rock);
    // Serves positions and normals alike: a pure rotation keeps normals perpendicular and at unit
    // length.
    auto rotate = [&](Vec3 p) {
        const Vec3 a{p.x * cy + p.z * sy, p.y, -p.x * sy + p.z * cy};
        return Vec3{a.x, a.y * cx - a.z * sx, a.y * sx + a.z * cx};
    };
    const float nearZ = 20.0f, farZ = 200.0f, fovH = 0.87266463f;
    // Scales the angle itself by the aspect ratio: at 640 x 480 it is 0.75 * 0.8727 = 0.6545
    // radians.
    const float fovV = fovH * float(height) / float(width);
    // The near distance in A and B cancels against the one in rhw, leaving x / (z * tan(fov / 2)).
    const float A = 1.0f / (nearZ * std::tan(fovH / 2)), B = 1.0f / (nearZ * std::tan(fovV / 2));
    const float halfW = float(width / 2), halfH = float(height / 2);
    // Maps the near plane to depth 0 and the far plane to 1: at distance 200 rhw is 0.1, and 0.9 *
    // 200 / 180 = 1.
    const float Q = farZ / (farZ - nearZ);
    const Vec3 toLight = Normalise(Vec3{0.1f, 1.0f, -0.5f});
    const Vec3 eye{0, 0, -100};
    Pose pose;
    for (const MeshData& d : m.meshes) {
        std::vector<Vertex> out;
        const size_t n = d.positions.size() / 3;
        out.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const Vec3 p =
                rotate({d.positions[3 * i], d.positions[3 * i + 1], d.positions[3 * i + 2]});
            const Vec3 nn = rotate({d.normals[3 * i], d.normals[3 * i + 1], d.normals[3 * i + 2]});
            // As the demo's transform: X = x * A, Wc = z / near, rhw = 1 / Wc.
            const float zv = p.z + 100.0f;
            // No division by zero can occur: the mesh boxes stay within 44 units of the origin, so
            // zv lies between 56 and 144 at any rotation, inside the near and far planes.
            const float rhw = nearZ / zv;
            Vertex v;
            v.x = halfW * (p.x * A * rhw + 1.0f);
            // Screen y grows downwards, hence the minus sign. A point on the view axis lands at
            // 320, 240 for 640 x 480.
            v.y = halfH * (1.0f - p.y * B * rhw);
            v.z = (1.0f - rhw) * Q;
            v.rhw = rhw;
            const float d0 = Dot(nn, toLight);
            const uint32_t diff = d0 > 0 ? uint32_t(255 * d0) : 0;
            const Vec3 toEye = Normalise({eye.x - p.x, eye.y - p.y, eye.z - p.z});
            const Vec3 h =
                Normalise({toEye.x + toLight.x, toEye.y + toLight.y, toEye.z + toLight.z});
            const float s0 = Dot(nn, h);
            // The high power makes a small highlight: s0 = 0.99 gives 93, s0 = 0.9 gives 0. The
            // cap guards against s0 rounding to slightly above 1.
            const uint32_t spec = s0 > 0 ? std::min(255u, uint32_t(255 * std::pow(s0, 100.0f))) : 0;
            // The multiplication copies the grey level into red, green and blue: 0x80 becomes
            // 0x808080. Alpha stays 0.
            v.diffuse = diff * 0x010101u;
            v.specular = spec * 0x010101u;
            // The turned normal picks the texel, its x and y going from -1..1 to 0..1, so the
            // reflection slides over the mesh as it spins.
            v.tu = 0.5f + 0.5f * nn.x;
            v.tv = 0.5f + 0.5f * nn.y;
            out.push_back(v);
        }
        pose.push_back(std::move(out));
    }
    return pose;
}

TextureImage EnvironmentTexture() {
    // Warm tones, brightest in a band a third of the way down with a bright
    // spot in its middle, darker above and much darker below; some grain.
    std::vector<uint16_t> px(256 * 256);
    // A fixed seed gives the same grain, and so the same texels, on each run.
    std::mt19937 g(7);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const float band = std::exp(-std::pow((y - 85) / 40.0f, 2.0f));
            const float spot =
                std::exp(-(std::pow((x - 128) / 30.0f, 2.0f) + std::pow((y - 85) / 20.0f, 2.0f)));
            const float base = y < 85 ? 0.35f : 0.35f * std::exp(-(y - 85) / 60.0f);
            const float grain = float(g() % 32) / 255.0f;
            const float l = std::min(1.0f, base + 0.6f * band + 0.5f * spot + grain);
            // l is capped at 1, so the channels reach at most 31, 50 and 17 and can't spill into
            // their neighbours.
            const uint32_t r = uint32_t(31 * l), gg = uint32_t(63 * l * 0.8f),
                           b = uint32_t(31 * l * 0.55f);
            px[size_t(y) * 256 + x] = uint16_t(r << 11 | gg << 5 | b);
        }
    TextureSource s;
    s.bits = px.data();
    // Bytes per row: 256 texels of 2 bytes.
    s.pitch = 512;
    s.width = s.height = 256;
    s.format = TexelFormat::R5G6B5;
    TextureImage img;
    img.Decode(s);
    return img;
}

DrawCall ModelCall(const Target& t, const DepthBuffer& z, const TextureImage* env) {
    DrawCall c;
    c.target = t;
    c.depth = z;
    c.viewport = {0, 0, t.width, t.height};
    // A depth buffer without memory switches the depth test off.
    c.states.zEnable = z.bits ? 1 : 0;
    c.states.ditherEnable = 1;
    c.states.specularEnable = 1;
    c.textures[0] = env;
    c.stages[0].magFilter = filter::Linear;
    c.stages[0].minFilter = filter::Linear;
    c.primitive = Primitive::TriangleStrip;
    return c;
}

uint32_t DrawModel(Rasteriser& r, const DrawCall& proto, const Model& m, const Pose& p) {
    DrawCall c = proto;
    uint32_t calls = 0;
    // Meshes go from last to first. The pose is read by the same index, so it must have been made
    // from this model.
    for (int i = int(m.meshes.size()) - 1; i >= 0; --i) {
        const MeshData& d = m.meshes[size_t(i)];
        c.vertices = p[size_t(i)].data();
        c.vertexCount = uint32_t(p[size_t(i)].size());
        size_t offset = 0;
        for (uint16_t len : d.stripLengths) {
            c.indices = d.stripIndices.data() + offset;
            // A strip of n triangles has n + 2 indices: a length of 6 uses 8, and the next strip
            // starts 8 further on.
            c.indexCount = len + 2u;
            r.Draw(c);
            offset += len + 2u;
            ++calls;
        }
    }
    return calls;
}

Overlay BuildOverlay(uint32_t width, uint32_t height) {
    Overlay o;
    // A 256 x 256 font atlas: soft-edged blobs in cells of 16 x 16.
    std::vector<uint32_t> px(256 * 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const float dx = float(x % 16) - 7.5f, dy = float(y % 16) - 7.5f;
            // Full near the middle of the cell, 0.99 at half a texel off on both axes, and clamped
            // to 0 in the corners, so neighbouring glyphs don't bleed together.
            const float cov = std::clamp(1.0f - (dx * dx + dy * dy) / 50.0f, 0.0f, 1.0f);
            px[size_t(y) * 256 + x] = uint32_t(cov * 255) << 24 | 0x00ffffff;
        }
    TextureSource s;
    s.bits = px.data();
    s.pitch = 1024;
    s.width = s.height = 256;
    s.format = TexelFormat::A8R8G8B8;
    o.font.Decode(s);

    // The layout below is in 640 x 480 units and stretched to the real size; a width of 1024 gives
    // a factor of 1.6.
    const float sx = float(width) / 640.0f, sy = float(height) / 480.0f;
    auto quad = [&](float x, float y, float w, float h, float u, float v, float du, float dv,
                    uint32_t colour, std::vector<uint16_t>& idx) {
        // The first of this quad's four vertices in the shared array. The 322 quads make 1288
        // vertices, well within 16 bits.
        const uint16_t b = uint16_t(o.vertices.size());
        // The top corners take v + dv and the bottom ones v, so v runs upwards on the screen.
        o.vertices.push_back(Vertex{x * sx, y * sy, 0, 1, colour, 0, u, v + dv});
        o.vertices.push_back(Vertex{(x + w) * sx, y * sy, 0, 1, colour, 0, u + du, v + dv});
        o.vertices.push_back(Vertex{x * sx, (y + h) * sy, 0, 1, colour, 0, u, v});
        o.vertices.push_back(Vertex{(x + w) * sx, (y + h) * sy, 0, 1, colour, 0, u + du, v});
        // Two triangles sharing the diagonal from b + 1 to b + 2, listed so that both face the
        // same way.
        idx.insert(idx.end(), {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2),
                               uint16_t(b + 1), uint16_t(b + 3)});
        ++o.quads;
    };
    // Two panels and 16 rows of 20 glyphs (a few hundred quads).
    std::vector<uint16_t> panels;
    quad(6, 6, 300, 24, 0, 0, 1, 1, 0x80404060, panels);
    quad(6, 30, 300, 200, 0, 0, 1, 1, 0x60202040, panels);
    // The panels must be the first batch, since the glyphs blend over them.
    o.batches.push_back(panels);
    for (int row = 0; row < 16; ++row) {
        std::vector<uint16_t> idx;
        for (int k = 0; k < 20; ++k) {
            // Walks the 16 x 16 atlas and starts over after 256: glyph 19 is column 3 of cell row
            // 1, so u is 3/16 and v is 1/16.
            const int g = (row * 20 + k) % 256;
            quad(12 + k * 14.5f, 36 + row * 12, 12, 11, float(g % 16) / 16, float(g / 16) / 16,
                 1.0f / 16, 1.0f / 16, 0xffffffc0, idx);
        }
        // One batch per row of text, so the overlay takes 17 draw calls with the panels.
        o.batches.push_back(idx);
    }
    return o;
}

DrawCall OverlayCall(const Target& t, const DepthBuffer& z, const TextureImage* font) {
    DrawCall c;
    c.target = t;
    c.depth = z;
    c.viewport = {0, 0, t.width, t.height};
    c.states.zEnable = z.bits ? 1 : 0;
    // The overlay must show whatever depth the scene left behind, so no pixel is rejected.
    c.states.zFunc = cmp::Always;
    c.states.ditherEnable = 1;
    c.states.alphaBlendEnable = 1;
    c.states.srcBlend = blend::SrcAlpha;
    c.states.destBlend = blend::InvSrcAlpha;
    c.textures[0] = font;
    c.stages[0].colorArg2 = ta::Diffuse;
    // Scales alpha by the vertex colour's alpha, which is what makes the panels translucent.
    c.stages[0].alphaOp = top::Modulate;
    c.stages[0].alphaArg2 = ta::Diffuse;
    c.stages[0].magFilter = filter::Linear;
    c.stages[0].minFilter = filter::Linear;
    c.primitive = Primitive::TriangleList;
    return c;
}

uint32_t DrawOverlay(Rasteriser& r, const DrawCall& proto, const Overlay& o) {
    DrawCall c = proto;
    c.vertices = o.vertices.data();
    c.vertexCount = uint32_t(o.vertices.size());
    // Batches share one vertex array with indices counted from its start, so only the index range
    // changes between draws. Their order matters because of the blending.
    for (const auto& b : o.batches) {
        c.indices = b.data();
        c.indexCount = uint32_t(b.size());
        r.Draw(c);
    }
    return uint32_t(o.batches.size());
}

} // namespace rasterbench
