// icongen: writes the program's emblem ICO_QXL (resources/ico_qxl.ico): a glossy
// ball holding the demo's own sunset (the environment map around its sun), at
// 16 x 16, 32 x 32 and 48 x 48, 32 bits per pixel with alpha plus the 1-bit mask.
//   icongen OUTPUT.ico [PREVIEW_DIR]
// The two larger sizes are rendered (4 x 4 samples per pixel); the 16 x 16 one
// is drawn pixel by pixel so it stays crisp: a clear outline, the horizon and
// the sun each on whole pixels.
#include "platform/image/bmp_writer.h"
#include "tools/texgen/env_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Image {
    int size = 0;
    std::vector<uint32_t> argb; // top-down, 0xAARRGGBB (not premultiplied)
};

// ---- 16 x 16, by hand ------------------------------------------------------

// Each letter is one colour; '.' is transparent.
const char* const kSmall[16] = {
    ".....kkkkkk.....", //
    "...kkppppppkk...", //
    "..kppHpppppppk..", //
    ".kpHHpmmmmmmppk.", //
    ".kpHmmmmmmmmmpk.", //
    "kpmmooooooooommk", //
    "kmooooyyyyoooomk", //
    "koyyyyywwyyyyyok", //
    "khhhhhhwwhhhhhhk", //
    "kssssssggssssssk", //
    "kdssssgsgsssssdk", //
    ".kddsssggssssdk.", //
    ".kdddddsgddddk..", //
    "..kdddddddddk...", //
    "...kkddddddkk...", //
    ".....kkkkkk.....", //
};

uint32_t SmallColour(char c) {
    switch (c) {
    case 'k':
        return 0xFF1E1018; // outline
    case 'p':
        return 0xFF4A2440; // dusk sky at the top
    case 'm':
        return 0xFF8C3C48; // mauve
    case 'o':
        return 0xFFE07434; // orange
    case 'y':
        return 0xFFFFBE5C; // glow around the sun
    case 'w':
        return 0xFFFFF8E0; // the sun
    case 'h':
        return 0xFFFFD490; // horizon line
    case 's':
        return 0xFF5A281E; // sea
    case 'g':
        return 0xFFD2884A; // glitter on the water
    case 'd':
        return 0xFF2A1412; // deep water
    case 'H':
        return 0xFFFFFFFF; // highlight on the chrome
    default:
        return 0;
    }
}

Image SmallIcon() {
    Image img{16, std::vector<uint32_t>(256)};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            img.argb[y * 16 + x] = SmallColour(kSmall[y][x]);
    return img;
}

// ---- rendered sizes --------------------------------------------------------

struct Rgb {
    double r, g, b;
};

Rgb Sample(const std::vector<uint32_t>& map, double u, double v) {
    const int n = texgen::kMapSize;
    double fx = u * n - 0.5, fy = std::clamp(v * n - 0.5, 0.0, n - 1.0);
    int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    double tx = fx - x0, ty = fy - y0;
    auto at = [&](int x, int y) {
        x = ((x % n) + n) % n;
        y = std::clamp(y, 0, n - 1);
        uint32_t p = map[static_cast<size_t>(y) * n + x];
        return Rgb{double((p >> 16) & 255), double((p >> 8) & 255), double(p & 255)};
    };
    Rgb a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
    auto lerp = [](Rgb p, Rgb q, double t) {
        return Rgb{p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t};
    };
    return lerp(lerp(a, b, tx), lerp(c, d, tx), ty);
}

