// The Direct3D devices drawing through the rasterisers: the device's state
// reaches the rasteriser, textures are decoded and refreshed, ranges and
// scenes are checked, and the fast and reference devices agree.
#include "platform/ddraw/device_impl.h"
#include "platform/raster/raster.h"
#include "tests/platform/ddraw/ddraw_fixture.h"

#include <cstring>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

using namespace ddtest;

namespace {

// The small target keeps every sample point easy to place. The triangle (0,0), (16,0), (0,12) used
// below covers the half where x/16 + y/12 is less than 1. The centre of pixel (1,1) gives about
// 0.22 and is inside, while that of (15,11) gives about 1.93 and is outside.
constexpr uint32_t kW = 16, kH = 12;

// The members must keep the order and size that D3DFVF_TLVERTEX describes, because the tests hand
// raw arrays of this type to the device, which works out the stride from the format and not from
// the C++ type. A new or moved field would shift every vertex after the first.
struct TLVertex {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float tu, tv;
};
static_assert(sizeof(TLVertex) == 32);

// With rhw at 1 the coordinates are plain screen pixels and texture coordinates are not bent by
// perspective. The default depth of 0.5 lies in front of the cleared 1.0. A second draw at the
// same depth still replaces the first, which several tests rely on when they redraw without
// clearing.
TLVertex TL(float x, float y, uint32_t colour, float z = 0.5f, float u = 0, float v = 0) {
    return TLVertex{x, y, z, 1.0f, colour, 0, u, v};
}

class DeviceDraw : public DDrawTest {
  protected:
    void SetUp() override {
        DDrawTest::SetUp();
        d3d = D3D();
    }
    // The order matters because each Release must return 0. The device goes first, as it holds
    // references to its target and bound textures, and the target goes before the Z-buffer
    // attached to it. Null members are skipped, so a test that releases one itself has to set it
    // to null.
    void TearDown() override {
        for (IUnknown* o : {static_cast<IUnknown*>(device), static_cast<IUnknown*>(target),
                            static_cast<IUnknown*>(z), static_cast<IUnknown*>(texture),
                            static_cast<IUnknown*>(d3d)})
            if (o != nullptr) {
                EXPECT_EQ(o->Release(), 0u);
            }
        DDrawTest::TearDown();
    }
    // Builds a target, an optional Z-buffer and a device, then clears them to colour 0 and depth
    // 1.0, so that a test can take a zero pixel to mean that nothing was drawn there. Passing a
    // null zf gives a device without a depth buffer.
    void MakeDevice(const DDPIXELFORMAT& pf, const GUID& guid = IID_IDirect3DRGBDevice,
                    const DDPIXELFORMAT* zf = &kZ16) {
        target = Make(
            Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY, kW, kH, &pf));
        ASSERT_NE(target, nullptr);
        if (zf != nullptr) {
            // The Z-buffer is attached before CreateDevice so that the device finds it on its
            // target from the start.
            z = Make(Desc(DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY, kW, kH, zf));
            ASSERT_NE(z, nullptr);
            ASSERT_EQ(target->AddAttachedSurface(z), DD_OK);
        }
        ASSERT_EQ(d3d->CreateDevice(guid, target, &device), D3D_OK);
        // The Z flag is given only when a Z-buffer exists, since clearing a depth buffer that is
        // not there is an error.
        ASSERT_EQ(
            device->Clear(0, nullptr, D3DCLEAR_TARGET | (zf ? D3DCLEAR_ZBUFFER : 0), 0, 1.0f, 0),
            D3D_OK);
    }
    // Returns the target row by row, so pixel (x, y) is at y * kW + x: (15, 11) is at 191, the
    // last of 192. The caller passes the pixel size of the target's format, 2 for kR5G6B5 and 4
    // for kX8R8G8B8. The target is locked while it is read.
    std::vector<uint32_t> Pixels(uint32_t bytes) {
        std::vector<uint32_t> out;
        WithLock(target, [&](const DDSURFACEDESC2& d) {
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x)
                    out.push_back(PixelAt(d, x, y, bytes));
        });
        return out;
    }
    uint32_t Pixel(uint32_t x, uint32_t y, uint32_t bytes) { return Pixels(bytes)[y * kW + x]; }
    // Every texel of a 16-bit texture set to one value.
    static void Fill(IDirectDrawSurface7* t, uint16_t texel) {
        // The texels go in through a lock and the device is told nothing, so its next draw has to
        // notice the write by itself.
        WithLock(t, [&](const DDSURFACEDESC2& d) {
            for (uint32_t y = 0; y < d.dwHeight; ++y)
                for (uint32_t x = 0; x < d.dwWidth; ++x)
                    SetPixel(d, x, y, 2, texel);
        });
    }

    // These are owned references, null until made. TearDown releases whatever is still set here.
    IDirect3D7* d3d = nullptr;
    IDirectDrawSurface7* target = nullptr;
    IDirectDrawSurface7* z = nullptr;
    IDirectDrawSurface7* texture = nullptr;
    IDirect3DDevice7* device = nullptr;
};

