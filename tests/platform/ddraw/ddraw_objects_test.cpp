// DirectDraw objects: enumeration from a described machine, creation, reference
// counting, cooperative levels and display modes, video memory, lost surfaces,
// injected faults and the built-in machine.
#include "ddraw_fixture.h"
#include "platform/win32/control.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace ddtest;

namespace {

const GUID kSecondGuid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// The second driver starts as a copy of the first and so shares its capabilities and video memory.
// Its GUID, its four modes and its single device differ, which lets the tests tell which driver
// answered.
machine::Machine TwoDrivers() {
    machine::Machine m = TestMachine();
    machine::DriverDesc second = m.drivers[0];
    second.primary = false;
    second.guid = kSecondGuid;
    second.name = "second";
    second.description = "Second Adapter";
    second.caps2 = 0;
    second.modes = {{800, 600, 16}, {640, 480, 8}, {1024, 768, 24}, {640, 480, 32}};
    second.devices.resize(1);
    second.devices[0].kind = machine::DeviceKind::TnLHAL;
    m.drivers.push_back(second);
    return m;
}

// Owns copies of what the callback received, so the entries stay valid after it returns. A null
// GUID pointer is kept apart from a GUID whose bytes are zero.
struct Enumerated {
    bool nullGuid;
    GUID guid;
    std::string description, name;
};

BOOL CollectDriver(GUID* guid, LPSTR description, LPSTR name, LPVOID context, HMONITOR) {
    auto* out = static_cast<std::vector<Enumerated>*>(context);
    out->push_back(Enumerated{guid == nullptr, guid ? *guid : GUID{}, description, name});
    return TRUE;
}

// Counts its calls in the int behind `context`. A count of 1 with two drivers present shows that
// FALSE ended the enumeration.
BOOL StopAtFirst(GUID*, LPSTR, LPSTR, LPVOID context, HMONITOR) {
    ++*static_cast<int*>(context);
    return FALSE;
}

} // namespace

TEST(DirectDrawLibrary, EnumeratesDriversInOrderWithNullGuidForThePrimary) {
    machine::Set(TwoDrivers());
    std::vector<Enumerated> seen;
    ASSERT_EQ(DirectDrawEnumerateExA(CollectDriver, &seen,
                                     DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES),
              DD_OK);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].nullGuid);
    EXPECT_EQ(seen[0].description, "Veldrane Primary Display Driver");
    EXPECT_EQ(seen[0].name, "display");
    EXPECT_FALSE(seen[1].nullGuid);
    EXPECT_EQ(seen[1].guid, kSecondGuid);
    EXPECT_EQ(seen[1].description, "Second Adapter");

    // Without the secondary-device flags only the primary driver is listed;
    // the callback's FALSE stops the enumeration.
    seen.clear();
    ASSERT_EQ(DirectDrawEnumerateExA(CollectDriver, &seen, 0), DD_OK);
    EXPECT_EQ(seen.size(), 1u);
    int calls = 0;
    ASSERT_EQ(DirectDrawEnumerateExA(StopAtFirst, &calls, DDENUM_ATTACHEDSECONDARYDEVICES), DD_OK);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(DirectDrawEnumerateExA(nullptr, nullptr, 0), DDERR_INVALIDPARAMS);
    // A flag outside the known set is refused as a whole rather than ignored.
    EXPECT_EQ(DirectDrawEnumerateExA(CollectDriver, &seen, 0x100), DDERR_INVALIDPARAMS);
}

TEST(DirectDrawLibrary, CreateExChoosesTheDriverByGuid) {
    machine::Machine m = TwoDrivers();
    machine::Set(m);
    GUID zero{};
    // Differs from the second driver's GUID in a single bit, so a comparison of part of the GUID
    // that left out Data1 would be noticed.
    GUID unknown = kSecondGuid;
    unknown.Data1 ^= 1;
    GUID second = kSecondGuid;
    struct Case {
        GUID* guid;
        HRESULT result;
        // The number of modes identifies the driver: the primary has 8, the second has 4. A null
        // pointer, a zero GUID and DDCREATE_HARDWAREONLY all lead to the primary.
        uint32_t modes; // of the driver that answered
    } cases[] = {
        {nullptr, DD_OK, 8},
        {&zero, DD_OK, 8},
        {DDCREATE_HARDWAREONLY, DD_OK, 8},
        {&second, DD_OK, 4},
        {&unknown, DDERR_INVALIDDIRECTDRAWGUID, 0},
    };
    for (const Case& c : cases) {
        IDirectDraw7* dd = nullptr;
        EXPECT_EQ(
            DirectDrawCreateEx(c.guid, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr),
            c.result);
        if (c.result != DD_OK) {
            // A failed creation must leave a null pointer, so that callers can test the pointer as
            // well as the result.
            EXPECT_EQ(dd, nullptr);
            continue;
        }
        uint32_t count = 0;
        dd->EnumDisplayModes(0, nullptr, &count, [](LPDDSURFACEDESC2, LPVOID ctx) -> HRESULT {
            ++*static_cast<uint32_t*>(ctx);
            return DDENUMRET_OK;
        });
        EXPECT_EQ(count, c.modes);
        // Zero shows that enumerating the modes kept no reference to the object.
        EXPECT_EQ(dd->Release(), 0u);
    }

    IDirectDraw7* dd = nullptr;
    // DirectDrawCreateEx hands out just the IDirectDraw7 interface; the Direct3D one is reached
    // through QueryInterface on the object.
    EXPECT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirect3D7, nullptr),
              DDERR_INVALIDPARAMS);
    EXPECT_EQ(DirectDrawCreateEx(nullptr, nullptr, IID_IDirectDraw7, nullptr), DDERR_INVALIDPARAMS);
    // The driver is still found by its GUID but refuses to be created. The exact error is left
    // open; what counts is that it is not DD_OK and that the pointer stays null.
    m.drivers[1].failCreate = true;
    machine::Set(m);
    EXPECT_NE(DirectDrawCreateEx(&second, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr),
              DD_OK);
    EXPECT_EQ(dd, nullptr);
}

