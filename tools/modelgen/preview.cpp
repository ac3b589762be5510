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
#include "platform/image/bmp_writer.h"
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
    std::string error;
    if (!platform::image::WriteWholeFile(
            path, platform::image::EncodeBmp(Width, Height, 24, frame.pixels), error)) {
        std::fprintf(stderr, "modelgen: %s\n", error.c_str());
        return false;
    }
    return true;
}

// How a frame is shaded: as the scene shades it, or for the coverage report
// either the texel each pixel samples (an image of texel coordinates, point
// sampled, white diffuse, no specular) or the diffuse term alone (a white
// texture, no specular).
enum class Shading { Scene, Texel, Diffuse };

// A texture decoded for the reference rasteriser from 0xAARRGGBB texels.
bool DecodeTexture(const std::vector<uint32_t>& texels, uint32_t width, uint32_t height,
                   raster::TextureImage& image) {
    raster::TextureSource source;
    source.bits = texels.data();
    source.pitch = int32_t(width * 4);
    source.width = width;
    source.height = height;
    source.format = raster::TexelFormat::X8R8G8B8;
    return image.Decode(source);
}

// Draws the model turned by (rock, spin) into a cleared frame, computing its
// vertices exactly as the scene does; meshes 12 down to 0, one draw per strip.
bool DrawModel(raster::Rasteriser& device, const std::vector<Mesh>& meshes, float rock, float spin,
               const raster::TextureImage& texture, Shading shading, Frame& frame) {
    raster::DrawCall call;
    call.target = {frame.pixels.data(), Width * 4, Width, Height, raster::TargetFormat::X8R8G8B8};
    call.depth.bits = frame.depth.data();
    call.depth.pitch = Width * 4;
    call.depth.width = Width;
    call.depth.height = Height;
    call.depth.bytesPerPixel = 4;
    call.depth.zMask = 0xFFFFFFFFu;
    call.viewport = {0, 0, Width, Height};
    call.states.zEnable = 1;
    call.states.specularEnable = shading == Shading::Scene ? 1 : 0;
    call.states.ditherEnable = shading == Shading::Scene ? 1 : 0;
    const uint32_t filter =
        shading == Shading::Texel ? raster::filter::Point : raster::filter::Linear;
    call.stages[0].magFilter = filter;
    call.stages[0].minFilter = filter;
    call.textures[0] = &texture;
    call.primitive = raster::Primitive::TriangleStrip;
    raster::ClearTarget(call.target, {0, 0, Width, Height}, 0u);
    raster::ClearDepth(call.depth, {0, 0, Width, Height}, 1.0f);

    Matrix world;
    MatrixIdentity(world);
    MatrixRotateXYZ(world, rock, spin, 0.0f);
    for (size_t i = meshes.size(); i-- > 0;) {
        const Mesh& m = meshes[i];
        const uint32_t count = uint32_t(m.positions.size() / 3);
        std::vector<TLVertex> vertices(count,
                                       TLVertex{0, 0, 0, 0, SceneInitialVertexDiffuse, 0, 0, 0});
        EnvironmentMapVertices(world, count, m.normals.data(), vertices.data(), SceneEye,
                               SceneTarget, SceneRoll);
        TransformVertices(world, count, m.positions.data(), vertices.data(), Width, Height,
                          SceneEye, SceneTarget, SceneRoll, SceneNear, SceneFar, SceneFovH,
                          SceneFovV);
        if (shading != Shading::Texel) {
            LightVertices(world, count, m.normals.data(), m.positions.data(), vertices.data(),
                          SceneLightDirection, SceneEye, SceneDiffuseColour, SceneSpecularColour,
                          SceneSpecularPower);
        }
        std::vector<raster::Vertex> deviceVertices(count);
        static_assert(sizeof(raster::Vertex) == sizeof(TLVertex));
        std::memcpy(deviceVertices.data(), vertices.data(), count * sizeof(TLVertex));
        call.vertices = deviceVertices.data();
        call.vertexCount = count;
        size_t offset = 0;
        for (uint16_t length : m.stripLengths) {
            call.indices = &m.stripIndices[offset];
            call.indexCount = uint32_t(length) + 2;
            const raster::DrawResult result = device.Draw(call);
            if (result != raster::DrawResult::Ok) {
                std::fprintf(stderr, "modelgen: strip draw failed: %s\n", raster::ToString(result));
                return false;
            }
            offset += size_t(length) + 2;
        }
    }
    device.Flush();
    return true;
}

} // namespace