TEST_F(DeviceDraw, DrawsTrianglesWithTheDeviceState) {
    MakeDevice(kR5G6B5);
    // The corners run clockwise on the screen, which the default cull mode keeps.
    TLVertex v[] = {TL(0, 0, 0xffff0000), TL(16, 0, 0xffff0000), TL(0, 12, 0xffff0000)};
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, 3, 0), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(Pixel(1, 1, 2), 0xf800u);
    EXPECT_EQ(Pixel(15, 11, 2), 0u);
    // Z was written: the same triangle behind it no longer draws.
    TLVertex behind[] = {TL(0, 0, 0xff00ff00, 0.9f), TL(16, 0, 0xff00ff00, 0.9f),
                         TL(0, 12, 0xff00ff00, 0.9f)};
    // At depth 0.9 this triangle fails against the 0.5 written by the first draw, though it would
    // pass against the cleared 1.0. Pixel (1,1) therefore stays red only if the first draw wrote
    // its depth.
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, behind, 3, 0), D3D_OK);
    // Counter-clockwise: culled by default, drawn once culling is off.
    TLVertex ccw[] = {TL(16, 12, 0xff0000ff, 0.1f), TL(16, 0, 0xff0000ff, 0.1f),
                      TL(0, 12, 0xff0000ff, 0.1f)};
    // This triangle covers the other half of the target at depth 0.1, in front of everything, so
    // culling is the one thing that can keep pixel (15,11) at 0.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, ccw, 3, 0), D3D_OK);
    // The pixel is read with the scene still open, so a draw has to be in the surface by the time
    // it returns, not at EndScene.
    EXPECT_EQ(Pixel(15, 11, 2), 0u);
    ASSERT_EQ(device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, ccw, 3, 0), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(Pixel(1, 1, 2), 0xf800u);
    EXPECT_EQ(Pixel(15, 11, 2), 0x001fu);
}

TEST_F(DeviceDraw, EveryStateChangeBetweenDrawsReachesTheNextDraw) {
    // Each draw after a change of the viewport, a render state or a stage
    // state draws with the new value, although the draws before it used
    // the old one (the device keeps what it read while nothing changed).
    MakeDevice(kX8R8G8B8);
    // The strip starts with a clockwise triangle and its second triangle counts as the same
    // facing, so default culling keeps both. All the draws in this test share depth 0.5, so each
    // one replaces the last.
    TLVertex quad[] = {TL(0, 0, 0xffff0000), TL(16, 0, 0xffff0000), TL(0, 12, 0xffff0000),
                       TL(16, 12, 0xffff0000)};
    auto draw = [&] {
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad, 4, 0), D3D_OK);
    };
    auto colour = [&](uint32_t c) {
        for (TLVertex& t : quad)
            t.diffuse = c;
    };
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // The second of these two draws repeats the first with nothing changed, so the viewport change
    // below comes after a draw that could use what the device already kept.
    draw();
    draw();
    // The left half only.
    D3DVIEWPORT7 vp{0, 0, 8, kH, 0.0f, 1.0f};
    // Transformed vertices are not moved or scaled by the viewport, only cut off at its edge. The
    // quad keeps its place and loses everything from x = 8 on, so (1,1) turns blue and (14,10)
    // keeps the earlier red.
    ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
    colour(0xff0000ff);
    draw();
    ASSERT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(Pixel(1, 1, 4), 0xff0000ffu);
    EXPECT_EQ(Pixel(14, 10, 4), 0xffff0000u);

    // Stage 0 selects the texture factor, then the diffuse colour again.
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // The factor is set and drawn with before any stage uses it, so the two stage changes that
    // follow have to reach the next draw on their own. The vertices are still blue, so green can
    // come only from the factor.
    ASSERT_EQ(device->SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, 0xff00ff00), D3D_OK);
    draw();
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
    draw();
    ASSERT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(Pixel(1, 1, 4), 0xff00ff00u);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // Disabling stage 0 lets the diffuse colour through, so the pixel turns yellow and no longer
    // shows the green factor.
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE), D3D_OK);
    colour(0xffffff00);
    draw();
    // A depth test that never passes: nothing more is drawn.
    ASSERT_EQ(device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_NEVER), D3D_OK);
    // Cyan must appear nowhere: (1,1) keeps the yellow of the last draw that passed, and (14,10)
    // is still red because the viewport has stayed at the left half.
    colour(0xff00ffff);
    draw();
    ASSERT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(Pixel(1, 1, 4), 0xffffff00u);
    EXPECT_EQ(Pixel(14, 10, 4), 0xffff0000u);
}

