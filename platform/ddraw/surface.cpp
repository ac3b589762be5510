// IDirectDrawSurface7: surfaces with real memory, flipping chains, attached
// Z-buffers, clippers, Blt and lost-surface handling.
#include "platform/ddraw/device_raster.h"
#include "platform/ddraw/surface_impl.h"

#include "platform/machine/machine.h"
#include "platform/raster/raster.h"
#include "platform/win32/win32.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ddraw_internal {

namespace {

// Built on first use, this list holds plain pointers in order of creation. The constructor adds a
// surface and Destroy removes it, so the list owns nothing and a surface must pass through Destroy
// before it is deleted.
std::vector<Surface*>& Registry() {
    static std::vector<Surface*> all;
    return all;
}

constexpr DWORD kSrcCopy = 0x00CC0020; // the plain-copy raster operation

// Rectangles that only touch do not intersect: a right edge of 10 against a left edge of 10 gives
// false and an all-zero rectangle.
bool Intersect(const RECT& a, const RECT& b, RECT* out) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom) {
        *out = RECT{0, 0, 0, 0};
        return false;
    }
    *out = r;
    return true;
}

// Empty rectangles pass. Blt relies on this to accept a zero-sized request, which then writes
// nothing and still succeeds, while Lock refuses one with a stricter test of its own.
bool Ordered(const RECT& r) {
    return r.left <= r.right && r.top <= r.bottom;
}

} // namespace

// ---------------------------------------------------------------------------
// Memory

Memory::Memory(size_t bytes) {
    // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become (100 +
    // 63) & ~63 = 128. A request for zero bytes still gets 64, so a null data pointer can only
    // mean that the host had no memory.
    size_t rounded = (bytes + 63) & ~static_cast<size_t>(63);
    if (rounded == 0)
        rounded = 64;
    data = static_cast<uint8_t*>(std::aligned_alloc(64, rounded));
    if (data != nullptr) {
        std::memset(data, 0, rounded);
        // The size asked for is kept, not the rounded one, so Clear zeroes just the requested
        // bytes. After a failed allocation size stays 0 and data stays null, which is what Create
        // tests.
        size = bytes;
    }
}

Memory::~Memory() {
    std::free(data);
}

void Memory::Clear() {
    if (data != nullptr)
        std::memset(data, 0, size);
}

// ---------------------------------------------------------------------------
// Creation and destruction

uint64_t Surface::PitchFor(uint32_t width, uint32_t bytesPerPixel) {
    // The product of two 32-bit numbers is taken in 64 bits so that it cannot wrap. For 101 pixels
    // of 3 bytes the row is 303 bytes, and (303 + 31) & ~31 gives a pitch of 320.
    uint64_t row = static_cast<uint64_t>(width) * bytesPerPixel;
    return (row + 31) & ~static_cast<uint64_t>(31);
}

Surface::Surface(DirectDraw* owner, const SurfaceSpec& spec)
    : owner_(owner), kind_(spec.kind), caps_(spec.caps), width_(spec.width), height_(spec.height),
      format_(spec.format), pool_(spec.pool), inVideoMemory_(spec.inVideoMemory) {
    // Each surface, back buffers included, holds its own reference to the DirectDraw object.
    // Destroy gives it back.
    owner_->AddRef();
    pitch_ = static_cast<int32_t>(PitchFor(width_, format_.bytesPerPixel));
    Registry().push_back(this);
}

// Nothing is undone here except by the members' own destructors. References, the pool charge and
// the registry entry are handed back by Destroy, which has to run first.
Surface::~Surface() = default;

