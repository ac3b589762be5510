// The demo's environment map: a low sun over a sea horizon at dusk, 256 x 256.
// Deterministic: the same pixels on every run. The picture wraps left to right
// without a seam (every noise is periodic across the width and the sun's glow
// uses the wrapped distance), because the model's reflection wraps in u.
#pragma once

#include <cstdint>
#include <vector>

namespace texgen {

constexpr int kMapSize = 256;
// Rows of the picture, from the top.
constexpr int kHorizonRow = 94; // first row of the sea
constexpr int kSunX = 128;
constexpr int kSunY = 84;

// Pixels top-down, row by row, as 0x00RRGGBB.
std::vector<uint32_t> EnvironmentMap();

} // namespace texgen