TEST_F(DeviceDraw, VertexBufferRangesAndIndicesCountFromTheStartVertex) {
    MakeDevice(kX8R8G8B8);
    // The buffer holds eight vertices, twice what one quad uses, so a range can be wrong for the
    // call and still lie inside the buffer.
    D3DVERTEXBUFFERDESC desc{16, D3DVBCAPS_SYSTEMMEMORY | D3DVBCAPS_WRITEONLY, D3DFVF_TLVERTEX, 8};
    IDirect3DVertexBuffer7* vb = nullptr;
    ASSERT_EQ(d3d->CreateVertexBuffer(&desc, &vb, 0), D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(vb->Lock(DDLOCK_WRITEONLY, &data, nullptr), D3D_OK);
    TLVertex* v = static_cast<TLVertex*>(data);
    // Vertices 0..3: a green quad on the left; 4..7: a red quad on the right.
    const TLVertex all[8] = {TL(0, 0, 0xff00ff00),  TL(8, 0, 0xff00ff00),  TL(0, 12, 0xff00ff00),
                             TL(8, 12, 0xff00ff00), TL(8, 0, 0xffff0000),  TL(16, 0, 0xffff0000),
                             TL(8, 12, 0xffff0000), TL(16, 12, 0xffff0000)};
    std::memcpy(v, all, sizeof all);
    ASSERT_EQ(vb->Unlock(), D3D_OK);

    // Indices are relative to the start vertex: with a start of 4, index 1 names vertex 5. A
    // device that ignored the start would draw the green quad on the left, which the check of
    // pixel (3,5) would catch.
    WORD quad[] = {0, 1, 2, 2, 1, 3};
    // Index 4 is the first one past a count of 4. With start vertex 0 the buffer does have a
    // vertex 4, so the call is refused only if the index is checked against the count passed and
    // not against the buffer's size.
    WORD bad[] = {0, 1, 4};
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // Start vertex 4: the indices name vertices 4..7.
    EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 4, 4, quad, 6, 0), D3D_OK);
    // Out of range: nothing drawn, an error returned.
    EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 4, bad, 3, 0),
              DDERR_INVALIDPARAMS);
    // Vertices 5 to 8 are asked for, and 8 is one past the last.
    EXPECT_EQ(device->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 5, 4, 0), DDERR_INVALIDPARAMS);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, 4, bad, 3, 0),
              DDERR_INVALIDPARAMS);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    // The mask drops the top byte, which holds no colour in this format.
    EXPECT_EQ(Pixel(3, 5, 4) & 0xffffffu, 0u) << "the left quad must not be drawn";
    EXPECT_EQ(Pixel(12, 5, 4), 0xffff0000u);

    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // A valid range draws after the refused calls, so an error leaves the device usable.
    EXPECT_EQ(device->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 0, 4, 0), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(Pixel(3, 5, 4), 0xff00ff00u);

    // Outside a scene, and on a lost target.
    EXPECT_EQ(device->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 0, 4, 0), D3DERR_SCENE_NOT_IN_SCENE);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // The scene is open again here, so the error can only come from the lost target. The target
    // has to be restored before the test ends, to leave the fixture a usable surface.
    ddraw_internal::AsSurface(target)->Lose();
    EXPECT_EQ(device->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 0, 4, 0), DDERR_SURFACELOST);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(target->Restore(), DD_OK);
    // The count reaches 0 while the device is still alive, so its draws must leave no reference to
    // the buffer behind.
    EXPECT_EQ(vb->Release(), 0u);
}

TEST_F(DeviceDraw, TexturesAreDecodedAndRefreshedWhenTheyChange) {
    MakeDevice(kX8R8G8B8);
    texture = Make(Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 2, 2, &kR5G6B5));
    ASSERT_NE(texture, nullptr);
    auto fill = [&](uint16_t texel) {
        WithLock(texture, [&](const DDSURFACEDESC2& d) {
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t x = 0; x < 2; ++x)
                    SetPixel(d, x, y, 2, texel);
        });
    };
    fill(0x07e0); // green
    ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
    // White vertices leave the texel's colour unchanged when the two are multiplied, so the pixel
    // shows what was decoded. Full 5-bit and 6-bit channels widen to 255: 0x07e0 reads back as
    // 0xff00ff00.
    TLVertex v[] = {TL(0, 0, 0xffffffff, 0.5f, 0, 0), TL(16, 0, 0xffffffff, 0.5f, 1, 0),
                    TL(0, 12, 0xffffffff, 0.5f, 0, 1)};
    auto draw = [&] {
        // Clearing first means the pixel can only come from this draw. A colour left by the one
        // before cannot pass for a result.
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0),
                  D3D_OK);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, 3, 0), D3D_OK);
        ASSERT_EQ(device->EndScene(), D3D_OK);
    };
    draw();
    EXPECT_EQ(Pixel(1, 1, 4), 0xff00ff00u);
    // The binding is left alone here, so the write to the texels is the only sign that the decoded
    // copy is out of date.
    fill(0xf800); // red: the next draw decodes the texture again
    draw();
    EXPECT_EQ(Pixel(1, 1, 4), 0xffff0000u);
    // Without a texture, TEXTURE reads as white: the diffuse colour shows.
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    draw();
    EXPECT_EQ(Pixel(1, 1, 4), 0xffffffffu);
}

