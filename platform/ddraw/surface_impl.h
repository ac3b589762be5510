// The objects behind IDirectDrawSurface7 and IDirectDrawClipper. Platform-
// internal: the devices and the rasteriser read surface memory, format and
// change counter through the accessors here.
#pragma once

#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/ddraw_impl.h"
#include "platform/ddraw/faults.h"
#include "platform/ddraw/format.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace ddraw_internal {

// Whether either of a pair of flags is set, read as one 16-bit word (the
// bytes of two bools, each 0 or 1), so that a draw tests both with one load.
template <class Pair> bool EitherFlag(const Pair& flags) {
    uint16_t both;
    static_assert(sizeof(Pair) == sizeof(both));
    std::memcpy(&both, &flags, sizeof(both));
    return both != 0;
}

class Surface;

// Surface memory: rows `pitch` bytes apart, 64-byte aligned, zeroed when made.
struct Memory {
    uint8_t* data = nullptr;
    size_t size = 0;
    Memory() = default;
    explicit Memory(size_t bytes);
    ~Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    void Clear();
};

// The surfaces of one flipping chain: members[0] is the front buffer, then the
// back buffers in order. The chain lives while any member is referenced.
struct Chain {
    std::vector<Surface*> members;
    const Memory* gdiMemory = nullptr; // the front's memory when the chain was made
};

class Clipper final : public RefCounted<IDirectDrawClipper> {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppvObj) override;
    HRESULT GetHWnd(HWND* lphWnd) override;
    HRESULT SetHWnd(DWORD dwFlags, HWND hWnd) override;

    HWND Window() const { return window_; }

  private:
    HWND window_ = nullptr;
};

// Everything a surface is made from, checked by CreateSurface.
struct SurfaceSpec {
    SurfaceKind kind = SurfaceKind::Offscreen;
    DDSCAPS2 caps{};
    uint32_t width = 0, height = 0;
    PixelFormatInfo format;
    Pool pool = Pool::System;
    bool inVideoMemory = false; // lost on display changes
};

class Surface final : public RefCounted<IDirectDrawSurface7> {
  public:
    // Row pitch for a width: a multiple of 32 bytes.
    static uint64_t PitchFor(uint32_t width, uint32_t bytesPerPixel);

    // Makes a surface, or with backBuffers > 0 a flipping chain whose front
    // is returned, taking its memory from the pool the request names: fails with
    // DDERR_OUTOFVIDEOMEMORY when it does not fit, DDERR_OUTOFMEMORY when the
    // host has none.
    static HRESULT Create(DirectDraw* owner, const SurfaceSpec& spec, uint32_t backBuffers,
                          Surface** out);

