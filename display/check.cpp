// The check of a requested graphics configuration (the seven rendering
// variables) against the inventory, the desktop and the video memory, with
// its fallbacks: full screen when a window is impossible, the primary driver
// when the driver in use cannot draw into a window, a driver's safe mode when
// the device cannot render the chosen depth or memory is short. Every change
// the user would notice is first offered in an OK/Cancel box; Cancel refuses
// the whole change.
#include "display/display.h"
#include "platform/win32/win32.h"
#include "shell/contract/callbacks.h"
#include "shell/contract/shell_state.h"

#include <cstdio>
#include <cstring>

namespace {

// Asks the user an OK/Cancel question in a box owned by the main window.
bool AskOkCancel(const char* text, UINT icon) {
    return MessageBoxA(Shell.Window, text, Shell.Caption, icon | MB_OKCANCEL) == IDOK;
}

bool DriverExists(int driver) {
    return FindDriverInfo(driver) != nullptr;
}

// Whether the values name an enumerated driver, one of its modes and devices,
// and a Z-buffer format slot.
bool IndexesValid(int driver, int mode, int device, int zformat) {
    return FindDisplayModeInfo(driver, mode) != nullptr &&
           FindDeviceInfo(driver, device) != nullptr && zformat >= 0 &&
           zformat < MAX_ZBUFFER_FORMATS;
}

// The Z depth of a device's format (0 when the device has no such format).
unsigned ZDepth(int driver, int device, int zformat) {
    const DeviceInfo& info = Config.Devices[driver][device];
    if (zformat < 0 || zformat >= info.ZBufferFormatCount)
        return 0;
    return info.ZBufferFormats[zformat].dwZBufferBitDepth;
}

} // namespace

int D3DFEBestDevice(int driver) {
    int device = D3DFEFindDevice(driver, &IID_IDirect3DTnLHalDevice);
    if (device == -1)
        device = D3DFEFindDevice(driver, &IID_IDirect3DHALDevice);
    if (device == -1)
        device = 0;
    return device;
}

DWORD BitDepthToDDBD(unsigned bpp) {
    return DDBDFromBitDepth(bpp);
}

// Products are taken in 64 bits: a 32-bit product of large sizes would wrap
// round to a small figure and let a configuration that cannot fit pass.
int D3DFECheckWindowMemory(int driver, unsigned width, unsigned height, int zbuffer,
                           unsigned zdepth) {
    if (width > Shell.MaxWindowWidth || height > Shell.MaxWindowHeight) {
        OutputDebugStringA("Corvane *WARNING* : Window dimensions exceeds maximums.\n");
        return 0;
    }
    if (Shell.PreferenceFlags & PREF_NO_MEMORY_CHECK)
        return 1;
    if (!DriverExists(driver))
        return 0;
    const DriverInfo& info = Config.Drivers[driver];
    const uint64_t area = static_cast<uint64_t>(width) * height;
    const uint64_t window = (Shell.GdiBitsPerPixel * area) >> 3;
    const uint64_t z = (area * zdepth) >> 3;

    if (info.SharedZBufferMemory && zbuffer) {
        if (window + z <= info.FreeVideoMemory)
            return 1;
        OutputDebugStringA("Corvane *WARNING* : Not enough memory for Z-Buffer.\n");
        return 0;
    }
    if (!info.SharedZBufferMemory && zbuffer && z > info.FreeZBufferMemory) {
        OutputDebugStringA("Corvane *WARNING* : Not enough memory for Z-Buffer.\n");
        return 0;
    }
    if (window <= info.FreeVideoMemory)
        return 1;
    OutputDebugStringA("Corvane *WARNING* : Not enough memory for window surface.\n");
    return 0;
}