TEST_F(DeviceDraw, ADrawSeesWhatChangedSinceTheDrawBefore) {
    // The device keeps what it described of its state from one draw to the
    // next: each change below must still reach the next draw, which repeats
    // the one before it (the same call, no state set in between).
    MakeDevice(kX8R8G8B8);
    auto makeTexture = [&](uint16_t texel) {
        // A failure is recorded with EXPECT because the ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        IDirectDrawSurface7* t = Make(Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 2, 2, &kR5G6B5));
        EXPECT_NE(t, nullptr);
        if (t != nullptr)
            Fill(t, texel);
        return t;
    };
    texture = makeTexture(0xf800);                    // red
    IDirectDrawSurface7* other = makeTexture(0x001f); // blue
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(other, nullptr);

    D3DVERTEXBUFFERDESC desc{16, D3DVBCAPS_SYSTEMMEMORY | D3DVBCAPS_WRITEONLY, D3DFVF_TLVERTEX, 4};
    IDirect3DVertexBuffer7* vb = nullptr;
    ASSERT_EQ(d3d->CreateVertexBuffer(&desc, &vb, 0), D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(vb->Lock(DDLOCK_WRITEONLY, &data, nullptr), D3D_OK);
    const TLVertex quad[] = {TL(0, 0, 0xffffffff, 0.5f, 0, 0), TL(16, 0, 0xffffffff, 0.5f, 1, 0),
                             TL(0, 12, 0xffffffff, 0.5f, 0, 1), TL(16, 12, 0xffffffff, 0.5f, 1, 1)};
    std::memcpy(data, quad, sizeof quad);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    WORD strip[] = {0, 1, 2, 3};
    // Repeats one identical call without clearing. The quad covers the whole target at an equal
    // depth, so a draw that used outdated state would show the colour of the step before.
    auto drawn = [&] {
        EXPECT_EQ(device->BeginScene(), D3D_OK);
        EXPECT_EQ(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 0, 4, strip, 4, 0),
                  D3D_OK);
        EXPECT_EQ(device->EndScene(), D3D_OK);
        return Pixel(3, 3, 4);
    };

    // The steps run in order and each starts from the state the last one left, so they cannot be
    // reordered or run alone. Neighbouring steps expect different colours, starting from the white
    // of the untextured draw, so a missed change shows up. The lambdas capture by reference and so
    // use whichever surface texture points to at that moment.
    const struct {
        const char* change;
        std::function<void()> make;
        uint32_t pixel;
    } kChanges[] = {
        {"a texture bound", [&] { ASSERT_EQ(device->SetTexture(0, texture), D3D_OK); },
         0xffff0000u},
        {"its texels written through a lock", [&] { Fill(texture, 0x07e0); }, 0xff00ff00u},
        {"another texture bound", [&] { ASSERT_EQ(device->SetTexture(0, other), D3D_OK); },
         0xff0000ffu},
        {"the first texture bound again",
         [&] { ASSERT_EQ(device->SetTexture(0, texture), D3D_OK); }, 0xff00ff00u},
        {"the texture lost (TEXTURE reads as white)",
         [&] { ddraw_internal::AsSurface(texture)->Lose(); }, 0xffffffffu},
        {"the texture restored and written",
         [&] {
             // Restoring brings back the memory but not its contents, so the texels are written
             // again before they are sampled.
             ASSERT_EQ(texture->Restore(), DD_OK);
             Fill(texture, 0xf800);
         },
         0xffff0000u},
        {"its texels filled by a blit",
         [&] {
             // The fill colour is a raw value in the surface's own 16-bit format, so 0x001f is
             // full blue. This changes the texels without the test ever locking the surface.
             DDBLTFX fx{};
             fx.dwSize = sizeof fx;
             fx.dwFillColor = 0x001f;
             ASSERT_EQ(texture->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx),
                       DD_OK);
         },
         0xff0000ffu},
        {"bound at a second stage, again at the first, unbound at the second, then written",
         // Binding the texture where it is bound already, and unbinding it
         // from one of two stages, leaves it bound: its writes still count.
         [&] {
             ASSERT_EQ(device->SetTexture(1, texture), D3D_OK);
             ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
             ASSERT_EQ(device->SetTexture(1, nullptr), D3D_OK);
             // This draw checks that the texture is still in use at stage 0 after stage 1 let go
             // of it, and gives the device a description to keep before the write that follows.
             EXPECT_EQ(drawn(), 0xff0000ffu);
             Fill(texture, 0x07e0);
         },
         0xff00ff00u},
        {"the texture released and another made in its place",
         [&] {
             // Unbinding first drops the device's reference, so Release can reach 0. The new
             // surface may be given the same address as the old one, so a device that knew
             // textures by pointer alone could go on showing the old texels.
             ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
             EXPECT_EQ(texture->Release(), 0u);
             texture = makeTexture(0xffe0); // yellow
             ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
         },
         0xffffff00u},
        {"no texture", [&] { ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK); }, 0xffffffffu},
    };
    EXPECT_EQ(drawn() & 0xffffffu, 0xffffffu) << "untextured at first";
    for (const auto& c : kChanges) {
        // The first draw must pick up the change. The second repeats it with nothing changed and
        // must give the same pixel, which covers the state the device kept from the first.
        c.make();
        EXPECT_EQ(drawn(), c.pixel) << "after " << c.change;
        EXPECT_EQ(drawn(), c.pixel) << "the draw after the one after " << c.change;
    }
    EXPECT_EQ(vb->Release(), 0u);
    EXPECT_EQ(other->Release(), 0u);
}

