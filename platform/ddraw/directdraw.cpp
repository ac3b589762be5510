// The DirectDraw library functions and IDirectDraw7, answering from the
// machine description.
//
// Video memory: surfaces placed in video memory take their bytes (pitch x
// height per buffer) from their driver's budget and give them back when
// destroyed; a surface that does not fit is refused with
// DDERR_OUTOFVIDEOMEMORY. In video memory are: a full-screen primary surface
// with its flipping chain; Z-buffers not asked for in system memory (from the
// separate Z pool when the driver has one); other surfaces not asked for in
// system memory, except managed textures (DDSCAPS2_TEXTUREMANAGE), which live
// in system memory. The window-mode primary surface is the desktop itself: it
// exists whatever the program does and is not charged (the shell adds the
// desktop's size to the totals for that reason). A driver described with no
// video memory at all is a software driver: its surfaces go to system memory
// unless DDSCAPS_VIDEOMEMORY is asked for explicitly (which then does not
// fit), and GetAvailableVidMem answers DD_OK with 0 total and 0 free.
#include "platform/backend/backend.h"
#include "platform/ddraw/ddraw_impl.h"
#include "platform/ddraw/surface_impl.h"

#include "platform/win32/control.h"
#include "platform/win32/win32.h"

#include <cstring>
#include <string>
#include <vector>

