// Shared set-up of the DirectDraw / Direct3D tests: a described machine, a
// window, and small helpers to make objects and read pixels.
#pragma once

#include "platform/ddraw/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/ddraw_impl.h"
#include "platform/ddraw/surface_impl.h"
#include "platform/machine/machine.h"
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ddtest {

constexpr uint32_t kMiB = 1u << 20;

// The built-in machine with a chosen video-memory budget (and Z pool).
inline machine::Machine TestMachine(uint32_t videoMemory = 64 * kMiB, uint32_t zPool = 0) {
    machine::Machine m = machine::BuiltIn();
    m.drivers[0].videoMemory = videoMemory;
    m.drivers[0].separateZPool = zPool != 0;
    m.drivers[0].zPoolMemory = zPool;
    return m;
}

inline DDPIXELFORMAT Rgb(uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof(pf);
    pf.dwFlags = DDPF_RGB | (a != 0 ? DDPF_ALPHAPIXELS : 0);
    pf.dwRGBBitCount = bits;
    pf.dwRBitMask = r;
    pf.dwGBitMask = g;
    pf.dwBBitMask = b;
    pf.dwRGBAlphaBitMask = a;
    return pf;
}

// `bits` is the whole depth including the stencil: kZ24S8 passes 32 bits, of which 8 are stencil,
// and its Z mask 0xffffff00 leaves the low byte to the stencil mask 0xff.
inline DDPIXELFORMAT ZFormat(uint32_t bits, uint32_t zMask, uint32_t stencilBits = 0,
                             uint32_t stencilMask = 0) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof(pf);
    pf.dwFlags = DDPF_ZBUFFER | (stencilBits != 0 ? DDPF_STENCILBUFFER : 0);
    pf.dwZBufferBitDepth = bits;
    pf.dwStencilBitDepth = stencilBits;
    pf.dwZBitMask = zMask;
    pf.dwStencilBitMask = stencilMask;
    return pf;
}

inline const DDPIXELFORMAT kR5G6B5 = Rgb(16, 0xf800, 0x07e0, 0x001f);
inline const DDPIXELFORMAT kX1R5G5B5 = Rgb(16, 0x7c00, 0x03e0, 0x001f);
// Differs from kX1R5G5B5 just in its alpha mask, which also makes Rgb set DDPF_ALPHAPIXELS.
inline const DDPIXELFORMAT kA1R5G5B5 = Rgb(16, 0x7c00, 0x03e0, 0x001f, 0x8000);
inline const DDPIXELFORMAT kA4R4G4B4 = Rgb(16, 0x0f00, 0x00f0, 0x000f, 0xf000);
inline const DDPIXELFORMAT kR8G8B8 = Rgb(24, 0xff0000, 0xff00, 0xff);
inline const DDPIXELFORMAT kX8R8G8B8 = Rgb(32, 0xff0000, 0xff00, 0xff);
inline const DDPIXELFORMAT kA8R8G8B8 = Rgb(32, 0xff0000, 0xff00, 0xff, 0xff000000u);
inline const DDPIXELFORMAT kZ16 = ZFormat(16, 0xffff);
inline const DDPIXELFORMAT kZ24 = ZFormat(24, 0xffffff);
inline const DDPIXELFORMAT kZ32 = ZFormat(32, 0xffffffffu);
inline const DDPIXELFORMAT kZ24S8 = ZFormat(32, 0xffffff00u, 8, 0xff);

// Fields left at their defaults are not flagged as valid, which lets CreateSurface choose them. A
// width of 0 leaves out the height as well, whatever its value.
inline DDSURFACEDESC2 Desc(DWORD caps, uint32_t width = 0, uint32_t height = 0,
                           const DDPIXELFORMAT* pf = nullptr, DWORD caps2 = 0) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = caps;
    d.ddsCaps.dwCaps2 = caps2;
    if (width != 0) {
        d.dwFlags |= DDSD_WIDTH | DDSD_HEIGHT;
        d.dwWidth = width;
        d.dwHeight = height;
    }
    if (pf != nullptr) {
        d.dwFlags |= DDSD_PIXELFORMAT;
        d.ddpfPixelFormat = *pf;
    }
    return d;
}

