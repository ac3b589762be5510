// Direct3D devices: Clear into every format, viewports, state defaults,
// textures and Load, scenes, vertex buffers and the checks of the drawing calls.
#include "ddraw_fixture.h"
#include "platform/ddraw/device_impl.h"

#include <vector>

using namespace ddtest;

namespace {

// Drives a Direct3D 7 device through its interfaces and judges it by return codes, reference
// counts, change counts and pixels read back under a lock. Most tests share one fixture: it builds
// a small render target, optionally a Z-buffer, and a device on them, and releases what a test
// leaves in its members. Expected pixels are raw values in the surface's own format, compared over
// the whole surface so that writes outside the intended area show up too. The later tests cover
// vertex buffers, the order in which the drawing calls make their checks, and state changes
// between draws. The last test uses a separate fixture with two raster threads and reaches the
// surfaces while a scene is still open.
constexpr uint32_t kW = 16, kH = 12;

// The members start null and TearDown releases only those that are set. A test that releases one
// itself must therefore null it again, or it would be released twice.
class Devices : public DDrawTest {
  protected:
    void SetUp() override {
        DDrawTest::SetUp();
        d3d = D3D();
    }
    // The order matters because the device holds the target and the target holds its attached
    // Z-buffer. Each Release can return 0 only once the holder above it is gone, so releasing z
    // before target would give 1 instead.
    void TearDown() override {
        if (device != nullptr) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (target != nullptr) {
            EXPECT_EQ(target->Release(), 0u); // lets go of the attached Z-buffer
        }
        if (z != nullptr) {
            EXPECT_EQ(z->Release(), 0u);
        }
        if (d3d != nullptr) {
            EXPECT_EQ(d3d->Release(), 0u);
        }
        DDrawTest::TearDown();
    }
    // A render target in system memory of the given format, optionally with a
    // Z-buffer, and an RGB device on it.
    void MakeDevice(const DDPIXELFORMAT& pf, const DDPIXELFORMAT* zf = nullptr,
                    const GUID& guid = IID_IDirect3DRGBDevice) {
        // The device is created on this surface, so it needs the 3DDEVICE capability; system
        // memory is what the software devices here draw into. A failed ASSERT leaves this helper
        // with the later members still null, which TearDown allows for.
        target = Make(
            Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY, kW, kH, &pf));
        ASSERT_NE(target, nullptr);
        // The Z-buffer is attached before the device is created, because the device's starting
        // ZENABLE depends on it: D3DZB_TRUE with a Z-buffer and D3DZB_FALSE without. The
        // attachment also adds a reference to z, which the target drops when it goes.
        if (zf != nullptr) {
            z = Make(Desc(DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY, kW, kH, zf));
            ASSERT_NE(z, nullptr);
            ASSERT_EQ(target->AddAttachedSurface(z), DD_OK);
        }
        ASSERT_EQ(d3d->CreateDevice(guid, target, &device), D3D_OK);
    }
    // Fills the whole surface, as both rectangles are null. The value is a raw pixel in the
    // surface's format, not an ARGB colour. The same field serves DDBLT_COLORFILL and
    // DDBLT_DEPTHFILL, since dwFillColor shares its storage with the fill depth.
    void Fill(IDirectDrawSurface7* s, DWORD flag, uint32_t value) {
        DDBLTFX fx{};
        fx.dwSize = sizeof(fx);
        fx.dwFillColor = value;
        ASSERT_EQ(s->Blt(nullptr, nullptr, nullptr, flag, &fx), DD_OK);
    }

    IDirect3D7* d3d = nullptr;
    IDirectDrawSurface7* target = nullptr;
    IDirectDrawSurface7* z = nullptr;
    IDirect3DDevice7* device = nullptr;
};

// The right and bottom edges are exclusive: a rectangle from (0,0) to (3,4) covers columns 0 to 2
// and rows 0 to 3.
D3DRECT MakeD3DRect(LONG x1, LONG y1, LONG x2, LONG y2) {
    D3DRECT r;
    r.x1 = x1;
    r.y1 = y1;
    r.x2 = x2;
    r.y2 = y2;
    return r;
}

// Pixels inside the rectangles get `inside`, all others keep `outside`.
void ExpectRects(IDirectDrawSurface7* s, uint32_t bytes, const std::vector<RECT>& rects,
                 uint32_t inside, uint32_t outside) {
    // The surface stays locked during the comparison. The ASSERT inside leaves only this lambda,
    // so a wrong surface reports its first bad pixel rather than up to 192 of them.
    WithLock(s, [&](const DDSURFACEDESC2& l) {
        for (LONG y = 0; y < static_cast<LONG>(kH); ++y)
            for (LONG x = 0; x < static_cast<LONG>(kW); ++x) {
                bool in = false;
                // Edges are half-open and overlapping rectangles simply merge. An empty list
                // leaves `in` false everywhere, so the whole surface must then hold `outside`.
                for (const RECT& r : rects)
                    in = in || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
                ASSERT_EQ(PixelAt(l, x, y, bytes), in ? inside : outside) << x << "," << y;
            }
    });
}

} // namespace

