// The pixel functions for processors with AVX-512 (F, VL, BW and DQ; chosen
// at run time; this file is compiled for them).
#define VD_PIXELS_SELECT SelectAvx512
#define VD_PIXELS_HAVE HaveAvx512
#include "platform/raster/fast_simd.inl"