TEST_F(DeviceDraw, EveryDrawRefusesALostOrLockedTargetOrZBuffer) {
    // Lost comes before locked, the target before the Z-buffer (and a scene
    // ended refuses them all); each of the
    // four drawing calls, and the next draw after the surface is back.
    MakeDevice(kX8R8G8B8);
    D3DVERTEXBUFFERDESC desc{16, D3DVBCAPS_SYSTEMMEMORY | D3DVBCAPS_WRITEONLY, D3DFVF_TLVERTEX, 4};
    IDirect3DVertexBuffer7* vb = nullptr;
    ASSERT_EQ(d3d->CreateVertexBuffer(&desc, &vb, 0), D3D_OK);
    TLVertex v[] = {TL(0, 0, 0xff00ff00), TL(16, 0, 0xff00ff00), TL(0, 12, 0xff00ff00),
                    TL(16, 12, 0xff00ff00)};
    void* data = nullptr;
    ASSERT_EQ(vb->Lock(DDLOCK_WRITEONLY, &data, nullptr), D3D_OK);
    std::memcpy(data, v, sizeof v);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    WORD strip[] = {0, 1, 2, 3};
    // All four calls draw the same quad, two from the array v and two from the vertex buffer, so a
    // difference in their results comes from the call and not from the geometry.
    const std::function<HRESULT()> draws[] = {
        [&] { return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, v, 4, 0); },
        [&] {
            return device->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, v, 4, strip,
                                                4, 0);
        },
        [&] { return device->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 0, 4, 0); },
        [&] { return device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 0, 4, strip, 4, 0); },
    };
    ddraw_internal::Surface* t = ddraw_internal::AsSurface(target);
    ddraw_internal::Surface* zs = ddraw_internal::AsSurface(z);
    // The lock is left held on return, and the matching undo step releases it.
    auto lock = [](IDirectDrawSurface7* s) {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof(d);
        EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    };
    // Each undo must fully reverse its make, because the next case starts with draws that have to
    // succeed. In the combined case a device that finished checking the target first would report
    // DDERR_SURFACEBUSY; the expected DDERR_SURFACELOST shows that both surfaces are checked for
    // loss before either is checked for a lock.
    const struct {
        const char* state;
        std::function<void()> make, undo;
        HRESULT expected;
    } kCases[] = {
        {"target locked", [&] { lock(target); }, [&] { target->Unlock(nullptr); },
         DDERR_SURFACEBUSY},
        {"Z-buffer locked", [&] { lock(z); }, [&] { z->Unlock(nullptr); }, DDERR_SURFACEBUSY},
        {"target lost", [&] { t->Lose(); }, [&] { target->Restore(); }, DDERR_SURFACELOST},
        {"Z-buffer lost", [&] { zs->Lose(); }, [&] { z->Restore(); }, DDERR_SURFACELOST},
        {"target locked, Z-buffer lost",
         [&] {
             lock(target);
             zs->Lose();
         },
         [&] {
             target->Unlock(nullptr);
             z->Restore();
         },
         DDERR_SURFACELOST},
        {"scene ended", [&] { EXPECT_EQ(device->EndScene(), D3D_OK); },
         [&] { EXPECT_EQ(device->BeginScene(), D3D_OK); }, D3DERR_SCENE_NOT_IN_SCENE},
    };
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    for (const auto& c : kCases) {
        // Successful draws come first so that the device has already accepted this state. The
        // refusals after make then show that the surfaces are checked at each draw and not just
        // when the state changes.
        for (size_t k = 0; k < std::size(draws); ++k)
            EXPECT_EQ(draws[k](), D3D_OK) << "draw " << k << " before: " << c.state;
        c.make();
        for (size_t k = 0; k < std::size(draws); ++k)
            EXPECT_EQ(draws[k](), c.expected) << "draw " << k << ", " << c.state;
        c.undo();
        // Only the results are compared and no pixel is read, as the contents of a restored
        // surface are not defined.
        for (size_t k = 0; k < std::size(draws); ++k)
            EXPECT_EQ(draws[k](), D3D_OK) << "draw " << k << " after: " << c.state;
    }
    ASSERT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(vb->Release(), 0u);
}