TEST_F(Devices, ClearConvertsTheColourIntoEachTargetFormatWithinTheViewport) {
    // The clear colour is 0x80ff8040. In R5G6B5 red 0xff becomes 31, green 0x80 becomes 32 and
    // blue 0x40 becomes 8, giving 0xf800 + 0x400 + 8 = 0xfc08. X1R5G5B5 has one green bit less:
    // 0x7c00 + 0x200 + 8 = 0x7e08. Only A8R8G8B8 keeps the alpha; the unused bits of the X formats
    // come out zero.
    const struct {
        const char* name;
        DDPIXELFORMAT pf;
        // The sentinel is a raw value that fits the pixel size and differs from the expected
        // colour, so cleared and untouched pixels can be told apart.
        uint32_t bytes, expected, sentinel;
    } cases[] = {
        {"R5G6B5", kR5G6B5, 2, 0xfc08, 0x1234},
        {"X1R5G5B5", kX1R5G5B5, 2, 0x7e08, 0x1234},
        {"R8G8B8", kR8G8B8, 3, 0xff8040, 0x123456},
        {"X8R8G8B8", kX8R8G8B8, 4, 0x00ff8040, 0x12345678},
        {"A8R8G8B8", kA8R8G8B8, 4, 0x80ff8040, 0x12345678},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDevice(c.pf);
        Fill(target, DDBLT_COLORFILL, c.sentinel);
        // Origin (2,3) and size 5 by 4 give the rectangle from (2,3) to (7,7). A Clear without
        // rectangles fills exactly that and not the whole target.
        D3DVIEWPORT7 vp{2, 3, 5, 4, 0.0f, 1.0f};
        ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80ff8040, 1.0f, 0), D3D_OK);
        ExpectRects(target, c.bytes, {RECT{2, 3, 7, 7}}, c.expected, c.sentinel);
        // Rectangles are limited to the viewport too.
        Fill(target, DDBLT_COLORFILL, c.sentinel);
        // Each rectangle keeps a single pixel after clipping. The first shrinks to (2,3)-(3,4);
        // the second, which also runs past the target itself, shrinks to (6,6)-(7,7).
        D3DRECT rects[] = {MakeD3DRect(0, 0, 3, 4), MakeD3DRect(6, 6, 40, 40)};
        ASSERT_EQ(device->Clear(2, rects, D3DCLEAR_TARGET, 0x80ff8040, 1.0f, 0), D3D_OK);
        ExpectRects(target, c.bytes, {RECT{2, 3, 3, 4}, RECT{6, 6, 7, 7}}, c.expected, c.sentinel);
        // The next round's MakeDevice overwrites these members, so they are released here, device
        // first, and nulled to keep TearDown from releasing them again after the last round.
        EXPECT_EQ(device->Release(), 0u);
        EXPECT_EQ(target->Release(), 0u);
        device = nullptr;
        target = nullptr;
    }
}

TEST_F(Devices, ClearConvertsDepthAndStencilIntoEachZFormat) {
    // Depth is scaled to the largest value of the format and rounded: 0.5 in Z16 is 32767.5,
    // stored as 0x8000. Z24S8 holds depth in the upper 24 bits and stencil in the lower 8, so a
    // depth-only clear over all ones gives 0x800000ff, with the stencil byte kept. Clearing both
    // with 0.25 and 0x5a gives 0x400000 above 0x5a.
    const struct {
        const char* name;
        DDPIXELFORMAT zf;
        uint32_t bytes;
        uint32_t zOnly;    // after Clear(ZBUFFER, 0.5) over 0xffffffff
        // Zero marks a format without stencil bits and selects the refusal branch below.
        uint32_t withBoth; // after Clear(ZBUFFER | STENCIL, 0.25, 0x5a)
    } cases[] = {
        {"Z16", kZ16, 2, 0x8000, 0},
        {"Z24", kZ24, 4, 0x00800000, 0},
        {"Z32", kZ32, 4, 0x80000000u, 0},
        {"Z24S8", kZ24S8, 4, 0x800000ffu, 0x4000005au},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDevice(kR5G6B5, &c.zf);
        // PixelAt reads two bytes for Z16, so the comparison value must be limited to 16 bits as
        // well.
        const uint32_t all = c.bytes == 2 ? 0xffff : 0xffffffffu;
        Fill(z, DDBLT_DEPTHFILL, all);
        D3DVIEWPORT7 vp{1, 1, 5, 5, 0.0f, 1.0f}; // an odd width: pairs and a single pixel
        ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
        ExpectRects(z, c.bytes, {RECT{1, 1, 6, 6}}, c.zOnly, all);
        // With stencil bits, one call must write both parts. Without them, asking for stencil
        // alone must fail rather than be ignored.
        if (c.withBoth != 0) {
            ASSERT_EQ(
                device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.25f, 0x5a),
                D3D_OK);
            ExpectRects(z, c.bytes, {RECT{1, 1, 6, 6}}, c.withBoth, all);
        } else {
            EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 0.5f, 1),
                      D3DERR_STENCILBUFFER_NOTPRESENT);
        }
        // Clear depths must lie between 0 and 1. The viewport and the Z-buffer are valid here, so
        // the depth is what gets refused.
        EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.5f, 0), DDERR_INVALIDPARAMS);
        EXPECT_EQ(device->Release(), 0u);
        // The target still holds the attached Z-buffer, hence 1. Releasing the target then frees z
        // too, so the pointer must not be used afterwards.
        EXPECT_EQ(z->Release(), 1u);
        EXPECT_EQ(target->Release(), 0u);
        device = nullptr;
        z = nullptr;
        target = nullptr;
    }
}

TEST_F(Devices, ClearAndViewportChecks) {
    MakeDevice(kR5G6B5);
    // The three refusals are a depth clear with no Z-buffer attached, a clear with no flags, and a
    // rectangle count of 1 with a null list.
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_ZBUFFER_NOTPRESENT);
    EXPECT_EQ(device->Clear(0, nullptr, 0, 0, 1.0f, 0), DDERR_INVALIDPARAMS);
    EXPECT_EQ(device->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), DDERR_INVALIDPARAMS);

    D3DVIEWPORT7 vp{};
    ASSERT_EQ(device->GetViewport(&vp), D3D_OK);
    EXPECT_EQ(vp.dwWidth, kW); // the whole target at first
    EXPECT_EQ(vp.dwHeight, kH);
    // In order: one column too wide, full width from column 1, a start below the last row, zero
    // width, a minimum depth below 0 and a maximum above 1. In the last entry 0xffffffff + 2 wraps
    // to 1 in 32 bits, so a limit check on the plain sum would let it through.
    const D3DVIEWPORT7 bad[] = {
        {0, 0, kW + 1, kH, 0.0f, 1.0f},     {1, 0, kW, kH, 0.0f, 1.0f},  {0, kH, kW, 1, 0.0f, 1.0f},
        {0, 0, 0, kH, 0.0f, 1.0f},          {0, 0, kW, kH, -0.5f, 1.0f}, {0, 0, kW, kH, 0.0f, 2.0f},
        {0xffffffffu, 0, 2, 2, 0.0f, 1.0f},
    };
    for (D3DVIEWPORT7 b : bad)
        EXPECT_EQ(device->SetViewport(&b), DDERR_INVALIDPARAMS) << b.dwX << "," << b.dwY;
    EXPECT_EQ(device->SetViewport(nullptr), DDERR_INVALIDPARAMS);
    // The smallest viewport in the last corner is valid, since 15 + 1 = 16 and 11 + 1 = 12 just
    // reach the edges of the target.
    D3DVIEWPORT7 ok{kW - 1, kH - 1, 1, 1, 0.0f, 1.0f};
    EXPECT_EQ(device->SetViewport(&ok), D3D_OK);
}