namespace ddraw_internal {

namespace {

// Lets a program pick a driver, take control of the display and create surfaces, with all answers
// drawn from the machine description. State that several DirectDraw objects on one driver share,
// namely the memory in use, the mode in force and the exclusive owner, sits in a DriverRuntime per
// driver index. A caller creates the object, sets a cooperative level, may then set a display mode
// if exclusive, and only after a level is set can it create surfaces. Mode changes and loss of
// exclusive mode go through ChangeMode and LeaveExclusive, which mark the affected surfaces lost.
constexpr uint32_t kMaxSurfaceSide = 8192;

bool IsZeroGuid(const GUID& g) {
    return g == GUID{};
}

// A new display mode of the desktop: every surface in video memory of a
// driver that shows the desktop (no full-screen mode of its own in force) is
// lost, as the desktop's memory is laid out anew.
void LoseSurfacesOnDesktopChange() {
    // Works by index because the loss is recorded per driver. A driver with a mode of its own in
    // force is skipped, since CurrentMode then ignores the desktop's size and depth.
    const size_t drivers = machine::Current().drivers.size();
    for (size_t i = 0; i < drivers; ++i)
        if (!Runtime(i).modeSet)
            Surface::LoseVideoSurfaces(i, Surface::Whose::All, nullptr);
}

// The driver a DirectDrawCreateEx GUID names, or -1.
int FindDriver(const machine::Machine& m, const GUID* guid) {
    // The two DDCREATE_ values are small constants cast to pointers, not addresses of a GUID, so
    // they must be compared before *guid is read. They, null and the all-zero GUID ask for the
    // primary driver.
    bool primary = guid == nullptr || guid == DDCREATE_HARDWAREONLY ||
                   guid == DDCREATE_EMULATIONONLY || IsZeroGuid(*guid);
    for (size_t i = 0; i < m.drivers.size(); ++i) {
        const machine::DriverDesc& d = m.drivers[i];
        // A driver described with a zero GUID cannot be named by GUID; it is found only as the
        // primary. The first match in the list wins.
        if (primary ? d.primary : (!IsZeroGuid(d.guid) && d.guid == *guid))
            return static_cast<int>(i);
    }
    return -1;
}

// Joins the Z depths of the driver's devices into one mask for GetCaps. A driver without devices
// gives 0.
uint32_t ZDepthsOf(const machine::DriverDesc& d) {
    uint32_t bits = 0;
    for (const machine::DeviceDesc& dev : d.devices)
        bits |= dev.zDepths;
    return bits;
}

// The pools are counted in 64 bits but DirectDraw reports a DWORD. A 5 GiB pool is therefore
// reported as 0xffffffff, where a plain cast would wrap it to 1 GiB.
uint32_t Clamp32(uint64_t v) {
    return v > 0xffffffffull ? 0xffffffffu : static_cast<uint32_t>(v);
}

} // namespace

// Entries are made on first use and last as long as the process, so the state is kept when a
// DirectDraw object goes away. A call with a higher index than before may move the vector, after
// which references returned earlier are no longer valid.
DriverRuntime& Runtime(size_t driverIndex) {
    static std::vector<DriverRuntime> runtimes;
    if (driverIndex >= runtimes.size())
        runtimes.resize(driverIndex + 1);
    return runtimes[driverIndex];
}

// ---------------------------------------------------------------------------

DirectDraw::DirectDraw(size_t driverIndex, const machine::DriverDesc& driver)
    : driverIndex_(driverIndex), driver_(driver) {
    // Gives TestCooperativeLevel a mode to compare with before any cooperative level has been set.
    modeAtLevel_ = CurrentMode();
}

void DirectDraw::Final() {
    // Must come before the delete: the shared runtime would otherwise keep a freed object as its
    // exclusive owner, and the program's display mode would stay in force.
    if (Exclusive())
        LeaveExclusive();
    delete this;
}

// The mode in force for this driver: the one set by SetDisplayMode while modeSet holds, otherwise
// the desktop's, read afresh so that a desktop change shows at once.
DisplayMode DirectDraw::CurrentMode() const {
    const DriverRuntime& rt = Runtime(driverIndex_);
    if (rt.modeSet)
        return rt.mode;
    const machine::Machine& m = machine::Current();
    return DisplayMode{m.desktopWidth, m.desktopHeight, m.desktopDepth};
}

uint64_t DirectDraw::PoolTotal(Pool pool) const {
    switch (pool) {
    case Pool::Video:
        return driver_.videoMemory;
    case Pool::ZPool:
        return driver_.zPoolMemory;
    case Pool::System:
        break;
    }
    return 0;
}

// Stops at 0 if more is in use than the total, since the unsigned subtraction would wrap to a huge
// free amount. System memory is not counted, so this returns 0 for it; Take lets such requests
// through before asking here.
uint64_t DirectDraw::PoolFree(Pool pool) const {
    const DriverRuntime& rt = Runtime(driverIndex_);
    uint64_t used = pool == Pool::ZPool ? rt.zUsed : (pool == Pool::Video ? rt.videoUsed : 0);
    uint64_t total = PoolTotal(pool);
    return used >= total ? 0 : total - used;
}

// Books the bytes only if they all fit, and changes nothing on refusal. Comparing with the free
// amount avoids adding used and bytes, a sum that could overflow. Example: 8 MB total with 6 MB
// used refuses 3 MB and accepts 2 MB.
bool DirectDraw::Take(Pool pool, uint64_t bytes) {
    if (pool == Pool::System)
        return true;
    if (bytes > PoolFree(pool))
        return false;
    DriverRuntime& rt = Runtime(driverIndex_);
    (pool == Pool::ZPool ? rt.zUsed : rt.videoUsed) += bytes;
    return true;
}

// Undoes a Take and must get the same pool and byte count. Giving back more than is in use sets
// the count to 0 and does not wrap.
void DirectDraw::Give(Pool pool, uint64_t bytes) {
    if (pool == Pool::System)
        return;
    DriverRuntime& rt = Runtime(driverIndex_);
    uint64_t& used = pool == Pool::ZPool ? rt.zUsed : rt.videoUsed;
    used = bytes > used ? 0 : used - bytes;
}

// ---------------------------------------------------------------------------
// IUnknown

HRESULT DirectDraw::QueryInterface(REFIID riid, void** ppvObj) {
    if (ppvObj == nullptr)
        return E_POINTER;
    *ppvObj = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDirectDraw7) {
        AddRef();
        *ppvObj = static_cast<IDirectDraw7*>(this);
        return S_OK;
    }
    // The Direct3D object holds a reference on this one, while d3d_ holds none in return, so the
    // two do not keep each other alive. A new object already carries the caller's reference, hence
    // AddRef only when it exists; Direct3D::Final clears d3d_ through ForgetDirect3D.
    if (riid == IID_IDirect3D7) {
        if (HRESULT hr = machine::InjectedFault(FaultName(Fault::QueryInterfaceD3D7)))
            return hr;
        // One Direct3D object per DirectDraw object, made on first request.
        if (d3d_ == nullptr)
            d3d_ = new Direct3D(this);
        else
            d3d_->AddRef();
        *ppvObj = static_cast<IDirect3D7*>(d3d_);
        return S_OK;
    }
    return E_NOINTERFACE;
}

// ---------------------------------------------------------------------------
// Capabilities and modes

