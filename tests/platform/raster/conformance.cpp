/*
 * Runs each step of a scene on one reference rasteriser and on four fast ones with different
 * options, each with its own canvas, and tallies how far the pictures differ. The canvases start
 * from the same background, so one word read from the reference serves to count drawn pixels.
 * After a step is compared, the reference's colour rows are copied over the candidate's, while its
 * Z-buffer is left as it is, so a depth difference can carry on into later steps.
 */
#include "tests/platform/raster/conformance.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace rastertest {

using namespace raster;

std::array<int, 4> Channels(TargetFormat f, uint32_t w) {
    switch (f) {
    case TargetFormat::R5G6B5:
        return {int(w >> 11) & 31, int(w >> 5) & 63, int(w) & 31, -1};
    case TargetFormat::X1R5G5B5:
        return {int(w >> 10) & 31, int(w >> 5) & 31, int(w) & 31, -1};
    case TargetFormat::A8R8G8B8:
        return {int(w >> 16) & 255, int(w >> 8) & 255, int(w) & 255, int(w >> 24)};
    default:
        return {int(w >> 16) & 255, int(w >> 8) & 255, int(w) & 255, -1};
    }
}

int ChannelDistance(TargetFormat f, uint32_t a, uint32_t b) {
    const auto ca = Channels(f, a), cb = Channels(f, b);
    int d = 0;
    // Where the format keeps no alpha both fourth entries are -1 and add nothing. In R5G6B5,
    // 0x0000 against 0x1000 gives red 0 and 2, so the distance is 2.
    for (int i = 0; i < 4; ++i)
        d = std::max(d, std::abs(ca[i] - cb[i]));
    return d;
}

DrawResult Issue(Rasteriser& r, DrawCall c, const Vertex* v, uint32_t count, Primitive p,
                 const uint16_t* idx, uint32_t idxCount) {
    c.vertices = v;
    c.vertexCount = count;
    c.primitive = p;
    c.indices = idx;
    c.indexCount = idxCount;
    const DrawResult res = r.Draw(c);
    // Flushed here so that a scene may read its canvas as soon as the draw returns.
    r.Flush();
    return res;
}

namespace {

void Prepare(Canvas& cv, uint32_t background) {
    // The clear has to come first, since the pattern keeps the Z bits it wrote. With Z mask
    // 0x00ffffff, pixel (1,1) gets 20 * 0x01010101 = 0x14141414, of which 0x14000000 is kept.
    cv.Clear(background, 1.0f);
    // Stencil bits (outside the Z mask) get a pattern that must survive.
    if (cv.zbuf.bits && cv.zbuf.zMask != 0xffffffffu && cv.depth.bpp == 4)
        for (uint32_t y = 0; y < cv.depth.height; ++y)
            for (uint32_t x = 0; x < cv.depth.width; ++x)
                cv.depth.SetWord(x, y,
                                 (cv.depth.Word(x, y) & cv.zbuf.zMask) |
                                     (((x * 7 + y * 13) * 0x01010101u) & ~cv.zbuf.zMask));
}

} // namespace

namespace {

// Compares the two canvases into `c` (adding to what it holds).
void CompareInto(const SurfaceShape& s, const Canvas& ref, const Canvas& fast, uint32_t bgWord,
                 Comparison& c) {
    c.guards = c.guards && ref.GuardsIntact() && fast.GuardsIntact();
    // A noted mismatch is one line, so counting newlines tells how much of the limit of eight the
    // report has already used.
    int reported = int(std::count(c.report.begin(), c.report.end(), '\n'));
    auto note = [&](const char* what, uint32_t x, uint32_t y, uint32_t a, uint32_t b) {
        if (reported++ >= 8)
            return;
        char line[128];
        std::snprintf(line, sizeof line, "%s at (%u,%u): reference %08x fast %08x\n", what, x, y, a,
                      b);
        c.report += line;
    };
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x) {
            const uint32_t a = ref.Pixel(x, y), b = fast.Pixel(x, y);
            if (a != bgWord)
                ++c.drawn;
            // Whole words are compared, so a difference in an ignored X byte raises `differing`
            // with a distance of 0.
            if (a != b) {
                ++c.differing;
                const int d = ChannelDistance(s.format, a, b);
                c.maxDistance = std::max(c.maxDistance, d);
                if (d > 1) {
                    ++c.colourMismatches;
                    note("colour", x, y, a, b);
                }
            }
            if (s.zBytes) {
                // The full word is compared, bits outside the Z mask included, so damage to the
                // stencil pattern shows up as a depth mismatch.
                const uint32_t za = ref.Depth(x, y), zb = fast.Depth(x, y);
                if (za != zb) {
                    ++c.depthMismatches;
                    note("depth", x, y, za, zb);
                }
            }
        }
}

} // namespace