// Reads pixel (x, y) of a locked description as a number of `bytes` bytes.
inline uint32_t PixelAt(const DDSURFACEDESC2& d, uint32_t x, uint32_t y, uint32_t bytes) {
    // The row offset is computed as a signed number because lPitch is signed. The bytes are copied
    // with memcpy since a 3-byte pixel need not be aligned; on a little-endian machine they land
    // in the low end of `v` and the rest stays 0. `bytes` must not exceed 4.
    const uint8_t* p = static_cast<const uint8_t*>(d.lpSurface) +
                       static_cast<ptrdiff_t>(y) * d.lPitch + static_cast<size_t>(x) * bytes;
    uint32_t v = 0;
    std::memcpy(&v, p, bytes);
    return v;
}
inline void SetPixel(const DDSURFACEDESC2& d, uint32_t x, uint32_t y, uint32_t bytes, uint32_t v) {
    uint8_t* p = static_cast<uint8_t*>(d.lpSurface) + static_cast<ptrdiff_t>(y) * d.lPitch +
                 static_cast<size_t>(x) * bytes;
    std::memcpy(p, &v, bytes);
}

inline LRESULT TestWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcA(h, m, w, l);
}

// A described machine, a window, and a DirectDraw object of driver 0 at the
// normal cooperative level. Every test must leave no surface alive.
class DDrawTest : public ::testing::Test {
  protected:
    // The machine is set before the DirectDraw object is created from it. Machine() is called here
    // and not in a constructor, so the override of a derived fixture takes effect.
    void SetUp() override {
        machine::Set(Machine());
        // A window class can be registered once per process, while SetUp runs for every test.
        static bool registered = false;
        if (!registered) {
            WNDCLASSA wc{};
            wc.lpfnWndProc = TestWindowProc;
            wc.lpszClassName = "DDrawTestWindow";
            registered = RegisterClassA(&wc) != 0;
        }
        window = CreateWindowExA(0, "DDrawTestWindow", "test", WS_OVERLAPPEDWINDOW, 100, 50, 320,
                                 240, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(
            DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr),
            DD_OK);
        ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_NORMAL), DD_OK);
    }
    void TearDown() override {
        // A test that releases the object itself must set `dd` to null. It is also null when SetUp
        // stopped early, since TearDown runs even then.
        if (dd != nullptr) {
            EXPECT_EQ(dd->Release(), 0u);
        }
        dd = nullptr;
        DestroyWindow(window);
        // Surfaces and the driver's runtime state are global, so anything left here would leak
        // into the next test. The checks come after the last release, which has to give back the
        // memory, exclusive mode and display mode.
        EXPECT_TRUE(ddraw_internal::Surface::All().empty()) << "a surface was left alive";
        EXPECT_EQ(ddraw_internal::Runtime(0).videoUsed, 0u);
        EXPECT_EQ(ddraw_internal::Runtime(0).zUsed, 0u);
        EXPECT_EQ(ddraw_internal::Runtime(0).exclusiveOwner, nullptr);
        EXPECT_FALSE(ddraw_internal::Runtime(0).modeSet);
    }
    virtual machine::Machine Machine() { return TestMachine(); }

    // Takes the description by value so that a temporary from Desc() can be passed on by pointer.
    // The caller owns the returned reference; when a failure is expected the result is null.
    IDirectDrawSurface7* Make(DDSURFACEDESC2 d, HRESULT expected = DD_OK) {
        IDirectDrawSurface7* s = nullptr;
        EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), expected);
        return s;
    }
    // Returns a counted reference, which the caller has to release before TearDown.
    IDirect3D7* D3D() {
        IDirect3D7* d3d = nullptr;
        EXPECT_EQ(dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d)), DD_OK);
        return d3d;
    }
    void GoFullScreen(DWORD w = 640, DWORD h = 480, DWORD bpp = 16) {
        // Exclusive mode has to come first, since SetDisplayMode refuses without it. A failed
        // ASSERT leaves just this helper; the calling test goes on.
        ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
        ASSERT_EQ(dd->SetDisplayMode(w, h, bpp, 0, 0), DD_OK);
    }
    void LeaveFullScreen() { ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_NORMAL), DD_OK); }

    HWND window = nullptr;
    IDirectDraw7* dd = nullptr;
};

// Locks a whole surface, runs `f(desc)`, unlocks.
template <class F> void WithLock(IDirectDrawSurface7* s, F f, DWORD flags = DDLOCK_WAIT) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    ASSERT_EQ(s->Lock(nullptr, &d, flags, nullptr), DD_OK);
    // lpSurface is valid until Unlock, so `f` must not keep the pointer.
    f(d);
    ASSERT_EQ(s->Unlock(nullptr), DD_OK);
}

} // namespace ddtest