HRESULT DirectDraw::GetCaps(LPDDCAPS hal, LPDDCAPS hel) {
    if (hal == nullptr && hel == nullptr)
        return DDERR_INVALIDPARAMS;
    // Both sizes are checked before either struct is written, so a bad second argument leaves the
    // first one untouched.
    if ((hal != nullptr && hal->dwSize != sizeof(DDCAPS)) ||
        (hel != nullptr && hel->dwSize != sizeof(DDCAPS)))
        return DDERR_INVALIDPARAMS;
    const DWORD surfaceCaps = DDSCAPS_BACKBUFFER | DDSCAPS_COMPLEX | DDSCAPS_FLIP |
                              DDSCAPS_FRONTBUFFER | DDSCAPS_OFFSCREENPLAIN |
                              DDSCAPS_PRIMARYSURFACE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_TEXTURE |
                              DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY | DDSCAPS_VISIBLE |
                              DDSCAPS_ZBUFFER | DDSCAPS_LOCALVIDMEM;
    if (hal != nullptr) {
        std::memset(hal, 0, sizeof(*hal));
        hal->dwSize = sizeof(DDCAPS);
        hal->dwCaps = driver_.caps;
        hal->dwCaps2 = driver_.caps2;
        hal->dwZBufferBitDepths = ZDepthsOf(driver_);
        // The totals are those of the video pool alone; a separate Z pool is seen only through
        // GetAvailableVidMem.
        hal->dwVidMemTotal = Clamp32(PoolTotal(Pool::Video));
        hal->dwVidMemFree = Clamp32(PoolFree(Pool::Video));
        hal->ddsOldCaps.dwCaps = surfaceCaps;
        hal->ddsCaps.dwCaps = surfaceCaps;
        hal->ddsCaps.dwCaps2 = DDSCAPS2_TEXTUREMANAGE;
    }
    if (hel != nullptr) {
        // What is done in software on any driver: blits and fills in system
        // memory, clipping.
        std::memset(hel, 0, sizeof(*hel));
        hel->dwSize = sizeof(DDCAPS);
        hel->dwCaps = DDCAPS_BLT | DDCAPS_BLTCOLORFILL | DDCAPS_BLTDEPTHFILL | DDCAPS_CANCLIP |
                      DDCAPS_CANBLTSYSMEM;
        // The software side reports no video memory figures and no primary or flipping surfaces;
        // those fields stay 0 from the memset.
        hel->ddsOldCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY | DDSCAPS_TEXTURE |
                                 DDSCAPS_ZBUFFER | DDSCAPS_3DDEVICE;
        hel->ddsCaps.dwCaps = hel->ddsOldCaps.dwCaps;
    }
    return DD_OK;
}

HRESULT DirectDraw::EnumDisplayModes(DWORD flags, LPDDSURFACEDESC2 filter, LPVOID context,
                                     LPDDENUMMODESCALLBACK2 callback) {
    if (callback == nullptr || (flags & ~(DDEDM_REFRESHRATES | DDEDM_STANDARDVGAMODES)))
        return DDERR_INVALIDPARAMS;
    if (filter != nullptr && !SurfaceDescSizeOk(filter->dwSize))
        return DDERR_INVALIDPARAMS;
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::EnumDisplayModes)))
        return hr;
    // The loop runs over a copy, so it does not depend on the driver's list staying unchanged
    // while the callback runs.
    const std::vector<machine::ModeDesc> modes = driver_.modes;
    for (const machine::ModeDesc& m : modes) {
        DDPIXELFORMAT pf = DisplayPixelFormat(m.bitsPerPixel);
        if (filter != nullptr) {
            if ((filter->dwFlags & DDSD_WIDTH) && filter->dwWidth != m.width)
                continue;
            if ((filter->dwFlags & DDSD_HEIGHT) && filter->dwHeight != m.height)
                continue;
            if ((filter->dwFlags & DDSD_PIXELFORMAT) &&
                filter->ddpfPixelFormat.dwRGBBitCount != pf.dwRGBBitCount)
                continue;
            // The modes report rate 0, so a filter that asks for a definite rate matches none of
            // them, while a filter with rate 0 lets them all pass.
            if ((filter->dwFlags & DDSD_REFRESHRATE) && filter->dwRefreshRate != 0)
                continue;
        }
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof(d);
        d.dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
        d.dwWidth = m.width;
        d.dwHeight = m.height;
        // Bytes per pixel are bits / 8, for example 16 / 8 = 2. A depth under 8 bits would give 0,
        // so 1 byte is used there.
        d.lPitch = static_cast<LONG>(
            Surface::PitchFor(m.width, pf.dwRGBBitCount >= 8 ? pf.dwRGBBitCount / 8 : 1));
        d.dwRefreshRate = 0; // the machine's modes carry no refresh rate
        d.ddpfPixelFormat = pf;
        if (callback(&d, context) == DDENUMRET_CANCEL)
            break;
    }
    return DD_OK;
}