int D3DFECheckFullScreenMemory(int driver, unsigned width, unsigned height, unsigned bpp,
                               int zbuffer, unsigned zdepth, unsigned buffers, unsigned totalMemory,
                               unsigned freeZBufferMemory) {
    if (Shell.PreferenceFlags & PREF_NO_MEMORY_CHECK)
        return 1;
    if (!DriverExists(driver))
        return 0;
    const uint64_t area = static_cast<uint64_t>(width) * height;
    const uint64_t z = (area * zdepth) >> 3;
    const uint64_t frames = (area * bpp * buffers) >> 3;

    if (Config.Drivers[driver].SharedZBufferMemory) {
        if (zbuffer) {
            if (frames + z <= totalMemory)
                return 1;
            OutputDebugStringA("Corvane *WARNING* : Not enough memory for Z-Buffer.\n");
            return 0;
        }
        if (frames <= totalMemory)
            return 1;
        OutputDebugStringA("Corvane *WARNING* : Not enough memory for frame buffer.\n");
        return 0;
    }
    if (zbuffer && z > freeZBufferMemory) {
        OutputDebugStringA("Corvane *WARNING* : Not enough memory for Z-Buffer.\n");
        return 0;
    }
    if (frames <= totalMemory)
        return 1;
    OutputDebugStringA("Corvane *WARNING* : Not enough memory for frame buffer.\n");
    return 0;
}

