// Conformance: the same scenes on the reference and the fast rasteriser,
// compared pixel by pixel (bound in conformance.h).
#include "platform/raster/raster.h"
#include "tests/platform/raster/canvas.h"
#include "tests/platform/raster/conformance.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace raster;
using namespace rastertest;

namespace {

// `fallbackOk`: the scene may hold triangles the fast rasteriser hands to
// the per-pixel routine; otherwise all of it must go through the pixel
// functions, or the comparison would prove nothing about them.
void ExpectConforms(const Comparison& c, const std::string& what, bool mustDraw = true,
                    bool fallbackOk = false) {
    // `what` names the scene in the failure message. The fallback counters are checked for the
    // four fast configurations; the reference's statistics are not part of the result.
    if (!fallbackOk) {
        EXPECT_EQ(c.fastStats.fallbackTriangles, 0u) << what;
        EXPECT_EQ(c.aheadStats.fallbackTriangles, 0u) << what;
        EXPECT_EQ(c.avx2Stats.fallbackTriangles, 0u) << what;
        EXPECT_EQ(c.portableStats.fallbackTriangles, 0u) << what;
    }
    // Working ahead may change when triangles are drawn but not how many, so these two counts must
    // agree.
    EXPECT_EQ(c.fastStats.triangles, c.aheadStats.triangles) << what;
    EXPECT_EQ(c.colourMismatches, 0) << what << "\n" << c.report;
    EXPECT_EQ(c.depthMismatches, 0) << what << "\n" << c.report;
    EXPECT_TRUE(c.guards) << what << ": a write outside the surface";
    // Callers pass false for `mustDraw` where the states can rightly leave the background as it
    // was, such as a culled shape or a comparison that never passes.
    if (mustDraw) {
        EXPECT_GT(c.drawn, 0) << what << ": the scene drew nothing";
    }
}

// Source of the random scenes. The seed is fixed by the caller, so a run repeats its scenes with
// the same build; the standard fixes the numbers of the engine but not those of the distributions,
// so another standard library may give other scenes.
struct Rng {
    std::mt19937 g;
    explicit Rng(uint32_t seed) : g(seed) {}
    float F(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(g); }
    // Gives 0 to n - 1. `n` must be at least 1, because 0 - 1 wraps and would ask for the full
    // 32-bit range.
    uint32_t U(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(g); }
    // All 32 bits are random, alpha included. Callers that need opaque vertices set the top byte
    // themselves.
    uint32_t Colour() { return uint32_t(g()); }
};

// Builds an image from a function that gives the texel word at (x, y). The words are laid out row
// by row without padding, which is why the pitch is exactly four bytes times the width.
TextureImage Texture(uint32_t w, uint32_t h, const std::function<uint32_t(uint32_t, uint32_t)>& f,
                     TexelFormat fmt = TexelFormat::A8R8G8B8) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            px[size_t(y) * w + x] = f(x, y);
    TextureSource s;
    s.bits = px.data();
    s.pitch = int32_t(w * 4);
    s.width = w;
    s.height = h;
    s.format = fmt;
    TextureImage img;
    // Decoded while `px` is still alive, as the source holds just a pointer into it.
    img.Decode(s);
    return img;
}

// Squares of `check` texels, dark at the origin. With a check of 8, texel (8,0) gives 1 + 0 = 1
// and is white, while (8,8) gives 2, an even sum, and is dark again.
TextureImage Checker(uint32_t side, uint32_t check) {
    return Texture(side, side, [check](uint32_t x, uint32_t y) {
        return ((x / check + y / check) & 1) ? 0xffffffffu : 0xff202020u;
    });
}

// The generator is local, so the same size and seed give the same texels. Alpha is random as well,
// which matters to scenes that take alpha from the texture.
TextureImage Noise(uint32_t w, uint32_t h, uint32_t seed) {
    Rng r(seed);
    return Texture(w, h, [&](uint32_t, uint32_t) { return r.Colour(); });
}

// Records coverage in the Z-buffer: Z on, ALWAYS, writes on.
void RecordCoverage(DrawCall& c) {
    c.states.zEnable = 1;
    c.states.zFunc = cmp::Always;
    c.states.zWriteEnable = 1;
}

// ---------------------------------------------------------------------------

TEST(Conformance, BoundRejectsTwoStepsAndAcceptsOne) {
    EXPECT_EQ(ChannelDistance(TargetFormat::R5G6B5, 0x0000, 0x0800), 1); // red 0 vs 1
    // Red begins at bit 11, so 0x1000 is red 2, one step past what the comparison accepts.
    EXPECT_EQ(ChannelDistance(TargetFormat::R5G6B5, 0x0000, 0x1000), 2);
    EXPECT_EQ(ChannelDistance(TargetFormat::R5G6B5, 0x0000, 0x0040), 2);           // green 0 vs 2
    EXPECT_EQ(ChannelDistance(TargetFormat::X8R8G8B8, 0xff000001, 0x00000002), 1); // X ignored
    // The same two words as above, but this format keeps alpha: 0xff against 0x00 outweighs the
    // blue difference of 1.
    EXPECT_EQ(ChannelDistance(TargetFormat::A8R8G8B8, 0xff000001, 0x00000002), 255);
    // A scene drawn differently on purpose is caught.
    const Comparison c = RunBoth({8, 8}, 0xff000000, [](Rasteriser& r, const Canvas& cv) {
        // The rasteriser that calls itself "fast" draws grey 2 and the others black. Two steps
        // apart is the smallest difference the comparison has to reject, so a looser bound would
        // make this test fail.
        const uint32_t colour = std::string(r.Name()) == "fast" ? 0xff020202 : 0xff000000;
        std::vector<Vertex> v = {V(0, 0, colour), V(8, 0, colour), V(0, 8, colour)};
        Issue(r, cv.Call(), v.data(), 3, Primitive::TriangleList);
    });
    EXPECT_GT(c.colourMismatches, 0);
}

TEST(Conformance, SharedEdgesDrawnExactlyOnce) {
    // A jittered grid covering the whole target, as strips, as a list and
    // as a fan; added with ONE/ONE so that a pixel drawn twice shows.
    const uint32_t W = 48, H = 40, NX = 7, NY = 6;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        Rng r(seed);
        std::vector<Vertex> grid;
        for (uint32_t j = 0; j < NY; ++j)
            for (uint32_t i = 0; i < NX; ++i) {
                // Columns and rows are 8 pixels apart (48 / 6 and 40 / 5). A jitter below 3.01 is
                // less than half of that, so neighbours along a row or column keep their order.
                float x = float(i) * W / (NX - 1), y = float(j) * H / (NY - 1);
                // A border vertex moves along its border but not off it, and the corners stay put.
                // Otherwise the mesh would leave uncovered pixels at the rim, which the count
                // below would report as missed.
                if (i > 0 && i + 1 < NX)
                    x += r.F(-3, 3);
                if (j > 0 && j + 1 < NY)
                    y += r.F(-3, 3);
                grid.push_back(V(x, y, 0xff202020, r.F(0, 1)));
            }
        std::vector<uint16_t> strips, list;
        for (uint32_t j = 0; j + 1 < NY; ++j)
            for (uint32_t i = 0; i + 1 < NX; ++i) {
                // The corners of one cell: `a` and `b` on the upper row, `c` and `d` below them.
                // The first cell is 0, 1, 7, 8 and becomes the triangles 0,1,7 and 7,1,8, which
                // run along the shared diagonal in opposite directions and so have the same
                // winding.
                const uint16_t a = uint16_t(j * NX + i), b = uint16_t(a + 1), c = uint16_t(a + NX),
                               d = uint16_t(c + 1);
                list.insert(list.end(), {a, b, c, c, b, d});
            }
        // A fan from the centre around the border, clockwise on screen.
        std::vector<Vertex> fan = {V(W / 2 + r.F(-2, 2), H / 2 + r.F(-2, 2), 0xff202020, 0.5f)};
        const int n = 8;
        // Runs to 4 * n inclusive so that the fan closes: k = 32 gives side 0 and t = 0, the
        // corner (0,0) that k = 0 began with. Stopping one earlier would leave the last wedge
        // open.
        for (int k = 0; k <= 4 * n; ++k) {
            const int side = (k / n) % 4, t = k % n;
            // Corners (t = 0) get no jitter and land exactly on the target's corners. In between,
            // k = 12 gives side 1 and t = 4, a point about halfway down the right border.
            const float f = float(t) / n + (t ? r.F(-0.02f, 0.02f) : 0);
            const float x = side == 0 ? f * W : side == 1 ? W : side == 2 ? (1 - f) * W : 0;
            const float y = side == 0 ? 0 : side == 1 ? f * H : side == 2 ? H : (1 - f) * H;
            fan.push_back(V(x, y, 0xff202020, r.F(0, 1)));
        }
        struct Shape {
            const char* name;
            std::function<void(Rasteriser&, const DrawCall&)> draw;
        } shapes[] = {
            {"strips",
             [&](Rasteriser& rr, const DrawCall& c) {
                 // Each row of cells is a draw call of its own, so the edges between rows are
                 // shared by triangles from different calls, not just by neighbours within one
                 // strip.
                 for (uint32_t j = 0; j + 1 < NY; ++j) {
                     std::vector<uint16_t> s;
                     for (uint32_t i = 0; i < NX; ++i)
                         s.insert(s.end(), {uint16_t(j * NX + i), uint16_t((j + 1) * NX + i)});
                     // Row order top then bottom runs counter-clockwise here;
                     // drawn without culling.
                     Issue(rr, c, grid.data(), uint32_t(grid.size()), Primitive::TriangleStrip,
                           s.data(), uint32_t(s.size()));
                 }
             }},
            {"list",
             [&](Rasteriser& rr, const DrawCall& c) {
                 Issue(rr, c, grid.data(), uint32_t(grid.size()), Primitive::TriangleList,
                       list.data(), uint32_t(list.size()));
             }},
            {"fan",
             [&](Rasteriser& rr, const DrawCall& c) {
                 Issue(rr, c, fan.data(), uint32_t(fan.size()), Primitive::TriangleFan);
             }},
        };
        for (const Shape& sh : shapes) {
            // The scene function runs once per rasteriser, reference first, so entry 0 is the
            // reference and the rest follow the order of the candidates in RunSteps.
            std::vector<std::vector<uint32_t>> seen; // per rasteriser, in drawing order
            const Comparison c = RunBoth({W, H}, 0xff000000, [&](Rasteriser& rr, const Canvas& cv) {
                DrawCall call = cv.Call();
                // The strips wind the other way from the list and the fan; without this, culling
                // could remove a whole shape.
                call.states.cullMode = cull::None;
                call.states.alphaBlendEnable = 1;
                call.states.srcBlend = blend::One;
                call.states.destBlend = blend::One;
                RecordCoverage(call);
                sh.draw(rr, call);
                // Read inside the scene, right after the flushed draws, because RunSteps later
                // overwrites the candidates' colours with the reference's.
                seen.emplace_back();
                for (uint32_t y = 0; y < H; ++y)
                    for (uint32_t x = 0; x < W; ++x)
                        seen.back().push_back(cv.Pixel(x, y));
            });
            ExpectConforms(c, std::string(sh.name) + " seed " + std::to_string(seed));
            // Comparing with the reference is not enough here: both could miss or repeat the same
            // pixel. So each picture is also held to the known result.
            for (size_t d = 0; d < seen.size(); ++d) {
                int wrong = 0;
                // One hit on black gives 0x20 per channel. A pixel drawn twice would hold 0x40 and
                // a missed one would still be black.
                for (uint32_t p : seen[d])
                    wrong += p != 0xff202020u;
                EXPECT_EQ(wrong, 0) << sh.name << " seed " << seed << " device " << d
                                    << ": pixels drawn twice or missed";
            }
        }
    }
}