HRESULT Surface::Create(DirectDraw* owner, const SurfaceSpec& spec, uint32_t backBuffers,
                        Surface** out) {
    *out = nullptr;
    // The pool is charged once for the whole chain, while each member later records its own share
    // in charged_. At 640x480 with 2 bytes per pixel the pitch is 1280 and a buffer takes 614400
    // bytes, so two back buffers make the charge 1843200. System memory is not charged.
    const uint64_t bytes = PitchFor(spec.width, spec.format.bytesPerPixel) * spec.height;
    const uint32_t count = 1 + backBuffers;
    const uint64_t total = bytes * count;
    if (spec.pool != Pool::System && !owner->Take(spec.pool, total))
        return DDERR_OUTOFVIDEOMEMORY;

    // All memory is obtained before the first Surface exists. If a later buffer fails, only the
    // pool charge has to be given back, because the vector frees the buffers already made.
    std::vector<std::unique_ptr<Memory>> memories;
    for (uint32_t i = 0; i < count; ++i) {
        auto m = std::make_unique<Memory>(static_cast<size_t>(bytes));
        if (m->data == nullptr) {
            if (spec.pool != Pool::System)
                owner->Give(spec.pool, total);
            return DDERR_OUTOFMEMORY;
        }
        memories.push_back(std::move(m));
    }

    if (backBuffers == 0) {
        Surface* s = new Surface(owner, spec);
        s->memory_ = std::move(memories[0]);
        s->charged_ = spec.pool != Pool::System ? bytes : 0;
        *out = s;
        return DD_OK;
    }

    // A flipping chain: the front buffer, then the back buffers. Only the
    // first back buffer carries DDSCAPS_BACKBUFFER.
    auto chain = std::make_shared<Chain>();
    for (uint32_t i = 0; i < count; ++i) {
        // Each member starts from the caller's request and only its kind and caps are adjusted.
        // Since a back buffer is never of the Primary kind, Visible is false for it even in a
        // primary chain.
        SurfaceSpec member = spec;
        if (i == 0) {
            member.caps.dwCaps |= DDSCAPS_FRONTBUFFER | DDSCAPS_VISIBLE;
        } else {
            member.kind = SurfaceKind::BackBuffer;
            member.caps.dwCaps &= ~(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FRONTBUFFER | DDSCAPS_VISIBLE);
            if (i == 1)
                member.caps.dwCaps |= DDSCAPS_BACKBUFFER;
        }
        Surface* s = new Surface(owner, member);
        s->memory_ = std::move(memories[i]);
        s->charged_ = spec.pool != Pool::System ? bytes : 0;
        // Members share ownership of the chain, but the chain lists them by plain pointer, so
        // there is no ownership cycle. Release decides when the members go.
        s->chain_ = chain;
        // The front buffer holds the caller's reference; the back buffers
        // live through the chain until someone asks for them.
        s->refs_ = i == 0 ? 1 : 0;
        chain->members.push_back(s);
    }
    chain->members[0]->backBufferCount_ = backBuffers;
    // Flips pass the Memory objects between members without freeing them, so this pointer stays
    // valid as long as the members do and can tell which of them now holds the first front's
    // memory.
    chain->gdiMemory = chain->members[0]->memory_.get();
    *out = chain->members[0];
    return DD_OK;
}

ULONG Surface::Release() {
    // A back buffer nobody has asked for sits at zero references, and an extra Release on it must
    // not wrap the count.
    if (refs_ == 0)
        return 0;
    // This runs on every Release, not just the last, and comes before the memory can be freed, so
    // that queued drawing does not outlive its target.
    FinishDrawingInto(*this);
    ULONG left = --refs_;
    if (chain_) {
        // A chain dies only when the counts of all its members add up to zero. If the front is
        // released while the program still holds a back buffer, the call returns 0 but every
        // member lives on.
        ULONG total = 0;
        for (Surface* m : chain_->members)
            total += m->refs_;
        if (total == 0) {
            // Each delete drops one share of the chain. Without this extra share the last delete
            // would free the member list while the loop is still walking it. From here on `this`
            // may be gone, so only locals are used.
            std::shared_ptr<Chain> chain = chain_;
            for (Surface* m : chain->members)
                m->Destroy();
            for (Surface* m : chain->members)
                delete m;
        }
    } else if (left == 0) {
        Destroy();
        delete this;
    }
    return left;
}

// Gives back what the constructor and later calls took. The owner is needed for the pool refund
// and for ForgetPrimary, so its reference goes last, when this surface no longer needs it.
void Surface::Destroy() {
    auto& all = Registry();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    if (charged_ != 0)
        owner_->Give(pool_, charged_);
    charged_ = 0;
    if (attachedZ_ != nullptr) {
        // The back pointer is cleared before the release: if that was the Z-buffer's last
        // reference, its own Destroy would otherwise reach back into this half-dismantled surface.
        attachedZ_->attachedTo_ = nullptr;
        attachedZ_->Release();
        attachedZ_ = nullptr;
    }
    if (attachedTo_ != nullptr) {
        // Cannot happen while attached (the parent holds a reference), but
        // never leave a dangling pointer behind.
        attachedTo_->attachedZ_ = nullptr;
        attachedTo_ = nullptr;
    }
    if (clipper_ != nullptr) {
        clipper_->Release();
        clipper_ = nullptr;
    }
    owner_->ForgetPrimary(this);
    DirectDraw* owner = owner_;
    owner_ = nullptr;
    owner->Release();
}

const std::vector<Surface*>& Surface::All() {
    return Registry();
}

