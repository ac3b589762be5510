// Speed of the rasterisers on the demo's workload.
//
//   make bench            (or: build the target bench_raster and run
//                          build/bench/raster/bench_raster)
//
// DemoFrame: the synthetic demo-shaped frame (13 meshes, ~13,000 triangles in
// ~3,100 one-strip draw calls, bilinear environment texture, diffuse and
// specular, Z-tested, target and Z-buffer cleared first) at 640 x 480 and
// 1024 x 768 into 16-bit (R5G6B5 + 16-bit Z) and 32-bit (X8R8G8B8 + 24-bit Z
// in 32) targets, and at 640 x 480 into the program's own window formats
// (X8R8G8B8 + 16-bit Z, the `32z16` cases). The model turns through eight
// poses, one per frame.
// Overlay: a few hundred alpha-blended glyph and panel quads.
//
// Rasterisers: fast (AVX2 where present, each draw finished when it
// returns), fast2t (the same working ahead on two threads, finished at
// Flush), avx2 (the AVX2 pixel functions even where AVX-512 is present,
// what processors without AVX-512 run), portable (the fast rasteriser's
// portable pixel functions, what processors without AVX2 run) and
// reference.
//
// Counters: frame_ms (milliseconds per frame), triangles/s (triangles
// submitted), fragments/s (pixels covered by a triangle, before the depth
// test), written/s (pixels that passed it and were written).
#include "bench/raster/demo_frame.h"
#include "platform/raster/raster.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace raster;
using namespace rasterbench;

namespace {

struct Surface {
    std::vector<uint8_t> colour, depth;
    Target t;
    DepthBuffer z;
    Rect all;