TEST(Conformance, WindingsOfListsStripsAndFansUnderEachCullMode) {
    Rng r(7);
    for (uint32_t mode : {cull::None, cull::CW, cull::CCW})
        for (Primitive p :
             {Primitive::TriangleList, Primitive::TriangleStrip, Primitive::TriangleFan})
            for (bool clockwise : {true, false}) {
                // A strip or fan of quads across the target, in either winding.
                std::vector<Vertex> v;
                if (p == Primitive::TriangleFan) {
                    v.push_back(V(24, 20, 0xffff8000, 0.3f));
                    // Seven rim points 0.9 radians apart span 5.4 radians, less than a full turn,
                    // so the wedges do not overlap. As y grows downward, a rising angle runs
                    // clockwise on screen.
                    for (int k = 0; k <= 6; ++k) {
                        const float a = float(k) * 0.9f * (clockwise ? 1.0f : -1.0f);
                        v.push_back(V(24 + 22 * std::cos(a), 20 + 18 * std::sin(a),
                                      r.Colour() | 0xff000000, r.F(0, 1)));
                    }
                } else {
                    for (int k = 0; k < 8; ++k) {
                        // The steps of 6 with a jitter of up to 1 keep x increasing, so the zigzag
                        // cannot fold over and turn a triangle's winding around.
                        const float x = 2 + k * 6 + r.F(-1, 1);
                        // For strips and lists the flag just chooses which row holds the even
                        // vertices; the winding that results is worked out in `front`.
                        const bool top = (k % 2 == 0) == clockwise;
                        v.push_back(V(x, top ? 4 + r.F(-2, 2) : 34 + r.F(-2, 2),
                                      r.Colour() | 0xff000000, r.F(0, 1)));
                    }
                    if (p == Primitive::TriangleList) {
                        // The strip's triangles as a list, odd ones reversed.
                        std::vector<Vertex> list;
                        // A strip's winding alternates, a list's does not. For m = 1 the list gets
                        // v[2], v[1], v[3], so that all six triangles face the way the first one
                        // does and the whole list is either kept or culled.
                        for (size_t m = 0; m + 2 < v.size(); ++m) {
                            const size_t a = m & 1 ? m + 1 : m, b = m & 1 ? m : m + 1;
                            list.insert(list.end(), {v[a], v[b], v[m + 2]});
                        }
                        v = list;
                    }
                }
                // A cull mode names the winding it removes, so clockwise shapes survive unless the
                // mode is CW, and the reverse for the others.
                const bool drawsCw = mode != cull::CW, drawsCcw = mode != cull::CCW;
                // y grows downward: the strip's first triangle (top, bottom,
                // top) with x increasing runs counter-clockwise on screen.
                const bool front = p == Primitive::TriangleFan ? clockwise : !clockwise;
                const Comparison c =
                    RunBoth({48, 40}, 0xff000000, [&](Rasteriser& rr, const Canvas& cv) {
                        DrawCall call = cv.Call();
                        call.states.cullMode = mode;
                        RecordCoverage(call);
                        Issue(rr, call, v.data(), uint32_t(v.size()), p);
                    });
                const std::string what = "cull " + std::to_string(mode) + " primitive " +
                                         std::to_string(int(p)) + (clockwise ? " a" : " b");
                // Half of the combinations with culling must draw nothing, so the general check
                // for drawn pixels is off and the next line checks for both outcomes.
                ExpectConforms(c, what, false);
                EXPECT_EQ(c.drawn > 0, front ? drawsCw : drawsCcw) << what;
            }
}

TEST(Conformance, LongCallsMixingDrawnCulledAndClippedTrianglesKeepTheirOrder) {
    // Calls of many overlapping opaque triangles (each drawn over the ones
    // before it, so that order shows) whose corners are now inside the
    // target, now beyond the guard band, now repeated (no area), in random
    // windings: the fast setup looks at their triangles eight at a time and
    // hands the clipped ones to the shared routines, in the call's order.
    // Index counts that are not multiples of eight leave a part group.
    for (uint32_t mode : {cull::None, cull::CW, cull::CCW})
        for (Primitive p :
             {Primitive::TriangleList, Primitive::TriangleStrip, Primitive::TriangleFan})
            for (uint32_t seed = 1; seed <= 2; ++seed) {
                Rng r(seed * 31 + mode);
                std::vector<Vertex> v;
                for (int k = 0; k < 60; ++k) {
                    const uint32_t kind = r.U(8);
                    const float x = kind == 0 ? r.F(-40000, 40000) : r.F(-4, 52);
                    const float y = kind == 1 ? r.F(-40000, 40000) : r.F(-4, 44);
                    v.push_back(V(x, y, r.Colour() | 0xff000000, r.F(0, 1), r.F(0, 1), r.F(0, 1)));
                }
                std::vector<uint16_t> idx;
                const uint32_t n = 93 + 2 * seed;
                for (uint32_t k = 0; k < n; ++k)
                    idx.push_back(k > 0 && r.U(10) == 0 ? idx.back() : uint16_t(r.U(60)));
                const Comparison c =
                    RunBoth({48, 40}, 0xff000000, [&](Rasteriser& rr, const Canvas& cv) {
                        DrawCall call = cv.Call();
                        call.states.cullMode = mode;
                        call.states.zEnable = 0;
                        RecordCoverage(call);
                        Issue(rr, call, v.data(), uint32_t(v.size()), p, idx.data(), n);
                    });
                ExpectConforms(c,
                               "cull " + std::to_string(mode) + " primitive " +
                                   std::to_string(int(p)) + " seed " + std::to_string(seed),
                               true, true);
            }
}

// A copy of `items` that ends where a readable page ends, the next page
// being unreadable: reading past the last item faults.
template <class T> class AtPageEnd {
  public:
    explicit AtPageEnd(const std::vector<T>& items) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        readable_ = (items.size() * sizeof(T) + page - 1) / page * page;
        mapped_ = readable_ + page;
        base_ = static_cast<char*>(
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED || mprotect(base_ + readable_, page, PROT_NONE) != 0)
            std::abort();
        data_ = reinterpret_cast<T*>(base_ + readable_) - items.size();
        std::copy(items.begin(), items.end(), data_);
    }
    ~AtPageEnd() { munmap(base_, mapped_); }
    AtPageEnd(const AtPageEnd&) = delete;
    AtPageEnd& operator=(const AtPageEnd&) = delete;
    const T* data() const { return data_; }
    T* data() { return data_; }

  private:
    size_t readable_ = 0, mapped_ = 0;
    char* base_ = nullptr;
    T* data_ = nullptr;
};

TEST(Conformance, ShortCallsOfEachPrimitiveWithTheirLastIndexAtTheEndOfMemory) {
    // Calls of three to eight positions (the model's strips are such calls,
    // set up from one register of positions) of overlapping opaque
    // triangles, drawn in order, with corners inside the target or beyond
    // the guard band, a NaN depth or an unusable rhw, in random windings;
    // their indices and vertices end where readable memory ends.
    const TextureImage tex = Noise(16, 16, 5);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (uint32_t mode : {cull::None, cull::CW, cull::CCW})
        for (Primitive p :
             {Primitive::TriangleList, Primitive::TriangleStrip, Primitive::TriangleFan})
            for (bool indexed : {true, false})
                for (uint32_t seed = 1; seed <= 3; ++seed) {
                    Rng r(seed * 7 + mode * 3 + uint32_t(p) + (indexed ? 100 : 0));
                    std::vector<std::vector<Vertex>> verts;
                    std::vector<std::vector<uint16_t>> indices;
                    for (uint32_t n = 3; n <= 8; ++n) {
                        std::vector<Vertex> v;
                        for (uint32_t k = 0; k < (indexed ? 5 : n); ++k) {
                            const uint32_t kind = r.U(12);
                            const float x = kind == 0 ? r.F(-40000, 40000) : r.F(-4, 52);
                            const float y = kind == 1 ? r.F(-40000, 40000) : r.F(-4, 44);
                            v.push_back(V(x, y, r.Colour() | 0xff000000,
                                          kind == 2 ? nan : r.F(0, 1), r.F(0, 1), r.F(0, 1),
                                          kind == 3 ? 0.0f : r.F(0.5f, 1)));
                        }
                        verts.push_back(v);
                        std::vector<uint16_t> idx;
                        for (uint32_t k = 0; indexed && k < n; ++k)
                            idx.push_back(uint16_t(r.U(5)));
                        indices.push_back(idx);
                    }
                    const Comparison c =
                        RunBoth({48, 40}, 0xff000000, [&](Rasteriser& rr, const Canvas& cv) {
                            DrawCall call = cv.Call();
                            call.states.cullMode = mode;
                            call.textures[0] = &tex;
                            RecordCoverage(call);
                            for (size_t k = 0; k < verts.size(); ++k) {
                                const AtPageEnd<Vertex> v(verts[k]);
                                const uint32_t count = uint32_t(verts[k].size());
                                if (!indexed) {
                                    Issue(rr, call, v.data(), count, p);
                                    continue;
                                }
                                const AtPageEnd<uint16_t> idx(indices[k]);
                                Issue(rr, call, v.data(), count, p, idx.data(),
                                      uint32_t(indices[k].size()));
                            }
                        });
                    ExpectConforms(c,
                                   "cull " + std::to_string(mode) + " primitive " +
                                       std::to_string(int(p)) + (indexed ? " indexed" : "") +
                                       " seed " + std::to_string(seed),
                                   mode == cull::None, true);
                }
}

TEST(Conformance, EveryDepthComparisonInEveryDepthLayout) {
    struct Layout {
        // Bytes per depth word and the bits of it that hold Z. The two 4-byte masks with a zero
        // byte leave room for a stencil at the top or at the bottom, which RunSteps fills with a
        // pattern that the draws must preserve.
        uint32_t bytes, mask;
    } layouts[] = {{2, 0xffff}, {4, 0xffffffff}, {4, 0x00ffffff}, {4, 0xffffff00}, {3, 0xffffff}};
    for (const Layout& l : layouts)
        for (uint32_t func = cmp::Never; func <= cmp::Always; ++func)
            for (uint32_t write : {0u, 1u}) {
                const Comparison c =
                    RunBoth({40, 32, TargetFormat::X8R8G8B8, l.bytes, l.mask}, 0xff000000,
                            [&](Rasteriser& rr, const Canvas& cv) {
                                // Two slanted quads crossing each other, then the first again.
                                std::vector<Vertex> a = {
                                    V(0, 0, 0xff0000ff, 0.1f), V(40, 0, 0xff0000ff, 0.9f),
                                    V(0, 32, 0xff0000ff, 0.2f), V(40, 32, 0xff0000ff, 0.8f)};
                                // Along both the top and the bottom edge the depths meet at x =
                                // 20: at the top, 0.1 + 0.8t equals 0.85 - 0.7t at t = 0.5. This
                                // quad is therefore behind the first on the left and in front of
                                // it on the right.
                                std::vector<Vertex> b = {
                                    V(0, 0, 0xff00ff00, 0.85f), V(40, 0, 0xff00ff00, 0.15f),
                                    V(0, 32, 0xff00ff00, 0.8f), V(40, 32, 0xff00ff00, 0.2f)};
                                // Same positions and depths as the first quad, so wherever the
                                // buffer still holds that quad's values the comparison sees exact
                                // equality. Only this draw tells comparisons that include equality
                                // from those that do not across whole areas.
                                std::vector<Vertex> a2 = a;
                                for (Vertex& x : a2)
                                    x.diffuse = 0xffff0000;
                                DrawCall call = cv.Call();
                                // Drawn before the function under test is set, so it lays down
                                // depths for the later draws to meet. It also means that the scene
                                // draws something even with a function that never passes.
                                Issue(rr, call, a.data(), 4, Primitive::TriangleStrip);
                                call.states.zFunc = func;
                                call.states.zWriteEnable = write;
                                call.states.cullMode = cull::None;
                                Issue(rr, call, b.data(), 4, Primitive::TriangleStrip);
                                Issue(rr, call, a2.data(), 4, Primitive::TriangleStrip);
                            });
                ExpectConforms(c, "layout " + std::to_string(l.bytes) + "/" +
                                      std::to_string(l.mask) + " func " + std::to_string(func) +
                                      " write " + std::to_string(write));
            }
}

TEST(Conformance, PerspectiveCheckerboardOnASteeplySlantedQuad) {
    // Eight-texel squares with strong contrast: a texture coordinate that is slightly off moves a
    // square's edge and turns into a large colour difference.
    const TextureImage tex = Checker(64, 8);
    for (TargetFormat f : {TargetFormat::X8R8G8B8, TargetFormat::R5G6B5})
        for (uint32_t filt : {filter::Point, filter::Linear})
            for (uint32_t persp : {1u, 0u}) {
                const Comparison c =
                    RunBoth({64, 64, f}, 0xff000000, [&](Rasteriser& rr, const Canvas& cv) {
                        // Near edge at the bottom (rhw 1), far edge at the top (rhw 0.05).
                        std::vector<Vertex> v = {
                            V(28, 2, 0xffffffff, 0.95f, 0, 0, 0.05f),
                            V(36, 2, 0xffffffff, 0.95f, 4, 0, 0.05f),
                            V(-40, 63, 0xffffffff, 0.05f, 0, 8, 1.0f),
                            V(104, 63, 0xffffffff, 0.05f, 4, 8, 1.0f),
                        };
                        // The rhw values differ by a factor of 20 between the edges, and the lower
                        // corners at x -40 and 104 lie outside the 64-pixel target, so the
                        // coordinates must also be right where the triangles are cut at the sides.
                        DrawCall call = cv.Call();
                        call.textures[0] = &tex;
                        call.stages[0].magFilter = call.stages[0].minFilter = filt;
                        call.states.texturePerspective = persp;
                        call.states.cullMode = cull::None;
                        Issue(rr, call, v.data(), 4, Primitive::TriangleStrip);
                    });
                ExpectConforms(c, "format " + std::to_string(int(f)) + " filter " +
                                      std::to_string(filt) + " perspective " +
                                      std::to_string(persp));
            }
}