TEST(DirectDrawLibrary, ReportsCapsAndModesOfTheDescribedDriver) {
    machine::Machine m = TwoDrivers();
    machine::Set(m);
    GUID second = kSecondGuid;
    IDirectDraw7* dd = nullptr;
    ASSERT_EQ(DirectDrawCreateEx(&second, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr),
              DD_OK);
    DDCAPS hal{}, hel{};
    // GetCaps checks the size that the caller fills in: 380 is accepted and must still be there
    // afterwards, while 100 is refused below.
    hal.dwSize = 380;
    hel.dwSize = 380;
    ASSERT_EQ(dd->GetCaps(&hal, &hel), DD_OK);
    EXPECT_EQ(hal.dwSize, 380u);
    EXPECT_EQ(hal.dwCaps, m.drivers[1].caps);
    // TwoDrivers sets caps2 to 0 for this driver, so the flag of the primary must not show
    // through. The 64 MiB come from the copied description.
    EXPECT_EQ(hal.dwCaps2 & DDCAPS2_CANRENDERWINDOWED, 0u);
    EXPECT_EQ(hal.dwVidMemTotal, 64 * kMiB);
    DDCAPS wrong{};
    wrong.dwSize = 100;
    EXPECT_EQ(dd->GetCaps(&wrong, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(dd->GetCaps(nullptr, nullptr), DDERR_INVALIDPARAMS);

    // Modes in the machine's order, each with the pixel format of its depth.
    std::vector<DDSURFACEDESC2> modes;
    // The description is copied inside the callback, because its pointer is meant for the duration
    // of the call. The lambda captures nothing, so it converts to a plain function pointer and
    // gets the vector through the context.
    ASSERT_EQ(dd->EnumDisplayModes(0, nullptr, &modes,
                                   [](LPDDSURFACEDESC2 d, LPVOID ctx) -> HRESULT {
                                       static_cast<std::vector<DDSURFACEDESC2>*>(ctx)->push_back(
                                           *d);
                                       return DDENUMRET_OK;
                                   }),
              DD_OK);
    ASSERT_EQ(modes.size(), 4u);
    // The 8-bit mode is palettised: it carries an extra flag and its colour masks are 0. The
    // 24-bit and 32-bit modes share their masks and differ in the bit count.
    struct Expect {
        uint32_t w, h, bits, flags, r, g, b;
    } expect[] = {
        {800, 600, 16, DDPF_RGB, 0xf800, 0x07e0, 0x001f},
        {640, 480, 8, DDPF_RGB | DDPF_PALETTEINDEXED8, 0, 0, 0},
        {1024, 768, 24, DDPF_RGB, 0xff0000, 0xff00, 0xff},
        {640, 480, 32, DDPF_RGB, 0xff0000, 0xff00, 0xff},
    };
    for (size_t i = 0; i < 4; ++i) {
        const DDSURFACEDESC2& d = modes[i];
        EXPECT_EQ(d.dwWidth, expect[i].w);
        EXPECT_EQ(d.dwHeight, expect[i].h);
        EXPECT_EQ(d.ddpfPixelFormat.dwSize, 32u);
        EXPECT_EQ(d.ddpfPixelFormat.dwFlags, expect[i].flags);
        EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, expect[i].bits);
        EXPECT_EQ(d.ddpfPixelFormat.dwRBitMask, expect[i].r);
        EXPECT_EQ(d.ddpfPixelFormat.dwGBitMask, expect[i].g);
        EXPECT_EQ(d.ddpfPixelFormat.dwBBitMask, expect[i].b);
    }
    // DDENUMRET_CANCEL stops after the first mode.
    int calls = 0;
    dd->EnumDisplayModes(0, nullptr, &calls, [](LPDDSURFACEDESC2, LPVOID ctx) -> HRESULT {
        ++*static_cast<int*>(ctx);
        return DDENUMRET_CANCEL;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST(DirectDrawLibrary, EnumeratesDevicesAndTheirZFormatsTruthfully) {
    machine::Machine m = TestMachine();
    // A copy of the first device with another kind and no Z formats. It separates a device that
    // exists but offers no Z format from one that the machine lacks.
    machine::DeviceDesc null = m.drivers[0].devices[0];
    null.kind = machine::DeviceKind::Null;
    null.zFormats.clear();
    m.drivers[0].devices.push_back(null);
    machine::Set(m);
    IDirectDraw7* dd = nullptr;
    ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr),
              DD_OK);
    IDirect3D7* d3d = nullptr;
    ASSERT_EQ(dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d)), DD_OK);

    struct Dev {
        std::string name;
        D3DDEVICEDESC7 desc;
    };
    std::vector<Dev> devs;
    ASSERT_EQ(d3d->EnumDevices(
                  [](LPSTR, LPSTR name, LPD3DDEVICEDESC7 desc, LPVOID ctx) -> HRESULT {
                      static_cast<std::vector<Dev>*>(ctx)->push_back(Dev{name, *desc});
                      return D3DENUMRET_OK;
                  },
                  &devs),
              D3D_OK);
    // Three devices of the built-in machine plus the null device, listed in the order of the
    // description. The GUID array below depends on that order.
    ASSERT_EQ(devs.size(), 4u);
    const GUID* guids[] = {&IID_IDirect3DRGBDevice, &IID_IDirect3DRefDevice,
                           &IID_IDirect3DHALDevice, &IID_IDirect3DNullDevice};
    // The null device reports all three Z depths as well, although its list of Z formats was
    // emptied above.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(devs[i].desc.deviceGUID, *guids[i]) << i;
        EXPECT_EQ(devs[i].desc.dwDevCaps, m.drivers[0].devices[i].devCaps);
        EXPECT_EQ(devs[i].desc.dwDeviceRenderBitDepth, DDBD_16 | DDBD_24 | DDBD_32);
        EXPECT_EQ(devs[i].desc.dwDeviceZBufferBitDepth, DDBD_16 | DDBD_24 | DDBD_32);
    }
    EXPECT_EQ(devs[0].name, "Veldrane Software Rasteriser");
    EXPECT_TRUE(devs[2].desc.dpcTriCaps.dwZCmpCaps & D3DPCMPCAPS_ALWAYS);
    EXPECT_TRUE(devs[2].desc.dpcTriCaps.dwDestBlendCaps & D3DPBLENDCAPS_INVSRCALPHA);
    EXPECT_EQ(devs[3].desc.dpcTriCaps.dwZCmpCaps, 0u); // the null device draws nothing

    std::vector<DDPIXELFORMAT> z;
    auto collect = [](LPDDPIXELFORMAT pf, LPVOID ctx) -> HRESULT {
        static_cast<std::vector<DDPIXELFORMAT>*>(ctx)->push_back(*pf);
        return D3DENUMRET_OK;
    };
    ASSERT_EQ(d3d->EnumZBufferFormats(IID_IDirect3DHALDevice, collect, &z), D3D_OK);
    // The order is that of the HAL device: index 0 has 16 bits, index 1 a 24-bit mask, and index 3
    // is the format with 8 stencil bits.
    ASSERT_EQ(z.size(), 4u);
    EXPECT_EQ(z[0].dwZBufferBitDepth, 16u);
    EXPECT_EQ(z[1].dwZBitMask, 0xffffffu);
    EXPECT_EQ(z[3].dwFlags, DDPF_ZBUFFER | DDPF_STENCILBUFFER);
    EXPECT_EQ(z[3].dwStencilBitDepth, 8u);
    EXPECT_EQ(z[3].dwStencilBitMask, 0xffu);
    z.clear();
    // A known device with an empty list succeeds without a callback. The two devices asked for
    // next are not in the machine, so there the call itself fails.
    EXPECT_EQ(d3d->EnumZBufferFormats(IID_IDirect3DNullDevice, collect, &z), D3D_OK);
    EXPECT_TRUE(z.empty());
    EXPECT_NE(d3d->EnumZBufferFormats(IID_IDirect3DTnLHalDevice, collect, &z), D3D_OK);
    EXPECT_NE(d3d->EnumZBufferFormats(IID_IDirect3DMMXDevice, collect, &z), D3D_OK);

    EXPECT_EQ(d3d->Release(), 0u);
    EXPECT_EQ(dd->Release(), 0u);
}

