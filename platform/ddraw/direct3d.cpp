// IDirect3D7: the driver's devices and their Z-buffer formats from the machine
// description, device creation on a render-target surface, vertex buffers.
#include "platform/ddraw/ddraw_impl.h"
#include "platform/ddraw/device_impl.h"
#include "platform/ddraw/surface_impl.h"

#include <cstring>
#include <string>
#include <vector>

namespace ddraw_internal {

// Maps a device kind to the GUID that names it to callers. FindDevice uses the same mapping in
// reverse by comparing GUIDs, so two kinds must not share one. The return after the switch covers
// a value outside the enumerators.
const GUID& DeviceGuid(machine::DeviceKind kind) {
    switch (kind) {
    case machine::DeviceKind::RGB:
        return IID_IDirect3DRGBDevice;
    case machine::DeviceKind::HAL:
        return IID_IDirect3DHALDevice;
    case machine::DeviceKind::TnLHAL:
        return IID_IDirect3DTnLHalDevice;
    case machine::DeviceKind::Reference:
        return IID_IDirect3DRefDevice;
    case machine::DeviceKind::Null:
        return IID_IDirect3DNullDevice;
    }
    return IID_IDirect3DNullDevice;
}

// The kinds that CreateDevice restricts to video memory, for the render target and its attached
// Z-buffer alike.
bool IsHardwareKind(machine::DeviceKind kind) {
    return kind == machine::DeviceKind::HAL || kind == machine::DeviceKind::TnLHAL;
}

// Builds the capability report that EnumDevices hands out. The device capabilities, bit depths and
// GUID come from the machine description; the rest is fixed and has to match what the rasterisers
// can really do, since callers choose their drawing modes from it.
void FillDeviceDesc(const machine::DeviceDesc& device, D3DDEVICEDESC7* out) {
    std::memset(out, 0, sizeof(*out));
    out->dwDevCaps = device.devCaps;

    // What the platform's rasterisers do with triangles. Fog is not drawn, so
    // no fog capability is reported; stencil bits are stored but not tested.
    D3DPRIMCAPS tri{};
    tri.dwSize = sizeof(D3DPRIMCAPS);
    tri.dwMiscCaps =
        D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
    tri.dwRasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_SUBPIXEL;
    const DWORD allCompares = D3DPCMPCAPS_NEVER | D3DPCMPCAPS_LESS | D3DPCMPCAPS_EQUAL |
                              D3DPCMPCAPS_LESSEQUAL | D3DPCMPCAPS_GREATER | D3DPCMPCAPS_NOTEQUAL |
                              D3DPCMPCAPS_GREATEREQUAL | D3DPCMPCAPS_ALWAYS;
    tri.dwZCmpCaps = allCompares;
    tri.dwAlphaCmpCaps = allCompares;
    const DWORD blends = D3DPBLENDCAPS_ZERO | D3DPBLENDCAPS_ONE | D3DPBLENDCAPS_SRCCOLOR |
                         D3DPBLENDCAPS_INVSRCCOLOR | D3DPBLENDCAPS_SRCALPHA |
                         D3DPBLENDCAPS_INVSRCALPHA | D3DPBLENDCAPS_DESTALPHA |
                         D3DPBLENDCAPS_INVDESTALPHA | D3DPBLENDCAPS_DESTCOLOR |
                         D3DPBLENDCAPS_INVDESTCOLOR;
    tri.dwSrcBlendCaps = blends;
    tri.dwDestBlendCaps = blends;
    tri.dwShadeCaps = D3DPSHADECAPS_COLORFLATRGB | D3DPSHADECAPS_COLORGOURAUDRGB |
                      D3DPSHADECAPS_SPECULARFLATRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB |
                      D3DPSHADECAPS_ALPHAFLATBLEND | D3DPSHADECAPS_ALPHAGOURAUDBLEND;
    tri.dwTextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA;
    tri.dwTextureFilterCaps = D3DPTFILTERCAPS_NEAREST | D3DPTFILTERCAPS_LINEAR |
                              D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                              D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    tri.dwTextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR |
                               D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_INDEPENDENTUV;
    // The reset wipes the structure size along with the capabilities, so the size has to be set
    // again. The texture limits and operations below are still reported for this kind.
    if (device.kind == machine::DeviceKind::Null) {
        tri = D3DPRIMCAPS{}; // draws nothing
        tri.dwSize = sizeof(D3DPRIMCAPS);
    }
    out->dpcTriCaps = tri;
    // Lines and points are not drawn.
    out->dpcLineCaps.dwSize = sizeof(D3DPRIMCAPS);

    // CreateDevice tests the target's depth against this same renderDepths mask, so a depth
    // reported here is one it accepts for this device.
    out->dwDeviceRenderBitDepth = device.renderDepths;
    out->dwDeviceZBufferBitDepth = device.zDepths;
    out->dwMinTextureWidth = 1;
    out->dwMinTextureHeight = 1;
    out->dwMaxTextureWidth = 4096;
    out->dwMaxTextureHeight = 4096;
    out->dwMaxTextureRepeat = 0;
    out->dwMaxTextureAspectRatio = 0;
    out->dwMaxAnisotropy = 1;
    out->dwFVFCaps = 1; // one texture coordinate set
    out->dwTextureOpCaps = D3DTEXOPCAPS_DISABLE | D3DTEXOPCAPS_SELECTARG1 |
                           D3DTEXOPCAPS_SELECTARG2 | D3DTEXOPCAPS_MODULATE |
                           D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATE4X | D3DTEXOPCAPS_ADD |
                           D3DTEXOPCAPS_ADDSIGNED | D3DTEXOPCAPS_SUBTRACT;
    // These limits are separate from kMaxStages: a device stores state for eight stages, but only
    // two blending stages and one texture at a time are reported.
    out->wMaxTextureBlendStages = 2;
    out->wMaxSimultaneousTextures = 1;
    out->dwMaxActiveLights = 0;
    out->dvMaxVertexW = 1.0e10f;
    out->deviceGUID = DeviceGuid(device.kind);
}

// Adds up the sizes of the fields the format bits select. For kDrawnFvf that is 16 for the
// position with its RHW, 4 for diffuse, 4 for specular and 8 for one set of two floats: 32 bytes.
// A valid format has a position and so gives at least 12, which leaves 0 free to mean refused.
uint32_t VertexStride(DWORD fvf) {
    if (fvf & (D3DFVF_RESERVED0 | D3DFVF_RESERVED2))
        return 0;
    uint32_t stride = 0;
    switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
        stride = 12;
        break;
    case D3DFVF_XYZRHW:
        stride = 16;
        break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
        // The position codes go up in steps of two from XYZRHW (4), so half the distance is the
        // number of weights: XYZB1 (6) gives 1 and 16 bytes, XYZB5 (14) gives 5 and 32 bytes.
        stride = 12 + 4 * (((fvf & D3DFVF_POSITION_MASK) - D3DFVF_XYZRHW) / 2); // blend weights
        break;
    default:
        return 0; // no position
    }
    if ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW && (fvf & D3DFVF_NORMAL))
        return 0; // transformed vertices carry no normal
    if (fvf & D3DFVF_NORMAL)
        stride += 12;
    // This reserved bit is accepted, unlike the two refused at the top, because it stands for a
    // real 4-byte field in the vertex: the legacy lit vertex layout has one after its position.
    if (fvf & D3DFVF_RESERVED1)
        stride += 4;
    if (fvf & D3DFVF_DIFFUSE)
        stride += 4;
    if (fvf & D3DFVF_SPECULAR)
        stride += 4;
    // The count field is four bits wide and can say up to 15. Stopping at 8 also keeps the shifts
    // below within 32 bits: the last set reads bits 30 and 31, and the leftover check skips a
    // count of 8, where its shift would be by 32.
    const uint32_t sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (sets > 8)
        return 0;
    for (uint32_t i = 0; i < sets; ++i) {
        // Two bits per set from bit 16: 0 = two floats, 1 = three, 2 = four, 3 = one.
        static constexpr uint32_t kFloats[4] = {2, 3, 4, 1};
        // For example, a set whose two bits are 0 adds 8 bytes and one whose bits are 3 adds 4.
        stride += 4 * kFloats[(fvf >> (16 + 2 * i)) & 3];
    }
    // Size bits of sets that are not there must be clear.
    if (sets < 8 && (fvf >> (16 + 2 * sets)) != 0)
        return 0;
    return stride;
}