// Reads the state of a fresh device, then checks that stored values come back, both through the
// interface and through the accessors of the implementation class.
TEST_F(Devices, StatesStartAtTheirDefaults) {
    MakeDevice(kR5G6B5, &kZ16);
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } renderStates[] = {
        {D3DRENDERSTATE_ZENABLE, D3DZB_TRUE},
        {D3DRENDERSTATE_ZWRITEENABLE, TRUE},
        {D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRENDERSTATE_CULLMODE, D3DCULL_CCW},
        {D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRENDERSTATE_ALPHABLENDENABLE, FALSE},
        {D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE},
        {D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO},
        {D3DRENDERSTATE_ALPHATESTENABLE, FALSE},
        {D3DRENDERSTATE_ALPHAFUNC, D3DCMP_ALWAYS},
        {D3DRENDERSTATE_SPECULARENABLE, FALSE},
        {D3DRENDERSTATE_FOGENABLE, FALSE},
        {D3DRENDERSTATE_DITHERENABLE, FALSE},
        {D3DRENDERSTATE_TEXTUREPERSPECTIVE, TRUE},
        {D3DRENDERSTATE_CLIPPING, TRUE},
        {D3DRENDERSTATE_LIGHTING, TRUE},
        {D3DRENDERSTATE_EXTENTS, FALSE},
        {D3DRENDERSTATE_TEXTUREFACTOR, 0xffffffffu},
    };
    for (const auto& c : renderStates) {
        // 12345 is none of the expected values, so a getter that returned D3D_OK without writing
        // the result would be noticed.
        DWORD v = 12345;
        ASSERT_EQ(device->GetRenderState(c.state, &v), D3D_OK) << c.state;
        EXPECT_EQ(v, c.value) << c.state;
    }
    // Stage 0 starts by modulating the texture with the current colour while stage 1 starts
    // disabled. TEXCOORDINDEX begins at the stage's own number. Stage 7 is read because it is the
    // last valid one.
    const struct {
        DWORD stage;
        D3DTEXTURESTAGESTATETYPE state;
        DWORD value;
    } stageStates[] = {
        {0, D3DTSS_COLOROP, D3DTOP_MODULATE},   {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
        {0, D3DTSS_COLORARG2, D3DTA_CURRENT},   {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
        {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},   {0, D3DTSS_MAGFILTER, D3DTFG_POINT},
        {0, D3DTSS_MINFILTER, D3DTFN_POINT},    {0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP},
        {0, D3DTSS_TEXCOORDINDEX, 0},           {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
        {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},    {1, D3DTSS_TEXCOORDINDEX, 1},
        {7, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP},
    };
    for (const auto& c : stageStates) {
        DWORD v = 12345;
        ASSERT_EQ(device->GetTextureStageState(c.stage, c.state, &v), D3D_OK);
        EXPECT_EQ(v, c.value) << c.stage << "/" << c.state;
    }
    // Stored and given back; unknown states and stages are refused.
    ASSERT_EQ(device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE), D3D_OK);
    DWORD v = 0;
    device->GetRenderState(D3DRENDERSTATE_CULLMODE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DCULL_NONE));
    // 1000 is refused and so is 3, so checking the number against an upper limit alone is not
    // enough.
    EXPECT_EQ(device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(1000), 0),
              DDERR_INVALIDPARAMS);
    EXPECT_EQ(device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(3), 0), DDERR_INVALIDPARAMS);
    EXPECT_EQ(device->GetRenderState(D3DRENDERSTATE_ZENABLE, nullptr), DDERR_INVALIDPARAMS);
    // D3DTSS_ADDRESS is a shorthand that sets both directions: V is read back here and U through
    // the implementation below.
    ASSERT_EQ(device->SetTextureStageState(1, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP), D3D_OK);
    device->GetTextureStageState(1, D3DTSS_ADDRESSV, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_CLAMP));
    // Stages run from 0 to 7, so 8 is the first one refused.
    EXPECT_EQ(device->SetTextureStageState(8, D3DTSS_COLOROP, 0), DDERR_INVALIDPARAMS);
    EXPECT_EQ(device->SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(25), 0),
              DDERR_INVALIDPARAMS);

    // The rasteriser sees the same values.
    auto* impl = dynamic_cast<ddraw_internal::Device*>(device);
    // The cast gives null if the interface is not backed by this implementation class, and the
    // accessors below would then dereference null.
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->RenderState(D3DRENDERSTATE_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
    EXPECT_EQ(impl->StageState(1, D3DTSS_ADDRESSU), static_cast<DWORD>(D3DTADDRESS_CLAMP));
    EXPECT_NE(impl->ZBuffer(), nullptr);
    // The RGB device selects the fast rasteriser; the next test checks that the reference device
    // selects the other one.
    EXPECT_EQ(impl->WhichRasteriser(), machine::Rasteriser::Fast);
}

TEST_F(Devices, WithoutAZBufferZTestingStartsOff) {
    // No Z format is passed, so nothing is attached when the device is created and ZENABLE must
    // start as D3DZB_FALSE.
    MakeDevice(kX8R8G8B8, nullptr, IID_IDirect3DRefDevice);
    DWORD v = 12345;
    ASSERT_EQ(device->GetRenderState(D3DRENDERSTATE_ZENABLE, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DZB_FALSE));
    EXPECT_EQ(dynamic_cast<ddraw_internal::Device*>(device)->WhichRasteriser(),
              machine::Rasteriser::Reference);
    D3DDEVICEDESC7 desc{};
    ASSERT_EQ(device->GetCaps(&desc), D3D_OK);
    EXPECT_EQ(desc.deviceGUID, IID_IDirect3DRefDevice);
}

