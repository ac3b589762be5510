/*
 * Builds one frame's inputs from the scene constants. MakePose takes a world matrix such as
 * WorldAt returns and fills one vertex array per mesh in three passes: environment mapping,
 * transform, lighting. View and Projection give the same camera as matrices, so they must use the
 * constants MakePose passes on. LoadEnvironment stands apart and turns a bitmap into texels. No
 * state is kept between calls.
 */
#include "bench/peer/demo_input.h"

#include "geometry/vertex_pipeline.h"
#include "platform/image/bmp_reader.h"

#include <cmath>
#include <fstream>
#include <iterator>

namespace peer {

Matrix WorldAt(uint32_t ticks) {
    Matrix world;
    MatrixIdentity(world);
    // The x angle swings with a sine while the y angle grows steadily, so the matrix depends on
    // the tick count alone.
    MatrixRotateXYZ(world, SceneRockAmplitude * std::sin(SceneRockRate * float(ticks)),
                    SceneSpinRate * float(ticks), 0.0f);
    return world;
}

Matrix View() {
    Matrix view;
    MatrixLookAt(view, SceneEye, SceneTarget, nullptr, SceneRoll);
    return view;
}

Matrix Projection(int32_t width, int32_t height) {
    return PerspectiveMatrix(width, height, SceneNear, SceneFar, SceneFovH, SceneFovV);
}

void MakePose(const Matrix& world, int32_t width, int32_t height, Pose& out) {
    out.resize(MeshObjectCount);
    // Runs from the last mesh to the first, but each fills the slot of its own index, so out keeps
    // the order of MeshObjects.
    for (int i = MeshObjectCount - 1; i >= 0; --i) {
        const MeshObject& mesh = MeshObjects[i];
        std::vector<TLVertex>& v = out[size_t(i)];
        // assign also wipes whatever a reused out held from an earlier pose.
        v.assign(mesh.vertexCount, TLVertex{});
        for (TLVertex& t : v)
            t.diffuse = SceneInitialVertexDiffuse;
        EnvironmentMapVertices(world, mesh.vertexCount, mesh.normals, v.data(), SceneEye,
                               SceneTarget, SceneRoll);
        TransformVertices(world, mesh.vertexCount, mesh.positions, v.data(), width, height,
                          SceneEye, SceneTarget, SceneRoll, SceneNear, SceneFar, SceneFovH,
                          SceneFovV);
        LightVertices(world, mesh.vertexCount, mesh.normals, mesh.positions, v.data(),
                      SceneLightDirection, SceneEye, SceneDiffuseColour, SceneSpecularColour,
                      SceneSpecularPower);
    }
}

bool LoadEnvironment(const std::string& path, std::vector<uint16_t>& texels, uint32_t& width,
                     uint32_t& height, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    platform::image::Dib dib;
    if (!platform::image::ReadBmpFile(bytes.data(), bytes.size(), dib, error)) {
        error = path + ": " + error;
        return false;
    }
    width = uint32_t(dib.width);
    height = uint32_t(dib.height);
    texels.resize(size_t(width) * height);
    // As the texture loader: the top bits of each channel, picture row 0 first.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = dib.PixelArgb(int32_t(x), int32_t(y));
            // Red and blue keep 5 bits and green 6: 0xFF8040 gives 31, 32 and 8, packed as 0xFC08.
            texels[size_t(y) * width + x] =
                uint16_t(((p >> 19) & 31) << 11 | ((p >> 10) & 63) << 5 | ((p >> 3) & 31));
        }
    return true;
}

} // namespace peer