TEST_F(DeviceDraw, ATextureDrawnIntoByAnotherDeviceIsDecodedAgain) {
    // One device draws into a surface that the other samples. The drawing
    // device described its state before the surface was bound anywhere: its
    // draws after the binding, under that same state, must still reach the
    // sampling device's next draw.
    MakeDevice(kX8R8G8B8);
    // The surface carries both the texture and the 3D device capability, since it is sampled by
    // one device and is the render target of the other.
    texture = Make(Desc(DDSCAPS_TEXTURE | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY, 2, 2, &kR5G6B5));
    ASSERT_NE(texture, nullptr);
    IDirect3DDevice7* painter = nullptr;
    ASSERT_EQ(d3d->CreateDevice(IID_IDirect3DRGBDevice, texture, &painter), D3D_OK);
    for (IDirect3DDevice7* d : {device, painter})
        ASSERT_EQ(d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE), D3D_OK);
    // The quad covers all four texels, so it does not matter which of them the sampling device
    // reads. The painter has no Z-buffer, so each colour simply replaces the last.
    auto paint = [&](uint32_t colour) {
        TLVertex v[] = {TL(0, 0, colour), TL(2, 0, colour), TL(0, 2, colour), TL(2, 2, colour)};
        ASSERT_EQ(painter->BeginScene(), D3D_OK);
        EXPECT_EQ(painter->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, v, 4, 0), D3D_OK);
        ASSERT_EQ(painter->EndScene(), D3D_OK);
    };
    auto sampled = [&] {
        TLVertex v[] = {TL(0, 0, 0xffffffff, 0.5f, 0, 0), TL(16, 0, 0xffffffff, 0.5f, 1, 0),
                        TL(0, 12, 0xffffffff, 0.5f, 0, 1), TL(16, 12, 0xffffffff, 0.5f, 1, 1)};
        EXPECT_EQ(device->BeginScene(), D3D_OK);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, v, 4, 0), D3D_OK);
        EXPECT_EQ(device->EndScene(), D3D_OK);
        return Pixel(3, 3, 4);
    };
    // Painting before SetTexture makes the painter keep a description of a target that no device
    // samples yet. The later calls repeat that same state, so the painter has no change of its own
    // to react to.
    paint(0xff0000ff); // blue, described while the surface is bound nowhere
    ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
    EXPECT_EQ(sampled(), 0xff0000ffu);
    // Fully on or off channels survive the trip through the 16-bit surface unchanged, so the
    // painted and the sampled colour can be compared exactly.
    for (const auto& [colour, pixel] : {std::pair{0xff00ff00u, 0xff00ff00u},    // green
                                        std::pair{0xffff0000u, 0xffff0000u}}) { // red
        paint(colour);
        EXPECT_EQ(sampled(), pixel) << "after painting " << std::hex << colour;
        EXPECT_EQ(sampled(), pixel) << "the draw after";
    }
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    // The painter holds a reference to its target, so it has to go before TearDown expects the
    // texture's count to reach 0.
    EXPECT_EQ(painter->Release(), 0u);
}

TEST_F(DeviceDraw, ADrawAfterAFlipDrawsIntoTheBackBuffersNewMemory) {
    // A flip moves memory between the buffers of a chain: the draw after it
    // must reach the back buffer's new memory, not the old one (now in front).
    GoFullScreen(640, 480, 32);
    // This test builds its own chain and device and leaves the fixture's members null, so TearDown
    // has only d3d to release.
    DDSURFACEDESC2 d =
        Desc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE);
    d.dwFlags |= DDSD_BACKBUFFERCOUNT;
    d.dwBackBufferCount = 1;
    IDirectDrawSurface7* front = Make(d);
    ASSERT_NE(front, nullptr);
    DDSCAPS2 backCaps{DDSCAPS_BACKBUFFER, 0, 0, {0}};
    IDirectDrawSurface7* back = nullptr;
    // GetAttachedSurface adds a reference, which the back->Release() near the end gives back.
    ASSERT_EQ(front->GetAttachedSurface(&backCaps, &back), DD_OK);
    IDirect3DDevice7* dev = nullptr;
    ASSERT_EQ(d3d->CreateDevice(IID_IDirect3DRGBDevice, back, &dev), D3D_OK);
    ASSERT_EQ(dev->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE), D3D_OK);
    TLVertex red[] = {TL(0, 0, 0xffff0000), TL(16, 0, 0xffff0000), TL(0, 12, 0xffff0000),
                      TL(16, 12, 0xffff0000)};
    TLVertex blue[] = {TL(0, 0, 0xff0000ff), TL(16, 0, 0xff0000ff), TL(0, 12, 0xff0000ff),
                       TL(16, 12, 0xff0000ff)};
    auto draw = [&](TLVertex* v) {
        ASSERT_EQ(dev->BeginScene(), D3D_OK);
        EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, v, 4, 0), D3D_OK);
        ASSERT_EQ(dev->EndScene(), D3D_OK);
    };
    // The top byte is masked off because it holds no colour.
    auto pixel = [](IDirectDrawSurface7* s) {
        uint32_t p = 0;
        WithLock(s, [&](const DDSURFACEDESC2& l) { p = PixelAt(l, 1, 1, 4) & 0xffffff; });
        return p;
    };
    draw(red);
    // The flip leaves both interfaces as they are and exchanges the memory behind them, so front
    // now reads red. The device still has the same back surface as its target and nothing has been
    // set on it, so it must look up the memory again.
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    EXPECT_EQ(pixel(front), 0xff0000u);
    EXPECT_NE(pixel(back), 0xff0000u);
    draw(blue);
    EXPECT_EQ(pixel(back), 0x0000ffu) << "drawn into the back buffer's new memory";
    EXPECT_EQ(pixel(front), 0xff0000u) << "the buffer in front is left alone";
    EXPECT_EQ(dev->Release(), 0u);
    // The result is not compared with 0, because the back buffer belongs to the chain and lives
    // until the front buffer is released.
    back->Release();
    EXPECT_EQ(front->Release(), 0u);
    LeaveFullScreen();
}

