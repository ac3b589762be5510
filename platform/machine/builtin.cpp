// The built-in machine: what the platform pretends to be when no machine
// description is given. A 1024 x 768 x 32 desktop and one primary display
// driver whose 3D devices are this platform's own rasterisers: a software RGB
// device, the reference rasteriser, and the fast rasteriser presented as the
// driver's hardware (HAL) device with a video-memory budget of
// VELDRANE_VIDMEM_MB mebibytes (64 by default).
#include "platform/ddraw/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/machine/machine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace machine {

namespace {

constexpr uint32_t kDefaultVidMemMB = 64;
constexpr uint32_t kMaxVidMemMB = 4095; // the budget is counted in 32-bit bytes

// VELDRANE_VIDMEM_MB: a whole number of mebibytes from 0 to 4095. Anything
// else is reported once on standard error and the default is used.
uint32_t VideoMemoryBytes() {
    const char* text = std::getenv("VELDRANE_VIDMEM_MB");
    if (text == nullptr || *text == '\0')
        return kDefaultVidMemMB << 20;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > kMaxVidMemMB) {
        std::fprintf(stderr,
                     "VELDRANE_VIDMEM_MB: \"%.40s\" is not a number of mebibytes from 0 to %u; "
                     "using %u\n",
                     text, kMaxVidMemMB, kDefaultVidMemMB);
        return kDefaultVidMemMB << 20;
    }
    return static_cast<uint32_t>(value) << 20;
}

ZFormatDesc Z(uint32_t bits, uint32_t zMask, uint32_t stencilBits = 0, uint32_t stencilMask = 0) {
    ZFormatDesc z;
    z.flags = DDPF_ZBUFFER | (stencilBits != 0 ? DDPF_STENCILBUFFER : 0);
    z.zBufferBits = bits;
    z.stencilBits = stencilBits;
    z.zMask = zMask;
    z.stencilMask = stencilMask;
    return z;
}

PixelFormatDesc Rgb(uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0) {
    PixelFormatDesc f;
    f.flags = DDPF_RGB | (a != 0 ? DDPF_ALPHAPIXELS : 0);
    f.bitCount = bits;
    f.rMask = r;
    f.gMask = g;
    f.bMask = b;
    f.aMask = a;
    return f;
}

DeviceDesc Device(const char* name, const char* description, DeviceKind kind, Rasteriser rasteriser,
                  uint32_t devCaps) {
    DeviceDesc d;
    d.name = name;
    d.description = description;
    d.kind = kind;
    d.rasteriser = rasteriser;
    d.renderDepths = DDBD_16 | DDBD_24 | DDBD_32;
    d.zDepths = DDBD_16 | DDBD_24 | DDBD_32;
    d.devCaps = devCaps;
    // Z-buffers: 16 bits; 24 bits (kept in 32-bit words); 32 bits; and 24 bits
    // with 8 stencil bits, described as a 32-bit pixel.
    d.zFormats = {Z(16, 0xffff), Z(24, 0x00ffffff), Z(32, 0xffffffffu),
                  Z(32, 0xffffff00u, 8, 0x000000ff)};
    d.textureFormats = {
        Rgb(16, 0xf800, 0x07e0, 0x001f),         Rgb(16, 0x7c00, 0x03e0, 0x001f),
        Rgb(16, 0x7c00, 0x03e0, 0x001f, 0x8000), Rgb(16, 0x0f00, 0x00f0, 0x000f, 0xf000),
        Rgb(32, 0xff0000, 0x00ff00, 0x0000ff),   Rgb(32, 0xff0000, 0x00ff00, 0x0000ff, 0xff000000u),
    };
    return d;
}

} // namespace

Machine BuiltIn() {
    Machine m;
    m.desktopWidth = 1024;
    m.desktopHeight = 768;
    m.desktopDepth = 32;

    DriverDesc driver;
    driver.primary = true;
    driver.name = "display";
    driver.description = "Veldrane Primary Display Driver";
    driver.caps = DDCAPS_3D | DDCAPS_BLT | DDCAPS_BLTCOLORFILL | DDCAPS_BLTDEPTHFILL |
                  DDCAPS_CANCLIP | DDCAPS_CANBLTSYSMEM | DDCAPS_GDI;
    driver.caps2 = DDCAPS2_CANRENDERWINDOWED | DDCAPS2_FLIPNOVSYNC | DDCAPS2_NOPAGELOCKREQUIRED |
                   DDCAPS2_WIDESURFACES | DDCAPS2_CANMANAGETEXTURE;
    driver.videoMemory = VideoMemoryBytes();
    driver.separateZPool = false;
    for (uint32_t size : {0u, 1u, 2u, 3u}) {
        static constexpr uint32_t kSizes[4][2] = {
            {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}};
        for (uint32_t bpp : {16u, 32u})
            driver.modes.push_back(ModeDesc{kSizes[size][0], kSizes[size][1], bpp});
    }

    const uint32_t software = D3DDEVCAPS_FLOATTLVERTEX | D3DDEVCAPS_EXECUTESYSTEMMEMORY |
                              D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY |
                              D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP |
                              D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX;
    const uint32_t hardware = software | D3DDEVCAPS_EXECUTEVIDEOMEMORY |
                              D3DDEVCAPS_TLVERTEXVIDEOMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
                              D3DDEVCAPS_HWRASTERIZATION;
    driver.devices = {
        Device("Veldrane Software Rasteriser",
               "Veldrane fast software rasteriser (RGB software device)", DeviceKind::RGB,
               Rasteriser::Fast, software),
        Device("Veldrane Reference Rasteriser",
               "Veldrane reference rasteriser: plain per-pixel drawing, slow and exact",
               DeviceKind::Reference, Rasteriser::Reference, software),
        Device("Veldrane Hardware Device",
               "Veldrane fast rasteriser presented as the display driver's hardware (HAL) device",
               DeviceKind::HAL, Rasteriser::Fast, hardware),
    };
    m.drivers.push_back(driver);
    return m;
}

} // namespace machine