TEST(Conformance, FiltersAndAddressModes) {
    // One texture with power-of-two sides and one of 12 by 10, since wrapping a coordinate by
    // masking its bits would work for the first and not for the second.
    const TextureImage pow2 = Noise(16, 16, 3), odd = Noise(12, 10, 4);
    for (const TextureImage* tex : {&pow2, &odd})
        for (uint32_t filt : {filter::Point, filter::Linear})
            for (uint32_t au : {address::Wrap, address::Mirror, address::Clamp, address::Border})
                for (uint32_t av : {address::Wrap, address::Mirror, address::Clamp}) {
                    const Comparison c =
                        RunBoth({40, 40}, 0xff000000, [&](Rasteriser& rr, const Canvas& cv) {
                            // A rotated quad with coordinates well outside 0..1.
                            std::vector<Vertex> v = {
                                V(20, -4, 0xffffffff, 0.5f, -1.3f, -1.1f, 1.0f),
                                V(44, 20, 0xffc0a080, 0.5f, 2.7f, -1.1f, 0.7f),
                                V(-4, 20, 0xff80a0c0, 0.5f, -1.3f, 2.6f, 0.5f),
                                V(20, 44, 0xffffffff, 0.5f, 2.7f, 2.6f, 0.9f),
                            };
                            // The quad is a diamond whose four corners lie 4 pixels outside the
                            // target. Its coordinates run from below -1 to above 2.5, so each
                            // address mode meets both negative values and several repeats.
                            DrawCall call = cv.Call();
                            call.textures[0] = tex;
                            // Both filters are set to the same value, so the choice between
                            // magnification and minification has no effect on these scenes.
                            call.stages[0].magFilter = call.stages[0].minFilter = filt;
                            call.stages[0].addressU = au;
                            call.stages[0].addressV = av;
                            call.stages[0].alphaOp = top::Modulate;
                            call.stages[0].alphaArg2 = ta::Diffuse;
                            call.states.cullMode = cull::None;
                            Issue(rr, call, v.data(), 4, Primitive::TriangleStrip);
                        });
                    ExpectConforms(c, "size " + std::to_string(tex->Width()) + " filter " +
                                          std::to_string(filt) + " address " + std::to_string(au) +
                                          "," + std::to_string(av));
                }
    // Different magnification and minification filters: chosen per triangle.
    const TextureImage big = Noise(64, 64, 5);
    // Over 40 pixels, a repeat of 0.2 steps through 12.8 of the 64 texels, about 0.3 per pixel,
    // and magnifies. A repeat of 6 steps through 384, almost 10 per pixel, and minifies.
    for (float repeat : {0.2f, 6.0f}) {
        const Comparison c = RunBoth({40, 40}, 0xff000000, [&](Rasteriser& rr, const Canvas& cv) {
            std::vector<Vertex> v = {
                V(0, 0, 0xffffffff, 0.5f, 0, 0), V(40, 0, 0xffffffff, 0.5f, repeat, 0),
                V(0, 40, 0xffffffff, 0.5f, 0, repeat), V(40, 40, 0xffffffff, 0.5f, repeat, repeat)};
            DrawCall call = cv.Call();
            call.textures[0] = &big;
            call.stages[0].magFilter = filter::Linear;
            call.stages[0].minFilter = filter::Point;
            Issue(rr, call, v.data(), 4, Primitive::TriangleStrip);
        });
        ExpectConforms(c, "mag/min repeat " + std::to_string(repeat));
    }
}

TEST(Conformance, EveryStageOperationAndArgument) {
    const TextureImage tex0 = Noise(8, 8, 11), tex1 = Noise(4, 4, 12);
    // The last entry is a value the rasterisers do not implement; they still have to agree on what
    // they draw for it.
    const uint32_t ops[] = {
        top::Disable,    top::SelectArg1, top::SelectArg2, top::Modulate, top::Modulate2x,
        top::Modulate4x, top::Add,        top::AddSigned,  top::Subtract, 11 /* not carried out */};
    struct Args {
        uint32_t a1, a2;
    } args[] = {
        {ta::Texture, ta::Diffuse},
        {ta::Diffuse, ta::Texture},
        {ta::Texture, ta::Current},
        {ta::Specular, ta::TFactor},
        {ta::Texture | ta::Complement, ta::Diffuse},
        {ta::Texture | ta::AlphaReplicate, ta::Diffuse | ta::Complement},
    };
    Rng r(21);
    std::vector<Vertex> v = {V(0, 0, 0, 0.5f, 0, 0), V(24, 0, 0, 0.5f, 1.5f, 0),
                             V(0, 24, 0, 0.5f, 0, 1.5f), V(24, 24, 0, 0.5f, 1.5f, 1.5f)};
    // The corner colours are drawn once and used for every combination, so a failure for one
    // operation can be compared with its neighbours on the same input. The alphas are random too.
    for (Vertex& x : v) {
        x.diffuse = r.Colour();
        x.specular = r.Colour();
    }
    for (uint32_t op : ops)
        for (const Args& a : args)
            for (uint32_t stage1 : {0u, 1u}) {
                const Comparison c =
                    RunBoth({24, 24}, 0xff000000, [&](Rasteriser& rr, const Canvas& cv) {
                        DrawCall call = cv.Call();
                        call.states.textureFactor = 0x80c06020;
                        call.states.specularEnable = 1;
                        call.textures[0] = &tex0;
                        call.stages[0].magFilter = call.stages[0].minFilter = filter::Linear;
                        call.stages[0].colorOp = op;
                        call.stages[0].colorArg1 = a.a1;
                        call.stages[0].colorArg2 = a.a2;
                        // The unimplemented value is tried for colour alone; alpha falls back to a
                        // plain modulate in that case.
                        call.stages[0].alphaOp = op == 11 ? top::Modulate : op;
                        // Alpha takes the two arguments in swapped order, so an operation that is
                        // not symmetric, such as a subtraction, is run with the pair both ways
                        // round.
                        call.stages[0].alphaArg1 = a.a2;
                        call.stages[0].alphaArg2 = a.a1;
                        // Without this block stage 1 keeps its default states, so stage 0 is also
                        // tested as the last one at work.
                        if (stage1) {
                            call.textures[1] = &tex1;
                            call.stages[1].colorOp = top::AddSigned;
                            call.stages[1].colorArg1 = ta::Texture;
                            call.stages[1].colorArg2 = ta::Current;
                            call.stages[1].alphaOp = top::Modulate2x;
                            call.stages[1].alphaArg1 = ta::Current;
                            call.stages[1].alphaArg2 = ta::Diffuse;
                            // A vertex carries a single pair of texture coordinates, so stage 1
                            // reads the same pair as stage 0.
                            call.stages[1].texCoordIndex = 0;
                        }
                        call.states.alphaBlendEnable = 1;
                        call.states.srcBlend = blend::One;
                        call.states.destBlend = blend::SrcAlpha; // shows the alpha result
                        Issue(rr, call, v.data(), 4, Primitive::TriangleStrip);
                    });
                // Some combinations can come out black, which is also the background, so a picture
                // with nothing drawn is not taken as a failure.
                ExpectConforms(c,
                               "op " + std::to_string(op) + " args " + std::to_string(a.a1) + "," +
                                   std::to_string(a.a2) + " stage1 " + std::to_string(stage1),
                               false);
            }
}

TEST(Conformance, BlendFactorsAndDithering) {
    Rng r(31);
    // The corners stop short of the target's edge at the top left, so some background stays beside
    // the blended pixels. The colours are filled in below.
    std::vector<Vertex> v = {V(1, 1, 0, 0.5f), V(15, 2, 0, 0.5f), V(2, 15, 0, 0.5f),
                             V(16, 16, 0, 0.5f)};
    for (Vertex& x : v)
        x.diffuse = r.Colour();
    // The background 0x9060a0c0 has neither 0 nor 255 in any channel, so factors taken from the
    // destination have something to weigh in the formats that keep it.
    for (TargetFormat f : {TargetFormat::A8R8G8B8, TargetFormat::R5G6B5, TargetFormat::X1R5G5B5})
        for (uint32_t src = blend::Zero; src <= blend::BothInvSrcAlpha; ++src)
            for (uint32_t dst = blend::Zero; dst <= blend::InvDestColor; ++dst) {
                // Dithering alternates between neighbouring factor pairs, which covers it with
                // every source and every destination factor without doubling the number of runs.
                const uint32_t dither = (src + dst) & 1;
                // Makes one step. The second step passes 3 vertices and so draws the first half of
                // the strip again, leaving the other half as the first step left it.
                auto layer = [&](uint32_t count, Primitive p) {
                    // `count` and `p` are copied because they are parameters of the outer
                    // function, which has returned by the time the step runs. The other captures
                    // are locals that outlive the call to RunSteps.
                    return [&, count, p](Rasteriser& rr, const Canvas& cv) {
                        DrawCall call = cv.Call();
                        call.states.alphaBlendEnable = 1;
                        call.states.srcBlend = src;
                        call.states.destBlend = dst;
                        call.states.ditherEnable = dither;
                        // No texture is bound in this scene, so alpha is taken from the vertices,
                        // where it is random and varies across the quad.
                        call.stages[0].alphaArg1 = ta::Diffuse;
                        call.states.cullMode = cull::None;
                        Issue(rr, call, v.data(), count, p);
                    };
                };
                // The second layer blends with what the first wrote.
                const Comparison c = RunSteps(
                    {16, 16, f}, 0x9060a0c0,
                    {layer(4, Primitive::TriangleStrip), layer(3, Primitive::TriangleList)});
                // A pair such as ZERO and ONE puts the destination back unchanged, so a scene that
                // draws nothing visible is allowed.
                ExpectConforms(c,
                               "format " + std::to_string(int(f)) + " blend " +
                                   std::to_string(src) + "," + std::to_string(dst),
                               false);
            }
    // Gouraud ramps dithered into both 16-bit formats.
    for (TargetFormat f : {TargetFormat::R5G6B5, TargetFormat::X1R5G5B5})
        for (uint32_t dither : {0u, 1u}) {
            const Comparison c = RunBoth({64, 16, f}, 0, [&](Rasteriser& rr, const Canvas& cv) {
                // Red climbs from 0 to 255 over 64 pixels, about 4 per pixel, while a 5-bit level
                // spans about 8. Neighbouring pixels thus often fall between two levels, where
                // dithering decides which one is stored.
                std::vector<Vertex> q = {V(0, 0, 0xff000000), V(64, 0, 0xffff80ff),
                                         V(0, 16, 0xff0040ff), V(64, 16, 0xffffffff)};
                DrawCall call = cv.Call();
                call.states.ditherEnable = dither;
                call.states.cullMode = cull::None;
                Issue(rr, call, q.data(), 4, Primitive::TriangleStrip);
            });
            ExpectConforms(c, "ramp format " + std::to_string(int(f)) + " dither " +
                                  std::to_string(dither));
        }
}

TEST(Conformance, AlphaTestEveryFunction) {
    // Texture alphas at exact levels, point sampled, so both devices see the
    // same alpha values; the reference value equals one of them.
    const TextureImage tex = Texture(4, 4, [](uint32_t x, uint32_t y) {
        // The first row of texels has the alphas 00, 40, 80 and ff, and each row below starts one
        // further on.
        const uint32_t a[4] = {0x00, 0x40, 0x80, 0xff};
        return a[(x + y) & 3] << 24 | 0x00c08040;
    });
    for (uint32_t func = cmp::Never; func <= cmp::Always; ++func) {
        const Comparison c = RunBoth({32, 32}, 0xff000000, [&](Rasteriser& rr, const Canvas& cv) {
            std::vector<Vertex> v = {
                V(0, 0, 0xffffffff, 0.5f, 0, 0), V(32, 0, 0xffffffff, 0.5f, 2, 0),
                V(0, 32, 0xffffffff, 0.5f, 0, 2), V(32, 32, 0xffffffff, 0.5f, 2, 2)};
            DrawCall call = cv.Call();
            call.textures[0] = &tex;
            call.states.alphaTestEnable = 1;
            call.states.alphaFunc = func;
            // Two of the four levels lie below this value, one equals it and one lies above, so
            // less, equal and greater each select a different set of texels.
            call.states.alphaRef = 0x80;
            Issue(rr, call, v.data(), 4, Primitive::TriangleStrip);
        });
        // A function that never passes leaves the background untouched, so nothing has to be
        // drawn.
        ExpectConforms(c, "alpha func " + std::to_string(func), false);
    }
}

