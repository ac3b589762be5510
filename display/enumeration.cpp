// The hardware inventory: every DirectDraw driver, its full-screen display
// modes, its Direct3D devices and their Z-buffer formats, and the video-memory
// figures of each driver. Taken once at start-up; later choices of driver,
// mode, device and Z-buffer format are indexes into these tables.
#include "display/display.h"
#include "platform/win32/win32.h"
#include "shell/contract/callbacks.h"
#include "shell/contract/shell_state.h"

#include <cstring>

// Filling this table runs in two stages: one DirectDraw pass collects the drivers, then each
// collected driver is opened again to gather its modes, memory figures, devices and Z-buffer
// formats. The DirectDraw and Direct3D callbacks append to the tables and advance the counts, so a
// count is also the next free slot. Sorting has to follow its enumeration and precede any use of
// an index, because it moves entries. The lookups further down read the same global, and their
// pointers point straight into it, so a new inventory overwrites what they refer to.
DirectDrawConfig Config;

namespace {

// Copies an enumerated text into a fixed field, cut to fit and terminated.
template <size_t N> void CopyText(char (&field)[N], const char* text) {
    // A null text becomes an empty string, so the field can be read as a C string in every case.
    if (text == nullptr) {
        field[0] = '\0';
        return;
    }
    // N is deduced from the array itself, so the limit cannot disagree with the field: a 50-byte
    // Name keeps at most 49 characters. strncpy writes no terminator when the text fills the
    // limit, hence the explicit one in the last byte.
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

// Takes the pointer by reference so that the caller's variable is cleared too; a second call on
// it, or a call on a null pointer, does nothing.
template <typename T> void Release(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

// The driver callback of DirectDrawEnumerateExA: stores one driver.
BOOL DriverCallback(GUID* guid, LPSTR description, LPSTR name, LPVOID, HMONITOR) {
    // Checked before anything is created, so cancelling here leaves no object behind; the drivers
    // stored so far stay in the table.
    if (Config.DriverCount >= MAX_DRIVERS) {
        OutputDebugStringA("Corvane *WARNING* : Reached maximum number of DirectDraw drivers.\n\n");
        return DDENUMRET_CANCEL;
    }
    IDirectDraw7* dd = nullptr;
    // A driver that cannot be opened, or whose capabilities cannot be read below, is left out
    // without stopping the enumeration. It takes no slot, so driver indexes have no gaps.
    if (FAILED(
            DirectDrawCreateEx(guid, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr)) ||
        dd == nullptr)
        return DDENUMRET_OK;

    DDCAPS halCaps;
    DDCAPS helCaps;
    std::memset(&halCaps, 0, sizeof(halCaps));
    std::memset(&helCaps, 0, sizeof(helCaps));
    // DirectDraw requires dwSize to be set before GetCaps, which uses it to recognise the
    // structure version.
    halCaps.dwSize = sizeof(DDCAPS);
    helCaps.dwSize = sizeof(DDCAPS);
    if (FAILED(dd->GetCaps(&halCaps, &helCaps))) {
        Release(dd);
        return DDENUMRET_OK;
    }

    DriverInfo& info = Config.Drivers[Config.DriverCount];
    std::memset(&info, 0, sizeof(info));
    if (guid != nullptr) {
        info.Guid = *guid;
        // Points into the table entry itself, not at the callback's argument. A copied DriverInfo
        // would therefore still point at the Guid of the original entry.
        info.GuidPointer = &info.Guid;
    } else {
        info.GuidPointer = nullptr;
    }
    CopyText(info.Name, name);
    CopyText(info.Description, description);
    info.HalCaps = halCaps;
    // DirectDraw passes a null GUID for the primary display driver, so a driver with a GUID of its
    // own is never marked as able to render windowed, whatever its caps say.
    info.CanRenderWindowed =
        (guid == nullptr && (halCaps.dwCaps2 & DDCAPS2_CANRENDERWINDOWED) != 0) ? 1 : 0;
    // Counted only once the entry is complete; until then the slot is not part of the inventory.
    ++Config.DriverCount;
    Release(dd);
    return DDENUMRET_OK;
}

// The display-mode callback of EnumDisplayModes; the context is the driver's
// index.
HRESULT ModeCallback(LPDDSURFACEDESC2 desc, LPVOID context) {
    // The context is the address of a local in EnumerateDriver, which stays valid because the
    // enumeration finishes before that function goes on.
    const int driver = *static_cast<const int*>(context);
    if (Config.ModeCount[driver] >= MAX_DISPLAY_MODES) {
        OutputDebugStringA("Corvane *WARNING* : Reached maximum number of display modes.\n\n");
        return DDENUMRET_CANCEL;
    }
    // Modes below 16 bits per pixel, the palettised ones among them, are passed over and use no
    // slot.
    if (desc == nullptr || desc->ddpfPixelFormat.dwRGBBitCount < 16)
        return DDENUMRET_OK;
    DisplayModeInfo& mode = Config.Modes[driver][Config.ModeCount[driver]];
    mode.Width = desc->dwWidth;
    mode.Height = desc->dwHeight;
    mode.BitsPerPixel = desc->ddpfPixelFormat.dwRGBBitCount;
    mode.Enabled = 0;
    ++Config.ModeCount[driver];
    return DDENUMRET_OK;
}

// The device callback of EnumDevices; the context is the driver's index.
HRESULT DeviceCallback(LPSTR description, LPSTR name, LPD3DDEVICEDESC7 desc, LPVOID context) {
    const int driver = *static_cast<const int*>(context);
    if (Config.DeviceCount[driver] >= MAX_DEVICES) {
        OutputDebugStringA("Corvane *WARNING* : Reached maximum number of D3D drivers.\n\n");
        return D3DENUMRET_CANCEL;
    }
    // The null device renders nothing, so it is kept out of the table and cannot be chosen by
    // index.
    if (desc == nullptr || desc->deviceGUID == IID_IDirect3DNullDevice)
        return D3DENUMRET_OK;
    DeviceInfo& info = Config.Devices[driver][Config.DeviceCount[driver]];
    std::memset(&info, 0, sizeof(info));
    CopyText(info.Name, name);
    CopyText(info.Description, description);
    // The description is copied whole; its deviceGUID is needed again after the enumeration, to
    // list Z-buffer formats and to find a device by GUID.
    info.Desc = *desc;
    const bool tnl = desc->deviceGUID == IID_IDirect3DTnLHalDevice;
    info.Hardware = IsHardwareDevice(desc->deviceGUID) ? 1 : 0;
    if (tnl) {
        // "T&L" would underline the L in the Devices menu; it reads "TnL".
        if (char* ampersand = std::strchr(info.Name, '&'))
            *ampersand = 'n';
    }
    ++Config.DeviceCount[driver];
    return D3DENUMRET_OK;
}

// The Z-buffer callback of EnumZBufferFormats; the context is the device.
HRESULT ZBufferCallback(LPDDPIXELFORMAT format, LPVOID context) {
    DeviceInfo* device = static_cast<DeviceInfo*>(context);
    if (device->ZBufferFormatCount >= MAX_ZBUFFER_FORMATS) {
        OutputDebugStringA("Corvane *WARNING* : Reached maximum number of ZBuffer formats.\n\n");
        return D3DENUMRET_CANCEL;
    }
    if (format == nullptr)
        return D3DENUMRET_CANCEL;
    // Only formats flagged as Z-buffers are stored. If none qualifies the count stays 0, which
    // EnumerateDriver accepts as long as the enumeration call itself succeeds.
    if (format->dwFlags & DDPF_ZBUFFER) {
        std::memcpy(&device->ZBufferFormats[device->ZBufferFormatCount], format,
                    sizeof(DDPIXELFORMAT));
        ++device->ZBufferFormatCount;
    }
    return D3DENUMRET_OK;
}

// Packs depth and size into one number: 640x480 at 16 bits gives 640 + 480 + 16000 = 17120, and at
// 32 bits 33120. A step of 8 bits is worth 8000, so depth decides as long as the width + height
// sums differ by less than that.
DWORD ModeKey(const DisplayModeInfo& mode) {
    return mode.Width + mode.Height + 1000u * mode.BitsPerPixel;
}

// Deepest colour first, then the larger width + height; equal keys keep their
// enumeration order.
void SortModes(int driver) {
    DisplayModeInfo* modes = Config.Modes[driver];
    const int count = Config.ModeCount[driver];
    for (int pass = 0; pass < count - 1; ++pass) {
        bool swapped = false;
        // Each pass carries the smallest remaining key to the end, so the next pass can stop one
        // entry earlier. The strict comparison is what leaves equal keys in place.
        for (int i = 0; i < count - 1 - pass; ++i) {
            if (ModeKey(modes[i]) < ModeKey(modes[i + 1])) {
                DisplayModeInfo held = modes[i];
                modes[i] = modes[i + 1];
                modes[i + 1] = held;
                swapped = true;
            }
        }
        if (!swapped)
            break;
    }
}

// The factor of 100 leaves the last two digits for the stencil depth: field values of 16 and 0
// give 1600, 24 and 0 give 2400, 24 and 8 give 2408.
DWORD ZBufferKey(const DDPIXELFORMAT& format) {
    return 100u * format.dwZBufferBitDepth + format.dwStencilBitDepth;
}

// Shallowest Z first, then fewer stencil bits; equal keys keep their order.
void SortZBufferFormats(DeviceInfo& device) {
    DDPIXELFORMAT* formats = device.ZBufferFormats;
    const int count = device.ZBufferFormatCount;
    for (int pass = 0; pass < count - 1; ++pass) {
        bool swapped = false;
        for (int i = 0; i < count - 1 - pass; ++i) {
            if (ZBufferKey(formats[i]) > ZBufferKey(formats[i + 1])) {
                DDPIXELFORMAT held = formats[i];
                formats[i] = formats[i + 1];
                formats[i + 1] = held;
                swapped = true;
            }
        }
        if (!swapped)
            break;
    }
}

// The inventory of one enumerated driver: modes, memory, devices, Z formats.
// Every object it makes is released before it returns.
int EnumerateDriver(int d) {
    DriverInfo& driver = Config.Drivers[d];

    IDirectDraw7* dd = nullptr;
    if (FAILED(DirectDrawCreateEx(&driver.Guid, reinterpret_cast<void**>(&dd), IID_IDirectDraw7,
                                  nullptr)) ||
        dd == nullptr) {
        SetCursorVisible(TRUE);
        OutputDebugStringA("Corvane *ERROR* : DirectDrawCreateEx() failed.\n");
        MessageBoxA(Shell.Window, "DirectX 7.0 is not installed\nExiting program", Shell.Caption,
                    MB_ICONERROR);
        return 0;
    }

    // Works on the temporary DirectDraw object, before any surface or device has been made through
    // it here.
    D3DFEMeasureFreeMemory(dd, &driver);

    int context = d;
    if (FAILED(dd->EnumDisplayModes(0, nullptr, &context, ModeCallback))) {
        OutputDebugStringA("Corvane *ERROR* : EnumDisplayModes() failed.\n");
        Release(dd);
        return 0;
    }
    if (Config.ModeCount[d] == 0) {
        OutputDebugStringA(
            "Corvane *ERROR* : No display modes were found for that DirectDraw device\n");
        Release(dd);
        return 0;
    }
    SortModes(d);

    // A zero answer for primary surfaces is taken as no figure, and the question is repeated for
    // plain offscreen surfaces.
    driver.TotalVideoMemory = D3DFETotalVideoMemoryInfo(dd, DDSCAPS_PRIMARYSURFACE);
    if (driver.TotalVideoMemory == 0)
        driver.TotalVideoMemory = D3DFETotalVideoMemoryInfo(dd, DDSCAPS_OFFSCREENPLAIN);
    // Bits are turned into bytes by the shift: 1024x768 at 32 bits adds 3145728. The cast on the
    // first factor makes the whole product 64 bits wide, so it cannot overflow before the
    // comparison with the DWORD limit.
    if (d == 0) {
        // The desktop's own surface lives in the primary driver's memory. The
        // sum saturates instead of wrapping round to a small figure.
        uint64_t desktop = (static_cast<uint64_t>(Shell.GdiBitsPerPixel) * Shell.ScreenHeight *
                            Shell.ScreenWidth) >>
                           3;
        uint64_t total = driver.TotalVideoMemory + desktop;
        driver.TotalVideoMemory = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(total);
    }

    // Must run after SortModes, since it records a position. Without a break the last 640x480x16
    // entry wins; with no match the default is index 0, the mode that sorted first.
    int defaultMode = -1;
    for (int i = 0; i < Config.ModeCount[d]; ++i) {
        const DisplayModeInfo& mode = Config.Modes[d][i];
        if (mode.Width == 640 && mode.Height == 480 && mode.BitsPerPixel == 16)
            defaultMode = i;
    }
    Config.DefaultMode[d] = defaultMode == -1 ? 0 : defaultMode;

    IDirect3D7* d3d = nullptr;
    if (FAILED(dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d))) ||
        d3d == nullptr) {
        OutputDebugStringA("Corvane *ERROR* : QueryInterface() failed (for IDirect3D7).\n");
        Release(dd);
        return 0;
    }

    if (FAILED(d3d->EnumDevices(DeviceCallback, &context))) {
        OutputDebugStringA("Corvane *ERROR* : EnumDevices() failed.\n");
        Release(d3d);
        Release(dd);
        return 0;
    }
    if (Config.DeviceCount[d] == 0) {
        OutputDebugStringA("Corvane *ERROR* : No Direct3D driver was found\n");
        Release(d3d);
        Release(dd);
        return 0;
    }

    for (int i = 0; i < Config.DeviceCount[d]; ++i) {
        DeviceInfo& device = Config.Devices[d][i];
        // The callback appends at this count and writes directly into the table entry it gets as
        // context, so the count has to start at zero.
        device.ZBufferFormatCount = 0;
        if (FAILED(d3d->EnumZBufferFormats(device.Desc.deviceGUID, ZBufferCallback, &device))) {
            OutputDebugStringA("Corvane *ERROR* : No ZBuffer format was found\n");
            Release(d3d);
            Release(dd);
            return 0;
        }
        SortZBufferFormats(device);
    }

    // The Direct3D interface was obtained from the DirectDraw object, so it is released first,
    // here and on the error paths above.
    Release(d3d);
    Release(dd);
    return 1;
}

} // namespace