bool WritePreview(const std::vector<Mesh>& meshes, const std::string& dir,
                  const std::string& environmentPath) {
    uint32_t texWidth = 0, texHeight = 0;
    const std::vector<uint32_t> texels = LoadEnvironment(environmentPath, texWidth, texHeight);
    raster::TextureImage environment;
    if (!DecodeTexture(texels, texWidth, texHeight, environment)) {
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
        if (!DrawModel(*device, meshes, view.rock, view.spin, environment, Shading::Scene, frame)) {
            return false;
        }
        if (!WriteBmp(dir + "/preview_" + view.name + ".bmp", frame)) {
            return false;
        }
    }
    return true;
}

bool PrintCoverage(const std::vector<Mesh>& meshes, const std::string& environmentPath) {
    // Texel coordinates as colours: red the column, green the row.
    std::vector<uint32_t> coordinates(TexSize * TexSize), white(TexSize * TexSize, 0xFFFFFFFFu);
    for (uint32_t j = 0; j < TexSize; ++j) {
        for (uint32_t i = 0; i < TexSize; ++i) {
            coordinates[j * TexSize + i] = 0xFF000000u | (i << 16) | (j << 8);
        }
    }
    raster::TextureImage coordinateTexture, whiteTexture, environment;
    uint32_t texWidth = 0, texHeight = 0;
    const std::vector<uint32_t> texels = LoadEnvironment(environmentPath, texWidth, texHeight);
    if (!DecodeTexture(coordinates, TexSize, TexSize, coordinateTexture) ||
        !DecodeTexture(white, TexSize, TexSize, whiteTexture) ||
        !DecodeTexture(texels, texWidth, texHeight, environment) || texWidth != TexSize ||
        texHeight != TexSize) {
        std::fprintf(stderr, "modelgen: environment map not usable for the coverage report\n");
        return false;
    }
    auto luminance = [](uint32_t argb) {
        return (0.2126 * ((argb >> 16) & 255) + 0.7152 * ((argb >> 8) & 255) +
                0.0722 * (argb & 255)) /
               255.0;
    };
    const std::unique_ptr<raster::Rasteriser> device = raster::CreateReferenceRasteriser();

    // The demo's motion over one full turn (about 21 s), a frame every 350 ms.
    constexpr int Bands = 16;
    double rowPixels[Bands] = {}, rowDiffuse[Bands] = {}, columnPixels[Bands] = {};
    double pixels = 0.0, diffuse = 0.0, shown = 0.0;
    for (int ms = 0; ms < 21000; ms += 350) {
        const float rock = SceneRockAmplitude * std::sin(SceneRockRate * float(ms));
        const float spin = SceneSpinRate * float(ms);
        Frame texel, lit;
        if (!DrawModel(*device, meshes, rock, spin, coordinateTexture, Shading::Texel, texel) ||
            !DrawModel(*device, meshes, rock, spin, whiteTexture, Shading::Diffuse, lit)) {
            return false;
        }
        for (size_t p = 0; p < texel.pixels.size(); ++p) {
            if (texel.depth[p] == 0xFFFFFFFFu) {
                continue; // not covered by the model
            }
            const uint32_t column = (texel.pixels[p] >> 16) & 255,
                           row = (texel.pixels[p] >> 8) & 255;
            const double d = ((lit.pixels[p] >> 16) & 255) / 255.0;
            rowPixels[row * Bands / TexSize] += 1.0;
            rowDiffuse[row * Bands / TexSize] += d;
            columnPixels[column * Bands / TexSize] += 1.0;
            pixels += 1.0;
            diffuse += d;
            shown += d * luminance(texels[row * TexSize + column]);
        }
    }
    if (pixels == 0.0) {
        std::fprintf(stderr, "modelgen: the model covers no pixel\n");
        return false;
    }
    std::printf("Environment map rows sampled by the model's pixels over one turn of the demo\n");
    std::printf("rows      share  mean diffuse   columns   share\n");
    for (int b = 0; b < Bands; ++b) {
        const int first = b * TexSize / Bands, last = (b + 1) * TexSize / Bands - 1;
        std::printf("%3d-%3d  %5.1f %%      %.3f      %3d-%3d  %5.1f %%\n", first, last,
                    100.0 * rowPixels[b] / pixels,
                    rowPixels[b] > 0.0 ? rowDiffuse[b] / rowPixels[b] : 0.0, first, last,
                    100.0 * columnPixels[b] / pixels);
    }
    std::printf("mean diffuse %.3f; mean luminance shown (texel x diffuse, no specular) %.3f\n",
                diffuse / pixels, shown / pixels);
    return true;
}

} // namespace modelgen