// ---------------------------------------------------------------------------

Direct3D::Direct3D(DirectDraw* dd) : dd_(dd) {
    // Keeps the DirectDraw object alive for as long as this one; Final gives the reference back.
    dd_->AddRef();
}

// The order matters. The pointer is copied out because the member is gone after the delete, the
// owner drops its link while this object still exists, and the release comes last because it may
// destroy the owner.
void Direct3D::Final() {
    DirectDraw* dd = dd_;
    dd->ForgetDirect3D(this);
    delete this;
    dd->Release();
}

HRESULT Direct3D::QueryInterface(REFIID riid, void** ppvObj) {
    if (ppvObj == nullptr)
        return E_POINTER;
    *ppvObj = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDirect3D7) {
        AddRef();
        *ppvObj = static_cast<IDirect3D7*>(this);
        return S_OK;
    }
    // The DirectDraw object answers for its own interface, so the reference is taken on it and not
    // on this object.
    if (riid == IID_IDirectDraw7)
        return dd_->QueryInterface(riid, ppvObj);
    return E_NOINTERFACE;
}

// Returns a pointer into the driver's own device list, not a copy, or null when no device has the
// GUID. If two entries share a kind, the first one wins.
const machine::DeviceDesc* Direct3D::FindDevice(const GUID& guid) const {
    for (const machine::DeviceDesc& d : dd_->Driver().devices)
        if (DeviceGuid(d.kind) == guid)
            return &d;
    return nullptr;
}

