// The reference rasteriser's per-triangle routine, for the fast rasteriser
// to fall back on where its fixed-point arithmetic cannot hold a triangle
// (slivers with extreme gradients) or no SIMD path exists.
#pragma once

#include "platform/raster/setup.h"

namespace raster::detail {

// Draws one set-up triangle pixel by pixel, exactly as the reference does.
void ReferenceTriangle(const SetupContext& ctx, const Triangle& tri);

} // namespace raster::detail