// Chain members are registered one by one, so each is judged by its own memory flag and owner,
// without going through Lose. The owner argument matters only for OnlyOwner and AllButOwner.
void Surface::LoseVideoSurfaces(size_t driverIndex, Whose whose, const DirectDraw* owner) {
    for (Surface* s : Registry()) {
        if (!s->inVideoMemory_ || s->owner_ == nullptr || s->owner_->DriverIndex() != driverIndex)
            continue;
        if (whose == Whose::OnlyOwner && s->owner_ != owner)
            continue;
        if (whose == Whose::AllButOwner && s->owner_ == owner)
            continue;
        s->state_.lost = true;
    }
    ++drawInputChanges_; // a bound texture may be among them
}

void Surface::LoseAllVideoSurfaces() {
    for (Surface* s : Registry())
        if (s->inVideoMemory_)
            s->state_.lost = true;
    ++drawInputChanges_;
}

// Unlike the two functions above, this does not ask whether the surface is in video memory. The
// whole chain is marked together because Restore brings it back together, through the front
// buffer.
void Surface::Lose() {
    if (chain_) {
        for (Surface* m : chain_->members)
            m->state_.lost = true;
    } else {
        state_.lost = true;
    }
    ++drawInputChanges_;
}

// The second test is for chains: only members[0] is on show, whichever Memory it holds at the
// moment.
bool Surface::Visible() const {
    if (kind_ != SurfaceKind::Primary)
        return false;
    return !chain_ || chain_->members[0] == this;
}

// ---------------------------------------------------------------------------
// IUnknown

HRESULT Surface::QueryInterface(REFIID riid, void** ppvObj) {
    if (ppvObj == nullptr)
        return E_POINTER;
    *ppvObj = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDirectDrawSurface7) {
        AddRef();
        *ppvObj = static_cast<IDirectDrawSurface7*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

// ---------------------------------------------------------------------------
// Description

void Surface::FillDesc(DDSURFACEDESC2* desc) const {
    // The caller's dwSize is saved because the memset would wipe it, and the caller gets the same
    // value back.
    DWORD size = desc->dwSize;
    std::memset(desc, 0, sizeof(*desc));
    desc->dwSize = size;
    desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
    desc->dwWidth = width_;
    desc->dwHeight = height_;
    desc->lPitch = pitch_;
    desc->ddpfPixelFormat = format_.ddpf;
    desc->ddsCaps = caps_;
    if (backBufferCount_ != 0) {
        desc->dwFlags |= DDSD_BACKBUFFERCOUNT;
        desc->dwBackBufferCount = backBufferCount_;
    }
}

HRESULT Surface::GetSurfaceDesc(LPDDSURFACEDESC2 desc) {
    if (desc == nullptr || !SurfaceDescSizeOk(desc->dwSize))
        return DDERR_INVALIDPARAMS;
    // A nonzero injected result ends the call before desc is written, and zero lets it run
    // normally. The other methods that ask for a fault use it the same way.
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::GetSurfaceDesc)))
        return hr;
    FillDesc(desc);
    return DD_OK;
}

HRESULT Surface::GetCaps(LPDDSCAPS2 caps) {
    if (caps == nullptr)
        return DDERR_INVALIDPARAMS;
    *caps = caps_;
    return DD_OK;
}

HRESULT Surface::GetPixelFormat(LPDDPIXELFORMAT pf) {
    if (pf == nullptr)
        return DDERR_INVALIDPARAMS;
    *pf = format_.ddpf;
    return DD_OK;
}

// ---------------------------------------------------------------------------
// Lock

HRESULT Surface::Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE) {
    if (desc == nullptr || !SurfaceDescSizeOk(desc->dwSize))
        return DDERR_INVALIDPARAMS;
    const DWORD known = DDLOCK_WAIT | DDLOCK_EVENT | DDLOCK_READONLY | DDLOCK_WRITEONLY |
                        DDLOCK_NOSYSLOCK | DDLOCK_NOOVERWRITE | DDLOCK_DISCARDCONTENTS |
                        DDLOCK_DONOTWAIT;
    if (flags & ~known)
        return DDERR_INVALIDPARAMS;
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::Lock)))
        return hr;
    // Loss is reported ahead of an existing lock. Unlock does not look at the lost flag, so a
    // surface lost while locked can still be unlocked.
    if (state_.lost)
        return DDERR_SURFACELOST;
    // One lock at a time: a second one, even of another rectangle, is busy.
    if (state_.locked)
        return DDERR_SURFACEBUSY;
    FinishDrawingInto(*this); // the caller sees the finished picture
    RECT r{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
    if (rect != nullptr) {
        // A rectangle is never clipped here: it must be non-empty and lie wholly inside the
        // surface. The check comes before the locked flag is set, so a refused call leaves the
        // surface unlocked.
        if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right ||
            rect->top >= rect->bottom || rect->right > r.right || rect->bottom > r.bottom)
            return DDERR_INVALIDPARAMS;
        r = *rect;
    }
    FillDesc(desc);
    desc->dwFlags |= DDSD_LPSURFACE;
    // The pointer is to the rectangle's first pixel, while lPitch remains that of the full row.
    // With a pitch of 1280 and 2 bytes per pixel, a rectangle at left 10, top 2 starts 2 * 1280 +
    // 10 * 2 = 2580 bytes in.
    desc->lpSurface = Bits() + static_cast<ptrdiff_t>(r.top) * pitch_ +
                      static_cast<ptrdiff_t>(r.left) * format_.bytesPerPixel;
    state_.locked = true;
    ++drawInputChanges_; // a device's draws into it fail while it is locked
    // Remembered for Unlock, which is not told how the lock was taken.
    lockReadOnly_ = (flags & DDLOCK_READONLY) != 0;
    return DD_OK;
}

