// The software vertex pipeline: each routine fills one group of TLVertex fields
// for a whole mesh from its model-space positions or normals (three floats per
// vertex), and writes nothing else. They keep no state, allocate nothing and may
// run in any order relative to one another. TransformAndLightVertices fills the
// three groups at once.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/matrix.h"
#include "geometry/tl_vertex.h"

// Writes x, y, z and rhw: perspective projection to pixels of a width x height
// viewport whose top-left corner is (0, 0). fovV of 0 derives the vertical angle
// as fovH * height / width.
// The projection TransformVertices applies: the usual perspective matrix
// divided through by the near distance, so that w is the view distance over
// near. A vertical angle of 0 is the horizontal one scaled linearly by the
// aspect ratio.
Matrix PerspectiveMatrix(int32_t width, int32_t height, float nearDistance, float farDistance,
                         float fovH, float fovV);

void TransformVertices(const Matrix& world, uint32_t count, const float* positions,
                       TLVertex* vertices, int32_t width, int32_t height, const Vector3& eye,
                       const Vector3& target, float roll, float nearDistance, float farDistance,
                       float fovH, float fovV);

// Writes tu and tv from the view-space direction of each normal (chrome look).
void EnvironmentMapVertices(const Matrix& world, uint32_t count, const float* normals,
                            TLVertex* vertices, const Vector3& eye, const Vector3& target,
                            float roll);

// Writes diffuse and the low 24 bits of specular: one directional light (lightDir
// is the direction in which the light travels, world space), a Lambert diffuse
// term and a Blinn highlight raised to specularPower. Lighting happens in model
// space; the normals are used as stored. Returns false when the world matrix has
// no inverse (the vertices are then lit with the matrix as it is).
bool LightVertices(const Matrix& world, uint32_t count, const float* normals,
                   const float* positions, TLVertex* vertices, const Vector3& lightDir,
                   const Vector3& eye, uint32_t diffuseColour, uint32_t specularColour,
                   float specularPower);

namespace vertex_detail {

// What the transform of a mesh needs per vertex: the columns of the combined
// matrix that give x, y and w, half the viewport and the depth scale.
struct TransformSetup {
    float t00, t10, t20, t30, t01, t11, t21, t31, t03, t13, t23, t33;
    float halfW, halfH, q;
};

// What the lighting of a mesh needs per vertex: the light and the eye in
// model space, the diffuse and specular channels, the diffuse alpha, the
// integral specular power and the largest highlight factor that still
// gives every specular channel 0 under it.
struct LightSetup {
    float lx, ly, lz, ex, ey, ez;
    float dr, dg, db, sr, sg, sb;
    uint32_t diffuseAlpha, exponent;
    float faintest;
};

// s raised to the specular power. Integral powers (the scene uses 100) go by
// repeated squaring in double precision, which is exact well beyond float
// rounding and several times cheaper than a general pow; others use pow.
struct PowerPlan {
    bool integral;
    uint32_t exponent;
    double power;
};

} // namespace vertex_detail

// The mesh-wide part of TransformAndLightVertices (everything but the mesh
// itself: the matrices, the environment map's columns, the light and the
// eye in model space, the power), worked out once for any number of meshes
// drawn with the same arguments.
struct VertexPipeline {
    vertex_detail::TransformSetup transform;
    float columns[6];
    vertex_detail::LightSetup light;
    vertex_detail::PowerPlan plan;
    bool invertible; // whether the world matrix has an inverse
};

VertexPipeline MakeVertexPipeline(const Matrix& world, int32_t width, int32_t height,
                                  const Vector3& eye, const Vector3& target, float roll,
                                  float nearDistance, float farDistance, float fovH, float fovV,
                                  const Vector3& lightDir, uint32_t diffuseColour,
                                  uint32_t specularColour, float specularPower);

// TransformVertices, EnvironmentMapVertices and LightVertices of one mesh
// (with the same arguments), in one pass where the processor allows: every
// field they write holds the bits they give it. Returns what LightVertices
// returns. The first form takes the mesh-wide part made by
// MakeVertexPipeline of the other arguments.
bool TransformAndLightVertices(const VertexPipeline& pipeline, uint32_t count,
                               const float* positions, const float* normals, TLVertex* vertices);
bool TransformAndLightVertices(const Matrix& world, uint32_t count, const float* positions,
                               const float* normals, TLVertex* vertices, int32_t width,
                               int32_t height, const Vector3& eye, const Vector3& target,
                               float roll, float nearDistance, float farDistance, float fovH,
                               float fovV, const Vector3& lightDir, uint32_t diffuseColour,
                               uint32_t specularColour, float specularPower);

// A mesh's positions and normals as the one pass reads them where the
// processor has AVX2: for each group of eight vertices, the eight x, the
// eight y and the eight z of the positions, then the same of the normals
// (48 floats), so that a group is read without rearranging. The groups are
// those of the pass: vertices 0 to 7, 8 to 15, and so on, the last one ending
// at the mesh's last vertex (overlapping the one before when the count is not
// a multiple of eight). PackMesh makes it once for a mesh (it allocates); the
// arrays it was made from must stay while it is used, for processors without
// AVX2 and meshes of fewer than eight vertices, which take them as they are.
struct PackedMesh {
    uint32_t count = 0;
    const float* positions = nullptr;
    const float* normals = nullptr;
    std::vector<float> groups; // empty: the arrays are used as they are
};
PackedMesh PackMesh(uint32_t count, const float* positions, const float* normals);

// TransformAndLightVertices of a packed mesh: the same bits as of the
// arrays it was made from.
bool TransformAndLightVertices(const VertexPipeline& pipeline, const PackedMesh& mesh,
                               TLVertex* vertices);