TEST_F(Devices, CreateDeviceChecksTheTarget) {
    // This surface lacks the 3DDEVICE capability and is refused for that, while the next one has
    // it and is refused only by the hardware devices.
    IDirectDrawSurface7* noCaps = Make(Desc(DDSCAPS_OFFSCREENPLAIN, kW, kH, &kR5G6B5));
    IDirectDrawSurface7* sys =
        Make(Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY, kW, kH));
    IDirect3DDevice7* dev = nullptr;
    EXPECT_EQ(d3d->CreateDevice(IID_IDirect3DRGBDevice, noCaps, &dev), DDERR_INVALIDCAPS);
    // A HAL device needs its target in video memory. For the TnL device only failure is required,
    // not a particular error code.
    EXPECT_EQ(d3d->CreateDevice(IID_IDirect3DHALDevice, sys, &dev), D3DERR_SURFACENOTINVIDMEM);
    EXPECT_NE(d3d->CreateDevice(IID_IDirect3DTnLHalDevice, sys, &dev), D3D_OK);
    EXPECT_EQ(d3d->CreateDevice(IID_IDirect3DRGBDevice, nullptr, &dev), DDERR_INVALIDPARAMS);
    // None of the four failed calls may write the output pointer. The zero counts below then show
    // that they kept no reference to the surfaces either.
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(noCaps->Release(), 0u);
    EXPECT_EQ(sys->Release(), 0u);
}

TEST_F(Devices, TexturesAreReferencedWhileBoundAndLoadCopiesPixels) {
    MakeDevice(kR5G6B5);
    // The texture is the destination of the loads and the system-memory surfaces are their
    // sources. The last two differ from `staging` in one property each, width or pixel format, so
    // each refusal has one cause.
    IDirectDrawSurface7* tex = Make(Desc(DDSCAPS_TEXTURE, 8, 8, &kA4R4G4B4));
    IDirectDrawSurface7* staging =
        Make(Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 8, 8, &kA4R4G4B4));
    IDirectDrawSurface7* wrongSize =
        Make(Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 4, 8, &kA4R4G4B4));
    IDirectDrawSurface7* wrongFormat =
        Make(Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 8, 8, &kR5G6B5));

    // The creator's reference, the one taken by SetTexture and this AddRef make 3. GetTexture adds
    // one as well, so giving that back returns the count to 2.
    ASSERT_EQ(device->SetTexture(0, tex), D3D_OK);
    EXPECT_EQ(tex->AddRef(), 3u);
    tex->Release();
    IDirectDrawSurface7* got = nullptr;
    ASSERT_EQ(device->GetTexture(0, &got), D3D_OK);
    EXPECT_EQ(got, tex);
    EXPECT_EQ(got->Release(), 2u);
    // An unbound stage is not an error: the call succeeds and overwrites `got`, which still held
    // the old pointer, with null.
    ASSERT_EQ(device->GetTexture(1, &got), D3D_OK);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(device->SetTexture(0, target), DDERR_INVALIDPARAMS); // not a texture
    EXPECT_EQ(device->SetTexture(8, tex), DDERR_INVALIDPARAMS);

    // Each pixel encodes its own position, so a shifted or swapped copy shows: (x 3, y 5) becomes
    // 0xf053. The top nibble is the alpha, kept fully opaque.
    WithLock(staging, [](const DDSURFACEDESC2& l) {
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                SetPixel(l, x, y, 2, 0xf000 | (y << 4) | x);
    });
    // The change count must grow with a Load, because whoever keeps a decoded copy of the texture
    // refreshes it by that count.
    const uint64_t changes = ddraw_internal::AsSurface(tex)->ChangeCount();
    ASSERT_EQ(device->Load(tex, nullptr, staging, nullptr, 0), D3D_OK);
    EXPECT_GT(ddraw_internal::AsSurface(tex)->ChangeCount(), changes);
    WithLock(tex, [](const DDSURFACEDESC2& l) {
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                ASSERT_EQ(PixelAt(l, x, y, 2), 0xf000 | (y << 4) | x);
    });
    EXPECT_EQ(device->Load(tex, nullptr, wrongSize, nullptr, 0), DDERR_INVALIDPARAMS);
    EXPECT_EQ(device->Load(tex, nullptr, wrongFormat, nullptr, 0), DDERR_INVALIDPIXELFORMAT);
    // The right edge of 9 passes the 8-pixel width. In the case after it the source rectangle is
    // valid but the destination is not: starting at column 6, four columns would end at 10.
    RECT outside{4, 4, 9, 8};
    EXPECT_EQ(device->Load(tex, nullptr, staging, &outside, 0), DDERR_INVALIDPARAMS);
    POINT far{6, 0};
    RECT quarter{0, 0, 4, 4};
    EXPECT_EQ(device->Load(tex, &far, staging, &quarter, 0), DDERR_INVALIDPARAMS);

    // The device lets go of its texture when unbound, and when released.
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    // With the stage cleared only the creator's reference remains, so AddRef gives 2.
    EXPECT_EQ(tex->AddRef(), 2u);
    tex->Release();
    ASSERT_EQ(device->SetTexture(1, tex), D3D_OK);
    for (IDirectDrawSurface7* s : {staging, wrongSize, wrongFormat})
        EXPECT_EQ(s->Release(), 0u);
    // The creator's reference is gone and the binding at stage 1 keeps the texture alive. The last
    // reference goes with the device in TearDown.
    EXPECT_EQ(tex->Release(), 1u);
}

// Checks that BeginScene and EndScene must alternate, with the second call of either kind refused,
// and then that EndScene on a primary surface presents a frame.
TEST_F(Devices, ScenesNestOnceAndASingleBufferedScreenIsPresentedAtEndScene) {
    MakeDevice(kR5G6B5);
    EXPECT_EQ(device->EndScene(), D3DERR_SCENE_NOT_IN_SCENE);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3DERR_SCENE_IN_SCENE);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3DERR_SCENE_NOT_IN_SCENE);
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(target->Release(), 0u);
    device = nullptr;
    target = nullptr;

    GoFullScreen(640, 480, 16);
    // No size or format is given, as a primary surface takes those of the display mode. It is
    // created without back buffers, so there is no flip to show the drawing and EndScene has to
    // present it.
    IDirectDrawSurface7* primary = Make(Desc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE));
    IDirect3DDevice7* onScreen = nullptr;
    ASSERT_EQ(d3d->CreateDevice(IID_IDirect3DHALDevice, primary, &onScreen), D3D_OK);
    // Frames are compared with the count before the scene, as the total may already include
    // earlier ones. Exactly one more is expected.
    const uint64_t frames = machine::PresentedFrames();
    ASSERT_EQ(onScreen->BeginScene(), D3D_OK);
    ASSERT_EQ(onScreen->EndScene(), D3D_OK);
    EXPECT_EQ(machine::PresentedFrames(), frames + 1);
    // The device and the primary surface are released before full screen is left, so neither
    // outlives the mode it was made for.
    EXPECT_EQ(onScreen->Release(), 0u);
    EXPECT_EQ(primary->Release(), 0u);
    LeaveFullScreen();
}