HRESULT Direct3D::EnumDevices(LPD3DENUMDEVICESCALLBACK7 callback, LPVOID context) {
    if (callback == nullptr)
        return DDERR_INVALIDPARAMS;
    // A zero result means no fault applies and the call goes on; any other value is returned as it
    // is, before the callback has run.
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::EnumDevices)))
        return hr;
    for (const machine::DeviceDesc& d : dd_->Driver().devices) {
        D3DDEVICEDESC7 desc;
        FillDeviceDesc(d, &desc);
        // The callback takes writable strings, so it gets copies and cannot alter the machine
        // description. They last only for the one call, so a callback that wants to keep a name
        // must copy it.
        std::string description = d.description;
        std::string name = d.name;
        // Cancelling ends the enumeration early but is not an error: the call still returns
        // D3D_OK.
        if (callback(description.data(), name.data(), &desc, context) == D3DENUMRET_CANCEL)
            break;
    }
    return D3D_OK;
}

// Calls back once for each Z-buffer format of the device with the given GUID. A device with no
// formats still succeeds, with no callbacks; an unknown GUID is an invalid parameter.
HRESULT Direct3D::EnumZBufferFormats(REFCLSID deviceGuid, LPD3DENUMPIXELFORMATSCALLBACK callback,
                                     LPVOID context) {
    if (callback == nullptr)
        return DDERR_INVALIDPARAMS;
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::EnumZBufferFormats)))
        return hr;
    const machine::DeviceDesc* device = FindDevice(deviceGuid);
    if (device == nullptr)
        return DDERR_INVALIDPARAMS;
    for (const machine::ZFormatDesc& z : device->zFormats) {
        DDPIXELFORMAT pf{};
        pf.dwSize = sizeof(pf);
        pf.dwFlags = z.flags;
        pf.dwZBufferBitDepth = z.zBufferBits;
        pf.dwStencilBitDepth = z.stencilBits;
        pf.dwZBitMask = z.zMask;
        pf.dwStencilBitMask = z.stencilMask;
        if (callback(&pf, context) == D3DENUMRET_CANCEL)
            break;
    }
    return D3D_OK;
}