HRESULT DirectDraw::GetDisplayMode(LPDDSURFACEDESC2 desc) {
    if (desc == nullptr || !SurfaceDescSizeOk(desc->dwSize))
        return DDERR_INVALIDPARAMS;
    DisplayMode m = CurrentMode();
    // Saved because the memset below clears the caller's dwSize along with the rest.
    DWORD size = desc->dwSize;
    std::memset(desc, 0, sizeof(*desc));
    desc->dwSize = size;
    desc->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
    desc->dwWidth = m.width;
    desc->dwHeight = m.height;
    desc->ddpfPixelFormat = DisplayPixelFormat(m.bitsPerPixel);
    uint32_t bits = desc->ddpfPixelFormat.dwRGBBitCount;
    desc->lPitch = static_cast<LONG>(Surface::PitchFor(m.width, bits >= 8 ? bits / 8 : 1));
    return DD_OK;
}

HRESULT DirectDraw::GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD freeBytes) {
    if (caps == nullptr)
        return DDERR_INVALIDPARAMS;
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::GetAvailableVidMem)))
        return hr;
    // The pools describe video memory only, so a question about system memory has no answer here.
    // Either out pointer may be null on its own, or both.
    if (caps->dwCaps & DDSCAPS_SYSTEMMEMORY)
        return DDERR_INVALIDCAPS;
    // Without a separate Z pool, Z-buffers are charged to the video pool, so the question about
    // them is answered from there as well.
    Pool pool =
        (caps->dwCaps & DDSCAPS_ZBUFFER) && driver_.separateZPool ? Pool::ZPool : Pool::Video;
    if (total != nullptr)
        *total = Clamp32(PoolTotal(pool));
    if (freeBytes != nullptr)
        *freeBytes = Clamp32(PoolFree(pool));
    return DD_OK;
}

// ---------------------------------------------------------------------------
// Cooperative level and display mode

void DirectDraw::ChangeMode(bool set, const DisplayMode& mode) {
    DriverRuntime& rt = Runtime(driverIndex_);
    // Read before the runtime changes, so that the effective modes can be compared. Setting a mode
    // equal to the desktop's, say 1024 x 768 x 32 on such a desktop, records it but loses no
    // surface.
    DisplayMode before = CurrentMode();
    rt.modeSet = set;
    // When a mode is dropped, the old value stays in rt.mode; it does no harm because readers look
    // at modeSet first.
    if (set)
        rt.mode = mode;
    if (CurrentMode() != before) {
        // Every other object's video memory is gone with the old mode, and so
        // is this object's primary surface, which no longer fits the screen.
        Surface::LoseVideoSurfaces(driverIndex_, Surface::Whose::AllButOwner, this);
        if (primary_ != nullptr)
            primary_->Lose();
    }
    ShowScreenState();
}

void DirectDraw::ShowScreenState() {
    if (window_ == nullptr)
        return;
    const DriverRuntime& rt = Runtime(driverIndex_);
    // Full screen needs both exclusive mode and a mode set by the program. In any other state the
    // backend is told to leave full screen, with size 0 x 0.
    const bool full = Exclusive() && rt.modeSet;
    backend::Active().SetFullScreen(window_, full, full ? rt.mode.width : 0,
                                    full ? rt.mode.height : 0);
}

void DirectDraw::LeaveExclusive() {
    DriverRuntime& rt = Runtime(driverIndex_);
    // Cleared first, so that the screen state reported during ChangeMode is already that of an
    // object without exclusive mode.
    rt.exclusiveOwner = nullptr;
    // Leaving exclusive mode gives the display back: the desktop's mode
    // returns and this object's video memory surfaces are lost.
    if (rt.modeSet)
        ChangeMode(false, DisplayMode{});
    // ChangeMode spares the owner's surfaces apart from the primary, and does not run at all if no
    // mode was set, so the object's own video surfaces are marked lost here in either case.
    Surface::LoseVideoSurfaces(driverIndex_, Surface::Whose::OnlyOwner, this);
    ShowScreenState();
}

