// The pixel functions for processors with AVX2 (chosen at run time; this
// file is compiled for AVX2).
#define VD_PIXELS_SELECT SelectAvx2
#define VD_PIXELS_HAVE HaveAvx2
#include "platform/raster/fast_simd.inl"