HRESULT Surface::Unlock(LPRECT) {
    if (!state_.locked)
        return DDERR_NOTLOCKED;
    state_.locked = false;
    // The change count moves at the end of a write lock, when the new contents are complete. After
    // a read-only lock it stays put, so decoded copies of a texture remain valid.
    if (!lockReadOnly_)
        MarkChanged();
    lockReadOnly_ = false;
    return DD_OK;
}

// ---------------------------------------------------------------------------
// Blt

bool Surface::ClipToScreenWindow(RECT* dst, RECT* src) const {
    // Blt into the primary surface through a clipper: only the window's
    // client area, moved to the screen, may be written.
    if (kind_ != SurfaceKind::Primary || clipper_ == nullptr || clipper_->Window() == nullptr)
        return true;
    HWND w = clipper_->Window();
    RECT client{};
    POINT origin{0, 0};
    // False means that nothing may be written. Blt does not turn this into an error: a window that
    // no longer exists simply leaves it with no pixels to draw.
    if (!IsWindow(w) || !GetClientRect(w, &client) || !ClientToScreen(w, &origin))
        return false;
    // A client area of 640x480 whose origin is at (100, 50) on the screen becomes the rectangle
    // 100, 50, 740, 530.
    RECT area{client.left + origin.x, client.top + origin.y, client.right + origin.x,
              client.bottom + origin.y};
    RECT clipped;
    if (!Intersect(*dst, area, &clipped))
        return false;
    // Each source edge moves by as much as the matching destination edge, which keeps the two
    // aligned. Both calls in Blt pass null, since Blt works out its source position after
    // clipping.
    if (src != nullptr) {
        src->left += clipped.left - dst->left;
        src->top += clipped.top - dst->top;
        src->right += clipped.right - dst->right;
        src->bottom += clipped.bottom - dst->bottom;
    }
    *dst = clipped;
    return true;
}

