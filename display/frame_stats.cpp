// Frame statistics: with VELDRANE_STATS=<file> (or "-" for standard error)
// every presented frame writes one CSV line with its number and the wall time
// of each phase of the frame, and the end of the program writes one summary
// line. The phases are marked on the rendering thread:
//
//   frame start | clear | scene: transform and lighting | rasterisation |
//   overlay | presentation | frame end
//
// D3DFERender marks the clear, the scene and the presentation; the scene
// marks where its transform and lighting end and where its overlay begins
// (without those marks the whole scene counts as rasterisation). While the
// statistics are on, the device finishes its queued clearing and drawing at
// the clear's end and the scene's marks, so that each phase holds its own
// work and not the one before.
//
// Off (the default) every mark is one test of a flag. On, nothing is
// allocated after start-up: frame times go into a histogram of 1 us bins.
#include "shell/contract/frame_stats.h"
#include "display/display.h"
#include "platform/ddraw/control.h"
#include "shell/contract/shell_state.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Histogram of frame times: 1 us bins up to 1 s; longer frames go in the last.
constexpr size_t kBins = 1000000;

struct FrameStats {
    std::FILE* file = nullptr;
    bool ownFile = false;
    Clock::time_point marks[FRAME_MARK_COUNT];
    bool marked[FRAME_MARK_COUNT] = {};
    Clock::time_point first, last;
    uint64_t frames = 0;
    std::vector<uint32_t> histogram;
};

FrameStats Stats;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The frame time below which `fraction` of the frames lie, in milliseconds.
double Percentile(double fraction) {
    const uint64_t rank = std::max<uint64_t>(1, uint64_t(fraction * double(Stats.frames) + 0.5));
    uint64_t seen = 0;
    for (size_t i = 0; i < kBins; ++i) {
        seen += Stats.histogram[i];
        if (seen >= rank)
            return (double(i) + 0.5) / 1000.0;
    }
    return double(kBins) / 1000.0;
}

void WriteSummary() {
    if (!FrameStatsEnabled)
        return;
    const double seconds = Stats.frames > 1 ? Ms(Stats.first, Stats.last) / 1000.0 : 0.0;
    const double fps = seconds > 0 ? double(Stats.frames) / seconds : 0.0;
    std::fprintf(Stats.file,
                 "# %llu frames, %.1f frames per second, median %.3f ms, 99th percentile %.3f ms\n",
                 static_cast<unsigned long long>(Stats.frames), fps,
                 Stats.frames ? Percentile(0.5) : 0.0, Stats.frames ? Percentile(0.99) : 0.0);
    if (Stats.ownFile)
        std::fclose(Stats.file);
    else
        std::fflush(Stats.file);
    FrameStatsEnabled = false;
    Stats.file = nullptr;
}

} // namespace

bool FrameStatsEnabled = false;

bool FrameStatsOpen(std::string& error) {
    if (FrameStatsEnabled)
        return true;
    const char* path = std::getenv("VELDRANE_STATS");
    if (path == nullptr || *path == '\0')
        return true;
    if (path[0] == '-' && path[1] == '\0') {
        Stats.file = stderr;
        Stats.ownFile = false;
    } else {
        Stats.file = std::fopen(path, "w");
        if (Stats.file == nullptr) {
            const int code = errno;
            error = std::string("VELDRANE_STATS: cannot write the frame statistics to \"") +
                    std::string(path).substr(0, 200) + "\": " + std::strerror(code);
            return false;
        }
        Stats.ownFile = true;
    }
    Stats.histogram.assign(kBins, 0);
    Stats.frames = 0;
    FrameStatsEnabled = true;
    std::fprintf(Stats.file, "frame,transform_lighting_ms,clear_ms,raster_ms,overlay_ms,present_ms,"
                             "frame_ms\n");
    std::atexit(WriteSummary);
    return true;
}

void FrameStatsMarkOn(int mark) {
    if (mark < 0 || mark >= FRAME_MARK_COUNT)
        return;
    // The clear's end and the scene's marks end the drawing before them (the
    // device may queue its clear with its draws).
    if ((mark == FRAME_MARK_CLEAR_END || mark == FRAME_MARK_TRANSFORM_DONE ||
         mark == FRAME_MARK_OVERLAY_START || mark == FRAME_MARK_SCENE_END) &&
        Shell.D3DDevice != nullptr)
        ddraw::FinishDeviceDrawing(Shell.D3DDevice);
    const Clock::time_point now = Clock::now();
    if (mark == FRAME_MARK_FRAME_START)
        for (bool& m : Stats.marked)
            m = false;
    Stats.marks[mark] = now;
    Stats.marked[mark] = true;
}

void FrameStatsFramePresented(int frameNumber) {
    const Clock::time_point end = Clock::now();
    const Clock::time_point* m = Stats.marks;
    const bool* has = Stats.marked;
    if (!has[FRAME_MARK_FRAME_START])
        return;
    auto span = [&](int a, int b) { return has[a] && has[b] ? Ms(m[a], m[b]) : 0.0; };
    const double clear = span(FRAME_MARK_CLEAR_START, FRAME_MARK_CLEAR_END);
    // The scene: transform and lighting up to its mark, then rasterisation up
    // to the overlay's mark, then the overlay.
    const int sceneEnd = FRAME_MARK_SCENE_END;
    const int tlEnd =
        has[FRAME_MARK_TRANSFORM_DONE] ? FRAME_MARK_TRANSFORM_DONE : FRAME_MARK_SCENE_START;
    const int rasterEnd = has[FRAME_MARK_OVERLAY_START] ? FRAME_MARK_OVERLAY_START : sceneEnd;
    const double tl = span(FRAME_MARK_SCENE_START, tlEnd);
    const double raster = span(tlEnd, rasterEnd);
    const double overlay = span(rasterEnd, sceneEnd);
    const double present = span(FRAME_MARK_PRESENT_START, FRAME_MARK_PRESENT_END);
    const double total = Ms(m[FRAME_MARK_FRAME_START], end);
    std::fprintf(Stats.file, "%d,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f\n", frameNumber, tl, clear, raster,
                 overlay, present, total);
    const size_t bin = std::min(kBins - 1, size_t(total * 1000.0));
    ++Stats.histogram[bin];
    if (Stats.frames == 0)
        Stats.first = m[FRAME_MARK_FRAME_START];
    Stats.last = end;
    ++Stats.frames;
}