// ---------------------------------------------------------------------------

using Objects = DDrawTest;

TEST_F(Objects, CountsReferencesAndSurvivesAnyReleaseOrder) {
    IDirect3D7* d3d = D3D();
    IDirect3D7* again = D3D();
    // The second query adds a reference to the same object, so its release returns 1 and not 0.
    // The first reference is released further down.
    EXPECT_EQ(d3d, again); // one Direct3D object per DirectDraw object
    EXPECT_EQ(again->Release(), 1u);
    IDirectDrawSurface7* primary = Make(Desc(DDSCAPS_PRIMARYSURFACE));
    IDirectDrawSurface7* back = Make(Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, 64, 32));
    IDirect3DDevice7* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(IID_IDirect3DHALDevice, back, &device), D3D_OK);
    EXPECT_EQ(back->AddRef(), 3u); // ours, the device's, this one
    EXPECT_EQ(back->Release(), 2u);

    // The DirectDraw and Direct3D objects go first: what they made keeps them
    // alive and stays usable.
    EXPECT_GT(dd->Release(), 0u);
    // Keeps TearDown from releasing the object a second time. TearDown still checks that no
    // surface and no video memory is left.
    dd = nullptr;
    EXPECT_GT(d3d->Release(), 0u);
    // (63, 31) is the last pixel of the 64 x 32 surface, so the whole memory has to be usable
    // still. Four bytes per pixel follow from the 32-bit desktop.
    WithLock(back, [](const DDSURFACEDESC2& d) { SetPixel(d, 63, 31, 4, 0x123456); });
    // Of the two references left, ours goes here and the device gives up the last one when it is
    // released, so the surface dies with the device.
    EXPECT_EQ(back->Release(), 1u); // the device still holds it
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(primary->Release(), 0u);
}

TEST_F(Objects, CooperativeLevelsAcceptOnlyTheTwoValidCombinations) {
    struct Case {
        DWORD flags;
        HRESULT result;
    } cases[] = {
        {DDSCL_NORMAL, DD_OK},
        {DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN, DD_OK},
        {DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT, DD_OK},
        {DDSCL_EXCLUSIVE, DDERR_INVALIDPARAMS},
        {DDSCL_FULLSCREEN, DDERR_INVALIDPARAMS},
        {DDSCL_NORMAL | DDSCL_EXCLUSIVE, DDERR_INVALIDPARAMS},
        {DDSCL_NORMAL | DDSCL_FULLSCREEN, DDERR_INVALIDPARAMS},
        {0, DDERR_INVALIDPARAMS},
        {DDSCL_NORMAL | DDSCL_SETFOCUSWINDOW, DDERR_INVALIDPARAMS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dd->SetCooperativeLevel(window, c.flags), c.result) << std::hex << c.flags;
        // Returns to the normal level, so that the exclusive mode taken by one row does not
        // influence the next.
        dd->SetCooperativeLevel(window, DDSCL_NORMAL);
    }
    // Exclusive mode needs a window, while the normal level accepts null.
    EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN),
              DDERR_INVALIDPARAMS);
    EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);

    // A second object cannot take exclusive mode while the first holds it,
    // and is told so by TestCooperativeLevel.
    IDirectDraw7* other = nullptr;
    ASSERT_EQ(
        DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&other), IID_IDirectDraw7, nullptr),
        DD_OK);
    ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    // Both objects pass the same window, so the refusal depends on which object holds exclusive
    // mode and not on the window.
    EXPECT_EQ(other->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN),
              DDERR_EXCLUSIVEMODEALREADYSET);
    EXPECT_EQ(other->TestCooperativeLevel(), DDERR_EXCLUSIVEMODEALREADYSET);
    EXPECT_EQ(dd->TestCooperativeLevel(), DD_OK);
    // The second object goes while the first is still exclusive. Its release must not end a mode
    // that it does not own.
    EXPECT_EQ(other->Release(), 0u);
    LeaveFullScreen();
}

