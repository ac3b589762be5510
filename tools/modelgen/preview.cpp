// Preview frames of the model, computed exactly as the scene computes them
// (TransformVertices, EnvironmentMapVertices and LightVertices with the scene's
// camera and light) and drawn through the platform's reference rasteriser with
// the scene's device states: Z-buffer, counter-clockwise culling, the
// environment map modulated by the diffuse colour with linear filtering, and
// the specular colour added. One draw per strip, meshes 12 down to 0.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "geometry/matrix.h"
#include "geometry/vertex_pipeline.h"
#include "platform/image/bmp_reader.h"
#include "platform/raster/raster.h"
#include "scene/data/scene_data.h"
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

// The environment map as the device samples it: the program's bitmap when it
// can be read (top row of the picture at v = 0), else the stand-in above.
std::vector<uint32_t> LoadEnvironment(const std::string& path, uint32_t& width, uint32_t& height) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    platform::image::Dib dib;
    std::string error;
    std::vector<uint32_t> texels;
    if (!data.empty() && platform::image::ReadBmpFile(data.data(), data.size(), dib, error)) {
        width = uint32_t(dib.width);
        height = uint32_t(dib.height);
        for (int32_t y = 0; y < dib.height; ++y) {
            for (int32_t x = 0; x < dib.width; ++x) {
                texels.push_back(dib.PixelArgb(x, y) | 0xFF000000u);
            }
        }
        return texels;
    }
    std::fprintf(stderr, "modelgen: %s not read (%s); using a stand-in environment\n", path.c_str(),
                 error.empty() ? "no data" : error.c_str());
    const std::vector<float> tex = MakeEnvironment();
    width = height = TexSize;
    for (size_t i = 0; i < tex.size(); i += 3) {
        uint32_t argb = 0xFF000000u;
        for (int c = 0; c < 3; ++c) {
            argb |= uint32_t(std::lround(std::clamp(tex[i + size_t(c)], 0.0f, 1.0f) * 255.0f))
                    << (16 - 8 * c);
        }
        texels.push_back(argb);
    }
    return texels;
}

struct Frame {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(Width * Height, 0u);
    std::vector<uint32_t> depth = std::vector<uint32_t>(Width * Height, 0u);
};

bool WriteBmp(const std::string& path, const Frame& frame) {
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
            const uint32_t p = frame.pixels[size_t(y * Width + x)];
            row[size_t(3 * x + 0)] = uint8_t(p);
            row[size_t(3 * x + 1)] = uint8_t(p >> 8);
            row[size_t(3 * x + 2)] = uint8_t(p >> 16);
        }
        std::fwrite(row.data(), 1, rowBytes, f);
    }
    return std::fclose(f) == 0;
}

} // namespace

bool WritePreview(const std::vector<Mesh>& meshes, const std::string& dir,
                  const std::string& environmentPath) {
    uint32_t texWidth = 0, texHeight = 0;
    const std::vector<uint32_t> texels = LoadEnvironment(environmentPath, texWidth, texHeight);
    raster::TextureImage environment;
    raster::TextureSource source;
    source.bits = texels.data();
    source.pitch = int32_t(texWidth * 4);
    source.width = texWidth;
    source.height = texHeight;
    source.format = raster::TexelFormat::X8R8G8B8;
    if (!environment.Decode(source)) {
        std::fprintf(stderr, "modelgen: environment map not usable\n");
        return false;
    }
    const std::unique_ptr<raster::Rasteriser> device = raster::CreateReferenceRasteriser();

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
        Frame frame;
        raster::DrawCall call;
        call.target = {frame.pixels.data(), Width * 4, Width, Height,
                       raster::TargetFormat::X8R8G8B8};
        call.depth.bits = frame.depth.data();
        call.depth.pitch = Width * 4;
        call.depth.width = Width;
        call.depth.height = Height;
        call.depth.bytesPerPixel = 4;
        call.depth.zMask = 0xFFFFFFFFu;
        call.viewport = {0, 0, Width, Height};
        call.states.zEnable = 1;
        call.states.specularEnable = 1;
        call.states.ditherEnable = 1;
        call.stages[0].magFilter = raster::filter::Linear;
        call.stages[0].minFilter = raster::filter::Linear;
        call.textures[0] = &environment;
        call.primitive = raster::Primitive::TriangleStrip;
        raster::ClearTarget(call.target, {0, 0, Width, Height}, 0u);
        raster::ClearDepth(call.depth, {0, 0, Width, Height}, 1.0f);

        Matrix world;
        MatrixIdentity(world);
        MatrixRotateXYZ(world, view.rock, view.spin, 0.0f);
        for (size_t i = meshes.size(); i-- > 0;) {
            const Mesh& m = meshes[i];
            const uint32_t count = uint32_t(m.positions.size() / 3);
            std::vector<TLVertex> vertices(
                count, TLVertex{0, 0, 0, 0, SceneInitialVertexDiffuse, 0, 0, 0});
            EnvironmentMapVertices(world, count, m.normals.data(), vertices.data(), SceneEye,
                                   SceneTarget, SceneRoll);
            TransformVertices(world, count, m.positions.data(), vertices.data(), Width, Height,
                              SceneEye, SceneTarget, SceneRoll, SceneNear, SceneFar, SceneFovH,
                              SceneFovV);
            LightVertices(world, count, m.normals.data(), m.positions.data(), vertices.data(),
                          SceneLightDirection, SceneEye, SceneDiffuseColour, SceneSpecularColour,
                          SceneSpecularPower);
            std::vector<raster::Vertex> deviceVertices(count);
            static_assert(sizeof(raster::Vertex) == sizeof(TLVertex));
            std::memcpy(deviceVertices.data(), vertices.data(), count * sizeof(TLVertex));
            call.vertices = deviceVertices.data();
            call.vertexCount = count;
            size_t offset = 0;
            for (uint16_t length : m.stripLengths) {
                call.indices = &m.stripIndices[offset];
                call.indexCount = uint32_t(length) + 2;
                const raster::DrawResult result = device->Draw(call);
                if (result != raster::DrawResult::Ok) {
                    std::fprintf(stderr, "modelgen: strip draw failed: %s\n",
                                 raster::ToString(result));
                    return false;
                }
                offset += size_t(length) + 2;
            }
        }
        device->Flush();
        if (!WriteBmp(dir + "/preview_" + view.name + ".bmp", frame)) {
            return false;
        }
    }
    return true;
}

} // namespace modelgen