int D3DFEGetDirectDrawConfig() {
    std::memset(&Config, 0, sizeof(Config));

    if (FAILED(DirectDrawEnumerateExA(
            DriverCallback, nullptr, DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES))) {
        OutputDebugStringA("Corvane *ERROR* : DirectDrawEnumerateEx() failed.\n");
        return 0;
    }

    std::memset(Config.ModeCount, 0, sizeof(Config.ModeCount));
    std::memset(Config.Modes, 0, sizeof(Config.Modes));
    std::memset(Config.DeviceCount, 0, sizeof(Config.DeviceCount));
    std::memset(Config.Devices, 0, sizeof(Config.Devices));
    // -1 marks an enumerated driver whose default mode has not been determined yet;
    // EnumerateDriver replaces it with a real index.
    for (int d = 0; d < MAX_DRIVERS; ++d)
        Config.DefaultMode[d] = d < Config.DriverCount ? -1 : 0;

    // One failing driver fails the whole inventory. The tables then hold whatever was gathered up
    // to that point, so the return value must be checked before they are used.
    for (int d = 0; d < Config.DriverCount; ++d)
        if (!EnumerateDriver(d))
            return 0;
    return 1;
}

void D3DFEMeasureFreeMemory(IDirectDraw7* dd, DriverInfo* driver) {
    DWORD video = D3DFEFreeVideoMemoryInfo(dd, DDSCAPS_PRIMARYSURFACE);
    // Both fallbacks come before the margin. With 8000000 bytes of video memory and no separate
    // Z-buffer figure, both end as 7967232 and the memory is marked shared.
    if (video == 0)
        video = D3DFEFreeVideoMemoryInfo(dd, DDSCAPS_OFFSCREENPLAIN);
    DWORD zbuffer = D3DFEFreeVideoMemoryInfo(dd, DDSCAPS_ZBUFFER);
    if (zbuffer == 0)
        zbuffer = video;
    // A safety margin off both figures.
    if (video > FREE_MEMORY_MARGIN)
        video -= FREE_MEMORY_MARGIN;
    if (zbuffer > FREE_MEMORY_MARGIN)
        zbuffer -= FREE_MEMORY_MARGIN;
    driver->FreeVideoMemory = video;
    driver->FreeZBufferMemory = zbuffer;
    // Sharing is inferred purely from the two figures being equal.
    driver->SharedZBufferMemory = video == zbuffer ? 1 : 0;
}