HRESULT DirectDraw::SetCooperativeLevel(HWND window, DWORD flags) {
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::SetCooperativeLevel)))
        return hr;
    const DWORD harmless =
        DDSCL_ALLOWREBOOT | DDSCL_MULTITHREADED | DDSCL_FPUSETUP | DDSCL_FPUPRESERVE;
    const DWORD exclusiveOnly = DDSCL_NOWINDOWCHANGES | DDSCL_ALLOWMODEX;
    // Unknown flags are refused here; the next check sorts out the known ones. DDSCL_NORMAL with
    // DDSCL_ALLOWMODEX fails, as does DDSCL_EXCLUSIVE without DDSCL_FULLSCREEN, and so does 0,
    // which names no level.
    if (flags & ~(harmless | exclusiveOnly | DDSCL_NORMAL | DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN))
        return DDERR_INVALIDPARAMS;
    const bool normal = (flags & DDSCL_NORMAL) != 0;
    const bool exclusive = (flags & DDSCL_EXCLUSIVE) != 0;
    const bool fullscreen = (flags & DDSCL_FULLSCREEN) != 0;
    // Exactly one of the two levels: DDSCL_NORMAL, or DDSCL_EXCLUSIVE with
    // DDSCL_FULLSCREEN.
    if (normal ? (exclusive || fullscreen || (flags & exclusiveOnly)) : !(exclusive && fullscreen))
        return DDERR_INVALIDPARAMS;
    if (window != nullptr && !IsWindow(window))
        return DDERR_INVALIDPARAMS;
    DriverRuntime& rt = Runtime(driverIndex_);
    if (exclusive) {
        if (window == nullptr)
            return DDERR_INVALIDPARAMS;
        // One owner per driver. The present owner may call again, for example to change its window
        // or flags.
        if (rt.exclusiveOwner != nullptr && rt.exclusiveOwner != this)
            return DDERR_EXCLUSIVEMODEALREADYSET;
        rt.exclusiveOwner = this;
    } else {
        // Runs while window_ still holds the previous window, so that the backend takes that
        // window, not the new one, out of full screen.
        if (Exclusive())
            LeaveExclusive();
        // Taken after exclusive mode is left, so it is the desktop's mode and not the one just
        // given up. TestCooperativeLevel reports DDERR_WRONGMODE when the mode later differs from
        // it.
        modeAtLevel_ = CurrentMode();
    }
    levelSet_ = true;
    level_ = flags;
    window_ = window;
    return DD_OK;
}

HRESULT DirectDraw::SetDisplayMode(DWORD width, DWORD height, DWORD bpp, DWORD, DWORD flags) {
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::SetDisplayMode)))
        return hr;
    if (flags & ~DDSDM_STANDARDVGAMODE)
        return DDERR_INVALIDPARAMS;
    if (!Exclusive())
        return DDERR_NOEXCLUSIVEMODE;
    bool offered = false;
    // Width, height and depth must all match one listed mode exactly; no nearest mode is chosen.
    for (const machine::ModeDesc& m : driver_.modes)
        offered = offered || (m.width == width && m.height == height && m.bitsPerPixel == bpp);
    if (!offered)
        return DDERR_INVALIDMODE;
    // The refresh rate is not checked: the machine's modes carry none. On a
    // backend without a display the mode is only recorded.
    ChangeMode(true, DisplayMode{width, height, bpp});
    return DD_OK;
}

HRESULT DirectDraw::RestoreDisplayMode() {
    DriverRuntime& rt = Runtime(driverIndex_);
    // With no mode in force there is nothing to restore, so the call succeeds even for an object
    // that is not the exclusive owner.
    if (!rt.modeSet)
        return DD_OK;
    // Only another object's ownership blocks the restore; a mode left without an owner may be
    // cleared by anyone.
    if (rt.exclusiveOwner != nullptr && rt.exclusiveOwner != this)
        return DDERR_NOEXCLUSIVEMODE;
    ChangeMode(false, DisplayMode{});
    return DD_OK;
}

HRESULT DirectDraw::TestCooperativeLevel() {
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::TestCooperativeLevel)))
        return hr;
    const DriverRuntime& rt = Runtime(driverIndex_);
    // The order decides which answer wins. The exclusive owner is told all is well whatever the
    // mode; another object first hears of a foreign owner, and of a changed mode only when there
    // is none.
    if (Exclusive())
        return DD_OK;
    if (rt.exclusiveOwner != nullptr)
        return DDERR_EXCLUSIVEMODEALREADYSET;
    if (CurrentMode() != modeAtLevel_)
        return DDERR_WRONGMODE;
    return DD_OK;
}

