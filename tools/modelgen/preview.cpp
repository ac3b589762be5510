// Preview frames of the model, computed exactly as the scene computes them
// (TransformVertices, EnvironmentMapVertices and LightVertices with the scene's
// camera and light) and drawn by a small z-buffered rasteriser: triangle strips
// with counter-clockwise triangles culled, perspective-correct texture
// coordinates on a procedural warm environment map, Gouraud diffuse colour and
// the specular colour added on top.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "geometry/matrix.h"
#include "geometry/vertex_pipeline.h"
#include "scene/scene_data.h"
#include "tools/modelgen/model.h"

namespace modelgen {

namespace {

constexpr int Width = 640;
constexpr int Height = 480;
constexpr int TexSize = 256;

// A stand-in environment: warm, brightest in a band a third of the way down
// with a bright spot in its middle, darker above, much darker below.
std::vector<float> MakeEnvironment() {
    std::vector<float> tex(TexSize * TexSize * 3);
    for (int j = 0; j < TexSize; ++j) {
        const double v = (j + 0.5) / TexSize;
        for (int i = 0; i < TexSize; ++i) {
            const double u = (i + 0.5) / TexSize;
            const double band = std::exp(-std::pow((v - 0.33) / 0.09, 2.0));
            const double base =
                v < 0.33 ? 0.45 + 0.3 * v / 0.33 : 0.2 + 0.55 * std::pow(1.0 - v, 1.5);
            const double spot =
                std::exp(-((u - 0.5) * (u - 0.5) + (v - 0.33) * (v - 0.33)) / 0.004);
            // A few soft vertical streaks so that the reflections show motion.
            const double streak = 0.08 * std::sin(u * 2 * 3.14159265 * 5.0);
            const double b = std::clamp(base + 0.7 * band + streak * band, 0.0, 1.2);
            float* t = &tex[size_t(3 * (j * TexSize + i))];
            t[0] = float(std::min(1.0, b * 1.0 + spot));
            t[1] = float(std::min(1.0, b * 0.78 + spot));
            t[2] = float(std::min(1.0, b * 0.52 + spot));
        }
    }
    return tex;
}

void Sample(const std::vector<float>& tex, float u, float v, float out[3]) {
    // Bilinear, wrapping, texel centres at (i + 0.5) / size.
    const float x = u * TexSize - 0.5f, y = v * TexSize - 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float ax = x - fx, ay = y - fy;
    const int x0 = int(fx), y0 = int(fy);
    for (int c = 0; c < 3; ++c) {
        out[c] = 0.0f;
    }
    for (int k = 0; k < 4; ++k) {
        const int xi = ((x0 + (k & 1)) % TexSize + TexSize) % TexSize;
        const int yi = ((y0 + (k >> 1)) % TexSize + TexSize) % TexSize;
        const float w = ((k & 1) ? ax : 1 - ax) * ((k >> 1) ? ay : 1 - ay);
        for (int c = 0; c < 3; ++c) {
            out[c] += w * tex[size_t(3 * (yi * TexSize + xi) + c)];
        }
    }
}

struct Target {
    std::vector<float> rgb = std::vector<float>(Width * Height * 3, 0.0f);
    std::vector<float> depth = std::vector<float>(Width * Height, 1.0f);
};

void DrawTriangle(Target& target, const std::vector<float>& tex, const TLVertex& a,
                  const TLVertex& b, const TLVertex& c) {
    const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (!(area > 0.0f)) {
        return; // counter-clockwise on screen (a back face) or no area
    }
    const int x0 = std::max(0, int(std::ceil(std::min({a.x, b.x, c.x}))));
    const int x1 = std::min(Width - 1, int(std::floor(std::max({a.x, b.x, c.x}))));
    const int y0 = std::max(0, int(std::ceil(std::min({a.y, b.y, c.y}))));
    const int y1 = std::min(Height - 1, int(std::floor(std::max({a.y, b.y, c.y}))));
    const TLVertex* v[3] = {&a, &b, &c};
    for (int py = y0; py <= y1; ++py) {
        for (int px = x0; px <= x1; ++px) {
            const float fx = float(px), fy = float(py);
            const float w0 = (c.x - b.x) * (fy - b.y) - (fx - b.x) * (c.y - b.y);
            const float w1 = (a.x - c.x) * (fy - c.y) - (fx - c.x) * (a.y - c.y);
            const float w2 = (b.x - a.x) * (fy - a.y) - (fx - a.x) * (b.y - a.y);
            if (w0 < 0 || w1 < 0 || w2 < 0) {
                continue;
            }
            const float l[3] = {w0 / area, w1 / area, w2 / area};
            const float z = l[0] * a.z + l[1] * b.z + l[2] * c.z;
            const size_t p = size_t(py * Width + px);
            if (z > target.depth[p]) {
                continue;
            }
            target.depth[p] = z;
            float rhw = 0, u = 0, vv = 0, diffuse[3] = {0, 0, 0}, specular[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) {
                rhw += l[k] * v[k]->rhw;
                u += l[k] * v[k]->tu * v[k]->rhw;
                vv += l[k] * v[k]->tv * v[k]->rhw;
                for (int ch = 0; ch < 3; ++ch) {
                    diffuse[ch] += l[k] * float((v[k]->diffuse >> (16 - 8 * ch)) & 0xFF) / 255.0f;
                    specular[ch] += l[k] * float((v[k]->specular >> (16 - 8 * ch)) & 0xFF) / 255.0f;
                }
            }
            float texel[3];
            Sample(tex, u / rhw, vv / rhw, texel);
            for (int ch = 0; ch < 3; ++ch) {
                target.rgb[3 * p + size_t(ch)] =
                    std::min(1.0f, texel[ch] * diffuse[ch] + specular[ch]);
            }
        }
    }
}

bool WriteBmp(const std::string& path, const Target& target) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "modelgen: cannot write %s\n", path.c_str());
        return false;
    }
    const uint32_t rowBytes = Width * 3;
    const uint32_t imageBytes = rowBytes * Height;
    uint8_t header[54] = {'B', 'M'};
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            header[at + i] = uint8_t(v >> (8 * i));
        }
    };
    put32(2, 54 + imageBytes);
    put32(10, 54);
    put32(14, 40);
    put32(18, Width);
    put32(22, Height);
    header[26] = 1;
    header[28] = 24;
    put32(34, imageBytes);
    std::fwrite(header, 1, sizeof header, f);
    std::vector<uint8_t> row(rowBytes);
    for (int y = Height - 1; y >= 0; --y) {
        for (int x = 0; x < Width; ++x) {
            const float* p = &target.rgb[size_t(3 * (y * Width + x))];
            row[size_t(3 * x + 0)] = uint8_t(std::lround(p[2] * 255.0f));
            row[size_t(3 * x + 1)] = uint8_t(std::lround(p[1] * 255.0f));
            row[size_t(3 * x + 2)] = uint8_t(std::lround(p[0] * 255.0f));
        }
        std::fwrite(row.data(), 1, rowBytes, f);
    }
    return std::fclose(f) == 0;
}

} // namespace