TEST_F(Objects, DisplayModesNeedExclusiveModeAndAnOfferedMode) {
    EXPECT_EQ(dd->SetDisplayMode(640, 480, 16, 0, 0), DDERR_NOEXCLUSIVEMODE);
    ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    // A mode has to match in width, height and depth together: 640x480 is offered, but not with 24
    // bits.
    EXPECT_EQ(dd->SetDisplayMode(640, 480, 24, 0, 0), DDERR_INVALIDMODE);
    EXPECT_EQ(dd->SetDisplayMode(1600, 1200, 32, 0, 0), DDERR_INVALIDMODE);
    ASSERT_EQ(dd->SetDisplayMode(800, 600, 16, 0, 0), DD_OK);

    // Surfaces then take the mode's size and depth.
    DDSURFACEDESC2 d =
        Desc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE);
    // The count is read just when its flag is set, and Desc() does not set it.
    d.dwFlags |= DDSD_BACKBUFFERCOUNT;
    d.dwBackBufferCount = 1;
    IDirectDrawSurface7* primary = Make(d);
    IDirectDrawSurface7* plain = Make(Desc(DDSCAPS_OFFSCREENPLAIN, 10, 10));
    DDSURFACEDESC2 got{};
    got.dwSize = sizeof(got);
    ASSERT_EQ(primary->GetSurfaceDesc(&got), DD_OK);
    EXPECT_EQ(got.dwWidth, 800u);
    EXPECT_EQ(got.dwHeight, 600u);
    EXPECT_EQ(got.ddpfPixelFormat.dwRGBBitCount, 16u);
    EXPECT_EQ(got.dwBackBufferCount, 1u);
    // This surface was made without a pixel format, so it takes that of the mode; 0xf800 is the
    // red mask of 5-6-5.
    ASSERT_EQ(plain->GetSurfaceDesc(&got), DD_OK);
    EXPECT_EQ(got.ddpfPixelFormat.dwRBitMask, 0xf800u);
    DDSURFACEDESC2 mode{};
    mode.dwSize = sizeof(mode);
    ASSERT_EQ(dd->GetDisplayMode(&mode), DD_OK);
    EXPECT_EQ(mode.dwWidth, 800u);
    EXPECT_EQ(primary->Release(), 0u);
    EXPECT_EQ(plain->Release(), 0u);
    // Leaving exclusive mode also undoes the display mode, without a call of its own for that. The
    // surfaces are released first.
    LeaveFullScreen();
    ASSERT_EQ(dd->GetDisplayMode(&mode), DD_OK);
    EXPECT_EQ(mode.dwWidth, 1024u); // the desktop again
    EXPECT_EQ(mode.ddpfPixelFormat.dwRGBBitCount, 32u);
}

TEST_F(Objects, TestCooperativeLevelReportsADesktopModeChange) {
    EXPECT_EQ(dd->TestCooperativeLevel(), DD_OK);
    // Writes straight to the current machine, so the object is not told. TestCooperativeLevel
    // notices by comparing with the mode that the object last knew, and the next
    // SetCooperativeLevel adopts the new one.
    machine::Current().desktopDepth = 16;
    EXPECT_EQ(dd->TestCooperativeLevel(), DDERR_WRONGMODE);
    ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_NORMAL), DD_OK);
    EXPECT_EQ(dd->TestCooperativeLevel(), DD_OK);
    EXPECT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
    // Zero names no event to wait for and is refused.
    EXPECT_EQ(dd->WaitForVerticalBlank(0, nullptr), DDERR_INVALIDPARAMS);
}

// ---------------------------------------------------------------------------
// Video memory

class VideoMemory : public DDrawTest {
  protected:
    // Pools this small let a few surfaces fill them to the last byte: 1 MiB for surfaces and 256
    // KiB for Z buffers.
    machine::Machine Machine() override { return TestMachine(1 * kMiB, 256 * 1024); }
    // Asks for the free bytes of the pool that `caps` selects; DDSCAPS_ZBUFFER means the Z pool
    // here. The pool's size is passed on through `total` when the caller wants it.
    DWORD Free(DWORD caps, DWORD* total = nullptr) {
        DDSCAPS2 c{};
        c.dwCaps = caps;
        DWORD t = 0, f = 0;
        EXPECT_EQ(dd->GetAvailableVidMem(&c, &t, &f), DD_OK);
        if (total != nullptr)
            *total = t;
        return f;
    }
};

TEST_F(VideoMemory, SurfacesTakeTheirBytesAndGiveThemBack) {
    DWORD total = 0;
    EXPECT_EQ(Free(DDSCAPS_PRIMARYSURFACE, &total), 1 * kMiB);
    EXPECT_EQ(total, 1 * kMiB);
    // 256 x 256 x 4 bytes, pitch 1024: 256 KiB each.
    IDirectDrawSurface7* a = Make(Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, 256, 256));
    EXPECT_EQ(Free(DDSCAPS_OFFSCREENPLAIN), 768 * 1024u);
    // The format is given here and left out for the next texture; on the 32-bit desktop both take
    // 256 KiB. Three surfaces so far leave 1024 - 3 * 256 = 256 KiB.
    IDirectDrawSurface7* b = Make(Desc(DDSCAPS_TEXTURE, 256, 256, &kX8R8G8B8));
    IDirectDrawSurface7* c = Make(Desc(DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY, 256, 256));
    EXPECT_EQ(Free(DDSCAPS_TEXTURE), 256 * 1024u);
    // Not in video memory: system memory, managed textures, the window-mode
    // primary surface (the desktop).
    IDirectDrawSurface7* sys = Make(Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 512, 512));
    IDirectDrawSurface7* managed =
        Make(Desc(DDSCAPS_TEXTURE, 512, 512, &kR5G6B5, DDSCAPS2_TEXTUREMANAGE));
    IDirectDrawSurface7* primary = Make(Desc(DDSCAPS_PRIMARYSURFACE));
    EXPECT_EQ(Free(DDSCAPS_TEXTURE), 256 * 1024u);
    // One more row than the 256 KiB left does not fit; exactly 256 KiB does.
    IDirectDrawSurface7* tooBig =
        Make(Desc(DDSCAPS_OFFSCREENPLAIN, 256, 257), DDERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(tooBig, nullptr);
    IDirectDrawSurface7* last = Make(Desc(DDSCAPS_OFFSCREENPLAIN, 256, 256));
    EXPECT_EQ(Free(DDSCAPS_OFFSCREENPLAIN), 0u);
    // With the pool full even a single pixel is refused.
    Make(Desc(DDSCAPS_TEXTURE, 1, 1), DDERR_OUTOFVIDEOMEMORY);
    for (IDirectDrawSurface7* s : {a, b, c, sys, managed, primary, last})
        EXPECT_EQ(s->Release(), 0u);
    // The full budget is free again, so the seven releases gave back exactly what was taken.
    EXPECT_EQ(Free(DDSCAPS_PRIMARYSURFACE), 1 * kMiB);
}