    Surface(uint32_t w, uint32_t h, int bits, int zbits = 0) {
        zbits = zbits ? zbits : bits;
        const uint32_t bpp = bits == 16 ? 2 : 4, zbpp = zbits == 16 ? 2 : 4;
        const int32_t pitch = int32_t((w * bpp + 31) / 32 * 32);
        const int32_t zpitch = int32_t((w * zbpp + 31) / 32 * 32);
        colour.assign(size_t(pitch) * h + 64, 0);
        depth.assign(size_t(zpitch) * h + 64, 0);
        t.bits = colour.data();
        t.pitch = pitch;
        t.width = w;
        t.height = h;
        t.format = bits == 16 ? TargetFormat::R5G6B5 : TargetFormat::X8R8G8B8;
        z.bits = depth.data();
        z.pitch = zpitch;
        z.width = w;
        z.height = h;
        z.bytesPerPixel = zbpp;
        z.zMask = zbits == 16 ? 0xffff : 0x00ffffff;
        all = Rect{0, 0, int32_t(w), int32_t(h)};
    }
    void Clear() {
        ClearTarget(t, all, 0xff000000);
        ClearDepth(z, all, 1.0f);
    }
};

// Both the number of poses and the divisor of the full turn, so the poses stay evenly spread if it
// changes.
constexpr int kPoses = 8;

// Built on the first call and shared by all benchmarks after that. DemoFrame first gets here
// through Poses, before its clock starts, so the building isn't timed.
const Model& TheModel() {
    static const Model m = BuildModel();
    return m;
}
const TextureImage& TheTexture() {
    static const TextureImage t = EnvironmentTexture();
    return t;
}

// Spin goes round in equal steps while rock follows a sine: pose 2 has spin 1.571 (a quarter turn)
// and rock 0.5 * sin(1.8) = 0.487. Vertices are in screen space, so poses fit only the size they
// were made for.
std::vector<Pose> Poses(uint32_t w, uint32_t h) {
    std::vector<Pose> poses;
    for (int i = 0; i < kPoses; ++i)
        poses.push_back(MakePose(TheModel(), 0.5f * std::sin(float(i) * 0.9f),
                                 float(i) * 6.2831853f / kPoses, w, h));
    return poses;
}

// Counts, per frame on average over the poses, the pixels covered (`depth`
// false) or written (`depth` true), by adding 1 per pixel into a 32-bit target.
double CountPixels(uint32_t w, uint32_t h, const std::vector<Pose>& poses, bool depth) {
    // Made without workAhead, so each draw is finished when it returns and the pixels can be read
    // below without a Flush.
    auto r = CreateFastRasteriser();
    Surface s(w, h, 32);
    uint64_t total = 0;
    for (const Pose& p : poses) {
        s.Clear();
        // Clears the colour a second time, to 0, so that the pixels start as plain counts. The
        // Clear before it is still needed for the depth buffer.
        ClearTarget(s.t, s.all, 0);
        DrawCall c = ModelCall(s.t, s.z, nullptr);
        // With the depth test off each covered pixel adds 1; with it on, only pixels that pass do,
        // so the result depends on the order of the draws just as in the timed frame.
        c.states.zEnable = depth ? 1 : 0;
        c.states.specularEnable = 0;
        c.states.ditherEnable = 0;
        // Source times one plus target times one, with a constant source of 1, makes the blue
        // channel a layer counter: a pixel covered by three triangles ends at 3. Specular and
        // dither are off because they could change the added value.
        c.states.alphaBlendEnable = 1;
        c.states.srcBlend = blend::One;
        c.states.destBlend = blend::One;
        c.states.textureFactor = 0x00000001;
        c.stages[0].colorOp = top::SelectArg1;
        c.stages[0].colorArg1 = ta::TFactor;
        DrawModel(*r, c, TheModel(), p);
        // Blue is the lowest byte of a 32-bit pixel, so offset 4 * x reads the counter. One byte
        // holds at most 255 layers. Rows are stepped by pitch, which may exceed 4 * w.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                total += s.colour[size_t(y) * size_t(s.t.pitch) + 4 * x];
    }
    return double(total) / double(poses.size());
}

// One timed frame (kept out of line so that profilers can single it out).
[[gnu::noinline]] void RenderFrame(Rasteriser& r, Surface& s, const DrawCall& proto,
                                   const Pose& pose) {
    // The clear belongs to the timed frame, so frame_ms includes the cost of filling both buffers.
    s.Clear();
    DrawModel(r, proto, TheModel(), pose);
    // A rasteriser working ahead may still be drawing here. Without the wait the next frame's
    // Clear would write the same memory at the same time, and the timing would miss work.
    r.Flush();
}

enum class Which { Reference, Fast, FastAhead, FastAvx2, FastPortable };

std::unique_ptr<Rasteriser> Make(Which which) {
    switch (which) {
    case Which::Reference:
        return CreateReferenceRasteriser();
    case Which::Fast:
        return CreateFastRasteriser();
    case Which::FastAhead:
        return CreateFastRasteriser({.workAhead = true});
    case Which::FastAvx2:
        return CreateFastRasteriser({.avx2 = true});
    case Which::FastPortable:
        return CreateFastRasteriser({.portable = true});
    }
    return nullptr;
}

std::string Label(const Rasteriser& r, Which which) {
    std::string l = r.Name();
    if (which == Which::FastPortable)
        l += " portable";
    else if (which == Which::FastAvx2)
        l += " avx2";
    else if (which != Which::Reference)
        l += std::string(" ") + FastPath();
    if (which == Which::FastAhead)
        l += " 2 threads";
    return l;
}

void DemoFrame(benchmark::State& state, Which which, uint32_t w, uint32_t h, int bits,
               int zbits = 0) {
    const std::vector<Pose> poses = Poses(w, h);
    Surface s(w, h, bits, zbits);
    auto r = Make(which);
    const DrawCall proto = ModelCall(s.t, s.z, &TheTexture());
    size_t frame = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        RenderFrame(*r, s, proto, poses[frame % poses.size()]);
        benchmark::ClobberMemory();
        ++frame;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    using C = benchmark::Counter;
    state.counters["frame_ms"] = frame ? ms / double(frame) : 0.0;
    state.counters["triangles/s"] = C(double(TheModel().triangles), C::kIsIterationInvariantRate);
    state.counters["fragments/s"] =
        C(CountPixels(w, h, poses, false), C::kIsIterationInvariantRate);
    state.counters["written/s"] = C(CountPixels(w, h, poses, true), C::kIsIterationInvariantRate);
    state.counters["draws"] = double(TheModel().strips);
    // Triangles that survived culling and clipping to the target, per frame.
    state.counters["visible"] = frame ? double(r->Stats().triangles) / double(frame) : 0.0;
    state.SetLabel(Label(*r, which));
}

// The target is cleared once, before the loop, so the time covers the quads alone and each frame
// blends over the last. The amount of work stays the same because the overlay's depth function
// passes every pixel.
void OverlayQuads(benchmark::State& state, Which which, int bits) {
    const uint32_t w = 640, h = 480;
    Surface s(w, h, bits);
    s.Clear();
    const Overlay o = BuildOverlay(w, h);
    auto r = Make(which);
    const DrawCall proto = OverlayCall(s.t, s.z, &o.font);
    size_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        DrawOverlay(*r, proto, o);
        r->Flush();
        benchmark::ClobberMemory();
        ++frames;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Pixels covered by the quads, counted once.
    Surface count(w, h, 32);
    // Just the colour needs clearing: the depth function is Always, so the depth contents don't
    // matter.
    ClearTarget(count.t, count.all, 0);
    DrawCall c = OverlayCall(count.t, count.z, nullptr);
    // Adds 1 per covered pixel as CountPixels does, whatever the glyph's alpha. A pixel under both
    // a panel and a glyph counts 2.
    c.states.srcBlend = blend::One;
    c.states.destBlend = blend::One;
    c.states.textureFactor = 0x00000001;
    c.stages[0].colorOp = top::SelectArg1;
    c.stages[0].colorArg1 = ta::TFactor;
    auto counter = CreateFastRasteriser();
    DrawOverlay(*counter, c, o);
    uint64_t covered = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            covered += count.colour[size_t(y) * size_t(count.t.pitch) + 4 * x];
    using C = benchmark::Counter;
    state.counters["frame_ms"] = frames ? ms / double(frames) : 0.0;
    state.counters["quads/s"] = C(double(o.quads), C::kIsIterationInvariantRate);
    state.counters["triangles/s"] = C(double(2 * o.quads), C::kIsIterationInvariantRate);
    state.counters["fragments/s"] = C(double(covered), C::kIsIterationInvariantRate);
    state.SetLabel(Label(*r, which));
}

} // namespace