HRESULT DirectDraw::FlipToGDISurface() {
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::FlipToGDISurface)))
        return hr;
    // Outside exclusive mode, or without a flipping chain, GDI's surface is taken to be visible
    // already, so this succeeds without a flip.
    if (primary_ == nullptr || primary_->FlipChain() == nullptr || !Exclusive())
        return DD_OK;
    Chain* chain = primary_->FlipChain();
    // Flip until the buffer that was in front when the chain was made (the one
    // GDI draws into) is visible again.
    for (size_t i = 0; i < chain->members.size(); ++i) {
        // Checked before each flip, so no flip happens if GDI's buffer is in front already. The
        // number of flips is limited to the chain's length: with three buffers at most three are
        // made, enough for a full round.
        if (primary_->Bits() == chain->gdiMemory->data)
            return DD_OK;
        HRESULT hr = primary_->FlipForGdi();
        if (hr != DD_OK)
            return hr;
    }
    return DD_OK;
}

HRESULT DirectDraw::WaitForVerticalBlank(DWORD flags, HANDLE) {
    if (flags == DDWAITVB_BLOCKBEGINEVENT)
        return DDERR_UNSUPPORTED;
    if (flags != DDWAITVB_BLOCKBEGIN && flags != DDWAITVB_BLOCKEND)
        return DDERR_INVALIDPARAMS;
    // No beam to wait for on this platform's display: returns at once.
    return DD_OK;
}

HRESULT DirectDraw::RestoreAllSurfaces() {
    // The surfaces are gathered first and restored afterwards, so Restore does not run while the
    // list of all surfaces is being walked.
    std::vector<Surface*> mine;
    for (Surface* s : Surface::All())
        if (s->Owner() == this && s->Lost() &&
            (s->FlipChain() == nullptr || s->FlipChain()->members[0] == s))
            mine.push_back(s);
    HRESULT result = DD_OK;
    for (Surface* s : mine) {
        HRESULT hr = s->Restore();
        // A failure does not stop the loop: the remaining surfaces are still tried, and the first
        // error is the one returned.
        if (result == DD_OK && hr != DD_OK)
            result = hr;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Creation of surfaces and clippers

HRESULT DirectDraw::CreateClipper(DWORD flags, LPDIRECTDRAWCLIPPER* out, IUnknown* outer) {
    if (out == nullptr)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::CreateClipper)))
        return hr;
    // Aggregation is not offered. The clipper made below gets no link to this object, so it is not
    // tied to the DirectDraw that created it.
    if (flags != 0 || outer != nullptr)
        return DDERR_INVALIDPARAMS;
    *out = new Clipper();
    return DD_OK;
}