TEST_F(VideoMemory, ZBuffersUseTheirOwnPoolWhenTheDriverHasOne) {
    DWORD total = 0;
    EXPECT_EQ(Free(DDSCAPS_ZBUFFER, &total), 256 * 1024u);
    EXPECT_EQ(total, 256 * 1024u);
    // 256 x 256 x 2 bytes = 128 KiB from the Z pool, nothing from the rest.
    IDirectDrawSurface7* z = Make(Desc(DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY, 256, 256, &kZ16));
    EXPECT_EQ(Free(DDSCAPS_ZBUFFER), 128 * 1024u);
    EXPECT_EQ(Free(DDSCAPS_PRIMARYSURFACE), 1 * kMiB);
    // At 4 bytes per pixel this needs 256 KiB and the Z pool has 128 KiB left. The request fails
    // although the main pool has 1 MiB free: Z buffers do not fall back to it.
    Make(Desc(DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY, 256, 256, &kZ32), DDERR_OUTOFVIDEOMEMORY);
    IDirectDrawSurface7* sysZ = Make(Desc(DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY, 256, 256, &kZ32));
    EXPECT_EQ(Free(DDSCAPS_ZBUFFER), 128 * 1024u);
    EXPECT_EQ(z->Release(), 0u);
    EXPECT_EQ(sysZ->Release(), 0u);
    EXPECT_EQ(Free(DDSCAPS_ZBUFFER), 256 * 1024u);
    // System memory is no pool of the driver, so the query fails instead of reporting a number.
    DDSCAPS2 sysCaps{DDSCAPS_SYSTEMMEMORY, 0, 0, {0}};
    DWORD f = 0;
    EXPECT_NE(dd->GetAvailableVidMem(&sysCaps, nullptr, &f), DD_OK);
    EXPECT_EQ(dd->GetAvailableVidMem(nullptr, nullptr, &f), DDERR_INVALIDPARAMS);
}

TEST_F(VideoMemory, AFullScreenChainTakesEveryBuffer) {
    GoFullScreen(640, 480, 16); // 640 x 480 x 2 = 600 KiB per buffer
    DDSURFACEDESC2 d =
        Desc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE);
    d.dwFlags |= DDSD_BACKBUFFERCOUNT;
    d.dwBackBufferCount = 1;
    // The failed chain must give back the buffer that did fit. If its 600 KiB stayed taken, 424
    // KiB would remain and the single surface below could not be made.
    Make(d, DDERR_OUTOFVIDEOMEMORY); // 1200 KiB do not fit into 1 MiB
    IDirectDrawSurface7* single = Make(Desc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE));
    EXPECT_EQ(Free(DDSCAPS_PRIMARYSURFACE), 1 * kMiB - 600 * 1024);
    EXPECT_EQ(single->Release(), 0u);
    LeaveFullScreen();
}

TEST(SoftwareDriver, WithoutVideoMemoryEverythingLivesInSystemMemory) {
    // A budget of 0 describes a driver without video memory. This test stands outside the fixture,
    // so it sets the machine and releases the object itself.
    machine::Set(TestMachine(0));
    IDirectDraw7* dd = nullptr;
    ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr),
              DD_OK);
    ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    DDSCAPS2 caps{DDSCAPS_PRIMARYSURFACE, 0, 0, {0}};
    // Both start at 1, so that the zeros checked below must have been written by the call.
    DWORD total = 1, freeBytes = 1;
    EXPECT_EQ(dd->GetAvailableVidMem(&caps, &total, &freeBytes), DD_OK);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(freeBytes, 0u);
    DDSURFACEDESC2 d = Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, 64, 64);
    IDirectDrawSurface7* s = nullptr;
    ASSERT_EQ(dd->CreateSurface(&d, &s, nullptr), DD_OK);
    DDSCAPS2 got{};
    s->GetCaps(&got);
    // The request named no kind of memory, so the surface was placed in system memory and reports
    // that.
    EXPECT_TRUE(got.dwCaps & DDSCAPS_SYSTEMMEMORY);
    // Asking for video memory outright turns the same description into an error instead of a quiet
    // move to system memory.
    d.ddsCaps.dwCaps |= DDSCAPS_VIDEOMEMORY;
    IDirectDrawSurface7* v = nullptr;
    EXPECT_EQ(dd->CreateSurface(&d, &v, nullptr), DDERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(s->Release(), 0u);
    EXPECT_EQ(dd->Release(), 0u);
}

// ---------------------------------------------------------------------------
// Lost surfaces

using LostSurfaces = DDrawTest;

