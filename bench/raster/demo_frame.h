// A synthetic frame shaped like the demo's: thirteen smooth meshes with the
// demo's triangle and strip counts and extents, 100 units in front of a
// 50-degree camera, lit (diffuse and a power-100 specular highlight) and
// environment-mapped from a 256 x 256 16-bit texture with bilinear
// filtering, Z-tested, one indexed strip per draw call; and an overlay-like
// set of alpha-blended textured quads.
#pragma once

#include "platform/raster/raster.h"

#include <cstdint>
#include <vector>

namespace rasterbench {

// One mesh in model space.
struct MeshData {
    std::vector<float> positions, normals; // three floats per vertex
    std::vector<uint16_t> stripIndices;    // all strips, one after the other
    std::vector<uint16_t> stripLengths;    // triangles per strip
};

struct Model {
    std::vector<MeshData> meshes;
    size_t vertices = 0, triangles = 0, strips = 0;
};

// The thirteen meshes (deterministic).
Model BuildModel();

// The model's pre-transformed, lit vertices for one pose at a render size:
// one vertex array per mesh.
using Pose = std::vector<std::vector<raster::Vertex>>;
Pose MakePose(const Model& m, float rockAngle, float spinAngle, uint32_t width, uint32_t height);

// The 256 x 256 R5G6B5 environment texture, decoded.
raster::TextureImage EnvironmentTexture();

// The states the demo draws the model with: Z on, dithering and specular on,
// bilinear filtering, stage 0 texture times diffuse.
raster::DrawCall ModelCall(const raster::Target& t, const raster::DepthBuffer& z,
                           const raster::TextureImage* env);

// Draws the model as the demo does: meshes 12 down to 0, one draw per strip.
// Returns the number of draw calls.
uint32_t DrawModel(raster::Rasteriser& r, const raster::DrawCall& proto, const Model& m,
                   const Pose& p);

// Overlay-like quads: panels and rows of glyphs, alpha-blended.
struct Overlay {
    std::vector<raster::Vertex> vertices;       // all quads, four vertices each
    std::vector<std::vector<uint16_t>> batches; // index lists, one draw each
    raster::TextureImage font;
    size_t quads = 0;
};
Overlay BuildOverlay(uint32_t width, uint32_t height);
raster::DrawCall OverlayCall(const raster::Target& t, const raster::DepthBuffer& z,
                             const raster::TextureImage* font);
uint32_t DrawOverlay(raster::Rasteriser& r, const raster::DrawCall& proto, const Overlay& o);

} // namespace rasterbench