Comparison RunSteps(const SurfaceShape& s, uint32_t background, const std::vector<SceneFn>& steps) {
    // The reference against the fast rasteriser: drawing each call at once,
    // working ahead on two threads, with its AVX2 pixel functions (the same
    // as the first where the processor lacks AVX-512), and with its portable
    // ones. Each step runs on them in this order.
    struct Candidate {
        const char* name;
        FastOptions options;
        // Says which member of the result receives this candidate's statistics.
        RasterStats Comparison::*stats;
    };
    static const Candidate kCandidates[] = {
        {"fast", {}, &Comparison::fastStats},
        {"work-ahead", {.workAhead = true}, &Comparison::aheadStats},
        {"avx2", {.avx2 = true}, &Comparison::avx2Stats},
        {"portable", {.portable = true}, &Comparison::portableStats},
    };
    Canvas ref(s.width, s.height, s.format, s.zBytes, s.zMask);
    Prepare(ref, background);
    // Read back from the canvas because the stored word depends on the target format.
    const uint32_t bgWord = ref.Pixel(0, 0);
    auto r = CreateReferenceRasteriser();
    std::vector<std::unique_ptr<Canvas>> canvases;
    std::vector<std::unique_ptr<Rasteriser>> rasterisers;
    for (const Candidate& k : kCandidates) {
        canvases.push_back(
            std::make_unique<Canvas>(s.width, s.height, s.format, s.zBytes, s.zMask));
        Prepare(*canvases.back(), background);
        rasterisers.push_back(CreateFastRasteriser(k.options));
    }
    Comparison c;
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i](*r, ref);
        for (size_t k = 0; k < std::size(kCandidates); ++k) {
            steps[i](*rasterisers[k], *canvases[k]);
            rasterisers[k]->Flush(); // the one working ahead finishes its queue
        }
        for (size_t k = 0; k < std::size(kCandidates); ++k) {
            Canvas& other = *canvases[k];
            Comparison step;
            CompareInto(s, ref, other, bgWord, step);
            c.colourMismatches += step.colourMismatches;
            c.depthMismatches += step.depthMismatches;
            c.maxDistance = std::max(c.maxDistance, step.maxDistance);
            c.differing += step.differing;
            c.guards = c.guards && step.guards;
            if (!step.report.empty())
                c.report += std::string(kCandidates[k].name) + " step " + std::to_string(i) +
                            ":\n" + step.report;
            // Assigned, not added: the count looks at the reference alone, so the candidates give
            // the same number.
            if (i + 1 == steps.size())
                c.drawn = step.drawn; // pixels of the final picture off the background
            // The next step starts from the reference's picture.
            for (uint32_t y = 0; y < s.height; ++y)
                std::memcpy(other.colour.Row(y), ref.colour.Row(y),
                            size_t(s.width) * ref.colour.bpp);
        }
    }
    for (size_t k = 0; k < std::size(kCandidates); ++k)
        c.*kCandidates[k].stats = rasterisers[k]->Stats();
    return c;
}

Comparison RunBoth(const SurfaceShape& s, uint32_t background, const SceneFn& scene) {
    return RunSteps(s, background, {scene});
}

} // namespace rastertest