// A sphere of strips like the demo's meshes: textured from an environment
// map, lit, specular, Z-tested.
struct Sphere {
    std::vector<Vertex> v;
    std::vector<std::vector<uint16_t>> strips;
    // Makes rings + 1 rows of segments + 1 vertices. The last vertex of a row repeats the position
    // of the first, closing the surface while keeping its own index. Indices are 16 bits, so the
    // product of those two counts must not exceed 65,536; 10 rings of 16 segments need 187.
    Sphere(float cx, float cy, float radius, int rings, int segments) {
        for (int i = 0; i <= rings; ++i)
            for (int j = 0; j <= segments; ++j) {
                const float th = 3.14159265f * i / rings, ph = 6.2831853f * j / segments;
                const float nx = std::sin(th) * std::cos(ph), ny = std::cos(th),
                            nz = std::sin(th) * std::sin(ph);
                // Depth runs from 0.2 at nz = 1 to 0.8 at nz = -1, inside the 0 to 1 range, so
                // nothing is clamped. Over the same span rhw goes from 0.5 to 1, which makes
                // perspective correction do real work.
                const float z = 0.5f - 0.3f * nz;
                const float rhw = 1.0f / (1.0f + 0.5f * (nz + 1));
                const uint32_t lit = uint32_t(std::max(0.0f, -nz) * 255);
                // The sum in the power is at most the length of (0.9, 0.3), about 0.95, whose
                // eighth power is about 0.66. The result stays near 167, within a byte, so
                // multiplying by 0x010101 copies it to three channels without a carry.
                const uint32_t spec =
                    uint32_t(std::pow(std::max(0.0f, -nz * 0.9f - ny * 0.3f), 8) * 255);
                v.push_back(Vertex{cx + radius * nx, cy - radius * ny, z, rhw,
                                   0xff000000u | lit * 0x010101u, spec * 0x010101u,
                                   0.5f + 0.5f * nx, 0.5f + 0.5f * ny});
            }
        // One strip per ring, alternating between its upper and lower row: with 16 segments the
        // first begins 0, 17, 1, 18. In the first ring the upper vertices share one position, so
        // every second triangle there has no area and must draw nothing.
        for (int i = 0; i < rings; ++i) {
            std::vector<uint16_t> s;
            for (int j = 0; j <= segments; ++j) {
                s.push_back(uint16_t(i * (segments + 1) + j));
                s.push_back(uint16_t((i + 1) * (segments + 1) + j));
            }
            strips.push_back(s);
        }
    }
    // Each strip is issued, and so flushed, separately, with the whole vertex array passed each
    // time because the indices count from its start.
    void Draw(Rasteriser& rr, const DrawCall& call) const {
        for (const auto& s : strips)
            Issue(rr, call, v.data(), uint32_t(v.size()), Primitive::TriangleStrip, s.data(),
                  uint32_t(s.size()));
    }
};

TEST(Conformance, DemoLikeSceneInEveryTargetFormatAndDepthLayout) {
    const TextureImage env = Noise(64, 64, 41);
    // The centres are about 16 pixels apart and the radii add up to 36, so the spheres overlap and
    // the Z test decides which one shows.
    const Sphere a(30, 26, 20, 10, 16), b(44, 34, 16, 8, 12);
    struct Layout {
        uint32_t bytes, mask;
    } layouts[] = {{2, 0xffff}, {4, 0x00ffffff}, {4, 0xffffffff}, {4, 0xffffff00}, {3, 0xffffff}};
    for (TargetFormat f : {TargetFormat::R5G6B5, TargetFormat::X1R5G5B5, TargetFormat::R8G8B8,
                           TargetFormat::X8R8G8B8, TargetFormat::A8R8G8B8})
        for (const Layout& l : layouts) {
            const Comparison c = RunBoth({64, 56, f, l.bytes, l.mask}, 0xff102030,
                                         [&](Rasteriser& rr, const Canvas& cv) {
                                             // Blending is left at its default here; the second
                                             // sphere meets the first through the depth buffer,
                                             // whose words are compared in all five layouts.
                                             DrawCall call = cv.Call();
                                             call.textures[0] = &env;
                                             call.stages[0].magFilter = filter::Linear;
                                             call.stages[0].minFilter = filter::Linear;
                                             call.states.specularEnable = 1;
                                             call.states.ditherEnable = 1;
                                             a.Draw(rr, call);
                                             b.Draw(rr, call);
                                         });
            ExpectConforms(c, "format " + std::to_string(int(f)) + " depth " +
                                  std::to_string(l.bytes) + "/" + std::to_string(l.mask));
        }
}

// Quads 1 to 33 pixels wide (each width a loop of its own where pixels are
// collected), tall enough that their collected pixels are coloured in
// several goes, over a Z-buffer cleared to 1.0: one at depth 1, whose new
// words must be clamped to the largest, which passes LESSEQUAL there, and
// one whose depth runs from 0 at two corners to 1 at the others; each drawn
// twice, the second time passing exactly where the words are equal.
TEST(Conformance, NarrowTrianglesAtTheDepthExtremes) {
    const TextureImage env = Noise(16, 16, 7);
    const float widths[] = {1, 2, 3, 4, 5, 8, 9, 16, 17, 31, 32, 33};
    // Triangles of a few hundred rows, and of more than the narrow loops
    // take in one run (they are drawn in runs).
    for (uint32_t height : {300u, 700u})
        for (uint32_t func : {cmp::LessEqual, cmp::Always})
            for (float z0 : {1.0f, 0.0f}) {
                const Comparison c =
                    RunBoth({200, height, TargetFormat::X8R8G8B8, 2, 0xffff}, 0xff102030,
                            [&](Rasteriser& rr, const Canvas& cv) {
                                DrawCall call = cv.Call();
                                call.textures[0] = &env;
                                call.states.zFunc = func;
                                call.states.zWriteEnable = 1;
                                call.states.cullMode = cull::None;
                                float x = 1;
                                for (float w : widths) {
                                    const float bottom = float(height - 1);
                                    const Vertex q[4] = {V(x, 1, 0xffc08040, z0, 0, 0),
                                                         V(x + w, 1, 0xff40c080, 1.0f, 1, 0),
                                                         V(x, bottom, 0xff8040c0, 1.0f, 0, 1),
                                                         V(x + w, bottom, 0xffffffff, z0, 1, 1)};
                                    for (int pass = 0; pass < 2; ++pass)
                                        Issue(rr, call, q, 4, Primitive::TriangleStrip);
                                    x += w + 1.5f;
                                }
                            });
                ExpectConforms(c, "height " + std::to_string(height) + " func " +
                                      std::to_string(func) + " z " + std::to_string(z0));
            }
}

// Triangles 1 to 32 pixels wide ending at or just before the last column of
// a target whose width is not a multiple of four, on surfaces whose rows have
// no padding and whose last row ends where readable memory ends: the narrow
// collecting loops, whose blocks are four columns wide, must not reach past
// the rows there. Tall ones cross the bands that two threads draw apart,
// from above a viewport that starts a few rows down. Each device draws what
// the reference draws.
TEST(Conformance, NarrowTrianglesAtTheEndOfTheRowsAndOfMemory) {
    constexpr uint32_t kW = 45, kH = 70;
    const TextureImage env = Noise(16, 16, 13);
    const float right = float(kW), bottom = float(kH);
    // Tall quads from the first row to the last, then short triangles over
    // the last rows; ends 0 to 3 columns before the last.
    std::vector<Vertex> quads, small;
    for (uint32_t w : {1u, 2u, 3u, 6u, 13u, 32u}) {
        const float end = right - float(w % 4), x0 = end - float(w);
        quads.insert(quads.end(),
                     {V(x0, 0.5f, 0xffc08040, 0.6f, 0, 0), V(end, 0.5f, 0xff40c080, 0.5f, 1, 0),
                      V(x0, bottom, 0xff8040c0, 0.5f, 0, 1),
                      V(end, bottom, 0xffffffff, 0.4f, 1, 1)});
    }
    for (uint32_t w = 1; w <= 32; ++w) {
        const float end = right - float(w % 4), x0 = end - float(w);
        const float rows = float(1 + w * 5 % 9), z = 0.1f + 0.025f * float(w);
        small.insert(small.end(), {V(x0, bottom, 0xff20a0e0, z, 0, 1),
                                   V(end, bottom - rows, 0xffe0a020, z, 1, 0),
                                   V(end, bottom, 0xffa020e0, z, 1, 1)});
    }
    const struct {
        const char* name;
        FastOptions options;
    } devices[] = {{"fast", {}},
                   {"work-ahead", {.workAhead = true}},
                   {"avx2", {.avx2 = true}},
                   {"avx2 work-ahead", {.workAhead = true, .avx2 = true}}};
    for (uint32_t func : {cmp::LessEqual, cmp::Always}) {
        auto draw = [&](Rasteriser& r, DrawCall call) {
            call.viewport = Viewport{0, 3, kW, kH - 3};
            call.textures[0] = &env;
            call.states.zFunc = func;
            call.states.zWriteEnable = 1;
            call.states.cullMode = cull::None;
            for (size_t q = 0; q < quads.size(); q += 4)
                Issue(r, call, quads.data() + q, 4, Primitive::TriangleStrip);
            Issue(r, call, small.data(), uint32_t(small.size()), Primitive::TriangleList);
        };
        Canvas ref(kW, kH, TargetFormat::X8R8G8B8, 2, 0xffff, 0);
        ref.Clear(0xff102030);
        // The surfaces' first words, before anything is drawn.
        std::vector<uint32_t> colourWords(size_t(kW) * kH);
        std::vector<uint16_t> depthWords(size_t(kW) * kH);
        std::memcpy(colourWords.data(), ref.colour.Bits(), colourWords.size() * 4);
        std::memcpy(depthWords.data(), ref.depth.Bits(), depthWords.size() * 2);
        draw(*CreateReferenceRasteriser(), ref.Call());
        for (const auto& d : devices) {
            AtPageEnd<uint32_t> colour(colourWords);
            AtPageEnd<uint16_t> depth(depthWords);
            DrawCall call = ref.Call();
            call.target.bits = colour.data();
            call.depth.bits = depth.data();
            auto r = CreateFastRasteriser(d.options);
            draw(*r, call);
            int colourMismatches = 0, depthMismatches = 0, drawn = 0;
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x) {
                    const size_t i = size_t(y) * kW + x;
                    colourMismatches += ChannelDistance(TargetFormat::X8R8G8B8, ref.Pixel(x, y),
                                                        colour.data()[i]) > 1;
                    depthMismatches += ref.Depth(x, y) != depth.data()[i];
                    drawn += ref.Pixel(x, y) != colourWords[i];
                }
            const std::string what = std::string(d.name) + " func " + std::to_string(func);
            EXPECT_EQ(colourMismatches, 0) << what;
            EXPECT_EQ(depthMismatches, 0) << what;
            EXPECT_GT(drawn, 1500) << what;
            EXPECT_EQ(r->Stats().fallbackTriangles, 0u) << what;
        }
    }
}