HRESULT Surface::Blt(LPRECT dstRect, LPDIRECTDRAWSURFACE7 srcInterface, LPRECT srcRect, DWORD flags,
                     LPDDBLTFX fx) {
    const DWORD supported =
        DDBLT_WAIT | DDBLT_ASYNC | DDBLT_DONOTWAIT | DDBLT_COLORFILL | DDBLT_DEPTHFILL | DDBLT_ROP;
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::Blt)))
        return hr;
    if (flags & ~supported)
        return DDERR_UNSUPPORTED;
    if (state_.lost)
        return DDERR_SURFACELOST;
    if (state_.locked)
        return DDERR_SURFACEBUSY;
    FinishDrawingInto(*this); // queued drawing comes before the copy or fill

    const RECT bounds{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
    RECT dst = dstRect != nullptr ? *dstRect : bounds;
    if (!Ordered(dst))
        return DDERR_INVALIDRECT;

    const bool fill = (flags & (DDBLT_COLORFILL | DDBLT_DEPTHFILL)) != 0;
    if (fill) {
        // A fill is either colour or depth, not both. Depth fills need a Z-buffer, while a colour
        // fill is not refused on one.
        if ((flags & DDBLT_COLORFILL) && (flags & DDBLT_DEPTHFILL))
            return DDERR_INVALIDPARAMS;
        if (fx == nullptr || fx->dwSize != sizeof(DDBLTFX))
            return DDERR_INVALIDPARAMS;
        if ((flags & DDBLT_DEPTHFILL) && !format_.isZ)
            return DDERR_INVALIDPARAMS;
        RECT area;
        // The surface bounds are applied first and the clipper's window second, so the fill below
        // only gets coordinates inside the surface.
        bool any = Intersect(dst, bounds, &area) && ClipToScreenWindow(&area, nullptr);
        if (any) {
            const uint32_t value = (flags & DDBLT_DEPTHFILL) ? fx->dwFillDepth : fx->dwFillColor;
            raster::FillRect({Bits(), pitch_, format_.bytesPerPixel, value, 0},
                             static_cast<uint32_t>(area.left), static_cast<uint32_t>(area.top),
                             static_cast<uint32_t>(area.right), static_cast<uint32_t>(area.bottom));
            MarkChanged();
        }
        // A visible surface is presented even if everything was clipped away. PresentVisible then
        // sends no pixels for the empty area but still counts the frame.
        if (Visible())
            return Present(any ? area : RECT{0, 0, 0, 0});
        return DD_OK;
    }

    if (srcInterface == nullptr)
        return DDERR_INVALIDPARAMS;
    Surface* src = AsSurface(srcInterface);
    if (src == nullptr)
        return DDERR_INVALIDOBJECT;
    // The source may have drawing queued too, and it has to land before its pixels are read.
    FinishDrawingInto(*src);
    if (flags & DDBLT_ROP) {
        if (fx == nullptr || fx->dwSize != sizeof(DDBLTFX))
            return DDERR_INVALIDPARAMS;
        if (fx->dwROP != kSrcCopy)
            return DDERR_NORASTEROPHW;
    }
    if (src->state_.lost)
        return DDERR_SURFACELOST;
    if (src->state_.locked)
        return DDERR_SURFACEBUSY;
    if (!SameLayout(format_, src->format_))
        return DDERR_INVALIDPIXELFORMAT;
    const RECT srcBounds{0, 0, static_cast<LONG>(src->width_), static_cast<LONG>(src->height_)};
    RECT s = srcRect != nullptr ? *srcRect : srcBounds;
    if (!Ordered(s))
        return DDERR_INVALIDRECT;
    // Copies are 1:1; a stretch is not offered. (64-bit arithmetic: the
    // rectangles may hold any LONG values.)
    auto span = [](LONG a, LONG b) { return static_cast<int64_t>(b) - a; };
    // Computed in 32 bits, the distance from a very negative left edge to a large right edge would
    // overflow. Equal spans are what let one offset per axis, dx and dy, map source to
    // destination.
    if (span(s.left, s.right) != span(dst.left, dst.right) ||
        span(s.top, s.bottom) != span(dst.top, dst.bottom))
        return DDERR_NOSTRETCHHW;

    // Clip both rectangles, keeping them aligned: first the source to its
    // surface, then the destination to its surface and the clipper's window.
    const int64_t dx = span(s.left, dst.left);
    const int64_t dy = span(s.top, dst.top);
    RECT area{};
    RECT clippedSrc{};
    bool any = Intersect(s, srcBounds, &clippedSrc);
    if (any) {
        // The clipped source lies within its surface, so moving it by (dx, dy)
        // and limiting it to the destination surface stays within LONG.
        auto lim = [](int64_t v, int64_t lo, int64_t hi) {
            return v < lo ? lo : (v > hi ? hi : v);
        };
        // Take a source of -10..90 going to 20..120 on a surface 100 wide. dx is 30 and the source
        // clips to 0..90, so x0 = max(30, 20) = 30 and x1 = min(120, 120) = 120. Limiting to the
        // surface then leaves 30..100.
        const int64_t x0 = std::max<int64_t>(clippedSrc.left + dx, dst.left);
        const int64_t y0 = std::max<int64_t>(clippedSrc.top + dy, dst.top);
        const int64_t x1 = std::min<int64_t>(clippedSrc.right + dx, dst.right);
        const int64_t y1 = std::min<int64_t>(clippedSrc.bottom + dy, dst.bottom);
        // Limiting makes the cast to LONG fit. A range wholly outside collapses to an empty one,
        // such as 200..300 becoming 100..100 on a surface 100 wide, and Intersect rejects it.
        RECT moved{static_cast<LONG>(lim(x0, 0, bounds.right)),
                   static_cast<LONG>(lim(y0, 0, bounds.bottom)),
                   static_cast<LONG>(lim(x1, 0, bounds.right)),
                   static_cast<LONG>(lim(y1, 0, bounds.bottom))};
        any = x0 < x1 && y0 < y1 && Intersect(moved, bounds, &area) &&
              ClipToScreenWindow(&area, nullptr);
    }
    if (any) {
        const uint32_t bpp = format_.bytesPerPixel;
        const size_t rowBytes = static_cast<size_t>(area.right - area.left) * bpp;
        const LONG rows = area.bottom - area.top;
        // The source position is derived from the final area, so clipping by the surface or the
        // window moves it as well. If the window cuts the left edge from 30 to 40 while dx is 30,
        // reading starts at column 10.
        const int64_t sx = area.left - dx;
        const int64_t sy = area.top - dy;
        uint8_t* const firstTo = Bits() + static_cast<ptrdiff_t>(area.top) * pitch_ +
                                 static_cast<ptrdiff_t>(area.left) * bpp;
        const uint8_t* const firstFrom = src->Bits() + static_cast<ptrdiff_t>(sy) * src->pitch_ +
                                         static_cast<ptrdiff_t>(sx) * bpp;
        // The bytes from the first row's start to the last row's end, in
        // each surface: when they do not meet, the rows are copied as they
        // come (in one run when neither surface leaves a gap between them).
        // (As addresses: the two may lie in unrelated memory.)
        auto span = [&](const uint8_t* first, int32_t pitch) {
            const uintptr_t at = reinterpret_cast<uintptr_t>(first);
            // The last row's offset may have either sign, hence the min and max. Three rows of 200
            // bytes at a pitch of 1280 cover 2 * 1280 + 200 = 2760 bytes from the first address.
            const ptrdiff_t last = ptrdiff_t(rows - 1) * pitch;
            return std::pair(at + std::min<ptrdiff_t>(0, last),
                             at + std::max<ptrdiff_t>(0, last) + rowBytes);
        };
        const auto [toBegin, toEnd] = span(firstTo, pitch_);
        const auto [fromBegin, fromEnd] = span(firstFrom, src->pitch_);
        // The ranges are half-open, so ones that just touch count as separate. Side-by-side
        // rectangles in one surface usually have interleaved ranges and take the row loop,
        // although no pixel is shared.
        if (toEnd <= fromBegin || fromEnd <= toBegin) {
            raster::CopyRows(firstTo, pitch_, firstFrom, src->pitch_, rowBytes,
                             static_cast<uint32_t>(rows));
        } else {
            // Rows run bottom-up when copying downwards within one surface, so
            // an overlapping copy reads each row before it is overwritten.
            const bool upwards = src == this && area.top > sy;
            for (LONG i = 0; i < rows; ++i) {
                // Moving rows 0..9 to 5..14 from the top would overwrite row 5 before it was read.
                // Starting with row 9 into row 14 avoids that.
                LONG r = upwards ? rows - 1 - i : i;
                uint8_t* d = Bits() + static_cast<ptrdiff_t>(area.top + r) * pitch_ +
                             static_cast<ptrdiff_t>(area.left) * bpp;
                const uint8_t* from = src->Bits() + static_cast<ptrdiff_t>(sy + r) * src->pitch_ +
                                      static_cast<ptrdiff_t>(sx) * bpp;
                // When the copy moves sideways within the same rows, a row overlaps itself, which
                // memmove allows and memcpy does not.
                std::memmove(d, from, rowBytes);
            }
        }
        MarkChanged();
    }
    if (Visible())
        return Present(any ? area : RECT{0, 0, 0, 0});
    return DD_OK;
}

