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
        {22, 12, 30}, {78, 34, 52}, {176, 76, 46}, {236, 134, 64}, {255, 184, 100}};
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
    c = Mix(c, Rgb{255, 250, 228} * 1.25, Smooth(8.5, 6.5, r));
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

double SoftClip(double v) {
    return v < 205 ? v : 205 + 50 * (1 - std::exp(-(v - 205) / 50));
}

} // namespace

std::vector<uint32_t> EnvironmentMap() {
    std::vector<uint32_t> out(kMapSize * kMapSize);
    const double seaRows = kMapSize - kHorizonRow;
    for (int y = 0; y < kMapSize; ++y) {
        for (int x = 0; x < kMapSize; ++x) {
            double u = x / static_cast<double>(kMapSize);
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
                double d = (y - kHorizonRow + 0.5) / seaRows; // 0 at the horizon, 1 at the bottom
                // The sky mirrored in rippled water, fading with depth.
                double ripple = Fbm(u, y * 0.55 / (0.25 + d), 24, 3, 53);
                double mirrorY = kHorizonRow - (y - kHorizonRow) * 0.7 - 1;
                Rgb reflected = Sky(x, std::max(mirrorY, 0.0), false);
                double reflectance = 0.62 * std::pow(1 - d, 1.3) * (0.75 + 0.5 * ripple);
                c = Rgb{34, 16, 16} + reflected * reflectance;
                // The sun's glitter path, widening toward the viewer.
                double width = 5 + 60 * d;
                double path = std::exp(-(dx / width) * (dx / width));
                double sparkle = Smooth(0.42, 0.78, ripple);
                c = c + Rgb{255, 200, 120} * (path * sparkle * 1.1 * std::pow(1 - d, 1.4));
                c = c * std::pow(1 - d, 1.5) + Rgb{4, 2, 3};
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

std::vector<uint8_t> EncodeBmp24(int width, int height, const std::vector<uint32_t>& pixels) {
    uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    uint32_t imageSize = stride * static_cast<uint32_t>(height);
    std::vector<uint8_t> f;
    auto put16 = [&](uint32_t v) {
        f.push_back(v & 0xFF);
        f.push_back((v >> 8) & 0xFF);
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    f.push_back('B');
    f.push_back('M');
    put32(14 + 40 + imageSize);
    put32(0);
    put32(14 + 40);
    put32(40);
    put32(static_cast<uint32_t>(width));
    put32(static_cast<uint32_t>(height));
    put16(1);
    put16(24);
    put32(0); // BI_RGB
    put32(imageSize);
    put32(2835); // 72 dpi
    put32(2835);
    put32(0);
    put32(0);
    for (int row = height - 1; row >= 0; --row) {
        size_t start = f.size();
        for (int x = 0; x < width; ++x) {
            uint32_t p = pixels[static_cast<size_t>(row) * width + x];
            f.push_back(p & 0xFF);
            f.push_back((p >> 8) & 0xFF);
            f.push_back((p >> 16) & 0xFF);
        }
        f.resize(start + stride, 0);
    }
    return f;
}

} // namespace texgen