TEST_F(LostSurfaces, AnInjectedLossLastsUntilRestoreWhichClearsTheMemory) {
    // The fault names the operation and the kind of surface, then the number of the call that
    // fails and its result. With 2 the first IsLost on the primary still succeeds.
    machine::Current().faults.push_back(machine::FaultDesc{"IsLost:primary", 2, DDERR_SURFACELOST});
    IDirectDrawSurface7* primary = Make(Desc(DDSCAPS_PRIMARYSURFACE));
    WithLock(primary, [](const DDSURFACEDESC2& d) { SetPixel(d, 5, 5, 4, 0xabcdef); });
    EXPECT_EQ(primary->IsLost(), DD_OK);
    EXPECT_EQ(primary->IsLost(), DDERR_SURFACELOST); // the injected second call
    EXPECT_EQ(primary->IsLost(), DDERR_SURFACELOST); // and it stays lost
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    // A lost surface has no memory to lock, so Lock fails with the same code and a caller has to
    // be ready for it there too.
    EXPECT_EQ(primary->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
    EXPECT_EQ(primary->GetSurfaceDesc(&d), DD_OK); // the description is kept
    EXPECT_EQ(d.dwWidth, 1024u);
    EXPECT_EQ(primary->Restore(), DD_OK);
    EXPECT_EQ(primary->IsLost(), DD_OK);
    // Pixel (5, 5) held 0xabcdef before the loss. Zero shows that Restore gives back memory but
    // not the picture, so the owner has to draw again.
    WithLock(primary, [](const DDSURFACEDESC2& l) { EXPECT_EQ(PixelAt(l, 5, 5, 4), 0u); });
    EXPECT_EQ(primary->Release(), 0u);
}

TEST_F(LostSurfaces, AnotherObjectsModeChangeLosesVideoSurfacesOnly) {
    IDirectDrawSurface7* primary = Make(Desc(DDSCAPS_PRIMARYSURFACE));
    IDirectDrawSurface7* video = Make(Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, 32, 32));
    IDirectDrawSurface7* sys = Make(Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 32, 32));
    IDirectDraw7* other = nullptr;
    ASSERT_EQ(
        DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&other), IID_IDirectDraw7, nullptr),
        DD_OK);
    ASSERT_EQ(other->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    // The mode belongs to the second object, yet the losses checked below hit surfaces of the
    // first. The one in system memory is spared, since a mode change does not touch its bytes.
    ASSERT_EQ(other->SetDisplayMode(640, 480, 16, 0, 0), DD_OK);
    EXPECT_EQ(primary->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(video->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(sys->IsLost(), DD_OK);
    // The primary surface cannot come back while the screen has another mode.
    EXPECT_EQ(primary->Restore(), DDERR_WRONGMODE);
    // An offscreen surface is not bound to the size of the screen, so it can be restored while the
    // other mode is still on.
    EXPECT_EQ(video->Restore(), DD_OK);
    EXPECT_EQ(other->Release(), 0u); // leaves exclusive mode: the desktop returns
    EXPECT_EQ(primary->Restore(), DD_OK);
    for (IDirectDrawSurface7* s : {primary, video, sys})
        EXPECT_EQ(s->Release(), 0u);
}

TEST_F(LostSurfaces, ADesktopModeChangeLosesTheDesktopsVideoSurfaces) {
    IDirectDrawSurface7* primary = Make(Desc(DDSCAPS_PRIMARYSURFACE));
    IDirectDrawSurface7* video = Make(Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, 32, 32));
    IDirectDrawSurface7* sys = Make(Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 32, 32));
    // A copy, because ChangeDesktopMode alters the current machine. It is put back at the end.
    const machine::Machine before = machine::Current();
    std::string why;
    ASSERT_TRUE(win32::ChangeDesktopMode(800, 600, 16, why)) << why;
    EXPECT_EQ(primary->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(video->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(sys->IsLost(), DD_OK);
    // The object at the normal level sees the desktop in another mode.
    EXPECT_EQ(dd->TestCooperativeLevel(), DDERR_WRONGMODE);
    // The desktop is now 800x600 with 16 bits, while this surface was made for 1024x768 with 32.
    // Restoring does not change its size or format, so the surface has to be created anew.
    EXPECT_EQ(primary->Restore(), DDERR_WRONGMODE); // made for the old desktop
    EXPECT_EQ(video->Restore(), DD_OK);
    for (IDirectDrawSurface7* s : {primary, video, sys})
        EXPECT_EQ(s->Release(), 0u);
    machine::Set(before);
}

TEST_F(LostSurfaces, AFullScreenModeOutlivesADesktopChange) {
    GoFullScreen(640, 480, 16);
    DDSURFACEDESC2 d =
        Desc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE);
    d.dwFlags |= DDSD_BACKBUFFERCOUNT;
    d.dwBackBufferCount = 1;
    IDirectDrawSurface7* front = Make(d);
    ASSERT_NE(front, nullptr);
    const machine::Machine before = machine::Current();
    std::string why;
    ASSERT_TRUE(win32::ChangeDesktopMode(800, 600, 32, why));
    // The program has its own mode of 640x480x16 set, so a change of the desktop behind it loses
    // nothing. At the normal level the same change costs the primary its memory.
    EXPECT_EQ(front->IsLost(), DD_OK);
    EXPECT_EQ(dd->TestCooperativeLevel(), DD_OK);
    // FlipToGDISurface shows the buffer GDI draws into without counting a
    // frame of the program.
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    // Read after the Flip, which presents a frame itself. That Flip also moves the chain on, so
    // that FlipToGDISurface has a buffer to go back to.
    const uint64_t frames = machine::PresentedFrames();
    EXPECT_EQ(dd->FlipToGDISurface(), DD_OK);
    EXPECT_EQ(machine::PresentedFrames(), frames);
    EXPECT_EQ(front->Release(), 0u);
    LeaveFullScreen();
    machine::Set(before);
}

TEST_F(LostSurfaces, LeavingExclusiveModeLosesTheChainAndRestoreNeedsItBack) {
    GoFullScreen();
    DDSURFACEDESC2 d =
        Desc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE);
    d.dwFlags |= DDSD_BACKBUFFERCOUNT;
    d.dwBackBufferCount = 2;
    IDirectDrawSurface7* front = Make(d);
    DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, {0}};
    IDirectDrawSurface7* back = nullptr;
    // Hands out a counted reference to the back buffer, which is released separately below.
    ASSERT_EQ(front->GetAttachedSurface(&caps, &back), DD_OK);
    // The surfaces are kept on purpose while exclusive mode ends, so that the loss can be seen in
    // both front and back buffer.
    LeaveFullScreen();
    EXPECT_EQ(front->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(back->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DDERR_SURFACELOST);
    // Without exclusive mode the chain cannot come back. The exact error is left open.
    EXPECT_NE(front->Restore(), DD_OK);
    GoFullScreen();
    EXPECT_EQ(back->Restore(), DDERR_IMPLICITLYCREATED); // restored with its front buffer
    // Restoring the front buffer restores the buffers behind it, which is why the back buffer
    // refused to be restored by itself and is usable afterwards.
    EXPECT_EQ(front->Restore(), DD_OK);
    EXPECT_EQ(back->IsLost(), DD_OK);
    // Its count reaches 0 here, but the memory belongs to the chain. It has to be released before
    // the front buffer, after which the pointer would be dead.
    EXPECT_EQ(back->Release(), 0u); // its own count; the chain lives through its front
    EXPECT_EQ(front->Release(), 0u);
    LeaveFullScreen();
}

// ---------------------------------------------------------------------------
// Injected faults

using Faults = DDrawTest;