Image RenderedIcon(int size, const std::vector<uint32_t>& map) {
    Image img{size, std::vector<uint32_t>(static_cast<size_t>(size) * size)};
    const double radius = size / 2.0 - 0.5; // half a pixel of margin
    const double outline = size >= 48 ? 1.6 : 1.2;
    const int ss = 4;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double r = 0, g = 0, b = 0, cover = 0;
            for (int sy = 0; sy < ss; ++sy) {
                for (int sx = 0; sx < ss; ++sx) {
                    double px = (x + (sx + 0.5) / ss - size / 2.0);
                    double py = (y + (sy + 0.5) / ss - size / 2.0);
                    double dist = std::sqrt(px * px + py * py);
                    if (dist > radius)
                        continue;
                    cover += 1;
                    if (dist > radius - outline) { // the dark rim
                        r += 30, g += 16, b += 24;
                        continue;
                    }
                    // The ball shows the sunset around the sun, a little
                    // magnified toward the middle as through a glass ball.
                    double nx = px / radius, ny = py / radius;
                    double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
                    double bulge = 0.8 + 0.2 * (1 - nz);
                    double u = 0.5 + nx * bulge * 0.24;
                    double v = (texgen::kSunY + 12.0) / texgen::kMapSize + ny * bulge * 0.30;
                    Rgb c = Sample(map, u, v);
                    // Glossy: darker toward the rim and the deep water,
                    // and a window-light highlight at the upper left.
                    double edge =
                        (0.35 + 0.65 * std::pow(nz, 0.7)) * (1 - 0.55 * std::max(0.0, ny));
                    double hx = nx + 0.42, hy = ny + 0.5;
                    double spec = std::exp(-(hx * hx + hy * hy) / 0.018) * 210;
                    r += std::min(255.0, c.r * edge + spec);
                    g += std::min(255.0, c.g * edge + spec);
                    b += std::min(255.0, c.b * edge + spec);
                }
            }
            if (cover == 0)
                continue;
            auto ch = [&](double v) {
                return static_cast<uint32_t>(std::lround(std::clamp(v / cover, 0.0, 255.0)));
            };
            uint32_t a = static_cast<uint32_t>(std::lround(255.0 * cover / (ss * ss)));
            img.argb[static_cast<size_t>(y) * size + x] =
                (a << 24) | (ch(r) << 16) | (ch(g) << 8) | ch(b);
        }
    }
    return img;
}

// ---- files -----------------------------------------------------------------

void Put16(std::vector<uint8_t>& f, uint32_t v) {
    f.push_back(v & 0xFF);
    f.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& f, uint32_t v) {
    Put16(f, v & 0xFFFF);
    Put16(f, v >> 16);
}

// One icon image: a 40-byte header with the height doubled, 32-bit BGRA rows
// bottom-up, then the AND mask (set = transparent), rows padded to 4 bytes.
std::vector<uint8_t> IconDib(const Image& img) {
    const int n = img.size;
    std::vector<uint8_t> d;
    uint32_t maskStride = ((n + 31) / 32) * 4;
    Put32(d, 40);
    Put32(d, n);
    Put32(d, 2 * n);
    Put16(d, 1);
    Put16(d, 32);
    Put32(d, 0);
    Put32(d, n * n * 4 + maskStride * n);
    Put32(d, 0);
    Put32(d, 0);
    Put32(d, 0);
    Put32(d, 0);
    for (int y = n - 1; y >= 0; --y)
        for (int x = 0; x < n; ++x)
            Put32(d, img.argb[y * n + x]);
    for (int y = n - 1; y >= 0; --y) {
        std::vector<uint8_t> row(maskStride, 0);
        for (int x = 0; x < n; ++x)
            if ((img.argb[y * n + x] >> 24) == 0)
                row[x / 8] |= 0x80 >> (x % 8);
        d.insert(d.end(), row.begin(), row.end());
    }
    return d;
}

std::vector<uint8_t> IcoFile(const std::vector<Image>& images) {
    std::vector<uint8_t> f;
    Put16(f, 0);
    Put16(f, 1); // icon
    Put16(f, static_cast<uint32_t>(images.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    std::vector<std::vector<uint8_t>> dibs;
    for (const Image& img : images) {
        dibs.push_back(IconDib(img));
        f.push_back(static_cast<uint8_t>(img.size));
        f.push_back(static_cast<uint8_t>(img.size));
        f.push_back(0); // colour count (0: more than 256)
        f.push_back(0);
        Put16(f, 1);  // planes
        Put16(f, 32); // bits per pixel
        Put32(f, static_cast<uint32_t>(dibs.back().size()));
        Put32(f, offset);
        offset += static_cast<uint32_t>(dibs.back().size());
    }
    for (const auto& d : dibs)
        f.insert(f.end(), d.begin(), d.end());
    return f;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string error;
    return !bytes.empty() && platform::image::WriteWholeFile(path, bytes, error);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: icongen OUTPUT.ico [PREVIEW_DIR]\n");
        return 2;
    }
    std::vector<uint32_t> map = texgen::EnvironmentMap();
    std::vector<Image> images = {SmallIcon(), RenderedIcon(32, map), RenderedIcon(48, map)};
    if (!Write(argv[1], IcoFile(images))) {
        std::fprintf(stderr, "icongen: cannot write %s\n", argv[1]);
        return 1;
    }
    // Optional previews: each size as a 32-bit BMP with alpha, for viewing.
    if (argc == 3) {
        for (const Image& img : images) {
            const uint32_t size = static_cast<uint32_t>(img.size);
            std::string path =
                std::string(argv[2]) + "/ico_qxl_" + std::to_string(img.size) + ".bmp";
            if (!Write(path, platform::image::EncodeBmp(size, size, 32, img.argb))) {
                std::fprintf(stderr, "icongen: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