// Triangles and quads a few pixels across, one to a cell of 4 x 4 pixels,
// their corners on pixel centres, a sixteenth off them or anywhere: many
// cover no pixel centre (the setup drops those before making their
// planes), and the centres on their edges are covered on top and left
// edges only. Drawn as one long list, as calls of one triangle and as
// quads (strips of four, whose halves are drawn as one where they make a
// rectangle), in either winding, recording coverage in depth; with some
// reaching past the target's edges, whose pixels within it are few.
TEST(Conformance, TinyTrianglesOnAndBetweenPixelCentres) {
    Rng r(31);
    // A coordinate within [cell - 1/16, cell + 3 + 1/16].
    auto coord = [&](float cell) {
        const int sixteenths = r.U(2) ? 16 * int(r.U(4)) + int(r.U(3)) - 1 : int(r.U(49));
        return cell + float(sixteenths) / 16.0f;
    };
    auto vertex = [&](float x, float y) {
        const uint32_t colour = r.Colour() | 0xff000000;
        return V(x, y, colour, r.F(0, 1));
    };
    // A corner of the cell at (x, y), `out` pixels further right and down.
    auto corner = [&](float x, float y, float outX, float outY) {
        const float cx = coord(x) + outX;
        return vertex(cx, coord(y) + outY);
    };
    constexpr uint32_t kCells = 32, kSide = 4 * kCells;
    std::vector<Vertex> list;
    std::vector<std::vector<Vertex>> calls; // three positions (a list) or four (a strip)
    for (uint32_t j = 0; j < kCells; ++j)
        for (uint32_t i = 0; i < kCells; ++i) {
            const float x = 4.0f * float(i), y = 4.0f * float(j);
            // The last row and column of cells reach up to 40 pixels out.
            const float out = i + 1 == kCells || j + 1 == kCells ? r.F(0, 40) : 0.0f;
            const uint32_t kind = (i + 2 * j) % 3;
            if (kind == 2) {
                float x0 = coord(x), x1 = coord(x) + out, y0 = coord(y), y1 = coord(y) + out;
                if (x0 > x1)
                    std::swap(x0, x1);
                if (y0 > y1)
                    std::swap(y0, y1);
                calls.push_back({vertex(x0, y0), vertex(x1, y0), vertex(x0, y1), vertex(x1, y1)});
                continue;
            }
            const std::vector<Vertex> t = {corner(x, y, 0, 0), corner(x, y, out, 0),
                                           corner(x, y, 0, out)};
            if (kind == 0)
                list.insert(list.end(), t.begin(), t.end());
            else
                calls.push_back(t);
        }
    const Comparison c = RunBoth({kSide, kSide}, 0xff000000, [&](Rasteriser& rr, const Canvas& cv) {
        DrawCall call = cv.Call();
        call.states.cullMode = cull::None;
        RecordCoverage(call);
        Issue(rr, call, list.data(), uint32_t(list.size()), Primitive::TriangleList);
        for (const std::vector<Vertex>& v : calls)
            Issue(rr, call, v.data(), uint32_t(v.size()),
                  v.size() == 3 ? Primitive::TriangleList : Primitive::TriangleStrip);
    });
    ExpectConforms(c, "tiny triangles");
    // The scene has triangles that the grouped setup drops (the portable
    // one sets up every triangle).
    EXPECT_LT(c.avx2Stats.triangles, c.portableStats.triangles);
}

// The states of a draw drawn both ways for comparing them: specular added,
// opaque or blended by source alpha (`translucent`), and with `blocks` an
// alpha test that always passes, which takes the block-by-block way instead
// of collecting the pixels.
void CollectedOrBlocks(DrawCall& call, uint32_t translucent, bool blocks) {
    call.states.specularEnable = 1;
    call.states.alphaBlendEnable = translucent;
    call.states.srcBlend = blend::SrcAlpha;
    call.states.destBlend = blend::InvSrcAlpha;
    call.states.alphaTestEnable = uint32_t(blocks);
    call.states.alphaFunc = cmp::Always;
}

// Draws whose colour is texture times diffuse plus specular, without alpha
// test, opaque or blended by source alpha, collect the pixels that pass the
// depth test and colour them many at a time; with an alpha test that always
// passes the same draws go block by block. Both must give the same bits,
// including at the right edge of a surface whose width is not a multiple of
// the block's, in every depth layout, and with the texture wrapping on its
// power-of-two sides (the usual way of sampling collected pixels) or
// addressed otherwise.
TEST(Conformance, CollectedPixelsMatchBlockByBlockDrawingExactly) {
    const TextureImage env = Noise(64, 64, 41);
    // Small triangles, a few wide ones (many blocks to a row) and some at the
    // right edge.
    const Sphere a(30, 26, 20, 10, 16), b(44, 34, 16, 8, 12), edge(58, 12, 9, 6, 10),
        coarse(22, 24, 21, 3, 5), corner(52, 49, 9, 6, 10);
    struct Layout {
        uint32_t bytes, mask;
    } layouts[] = {{0, 0}, {2, 0xffff}, {3, 0xffffff}, {4, 0x00ffffff}, {4, 0xffffff00}};
    const Vertex panel[4] = {
        V(3, 30, 0xc0ffe0a0, 0.2f, 0.30f, 0.30f), V(57, 30, 0xc0ffe0a0, 0.2f, 0.36f, 0.30f),
        V(3, 49, 0xc0ffe0a0, 0.2f, 0.30f, 0.33f), V(57, 49, 0xc0ffe0a0, 0.2f, 0.36f, 0.33f)};
    const Vertex tall[12] = {
        V(20, 37.5f, 0xffc0a080, 0.3f, 0.1f, 0.1f), V(27, 38, 0xffa0c0e0, 0.3f, 0.3f, 0.2f),
        V(22, 53, 0xff80ff80, 0.3f, 0.2f, 0.9f),    V(30, 37.5f, 0xffc0a080, 0.3f, 0.5f, 0.1f),
        V(44, 38, 0xffa0c0e0, 0.3f, 0.9f, 0.2f),    V(36, 53, 0xff80ff80, 0.3f, 0.6f, 0.9f),
        V(1, 18.5f, 0xffc0a080, 0.3f, 0.1f, 0.4f),  V(24, 19, 0xffa0c0e0, 0.3f, 0.5f, 0.4f),
        V(8, 29, 0xff80ff80, 0.3f, 0.2f, 0.6f),     V(26, 40, 0xffc0a080, 0.3f, 0.4f, 0.5f),
        V(57, 41, 0xffa0c0e0, 0.3f, 0.9f, 0.5f),    V(40, 52, 0xff80ff80, 0.3f, 0.6f, 0.8f)};
    auto background = [](uint32_t x, uint32_t y) {
        return 0x80102030u ^ (x * 0x2f1d07u) ^ (y * 0x0b3301u);
    };
    // Quads as two triangles sharing a diagonal, drawn in one pass where
    // they may be: a glyph, a wide panel, and one whose corners' texture
    // coordinates make the halves' planes differ; then two triangles over the
    // same rows and columns that overlap, and a quad whose corners differ in
    // colour, both drawn one triangle after the other.
    const Vertex quads[] = {V(5, 3, 0xa0ffd080, 0.3f, 0.10f, 0.10f),
                            V(14, 3, 0xa0ffd080, 0.3f, 0.30f, 0.12f),
                            V(5, 16, 0xa0ffd080, 0.3f, 0.11f, 0.35f),
                            V(14, 16, 0xa0ffd080, 0.3f, 0.36f, 0.40f),
                            V(8.5f, 36.25f, 0x90c0e0ff, 0.25f, 0.5f, 0.5f),
                            V(55.75f, 36.25f, 0x90c0e0ff, 0.25f, 0.9f, 0.55f),
                            V(8.5f, 47.5f, 0x90c0e0ff, 0.25f, 0.45f, 0.8f),
                            V(55.75f, 47.5f, 0x90c0e0ff, 0.25f, 0.95f, 0.9f),
                            V(30, 3, 0x80ffffff, 0.2f, 0.6f, 0.1f),
                            V(44, 3, 0x80ffffff, 0.2f, 0.8f, 0.1f),
                            V(30, 14, 0x80ffffff, 0.2f, 0.6f, 0.3f),
                            V(44, 14, 0x80ffffff, 0.2f, 0.8f, 0.3f),
                            V(40, 18, 0x80ff0000, 0.2f, 0.1f, 0.6f),
                            V(52, 18, 0xc000ff00, 0.2f, 0.3f, 0.6f),
                            V(40, 28, 0x400000ff, 0.2f, 0.1f, 0.8f),
                            V(52, 28, 0xffffffff, 0.2f, 0.3f, 0.8f)};
    const uint16_t quadIndices[] = {0, 1, 2,  2, 1, 3,  4,  5,  6,  6,  5,  7,
                                    8, 9, 10, 8, 9, 11, 12, 13, 14, 14, 13, 15};
    const struct {
        const char* name;
        FastOptions options;
        uint32_t addressU = address::Wrap, addressV = address::Wrap;
    } devices[] = {{"fast", {}},
                   {"work-ahead", {.workAhead = true}},
                   {"avx2", {.avx2 = true}},
                   {"avx2 work-ahead", {.workAhead = true, .avx2 = true}},
                   {"fast clamp/mirror", {}, address::Clamp, address::Mirror},
                   {"avx2 clamp/mirror", {.avx2 = true}, address::Clamp, address::Mirror}};
    // Alpha from the texture, from the diffuse colour, and from both.
    const uint32_t alphaOps[] = {top::SelectArg1, top::SelectArg2, top::Modulate};
    for (TargetFormat f : {TargetFormat::X8R8G8B8, TargetFormat::A8R8G8B8})
        for (const Layout& l : layouts)
            for (const auto& d : devices)
                for (uint32_t alphaOp : alphaOps)
                    for (uint32_t filterKind : {filter::Linear, filter::Point})
                        for (uint32_t translucent = 0; translucent < 2; ++translucent)
                            for (bool cut : {false, true}) {
                                Canvas out[2] = {Canvas(61, 50, f, l.bytes, l.mask),
                                                 Canvas(61, 50, f, l.bytes, l.mask)};
                                for (int blocks = 0; blocks < 2; ++blocks) {
                                    Canvas& cv = out[blocks];
                                    cv.Clear(0x80102030);
                                    // A picture that differs from pixel to pixel,
                                    // so that blending reads the right ones.
                                    for (uint32_t y = 0; y < 50; ++y)
                                        for (uint32_t x = 0; x < 61; ++x)
                                            cv.colour.SetWord(x, y, background(x, y));
                                    auto r = CreateFastRasteriser(d.options);
                                    DrawCall call = cv.Call();
                                    // A viewport that ends inside the triangles,
                                    // on an odd row and column, and starts on odd
                                    // ones: the last row pair holds one row.
                                    if (cut)
                                        call.viewport = Viewport{3, 1, 52, 44};
                                    call.textures[0] = &env;
                                    call.stages[0].magFilter = filterKind;
                                    call.stages[0].minFilter = filterKind;
                                    call.stages[0].alphaOp = alphaOp;
                                    call.stages[0].addressU = d.addressU;
                                    call.stages[0].addressV = d.addressV;
                                    CollectedOrBlocks(call, translucent, blocks != 0);
                                    // A texture magnified many times, as on a
                                    // panel: neighbouring pixels share texels.
                                    // Across the cut viewport's corner,
                                    // before the panel hides it, two tall
                                    // triangles, one and two blocks wide,
                                    // whose rows the cut leaves odd, and two
                                    // six and eight blocks wide across the
                                    // cut's left, right and bottom edges.
                                    corner.Draw(*r, call);
                                    Issue(*r, call, tall, 12, Primitive::TriangleList);
                                    Issue(*r, call, panel, 4, Primitive::TriangleStrip);
                                    coarse.Draw(*r, call);
                                    a.Draw(*r, call);
                                    b.Draw(*r, call);
                                    edge.Draw(*r, call);
                                    Issue(*r, call, quads, 16, Primitive::TriangleList, quadIndices,
                                          24);
                                    r->Flush();
                                }
                                const std::string what =
                                    std::string(d.name) + " format " + std::to_string(int(f)) +
                                    " depth " + std::to_string(l.bytes) + "/" +
                                    std::to_string(l.mask) + " alpha op " +
                                    std::to_string(alphaOp) + " filter " +
                                    std::to_string(filterKind) + " translucent " +
                                    std::to_string(translucent) + (cut ? " cut" : "");
                                int colour = 0, depth = 0, drawn = 0;
                                for (uint32_t y = 0; y < 50; ++y)
                                    for (uint32_t x = 0; x < 61; ++x) {
                                        colour += out[0].Pixel(x, y) != out[1].Pixel(x, y);
                                        drawn += out[0].Pixel(x, y) != background(x, y);
                                        if (l.bytes)
                                            depth += out[0].Depth(x, y) != out[1].Depth(x, y);
                                    }
                                EXPECT_EQ(colour, 0) << what;
                                EXPECT_EQ(depth, 0) << what;
                                EXPECT_GT(drawn, 1500) << what;
                                EXPECT_TRUE(out[0].GuardsIntact() && out[1].GuardsIntact()) << what;
                                if (cut) {
                                    int outside = 0;
                                    for (uint32_t y = 0; y < 50; ++y)
                                        for (uint32_t x = 0; x < 61; ++x)
                                            if (x < 3 || x >= 55 || y < 1 || y >= 45)
                                                outside += out[0].Pixel(x, y) != background(x, y) ||
                                                           out[1].Pixel(x, y) != background(x, y);
                                    EXPECT_EQ(outside, 0)
                                        << what << ": writes outside the viewport";
                                }
                            }
}

