// IDirect3DDevice7: device state (render states and texture stage states with
// their Direct3D 7 defaults, viewport, textures), Clear, scenes, Load and the
// device's formats. Drawing is in device_draw.cpp.
#include "platform/ddraw/device_impl.h"
#include "platform/ddraw/device_raster.h"
#include "platform/raster/raster.h"

#include <cmath>
#include <cstring>

namespace ddraw_internal {

namespace {

// Render states are stored as DWORDs, so float-valued ones such as the fog range are kept as their
// bit pattern: 1.0f is stored as 0x3f800000, not as 1. memcpy reads the bits without breaking the
// aliasing rules.
DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

// Both ends count as inside; NaN and the infinities do not. SetViewport uses it for the depth
// range and Clear for the Z value.
bool InUnitRange(float v) {
    return !std::isnan(v) && v >= 0.0f && v <= 1.0f;
}

} // namespace

// The device takes a reference on its Direct3D object, its target and the Z-buffer attached at
// this moment; Final gives them back. zbufferOrTarget_ falls back to the target, so DrawStateFine
// can test two surfaces on every draw without asking whether there is a Z-buffer.
Device::Device(Direct3D* d3d, const machine::DeviceDesc& desc, const GUID& guid, Surface* target)
    : d3d_(d3d), desc_(desc), guid_(guid), target_(target), zbuffer_(target->AttachedZ()),
      zbufferOrTarget_(zbuffer_ != nullptr ? zbuffer_ : target_) {
    d3d_->AddRef();
    target_->AddRef();
    if (zbuffer_ != nullptr)
        zbuffer_->AddRef();
    viewport_ = D3DVIEWPORT7{0, 0, target_->Width(), target_->Height(), 0.0f, 1.0f};
    // ResetStates reads zbuffer_ to choose the default of ZENABLE, so it needs the members above
    // to be set.
    ResetStates();
}

// Runs on the last Release. Queued drawing is completed first, because a second thread may still
// be writing the target and the Z-buffer, and the releases below may free their memory.
void Device::Final() {
    FinishDrawing(*this);
    for (Surface*& t : textures_) {
        if (t != nullptr) {
            // Unbound has to come before Release, which may destroy the surface.
            t->Unbound();
            t->Release();
        }
        t = nullptr;
    }
    if (zbuffer_ != nullptr)
        zbuffer_->Release();
    target_->Release();
    // delete this ends the life of d3d_ as a member, so the pointer is copied out and its
    // reference is dropped last.
    Direct3D* d3d = d3d_;
    delete this;
    d3d->Release();
}

// Besides storing the defaults, this decides which render states exist: SetRenderState and
// GetRenderState refuse a state that was not set here.
void Device::ResetStates() {
    DrawStateChanged();
    auto set = [this](DWORD state, DWORD value) {
        renderStates_[state] = value;
        knownState_[state] = true;
    };
    // The Direct3D 7 defaults. Z testing is on when the device was made on a
    // surface with an attached Z-buffer.
    set(D3DRENDERSTATE_ANTIALIAS, D3DANTIALIAS_NONE);
    set(D3DRENDERSTATE_TEXTUREPERSPECTIVE, TRUE);
    set(D3DRENDERSTATE_ZENABLE, zbuffer_ != nullptr ? D3DZB_TRUE : D3DZB_FALSE);
    set(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
    set(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD);
    set(D3DRENDERSTATE_LINEPATTERN, 0);
    set(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
    set(D3DRENDERSTATE_ALPHATESTENABLE, FALSE);
    set(D3DRENDERSTATE_LASTPIXEL, TRUE);
    set(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
    set(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO);
    set(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
    set(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
    set(D3DRENDERSTATE_ALPHAREF, 0);
    set(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_ALWAYS);
    set(D3DRENDERSTATE_DITHERENABLE, FALSE);
    set(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
    set(D3DRENDERSTATE_FOGENABLE, FALSE);
    set(D3DRENDERSTATE_SPECULARENABLE, FALSE);
    set(D3DRENDERSTATE_ZVISIBLE, FALSE);
    set(D3DRENDERSTATE_STIPPLEDALPHA, FALSE);
    set(D3DRENDERSTATE_FOGCOLOR, 0);
    set(D3DRENDERSTATE_FOGTABLEMODE, D3DFOG_NONE);
    set(D3DRENDERSTATE_FOGSTART, FloatBits(0.0f));
    set(D3DRENDERSTATE_FOGEND, FloatBits(1.0f));
    set(D3DRENDERSTATE_FOGDENSITY, FloatBits(1.0f));
    set(D3DRENDERSTATE_EDGEANTIALIAS, FALSE);
    set(D3DRENDERSTATE_COLORKEYENABLE, FALSE);
    set(D3DRENDERSTATE_ZBIAS, 0);
    set(D3DRENDERSTATE_RANGEFOGENABLE, FALSE);
    set(D3DRENDERSTATE_STENCILENABLE, FALSE);
    set(D3DRENDERSTATE_STENCILFAIL, D3DSTENCILOP_KEEP);
    set(D3DRENDERSTATE_STENCILZFAIL, D3DSTENCILOP_KEEP);
    set(D3DRENDERSTATE_STENCILPASS, D3DSTENCILOP_KEEP);
    set(D3DRENDERSTATE_STENCILFUNC, D3DCMP_ALWAYS);
    set(D3DRENDERSTATE_STENCILREF, 0);
    set(D3DRENDERSTATE_STENCILMASK, 0xffffffffu);
    set(D3DRENDERSTATE_STENCILWRITEMASK, 0xffffffffu);
    set(D3DRENDERSTATE_TEXTUREFACTOR, 0xffffffffu);
    for (DWORD w = D3DRENDERSTATE_WRAP0; w <= D3DRENDERSTATE_WRAP7; ++w)
        set(w, 0);
    set(D3DRENDERSTATE_CLIPPING, TRUE);
    set(D3DRENDERSTATE_LIGHTING, TRUE);
    set(D3DRENDERSTATE_EXTENTS, FALSE);
    set(D3DRENDERSTATE_AMBIENT, 0);
    set(D3DRENDERSTATE_FOGVERTEXMODE, D3DFOG_NONE);
    set(D3DRENDERSTATE_COLORVERTEX, TRUE);
    set(D3DRENDERSTATE_LOCALVIEWER, TRUE);
    set(D3DRENDERSTATE_NORMALIZENORMALS, FALSE);
    set(D3DRENDERSTATE_COLORKEYBLENDENABLE, FALSE);
    set(D3DRENDERSTATE_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    set(D3DRENDERSTATE_SPECULARMATERIALSOURCE, D3DMCS_COLOR2);
    set(D3DRENDERSTATE_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    set(D3DRENDERSTATE_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
    set(D3DRENDERSTATE_VERTEXBLEND, D3DVBLEND_DISABLE);
    set(D3DRENDERSTATE_CLIPPLANEENABLE, 0);

    // Stage 0 modulates the texture with the diffuse colour and takes the
    // texture's alpha; every later stage is disabled. Point sampling, wrap.
    for (DWORD s = 0; s < kMaxStages; ++s) {
        // The row is indexed by the D3DTSS_ value itself. Those begin at 1 with COLOROP, so entry
        // 0 is unused and the accessors refuse it.
        DWORD* st = stageStates_[s];
        st[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        st[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        // At stage 0 there is no earlier result, and CURRENT then means the diffuse colour; this
        // is how the default MODULATE comes to combine texture and diffuse.
        st[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        st[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        st[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        st[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        st[D3DTSS_BUMPENVMAT00] = 0;
        st[D3DTSS_BUMPENVMAT01] = 0;
        st[D3DTSS_BUMPENVMAT10] = 0;
        st[D3DTSS_BUMPENVMAT11] = 0;
        // Each stage starts with the texture coordinate set of its own number.
        st[D3DTSS_TEXCOORDINDEX] = s;
        st[D3DTSS_ADDRESS] = D3DTADDRESS_WRAP;
        st[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
        st[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
        st[D3DTSS_BORDERCOLOR] = 0;
        st[D3DTSS_MAGFILTER] = D3DTFG_POINT;
        st[D3DTSS_MINFILTER] = D3DTFN_POINT;
        st[D3DTSS_MIPFILTER] = D3DTFP_NONE;
        st[D3DTSS_MIPMAPLODBIAS] = 0;
        st[D3DTSS_MAXMIPLEVEL] = 0;
        st[D3DTSS_MAXANISOTROPY] = 1;
        st[D3DTSS_BUMPENVLSCALE] = 0;
        st[D3DTSS_BUMPENVLOFFSET] = 0;
        st[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
    }
}

// ---------------------------------------------------------------------------
// IUnknown, caps, formats

HRESULT Device::QueryInterface(REFIID riid, void** ppvObj) {
    // The output is cleared before the interface is looked up, so a caller who ignores
    // E_NOINTERFACE finds null and not a stale pointer.
    if (ppvObj == nullptr)
        return E_POINTER;
    *ppvObj = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDirect3DDevice7) {
        AddRef();
        *ppvObj = static_cast<IDirect3DDevice7*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT Device::GetCaps(LPD3DDEVICEDESC7 desc) {
    if (desc == nullptr)
        return DDERR_INVALIDPARAMS;
    FillDeviceDesc(desc_, desc);
    return D3D_OK;
}

// Reports the machine description's texture formats in their listed order. A callback that cancels
// ends the list early, and the call still succeeds.
HRESULT Device::EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) {
    if (callback == nullptr)
        return DDERR_INVALIDPARAMS;
    for (const machine::PixelFormatDesc& f : desc_.textureFormats) {
        // A fresh structure for each format, so nothing a callback writes into it carries over to
        // the next one.
        DDPIXELFORMAT pf{};
        pf.dwSize = sizeof(pf);
        pf.dwFlags = f.flags;
        pf.dwRGBBitCount = f.bitCount;
        pf.dwRBitMask = f.rMask;
        pf.dwGBitMask = f.gMask;
        pf.dwBBitMask = f.bMask;
        pf.dwRGBAlphaBitMask = f.aMask;
        if (callback(&pf, context) == D3DENUMRET_CANCEL)
            break;
    }
    return D3D_OK;
}

// The caller receives a reference of its own and must release it; GetRenderTarget does the same.
HRESULT Device::GetDirect3D(LPDIRECT3D7* out) {
    if (out == nullptr)
        return DDERR_INVALIDPARAMS;
    d3d_->AddRef();
    *out = d3d_;
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(LPDIRECTDRAWSURFACE7* out) {
    if (out == nullptr)
        return DDERR_INVALIDPARAMS;
    target_->AddRef();
    *out = target_;
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Scenes, viewport, Clear

HRESULT Device::BeginScene() {
    if (inScene_)
        return D3DERR_SCENE_IN_SCENE;
    // Only the target is tested here; a lost Z-buffer is found by the drawing calls and by Clear.
    if (target_->Lost())
        return DDERR_SURFACELOST;
    inScene_ = true;
    return D3D_OK;
}

HRESULT Device::EndScene() {
    if (!inScene_)
        return D3DERR_SCENE_NOT_IN_SCENE;
    inScene_ = false;
    // DrawIndexedPrimitiveVB skips the scene test while the rasteriser's description holds.
    // Without this count it would go on drawing after the scene had ended.
    Surface::CountDrawInputChange(); // draws fail until the next scene
    // Must precede the presentation below, or rows still queued would be missing from the picture
    // shown.
    FinishDrawing(*this);
    // A device drawing straight into the visible surface (full screen with a
    // single buffer) shows its frame when the scene ends.
    if (target_->Visible() && !target_->Lost())
        PresentVisible(
            *target_,
            RECT{0, 0, static_cast<LONG>(target_->Width()), static_cast<LONG>(target_->Height())},
            target_->Owner()->Window(), true);
    return D3D_OK;
}

// A refused viewport leaves the old one in force. The bounds are summed in 64 bits: dwX 0xffffffff
// with dwWidth 2 would wrap to 1 in 32 bits and pass. Clear relies on the viewport lying inside
// the target.
HRESULT Device::SetViewport(LPD3DVIEWPORT7 vp) {
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::SetViewport)))
        return hr;
    if (vp == nullptr || vp->dwWidth == 0 || vp->dwHeight == 0)
        return DDERR_INVALIDPARAMS;
    // The viewport must lie inside the render target.
    if (static_cast<uint64_t>(vp->dwX) + vp->dwWidth > target_->Width() ||
        static_cast<uint64_t>(vp->dwY) + vp->dwHeight > target_->Height())
        return DDERR_INVALIDPARAMS;
    if (!InUnitRange(vp->dvMinZ) || !InUnitRange(vp->dvMaxZ))
        return DDERR_INVALIDPARAMS;
    viewport_ = *vp;
    // The rasteriser's copy of the viewport is read again only after the draw state's serial
    // moves.
    DrawStateChanged();
    return D3D_OK;
}

HRESULT Device::GetViewport(LPD3DVIEWPORT7 vp) {
    if (vp == nullptr)
        return DDERR_INVALIDPARAMS;
    *vp = viewport_;
    return D3D_OK;
}

// Every check comes before the first write, so a refused clear changes no pixel. No scene is
// needed. Z and stencil may be cleared separately even though they share a pixel.
HRESULT Device::Clear(DWORD count, LPD3DRECT rects, DWORD flags, D3DCOLOR color, D3DVALUE z,
                      DWORD stencil) {
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::Clear)))
        return hr;
    if (flags == 0 || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
        return DDERR_INVALIDPARAMS;
    if (count > 0 && rects == nullptr)
        return DDERR_INVALIDPARAMS;
    const bool clearTarget = (flags & D3DCLEAR_TARGET) != 0;
    const bool clearZ = (flags & D3DCLEAR_ZBUFFER) != 0;
    const bool clearStencil = (flags & D3DCLEAR_STENCIL) != 0;
    if ((clearZ || clearStencil) && zbuffer_ == nullptr)
        return D3DERR_ZBUFFER_NOTPRESENT;
    // zbuffer_ cannot be null here: the test above has already returned for a stencil clear
    // without one.
    if (clearStencil && zbuffer_->Format().stencilMask == 0)
        return D3DERR_STENCILBUFFER_NOTPRESENT;
    if (clearZ && !InUnitRange(z))
        return DDERR_INVALIDPARAMS;
    if ((clearTarget && target_->Lost()) || ((clearZ || clearStencil) && zbuffer_->Lost()))
        return DDERR_SURFACELOST;
    if ((clearTarget && target_->Locked()) || ((clearZ || clearStencil) && zbuffer_->Locked()))
        return DDERR_SURFACEBUSY;

    const PixelFormatInfo& tf = target_->Format();
    const uint32_t colorPixel = ColorToPixel(color, tf);
    // zPixel holds the bits to write and zKeep those to preserve. With a zMask of 0x00ffffff and a
    // stencilMask of 0xff000000, clearing Z alone gives a zKeep of 0xff000000, and clearing both
    // gives 0.
    uint32_t zPixel = 0, zKeep = 0;
    if (zbuffer_ != nullptr) {
        const PixelFormatInfo& zf = zbuffer_->Format();
        zPixel =
            (clearZ ? DepthToPixel(z, zf) : 0) | (clearStencil ? StencilToPixel(stencil, zf) : 0);
        // Bits outside the Z and stencil masks are unused and simply written.
        zKeep = (clearZ ? 0 : zf.zMask) | (clearStencil ? 0 : zf.stencilMask);
    }

    // Everything is limited to the viewport (which lies inside the target,
    // and inside the Z-buffer, which has the target's size).
    const LONG vx0 = static_cast<LONG>(viewport_.dwX), vy0 = static_cast<LONG>(viewport_.dwY);
    const LONG vx1 = vx0 + static_cast<LONG>(viewport_.dwWidth);
    const LONG vy1 = vy0 + static_cast<LONG>(viewport_.dwHeight);
    // Clips one rectangle to the viewport and queues its clear. For a viewport covering 100..300
    // by 50..150, the rectangle (0, 0, 150, 400) becomes (100, 50, 150, 150).
    auto clearRect = [&](LONG x0, LONG y0, LONG x1, LONG y1) {
        x0 = x0 < vx0 ? vx0 : x0;
        y0 = y0 < vy0 ? vy0 : y0;
        x1 = x1 > vx1 ? vx1 : x1;
        y1 = y1 > vy1 ? vy1 : y1;
        // Rectangles that are empty, inverted or wholly outside the viewport are skipped without
        // an error.
        if (x0 >= x1 || y0 >= y1)
            return;
        // The rasteriser fills it in order with the draws around it.
        raster::ClearCall c;
        c.x0 = static_cast<uint32_t>(x0);
        c.y0 = static_cast<uint32_t>(y0);
        c.x1 = static_cast<uint32_t>(x1);
        c.y1 = static_cast<uint32_t>(y1);
        if (clearTarget)
            c.colour = {target_->Bits(), target_->Pitch(), tf.bytesPerPixel, colorPixel, 0};
        // The depth part is filled in only when the clipped rectangle fits the Z-buffer, so that
        // the fill cannot run past its memory.
        if ((clearZ || clearStencil) && x1 <= static_cast<LONG>(zbuffer_->Width()) &&
            y1 <= static_cast<LONG>(zbuffer_->Height()))
            c.depth = {zbuffer_->Bits(), zbuffer_->Pitch(), zbuffer_->Format().bytesPerPixel,
                       zPixel, zKeep};
        // Before the device's first draw there is no rasteriser yet, and the rows are filled at
        // once instead of being queued.
        ClearThroughRaster(*this, c);
    };
    // A count of 0 means the whole viewport, whatever rects points to.
    if (count == 0) {
        clearRect(vx0, vy0, vx1, vy1);
    } else {
        for (DWORD i = 0; i < count; ++i)
            clearRect(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    }
    // Marked once for the whole call, even when clipping left nothing to fill.
    if (clearTarget)
        target_->MarkChanged();
    if (clearZ || clearStencil)
        zbuffer_->MarkChanged();
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// States

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    // The range test must come first, since it guards the index into knownState_. The value itself
    // is stored unchecked.
    if (state >= kRenderStateCount || !knownState_[state])
        return DDERR_INVALIDPARAMS;
    renderStates_[state] = value;
    DrawStateChanged();
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, LPDWORD value) {
    if (value == nullptr || state >= kRenderStateCount || !knownState_[state])
        return DDERR_INVALIDPARAMS;
    *value = renderStates_[state];
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value) {
    if (stage >= kMaxStages || state < D3DTSS_COLOROP || state >= kStageStateCount)
        return DDERR_INVALIDPARAMS;
    stageStates_[stage][state] = value;
    // ADDRESS sets both directions at once.
    if (state == D3DTSS_ADDRESS) {
        // The rasteriser's description reads only ADDRESSU and ADDRESSV, so ADDRESS takes effect
        // through these two copies. Setting U or V alone later leaves the stored ADDRESS as it
        // was.
        stageStates_[stage][D3DTSS_ADDRESSU] = value;
        stageStates_[stage][D3DTSS_ADDRESSV] = value;
    }
    DrawStateChanged();
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, LPDWORD value) {
    if (value == nullptr || stage >= kMaxStages || state < D3DTSS_COLOROP ||
        state >= kStageStateCount)
        return DDERR_INVALIDPARAMS;
    *value = stageStates_[stage][state];
    return D3D_OK;
}

// Walks the stages as far as the first disabled one and reports the first obstacle met. passes
// stays 0 on failure and becomes 1 on success.
HRESULT Device::ValidateDevice(LPDWORD passes) {
    if (passes == nullptr)
        return DDERR_INVALIDPARAMS;
    *passes = 0;
    auto supportedOp = [](DWORD op) {
        return op == D3DTOP_DISABLE || op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2 ||
               op == D3DTOP_MODULATE || op == D3DTOP_MODULATE2X || op == D3DTOP_MODULATE4X ||
               op == D3DTOP_ADD || op == D3DTOP_ADDSIGNED || op == D3DTOP_SUBTRACT;
    };
    for (DWORD s = 0; s < kMaxStages; ++s) {
        const DWORD* st = stageStates_[s];
        if (st[D3DTSS_COLOROP] == D3DTOP_DISABLE)
            break;
        // At most two stages may be active. Stages 0 and 1 are checked before this is reached, so
        // an unsupported operation there is reported ahead of a third active stage.
        if (s >= 2)
            return D3DERR_TOOMANYOPERATIONS;
        if (!supportedOp(st[D3DTSS_COLOROP]))
            return D3DERR_UNSUPPORTEDCOLOROPERATION;
        // DISABLE is accepted for alpha while the colour operation is active; for colour it has
        // already ended the loop.
        if (!supportedOp(st[D3DTSS_ALPHAOP]))
            return D3DERR_UNSUPPORTEDALPHAOPERATION;
        if ((st[D3DTSS_MAGFILTER] != D3DTFG_POINT && st[D3DTSS_MAGFILTER] != D3DTFG_LINEAR) ||
            (st[D3DTSS_MINFILTER] != D3DTFN_POINT && st[D3DTSS_MINFILTER] != D3DTFN_LINEAR))
            return D3DERR_UNSUPPORTEDTEXTUREFILTER;
    }
    *passes = 1;
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Textures

HRESULT Device::SetTexture(DWORD stage, LPDIRECTDRAWSURFACE7 texture) {
    if (stage >= kMaxStages)
        return DDERR_INVALIDPARAMS;
    Surface* t = nullptr;
    if (texture != nullptr) {
        t = AsSurface(texture);
        // The surface may come from another DirectDraw object, provided it is on the same driver.
        if (t == nullptr || t->Owner()->DriverIndex() != d3d_->Owner()->DriverIndex())
            return DDERR_INVALIDOBJECT;
        if (!(t->Caps().dwCaps & DDSCAPS_TEXTURE))
            return DDERR_INVALIDPARAMS;
        // The new reference is taken before the old one is dropped. If the stage holds the only
        // reference and the same texture is set again, the count goes 1, 2, 1; the other order
        // would reach 0 and destroy it.
        t->AddRef();
        t->Bound();
    }
    if (textures_[stage] != nullptr) {
        textures_[stage]->Unbound();
        textures_[stage]->Release();
    }
    textures_[stage] = t;
    DrawStateChanged(); // what the stage samples changed
    return D3D_OK;
}

// An empty stage gives null and still succeeds; otherwise the caller owns a new reference.
HRESULT Device::GetTexture(DWORD stage, LPDIRECTDRAWSURFACE7* out) {
    if (out == nullptr || stage >= kMaxStages)
        return DDERR_INVALIDPARAMS;
    *out = textures_[stage];
    if (*out != nullptr)
        (*out)->AddRef();
    return D3D_OK;
}

// Copies rows byte for byte between surfaces of the same pixel layout, without scaling or
// conversion. Only the destination has to be a texture.
HRESULT Device::Load(LPDIRECTDRAWSURFACE7 dstInterface, LPPOINT dstPoint,
                     LPDIRECTDRAWSURFACE7 srcInterface, LPRECT srcRect, DWORD flags) {
    if (dstInterface == nullptr || srcInterface == nullptr || flags != 0)
        return DDERR_INVALIDPARAMS;
    Surface* dst = AsSurface(dstInterface);
    Surface* src = AsSurface(srcInterface);
    if (dst == nullptr || src == nullptr)
        return DDERR_INVALIDOBJECT;
    if (!(dst->Caps().dwCaps & DDSCAPS_TEXTURE))
        return DDERR_INVALIDPARAMS;
    if (!SameLayout(dst->Format(), src->Format()))
        return DDERR_INVALIDPIXELFORMAT;
    if (dst->Lost() || src->Lost())
        return DDERR_SURFACELOST;
    if (dst->Locked() || src->Locked())
        return DDERR_SURFACEBUSY;
    // The copy below touches surface memory directly, so queued draws into either surface must
    // land first: the source would otherwise be read unfinished, and a late draw could overwrite
    // the copied rows.
    FinishDrawingInto(*src);
    FinishDrawingInto(*dst);
    RECT r{0, 0, static_cast<LONG>(src->Width()), static_cast<LONG>(src->Height())};
    if (srcRect != nullptr) {
        // The rectangle must be non-empty and lie wholly inside the source; it is refused, not
        // clipped.
        if (srcRect->left < 0 || srcRect->top < 0 || srcRect->left >= srcRect->right ||
            srcRect->top >= srcRect->bottom || srcRect->right > r.right ||
            srcRect->bottom > r.bottom)
            return DDERR_INVALIDPARAMS;
        r = *srcRect;
    } else if (dstPoint == nullptr &&
               (dst->Width() != src->Width() || dst->Height() != src->Height())) {
        return DDERR_INVALIDPARAMS; // a whole-surface load needs equal sizes
    }
    // Without a point the copy goes to the top left corner, also when a source rectangle was
    // given.
    POINT p = dstPoint != nullptr ? *dstPoint : POINT{0, 0};
    // The 64-bit sizes keep the sums below from overflowing when the point is near the largest
    // LONG.
    const int64_t w = r.right - r.left, h = r.bottom - r.top;
    if (p.x < 0 || p.y < 0 || p.x + w > static_cast<int64_t>(dst->Width()) ||
        p.y + h > static_cast<int64_t>(dst->Height()))
        return DDERR_INVALIDPARAMS;
    const uint32_t bpp = dst->Format().bytesPerPixel;
    // Moving rows down within one surface must start at the bottom. With top 0, p.y 1 and 4 rows,
    // going downwards would overwrite row 1 before it was read; going upwards copies row 3 to row
    // 4 first. memmove handles overlap within a row.
    const bool upwards = dst == src && p.y > r.top;
    for (int64_t i = 0; i < h; ++i) {
        int64_t row = upwards ? h - 1 - i : i;
        std::memmove(dst->Bits() + (p.y + row) * dst->Pitch() + p.x * bpp,
                     src->Bits() + (r.top + row) * src->Pitch() + r.left * bpp,
                     static_cast<size_t>(w) * bpp);
    }
    // Tells users of the surface that its contents are new; a draw could otherwise keep sampling
    // the old decoded copy.
    dst->MarkChanged();
    return D3D_OK;
}

} // namespace ddraw_internal