HRESULT Surface::Present(const RECT& area, bool frame) {
    // The clipper's window takes precedence over the owner's. PresentVisible reports no result, so
    // this always returns DD_OK.
    HWND window = clipper_ != nullptr && clipper_->Window() != nullptr ? clipper_->Window()
                                                                       : owner_->Window();
    PresentVisible(*this, area, window, frame);
    return DD_OK;
}

HRESULT Surface::GetBltStatus(DWORD flags) {
    if (flags != DDGBS_CANBLT && flags != DDGBS_ISBLTDONE)
        return DDERR_INVALIDPARAMS;
    if (state_.lost)
        return DDERR_SURFACELOST;
    // Blits complete before Blt returns: never still drawing.
    return DD_OK;
}

// ---------------------------------------------------------------------------
// Flip

HRESULT Surface::Flip(LPDIRECTDRAWSURFACE7 overrideInterface, DWORD flags) {
    const DWORD known = DDFLIP_WAIT | DDFLIP_NOVSYNC | DDFLIP_DONOTWAIT | 0x0f000000u;
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::Flip)))
        return hr;
    // Accepted flags have no further effect, as FlipChainTo is not given them.
    if (flags & ~known)
        return DDERR_INVALIDPARAMS;
    return FlipChainTo(overrideInterface, true);
}

HRESULT Surface::FlipForGdi() {
    return FlipChainTo(nullptr, false);
}