int D3DFECheckRenderingVariables(int* Driver, int* FullScreen, int* DisplayMode, int* ZBuffer,
                                 int* ZBufferFormat, int* BufferingMode, int* Device,
                                 int ModeChosen) {
    // The request, read once; the configuration in use is the shell's.
    int driver = *Driver;
    int fullScreen = *FullScreen;
    int displayMode = *DisplayMode;
    int zbuffer = *ZBuffer;
    int zformat = *ZBufferFormat;
    int buffering = *BufferingMode;
    int device = *Device;
    const int driverInUse = Shell.Driver;
    const int fullScreenInUse = Shell.FullScreen;

    auto refuse = []() {
        Shell.Ready = 1;
        Shell.Busy = 0;
        return 0;
    };
    auto invalid = [&refuse]() {
        OutputDebugStringA("Corvane *ERROR* : The rendering variables do not name an enumerated "
                           "driver, display mode and device.\n");
        return refuse();
    };

    // 1. No frame while boxes may be shown over an exclusive screen.
    Shell.Busy = 1;
    if (fullScreenInUse || Shell.DisplayChanged)
        Shell.Ready = 0;

    // A driver change carries the old driver's mode and device until step 5
    // replaces them; only what is read before then must name entries now.
    if (!DriverExists(driver) ||
        (!fullScreen && ModeChosen && !IndexesValid(driver, displayMode, device, zformat)))
        return invalid();

    // 2. Leaving a window for full screen: the mode of the window's size at
    // the desktop depth, else the driver's default mode.
    if (fullScreen && !fullScreenInUse && !ModeChosen) {
        int mode =
            FindDisplayMode(driver, Shell.WindowWidth, Shell.WindowHeight, Shell.GdiBitsPerPixel);
        displayMode = mode != -1 ? mode : Config.DefaultMode[driver];
    }

    // 3. A display mode picked from the menu while in a window.
    if (!fullScreen && ModeChosen) {
        const DisplayModeInfo& mode = Config.Modes[driver][displayMode];
        if (mode.BitsPerPixel != Shell.GdiBitsPerPixel) {
            std::snprintf(ShellText, sizeof(ShellText),
                          "Your current GDI colour depth is %u bpp\nand does not correspond to "
                          "the selected resolution.\nTherefore you can not set this resolution "
                          "in Window Mode.\nSelect OK to set this resolution in FullScreen mode.",
                          Shell.GdiBitsPerPixel);
            if (!AskOkCancel(ShellText, MB_ICONEXCLAMATION))
                return refuse();
            fullScreen = 1;
        } else if (D3DFECheckWindowMemory(driver, mode.Width, mode.Height, zbuffer,
                                          ZDepth(driver, device, zformat))) {
            Shell.WindowWidth = mode.Width;
            Shell.WindowHeight = mode.Height;
            ComputeWindowRect();
        } else {
            if (!AskOkCancel("Your current GDI memory is not enough to set this window size.\n"
                             "Select OK to enter FullScreen mode.",
                             MB_ICONEXCLAMATION))
                return refuse();
            fullScreen = 1;
        }
    }

    // 4. The driver in use cannot draw into a window: back to the primary
    // display driver.
    if (DriverExists(driverInUse) && Config.Drivers[driverInUse].CanRenderWindowed == 0 &&
        !fullScreen) {
        SetCursorVisible(TRUE);
        if (Shell.DirectDraw != nullptr) {
            Shell.IgnoreSizeMessages = 1;
            Shell.DirectDraw->SetCooperativeLevel(Shell.Window, DDSCL_NORMAL);
            Shell.IgnoreSizeMessages = 0;
        }
        Shell.Ready = 0;
        driver = 0;
    }

    // 5. Another driver: its default mode and its best device.
    if (driver != driverInUse) {
        if (!DriverExists(driver))
            return invalid();
        displayMode = Config.DefaultMode[driver];
        device = D3DFEBestDevice(driver);
    }
    if (!IndexesValid(driver, displayMode, device, zformat))
        return invalid();

    bool fullScreenChecks = false;
    // 6. A driver that only draws full screen, chosen while in a window.
    if (Config.Drivers[driver].CanRenderWindowed == 0 && !fullScreenInUse) {
        if (!AskOkCancel("This display driver requires a FullScreen mode.\nPress OK to enter "
                         "FullScreen mode\n",
                         MB_ICONINFORMATION))
            return refuse();
        fullScreen = 1;
        fullScreenChecks = true;
    } else if (!fullScreen) {
        // 7. A window no larger than the desktop.
        if (Shell.WindowWidth > Shell.ScreenWidth)
            Shell.WindowWidth = Shell.ScreenWidth;
        if (Shell.WindowHeight > Shell.ScreenHeight)
            Shell.WindowHeight = Shell.ScreenHeight;
    } else {
        fullScreenChecks = true;
    }

    const DeviceInfo& info = Config.Devices[driver][device];
    if (fullScreenChecks) {
        // 8. Depth and memory of a hardware device in full screen.
        if (info.Hardware) {
            const int safeIndex = Config.DefaultMode[driver];
            const DisplayModeInfo& safe = Config.Modes[driver][safeIndex];
            // Offers the driver's default mode in place of the chosen one;
            // false when the user refuses it.
            auto offerSafeMode = [&](const char* why) {
                SetCursorVisible(TRUE);
                std::snprintf(ShellText, sizeof(ShellText),
                              "%s\nPress OK to use safe mode (%u*%u*%u)", why, safe.Width,
                              safe.Height, safe.BitsPerPixel);
                const bool ok = AskOkCancel(ShellText, MB_ICONEXCLAMATION);
                SetCursorVisible(FALSE);
                if (ok)
                    displayMode = safeIndex;
                return ok;
            };
            if (!(info.Desc.dwDeviceRenderBitDepth &
                  BitDepthToDDBD(Config.Modes[driver][displayMode].BitsPerPixel))) {
                if (!offerSafeMode("This 3D device does not support this color depth."))
                    return refuse();
            }
            const DisplayModeInfo& mode = Config.Modes[driver][displayMode];
            const DriverInfo& driverInfo = Config.Drivers[driver];
            if (!D3DFECheckFullScreenMemory(
                    driver, mode.Width, mode.Height, mode.BitsPerPixel, zbuffer,
                    ZDepth(driver, device, zformat), static_cast<unsigned>(buffering),
                    driverInfo.TotalVideoMemory, driverInfo.FreeZBufferMemory)) {
                if (!offerSafeMode(
                        "Not enough memory to set this display mode with this 3D device."))
                    return refuse();
                buffering = 2;
            }
        }
    } else {
        // 9. In a window the device must render the desktop's depth.
        if (!(info.Desc.dwDeviceRenderBitDepth & BitDepthToDDBD(Shell.GdiBitsPerPixel)) ||
            Shell.GdiBitsPerPixel < 16) {
            char text[SHELL_TEXT_SIZE];
            std::snprintf(text, sizeof(text),
                          "GDI color depth (%d bpp) is not supported by this D3D device.\n",
                          static_cast<int>(Shell.GdiBitsPerPixel));
            OutputDebugStringA(text);
            SetCursorVisible(TRUE);
            ShowPauseScreen();
            MessageBoxA(Shell.Window, text, Shell.Caption, MB_ICONEXCLAMATION | MB_OK);
            SetCursorVisible(FALSE);
            return refuse();
        }
    }

    // 10. Accepted.
    *Driver = driver;
    *FullScreen = fullScreen;
    *DisplayMode = displayMode;
    *ZBuffer = zbuffer;
    *ZBufferFormat = zformat;
    *BufferingMode = buffering;
    *Device = device;
    if (fullScreenInUse)
        Shell.Ready = 1;
    Shell.Busy = 0;
    return 1;
}