// ---------------------------------------------------------------------------
// Vertex buffers and drawing

TEST(VertexFormats, StrideFollowsTheFlexibleVertexFormat) {
    // A stride of 0 means the format is refused. The pre-transformed vertex is 16 bytes of
    // position, 4 + 4 of colours and 8 of texture coordinates, making 32. The size bits of
    // coordinate set n start at bit 16 + 2n, so bit 20 belongs to set 2, which a format with one
    // set does not have.
    const struct {
        DWORD fvf;
        uint32_t stride;
    } cases[] = {
        {D3DFVF_TLVERTEX, 32},
        {D3DFVF_VERTEX, 32},
        {D3DFVF_LVERTEX, 32},
        {D3DFVF_XYZ, 12},
        {D3DFVF_XYZRHW | D3DFVF_DIFFUSE, 20},
        {D3DFVF_XYZB2 | D3DFVF_NORMAL, 32},
        {D3DFVF_XYZ | D3DFVF_TEX2 | (1u << 16), 12 + 12 + 8}, // set 0 has three floats
        {0, 0},                                               // no position
        {D3DFVF_XYZ | D3DFVF_RESERVED0, 0},
        {D3DFVF_XYZRHW | D3DFVF_NORMAL, 0},
        {D3DFVF_XYZ | D3DFVF_TEX1 | (1u << 20), 0}, // size bits of a set that is not there
        {D3DFVF_XYZ | 0xf00, 0},                    // fifteen sets
    };
    for (const auto& c : cases)
        EXPECT_EQ(ddraw_internal::VertexStride(c.fvf), c.stride) << std::hex << c.fvf;
}