const DriverInfo* FindDriverInfo(int driver) {
    if (driver < 0 || driver >= Config.DriverCount || driver >= MAX_DRIVERS)
        return nullptr;
    return &Config.Drivers[driver];
}

const DisplayModeInfo* FindDisplayModeInfo(int driver, int mode) {
    // The driver is tested first, and the short circuit keeps ModeCount from being read with an
    // index outside its array.
    if (FindDriverInfo(driver) == nullptr || mode < 0 || mode >= Config.ModeCount[driver] ||
        mode >= MAX_DISPLAY_MODES)
        return nullptr;
    return &Config.Modes[driver][mode];
}

const DeviceInfo* FindDeviceInfo(int driver, int device) {
    if (FindDriverInfo(driver) == nullptr || device < 0 || device >= Config.DeviceCount[driver] ||
        device >= MAX_DEVICES)
        return nullptr;
    return &Config.Devices[driver][device];
}

int FindDisplayMode(int driver, DWORD width, DWORD height, DWORD bitsPerPixel) {
    // Only the table size is checked: a slot without an enumerated driver has a mode count of 0,
    // so the search ends at -1 anyway.
    if (driver < 0 || driver >= MAX_DRIVERS)
        return -1;
    int count = Config.ModeCount[driver];
    for (int i = 0; i < count && i < MAX_DISPLAY_MODES; ++i) {
        const DisplayModeInfo& mode = Config.Modes[driver][i];
        if (mode.Width == width && mode.Height == height && mode.BitsPerPixel == bitsPerPixel)
            return i;
    }
    return -1;
}

int D3DFEFindDevice(int driver, const GUID* guid) {
    if (guid == nullptr)
        return -1;
    // The preference hides the T&L device from this search only; it stays in the table, so the
    // indexes of the other devices do not shift.
    if ((Shell.PreferenceFlags & PREF_NO_TNL_DEVICE) && *guid == IID_IDirect3DTnLHalDevice)
        return -1;
    if (driver < 0 || driver >= Config.DriverCount || driver >= MAX_DRIVERS)
        return -1;
    for (int i = 0; i < Config.DeviceCount[driver] && i < MAX_DEVICES; ++i) {
        const D3DDEVICEDESC7& desc = Config.Devices[driver][i].Desc;
        if (desc.deviceGUID == *guid) {
            // Affects the debug output alone; the index is returned whether or not the device has
            // hardware transform and lighting.
            if (desc.dwDevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)
                OutputDebugStringA("Corvane : 3D Device has T&L capabilities\n");
            return i;
        }
    }
    return -1;
}