// Collected pixels whose texels lie in the texture's last column or row,
// whose neighbours wrap to the first: on a texture of 2 by 2 (and 4 by 4)
// texels most pixels sample there. Quads of every width from 1 to 12 pixels
// and a few heights give calls of every size, their last few pixels
// coloured on their own; grey vertex colours (one channel made for three)
// and coloured ones, opaque and blended.
TEST(Conformance, CollectedPixelsSamplingTheLastTexelColumnAndRow) {
    const TextureImage tiny = Noise(2, 2, 61), small = Noise(4, 4, 62);
    for (const TextureImage* tex : {&tiny, &small})
        for (bool grey : {true, false})
            for (uint32_t translucent = 0; translucent < 2; ++translucent) {
                const Comparison c =
                    RunBoth({64, 48}, 0xff203040, [&](Rasteriser& rr, const Canvas& cv) {
                        DrawCall call = cv.Call();
                        call.textures[0] = tex;
                        call.stages[0].magFilter = call.stages[0].minFilter = filter::Linear;
                        call.stages[0].alphaOp = top::Modulate;
                        call.stages[0].alphaArg2 = ta::Diffuse;
                        call.states.cullMode = cull::None;
                        call.states.alphaBlendEnable = translucent;
                        call.states.srcBlend = blend::SrcAlpha;
                        call.states.destBlend = blend::InvSrcAlpha;
                        const uint32_t c0 = grey ? 0xc0a0a0a0 : 0xc0ff8040,
                                       c1 = grey ? 0xe0606060 : 0xe040c0ff;
                        for (int w = 1; w <= 12; ++w)
                            for (int h = 1; h <= 3; ++h) {
                                const float x = float((w - 1) * 5 + 1),
                                            y = float((h - 1) * 16 + (w & 1) * 5 + 1);
                                const float u = 0.37f * float(w), v = 0.29f * float(h);
                                const Vertex q[4] = {
                                    V(x, y, c0, 0.5f, 0.1f, 0.2f, 1.0f),
                                    V(x + float(w), y, c1, 0.5f, 0.1f + u, 0.2f, 0.8f),
                                    V(x, y + float(h) * 3.5f, c1, 0.5f, 0.1f, 0.2f + v, 0.6f),
                                    V(x + float(w), y + float(h) * 3.5f, c0, 0.5f, 0.1f + u,
                                      0.2f + v, 0.9f)};
                                Issue(rr, call, q, 4, Primitive::TriangleStrip);
                            }
                    });
                ExpectConforms(c, "size " + std::to_string(tex->Width()) +
                                      (grey ? " grey" : " coloured") +
                                      (translucent ? " translucent" : " opaque"));
            }
}

// Triangles of one draw that differ in what the colouring of their
// collected pixels depends on: grey and coloured diffuse planes (grey in
// colour but not in alpha too), with a grey or a coloured specular colour or
// none, a diffuse colour the same over a Gouraud-shaded triangle, and w the
// same over the triangle or not, each kind in calls of 1 to 4 pixels, 5 to 8
// and more; two reach past the guard band (the shared routines set up their
// clipped parts), and with a filter chosen per triangle (magnified linear,
// minified point) the shared routines set up all of them. Collected, and
// block by block (an alpha test that always passes), they give the same bits.
TEST(Conformance, CollectedTrianglesOfEveryKindInOneDraw) {
    const TextureImage env = Noise(64, 64, 43);
    struct Kind {
        uint32_t diffuse[3], specular[3];
    } kinds[] = {
        {{0xff404040, 0xff909090, 0xffe0e0e0}, {0, 0, 0}},
        {{0xff404040, 0xff909090, 0xffe0e0e0}, {0x00101010, 0x00808080, 0x00404040}},
        {{0xff404040, 0xff909090, 0xffe0e0e0}, {0x00600000, 0x00004000, 0x00000080}},
        {{0x40404040, 0xc0909090, 0x80e0e0e0}, {0, 0, 0}},
        {{0xffc08040, 0xff40a0e0, 0xff80ff20}, {0, 0, 0}},
        {{0xc0c08040, 0x8040a0e0, 0xff80ff20}, {0x00303030, 0x00602010, 0x00000000}},
        {{0xa0c08040, 0xa0c08040, 0xa0c08040}, {0, 0, 0}},
        {{0xffa0a0a0, 0xffa0a0a0, 0xffa0a0a0}, {0x00200000, 0x00200000, 0x00200000}},
    };
    std::vector<Vertex> v;
    // One triangle to a cell of 8 x 8 pixels, covering 3, 6, 15 or 21 pixel
    // centres (none on its edges), its texture magnified or minified; every
    // other one with w changing over it.
    const float legs[4] = {3.25f, 4.25f, 6.25f, 7.25f};
    for (int cell = 0; cell < 48; ++cell) {
        const Kind& k = kinds[cell % 8];
        const float x = float(cell % 8 * 8) + 0.25f, y = float(cell / 8 * 8) + 0.25f;
        const float leg = legs[cell / 8 % 4],
                    scale = ((cell + cell / 8) & 2) ? 1.0f / 160 : 1.0f / 16;
        const bool flatW = ((cell + cell / 8) & 1) == 0;
        const float rhw[3] = {1.0f, flatW ? 1.0f : 0.5f, flatW ? 1.0f : 0.8f};
        const float xs[3] = {x, x + leg, x}, ys[3] = {y, y, y + leg};
        for (int i = 0; i < 3; ++i)
            v.push_back(Vertex{xs[i], ys[i], 0.5f, rhw[i], k.diffuse[i], k.specular[i],
                               xs[i] * scale, ys[i] * scale});
    }
    // Past the guard band: a Gouraud-shaded one with a specular colour and a
    // flat one.
    for (const Kind* k : {&kinds[5], &kinds[6]}) {
        const float y = k == &kinds[5] ? 4.5f : 30.5f;
        const float xs[3] = {2.5f, 60.5f, 40000.0f}, ys[3] = {y, y + 1.5f, y + 9000.0f};
        for (int i = 0; i < 3; ++i)
            v.push_back(Vertex{xs[i], ys[i], 0.25f, 1.0f, k->diffuse[i], k->specular[i],
                               xs[i] / 50.0f, ys[i] / 50.0f});
    }
    const struct {
        const char* name;
        FastOptions options;
    } devices[] = {{"fast", {}}, {"avx2", {.avx2 = true}}};
    for (TargetFormat f : {TargetFormat::X8R8G8B8, TargetFormat::A8R8G8B8})
        for (const auto& d : devices)
            for (uint32_t minFilter : {filter::Linear, filter::Point})
                for (uint32_t addressing : {address::Wrap, address::Clamp})
                    for (uint32_t translucent = 0; translucent < 2; ++translucent) {
                        Canvas out[2] = {Canvas(64, 48, f, 2, 0xffff),
                                         Canvas(64, 48, f, 2, 0xffff)};
                        for (int blocks = 0; blocks < 2; ++blocks) {
                            Canvas& cv = out[blocks];
                            cv.Clear(0x80304050);
                            auto r = CreateFastRasteriser(d.options);
                            DrawCall call = cv.Call();
                            call.textures[0] = &env;
                            call.stages[0].magFilter = filter::Linear;
                            call.stages[0].minFilter = minFilter;
                            call.stages[0].alphaOp = top::Modulate;
                            call.stages[0].addressU = call.stages[0].addressV = addressing;
                            CollectedOrBlocks(call, translucent, blocks != 0);
                            Issue(*r, call, v.data(), uint32_t(v.size()), Primitive::TriangleList);
                            r->Flush();
                        }
                        const std::string what = std::string(d.name) + " format " +
                                                 std::to_string(int(f)) + " min filter " +
                                                 std::to_string(minFilter) + " address " +
                                                 std::to_string(addressing) + " translucent " +
                                                 std::to_string(translucent);
                        int colour = 0, drawn = 0;
                        for (uint32_t y = 0; y < 48; ++y)
                            for (uint32_t x = 0; x < 64; ++x) {
                                colour += out[0].Pixel(x, y) != out[1].Pixel(x, y);
                                drawn += out[0].Depth(x, y) != 0xffff; // cleared to 1.0
                            }
                        EXPECT_EQ(colour, 0) << what;
                        EXPECT_GT(drawn, 600) << what;
                    }
}

// White texels whose alpha runs through every value, as a font's edges do.
TextureImage FontLikeTexture() {
    return Texture(32, 32, [](uint32_t x, uint32_t y) {
        return ((x * 37 + y * 11) % 256) << 24 | 0x00ffffff;
    });
}

TEST(Conformance, OverlayLikeQuadsBlendedOverAPicture) {
    const TextureImage font = FontLikeTexture();
    Rng r(51);
    std::vector<Vertex> quads;
    std::vector<uint16_t> idx;
    for (int q = 0; q < 12; ++q) {
        const float x = r.F(-4, 50), y = r.F(-4, 40), w = r.F(2, 14), h = r.F(2, 12);
        const float u = r.F(0, 0.8f), v = r.F(0, 0.8f);
        const uint32_t col = r.Colour();
        const uint16_t base = uint16_t(quads.size());
        quads.push_back(V(x, y, col, 0.0f, u, v + 0.2f));
        quads.push_back(V(x + w, y, col, 0.0f, u + 0.2f, v + 0.2f));
        quads.push_back(V(x, y + h, col, 0.0f, u, v));
        quads.push_back(V(x + w, y + h, col, 0.0f, u + 0.2f, v));
        idx.insert(idx.end(), {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 2),
                               uint16_t(base + 1), uint16_t(base + 3)});
    }
    // And a panel wider than the narrow loops take, over an odd number of
    // rows (also where the cut viewport below ends it): its last row pair
    // has one row.
    const uint16_t panel = uint16_t(quads.size());
    quads.push_back(V(3.5f, 20.5f, 0xc08040ff, 0.0f, 0.1f, 0.3f));
    quads.push_back(V(48.5f, 20.5f, 0xc08040ff, 0.0f, 0.3f, 0.3f));
    quads.push_back(V(3.5f, 29.5f, 0xc08040ff, 0.0f, 0.1f, 0.1f));
    quads.push_back(V(48.5f, 29.5f, 0xc08040ff, 0.0f, 0.3f, 0.1f));
    idx.insert(idx.end(), {panel, uint16_t(panel + 1), uint16_t(panel + 2), uint16_t(panel + 2),
                           uint16_t(panel + 1), uint16_t(panel + 3)});
    for (TargetFormat f : {TargetFormat::R5G6B5, TargetFormat::X8R8G8B8})
        for (bool cut : {false, true}) {
            const Comparison c =
                RunBoth({56, 48, f}, 0xff336699, [&](Rasteriser& rr, const Canvas& cv) {
                    DrawCall call = cv.Call();
                    if (cut) // ending on an odd row and column
                        call.viewport = Viewport{1, 1, 47, 27};
                    call.textures[0] = &font;
                    call.states.zFunc = cmp::Always;
                    call.states.alphaBlendEnable = 1;
                    call.states.srcBlend = blend::SrcAlpha;
                    call.states.destBlend = blend::InvSrcAlpha;
                    call.states.ditherEnable = 1;
                    call.stages[0].alphaOp = top::Modulate;
                    call.stages[0].alphaArg2 = ta::Diffuse;
                    call.stages[0].colorArg2 = ta::Diffuse;
                    call.stages[0].magFilter = call.stages[0].minFilter = filter::Linear;
                    Issue(rr, call, quads.data(), uint32_t(quads.size()), Primitive::TriangleList,
                          idx.data(), uint32_t(idx.size()));
                });
            ExpectConforms(c, "overlay format " + std::to_string(int(f)) + (cut ? " cut" : ""));
        }
}