// Follows one buffer through locking, drawing, refusals and replacement. The steps depend on each
// other: the scene must be open for the draws, and every Lock needs its Unlock before a draw can
// succeed.
TEST_F(Devices, VertexBuffersLockOnceAndCannotBeDrawnWhileLocked) {
    MakeDevice(kR5G6B5, &kZ16);
    // The first member is the structure's own size, 16 bytes for four DWORDs. The other members
    // are the capabilities, the vertex format and the number of vertices.
    D3DVERTEXBUFFERDESC desc{16, D3DVBCAPS_SYSTEMMEMORY | D3DVBCAPS_WRITEONLY, D3DFVF_TLVERTEX,
                             100};
    IDirect3DVertexBuffer7* vb = nullptr;
    ASSERT_EQ(d3d->CreateVertexBuffer(&desc, &vb, 0), D3D_OK);
    D3DVERTEXBUFFERDESC got{};
    got.dwSize = sizeof(got);
    ASSERT_EQ(vb->GetVertexBufferDesc(&got), D3D_OK);
    // 0x1c4 is the sum of the flags for transformed position (4), diffuse (0x40), specular (0x80)
    // and one texture set (0x100). The capabilities below add up the same way: 0x800 for system
    // memory and 0x10000 for write-only.
    EXPECT_EQ(got.dwFVF, 0x1c4u);
    EXPECT_EQ(got.dwCaps, 0x10800u);
    EXPECT_EQ(got.dwNumVertices, 100u);

    void* data = nullptr;
    DWORD size = 0;
    ASSERT_EQ(vb->Lock(DDLOCK_WRITEONLY, &data, &size), D3D_OK);
    // 100 vertices of 32 bytes each.
    EXPECT_EQ(size, 3200u);
    // All vertices are zero, so the triangles have no area. The draws below are judged by their
    // return codes, not by pixels.
    std::memset(data, 0, size);
    EXPECT_EQ(vb->Lock(DDLOCK_WRITEONLY, &data, nullptr), D3DERR_VERTEXBUFFERLOCKED);

    // The highest index is 3, so these indices need a range of at least four vertices.
    WORD indices[] = {0, 1, 2, 2, 1, 3};
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 4, indices, 6, 0),
              D3DERR_VERTEXBUFFERLOCKED);
    EXPECT_EQ(device->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 0, 4, 0), D3DERR_VERTEXBUFFERLOCKED);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(vb->Unlock(), D3DERR_VERTEXBUFFERUNLOCKFAILED);
    ASSERT_EQ(vb->Lock(DDLOCK_WRITEONLY, &data, nullptr), D3D_OK); // locks again after Unlock
    ASSERT_EQ(vb->Unlock(), D3D_OK);

    // Every check passes: the calls draw.
    EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 4, indices, 6, 0), D3D_OK);
    // The same range again (the draws after the first may rely on what it
    // found of the buffer), then once the buffer is locked.
    EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 4, indices, 6, 0), D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 4, indices, 6, 0), D3D_OK);
    // Earlier draws of this same range succeeded, so a lock taken since must still be noticed even
    // if the device skips checks it has already made.
    ASSERT_EQ(vb->Lock(DDLOCK_WRITEONLY, &data, nullptr), D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 4, indices, 6, 0),
              D3DERR_VERTEXBUFFERLOCKED);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 4, indices, 6, 0), D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 4, indices, 6, 0), D3D_OK);
    // Strips of that range with one index at the limit, or just below it, in
    // each place of a short list and of a longer one.
    for (DWORD n = 4; n <= 10; ++n) {
        for (DWORD k = 0; k < n; ++k) {
            for (WORD at : {WORD(3), WORD(4)}) {
                // All indices are 0 except the one at place k. With a range of four vertices 3 is
                // the last valid index and 4 the first invalid one, so a scan that misses any
                // place in the list would accept the 4.
                WORD strip[10] = {};
                strip[k] = at;
                EXPECT_EQ(
                    device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 0, 4, strip, n, 0),
                    at == 4 ? DDERR_INVALIDPARAMS : D3D_OK)
                    << n << " indices, " << at << " at " << k;
            }
        }
    }
    // The last four vertices of the buffer: 96 + 4 = 100 is still inside.
    EXPECT_EQ(device->DrawPrimitiveVB(D3DPT_TRIANGLEFAN, vb, 96, 4, 0), D3D_OK);
    // Ranges and indices outside the buffer.
    EXPECT_EQ(device->DrawPrimitiveVB(D3DPT_TRIANGLELIST, vb, 98, 3, 0), DDERR_INVALIDPARAMS);
    // 0xffffffff + 2 wraps to 1 in 32 bits, so the range must not be judged by the wrapped sum.
    EXPECT_EQ(device->DrawPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0xffffffffu, 2, 0),
              DDERR_INVALIDPARAMS);
    // The range of three vertices lies inside the buffer, but the indices reach 3, which lies
    // outside the range.
    EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 3, indices, 6, 0),
              DDERR_INVALIDPARAMS);
    // No indices: refused for a short list, a shorter and a longer one.
    for (DWORD count : {6u, 3u, 12u})
        EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 4, nullptr, count, 0),
                  DDERR_INVALIDPARAMS)
            << count;
    EXPECT_EQ(
        device->DrawIndexedPrimitiveVB(static_cast<D3DPRIMITIVETYPE>(9), vb, 0, 4, indices, 6, 0),
        D3DERR_INVALIDPRIMITIVETYPE);

    // Another vertex format is refused, in a buffer or in memory.
    D3DVERTEXBUFFERDESC lit{16, 0, D3DFVF_LVERTEX, 10};
    // This format also has a stride of 32 bytes, so the stride cannot tell it from the accepted
    // one; the format itself must be compared.
    IDirect3DVertexBuffer7* litVb = nullptr;
    ASSERT_EQ(d3d->CreateVertexBuffer(&lit, &litVb, 0), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveVB(D3DPT_TRIANGLELIST, litVb, 0, 3, 0),
              D3DERR_INVALIDVERTEXFORMAT);
    // Locked comes before the format.
    ASSERT_EQ(litVb->Lock(DDLOCK_WRITEONLY, &data, nullptr), D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, litVb, 0, 4, indices, 6, 0),
              D3DERR_VERTEXBUFFERLOCKED);
    ASSERT_EQ(litVb->Unlock(), D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, litVb, 0, 4, indices, 6, 0),
              D3DERR_INVALIDVERTEXFORMAT);
    // Four zeroed vertices of 32 bytes, passed directly from memory instead of through a buffer.
    uint8_t vertices[4 * 32] = {};
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, vertices, 3, 0),
              D3DERR_INVALIDVERTEXFORMAT);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, vertices, 4,
                                           indices, 6, 0),
              D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, vertices, 3,
                                           indices, 6, 0),
              DDERR_INVALIDPARAMS);
    ASSERT_EQ(device->EndScene(), D3D_OK);

    // Outside a scene, and on a lost target.
    EXPECT_EQ(device->DrawPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 3, 0), D3DERR_SCENE_NOT_IN_SCENE);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // The target is lost while the scene is open. Drawing and Clear report it, yet EndScene still
    // succeeds, so the scene can be closed properly.
    ddraw_internal::AsSurface(target)->Lose();
    EXPECT_EQ(device->DrawPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 3, 0), DDERR_SURFACELOST);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), DDERR_SURFACELOST);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    // The target must be restored here, because the draws at the end of this test expect D3D_OK.
    ASSERT_EQ(target->Restore(), DD_OK);

    // Bad descriptions.
    D3DVERTEXBUFFERDESC bad = desc;
    // Each case starts again from the good description and changes one member, so that member
    // alone is the cause of the refusal.
    bad.dwFVF = D3DFVF_RESERVED0 | D3DFVF_XYZ;
    IDirect3DVertexBuffer7* none = nullptr;
    EXPECT_EQ(d3d->CreateVertexBuffer(&bad, &none, 0), D3DERR_INVALIDVERTEXFORMAT);
    bad = desc;
    bad.dwSize = 20;
    EXPECT_EQ(d3d->CreateVertexBuffer(&bad, &none, 0), DDERR_INVALIDPARAMS);
    bad = desc;
    bad.dwNumVertices = 0;
    EXPECT_EQ(d3d->CreateVertexBuffer(&bad, &none, 0), DDERR_INVALIDPARAMS);
    EXPECT_EQ(none, nullptr);

    // A range drawn from a buffer, then from one made after its release
    // (often at the same address) that is too small for it.
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // Repeating the draw lets the device build up whatever it remembers about this buffer and
    // range before the buffer goes away.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 4, indices, 6, 0),
                  D3D_OK);
    // A count of 0 shows that the device keeps no reference to a buffer it has drawn from, so
    // anything it remembers must not outlive the buffer.
    EXPECT_EQ(vb->Release(), 0u);
    D3DVERTEXBUFFERDESC small = desc;
    // Three vertices cannot hold the range of four drawn before. If the check were skipped because
    // the address matches the old buffer, this draw would read past the end.
    small.dwNumVertices = 3;
    ASSERT_EQ(d3d->CreateVertexBuffer(&small, &vb, 0), D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 4, indices, 6, 0),
              DDERR_INVALIDPARAMS);
    ASSERT_EQ(device->EndScene(), D3D_OK);

    EXPECT_EQ(litVb->Release(), 0u);
    EXPECT_EQ(vb->Release(), 0u);
}

// A vertex buffer that is not one of the device's own: the drawing calls
// refuse it without reading it.
TEST_F(Devices, AForeignVertexBufferIsRefused) {
    // The object lives on the stack, so Release frees nothing and the counts are constants. Lock
    // and GetVertexBufferDesc record a test failure, which catches a device that calls them before
    // refusing the buffer.
    struct Foreign final : IDirect3DVertexBuffer7 {
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return 1; }
        ULONG Release() override { return 1; }
        HRESULT Lock(DWORD, LPVOID*, LPDWORD) override {
            ADD_FAILURE() << "the device read a foreign buffer";
            return DDERR_GENERIC;
        }
        HRESULT Unlock() override { return D3D_OK; }
        HRESULT GetVertexBufferDesc(LPD3DVERTEXBUFFERDESC) override {
            ADD_FAILURE() << "the device asked a foreign buffer";
            return DDERR_GENERIC;
        }
    } foreign;
    MakeDevice(kR5G6B5, &kZ16);
    WORD indices[] = {0, 1, 2};
    // The scene is open and the range and indices are valid, leaving the foreign buffer as the
    // reason for the refusal.
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveVB(D3DPT_TRIANGLELIST, &foreign, 0, 3, 0), DDERR_INVALIDOBJECT);
    EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, &foreign, 0, 3, indices, 3, 0),
              DDERR_INVALIDOBJECT);
    ASSERT_EQ(device->EndScene(), D3D_OK);
}

