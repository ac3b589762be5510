// The emblem: a ring holding a V, flanked by swept wings of horizontal bars,
// a setting sun with its streaks. It is drawn across the four emblem glyphs,
// whose boxes touch in the atlas, so the four side by side show one mark.
#include "tools/fontgen/render.h"

#include <algorithm>
#include <cmath>

namespace fontgen {

namespace {

double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// The mark in units of its height: y from 0 (top) to 1, x from 0 to `span`.
struct EmblemShape {
    double span;
    int bars; // wing bars each side

    bool Inside(double x, double y) const {
        const double cx = span / 2;
        const double dx = std::fabs(x - cx), dy = y - 0.5;
        const double r = std::hypot(dx, dy);

        // The ring and the V it holds.
        constexpr double kOuter = 0.47, kInner = 0.36;
        if (r <= kOuter && r >= kInner)
            return true;
        constexpr double kStroke = 0.075;
        if (DistanceToSegment(dx, y, 0.0, 0.72, 0.2, 0.25) <= kStroke && r < kInner)
            return true;

        // The wings: bars that keep a constant gap from the ring and end on a
        // slanted line, the lower bars shorter, so the wings sweep back.
        constexpr double kGap = 0.09;
        const double tip = cx - 0.04;
        const double first = bars == 3 ? 0.27 : 0.34;
        const double pitch = bars == 3 ? 0.23 : 0.32;
        const double half = bars == 3 ? 0.075 : 0.1;
        for (int k = 0; k < bars; ++k) {
            const double centre = first + k * pitch;
            if (std::fabs(y - centre) > half)
                continue;
            const double start = kOuter + kGap;
            const double inner = std::sqrt(std::max(0.0, start * start - dy * dy));
            const double length = tip - start;
            const double end = tip - 0.5 * length * (y - first) / (pitch * (bars - 1));
            if (dx >= inner && dx <= end)
                return true;
        }
        return false;
    }
};

} // namespace

Image DrawEmblem(int width, int height, double screenHeight) {
    // A texel is one unit across and screenHeight / height units down on
    // screen; the shape is laid out in screen units scaled by screenHeight.
    const double texelHeight = screenHeight / height;
    const EmblemShape shape{width / screenHeight, screenHeight >= 20 ? 3 : 2};
    constexpr int kSamples = 8; // per texel, each way
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * height, 0);
    for (int ty = 0; ty < height; ++ty) {
        for (int tx = 0; tx < width; ++tx) {
            int hits = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = (tx + (sx + 0.5) / kSamples) / screenHeight;
                    const double y = (ty + (sy + 0.5) / kSamples) * texelHeight / screenHeight;
                    hits += shape.Inside(x, y) ? 1 : 0;
                }
            }
            image.at(tx, ty) = static_cast<uint8_t>((hits * 255 + kSamples * kSamples / 2) /
                                                    (kSamples * kSamples));
        }
    }
    return image;
}

} // namespace fontgen