HRESULT DirectDraw::CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* out,
                                  IUnknown* outer) {
    if (out == nullptr)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (desc == nullptr || !SurfaceDescSizeOk(desc->dwSize) || outer != nullptr)
        return DDERR_INVALIDPARAMS;
    const DWORD flags = desc->dwFlags;
    const DWORD caps = (flags & DDSD_CAPS) ? desc->ddsCaps.dwCaps : 0;
    const DWORD caps2 = (flags & DDSD_CAPS) ? desc->ddsCaps.dwCaps2 : 0;

    // The kind is settled before the request is checked because the injected fault is looked up by
    // kind. The first matching cap wins, so a texture that is also a 3D target stays a Texture,
    // and DDSCAPS_3DDEVICE alone means BackBuffer.
    SurfaceSpec spec;
    if (caps & DDSCAPS_PRIMARYSURFACE)
        spec.kind = SurfaceKind::Primary;
    else if (caps & DDSCAPS_ZBUFFER)
        spec.kind = SurfaceKind::ZBuffer;
    else if (caps & DDSCAPS_TEXTURE)
        spec.kind = SurfaceKind::Texture;
    else if (caps & DDSCAPS_3DDEVICE)
        spec.kind = SurfaceKind::BackBuffer;
    else
        spec.kind = SurfaceKind::Offscreen;
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::CreateSurface, spec.kind)))
        return hr;

    // Caller-supplied memory and mipmaps are not offered.
    if (flags & (DDSD_LPSURFACE | DDSD_PITCH | DDSD_LINEARSIZE))
        return DDERR_INVALIDPARAMS;
    if ((caps & DDSCAPS_MIPMAP) || ((flags & DDSD_MIPMAPCOUNT) && desc->dwMipMapCount > 1))
        return DDERR_NOMIPMAPHW;
    if (caps & DDSCAPS_OVERLAY)
        return DDERR_NOOVERLAYHW;
    if (caps2 & DDSCAPS2_CUBEMAP)
        return DDERR_INVALIDCAPS;
    const bool wantsSystem = (caps & DDSCAPS_SYSTEMMEMORY) != 0;
    const bool wantsVideo = (caps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM)) != 0;
    const bool managed = (caps2 & (DDSCAPS2_TEXTUREMANAGE | DDSCAPS2_D3DTEXTUREMANAGE)) != 0;
    if (wantsSystem && wantsVideo)
        return DDERR_INVALIDCAPS;
    // Managed placement is for textures only and leaves the choice of memory to this layer, so it
    // cannot be joined with an explicit memory cap.
    if (managed && (!(caps & DDSCAPS_TEXTURE) || wantsSystem || wantsVideo))
        return DDERR_INVALIDCAPS;
    const DWORD kinds = caps & (DDSCAPS_PRIMARYSURFACE | DDSCAPS_ZBUFFER | DDSCAPS_TEXTURE);
    // Removing the lowest set bit leaves 0 when at most one bit was set. Example: texture 0x1000
    // with Z-buffer 0x20000 is 0x21000; and-ed with 0x20fff it leaves 0x20000, so the request is
    // refused.
    if (kinds & (kinds - 1))
        return DDERR_INVALIDCAPS; // two kinds at once
    if (!levelSet_)
        return DDERR_NOCOOPERATIVELEVELSET;

    spec.caps.dwCaps = caps;
    spec.caps.dwCaps2 = caps2;
    uint32_t backBuffers = 0;

    // Video memory, or system memory on a driver that has none.
    auto videoPool = [&](Pool video) {
        // An explicit wish for video memory keeps the empty pool, so the request fails in Take and
        // is not quietly moved to system memory.
        return PoolTotal(video) == 0 && !wantsVideo ? Pool::System : video;
    };

    if (spec.kind == SurfaceKind::Primary) {
        if (primary_ != nullptr)
            return DDERR_PRIMARYSURFACEALREADYEXISTS;
        // A primary surface takes its size and format from the current mode, so a request that
        // names its own is refused.
        if (flags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT))
            return DDERR_INVALIDPARAMS;
        if (wantsSystem || (caps & DDSCAPS_OFFSCREENPLAIN))
            return DDERR_INVALIDCAPS;
        const DisplayMode mode = CurrentMode();
        if (!DisplayFormat(mode.bitsPerPixel, &spec.format))
            return DDERR_INVALIDPIXELFORMAT;
        spec.width = mode.width;
        spec.height = mode.height;
        const DWORD count = (flags & DDSD_BACKBUFFERCOUNT) ? desc->dwBackBufferCount : 0;
        // A flipping primary needs DDSCAPS_COMPLEX, one to seven back buffers and exclusive mode.
        // A back buffer count without DDSCAPS_FLIP is refused.
        if (caps & DDSCAPS_FLIP) {
            if (!(caps & DDSCAPS_COMPLEX) || count == 0)
                return DDERR_INVALIDCAPS;
            if (count > 7)
                return DDERR_INVALIDPARAMS;
            if (!Exclusive())
                return DDERR_NOEXCLUSIVEMODE;
            backBuffers = count;
        } else if (count != 0) {
            return DDERR_INVALIDCAPS;
        }
        // The pool decides what is charged, inVideoMemory how the surface counts. They differ for
        // a window-mode primary, which uses Pool::System and costs nothing yet is treated as video
        // memory, the place a hardware device demands for its target.
        spec.pool = Exclusive() ? videoPool(Pool::Video) : Pool::System;
        spec.inVideoMemory = true;
        spec.caps.dwCaps |= DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_VISIBLE;
    } else {
        if ((flags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT))
            return DDERR_INVALIDPARAMS;
        if (flags & DDSD_BACKBUFFERCOUNT)
            return DDERR_INVALIDCAPS;
        if (caps & (DDSCAPS_FLIP | DDSCAPS_BACKBUFFER | DDSCAPS_FRONTBUFFER))
            return DDERR_INVALIDCAPS;
        if (desc->dwWidth == 0 || desc->dwHeight == 0)
            return DDERR_INVALIDPARAMS;
        if (desc->dwWidth > kMaxSurfaceSide)
            return DDERR_TOOBIGWIDTH;
        if (desc->dwHeight > kMaxSurfaceSide)
            return DDERR_TOOBIGHEIGHT;
        spec.width = desc->dwWidth;
        spec.height = desc->dwHeight;
        if (flags & DDSD_PIXELFORMAT) {
            if (!DescribeFormat(desc->ddpfPixelFormat, &spec.format))
                return DDERR_INVALIDPIXELFORMAT;
        } else if (spec.kind == SurfaceKind::ZBuffer) {
            return DDERR_INVALIDPIXELFORMAT; // a Z-buffer needs its format
        } else if (!DisplayFormat(CurrentMode().bitsPerPixel, &spec.format)) {
            return DDERR_INVALIDPIXELFORMAT;
        }
        // The format and the kind must agree both ways: a Z-buffer with a colour format fails, and
        // so does a texture with a Z format.
        if (spec.format.isZ != (spec.kind == SurfaceKind::ZBuffer))
            return DDERR_INVALIDPIXELFORMAT;
        if (managed || wantsSystem) {
            spec.pool = Pool::System;
        } else if (spec.kind == SurfaceKind::ZBuffer && driver_.separateZPool) {
            spec.pool = videoPool(Pool::ZPool);
        } else {
            spec.pool = videoPool(Pool::Video);
        }
        spec.inVideoMemory = spec.pool != Pool::System;
        // The caps report where the surface ended up, not just what was asked for. A managed
        // texture keeps its caps as requested, with neither memory flag added, though its bytes
        // are in system memory.
        if (!managed) {
            if (spec.inVideoMemory)
                spec.caps.dwCaps |= DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
            else
                spec.caps.dwCaps |= DDSCAPS_SYSTEMMEMORY;
        }
    }

    Surface* surface = nullptr;
    HRESULT hr = Surface::Create(this, spec, backBuffers, &surface);
    if (hr != DD_OK)
        return hr;
    // Recorded only once creation has succeeded, so a failed attempt does not block the next one
    // with DDERR_PRIMARYSURFACEALREADYEXISTS.
    if (spec.kind == SurfaceKind::Primary)
        primary_ = surface;
    *out = surface;
    return DD_OK;
}

} // namespace ddraw_internal