// The order of the checks decides which error a caller sees when several apply. For instance, an
// injected fault comes before the test for a null surface, and a lost surface is reported before
// an unsuitable pixel format. The output stays null on every failure after the first check.
HRESULT Direct3D::CreateDevice(REFCLSID guid, LPDIRECTDRAWSURFACE7 surface,
                               LPDIRECT3DDEVICE7* out) {
    if (out == nullptr)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::CreateDevice)))
        return hr;
    if (surface == nullptr)
        return DDERR_INVALIDPARAMS;
    Surface* target = AsSurface(surface);
    // A surface made by another DirectDraw object is refused as well, because the device and its
    // target have to belong to the same one.
    if (target == nullptr || target->Owner() != dd_)
        return DDERR_INVALIDOBJECT;
    const machine::DeviceDesc* device = FindDevice(guid);
    if (device == nullptr)
        return DDERR_INVALIDPARAMS;
    if (!(target->Caps().dwCaps & DDSCAPS_3DDEVICE))
        return DDERR_INVALIDCAPS;
    if (target->Lost())
        return DDERR_SURFACELOST;
    // Depth is judged by bytes per pixel, not by colour masks, so R5G6B5 and X1R5G5B5 both count
    // as DDBD_16. An 8-bit surface matches no case and leaves the flag 0, which is refused below.
    const PixelFormatInfo& f = target->Format();
    uint32_t depthFlag = 0;
    switch (f.bytesPerPixel) {
    case 2:
        depthFlag = DDBD_16;
        break;
    case 3:
        depthFlag = DDBD_24;
        break;
    case 4:
        depthFlag = DDBD_32;
        break;
    default:
        break;
    }
    // The isZ test is needed because a depth surface also has 2 or 4 bytes per pixel and would
    // otherwise pass as a colour target.
    if (f.isZ || f.palettised || depthFlag == 0 || !(device->renderDepths & depthFlag))
        return DDERR_INVALIDPIXELFORMAT;
    // A hardware device draws into video memory only, with its Z-buffer there
    // too; the software devices take either.
    if (IsHardwareKind(device->kind)) {
        if (!target->InVideoMemory())
            return D3DERR_SURFACENOTINVIDMEM;
        // Having no Z-buffer is fine; only an attached one outside video memory is refused.
        if (target->AttachedZ() != nullptr && !target->AttachedZ()->InVideoMemory())
            return D3DERR_ZBUFF_NEEDS_VIDEOMEMORY;
    }
    *out = new Device(this, *device, DeviceGuid(device->kind), target);
    return D3D_OK;
}

// Checks the description, allocates the memory and hands its ownership to the new buffer. The
// output is cleared first, so a refused call leaves null there.
HRESULT Direct3D::CreateVertexBuffer(LPD3DVERTEXBUFFERDESC desc, LPDIRECT3DVERTEXBUFFER7* out,
                                     DWORD flags) {
    if (out == nullptr)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (desc == nullptr || desc->dwSize != sizeof(D3DVERTEXBUFFERDESC) || flags != 0)
        return DDERR_INVALIDPARAMS;
    const DWORD knownCaps = D3DVBCAPS_SYSTEMMEMORY | D3DVBCAPS_WRITEONLY | D3DVBCAPS_DONOTCLIP;
    if (desc->dwCaps & ~knownCaps)
        return DDERR_INVALIDPARAMS;
    const uint32_t stride = VertexStride(desc->dwFVF);
    if (stride == 0)
        return D3DERR_INVALIDVERTEXFORMAT;
    // Vertex buffers are kept in system memory whatever their caps say.
    constexpr DWORD kMaxVertices = 1u << 20;
    // The limit bounds the allocation. The largest stride VertexStride can return is 184 bytes, so
    // a buffer stays within 184 MiB and its size fits the DWORD that Lock reports.
    if (desc->dwNumVertices == 0 || desc->dwNumVertices > kMaxVertices)
        return DDERR_INVALIDPARAMS;
    auto memory = std::make_unique<Memory>(static_cast<size_t>(stride) * desc->dwNumVertices);
    if (memory->data == nullptr)
        return DDERR_OUTOFMEMORY;
    *out = new VertexBuffer(this, *desc, stride, std::move(memory));
    return D3D_OK;
}

