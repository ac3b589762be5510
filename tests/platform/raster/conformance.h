// Draws a scene on the reference and on the fast rasteriser and compares the
// results pixel by pixel.
//
// The bound: coverage and depth-test results match exactly; colours match
// within one step of the target's channel depth, that is, the stored value of
// every channel (5 or 6 bits in 16-bit targets, 8 bits otherwise, alpha
// included where the target keeps it) differs by at most 1. Depth is
// compared exactly: every Z-buffer word must be identical. Scenes whose
// point is coverage record it in the Z-buffer (Z on, ALWAYS, writes on), so
// that a pixel drawn by one device and not the other shows as a depth
// difference, whatever the colours.
//
// The colour bound holds per draw, given the same destination. Where drawing
// reads back what earlier drawing wrote (blending over earlier layers, or
// overlapping triangles of one blended draw), a one-step difference in the
// destination is carried into the result and factors that weigh the
// destination by more than one (DESTCOLOR, DESTALPHA, ONE plus a source
// factor) can grow it. Such scenes are run step by step (RunSteps): after
// each step the fast device's target is set to the reference's, so every
// step is compared from the same starting picture.
#pragma once

#include "platform/raster/raster.h"
#include "tests/platform/raster/canvas.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rastertest {

struct SurfaceShape {
    uint32_t width = 48, height = 40;
    raster::TargetFormat format = raster::TargetFormat::X8R8G8B8;
    uint32_t zBytes = 2, zMask = 0xffff; // zBytes 0: no Z-buffer
};

// Channel values of a target word at the format's depth: r, g, b, a (a = -1
// when the format keeps no alpha).
std::array<int, 4> Channels(raster::TargetFormat f, uint32_t word);

// Largest channel difference between two target words.
int ChannelDistance(raster::TargetFormat f, uint32_t a, uint32_t b);

struct Comparison {
    int colourMismatches = 0;       // pixels beyond the bound
    int depthMismatches = 0;        // Z-buffer words that differ
    int maxDistance = 0;            // largest channel difference seen
    int differing = 0;              // pixels that differ at all (within the bound or not)
    int drawn = 0;                  // pixels whose colour differs from the background (reference)
    bool guards = true;             // no write outside either surface
    raster::RasterStats fastStats;  // what the fast rasteriser did
    raster::RasterStats aheadStats; // the one working ahead
    raster::RasterStats avx2Stats;  // the one held to its AVX2 pixel functions
    raster::RasterStats portableStats; // and the one with portable pixel functions
    std::string report;                // the first few mismatches, for the failure message
};

using SceneFn = std::function<void(raster::Rasteriser&, const Canvas&)>;

// Clears the canvases to `background` (Z to 1.0, stencil bits set to a
// pattern), draws the scene on each device, and compares.
Comparison RunBoth(const SurfaceShape& shape, uint32_t background, const SceneFn& scene);

// Like RunBoth, for a scene in steps: each step is compared on its own, from
// the picture the reference left after the previous step.
Comparison RunSteps(const SurfaceShape& shape, uint32_t background,
                    const std::vector<SceneFn>& steps);

// Issues one draw on a rasteriser and flushes it.
raster::DrawResult Issue(raster::Rasteriser& r, raster::DrawCall c, const raster::Vertex* v,
                         uint32_t count, raster::Primitive p, const uint16_t* idx = nullptr,
                         uint32_t idxCount = 0);

} // namespace rastertest