    HRESULT QueryInterface(REFIID riid, void** ppvObj) override;
    ULONG Release() override;
    HRESULT AddAttachedSurface(LPDIRECTDRAWSURFACE7 lpDDSAttachedSurface) override;
    HRESULT Blt(LPRECT lpDestRect, LPDIRECTDRAWSURFACE7 lpDDSrcSurface, LPRECT lpSrcRect,
                DWORD dwFlags, LPDDBLTFX lpDDBltFx) override;
    HRESULT DeleteAttachedSurface(DWORD dwFlags,
                                  LPDIRECTDRAWSURFACE7 lpDDSAttachedSurface) override;
    HRESULT Flip(LPDIRECTDRAWSURFACE7 lpDDSurfaceTargetOverride, DWORD dwFlags) override;
    HRESULT GetAttachedSurface(LPDDSCAPS2 lpDDSCaps,
                               LPDIRECTDRAWSURFACE7* lplpDDAttachedSurface) override;
    HRESULT GetBltStatus(DWORD dwFlags) override;
    HRESULT GetCaps(LPDDSCAPS2 lpDDSCaps) override;
    HRESULT GetClipper(LPDIRECTDRAWCLIPPER* lplpDDClipper) override;
    HRESULT GetPixelFormat(LPDDPIXELFORMAT lpDDPixelFormat) override;
    HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 lpDDSurfaceDesc) override;
    HRESULT IsLost() override;
    HRESULT Lock(LPRECT lpDestRect, LPDDSURFACEDESC2 lpDDSurfaceDesc, DWORD dwFlags,
                 HANDLE hEvent) override;
    HRESULT Restore() override;
    HRESULT SetClipper(LPDIRECTDRAWCLIPPER lpDDClipper) override;
    HRESULT Unlock(LPRECT lpRect) override;

    // --- for the devices and the rasteriser -------------------------------
    uint8_t* Bits() const { return memory_->data; }
    int32_t Pitch() const { return pitch_; }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    const PixelFormatInfo& Format() const { return format_; }
    // Grows by one at every modification of the contents: Unlock after a
    // write lock, Blt into the surface, Restore, Flip, a device's Clear or
    // Load into it, and drawing into it. A decoded copy of a texture is stale
    // when the counter differs from the one it was made at.
    uint64_t ChangeCount() const { return changes_; }
    void MarkChanged() {
        ++changes_;
        if (sampled_ != 0) [[unlikely]]
            ++drawInputChanges_;
    }
    // MarkChanged in two parts, for the device's draws, which know from
    // their description whether what they write is sampled: the count of
    // this surface alone, and DrawInputChanges (which a device's change of
    // its draw state moves too).
    void CountChange() { ++changes_; }
    // The counter CountChange moves, for a device's description to move
    // directly (it lives as long as the surface).
    uint64_t& ChangeCounter() { return changes_; }
    static void CountDrawInputChange() { ++drawInputChanges_; }
    // Texture stages of the devices that have this surface bound (SetTexture
    // keeps the count).
    void Bound() {
        if (sampled_++ == 0)
            ++drawInputChanges_; // newly sampled: see DrawInputChanges
    }
    void Unbound() { --sampled_; }
    bool Sampled() const { return sampled_ != 0; }
    // Grows whenever a surface bound to a texture stage changes contents or
    // memory, whenever any surface is lost or locked, whenever the memory of
    // any surface moves (a flip, a restore), whenever a surface becomes
    // bound, whenever a vertex buffer is locked or released, whenever a
    // device ends a scene, and whenever a device's draw
    // state changes (its render states, stage states, viewport or textures;
    // the device's own draw-state serial moves with it). While it stays,
    // every device's draw state, bound textures and its target's and
    // Z-buffer's memory are as they were, and which of its target and
    // Z-buffer are bound: its description of them holds without asking any
    // of them. So does what a device's draws check first (in a scene,
    // neither surface lost or locked), once a draw found it so, and what a
    // draw found of a vertex buffer (neither locked nor released).
    static uint64_t DrawInputChanges() { return drawInputChanges_; }
    // A number no other surface of this process has had: a surface made
    // where a released one lived is still told apart from it.
    uint64_t Serial() const { return serial_; }
    static uint64_t NextSerial() {
        static uint64_t last = 0; // one thread draws and creates surfaces
        return ++last;
    }
    bool Lost() const { return state_.lost; }
    bool Locked() const { return state_.locked; }
    // Lost() || Locked(), read as one (the bytes of two bools, each 0 or 1).
    bool LostOrLocked() const { return EitherFlag(state_); }
    SurfaceKind Kind() const { return kind_; }
    const DDSCAPS2& Caps() const { return caps_; }
    bool InVideoMemory() const { return inVideoMemory_; }
    DirectDraw* Owner() const { return owner_; }
    Surface* AttachedZ() const { return attachedZ_; }
    Chain* FlipChain() const { return chain_.get(); }
    // The front buffer of a chain, or the primary surface of a window.
    bool Visible() const;

    // Marks the surface lost (with its whole chain).
    void Lose();
    // One flip of the chain for FlipToGDISurface: shown, but not a frame of
    // the program (the machine's frame count and clock do not move).
    HRESULT FlipForGdi();

    // Every live surface, for display changes.
    static const std::vector<Surface*>& All();
    // Loses the surfaces in video memory of a driver: all of them, or only
    // those of one owner, or all but those of one owner.
    enum class Whose { All, OnlyOwner, AllButOwner };
    static void LoseVideoSurfaces(size_t driverIndex, Whose whose, const DirectDraw* owner);
    // Loses every surface in video memory (a change of the desktop's mode).
    static void LoseAllVideoSurfaces();

  private:
    Surface(DirectDraw* owner, const SurfaceSpec& spec);
    ~Surface() override;
    void Destroy();
    void FillDesc(DDSURFACEDESC2* desc) const;
    // Shows `area`; counts a presented frame for the machine when `frame`.
    HRESULT Present(const RECT& area, bool frame = true);
    HRESULT FlipChainTo(LPDIRECTDRAWSURFACE7 overrideInterface, bool frame);
    bool ClipToScreenWindow(RECT* dst, RECT* src) const;

    DirectDraw* owner_; // referenced
    SurfaceKind kind_;
    DDSCAPS2 caps_;
    uint32_t width_, height_;
    int32_t pitch_ = 0;
    PixelFormatInfo format_;
    Pool pool_;
    uint64_t charged_ = 0;
    bool inVideoMemory_;
    std::unique_ptr<Memory> memory_;
    uint64_t changes_ = 0;
    uint64_t serial_ = NextSerial();
    uint32_t sampled_ = 0;
    // (One thread draws, and changes the surfaces it draws with.)
    static inline uint64_t drawInputChanges_ = 0;
    // Whether the surface is lost, and whether it is locked: side by side,
    // so that LostOrLocked reads both at once.
    struct State {
        bool lost = false;
        bool locked = false;
    } state_;
    bool lockReadOnly_ = false;
    Surface* attachedZ_ = nullptr; // referenced
    Surface* attachedTo_ = nullptr;
    Clipper* clipper_ = nullptr; // referenced
    std::shared_ptr<Chain> chain_;
    DWORD backBufferCount_ = 0;
};

// Our surface behind an interface pointer, or null for a foreign or null one.
inline Surface* AsSurface(IDirectDrawSurface7* s) {
    return dynamic_cast<Surface*>(s);
}

} // namespace ddraw_internal