TEST(Conformance, TrianglesHandedOverInGroupsKeepTheirOrder) {
    // Blended quads drawn over each other (order shows), after a lone
    // triangle so that the halves of some quads (triangles 7 and 8, 23 and
    // 24) fall into different groups of eight, with slivers too steep for
    // the fixed-point form among them (each drawn by the per-pixel routine
    // in its place, after the triangles of its group set up before it).
    // Filters chosen per triangle take the triangle-by-triangle setup
    // instead of the grouped one.
    const TextureImage font = FontLikeTexture();
    Rng r(77);
    std::vector<Vertex> v;
    std::vector<uint16_t> idx;
    auto add = [&](const Vertex& a) {
        idx.push_back(uint16_t(v.size()));
        v.push_back(a);
    };
    add(V(2, 2, 0xc0ff0000, 0.0f, 0, 0));
    add(V(60, 4, 0xc000ff00, 0.0f, 1, 0));
    add(V(8, 44, 0xc00000ff, 0.0f, 0, 1));
    for (int q = 0; q < 16; ++q) {
        if (q % 5 == 4) {
            // Colour across an altitude of a few millionths of a pixel.
            const float y = r.F(4, 40);
            add(V(-4, y, 0xffffffff));
            add(V(8000, y + 1, 0xffffffff));
            add(V(8000.0625f, y + 1, 0xff000000));
        }
        const float x = r.F(-4, 50), y = r.F(-4, 40), w = r.F(4, 20), h = r.F(4, 16);
        const uint32_t col = r.Colour();
        const uint16_t base = uint16_t(v.size());
        v.push_back(V(x, y, col, 0.0f, 0.1f, 0.3f));
        v.push_back(V(x + w, y, col, 0.0f, 0.3f, 0.3f));
        v.push_back(V(x, y + h, col, 0.0f, 0.1f, 0.1f));
        v.push_back(V(x + w, y + h, col, 0.0f, 0.3f, 0.1f));
        idx.insert(idx.end(), {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 2),
                               uint16_t(base + 1), uint16_t(base + 3)});
    }
    for (uint32_t minFilter : {filter::Linear, filter::Point}) {
        const Comparison c = RunBoth({64, 48}, 0xff336699, [&](Rasteriser& rr, const Canvas& cv) {
            DrawCall call = cv.Call();
            call.textures[0] = &font;
            call.states.cullMode = cull::None;
            call.states.zFunc = cmp::Always;
            call.states.alphaBlendEnable = 1;
            call.states.srcBlend = blend::SrcAlpha;
            call.states.destBlend = blend::InvSrcAlpha;
            call.stages[0].alphaOp = top::Modulate;
            call.stages[0].alphaArg2 = ta::Diffuse;
            call.stages[0].colorArg2 = ta::Diffuse;
            call.stages[0].magFilter = filter::Linear;
            call.stages[0].minFilter = minFilter;
            Issue(rr, call, v.data(), uint32_t(v.size()), Primitive::TriangleList, idx.data(),
                  uint32_t(idx.size()));
        });
        const std::string what = "min filter " + std::to_string(minFilter);
        ExpectConforms(c, what, true, true);
        EXPECT_EQ(c.fastStats.fallbackTriangles, 3u) << what;
        EXPECT_EQ(c.aheadStats.fallbackTriangles, 3u) << what;
    }
}

// Slivers whose colour changes across a few millionths of a pixel, too
// steep for the fixed-point form, go to the shared routines, which decide
// their facing again: in either winding, under each cull mode, from calls
// of three positions and from a long list. Each reaches in from far
// outside, its wide end (a sixteenth of a pixel) on or next to a pixel
// centre.
TEST(Conformance, TooSteepTrianglesUnderEachCullMode) {
    Rng r(57);
    std::vector<Vertex> slivers;
    for (int k = 0; k < 96; ++k) {
        const float x = float(2 + r.U(44)) + float(int(r.U(3)) - 1) / 16.0f;
        const float y = float(2 + r.U(36)) + float(int(r.U(3)) - 1) / 16.0f;
        const float dx = r.U(2) ? 8000.0f : -8000.0f, dy = r.U(2) ? 1.0f : -1.0f;
        Vertex v[3] = {V(x - dx, y - dy, 0xffffffff), V(x, y, 0xffffffff),
                       V(x + (r.U(2) ? 0.0625f : -0.0625f), y, 0xff000000)};
        if (r.U(2))
            std::swap(v[1], v[2]);
        slivers.insert(slivers.end(), v, v + 3);
    }
    for (uint32_t mode : {cull::None, cull::CW, cull::CCW}) {
        const Comparison c = RunBoth({48, 40}, 0xff336699, [&](Rasteriser& rr, const Canvas& cv) {
            DrawCall call = cv.Call();
            call.states.cullMode = mode;
            RecordCoverage(call);
            Issue(rr, call, slivers.data(), uint32_t(slivers.size()), Primitive::TriangleList);
            for (size_t k = 0; k < slivers.size(); k += 3)
                Issue(rr, call, slivers.data() + k, 3, Primitive::TriangleList);
        });
        const std::string what = "cull " + std::to_string(mode);
        ExpectConforms(c, what, true, true);
        EXPECT_GT(c.fastStats.fallbackTriangles, 0u) << what;
    }
}

TEST(Conformance, FlatShadingUsesTheFirstVertexOfEachTriangle) {
    Rng r(61);
    std::vector<Vertex> v;
    // A zigzag of nine vertices, each with its own diffuse and specular colour, so shading from
    // the wrong vertex changes the picture. It makes 3 triangles as a list and 7 as a strip or a
    // fan.
    for (int k = 0; k < 9; ++k)
        v.push_back(V(2 + k * 5.5f + r.F(-1, 1), (k & 1) ? 30 + r.F(-3, 3) : 3 + r.F(-2, 2),
                      r.Colour(), r.F(0, 1), 0, 0, 1, r.Colour()));
    for (Primitive p :
         {Primitive::TriangleList, Primitive::TriangleStrip, Primitive::TriangleFan}) {
        const Comparison c = RunBoth({48, 34}, 0xff000000, [&](Rasteriser& rr, const Canvas& cv) {
            DrawCall call = cv.Call();
            call.states.shadeMode = shade::Flat;
            // The winding alternates from shape to shape here, and culling would hide triangles
            // whose colour is to be compared.
            call.states.cullMode = cull::None;
            // Makes the specular colour visible, which has to come from the same vertex as the
            // diffuse one.
            call.states.specularEnable = 1;
            Issue(rr, call, v.data(), uint32_t(v.size()), p);
        });
        ExpectConforms(c, "flat primitive " + std::to_string(int(p)));
    }
}

TEST(Conformance, ViewportLimits) {
    Rng r(71);
    for (int k = 0; k < 12; ++k) {
        // The start lies inside the 40 by 32 target, but the right edge can reach 69 and the lower
        // edge 63. The size is at least 1, so no viewport is empty.
        const Viewport vp{r.U(30), r.U(24), 1 + r.U(40), 1 + r.U(40)}; // may pass the target's edge
        std::vector<Vertex> v;
        for (int i = 0; i < 9; ++i)
            v.push_back(V(r.F(-30, 70), r.F(-30, 60), r.Colour() | 0xff000000, r.F(0, 1)));
        std::vector<std::vector<uint32_t>> outside; // per rasteriser, in drawing order
        const Comparison c = RunBoth({40, 32}, 0xff000000, [&](Rasteriser& rr, const Canvas& cv) {
            DrawCall call = cv.Call();
            call.viewport = vp;
            call.states.cullMode = cull::None;
            RecordCoverage(call);
            Issue(rr, call, v.data(), uint32_t(v.size()), Primitive::TriangleList);
            // Collects the pixels the viewport excludes. The list may be empty if the viewport
            // covers the target, and the check below then has nothing to do.
            outside.emplace_back();
            for (uint32_t y = 0; y < 32; ++y)
                for (uint32_t x = 0; x < 40; ++x)
                    if (x < vp.x || x >= vp.x + vp.width || y < vp.y || y >= vp.y + vp.height)
                        outside.back().push_back(cv.Pixel(x, y) | cv.Depth(x, y) << 8);
        });
        // A small viewport may miss all three triangles, so an empty picture is accepted.
        ExpectConforms(c, "viewport " + std::to_string(k), false);
        // Untouched pixels hold the background and the depth word 0xffff, which is 1.0 in 16 bits.
        // Packed together they give 0xffffff00. The first deviation ends the test, so a stray
        // triangle does not print a message per pixel.
        for (size_t d = 0; d < outside.size(); ++d)
            for (uint32_t p : outside[d])
                ASSERT_EQ(p, 0xff000000u | 0xffffu << 8)
                    << "write outside the viewport, device " << d;
    }
}

TEST(Conformance, HostileVertices) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const TextureImage tex = Noise(16, 16, 81);
    // An empty index list means the vertices are drawn as a triangle list, otherwise the indices
    // are drawn as a strip. In "repeated indices" each run of three names a vertex twice; in
    // "degenerate strip joins" two real triangles remain, 0,1,2 and 3,1,2.
    struct Case {
        const char* name;
        std::vector<Vertex> v;
        std::vector<uint16_t> idx;
        int draws; // 1 draws, 0 draws nothing, -1 either
    } cases[] = {
        {"NaN position", {V(nan, 0), V(40, 0), V(0, 30)}, {}, 0},
        {"NaN in every field",
         {Vertex{5, 5, nan, nan, 0xffffffff, 0, nan, nan}, V(40, 0), V(0, 30)},
         {},
         0},
        {"infinite position", {V(inf, 0), V(40, 0), V(0, 30)}, {}, 0},
        {"negative infinity", {V(0, -inf), V(40, 0), V(0, 30)}, {}, 0},
        {"1e30 corner",
         {V(0, 0, 0xffff0000, 0.2f, 0, 0), V(1e30f, 0, 0xff00ff00, 0.2f, 1, 0),
          V(0, 30, 0xff0000ff, 0.8f, 0, 1)},
         {},
         1},
        {"huge triangle mostly off screen",
         {V(-1e6f, -2e6f, 0xffff0000, 0.1f, -3, -3, 1.0f),
          V(3e6f, 20, 0xff00ff00, 0.5f, 9, 0, 0.5f), V(-2e6f, 5e6f, 0xff0000ff, 0.9f, 0, 7, 0.25f)},
         {},
         1},
        {"beyond the guard band on every side",
         {V(-40000, -30000, 0xffffffff, 0.3f, 0, 0), V(50000, -20000, 0xff808080, 0.6f, 5, 0),
          V(10, 60000, 0xff404040, 0.4f, 0, 5)},
         {},
         1},
        {"zero area", {V(0, 0), V(20, 20), V(40, 40)}, {}, 0},
        {"repeated indices", {V(0, 0), V(40, 0), V(0, 30)}, {0, 0, 1, 1, 1, 2, 2, 2, 2}, 0},
        {"degenerate strip joins",
         {V(0, 0), V(40, 0), V(0, 30), V(40, 30)},
         {0, 1, 2, 2, 2, 3, 3, 1, 2},
         1},
        {"rhw zero and negative",
         {V(0, 0, 0xffffffff, 0.5f, 0, 0, 0.0f), V(40, 0), V(0, 30)},
         {},
         0},
        {"depth outside 0..1",
         {V(0, 0, 0xffffffff, -5.0f), V(40, 0, 0xffffffff, 7.0f), V(0, 30, 0xffffffff, 0.5f)},
         {},
         1},
        {"huge texture coordinates",
         {V(0, 0, 0xffffffff, 0.5f, 1e30f, -1e30f), V(40, 0, 0xffffffff, 0.5f, 3e9f, 0),
          V(0, 30, 0xffffffff, 0.5f, inf, nan)},
         {},
         1},
        {"sliver", {V(0, 0), V(40, 30), V(40.01f, 30.02f)}, {}, 0},
        {"long sliver with extreme depth",
         {V(-30000, 0, 0xffffffff, 0.0f), V(30000, 0.07f, 0xff000000, 1.0f),
          V(30000, 0.01f, 0xffffffff, 0.0f)},
         {},
         -1},
    };
    for (const Case& k : cases)
        for (uint32_t filt : {filter::Point, filter::Linear}) {
            const Comparison c =
                RunBoth({40, 30}, 0xff000000, [&](Rasteriser& rr, const Canvas& cv) {
                    DrawCall call = cv.Call();
                    // The cases do not keep to one winding, so culling is off and `draws` depends
                    // on the vertices alone.
                    call.states.cullMode = cull::None;
                    call.textures[0] = &tex;
                    call.stages[0].magFilter = call.stages[0].minFilter = filt;
                    // Depth is written wherever a triangle covers a pixel, so the rasterisers must
                    // also agree exactly on the coverage of these extreme shapes.
                    RecordCoverage(call);
                    if (k.idx.empty())
                        Issue(rr, call, k.v.data(), uint32_t(k.v.size()), Primitive::TriangleList);
                    else
                        Issue(rr, call, k.v.data(), uint32_t(k.v.size()), Primitive::TriangleStrip,
                              k.idx.data(), uint32_t(k.idx.size()));
                });
            // Triangles with such coordinates may go to the per-pixel routine, so the fallback
            // counters are not checked.
            ExpectConforms(c, k.name, false, true);
            // Agreement alone would also hold if both rasterisers drew garbage or nothing, so the
            // expected outcome is checked too. A value of -1 passes through both branches
            // unchecked.
            if (k.draws == 0) {
                EXPECT_EQ(c.drawn, 0) << k.name;
            } else if (k.draws == 1) {
                EXPECT_GT(c.drawn, 0) << k.name;
            }
        }
}