// A draw moves the change count of the target, and of the Z-buffer only when
// Z and its writes are on; a refused draw moves neither. (Decoded copies of a
// surface drawn into are refreshed by that count.)
TEST_F(Devices, DrawsMarkWhatTheyWrite) {
    MakeDevice(kR5G6B5, &kZ16);
    D3DVERTEXBUFFERDESC desc{16, D3DVBCAPS_SYSTEMMEMORY, D3DFVF_TLVERTEX, 4};
    IDirect3DVertexBuffer7* vb = nullptr;
    ASSERT_EQ(d3d->CreateVertexBuffer(&desc, &vb, 0), D3D_OK);
    WORD indices[] = {0, 1, 2, 3};
    // A good draw always moves the target's count, but the Z-buffer's only with both depth states
    // on. The last row repeats the first, to show that marking still works after refused draws.
    const struct {
        DWORD zEnable, zWrite;
        bool good; // the call passes its checks
        bool targetMoves, depthMoves;
    } cases[] = {
        {TRUE, TRUE, true, true, true},     {TRUE, FALSE, true, true, false},
        {FALSE, TRUE, true, true, false},   {TRUE, TRUE, false, false, false},
        {TRUE, FALSE, false, false, false}, {TRUE, TRUE, true, true, true},
    };
    // These pointers add no reference and are not released; they stay valid because the fixture
    // holds both surfaces.
    const ddraw_internal::Surface* t = ddraw_internal::AsSurface(target);
    const ddraw_internal::Surface* zs = ddraw_internal::AsSurface(z);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    for (const auto& k : cases)
        for (bool vertexBuffer : {true, false}) {
            ASSERT_EQ(device->SetRenderState(D3DRENDERSTATE_ZENABLE, k.zEnable), D3D_OK);
            ASSERT_EQ(device->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, k.zWrite), D3D_OK);
            const DWORD vertexCount = k.good ? 4 : 3; // index 3 is then out of range
            // The counts are taken after the states are set and right before the draw, so a
            // difference can come only from the draw.
            const uint64_t targetBefore = t->ChangeCount(), depthBefore = zs->ChangeCount();
            // Zeroed vertices form triangles without area, yet the target's count must still move:
            // an accepted draw counts as a write whether or not it covers a pixel.
            uint8_t vertices[4 * 32] = {};
            const HRESULT hr =
                vertexBuffer ? device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 0,
                                                              vertexCount, indices, 4, 0)
                             : device->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX,
                                                            vertices, vertexCount, indices, 4, 0);
            EXPECT_EQ(hr, k.good ? D3D_OK : DDERR_INVALIDPARAMS);
            EXPECT_EQ(t->ChangeCount() != targetBefore, k.targetMoves)
                << k.zEnable << k.zWrite << k.good << vertexBuffer;
            EXPECT_EQ(zs->ChangeCount() != depthBefore, k.depthMoves)
                << k.zEnable << k.zWrite << k.good << vertexBuffer;
        }
    ASSERT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(vb->Release(), 0u);
}

TEST_F(Devices, AStateChangeReachesTheDrawsAfterACallThatDrewNothing) {
    // A call without indices draws nothing under the state it finds; the
    // draws after it are drawn under that state too, not under the one of
    // the draw before it.
    MakeDevice(kR5G6B5, &kZ16);
    // Culling is off, so the winding of the triangle does not matter.
    ASSERT_EQ(device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE), D3D_OK);
    D3DTLVERTEX v[3] = {};
    // The corners (-1,-1), (48,-1) and (-1,36) form a triangle large enough to cover the whole 16
    // by 12 target, so its slanted edge never crosses it.
    const float corners[3][2] = {{-1, -1}, {3 * kW, -1}, {-1, 3 * kH}};
    for (int i = 0; i < 3; ++i) {
        v[i].sx = corners[i][0];
        v[i].sy = corners[i][1];
        v[i].sz = 0.5f;
        v[i].rhw = 1.0f;
        v[i].color = 0xffff0000u;
    }
    WORD indices[] = {0, 1, 2};
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    // The control draw: depth 0.5 passes the default less-or-equal test against 1.0 and fills the
    // target. Without it, the empty picture expected later could also come from a triangle that
    // never draws. Red in R5G6B5 is 31 << 11 = 0xf800.
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, 3, 0), D3D_OK);
    ExpectRects(target, 2, {RECT{0, 0, LONG(kW), LONG(kH)}}, 0xf800, 0);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    // D3DCMP_NEVER rejects each pixel. The next call has zero indices, which is valid and draws
    // nothing, but it is the first to meet the new state; the two draws after it must not fall
    // back on the old comparison.
    ASSERT_EQ(device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_NEVER), D3D_OK);
    EXPECT_EQ(
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, 3, indices, 0, 0),
        D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, 3, 0), D3D_OK);
    EXPECT_EQ(
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, 3, indices, 3, 0),
        D3D_OK);
    // With no rectangles, every pixel must still hold the 0 from the second Clear.
    ExpectRects(target, 2, {}, 0xf800, 0);
    ASSERT_EQ(device->EndScene(), D3D_OK);
}

