#include "tools/texgen/env_map.h"

#include <algorithm>
#include <cmath>

namespace texgen {

namespace {

struct Rgb {
    double r = 0, g = 0, b = 0;
};
Rgb operator+(Rgb a, Rgb b) {
    return {a.r + b.r, a.g + b.g, a.b + b.b};
}
Rgb operator*(Rgb a, double k) {
    return {a.r * k, a.g * k, a.b * k};
}
Rgb Mix(Rgb a, Rgb b, double t) {
    return a * (1.0 - t) + b * t;
}

double Clamp01(double x) {
    return x < 0 ? 0 : x > 1 ? 1 : x;
}
double Smooth(double e0, double e1, double x) {
    double t = Clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// Integer hash of a lattice point to [0, 1).
double Hash(int x, int y, int seed) {
    uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^
                 static_cast<uint32_t>(seed) * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return (h & 0xFFFFFF) / 16777216.0;
}

double Fade(double t) {
    return t * t * t * (t * (t * 6 - 15) + 10);
}

// Value noise on a lattice that repeats every `period` cells in x.
double Noise(double x, double y, int period, int seed) {
    double fx = std::floor(x), fy = std::floor(y);
    int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    double tx = Fade(x - fx), ty = Fade(y - fy);
    auto at = [&](int cx, int cy) {
        int wx = ((cx % period) + period) % period;
        return Hash(wx, cy, seed);
    };
    double a = at(ix, iy), b = at(ix + 1, iy), c = at(ix, iy + 1), d = at(ix + 1, iy + 1);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Fractal sum of octaves; u in [0, 1) wraps, `cells` lattice cells across.
double Fbm(double u, double y, int cells, int octaves, int seed) {
    double sum = 0, amp = 0.5, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        int period = cells << o;
        sum += amp * Noise(u * period, y * (1 << o), period, seed + 17 * o);
        norm += amp;
        amp *= 0.5;
    }
    return sum / norm;
}

// Distance across the width from the sun's column, wrapped.
double SunDx(int x) {
    int d = std::abs(x - kSunX);
    return std::min(d, kMapSize - d);
}

Rgb SkyGradient(double y) {
    // Stops from the top of the sky (t = 0) to the horizon (t = 1).
    static const double kT[] = {0.0, 0.40, 0.72, 0.90, 1.0};
    static const Rgb kC[] = {
        {22, 12, 30}, {78, 34, 52}, {186, 82, 48}, {250, 160, 84}, {255, 214, 146}};
    double t = Clamp01(y / kHorizonRow);
    for (int i = 0; i < 4; ++i)
        if (t <= kT[i + 1])
            return Mix(kC[i], kC[i + 1], Smooth(0, 1, (t - kT[i]) / (kT[i + 1] - kT[i])));
    return kC[4];
}

// The sun's light in the sky: the disc, its halo and the wide band of glow
// along the horizon.
double SunGlow(double dx, double dy) {
    double r = std::sqrt(dx * dx + dy * dy);
    double halo = std::exp(-r / 16.0) * 0.9;
    double wide = std::exp(-(dx / 80.0) * (dx / 80.0) - (dy / 16.0) * (dy / 16.0)) * 0.55;
    return halo + wide;
}

Rgb Sky(int x, double y, bool clouds) {
    double u = x / static_cast<double>(kMapSize);
    double dx = SunDx(x), dy = y - kSunY;
    double glow = SunGlow(dx, dy);
    Rgb c = SkyGradient(y) + Rgb{255, 196, 120} * (glow * 0.85);
    double r = std::sqrt(dx * dx + dy * dy);
    c = Mix(c, Rgb{255, 250, 228} * 1.6, Smooth(8.5, 6.5, r));
    if (!clouds)
        return c;
    // Long horizontal streaks of cloud, thinning toward the horizon and the top.
    double n = Fbm(u, y / 11.0, 5, 5, 7);
    double region = Smooth(2, 18, y) * Smooth(kHorizonRow - 6, kHorizonRow - 26, y);
    double cover = Smooth(0.46, 0.66, n) * region;
    if (cover <= 0)
        return c;
    // Clouds are lit from below by the low sun: bright and warm near it,
    // dusky violet away from it.
    double lit = Clamp01(glow * 1.3 + std::pow(y / kHorizonRow, 3.0) * 0.45);
    double rim = Smooth(0.46, 0.52, n) - Smooth(0.54, 0.66, n) * 0.6; // brighter edges
    Rgb cloud =
        Mix(Rgb{58, 30, 48}, Rgb{255, 150, 84}, lit) + Rgb{255, 190, 120} * (rim * lit * 0.4);
    return Mix(c, cloud, cover * 0.9);
}

// Height in rows of the far hills standing on the horizon at column x; none
// near the sun so the brightest part of the horizon stays open.
double HillHeight(int x) {
    double u = x / static_cast<double>(kMapSize);
    double h = Fbm(u, 3.5, 6, 4, 31) * 22.0 - 9.0;
    return std::max(0.0, h) * Smooth(22, 60, SunDx(x));
}

// One glint of sunlight on a wave: a short horizontal streak with soft ends.
struct Glint {
    double x, y;       // centre, in pixels
    double halfLength; // along the row
    double halfHeight; // across it
    double strength;
};

// The glints on the sea, scattered deterministically: denser and brighter in
// the sun's column, longer and thicker toward the viewer (the bottom).
std::vector<Glint> Glints() {
    std::vector<Glint> out;
    const double seaRows = kMapSize - kHorizonRow;
    for (int i = 0; out.size() < 900 && i < 20000; ++i) {
        // Rows spaced so that glints crowd toward the horizon.
        const double d = std::pow(Hash(i, 1, 211), 1.6);
        const double x = Hash(i, 2, 211) * kMapSize;
        const double dx = SunDx(static_cast<int>(x));
        const double column = std::exp(-std::pow(dx / (14.0 + 70.0 * d), 2.0));
        const double keep = 0.25 + 0.75 * column;
        if (Hash(i, 3, 211) > keep)
            continue;
        Glint g;
        g.x = x;
        g.y = kHorizonRow + 1.5 + d * (seaRows - 2.0);
        g.halfLength = (2.0 + 14.0 * d) * (0.5 + Hash(i, 4, 211)) * (1.6 - 0.8 * column);
        g.halfHeight = 0.35 + 1.3 * d;
        g.strength = (0.45 + 0.55 * Hash(i, 5, 211)) * (0.35 + 0.65 * column);
        out.push_back(g);
    }
    return out;
}

// Sum of the glints' light at pixel (x, y), wrapping across the width.
double GlintLight(const std::vector<Glint>& glints, int x, int y) {
    double sum = 0.0;
    for (const Glint& g : glints) {
        const double dy = (y + 0.5 - g.y) / g.halfHeight;
        if (dy * dy > 9.0)
            continue;
        double dx = std::fabs(x + 0.5 - g.x);
        dx = std::min(dx, kMapSize - dx) / g.halfLength;
        if (dx > 1.0)
            continue;
        sum += g.strength * std::exp(-dy * dy) * (1.0 - dx * dx) * (1.0 - dx * dx);
    }
    return sum;
}

// The sea below the horizon, seen from a low eye. Just below the horizon the
// water mirrors its glow; further down it is deep violet, crossed by the sun's
// glints, until a crisp, wavering edge opens onto a lane of calm water that
// mirrors the sky in vivid gold; below that lane the sea falls to near black.
// The sun's glitter path runs down the middle as a band of pale gold with
// crisp glints.
//
// Most of the model's surface reflects this part of the picture, the surfaces
// that face the light (the upper ones) reflecting the calm lane. The contrast
// between the lane and the deep water, with the crisp edge between them, is
// what makes broad surfaces read as polished metal; the path and the edge
// slide across them as the model turns.
Rgb Sea(const std::vector<Glint>& glints, int x, int y) {
    const double u = x / static_cast<double>(kMapSize);
    const double d = (y - kHorizonRow + 0.5) / (kMapSize - kHorizonRow); // 0 horizon, 1 bottom
    const double dx = SunDx(x);
    const double w = 12.0 * std::log(d + 0.04);
    const double swell = Fbm(u, w * 0.3, 2, 2, 61);
    const double toSun = std::exp(-std::pow(dx / 70.0, 2.0));
    // Far water: the horizon's glow, then deep violet.
    Rgb c = Mix(Rgb{255, 176, 110}, Rgb{64, 44, 96}, Smooth(0.0, 0.1, d));
    c = Mix(c, Rgb{40, 28, 70}, Smooth(0.1, 0.4, d));
    // A narrow, distant calm lane.
    const double farRow = 131.0 + 4.0 * (Fbm(u, 4.5, 3, 2, 83) - 0.5);
    const double farHalf = 2.6 + 1.6 * Fbm(u, 5.5, 4, 2, 89);
    const double farLane = Smooth(farHalf + 1.0, farHalf - 1.0, std::fabs(y + 0.5 - farRow));
    c = Mix(c, Mix(Rgb{255, 128, 60}, Rgb{255, 200, 130}, toSun) * 0.9, farLane);
    // The calm lane between two wavering edges.
    const double top = 153.0 + 7.0 * (Fbm(u, 1.5, 3, 2, 73) - 0.5);
    const double bottom = 216.0 + 6.0 * (Fbm(u, 2.5, 3, 2, 79) - 0.5);
    const double lane =
        Smooth(top - 1.0, top + 1.0, y + 0.5) * Smooth(bottom + 2.0, bottom - 2.0, y + 0.5);
    const double across = Smooth(top, bottom, y + 0.5);
    Rgb calm = Mix(Rgb{250, 118, 50}, Rgb{255, 166, 80}, Smooth(0.0, 0.35, across));
    calm = Mix(calm, Rgb{255, 208, 144}, 0.55 * toSun) * (1.0 - 0.3 * Smooth(0.5, 1.0, across));
    c = Mix(c, calm, lane);
    // Below the lane, the sea falls to near black.
    const Rgb deep = Mix(Rgb{30, 12, 26}, Rgb{3, 2, 3}, Smooth(0.78, 0.96, d));
    c = Mix(c, deep, Smooth(bottom - 2.0, bottom + 2.0, y + 0.5));
    c = c * (0.85 + 0.3 * swell);
    // The glitter path, its edges wavering with the waves.
    const double half = (14.0 + 48.0 * d) * (0.85 + 0.3 * Fbm(u, w * 0.8, 4, 2, 69));
    const double path = Smooth(half, half * 0.55, dx);
    const double fade = Smooth(0.92, 0.5, d);
    c = Mix(c, Rgb{255, 222, 166} * (0.85 + 0.3 * swell), path * fade * 0.85);
    const double g = GlintLight(glints, x, y) * fade * (0.5 + 0.5 * path);
    c = c + Rgb{255, 240, 210} * (0.75 * g);
    // Nothing on the water outshines the sun itself.
    const double brightest = std::max({c.r, c.g, c.b});
    return brightest > 236.0 ? c * (236.0 / brightest) : c;
}

double SoftClip(double v) {
    return v < 205 ? v : 205 + 50 * (1 - std::exp(-(v - 205) / 50));
}

} // namespace

std::vector<uint32_t> EnvironmentMap() {
    std::vector<uint32_t> out(kMapSize * kMapSize);
    const std::vector<Glint> glints = Glints();
    for (int y = 0; y < kMapSize; ++y) {
        for (int x = 0; x < kMapSize; ++x) {
            double dx = SunDx(x);
            Rgb c;
            if (y < kHorizonRow) {
                c = Sky(x, y, true);
                double hill = HillHeight(x);
                double top = kHorizonRow - hill;
                if (hill > 0 && y + 1 > top) {
                    // Hazy silhouettes, lighter near the sun's side.
                    double cover = Clamp01(y + 1 - top);
                    Rgb land = Mix(Rgb{46, 22, 28}, Rgb{120, 58, 44}, SunGlow(dx, 6) * 0.6);
                    c = Mix(c, land, cover);
                }
            } else {
                c = Sea(glints, x, y);
            }
            // The bright line where sea meets sky.
            double line = std::exp(-std::pow((y - (kHorizonRow - 0.5)) / 1.1, 2.0));
            if (HillHeight(x) < 0.5)
                c = c + Rgb{255, 205, 140} * (line * (0.25 + 0.6 * SunGlow(dx, 0)));
            // Soft grain.
            double grain = (Hash(x, y, 97) - 0.5) * 6.0;
            auto channel = [&](double v) {
                return static_cast<uint32_t>(
                    std::lround(std::clamp(SoftClip(v + grain), 0.0, 255.0)));
            };
            out[static_cast<size_t>(y) * kMapSize + x] =
                (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
        }
    }
    return out;
}

} // namespace texgen