TEST(Conformance, MoreTrianglesThanTheWorkAheadQueueHolds) {
    // 40,000 small Z-tested triangles in one draw: the queue of the
    // rasteriser working ahead fills and is drawn in the middle of the call.
    Rng r(101);
    std::vector<Vertex> v;
    for (int i = 0; i < 40000; ++i) {
        const float cx = r.F(0, 64), cy = r.F(0, 48);
        const uint32_t c = r.Colour() | 0xff000000;
        // One depth for the whole triangle, so the order in depth between two overlapping
        // triangles is the same at each of their shared pixels.
        const float z = r.F(0, 1);
        v.push_back(V(cx, cy, c, z));
        // The second corner lies 1 to 4 pixels to the right and the third 1 to 4 below, so the
        // triangles stay small and the number of them, not their area, makes up the load.
        v.push_back(V(cx + r.F(1, 4), cy + r.F(-1, 1), c, z));
        v.push_back(V(cx + r.F(-1, 1), cy + r.F(1, 4), c, z));
    }
    const Comparison c = RunBoth({64, 48}, 0xff000000, [&](Rasteriser& rr, const Canvas& cv) {
        DrawCall call = cv.Call();
        call.states.cullMode = cull::None;
        Issue(rr, call, v.data(), uint32_t(v.size()), Primitive::TriangleList);
    });
    ExpectConforms(c, "40,000 triangles");
    // Shows that the load really arrived: if most triangles were dropped before being counted, the
    // scene could pass without filling anything.
    EXPECT_GT(c.aheadStats.triangles, 16384u);
}

TEST(Conformance, ClearsKeepTheirPlaceAmongTheDraws) {
    // Draws, clears and draws again in one step: the rasteriser working ahead
    // queues its clears with its triangles, more of them than it holds at
    // once, and one that keeps the depth word's high byte (as a stencil).
    Rng r(131);
    // Gives `n` independent triangles with corners up to 8 pixels outside the target, so many of
    // them are cut at its edges.
    auto batch = [&](int n) {
        std::vector<Vertex> v;
        for (int i = 0; i < 3 * n; ++i)
            v.push_back(V(r.F(-8, 72), r.F(-8, 56), r.Colour() | 0xff000000, r.F(0, 1)));
        return v;
    };
    // Enough in front of the first clear that the worker is still drawing.
    const std::vector<Vertex> first = batch(3000), second = batch(60), third = batch(60);
    struct Box {
        uint32_t x0, y0, x1, y1, colour, depth, keep;
    };
    std::vector<Box> boxes = {{5, 7, 50, 40, 0xff336699, 0x8000, 0}};
    for (int i = 0; i < 12; ++i) {
        // The start is at most (59, 43), so the ranges below are never empty: at x0 = 59, U(4)
        // puts x1 between 60 and 63. Each box is at least one pixel in size and lies inside the 64
        // by 48 target.
        const uint32_t x0 = r.U(60), y0 = r.U(44);
        boxes.push_back({x0, y0, x0 + 1 + r.U(64 - x0 - 1), y0 + 1 + r.U(48 - y0 - 1),
                         r.Colour() | 0xff000000, r.U(0x10000), i == 5 ? 0xff00u : 0u});
    }
    const Comparison c = RunBoth({64, 48}, 0xff000000, [&](Rasteriser& rr, const Canvas& cv) {
        DrawCall call = cv.Call();
        call.states.cullMode = cull::None;
        auto clear = [&](const Box& b) {
            ClearCall k;
            k.x0 = b.x0;
            k.y0 = b.y0;
            k.x1 = b.x1;
            k.y1 = b.y1;
            k.colour = {static_cast<uint8_t*>(cv.target.bits), cv.target.pitch, 4, b.colour, 0};
            // The last two values are the depth word to write and the bits to leave alone. With
            // 0xff00 kept, a word 0xabcd cleared to 0x1234 becomes 0xab34, so the result depends
            // on the draws before it having finished.
            k.depth = {static_cast<uint8_t*>(cv.zbuf.bits), cv.zbuf.pitch, 2, b.depth, b.keep};
            rr.Clear(k);
        };
        // Drawn without a flush in between (the step's end flushes).
        auto draw = [&](const std::vector<Vertex>& v) {
            // Calls Draw directly because Issue flushes, which would empty the queue before the
            // next clear and leave no order to test. The vertex arrays outlive the whole run, so a
            // queued draw may still refer to them.
            DrawCall d = call;
            d.vertices = v.data();
            d.vertexCount = uint32_t(v.size());
            d.primitive = Primitive::TriangleList;
            EXPECT_EQ(rr.Draw(d), DrawResult::Ok);
        };
        // The draws and clears overlap on screen, so carrying out a clear too early or too late
        // changes the colour or the depth somewhere under its box.
        draw(first);
        clear(boxes[0]);
        draw(second);
        for (size_t i = 1; i < boxes.size(); ++i)
            clear(boxes[i]);
        draw(third);
    });
    ExpectConforms(c, "draws and clears");
}

TEST(Conformance, FramesOnATallTargetWithTheirWorkInTurnAtTheTopAndTheBottom) {
    // Frame after frame on one rasteriser over a target of ten bands, with
    // most triangles at the top in some frames and at the bottom in others:
    // the rasteriser working ahead moves the bands its worker leaves to the
    // flush from frame to frame. Translucent triangles are blended without a
    // depth test, so that one drawn twice, in the wrong band or out of order
    // shows; every third frame starts with a clear of part of the target.
    constexpr uint32_t kW = 48, kH = 320;
    Rng r(151);
    std::vector<SceneFn> frames;
    for (uint32_t f = 0; f < 12; ++f) {
        std::vector<Vertex> v;
        const float top = f % 3 == 0 ? 0.0f : f % 3 == 1 ? 200.0f : 40.0f;
        const float rows = f % 3 == 2 ? 280.0f : 120.0f;
        for (int i = 0; i < 400; ++i) {
            // Most in the frame's region, the rest anywhere.
            const float cx = r.F(-4, kW), cy = i % 4 == 0 ? r.F(-8, kH) : top + r.F(0, rows);
            const uint32_t c = (r.Colour() & 0x00ffffff) | 0x80000000;
            v.push_back(V(cx, cy, c));
            v.push_back(V(cx + r.F(2, 12), cy + r.F(-2, 2), c));
            v.push_back(V(cx + r.F(-2, 2), cy + r.F(2, 40), c));
        }
        const uint32_t background = r.Colour() | 0xff000000;
        frames.push_back([v = std::move(v), background, f](Rasteriser& rr, const Canvas& cv) {
            if (f % 3 == 0) {
                ClearCall k;
                k.x0 = 5;
                k.y0 = 10 + 20 * f;
                k.x1 = 41;
                k.y1 = k.y0 + 90;
                k.colour = {static_cast<uint8_t*>(cv.target.bits), cv.target.pitch, 4, background,
                            0};
                rr.Clear(k);
            }
            DrawCall call = cv.Call();
            call.states.cullMode = cull::None;
            call.states.zEnable = 0;
            call.states.alphaBlendEnable = 1;
            call.states.srcBlend = blend::SrcAlpha;
            call.states.destBlend = blend::InvSrcAlpha;
            call.stages[0].alphaOp = top::SelectArg2;
            call.stages[0].alphaArg2 = ta::Diffuse;
            Issue(rr, call, v.data(), uint32_t(v.size()), Primitive::TriangleList);
        });
    }
    const Comparison c = RunSteps({kW, kH}, 0xff000000, frames);
    ExpectConforms(c, "frames on a tall target");
}

TEST(Conformance, RandomStatesAndTriangles) {
    // One generator feeds all sixty scenes in turn. Adding or removing a single random choice
    // shifts the ones after it, so the number in a failure message then names a different scene.
    Rng r(91);
    const TextureImage texA = Noise(32, 32, 92), texB = Noise(8, 16, 93);
    const TargetFormat formats[] = {TargetFormat::R5G6B5, TargetFormat::X1R5G5B5,
                                    TargetFormat::R8G8B8, TargetFormat::X8R8G8B8,
                                    TargetFormat::A8R8G8B8};
    for (int iter = 0; iter < 60; ++iter) {
        const TargetFormat f = formats[r.U(5)];
        const uint32_t zb[] = {0, 2, 3, 4};
        const uint32_t zBytes = zb[r.U(4)];
        // With 4-byte words the top byte is left outside Z and gets the stencil pattern. For 0
        // bytes the mask is not used, as no Z-buffer is made.
        const uint32_t zMask = zBytes == 2 ? 0xffff : zBytes == 3 ? 0xffffff : 0x00ffffff;
        // Holds the states shared by all steps of a scene. Target, depth buffer, viewport and
        // textures are filled in per canvas when a step runs.
        DrawCall proto;
        proto.states.zFunc = 1 + r.U(8);
        proto.states.zWriteEnable = r.U(2);
        proto.states.cullMode = 1 + r.U(3);
        proto.states.shadeMode = 1 + r.U(2);
        proto.states.alphaBlendEnable = r.U(2);
        proto.states.srcBlend = 1 + r.U(13);
        proto.states.destBlend = 1 + r.U(10);
        // A one-step alpha difference is within the bound, but with an alpha test it could decide
        // whether a pixel is drawn at all and so become a large one.
        proto.states.alphaTestEnable = 0;
        proto.states.specularEnable = r.U(2);
        proto.states.ditherEnable = r.U(2);
        proto.states.texturePerspective = r.U(2);
        proto.states.textureFactor = r.Colour();
        const uint32_t ops[] = {top::SelectArg1, top::SelectArg2, top::Modulate, top::Modulate2x,
                                top::Add,        top::AddSigned,  top::Subtract};
        const uint32_t argList[] = {ta::Texture, ta::Diffuse,  ta::Current,
                                    ta::TFactor, ta::Specular, ta::Texture | ta::Complement};
        for (unsigned s = 0; s < 2; ++s) {
            StageStates& st = proto.stages[s];
            // Stage 0 always has an operation; stage 1 is switched off about half the time.
            st.colorOp = s == 1 && r.U(2) ? top::Disable : ops[r.U(7)];
            st.alphaOp = ops[r.U(7)];
            st.colorArg1 = argList[r.U(6)];
            st.colorArg2 = argList[r.U(6)];
            st.alphaArg1 = argList[r.U(6)];
            st.alphaArg2 = argList[r.U(6)];
            st.magFilter = 1 + r.U(2);
            st.minFilter = 1 + r.U(2);
            st.addressU = 1 + r.U(3);
            st.addressV = 1 + r.U(3);
            st.texCoordIndex = r.U(4) == 0 ? 1 : 0;
        }
        // Missing in about one scene in four, while stage arguments may still name the texture, so
        // sampling without one is covered too.
        const TextureImage* t0 = r.U(4) ? &texA : nullptr;
        const TextureImage* t1 = r.U(2) ? &texB : nullptr;
        std::vector<Vertex> v;
        for (int i = 0; i < 30; ++i) {
            // A centre and a spread for each single vertex, not for each triangle, so triangles
            // can be large, thin, of either winding or partly off the target.
            const float cx = r.F(-5, 45), cy = r.F(-5, 37), s = r.F(1, 14);
            v.push_back(Vertex{cx + r.F(-s, s), cy + r.F(-s, s), r.F(0, 1), r.F(0.1f, 1.0f),
                               r.Colour(), r.Colour(), r.F(-2, 3), r.F(-2, 3)});
        }
        auto draw = [&](size_t first, size_t count, Primitive p) {
            // The three parameters are copied since the step runs after this function has
            // returned; the states and vertices stay alive in the loop body and are captured by
            // reference.
            return [&, first, count, p](Rasteriser& rr, const Canvas& cv) {
                DrawCall call = proto;
                call.target = cv.target;
                call.depth = cv.zbuf;
                call.viewport = {0, 0, 40, 32};
                call.states.zEnable = zBytes ? 1 : 0;
                call.textures[0] = t0;
                call.textures[1] = t1;
                Issue(rr, call, v.data() + first, uint32_t(count), p);
            };
        };
        // Blended triangles read what the ones before wrote: one step each.
        std::vector<SceneFn> steps;
        // With blending, the 30 vertices become ten steps of one triangle. Without it they are
        // drawn in one step, with the iteration stepping through the primitive values 4, 5 and 6.
        if (proto.states.alphaBlendEnable)
            for (size_t i = 0; i + 3 <= v.size(); i += 3)
                steps.push_back(draw(i, 3, Primitive::TriangleList));
        else
            steps.push_back(draw(0, v.size(), Primitive(4 + iter % 3)));
        const Comparison c = RunSteps({40, 32, f, zBytes, zMask}, r.Colour(), steps);
        // Random states may cull or reject everything, so an empty picture passes, but fallback
        // triangles do not: these coordinates are ordinary enough for the pixel functions.
        ExpectConforms(c, "random scene " + std::to_string(iter), false);
    }
}

} // namespace