// Does nothing and reports success.
HRESULT Direct3D::EvictManagedTextures() {
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// IDirect3DVertexBuffer7

VertexBuffer::VertexBuffer(Direct3D* d3d, const D3DVERTEXBUFFERDESC& desc, uint32_t stride,
                           std::unique_ptr<Memory> memory)
    : d3d_(d3d), desc_(desc), stride_(stride), memory_(std::move(memory)), data_(memory_->data) {
    drawBlock_.otherFormat = desc_.dwFVF != kDrawnFvf;
    // The buffer keeps its Direct3D object alive, and through it the DirectDraw object, until
    // Final releases it.
    d3d_->AddRef();
}

void VertexBuffer::Final() {
    // Another buffer may be made where this one was: no device's
    // description may take it for this one (see DrawInputChanges).
    Surface::CountDrawInputChange();
    // Copied out before the delete because the member goes with the object. The release may be the
    // last one and run Direct3D::Final in turn.
    Direct3D* d3d = d3d_;
    delete this;
    d3d->Release();
}

HRESULT VertexBuffer::QueryInterface(REFIID riid, void** ppvObj) {
    if (ppvObj == nullptr)
        return E_POINTER;
    *ppvObj = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDirect3DVertexBuffer7) {
        AddRef();
        *ppvObj = static_cast<IDirect3DVertexBuffer7*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

// Hands out the start of the whole buffer; there are no partial locks, and a second lock before
// Unlock fails. Of the accepted flags only DDLOCK_READONLY has an effect, so discarding or not
// overwriting gives the same memory with its old contents.
HRESULT VertexBuffer::Lock(DWORD flags, LPVOID* data, LPDWORD size) {
    if (data == nullptr)
        return DDERR_INVALIDPARAMS;
    *data = nullptr;
    const DWORD known = DDLOCK_WAIT | DDLOCK_READONLY | DDLOCK_WRITEONLY | DDLOCK_NOSYSLOCK |
                        DDLOCK_NOOVERWRITE | DDLOCK_DISCARDCONTENTS | DDLOCK_DONOTWAIT;
    if (flags & ~known)
        return DDERR_INVALIDPARAMS;
    if ((flags & DDLOCK_READONLY) && (flags & DDLOCK_WRITEONLY))
        return DDERR_INVALIDPARAMS;
    if (drawBlock_.locked)
        return D3DERR_VERTEXBUFFERLOCKED;
    drawBlock_.locked = true;
    Surface::CountDrawInputChange(); // the devices' draws from it fail while it is locked
    // Kept for Unlock, which gets no flags of its own and must know whether the caller may have
    // written.
    lockReadOnly_ = (flags & DDLOCK_READONLY) != 0;
    *data = data_;
    if (size != nullptr)
        *size = static_cast<DWORD>(memory_->size);
    return D3D_OK;
}

HRESULT VertexBuffer::Unlock() {
    if (!drawBlock_.locked)
        return D3DERR_VERTEXBUFFERUNLOCKFAILED;
    drawBlock_.locked = false;
    // Any lock without DDLOCK_READONLY counts as a change, even if nothing was written. A
    // read-only lock leaves ChangeCount as it was.
    if (!lockReadOnly_)
        ++changes_;
    return D3D_OK;
}

// The caller must set dwSize before the call. The copy keeps that size, since CreateVertexBuffer
// accepted only descriptions with the same value.
HRESULT VertexBuffer::GetVertexBufferDesc(LPD3DVERTEXBUFFERDESC desc) {
    if (desc == nullptr || desc->dwSize != sizeof(D3DVERTEXBUFFERDESC))
        return DDERR_INVALIDPARAMS;
    *desc = desc_;
    return D3D_OK;
}

} // namespace ddraw_internal