TEST_F(DeviceDraw, BadIndicesAreRefusedThroughEveryEntryPoint) {
    // Lists of every length up to 17, with the one index past the vertices
    // at each place, at an even and at an odd address: refused by both
    // indexed calls with DDERR_INVALIDPARAMS, after a draw of the same state
    // (which the device then keeps); the same lists with that index in
    // range are drawn.
    MakeDevice(kX8R8G8B8);
    // Putting another index into a list can turn a triangle round: 3, 1, 2 runs counter-clockwise
    // where 0, 1, 2 runs clockwise. Culling is off so that both kinds are drawn.
    ASSERT_EQ(device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE), D3D_OK);
    D3DVERTEXBUFFERDESC desc{16, D3DVBCAPS_SYSTEMMEMORY | D3DVBCAPS_WRITEONLY, D3DFVF_TLVERTEX, 8};
    IDirect3DVertexBuffer7* vb = nullptr;
    ASSERT_EQ(d3d->CreateVertexBuffer(&desc, &vb, 0), D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(vb->Lock(DDLOCK_WRITEONLY, &data, nullptr), D3D_OK);
    // Vertices 4..7 (start vertex 4 below): four on the left half; 0..3 unused.
    TLVertex v[8] = {};
    const TLVertex left[4] = {TL(0, 0, 0xffff0000), TL(8, 0, 0xffff0000), TL(0, 12, 0xffff0000),
                              TL(8, 12, 0xffff0000)};
    std::memcpy(v + 4, left, sizeof left);
    std::memcpy(data, v, sizeof v);
    ASSERT_EQ(vb->Unlock(), D3D_OK);

    using Call = std::function<HRESULT(WORD*, DWORD)>;
    // Both entries reach the same four vertices, one through v + 4 and one through start vertex 4,
    // so the same index lists are valid or invalid for both.
    const struct {
        const char* name;
        Call draw;
    } kEntries[] = {
        {"DrawIndexedPrimitive",
         [&](WORD* ix, DWORD n) {
             return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v + 4, 4, ix,
                                                 n, 0);
         }},
        {"DrawIndexedPrimitiveVB",
         [&](WORD* ix, DWORD n) {
             return device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 4, 4, ix, n, 0);
         }},
    };
    // Seventeen two-byte indices take 34 bytes, and the spare two leave room to shift the list by
    // one. The alignment makes offset 0 an even address and offset 1 an odd one.
    alignas(8) uint8_t memory[2 * 17 + 2];
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    for (const auto& e : kEntries)
        for (DWORD n = 1; n <= 17; ++n)
            for (DWORD place = 0; place < n; ++place)
                for (size_t offset : {size_t(0), size_t(1)}) {
                    WORD* ix = reinterpret_cast<WORD*>(memory + offset);
                    for (DWORD i = 0; i < n; ++i) {
                        // The other indices cycle through 0, 1, 2, so a list of 5 with place 3
                        // reads 0, 1, 2, 4, 1. The list is refused even where the bad index
                        // belongs to no complete triangle, as in a list of one, so the check must
                        // cover every index passed and not just those that get drawn.
                        const WORD index = i == place ? 4 : WORD(i % 3);
                        // Copied as bytes because the destination may be at an odd address.
                        std::memcpy(memory + offset + 2 * i, &index, sizeof index);
                    }
                    // The state of the failing call, described by a draw that passes.
                    WORD good[] = {0, 0, 0}; // a triangle that covers nothing
                    EXPECT_EQ(e.draw(good, 3), D3D_OK);
                    EXPECT_EQ(e.draw(ix, n), DDERR_INVALIDPARAMS)
                        << e.name << ": " << n << " indices, index " << place << " past the end"
                        << (offset ? ", at an odd address" : "");
                }
    ASSERT_EQ(device->EndScene(), D3D_OK);
    // The passing draws in between cover no pixels, so any colour here would have come from a
    // refused list.
    EXPECT_EQ(Pixel(3, 5, 4) & 0xffffffu, 0u) << "a refused list drew";

    ASSERT_EQ(device->BeginScene(), D3D_OK);
    for (const auto& e : kEntries)
        for (DWORD n = 1; n <= 17; ++n)
            for (DWORD place = 0; place < n; ++place) {
                // Index 3 is the last valid one, so this pass catches a check that is too strict
                // by one. Lengths that are not a multiple of three still succeed, and the leftover
                // indices draw nothing.
                WORD ix[17];
                for (DWORD i = 0; i < n; ++i)
                    ix[i] = i == place ? 3 : WORD(i % 3);
                EXPECT_EQ(e.draw(ix, n), D3D_OK) << e.name << ": " << n << " indices";
            }
    ASSERT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(Pixel(3, 5, 4), 0xffff0000u);
    EXPECT_EQ(vb->Release(), 0u);
}