TEST_F(Faults, GuardedCallsReturnTheInjectedResult) {
    IDirect3D7* d3d = D3D();
    IDirectDrawSurface7* target = Make(Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, 16, 16));
    IDirectDrawSurface7* z = Make(Desc(DDSCAPS_ZBUFFER, 16, 16, &kZ16));
    // Attaching takes a reference on the Z buffer. It lasts as long as the target, which explains
    // the counts at the end of the test.
    ASSERT_EQ(target->AddAttachedSurface(z), DD_OK);
    IDirect3DDevice7* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(IID_IDirect3DRGBDevice, target, &device), D3D_OK);
    const HRESULT injected = DDERR_GENERIC;

    // `operation` is the name under which a fault is matched, and `call` makes one call that
    // should run into it. The lambdas capture by reference, so the descriptions and pointers they
    // use are declared before the table and outlive it.
    struct Case {
        const char* operation;
        std::function<HRESULT()> call;
    };
    DDSURFACEDESC2 zdesc = Desc(DDSCAPS_ZBUFFER, 16, 16, &kZ16);
    DDSURFACEDESC2 tdesc = Desc(DDSCAPS_TEXTURE, 16, 16, &kR5G6B5);
    DDSURFACEDESC2 sdesc{};
    sdesc.dwSize = sizeof(sdesc);
    D3DVIEWPORT7 vp{0, 0, 16, 16, 0.0f, 1.0f};
    DDSCAPS2 zcaps{DDSCAPS_ZBUFFER, 0, 0, {0}};
    DDSURFACEDESC2 pdesc = Desc(DDSCAPS_PRIMARYSURFACE);
    // In the fault names an offscreen surface with DDSCAPS_3DDEVICE counts as "backbuffer" and one
    // without it as "offscreen". `target` therefore answers to "IsLost:backbuffer" and
    // "Restore:backbuffer".
    DDSURFACEDESC2 bdesc = Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, 16, 16);
    DDSURFACEDESC2 odesc = Desc(DDSCAPS_OFFSCREENPLAIN, 16, 16);
    IDirectDrawSurface7* plain = Make(Desc(DDSCAPS_OFFSCREENPLAIN, 16, 16));
    IDirectDrawSurface7* z2 = Make(Desc(DDSCAPS_ZBUFFER, 16, 16, &kZ16));
    IDirectDrawClipper* ownClipper = nullptr;
    ASSERT_EQ(dd->CreateClipper(0, &ownClipper, nullptr), DD_OK);
    // Shared by several rows. A call that fails by injection must leave its output alone, so both
    // pointers stay null through the whole table.
    IDirectDrawSurface7* out = nullptr;
    IDirectDrawClipper* clipper = nullptr;
    // The fault is looked at before the call's own checks. SetDisplayMode shows it: at the normal
    // level it would return DDERR_NOEXCLUSIVEMODE, but the injected result is expected.
    const std::vector<Case> cases = {
        {"CreateSurface:zbuffer", [&] { return dd->CreateSurface(&zdesc, &out, nullptr); }},
        {"CreateSurface:texture", [&] { return dd->CreateSurface(&tdesc, &out, nullptr); }},
        {"SetDisplayMode", [&] { return dd->SetDisplayMode(640, 480, 16, 0, 0); }},
        {"SetCooperativeLevel", [&] { return dd->SetCooperativeLevel(window, DDSCL_NORMAL); }},
        {"CreateClipper", [&] { return dd->CreateClipper(0, &clipper, nullptr); }},
        {"CreateDevice",
         [&] {
             // Local to the row, because the loop checks just `out` and `clipper`. The existing
             // device is not disturbed by the failed attempt.
             IDirect3DDevice7* another = nullptr;
             HRESULT hr = d3d->CreateDevice(IID_IDirect3DRGBDevice, target, &another);
             EXPECT_EQ(another, nullptr);
             return hr;
         }},
        {"SetViewport", [&] { return device->SetViewport(&vp); }},
        {"Clear", [&] { return device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0); }},
        {"Lock", [&] { return target->Lock(nullptr, &sdesc, 0, nullptr); }},
        {"GetSurfaceDesc", [&] { return target->GetSurfaceDesc(&sdesc); }},
        {"GetAttachedSurface", [&] { return target->GetAttachedSurface(&zcaps, &out); }},
        {"Blt", [&] { return target->Blt(nullptr, target, nullptr, DDBLT_WAIT, nullptr); }},
        {"IsLost:zbuffer", [&] { return z->IsLost(); }},
        {"IsLost:backbuffer", [&] { return target->IsLost(); }},
        {"EnumDevices",
         [&] {
             return d3d->EnumDevices(
                 [](LPSTR, LPSTR, LPD3DDEVICEDESC7, LPVOID) -> HRESULT { return D3DENUMRET_OK; },
                 nullptr);
         }},
        {"GetAvailableVidMem", [&] { return dd->GetAvailableVidMem(&zcaps, nullptr, nullptr); }},
        {"CreateSurface:primary", [&] { return dd->CreateSurface(&pdesc, &out, nullptr); }},
        {"CreateSurface:backbuffer", [&] { return dd->CreateSurface(&bdesc, &out, nullptr); }},
        {"CreateSurface:offscreen", [&] { return dd->CreateSurface(&odesc, &out, nullptr); }},
        {"QueryInterface:IDirect3D7",
         [&] { return dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&out)); }},
        {"EnumDisplayModes",
         [&] {
             return dd->EnumDisplayModes(
                 0, nullptr, nullptr,
                 [](LPDDSURFACEDESC2, LPVOID) -> HRESULT { return DDENUMRET_OK; });
         }},
        {"EnumZBufferFormats",
         [&] {
             return d3d->EnumZBufferFormats(
                 IID_IDirect3DRGBDevice,
                 [](LPDDPIXELFORMAT, LPVOID) -> HRESULT { return D3DENUMRET_OK; }, nullptr);
         }},
        {"AddAttachedSurface", [&] { return plain->AddAttachedSurface(z2); }},
        {"SetHWnd", [&] { return ownClipper->SetHWnd(0, window); }},
        {"Restore:backbuffer", [&] { return target->Restore(); }},
        {"Flip", [&] { return target->Flip(nullptr, DDFLIP_WAIT); }},
    };
    for (const Case& c : cases) {
        // Replaces the whole list, so one fault is active at a time. With 0 the very first call
        // fails and no count has to be reached.
        machine::Current().faults = {machine::FaultDesc{c.operation, 0, injected}};
        // A call that got past its fault would usually return DD_OK and could leave an object
        // behind, so the output pointers are checked as well.
        EXPECT_EQ(c.call(), injected) << c.operation;
        EXPECT_EQ(out, nullptr) << c.operation;
        EXPECT_EQ(clipper, nullptr) << c.operation;
    }
    // Without this the last fault would stay in the current machine for the calls that follow.
    machine::Current().faults.clear();

    // The n-th call only.
    machine::Current().faults = {machine::FaultDesc{"Lock", 2, DDERR_SURFACEBUSY}};
    WithLock(target, [](const DDSURFACEDESC2&) {});
    EXPECT_EQ(target->Lock(nullptr, &sdesc, 0, nullptr), DDERR_SURFACEBUSY);
    WithLock(target, [](const DDSURFACEDESC2&) {});
    machine::Current().faults.clear();

    // Starts with a value other than null, so that the null checked below must have been written.
    // It also shows that the failed SetHWnd did not store the window.
    HWND none = reinterpret_cast<HWND>(1);
    EXPECT_EQ(ownClipper->GetHWnd(&none), DD_OK);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ownClipper->Release(), 0u);
    EXPECT_EQ(plain->Release(), 0u);
    EXPECT_EQ(z2->Release(), 0u);
    // The device goes before its target, as it holds a reference on it; otherwise the target's
    // count could not reach 0 below.
    EXPECT_EQ(device->Release(), 0u);
    // The remaining reference is the attachment, which ends when the target is destroyed. TearDown
    // would report the Z buffer if it survived.
    EXPECT_EQ(z->Release(), 1u); // still attached
    EXPECT_EQ(target->Release(), 0u);
    EXPECT_EQ(d3d->Release(), 0u);
}