TEST_F(Devices, EnumeratesTheDevicesTextureFormats) {
    MakeDevice(kR5G6B5);
    std::vector<DDPIXELFORMAT> formats;
    ASSERT_EQ(device->EnumTextureFormats(
                  [](LPDDPIXELFORMAT pf, LPVOID ctx) -> HRESULT {
                      // The context pointer carries the vector into the callback, which takes a
                      // copy of each format instead of keeping the pointer.
                      static_cast<std::vector<DDPIXELFORMAT>*>(ctx)->push_back(*pf);
                      return D3DENUMRET_OK;
                  },
                  &formats),
              D3D_OK);
    // The order is part of the check, and the byte comparison also covers members a format does
    // not use, so these must match the fixture's constants.
    const DDPIXELFORMAT expected[] = {kR5G6B5,   kX1R5G5B5, kA1R5G5B5,
                                      kA4R4G4B4, kX8R8G8B8, kA8R8G8B8};
    // An ASSERT, because the loop below indexes `formats` up to 5.
    ASSERT_EQ(formats.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(std::memcmp(&formats[i], &expected[i], sizeof(DDPIXELFORMAT)), 0) << i;
    int calls = 0;
    device->EnumTextureFormats(
        [](LPDDPIXELFORMAT, LPVOID ctx) -> HRESULT {
            // Returning D3DENUMRET_CANCEL must end the enumeration at once, so the callback runs a
            // single time although six formats exist.
            ++*static_cast<int*>(ctx);
            return D3DENUMRET_CANCEL;
        },
        &calls);
    EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------
// Drawing on two threads: the calling thread draws its share of the rows only
// when the queued drawing is finished, so a surface reached before that would
// miss them. Every way of reaching the target or Z-buffer finishes it first.

namespace {

// Uses the usual test machine but gives each device of its first driver two raster threads, so
// that a draw is shared between the calling thread and another one.
class TwoThreadDevices : public DDrawTest {
  protected:
    machine::Machine Machine() override {
        machine::Machine m = TestMachine();
        for (machine::DeviceDesc& d : m.drivers[0].devices)
            d.rasterThreads = 2;
        return m;
    }
};

} // namespace

TEST_F(TwoThreadDevices, QueuedDrawingIsFinishedBeforeItsSurfacesAreReached) {
    // 64 rows: bands of rows of both threads (the calling thread's first band
    // starts at row 16).
    constexpr uint32_t kSide = 64;
    constexpr uint32_t kRed = 0x00ff0000u, kBlue = 0x000000ffu;
    enum class Reach { LockTarget, LockZ, BltFromTarget, Clear };
    const struct {
        const char* name;
        Reach reach;
    } cases[] = {{"lock the target", Reach::LockTarget},
                 {"lock the Z-buffer", Reach::LockZ},
                 {"blt from the target", Reach::BltFromTarget},
                 {"clear", Reach::Clear}};
    // The rows the checks sample, in both threads' bands.
    std::vector<uint32_t> rows;
    // Every third row from 0 to 63 makes 22 samples, enough to fall into the bands of both
    // threads.
    for (uint32_t y = 0; y < kSide; y += 3)
        rows.push_back(y);
    // Reads one pixel in each sampled row, at a column that moves with the row: row 3 uses column
    // 21 and row 30 uses column 18. The mask drops the unused top byte. The lock taken here is
    // itself one of the ways of reaching a surface.
    auto colours = [&](IDirectDrawSurface7* s) {
        std::vector<uint32_t> v;
        WithLock(s, [&](const DDSURFACEDESC2& l) {
            for (uint32_t y : rows)
                v.push_back(PixelAt(l, (y * 7) % kSide, y, 4) & 0xffffff);
        });
        return v;
    };
    IDirect3D7* d3d = D3D();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case gets new surfaces and a new device, so drawing finished by one case cannot
        // help the next.
        IDirectDrawSurface7* target =
            Make(Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY, kSide,
                      kSide, &kX8R8G8B8));
        IDirectDrawSurface7* z =
            Make(Desc(DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY, kSide, kSide, &kZ16));
        ASSERT_NE(target, nullptr);
        ASSERT_NE(z, nullptr);
        ASSERT_EQ(target->AddAttachedSurface(z), DD_OK);
        IDirect3DDevice7* device = nullptr;
        ASSERT_EQ(d3d->CreateDevice(IID_IDirect3DRGBDevice, target, &device), D3D_OK);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0),
                  D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE), D3D_OK);
        // One triangle over the whole target, at depth one half.
        D3DTLVERTEX v[3] = {};
        // The corners reach 192, three times the side, so the triangle covers all 64 rows and
        // columns.
        const float corners[3][2] = {{-1, -1}, {3 * kSide, -1}, {-1, 3 * kSide}};
        for (int i = 0; i < 3; ++i) {
            v[i].sx = corners[i][0];
            v[i].sy = corners[i][1];
            v[i].sz = 0.5f;
            v[i].rhw = 1.0f;
            v[i].color = 0xff000000u | kRed;
        }
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, 3, 0), D3D_OK);
        // The scene is still open, so EndScene has not yet had a chance to finish the queued
        // drawing. Only the access under test can do it.
        switch (k.reach) {
        case Reach::LockTarget:
            EXPECT_EQ(colours(target), std::vector<uint32_t>(rows.size(), kRed));
            break;
        case Reach::LockZ:
            // Half of 65535 is 32767.5, so the tolerance of 1 accepts both 32767 and 32768. A row
            // that was not drawn yet would still hold the cleared depth of 1.0, stored as 65535.
            WithLock(z, [&](const DDSURFACEDESC2& l) {
                for (uint32_t y : rows)
                    EXPECT_NEAR(double(PixelAt(l, (y * 7) % kSide, y, 2)), 32767.5, 1.0)
                        << "row " << y;
            });
            break;
        case Reach::BltFromTarget: {
            // The copy has no queued drawing of its own, so the Blt that reads the target must
            // finish it. Reading the copy afterwards cannot fill in rows the Blt missed.
            IDirectDrawSurface7* copy =
                Make(Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, kSide, kSide, &kX8R8G8B8));
            ASSERT_NE(copy, nullptr);
            ASSERT_EQ(copy->Blt(nullptr, target, nullptr, DDBLT_WAIT, nullptr), DD_OK);
            EXPECT_EQ(colours(copy), std::vector<uint32_t>(rows.size(), kRed));
            EXPECT_EQ(copy->Release(), 0u);
            break;
        }
        case Reach::Clear:
            // The queued red rows must be drawn before the blue is written. If they were left
            // waiting, the lock in `colours` would finish them on top of the blue.
            ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1.0f, 0), D3D_OK);
            EXPECT_EQ(colours(target), std::vector<uint32_t>(rows.size(), kBlue));
            break;
        }
        ASSERT_EQ(device->EndScene(), D3D_OK);
        // Same order as in the other fixture: z reaches 0 only because the target has already
        // dropped its attachment.
        EXPECT_EQ(device->Release(), 0u);
        EXPECT_EQ(target->Release(), 0u);
        EXPECT_EQ(z->Release(), 0u);
    }
    EXPECT_EQ(d3d->Release(), 0u);
}