BENCHMARK_CAPTURE(DemoFrame, fast_640x480_16, Which::Fast, 640, 480, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, fast_640x480_32, Which::Fast, 640, 480, 32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, fast_1024x768_16, Which::Fast, 1024, 768, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, fast_1024x768_32, Which::Fast, 1024, 768, 32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, fast2t_640x480_16, Which::FastAhead, 640, 480, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, fast2t_640x480_32, Which::FastAhead, 640, 480, 32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, fast2t_1024x768_16, Which::FastAhead, 1024, 768, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, fast2t_1024x768_32, Which::FastAhead, 1024, 768, 32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, fast_640x480_32z16, Which::Fast, 640, 480, 32, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, fast2t_640x480_32z16, Which::FastAhead, 640, 480, 32, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, avx2_640x480_16, Which::FastAvx2, 640, 480, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, avx2_640x480_32z16, Which::FastAvx2, 640, 480, 32, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, portable_640x480_16, Which::FastPortable, 640, 480, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, portable_640x480_32, Which::FastPortable, 640, 480, 32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, portable_1024x768_16, Which::FastPortable, 1024, 768, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, portable_1024x768_32, Which::FastPortable, 1024, 768, 32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, reference_640x480_16, Which::Reference, 640, 480, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, reference_640x480_32, Which::Reference, 640, 480, 32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, reference_1024x768_16, Which::Reference, 1024, 768, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DemoFrame, reference_1024x768_32, Which::Reference, 1024, 768, 32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(OverlayQuads, fast_16, Which::Fast, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(OverlayQuads, fast_32, Which::Fast, 32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(OverlayQuads, fast2t_16, Which::FastAhead, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(OverlayQuads, fast2t_32, Which::FastAhead, 32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(OverlayQuads, portable_16, Which::FastPortable, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(OverlayQuads, portable_32, Which::FastPortable, 32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(OverlayQuads, reference_16, Which::Reference, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(OverlayQuads, reference_32, Which::Reference, 32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