TEST_F(DeviceDraw, FastAndReferenceDevicesAgree) {
    // The same scene on the RGB device (fast rasteriser) and the reference
    // device: identical coverage and depth, colours within one step.
    std::vector<TLVertex> v;
    // The positions are scattered but the same on every run. They span -1.5 to 16.5 across and
    // -1.5 to 12.5 down, so some triangles cross the edges of the target and must be clipped. For
    // i = 1 the vertex is at (16.5, 6.5).
    for (int i = 0; i < 12; ++i)
        v.push_back(TL(float((i * 37) % 19) - 1.5f, float((i * 23) % 15) - 1.5f,
                       0xff000000u | ((i * 0x1f3a5b) & 0xffffff), float(i) / 12.0f, 0, 0));
    std::vector<uint32_t> pictures[2], depths[2];
    const GUID* guids[2] = {&IID_IDirect3DRGBDevice, &IID_IDirect3DRefDevice};
    for (int d = 0; d < 2; ++d) {
        MakeDevice(kR5G6B5, *guids[d]);
        ASSERT_EQ(device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE), D3D_OK);
        // Dithering is on so that both rasterisers also have to agree on how colours are rounded
        // to 16 bits.
        ASSERT_EQ(device->SetRenderState(D3DRENDERSTATE_DITHERENABLE, TRUE), D3D_OK);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, v.data(),
                                        DWORD(v.size()), 0),
                  D3D_OK);
        ASSERT_EQ(device->EndScene(), D3D_OK);
        pictures[d] = Pixels(2);
        WithLock(z, [&](const DDSURFACEDESC2& l) {
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x)
                    depths[d].push_back(PixelAt(l, x, y, 2));
        });
        // Everything is released and set to null in each pass, so that the next MakeDevice starts
        // afresh and TearDown does not release the same objects twice.
        EXPECT_EQ(device->Release(), 0u);
        EXPECT_EQ(target->Release(), 0u);
        EXPECT_EQ(z->Release(), 0u);
        device = nullptr;
        target = z = nullptr;
    }
    // Depths are compared exactly. Pixels that were not drawn keep the cleared value, so a
    // difference in coverage shows up here as well.
    EXPECT_EQ(depths[0], depths[1]);
    int drawn = 0;
    for (size_t i = 0; i < pictures[0].size(); ++i) {
        // Counting the coloured pixels of the reference picture keeps the test from passing on two
        // empty pictures.
        drawn += pictures[1][i] != 0;
        const uint32_t a = pictures[0][i], b = pictures[1][i];
        // Each channel is taken out of its 5, 6 or 5 bits and made signed before subtracting,
        // because 3 - 4 in unsigned arithmetic would wrap to a huge value. One step is therefore
        // one unit of the stored channel, not of an 8-bit colour.
        const int dr = int(a >> 11) - int(b >> 11), dg = int((a >> 5) & 63) - int((b >> 5) & 63),
                  db = int(a & 31) - int(b & 31);
        EXPECT_LE(std::max({std::abs(dr), std::abs(dg), std::abs(db)}), 1) << "pixel " << i;
    }
    EXPECT_GT(drawn, 20);
}

TEST_F(DeviceDraw, VerticesAndIndicesAtOddAddressesAreRead) {
    MakeDevice(kX8R8G8B8);
    // The extra byte in each array makes room to shift the data by one, which puts the floats and
    // the indices at odd addresses.
    alignas(8) uint8_t vmem[3 * 32 + 1], imem[3 * 2 + 1];
    const TLVertex v[] = {TL(0, 0, 0xff0000ff), TL(16, 0, 0xff0000ff), TL(0, 12, 0xff0000ff)};
    const WORD idx[] = {0, 1, 2};
    std::memcpy(vmem + 1, v, sizeof v);
    std::memcpy(imem + 1, idx, sizeof idx);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // The cast only satisfies the parameter type. The device has to read both arrays without
    // assuming that they are aligned, and the blue pixel shows that the positions, the colour and
    // the indices all came through intact.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, vmem + 1, 3,
                                           reinterpret_cast<LPWORD>(imem + 1), 3, 0),
              D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(Pixel(1, 1, 4), 0xff0000ffu);
}

} // namespace
