// The window procedure of "CorvaneClass": the application sees every message
// first, then the shell handles its share: the commands of the menus and
// keys, which change the configuration by check -> release -> initialise;
// activation and minimising; moving and resizing in window mode; painting
// while no frame is rendered; the menu loop in full screen; changes of the
// desktop's display mode; the end of the program.
#include "display/display.h"
#include "platform/win32/win32.h"
#include "shell/shell.h"
#include "texture/texture.h"

#include <cstdint>
#include <cstdio>

namespace {

// ---- The configuration in use ---------------------------------------------

bool DriverKnown() {
    return Shell.Driver >= 0 && Shell.Driver < Config.DriverCount && Shell.Driver < MAX_DRIVERS;
}

bool PrefSet(DWORD flags) {
    return (Shell.PreferenceFlags & flags) != 0;
}

// The configuration in use as a set of variables to change one of.
struct Variables {
    int driver, fullScreen, displayMode, zbuffer, zformat, buffering, device;
};

// Filled by position: the order has to match the fields of Variables. All are int, so a swapped
// pair would compile and go unnoticed.
Variables InUse() {
    return Variables{Shell.Driver,        Shell.FullScreen,    Shell.DisplayMode, Shell.ZBuffer,
                     Shell.ZBufferFormat, Shell.BufferingMode, Shell.Device};
}

// Release and initialise with accepted variables; a failure ends the program
// (the initialisation has said why).
void Recreate(const Variables& v) {
    D3DFEReleaseAll();
    // The arguments come in another order than the fields and the check's parameters: buffering
    // and device stand before the Z-buffer format here.
    if (!D3DFEInitialiseDirect3D(v.driver, v.fullScreen, v.displayMode, v.zbuffer, v.buffering,
                                 v.device, v.zformat)) {
        Shell.RunFailed = 1;
        ShutdownShell();
    }
}

// The check on the configuration in use, then release and initialise.
void RecheckAndRecreate() {
    // The check receives pointers to the shell's own variables and can change them, so InUse is
    // called after it and takes the values as accepted.
    if (D3DFECheckRenderingVariables(&Shell.Driver, &Shell.FullScreen, &Shell.DisplayMode,
                                     &Shell.ZBuffer, &Shell.ZBufferFormat, &Shell.BufferingMode,
                                     &Shell.Device, 0))
        Recreate(InUse());
}

// ---- Commands that change one rendering variable --------------------------
// Each makes a copy of the variable it changes (and of the Z-buffer format
// where the change starts it from the default), hands the copies and the
// shell's own variables for the rest to the check, and on acceptance releases
// and initialises with the accepted values. A refusal changes nothing.

int DefaultFormatFor(int driver, int device) {
    return DefaultZBufferFormat(driver, device, PrefSet(PREF_STENCIL) ? TRUE : FALSE);
}

void SwitchDriver(int driver) {
    int requestedDriver = driver;
    // The check gives a new driver its best device: the Z-buffer format
    // starts from that device's default.
    int format =
        DefaultFormatFor(driver, driver != Shell.Driver ? D3DFEBestDevice(driver) : Shell.Device);
    if (!D3DFECheckRenderingVariables(&requestedDriver, &Shell.FullScreen, &Shell.DisplayMode,
                                      &Shell.ZBuffer, &format, &Shell.BufferingMode, &Shell.Device,
                                      0))
        return;
    // Read after the check, which was given pointers to the shell's device and display mode and
    // may have fitted them to the new driver; the driver and the format come from the local copies
    // instead.
    Variables v = InUse();
    v.driver = requestedDriver;
    v.zformat = format;
    Recreate(v);
}

void SwitchDevice(int device) {
    int requestedDevice = device;
    // A format is an index into one device's list, so the present index could mean a different
    // format on the new device; the default is looked up for the device asked for.
    int format = DefaultFormatFor(Shell.Driver, device);
    if (!D3DFECheckRenderingVariables(&Shell.Driver, &Shell.FullScreen, &Shell.DisplayMode,
                                      &Shell.ZBuffer, &format, &Shell.BufferingMode,
                                      &requestedDevice, 0))
        return;
    Variables v = InUse();
    v.device = requestedDevice;
    v.zformat = format;
    Recreate(v);
}

void SwitchZBuffer() {
    int zbuffer = Shell.ZBuffer ? 0 : 1;
    int format = DefaultFormatFor(Shell.Driver, Shell.Device);
    if (!D3DFECheckRenderingVariables(&Shell.Driver, &Shell.FullScreen, &Shell.DisplayMode,
                                      &zbuffer, &format, &Shell.BufferingMode, &Shell.Device, 0))
        return;
    Variables v = InUse();
    v.zbuffer = zbuffer;
    v.zformat = format;
    Recreate(v);
}

void SwitchZBufferFormat(int format) {
    if (!D3DFECheckRenderingVariables(&Shell.Driver, &Shell.FullScreen, &Shell.DisplayMode,
                                      &Shell.ZBuffer, &Shell.ZBufferFormat, &Shell.BufferingMode,
                                      &Shell.Device, 0))
        return;
    Variables v = InUse();
    v.zformat = format;
    Recreate(v);
}

void SwitchBuffering(int mode) {
    int buffering = mode;
    if (!D3DFECheckRenderingVariables(&Shell.Driver, &Shell.FullScreen, &Shell.DisplayMode,
                                      &Shell.ZBuffer, &Shell.ZBufferFormat, &buffering,
                                      &Shell.Device, 0))
        return;
    Variables v = InUse();
    v.buffering = buffering;
    Recreate(v);
}

void SwitchFullScreen() {
    int fullScreen = Shell.FullScreen ? 0 : 1;
    if (!D3DFECheckRenderingVariables(&Shell.Driver, &fullScreen, &Shell.DisplayMode,
                                      &Shell.ZBuffer, &Shell.ZBufferFormat, &Shell.BufferingMode,
                                      &Shell.Device, 0))
        return;
    Variables v = InUse();
    v.fullScreen = fullScreen;
    Recreate(v);
}

// The last argument of the check is 1 here and 0 in the other switches. Whether the shell is in
// full screen is not asked: in a window the accepted mode goes to Recreate with the full-screen
// value as it stands.
void SwitchDisplayMode(int mode) {
    int displayMode = mode;
    if (!D3DFECheckRenderingVariables(&Shell.Driver, &Shell.FullScreen, &displayMode,
                                      &Shell.ZBuffer, &Shell.ZBufferFormat, &Shell.BufferingMode,
                                      &Shell.Device, 1))
        return;
    Variables v = InUse();
    v.displayMode = displayMode;
    Recreate(v);
}

// "WxHxB  Z  BB   N fps": the configuration and the frame rate.
void WriteInformationLine() {
    unsigned width = Shell.WindowWidth, height = Shell.WindowHeight, bits = Shell.GdiBitsPerPixel;
    const char* buffering = "";
    if (Shell.FullScreen) {
        if (DriverKnown() && Shell.DisplayMode >= 0 &&
            Shell.DisplayMode < Config.ModeCount[Shell.Driver]) {
            const DisplayModeInfo& mode = Config.Modes[Shell.Driver][Shell.DisplayMode];
            width = mode.Width;
            height = mode.Height;
            bits = mode.BitsPerPixel;
        }
        // In full screen, values other than 1 and 2 print as TB; in a window the field stays
        // empty. With the Z-buffer on, double buffering and 60 frames the line reads "640x480x16
        // Z  DB   60 fps".
        buffering = Shell.BufferingMode == 1 ? "SB" : Shell.BufferingMode == 2 ? "DB" : "TB";
    }
    ShellLog("%ux%ux%u  %s  %s   %d fps\n", width, height, bits, Shell.ZBuffer == 1 ? "Z" : " ",
             buffering, static_cast<int>(Shell.FramesPerSecond));
}

// The command table. Returns false for ids it does not know, which go to
// DefWindowProcA.
bool HandleCommand(int id) {
    const DWORD noMenu = PREF_NO_MENU;
    if (id == CMD_EXIT) {
        Shell.Busy = 1;
        ShutdownShell();
        return true;
    }
    if (id == CMD_SCREEN_CAPTURE) {
        OutputDebugStringA("Corvane : Screen capture occuring\n");
        D3DFEScreenCapture(Shell.CaptureDirectory);
        return true;
    }
    if (id == CMD_INFORMATION) {
        WriteInformationLine();
        return true;
    }
    // Each list owns a range of identifiers, and the index is the distance from its base. An
    // identifier in the range is reported as handled even when nothing is done with it: the driver
    // already in use, or one past the count, changes nothing and does not go to DefWindowProcA.
    if (id >= CMD_DRIVER_BASE && id < CMD_DRIVER_BASE + MAX_DRIVERS) {
        int driver = id - CMD_DRIVER_BASE;
        if (driver != Shell.Driver && driver < Config.DriverCount)
            SwitchDriver(driver);
        return true;
    }
    // Every device the Devices popup lists, ten at most, is selectable.
    if (id >= CMD_DEVICE_BASE && id < CMD_DEVICE_BASE + MAX_DEVICES) {
        int device = id - CMD_DEVICE_BASE;
        if (device != Shell.Device && DriverKnown() && device < Config.DeviceCount[Shell.Driver])
            SwitchDevice(device);
        return true;
    }
    if (id == CMD_VSYNC) {
        if (DriverKnown() && (Config.Drivers[Shell.Driver].HalCaps.dwCaps2 & DDCAPS2_FLIPNOVSYNC)) {
            // Needs no release: the flag is flipped and the menu mark follows.
            Shell.VSync = !Shell.VSync;
            D3DFEUpdateMenus();
        }
        return true;
    }
    if (id == CMD_ZBUFFER) {
        // Tested again here because a key can send the command when the item is not on the menu.
        if (!PrefSet(noMenu | PREF_FORCE_ZBUFFER_ON | PREF_FORCE_ZBUFFER_OFF))
            SwitchZBuffer();
        return true;
    }
    if (id >= CMD_ZBUFFER_FORMAT_BASE && id < CMD_ZBUFFER_FORMAT_BASE + MAX_ZBUFFER_FORMATS) {
        int format = id - CMD_ZBUFFER_FORMAT_BASE;
        // The range above is the same for all devices; this limits the index to the formats the
        // device in use really has.
        const bool known = DriverKnown() && Shell.Device >= 0 &&
                           Shell.Device < Config.DeviceCount[Shell.Driver] &&
                           format < Config.Devices[Shell.Driver][Shell.Device].ZBufferFormatCount;
        if (format != Shell.ZBufferFormat && known)
            SwitchZBufferFormat(format);
        return true;
    }
    if (id >= CMD_BUFFERING_BASE && id < CMD_BUFFERING_BASE + 3) {
        int mode = id - CMD_BUFFERING_BASE + 1;
        if (mode != Shell.BufferingMode)
            SwitchBuffering(mode);
        return true;
    }
    if (id == CMD_CLEAR) {
        if (!PrefSet(noMenu | PREF_FORCE_CLEAR_ON | PREF_FORCE_CLEAR_OFF)) {
            Shell.Clear = !Shell.Clear;
            D3DFEUpdateMenus();
        }
        return true;
    }
    if (id == CMD_FULLSCREEN) {
        if (!PrefSet(noMenu))
            SwitchFullScreen();
        return true;
    }
    if (id >= CMD_DISPLAY_MODE_BASE && id < CMD_DISPLAY_MODE_BASE + MAX_DISPLAY_MODES) {
        int mode = id - CMD_DISPLAY_MODE_BASE;
        if (DriverKnown() && mode < Config.ModeCount[Shell.Driver])
            SwitchDisplayMode(mode);
        return true;
    }
    return false;
}

// ---- The desktop's display mode -------------------------------------------

LRESULT HandleDisplayChange(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // While the program holds the full screen, a mode change is not the desktop's, so the shell's
    // record of the desktop is left alone.
    if (Shell.FullScreen && !Shell.Minimised)
        return DefWindowProcA(window, message, wParam, lParam);
    // D3DFEHandleWM_SIZE reads this on restoring: a change that arrives while a window is
    // minimised recreates nothing here, and the restore then does it.
    Shell.DisplayChanged = 1;
    Shell.ScreenWidth = LOWORD(lParam);
    Shell.ScreenHeight = HIWORD(lParam);
    Shell.GdiBitsPerPixel = static_cast<unsigned>(wParam);
    if (!Shell.FullScreen && Shell.GdiBitsPerPixel < 16) {
        Shell.Busy = 1;
        // With Ready at 0, WM_ACTIVATEAPP leaves Busy as it is, so after Cancel a switch back to
        // the program does not clear it.
        Shell.Ready = 0;
        std::snprintf(ShellText, sizeof(ShellText),
                      "This color depth (%u bpp) is not supported by any 3D device. Exiting "
                      "program.\n",
                      Shell.GdiBitsPerPixel);
        if (MessageBoxA(window, ShellText, Shell.Caption, MB_OKCANCEL | MB_ICONERROR) == IDOK) {
            Shell.RunFailed = 1;
            ShutdownShell();
        }
    } else if (!Shell.Minimised) {
        HRESULT level;
        // Blocks until DirectDraw can be used again, asking every two seconds. DDERR_WRONGMODE
        // ends the wait as well: it says that the mode differs from the one the surfaces were made
        // in, and the recreation below deals with that.
        while (Shell.DirectDraw != nullptr &&
               (level = Shell.DirectDraw->TestCooperativeLevel()) != DD_OK &&
               level != DDERR_WRONGMODE) {
            OutputDebugStringA("Corvane : Waiting for cooperative level\n");
            Sleep(2000);
        }
        OutputDebugStringA("Corvane : GDI Resolution has changed, recreating D3D\n");
        RecheckAndRecreate();
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// ---- The menu loop in full screen -----------------------------------------

// Whether the driver in use must leave exclusive mode for a menu to show.
bool MenuNeedsNormalLevel() {
    return DriverKnown() && Config.Drivers[Shell.Driver].CanRenderWindowed == 0 &&
           Shell.BufferingMode == 1;
}

void SetLevelForMenu(HWND window, DWORD level) {
    if (Shell.DirectDraw == nullptr)
        return;
    // Changing the level can resize the window; with the flag set, a WM_SIZE sent meanwhile is not
    // answered by recreating Direct3D. The flag is cleared before the result is tested, so a
    // failure does not leave it set.
    Shell.IgnoreSizeMessages = 1;
    HRESULT result = Shell.DirectDraw->SetCooperativeLevel(window, level);
    Shell.IgnoreSizeMessages = 0;
    if (FAILED(result))
        OutputDebugStringA(
            "Corvane *WARNING* : SetCooperativeLevel() failed in D3DFEWindowProc()\n");
}

void EnterMenuLoop(HWND window) {
    if (!Shell.FullScreen)
        return;
    if (MenuNeedsNormalLevel())
        SetLevelForMenu(window, DDSCL_NORMAL);
    ShowPauseScreen();
    // Freed from its clipping and shown, so that the mouse can reach the whole menu; ExitMenuLoop
    // asks for the clipping again and hides the cursor.
    ClipCursor(nullptr);
    SetCursorVisible(TRUE);
}

void ExitMenuLoop(HWND window) {
    if (!Shell.FullScreen)
        return;
    if (MenuNeedsNormalLevel())
        SetLevelForMenu(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN);
    Shell.ClipCursorPending = 1;
    SetCursorVisible(FALSE);
}

} // namespace

// ---- Resizing -------------------------------------------------------------

BOOL D3DFEHandleWM_SIZE(LRESULT* result, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (wParam == SIZE_MINIMIZED) {
        Shell.Minimised = 1;
        *result = DefWindowProcA(window, message, wParam, lParam);
        return TRUE;
    }
    // Stays true on the ways through that recreate nothing, so the failure report below is kept
    // for an initialisation that failed.
    bool initialised = true;
    if (Shell.Minimised) {
        *result = DefWindowProcA(window, message, wParam, lParam);
        Shell.Minimised = 0;
        // In the other cases the surfaces made before minimising are used on. A refused check
        // skips the release as well and is not treated as a failure.
        if (Shell.DisplayChanged || Shell.FullScreen || Shell.GdiBitsPerPixel == 8) {
            if (D3DFECheckRenderingVariables(&Shell.Driver, &Shell.FullScreen, &Shell.DisplayMode,
                                             &Shell.ZBuffer, &Shell.ZBufferFormat,
                                             &Shell.BufferingMode, &Shell.Device, 0)) {
                D3DFEReleaseAll();
                initialised = D3DFEInitialiseDirect3D(
                                  Shell.Driver, Shell.FullScreen, Shell.DisplayMode, Shell.ZBuffer,
                                  Shell.BufferingMode, Shell.Device, Shell.ZBufferFormat) != 0;
            }
        }
    } else if (Shell.FullScreen) {
        // The size belongs to the display mode here, so the stored window size is kept for the
        // return to a window.
        return TRUE;
    } else {
        // Two sizes are kept: lParam holds the client area, while GetWindowRect below gives the
        // outer rectangle, with borders and menu bar, and the position.
        Shell.WindowWidth = LOWORD(lParam);
        Shell.WindowHeight = HIWORD(lParam);
        RECT rect;
        GetWindowRect(window, &rect);
        Shell.WindowX = rect.left;
        Shell.WindowY = rect.top;
        Shell.WindowOuterWidth = rect.right - rect.left;
        Shell.WindowOuterHeight = rect.bottom - rect.top;
        // Cleared before the release, so that an activation message arriving meanwhile cannot
        // clear Busy.
        Shell.Ready = 0;
        D3DFEReleaseAll();
        initialised = D3DFEInitialiseDirect3D(Shell.Driver, Shell.FullScreen, Shell.DisplayMode,
                                              Shell.ZBuffer, Shell.BufferingMode, Shell.Device,
                                              Shell.ZBufferFormat) != 0;
    }
    if (!initialised) {
        OutputDebugStringA(
            "Corvane *ERROR* : D3DFEInitialiseDirect3D() failed in D3DFEHandleWM_SIZE().\n");
        MessageBoxA(window, "Failed to recreate Direct3D variables\n", Shell.Caption, MB_ICONERROR);
        Shell.RunFailed = 1;
        ShutdownShell();
    }
    return TRUE;
}

void ConstrainSizingRect(RECT* rect) {
    // Sizes and byte counts in 64 bits: the products of large sizes would
    // wrap round in 32 and let a size that cannot fit look small.
    auto clampWidth = [](int64_t w) {
        return w < Shell.MinWindowWidth
                   ? int64_t{Shell.MinWindowWidth}
                   : (w > Shell.MaxWindowWidth ? int64_t{Shell.MaxWindowWidth} : w);
    };
    auto clampHeight = [](int64_t h) {
        return h < Shell.MinWindowHeight
                   ? int64_t{Shell.MinWindowHeight}
                   : (h > Shell.MaxWindowHeight ? int64_t{Shell.MaxWindowHeight} : h);
    };
    // The outer rectangle less the borders gives the client size: 648 wide with a BorderWidth of 8
    // is 640. The edges are widened first, so a rectangle narrower than the borders gives a
    // negative number, which the clamp lifts to the minimum.
    int64_t w = clampWidth(int64_t{rect->right} - rect->left - Shell.BorderWidth);
    int64_t h = clampHeight(int64_t{rect->bottom} - rect->top - Shell.BorderHeight);
    if (DriverKnown()) {
        const DriverInfo& driver = Config.Drivers[Shell.Driver];
        const uint64_t bpp = Shell.GdiBitsPerPixel;
        uint64_t z = 0;
        if (Shell.Device >= 0 && Shell.Device < Config.DeviceCount[Shell.Driver]) {
            const DeviceInfo& device = Config.Devices[Shell.Driver][Shell.Device];
            if (Shell.ZBufferFormat >= 0 && Shell.ZBufferFormat < device.ZBufferFormatCount)
                z = device.ZBufferFormats[Shell.ZBufferFormat].dwZBufferBitDepth;
        }
        // Reads w and h by reference, so each test sees the size left by the shrink before it.
        auto bytes = [&](uint64_t bits) {
            return (bits * static_cast<uint64_t>(h) * static_cast<uint64_t>(w)) >> 3;
        };
        // Shrinks the larger side so that the area fits `memory` bytes at `bits` a pixel.
        auto shrink = [&](uint64_t memory, uint64_t bits) {
            if (bits == 0)
                return;
            // For example 1000x500 at 32 bits in 1000000 bytes: the width becomes 8000000 / (32 *
            // 500) = 500, and 500x500 at 4 bytes fills the memory exactly. The division rounds
            // down, so the new area does not exceed it.
            if (w > h)
                w = static_cast<int64_t>(memory * 8 / (bits * static_cast<uint64_t>(h)));
            else
                h = static_cast<int64_t>(memory * 8 / (bits * static_cast<uint64_t>(w)));
        };
        if (driver.SharedZBufferMemory) {
            // Frame and Z-buffer cover the same area, so in one memory they can be treated as a
            // single surface of z + bpp bits, such as 16 + 16 = 32.
            if (Shell.ZBuffer == 1) {
                if (bytes(z) + bytes(bpp) > driver.FreeVideoMemory)
                    shrink(driver.FreeVideoMemory, z + bpp);
            } else if (bytes(bpp) > driver.FreeVideoMemory) {
                shrink(driver.FreeVideoMemory, bpp);
            }
        } else {
            if (Shell.ZBuffer == 1 && bytes(z) > driver.FreeZBufferMemory)
                shrink(driver.FreeZBufferMemory, z);
            if (bytes(bpp) > driver.FreeVideoMemory)
                shrink(driver.FreeVideoMemory, bpp);
        }
    }
    // The minimum wins over memory.
    w = clampWidth(w);
    h = clampHeight(h);
    rect->right = static_cast<LONG>(rect->left + Shell.BorderWidth + w);
    rect->bottom = static_cast<LONG>(rect->top + Shell.BorderHeight + h);
}

LRESULT D3DFEWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // No result is taken from it, so the application can act on a message but not keep it from the
    // shell.
    AppWindowProc(window, message, wParam, lParam);

    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(Shell.AutoKillFired ? 555 : 0);
        return 0;

    case WM_MOVE:
        // A minimised window is parked off the screen, and that position must not replace the
        // stored one.
        if (!Shell.FullScreen && !Shell.Minimised && !Shell.IgnoreSizeMessages && !Shell.Busy) {
            RECT rect;
            if (GetWindowRect(window, &rect)) {
                Shell.WindowX = rect.left;
                Shell.WindowY = rect.top;
            }
        }
        return 0;

    case WM_SIZE:
        // Set while SetMenu or SetCooperativeLevel runs: the sizes those bring about are the
        // shell's own doing.
        if (!Shell.IgnoreSizeMessages) {
            // Busy covers the whole handling: a WM_MOVE sent meanwhile is ignored, and WM_PAINT
            // goes to PaintBusyWindow.
            Shell.Busy = 1;
            LRESULT result = 0;
            D3DFEHandleWM_SIZE(&result, window, message, wParam, lParam);
            Shell.Busy = 0;
        }
        return 0;

    case WM_PAINT:
        if (Shell.Busy)
            PaintBusyWindow(window);
        // Where nothing else has validated the window, DefWindowProcA does; a window left invalid
        // would be sent WM_PAINT again and again.
        return DefWindowProcA(window, message, wParam, lParam);

    case WM_QUIT:
        OutputDebugStringA("Corvane : Exiting...\n");
        return 0;

    case WM_ACTIVATEAPP:
        // Losing the activation sets Busy and gaining it clears it, but until Ready is set the
        // message changes nothing.
        if (Shell.Ready)
            Shell.Busy = wParam == 0 ? 1 : 0;
        return 0;

    case WM_DISPLAYCHANGE:
        return HandleDisplayChange(window, message, wParam, lParam);

    case WM_COMMAND:
        // The low word is the identifier; the high word, which tells a key from a menu choice, is
        // not looked at, so both do the same.
        if (HandleCommand(LOWORD(wParam)))
            return 0;
        return DefWindowProcA(window, message, wParam, lParam);

    case WM_SYSCOMMAND:
        // Windows uses the four low bits for itself: a close by mouse can arrive as 0xF063, and
        // the mask brings it back to SC_CLOSE, 0xF060.
        switch (wParam & 0xFFF0) {
        case SC_SCREENSAVE:
        case SC_MONITORPOWER:
            return 0; // no screen saver or monitor power-down while running
        case SC_MINIMIZE:
            // Set ahead of the WM_SIZE that DefWindowProcA brings about, so that a WM_MOVE sent
            // during minimising is already ignored.
            Shell.Minimised = 1;
            return DefWindowProcA(window, message, wParam, lParam);
        case SC_CLOSE:
            Shell.Busy = 1;
            ShutdownShell();
            return DefWindowProcA(window, message, wParam, lParam);
        default:
            return DefWindowProcA(window, message, wParam, lParam);
        }

    case WM_ENTERMENULOOP:
        EnterMenuLoop(window);
        return 0;

    case WM_EXITMENULOOP:
        ExitMenuLoop(window);
        return 0;

    case WM_SIZING:
        if (lParam != 0) {
            RECT* rect = reinterpret_cast<RECT*>(lParam);
            // Writing the present rectangle over the proposed one leaves the drag without effect;
            // WM_MOVING does the same in full screen.
            if (PrefSet(PREF_FIXED_WINDOW_SIZE) || Shell.FullScreen)
                GetWindowRect(window, rect);
            else
                ConstrainSizingRect(rect);
        }
        return 0;

    case WM_MOVING:
        if (Shell.FullScreen && lParam != 0)
            GetWindowRect(window, reinterpret_cast<RECT*>(lParam));
        return 0;

    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}
