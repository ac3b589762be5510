// The inputs of one frame of the demo, for drawing it with another renderer:
// the model's world matrix at a tick count, the camera's view and projection,
// the vertices the demo's own transform, environment map and lighting make
// from them, and the environment bitmap as the texture loader stores it
// (R5G6B5, row 0 first).
#pragma once

#include "geometry/matrix.h"
#include "scene/data/scene_data.h"

#include <cstdint>
#include <string>
#include <vector>

namespace peer {

// The world matrix RenderScene uses at `ticks` milliseconds.
Matrix WorldAt(uint32_t ticks);

// The camera's view matrix.
Matrix View();

// The projection TransformVertices applies, as a matrix for row vectors
// whose w is the view distance over the near distance: x and y land in
// -1..1 and z in 0..1 after the division by w (y up, as in view space).
Matrix Projection(int32_t width, int32_t height);

// The demo's vertices of every mesh for the world matrix and render size
// (transform, environment map and lighting as RenderScene runs them).
using Pose = std::vector<std::vector<TLVertex>>;
void MakePose(const Matrix& world, int32_t width, int32_t height, Pose& out);

// The environment bitmap as 256 x 256 R5G6B5 texels, row 0 first; false
// with a reason when the file cannot be read.
bool LoadEnvironment(const std::string& path, std::vector<uint16_t>& texels, uint32_t& width,
                     uint32_t& height, std::string& error);

} // namespace peer
