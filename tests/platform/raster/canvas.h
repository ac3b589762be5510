// Test surfaces for the rasterisers: a render target and a Z-buffer with
// padded rows and guard bytes all around, so that a write outside the
// surface is noticed.
#pragma once

#include "platform/raster/raster.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace rastertest {

constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardValue = 0xa5;

// Memory for one surface: guard, rows (each with `pad` spare bytes), guard.
struct Memory {
    std::vector<uint8_t> bytes;
    int32_t pitch = 0;
    uint32_t width = 0, height = 0, bpp = 0, pad = 0;

    void Init(uint32_t w, uint32_t h, uint32_t bytesPerPixel, uint32_t padBytes) {
        width = w;
        height = h;
        bpp = bytesPerPixel;
        pad = padBytes;
        pitch = int32_t(w * bpp + pad);
        bytes.assign(2 * kGuardBytes + size_t(pitch) * h, kGuardValue);
        // The rows start cleared; padding keeps the guard value.
        for (uint32_t y = 0; y < h; ++y)
            std::memset(Row(y), 0, size_t(w) * bpp);
    }
    uint8_t* Row(uint32_t y) { return bytes.data() + kGuardBytes + size_t(y) * size_t(pitch); }
    const uint8_t* Row(uint32_t y) const {
        return bytes.data() + kGuardBytes + size_t(y) * size_t(pitch);
    }
    void* Bits() { return bytes.data() + kGuardBytes; }
    // True when no byte outside the rows' pixels changed.
    bool GuardsIntact() const {
        for (size_t i = 0; i < kGuardBytes; ++i)
            if (bytes[i] != kGuardValue || bytes[bytes.size() - 1 - i] != kGuardValue)
                return false;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t i = width * bpp; i < uint32_t(pitch); ++i)
                if (Row(y)[i] != kGuardValue)
                    return false;
        return true;
    }
    uint32_t Word(uint32_t x, uint32_t y) const {
        uint32_t v = 0;
        std::memcpy(&v, Row(y) + size_t(x) * bpp, bpp);
        return v;
    }
    void SetWord(uint32_t x, uint32_t y, uint32_t v) {
        std::memcpy(Row(y) + size_t(x) * bpp, &v, bpp);
    }
};

struct Canvas {
    Memory colour, depth;
    raster::Target target;
    raster::DepthBuffer zbuf;

    Canvas(uint32_t w, uint32_t h, raster::TargetFormat f = raster::TargetFormat::X8R8G8B8,
           uint32_t zBytes = 2, uint32_t zMask = 0xffff, uint32_t pad = 12) {
        colour.Init(w, h, raster::BytesPerPixel(f), pad);
        target.bits = colour.Bits();
        target.pitch = colour.pitch;
        target.width = w;
        target.height = h;
        target.format = f;
        if (zBytes) {
            depth.Init(w, h, zBytes, pad);
            zbuf.bits = depth.Bits();
            zbuf.pitch = depth.pitch;
            zbuf.width = w;
            zbuf.height = h;
            zbuf.bytesPerPixel = zBytes;
            zbuf.zMask = zMask;
        }
    }
    uint32_t Pixel(uint32_t x, uint32_t y) const { return colour.Word(x, y); }
    uint32_t Depth(uint32_t x, uint32_t y) const { return depth.Word(x, y); }
    void Clear(uint32_t argb, float z = 1.0f) {
        raster::Rect r{0, 0, int32_t(target.width), int32_t(target.height)};
        raster::ClearTarget(target, r, argb);
        if (zbuf.bits)
            raster::ClearDepth(zbuf, r, z);
    }
    bool GuardsIntact() const {
        return colour.GuardsIntact() && (!zbuf.bits || depth.GuardsIntact());
    }
    // A draw call on this canvas with the default states, Z on when there is
    // a Z-buffer, and the whole surface as viewport.
    raster::DrawCall Call() const {
        raster::DrawCall c;
        c.target = target;
        c.depth = zbuf;
        c.viewport = {0, 0, target.width, target.height};
        c.states.zEnable = zbuf.bits ? 1 : 0;
        return c;
    }
};

inline raster::Vertex V(float x, float y, uint32_t diffuse = 0xffffffff, float z = 0.5f,
                        float u = 0, float v = 0, float rhw = 1.0f, uint32_t specular = 0) {
    return raster::Vertex{x, y, z, rhw, diffuse, specular, u, v};
}

} // namespace rastertest