HRESULT Surface::FlipChainTo(LPDIRECTDRAWSURFACE7 overrideInterface, bool frame) {
    if (!chain_ || chain_->members[0] != this)
        return DDERR_NOTFLIPPABLE;
    FinishDrawingInto(*this); // the buffers' memory moves
    auto& members = chain_->members;
    // Every member is checked before any memory moves, so a refused flip leaves the chain as it
    // was.
    for (Surface* m : members) {
        if (m->state_.lost)
            return DDERR_SURFACELOST;
        if (m->state_.locked)
            return DDERR_SURFACEBUSY;
    }
    if (!owner_->Exclusive())
        return DDERR_NOEXCLUSIVEMODE;
    if (overrideInterface != nullptr) {
        Surface* target = AsSurface(overrideInterface);
        if (target == nullptr || target == this ||
            std::find(members.begin(), members.end(), target) == members.end())
            return DDERR_INVALIDPARAMS;
        // With an override only two buffers trade places, and the other members keep theirs.
        std::swap(memory_, target->memory_);
    } else {
        // The front takes the first back buffer's memory, each back buffer the
        // next one's, and the last back buffer the old front: the back buffer
        // object always names the buffer that is drawn next.
        std::unique_ptr<Memory> front = std::move(members[0]->memory_);
        // With three members holding memory A, B and C, the result is B, C and A. The Surface
        // objects stay in order and only their memory moves, so a pixel pointer obtained earlier
        // no longer belongs to the same object.
        for (size_t i = 0; i + 1 < members.size(); ++i)
            members[i]->memory_ = std::move(members[i + 1]->memory_);
        members.back()->memory_ = std::move(front);
    }
    // MarkChanged moves the shared draw-input counter only for surfaces bound as textures. The
    // separate increment below covers render targets, whose memory has moved too.
    for (Surface* m : members)
        m->MarkChanged();
    ++drawInputChanges_; // the memory moved
    // Without vsync, or with it: headless there is no beam to wait for.
    return Present(RECT{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)}, frame);
}

// ---------------------------------------------------------------------------
// Attachments

HRESULT Surface::GetAttachedSurface(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* out) {
    if (out == nullptr)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (caps == nullptr)
        return DDERR_INVALIDPARAMS;
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::GetAttachedSurface)))
        return hr;
    Surface* candidates[2] = {nullptr, attachedZ_};
    if (chain_) {
        auto& members = chain_->members;
        size_t i =
            static_cast<size_t>(std::find(members.begin(), members.end(), this) - members.begin());
        // The ring wraps: in a chain of three, index 2 leads to (2 + 1) % 3 = 0, the front. The
        // chain neighbour is tried before the Z-buffer.
        candidates[0] = members[(i + 1) % members.size()];
    }
    for (Surface* c : candidates) {
        if (c == nullptr)
            continue;
        // Every requested bit must be present and extra bits do no harm, so a request with no bits
        // set matches the first candidate there is.
        if ((c->caps_.dwCaps & caps->dwCaps) == caps->dwCaps &&
            (c->caps_.dwCaps2 & caps->dwCaps2) == caps->dwCaps2) {
            c->AddRef();
            *out = c;
            return DD_OK;
        }
    }
    return DDERR_NOTFOUND;
}

HRESULT Surface::AddAttachedSurface(LPDIRECTDRAWSURFACE7 attach) {
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::AddAttachedSurface)))
        return hr;
    if (attach == nullptr)
        return DDERR_INVALIDPARAMS;
    Surface* z = AsSurface(attach);
    if (z == nullptr)
        return DDERR_INVALIDOBJECT;
    // Only a Z-buffer can be attached, to a surface of the same size made by
    // the same DirectDraw object.
    if (z == this || !z->format_.isZ || format_.isZ || z->owner_ != owner_)
        return DDERR_CANNOTATTACHSURFACE;
    // A Z-buffer serves one surface at a time, and a surface takes one Z-buffer. This is reported
    // before a size mismatch.
    if (attachedZ_ != nullptr || z->attachedTo_ != nullptr)
        return DDERR_SURFACEALREADYATTACHED;
    if (z->width_ != width_ || z->height_ != height_)
        return DDERR_CANNOTATTACHSURFACE;
    // The reference belongs to attachedZ_. The pointer going the other way is not counted, which
    // avoids a cycle.
    z->AddRef();
    attachedZ_ = z;
    z->attachedTo_ = this;
    return DD_OK;
}