bool WritePreview(const std::vector<Mesh>& meshes, const std::string& dir) {
    const std::vector<float> tex = MakeEnvironment();
    struct View {
        const char* name;
        float rock, spin;
    };
    const View views[] = {
        {"rear", 0.0f, 0.0f},
        {"side_left", 0.0f, 1.5708f},
        {"front", 0.0f, 3.14159f},
        {"side_right", 0.0f, 4.71239f},
        {"above_quarter", 0.5f, 0.8f},
        {"below_quarter", -0.5f, 2.4f},
        {"demo_3s", 0.5f * std::sin(1.5f), 0.9f},
    };
    for (const View& view : views) {
        Target target;
        Matrix world;
        MatrixIdentity(world);
        MatrixRotateXYZ(world, view.rock, view.spin, 0.0f);
        for (size_t i = meshes.size(); i-- > 0;) {
            const Mesh& m = meshes[i];
            const uint32_t count = uint32_t(m.positions.size() / 3);
            std::vector<TLVertex> vertices(count);
            EnvironmentMapVertices(world, count, m.normals.data(), vertices.data(), SceneEye,
                                   SceneTarget, SceneRoll);
            TransformVertices(world, count, m.positions.data(), vertices.data(), Width, Height,
                              SceneEye, SceneTarget, SceneRoll, SceneNear, SceneFar, SceneFovH,
                              SceneFovV);
            LightVertices(world, count, m.normals.data(), m.positions.data(), vertices.data(),
                          SceneLightDirection, SceneEye, SceneDiffuseColour, SceneSpecularColour,
                          SceneSpecularPower);
            size_t offset = 0;
            for (uint16_t length : m.stripLengths) {
                const uint16_t* s = &m.stripIndices[offset];
                for (uint16_t t = 0; t < length; ++t) {
                    if (t % 2 == 0) {
                        DrawTriangle(target, tex, vertices[s[t]], vertices[s[t + 1]],
                                     vertices[s[t + 2]]);
                    } else {
                        DrawTriangle(target, tex, vertices[s[t + 1]], vertices[s[t]],
                                     vertices[s[t + 2]]);
                    }
                }
                offset += size_t(length) + 2;
            }
        }
        if (!WriteBmp(dir + "/preview_" + view.name + ".bmp", target)) {
            return false;
        }
    }
    return true;
}

} // namespace modelgen