TEST(FaultsLibrary, CreationAndEnumerationCanFail) {
    machine::Machine m = TestMachine();
    // These two calls are not made on an object, so the faults have to be part of the machine
    // before it is set.
    m.faults = {machine::FaultDesc{"DirectDrawCreateEx", 0, DDERR_NODIRECTDRAWHW},
                machine::FaultDesc{"DirectDrawEnumerateEx", 0, DDERR_GENERIC}};
    machine::Set(m);
    IDirectDraw7* dd = nullptr;
    EXPECT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr),
              DDERR_NODIRECTDRAWHW);
    EXPECT_EQ(dd, nullptr);
    EXPECT_EQ(DirectDrawEnumerateExA(
                  [](GUID*, LPSTR, LPSTR, LPVOID, HMONITOR) -> BOOL { return 1; }, nullptr, 0),
              DDERR_GENERIC);
}

// ---------------------------------------------------------------------------
// The built-in machine

TEST(BuiltInMachine, DescribesOneDriverWithThreeDevices) {
    // The variable may be set where the tests run, and the 64 MiB checked below are the value
    // without it.
    unsetenv("VELDRANE_VIDMEM_MB");
    machine::Machine m = machine::BuiltIn();
    EXPECT_EQ(m.desktopWidth, 1024u);
    EXPECT_EQ(m.desktopHeight, 768u);
    EXPECT_EQ(m.desktopDepth, 32u);
    ASSERT_EQ(m.drivers.size(), 1u);
    const machine::DriverDesc& d = m.drivers[0];
    EXPECT_TRUE(d.primary);
    EXPECT_TRUE(d.caps2 & DDCAPS2_CANRENDERWINDOWED);
    EXPECT_TRUE(d.caps2 & DDCAPS2_FLIPNOVSYNC);
    EXPECT_EQ(d.videoMemory, 64 * kMiB);
    ASSERT_EQ(d.modes.size(), 8u);
    // Just the ends of the list are checked: the first mode is 640 wide and the last is 1024 high.
    EXPECT_EQ(d.modes[0].width, 640u);
    EXPECT_EQ(d.modes[7].height, 1024u);
    ASSERT_EQ(d.devices.size(), 3u);
    EXPECT_EQ(d.devices[0].kind, machine::DeviceKind::RGB);
    EXPECT_EQ(d.devices[1].kind, machine::DeviceKind::Reference);
    EXPECT_EQ(d.devices[1].rasteriser, machine::Rasteriser::Reference);
    EXPECT_EQ(d.devices[2].kind, machine::DeviceKind::HAL);
    EXPECT_EQ(d.devices[2].rasteriser, machine::Rasteriser::Fast);
    for (const machine::DeviceDesc& dev : d.devices) {
        EXPECT_LT(dev.name.size(), 50u);
        EXPECT_EQ(dev.zFormats.size(), 4u);
        EXPECT_EQ(dev.textureFormats.size(), 6u);
        // Turns each listed Z format into a pixel format and has the surface code describe it. A
        // format added to the machine that DescribeFormat does not know fails here, before a
        // program is offered something it cannot create.
        for (const machine::ZFormatDesc& z : dev.zFormats) {
            ddraw_internal::PixelFormatInfo info;
            EXPECT_TRUE(ddraw_internal::DescribeFormat(
                ZFormat(z.zBufferBits, z.zMask, z.stencilBits, z.stencilMask), &info));
        }
    }
}

TEST(BuiltInMachine, VideoMemoryComesFromTheSetting) {
    // Whole numbers from 0 to 4095 are taken as MiB. 4096 MiB are 2^32 bytes, one more than a
    // uint32_t can hold, so it falls back to 64 MiB. Negative, empty and overlong values and those
    // with trailing text do the same, while "0" is a real setting and means no video memory.
    struct Case {
        const char* value;
        uint32_t bytes;
    } cases[] = {{"16", 16 * kMiB},     {"0", 0},
                 {"4095", 4095 * kMiB}, {"4096", 64 * kMiB},
                 {"-1", 64 * kMiB},     {"12abc", 64 * kMiB},
                 {"", 64 * kMiB},       {"99999999999999999999", 64 * kMiB}};
    for (const Case& c : cases) {
        setenv("VELDRANE_VIDMEM_MB", c.value, 1);
        // BuiltIn() is called anew for each row and has to read the variable every time; a value
        // kept from the first call would fail the second row.
        EXPECT_EQ(machine::BuiltIn().drivers[0].videoMemory, c.bytes) << c.value;
    }
    // The environment belongs to the whole process, so the last value would otherwise reach later
    // tests that use BuiltIn().
    unsetenv("VELDRANE_VIDMEM_MB");
}