HRESULT Surface::DeleteAttachedSurface(DWORD flags, LPDIRECTDRAWSURFACE7 attached) {
    if (flags != 0)
        return DDERR_INVALIDPARAMS;
    // A null argument to this call means whatever Z-buffer is attached. A named surface must be
    // that same one, so z is not null once the checks have passed.
    Surface* z = attachedZ_;
    if (attached != nullptr) {
        Surface* s = AsSurface(attached);
        if (s == nullptr)
            return DDERR_INVALIDOBJECT;
        if (chain_ && s->chain_ == chain_)
            return DDERR_CANNOTDETACHSURFACE;
        if (s != attachedZ_)
            return DDERR_SURFACENOTATTACHED;
    } else if (z == nullptr) {
        return DDERR_SURFACENOTATTACHED;
    }
    attachedZ_ = nullptr;
    // Cleared first, because the release may destroy the Z-buffer.
    z->attachedTo_ = nullptr;
    z->Release();
    return DD_OK;
}

HRESULT Surface::SetClipper(LPDIRECTDRAWCLIPPER clipperInterface) {
    Clipper* c = nullptr;
    if (clipperInterface != nullptr) {
        c = dynamic_cast<Clipper*>(clipperInterface);
        if (c == nullptr)
            return DDERR_INVALIDOBJECT;
        // The new clipper is referenced before the old one is released, so setting the same
        // clipper again cannot destroy it in between. A null argument just detaches.
        c->AddRef();
    }
    if (clipper_ != nullptr)
        clipper_->Release();
    clipper_ = c;
    return DD_OK;
}

HRESULT Surface::GetClipper(LPDIRECTDRAWCLIPPER* out) {
    if (out == nullptr)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (clipper_ == nullptr)
        return DDERR_NOCLIPPERATTACHED;
    clipper_->AddRef();
    *out = clipper_;
    return DD_OK;
}

// ---------------------------------------------------------------------------
// Lost surfaces

HRESULT Surface::IsLost() {
    HRESULT hr = machine::InjectedFault(FaultName(Fault::IsLost, kind_));
    // An injected loss is made real: Lock, Blt and Flip keep failing until Restore succeeds. Other
    // injected results are returned without changing the surface.
    if (hr == DDERR_SURFACELOST)
        Lose();
    if (hr != 0)
        return hr;
    return state_.lost ? DDERR_SURFACELOST : DD_OK;
}

HRESULT Surface::Restore() {
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::Restore, kind_)))
        return hr;
    // A surface that is not lost keeps its contents, and the call succeeds.
    if (!state_.lost)
        return DD_OK;
    if (chain_ && chain_->members[0] != this)
        return DDERR_IMPLICITLYCREATED; // restored with its front buffer
    if (kind_ == SurfaceKind::Primary) {
        // A primary surface comes back only in the display mode it was made
        // for, and a flipping chain only while exclusive mode is held.
        DisplayMode mode = owner_->CurrentMode();
        if (mode.width != width_ || mode.height != height_ ||
            DisplayPixelFormat(mode.bitsPerPixel).dwRGBBitCount != format_.ddpf.dwRGBBitCount)
            return DDERR_WRONGMODE;
        if (chain_ && !owner_->Exclusive())
            return DDERR_NOEXCLUSIVEMODE;
    }
    FinishDrawingInto(*this);
    auto restoreOne = [](Surface* s) {
        // The old picture does not come back: the memory is zeroed and the program has to draw it
        // again. Restoring a front buffer does this to every member of its chain.
        s->memory_->Clear();
        s->state_.lost = false;
        s->MarkChanged();
    };
    if (chain_) {
        for (Surface* m : chain_->members)
            restoreOne(m);
    } else {
        restoreOne(this);
    }
    ++drawInputChanges_; // no longer lost
    return DD_OK;
}

// ---------------------------------------------------------------------------
// IDirectDrawClipper

HRESULT Clipper::QueryInterface(REFIID riid, void** ppvObj) {
    if (ppvObj == nullptr)
        return E_POINTER;
    *ppvObj = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDirectDrawClipper) {
        AddRef();
        *ppvObj = static_cast<IDirectDrawClipper*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT Clipper::GetHWnd(HWND* out) {
    if (out == nullptr)
        return DDERR_INVALIDPARAMS;
    *out = window_;
    return DD_OK;
}

HRESULT Clipper::SetHWnd(DWORD flags, HWND window) {
    if (HRESULT hr = machine::InjectedFault(FaultName(Fault::SetHWnd)))
        return hr;
    if (flags != 0)
        return DDERR_INVALIDPARAMS;
    // A null window is accepted and turns clipping off in ClipToScreenWindow. A valid window may
    // be destroyed later, which is why that function checks it again at each use.
    if (window != nullptr && !IsWindow(window))
        return DDERR_INVALIDPARAMS;
    window_ = window;
    return DD_OK;
}

} // namespace ddraw_internal
