// The pre-transformed, pre-lit vertex the scene writes into its vertex buffers and
// the text overlay draws with: flexible vertex format 0x1C4 (XYZRHW | DIFFUSE |
// SPECULAR | TEX1), 32 bytes, fields in this order.
#pragma once

#include <cstddef>
#include <cstdint>

struct TLVertex {
    float x;           // screen x in pixels, 0 at the left edge of the viewport
    float y;           // screen y in pixels, 0 at the top edge, growing downward
    float z;           // depth: 0 at the near distance, 1 at the far distance
    float rhw;         // reciprocal of the homogeneous w
    uint32_t diffuse;  // ARGB diffuse colour
    uint32_t specular; // ARGB: highlight in the low 24 bits, top byte left as found
    float tu;          // environment-map texture coordinates
    float tv;
};

// The device reads these vertices as raw 32-byte records.
static_assert(sizeof(TLVertex) == 32, "TLVertex must be 32 bytes");
static_assert(offsetof(TLVertex, x) == 0);
static_assert(offsetof(TLVertex, y) == 4);
static_assert(offsetof(TLVertex, z) == 8);
static_assert(offsetof(TLVertex, rhw) == 12);
static_assert(offsetof(TLVertex, diffuse) == 16);
static_assert(offsetof(TLVertex, specular) == 20);
static_assert(offsetof(TLVertex, tu) == 24);
static_assert(offsetof(TLVertex, tv) == 28);

// Flexible vertex format code of TLVertex.
constexpr uint32_t TLVertexFVF = 0x1C4;