// ---------------------------------------------------------------------------
// Library functions

using namespace ddraw_internal;

HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags) {
    if (callback == nullptr)
        return DDERR_INVALIDPARAMS;
    if (flags & ~(DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_DETACHEDSECONDARYDEVICES |
                  DDENUM_NONDISPLAYDEVICES))
        return DDERR_INVALIDPARAMS;
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::DirectDrawEnumerateEx)))
        return hr;
    // A copy: the callback may do anything, including replacing the machine.
    const std::vector<machine::DriverDesc> drivers = machine::Current().drivers;
    // DDENUM_DETACHEDSECONDARYDEVICES is accepted but adds no driver by itself; without one of the
    // other two flags only primary drivers are reported.
    const bool secondaries =
        (flags & (DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES)) != 0;
    for (const machine::DriverDesc& d : drivers) {
        if (!d.primary && !secondaries)
            continue;
        GUID guid = d.guid;
        std::string description = d.description;
        std::string name = d.name;
        // The primary driver is reported with a null GUID, which DirectDrawCreateEx takes back as
        // a request for the primary. The others pass a local copy that lives only for this call,
        // so a callback must copy the GUID to keep it.
        BOOL more = callback(d.primary ? nullptr : &guid, description.data(), name.data(), context,
                             nullptr);
        if (!more)
            break;
    }
    return DD_OK;
}

HRESULT DirectDrawCreateEx(GUID* guid, LPVOID* out, REFIID iid, IUnknown* outer) {
    if (out == nullptr)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::DirectDrawCreateEx)))
        return hr;
    if (iid != IID_IDirectDraw7 || outer != nullptr)
        return DDERR_INVALIDPARAMS;
    const machine::Machine& m = machine::Current();
    int index = FindDriver(m, guid);
    if (index < 0)
        return DDERR_INVALIDDIRECTDRAWGUID;
    const machine::DriverDesc& driver = m.drivers[static_cast<size_t>(index)];
    // A driver may be listed and enumerated yet refuse creation; this is told apart from an
    // unknown GUID by its own error code.
    if (driver.failCreate)
        return DDERR_NODIRECTDRAWHW;
    // Makes desktop mode changes reach the surfaces. The listener takes no object and walks the
    // drivers itself, so it holds no pointer to the DirectDraw object made below.
    win32::AddDesktopChangeListener(LoseSurfacesOnDesktopChange);
    *out = static_cast<IDirectDraw7*>(new DirectDraw(static_cast<size_t>(index), driver));
    return DD_OK;
}
