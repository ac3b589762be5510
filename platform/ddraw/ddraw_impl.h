// The objects behind IDirectDraw7 and IDirect3D7, and the state a display
// driver keeps across the DirectDraw objects created for it (video memory in
// use, the display mode, which object holds exclusive mode). Platform-internal.
#pragma once

#include "platform/ddraw/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/format.h"
#include "platform/machine/machine.h"

#include <cstddef>
#include <cstdint>

namespace ddraw_internal {

class Surface;
class Direct3D;

// Reference counting shared by every object. Release of the last reference
// calls Final(), which destroys the object.
template <class Interface> class RefCounted : public Interface {
  public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        if (refs_ == 0)
            return 0;
        ULONG left = --refs_;
        if (left == 0)
            Final();
        return left;
    }
    ULONG RefCount() const { return refs_; }

  protected:
    virtual void Final() { delete this; }
    ULONG refs_ = 1;
};

// A DDSURFACEDESC2 / DDCAPS size the interfaces accept. DDSURFACEDESC2 also
// accepts 124, its size in the 32-bit layout callers may still write.
inline bool SurfaceDescSizeOk(DWORD size) {
    return size == sizeof(DDSURFACEDESC2) || size == 124;
}

struct DisplayMode {
    uint32_t width = 0, height = 0, bitsPerPixel = 0;
    bool operator==(const DisplayMode&) const = default;
};

class DirectDraw;

// What one display driver keeps, whichever DirectDraw object asks.
struct DriverRuntime {
    uint64_t videoUsed = 0; // bytes of the driver's video memory in use
    uint64_t zUsed = 0;     // bytes of the separate Z-buffer pool in use
    DirectDraw* exclusiveOwner = nullptr;
    bool modeSet = false; // a display mode other than the desktop is in force
    DisplayMode mode;
};
DriverRuntime& Runtime(size_t driverIndex);

// The device GUID of a device kind.
const GUID& DeviceGuid(machine::DeviceKind kind);
bool IsHardwareKind(machine::DeviceKind kind);

// Where a surface's memory comes from.
enum class Pool : unsigned char { System, Video, ZPool };

class DirectDraw final : public RefCounted<IDirectDraw7> {
  public:
    DirectDraw(size_t driverIndex, const machine::DriverDesc& driver);

    HRESULT QueryInterface(REFIID riid, void** ppvObj) override;
    HRESULT CreateClipper(DWORD dwFlags, LPDIRECTDRAWCLIPPER* lplpDDClipper,
                          IUnknown* pUnkOuter) override;
    HRESULT CreateSurface(LPDDSURFACEDESC2 lpDDSurfaceDesc2, LPDIRECTDRAWSURFACE7* lplpDDSurface,
                          IUnknown* pUnkOuter) override;
    HRESULT EnumDisplayModes(DWORD dwFlags, LPDDSURFACEDESC2 lpDDSurfaceDesc2, LPVOID lpContext,
                             LPDDENUMMODESCALLBACK2 lpEnumModesCallback) override;
    HRESULT FlipToGDISurface() override;
    HRESULT GetCaps(LPDDCAPS lpDDDriverCaps, LPDDCAPS lpDDHELCaps) override;
    HRESULT GetDisplayMode(LPDDSURFACEDESC2 lpDDSurfaceDesc2) override;
    HRESULT RestoreDisplayMode() override;
    HRESULT SetCooperativeLevel(HWND hWnd, DWORD dwFlags) override;
    HRESULT SetDisplayMode(DWORD dwWidth, DWORD dwHeight, DWORD dwBPP, DWORD dwRefreshRate,
                           DWORD dwFlags) override;
    HRESULT WaitForVerticalBlank(DWORD dwFlags, HANDLE hEvent) override;
    HRESULT GetAvailableVidMem(LPDDSCAPS2 lpDDSCaps2, LPDWORD lpdwTotal, LPDWORD lpdwFree) override;
    HRESULT RestoreAllSurfaces() override;
    HRESULT TestCooperativeLevel() override;

    size_t DriverIndex() const { return driverIndex_; }
    const machine::DriverDesc& Driver() const { return driver_; }
    bool Exclusive() const { return Runtime(driverIndex_).exclusiveOwner == this; }
    bool LevelSet() const { return levelSet_; }
    HWND Window() const { return window_; }
    // The display mode in force on this object's driver.
    DisplayMode CurrentMode() const;

    // Video memory: takes `bytes` from the pool, or answers false when they do
    // not fit. Give() returns them.
    bool Take(Pool pool, uint64_t bytes);
    void Give(Pool pool, uint64_t bytes);
    uint64_t PoolTotal(Pool pool) const;
    uint64_t PoolFree(Pool pool) const;

    // The primary surface of this object, if one exists (not referenced).
    Surface* Primary() const { return primary_; }
    void ForgetPrimary(Surface* s) {
        if (primary_ == s)
            primary_ = nullptr;
    }
    void ForgetDirect3D(Direct3D* d) {
        if (d3d_ == d)
            d3d_ = nullptr;
    }

  protected:
    void Final() override;

  private:
    void LeaveExclusive();
    void ChangeMode(bool set, const DisplayMode& mode);
    // Tells the backend whether this object's window has the screen: an
    // exclusive level with a display mode of its own.
    void ShowScreenState();

    size_t driverIndex_;
    machine::DriverDesc driver_;
    bool levelSet_ = false;
    DWORD level_ = 0;
    HWND window_ = nullptr;
    DisplayMode modeAtLevel_; // display mode when the normal level was set
    Surface* primary_ = nullptr;
    Direct3D* d3d_ = nullptr;
};

class Direct3D final : public RefCounted<IDirect3D7> {
  public:
    explicit Direct3D(DirectDraw* dd);

    HRESULT QueryInterface(REFIID riid, void** ppvObj) override;
    HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK7 lpEnumDevicesCallback, LPVOID lpUserArg) override;
    HRESULT CreateDevice(REFCLSID rclsid, LPDIRECTDRAWSURFACE7 lpDDS,
                         LPDIRECT3DDEVICE7* lplpD3DDevice) override;
    HRESULT CreateVertexBuffer(LPD3DVERTEXBUFFERDESC lpVBDesc,
                               LPDIRECT3DVERTEXBUFFER7* lplpD3DVertexBuffer,
                               DWORD dwFlags) override;
    HRESULT EnumZBufferFormats(REFCLSID riidDevice, LPD3DENUMPIXELFORMATSCALLBACK lpEnumCallback,
                               LPVOID lpContext) override;
    HRESULT EvictManagedTextures() override;

    DirectDraw* Owner() const { return dd_; }
    // The device of this driver with that GUID, or null.
    const machine::DeviceDesc* FindDevice(const GUID& guid) const;

  protected:
    void Final() override;

  private:
    DirectDraw* dd_; // referenced
};

// Fills a D3DDEVICEDESC7 that tells what a device of this description does.
void FillDeviceDesc(const machine::DeviceDesc& device, D3DDEVICEDESC7* out);

// Hands a visible surface's pixels to the backend: `area` (screen coordinates,
// within the surface) of a window-mode primary surface, or the whole front
// buffer in full screen. Counts a presented frame for the machine when
// `frame` is true.
void PresentVisible(Surface& visible, const RECT& area, HWND window, bool frame);

} // namespace ddraw_internal
