// Creation and release of the DirectDraw and Direct3D objects for one
// accepted configuration: the driver's DirectDraw and Direct3D interfaces,
// cooperative level and display mode, the primary surface with its flipping
// chain (full screen) or a primary surface, an off-screen back buffer and a
// clipper (window), the optional Z-buffer, the device and its viewport; then
// the application's view. Release undoes all of it in reverse order.
#include "display/display.h"
#include "platform/win32/win32.h"
#include "shell/contract/callbacks.h"
#include "shell/contract/shell_state.h"
#include "texture/texture.h"

#include <cstdio>
#include <cstring>

namespace {

// Takes the pointer by reference so that the shell's own field becomes null. A second call then
// does nothing, which lets D3DFEReleaseAll run twice or after a partial initialisation.
template <typename T> void Release(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

void ErrorBox(const char* text) {
    MessageBoxA(Shell.Window, text, Shell.Caption, MB_ICONERROR);
}

// Separates the failures a user can cure with a smaller size or fewer buffers from the rest. A
// call that succeeds but yields a null pointer counts as the rest and gets the general message.
bool OutOfMemory(HRESULT result) {
    return result == DDERR_OUTOFVIDEOMEMORY || result == E_OUTOFMEMORY;
}

// DirectDraw rejects a description whose dwSize is not set. Clearing also removes the flags and
// sizes of an earlier use, which matters where one variable describes several surfaces in turn.
void ClearSurfaceDesc(DDSURFACEDESC2& desc) {
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(DDSURFACEDESC2);
}

// A call that makes the window system send size and move messages the window
// procedure must not act upon.
template <typename Call> auto Guarded(Call call) {
    // This is a plain flag and not a counter, so guarded calls must not be nested: the inner one
    // would clear it while the outer was still running. The result is kept in a variable so the
    // flag can drop before returning, which means the call must return a value.
    Shell.IgnoreSizeMessages = 1;
    auto result = call();
    Shell.IgnoreSizeMessages = 0;
    return result;
}

// Must pass before anything indexes Config with these numbers. The Z format counts only when a
// Z-buffer is wanted, so zbuffer 0 with zformat -1 is accepted.
bool VariablesValid(int driver, int displayMode, int zbuffer, int buffering, int device,
                    int zformat) {
    if (FindDisplayModeInfo(driver, displayMode) == nullptr ||
        FindDeviceInfo(driver, device) == nullptr)
        return false;
    // The value is the total number of surfaces, front one included: 1 single, 2 double and 3
    // triple buffering.
    if (buffering < 1 || buffering > 3)
        return false;
    if (zbuffer && (zformat < 0 || zformat >= MAX_ZBUFFER_FORMATS))
        return false;
    return true;
}

// --- The steps of D3DFEInitialiseDirect3D, in order ------------------------------
// Each returns false after writing its failure line and showing its box; what it
// made so far stays in the shell's record for D3DFEReleaseAll.

// 1. Remember the requested variables; nothing is ready until the end.
void AdoptVariables(int driver, int fullScreen, int displayMode, int zbuffer, int buffering,
                    int device, int zformat) {
    Shell.Driver = driver;
    Shell.FullScreen = fullScreen;
    Shell.DisplayMode = displayMode;
    Shell.ZBuffer = zbuffer;
    Shell.BufferingMode = buffering;
    Shell.Device = device;
    Shell.ZBufferFormat = zformat;
    // Here only FinishInitialisation turns these two round again, so an attempt that fails midway
    // leaves the shell busy and not ready.
    Shell.Busy = 1;
    Shell.Ready = 0;
}

// 2. The driver's DirectDraw object and its Direct3D interface.
bool CreateDirectDraw(DriverInfo& driver) {
    // Each interface is received in a local and stored in the shell only once it is known to be
    // good, so the shell's record never holds the outcome of a failed call. The later steps follow
    // the same pattern.
    IDirectDraw7* dd = nullptr;
    if (FAILED(DirectDrawCreateEx(&driver.Guid, reinterpret_cast<void**>(&dd), IID_IDirectDraw7,
                                  nullptr)) ||
        dd == nullptr) {
        SetCursorVisible(TRUE);
        OutputDebugStringA("Corvane *ERROR* : DirectDrawCreateEx() failed\n");
        ErrorBox("Failed to create DirectDraw object");
        return false;
    }
    // Stored before the Direct3D query, so that D3DFEReleaseAll can still free the DirectDraw
    // object if the query fails.
    Shell.DirectDraw = dd;

    IDirect3D7* d3d = nullptr;
    if (FAILED(Shell.DirectDraw->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d))) ||
        d3d == nullptr) {
        SetCursorVisible(TRUE);
        OutputDebugStringA("Corvane *ERROR* : QueryInterface() for IDirect3D7 failed\n");
        ErrorBox("Unable to get D3D7 interface from DirectDraw7\n");
        return false;
    }
    Shell.Direct3D = d3d;
    return true;
}

// 3. The menu bar, once the driver's free memory is known.
bool BuildMenus(DriverInfo& driver) {
    // Measured before this initialisation creates any surface, so the figures do not include its
    // own buffers. The menu hook runs afterwards and can rely on them.
    D3DFEMeasureFreeMemory(Shell.DirectDraw, &driver);
    // The hook is optional: with none installed the step succeeds, and only a hook that returns 0
    // stops the initialisation.
    if (MenuHooks.Build != nullptr && !MenuHooks.Build()) {
        SetCursorVisible(TRUE);
        OutputDebugStringA(
            "Corvane *ERROR* : D3DFEBuildMenus() failed in D3DFEInitialiseDirect3D\n");
        return false;
    }
    return true;
}

// 4a. Full screen: exclusive mode and the display mode.
bool EnterFullScreenMode(const DisplayModeInfo& mode) {
    // Exclusive mode has to come first, because DirectDraw lets only the exclusive owner change to
    // a full-screen display mode. Both calls are guarded since each may resize the window.
    HRESULT result = Guarded([] {
        return Shell.DirectDraw->SetCooperativeLevel(Shell.Window,
                                                     DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN);
    });
    if (FAILED(result)) {
        OutputDebugStringA(
            "Corvane *ERROR* : SetCooperativeLevel() (EXCLUSIVE | FULLSCREEN) failed.\n");
        SetCursorVisible(TRUE);
        ErrorBox("Failed to set Cooperative Level to FullScreen\nExiting program");
        return false;
    }

    result = Guarded([&mode] {
        // The zero refresh rate leaves the choice to the driver.
        return Shell.DirectDraw->SetDisplayMode(mode.Width, mode.Height, mode.BitsPerPixel, 0, 0);
    });
    if (FAILED(result)) {
        OutputDebugStringA("Corvane *ERROR* : SetDisplayMode() failed\n");
        char text[SHELL_TEXT_SIZE];
        std::snprintf(text, sizeof(text), "Unable to set display mode to %ux%ux%u\nExiting program",
                      mode.Width, mode.Height, mode.BitsPerPixel);
        ErrorBox(text);
        // The window still holds exclusive mode at this point; D3DFEReleaseAll returns it to
        // normal.
        return false;
    }
    return true;
}

// 4b. Full screen, single buffered: one primary surface the device draws on.
bool CreateSinglePrimary() {
    DDSURFACEDESC2 desc;
    ClearSurfaceDesc(desc);
    desc.dwFlags = DDSD_CAPS;
    // No size is given because a primary surface takes that of the display mode. DDSCAPS_3DDEVICE
    // is needed here since the device will draw on this surface directly. Shell.BackBuffer is left
    // untouched, and its being null is what later steers the Z-buffer and device to the primary.
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE;
    IDirectDrawSurface7* primary = nullptr;
    HRESULT result = Shell.DirectDraw->CreateSurface(&desc, &primary, nullptr);
    if (FAILED(result) || primary == nullptr) {
        SetCursorVisible(TRUE);
        ErrorBox(OutOfMemory(result)
                     ? "Not enough memory to create front buffer\nPlease restart the "
                       "program with a lower resolution"
                     : "Failed to create primary surface");
        OutputDebugStringA("Corvane *ERROR* : CreateSurface() failed (Primary surface)\n");
        return false;
    }
    Shell.PrimarySurface = primary;
    ClearSurfaceDesc(desc);
    // The description itself is not used afterwards; the call only confirms that the new surface
    // can be queried.
    if (FAILED(Shell.PrimarySurface->GetSurfaceDesc(&desc))) {
        SetCursorVisible(TRUE);
        OutputDebugStringA("Corvane *ERROR* : GetSurfaceDesc() failed (Primary surface).\n");
        ErrorBox("Unable to get front buffer surface description\nExiting program");
        return false;
    }
    return true;
}

// 4c. Full screen, double or triple buffered: a flipping chain and its back
// buffer.
bool CreateFlippingChain(int buffering) {
    DDSURFACEDESC2 desc;
    ClearSurfaceDesc(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    // The front surface is not counted as a back buffer, so double buffering (2) asks for 1 and
    // triple buffering (3) asks for 2.
    desc.dwBackBufferCount = static_cast<DWORD>(buffering - 1);
    desc.ddsCaps.dwCaps =
        DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    IDirectDrawSurface7* primary = nullptr;
    HRESULT result = Shell.DirectDraw->CreateSurface(&desc, &primary, nullptr);
    if (FAILED(result) || primary == nullptr) {
        SetCursorVisible(TRUE);
        ErrorBox(OutOfMemory(result)
                     ? "Not enough memory to create surfaces\nPlease restart the program "
                       "with a lower resolution or with a lower Buffering mode"
                     : "Failed to create surface");
        OutputDebugStringA("Corvane *ERROR* : CreateSurface() failed (Primary surface).\n");
        return false;
    }
    // Stored before the back buffer is looked up, so a failure there still leaves the chain for
    // D3DFEReleaseAll to free.
    Shell.PrimarySurface = primary;

    DDSCAPS2 caps;
    std::memset(&caps, 0, sizeof(caps));
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    IDirectDrawSurface7* back = nullptr;
    // The back buffer was made together with the primary and is only looked up here. The lookup
    // adds a reference, which is why D3DFEReleaseAll releases it separately.
    if (FAILED(Shell.PrimarySurface->GetAttachedSurface(&caps, &back)) || back == nullptr) {
        SetCursorVisible(TRUE);
        OutputDebugStringA("Corvane *ERROR* : GetAttachedSurface() failed (Primary surface) \n");
        ErrorBox("Unable to retrieve variable to back buffer");
        return false;
    }
    Shell.BackBuffer = back;
    ClearSurfaceDesc(desc);
    if (FAILED(Shell.BackBuffer->GetSurfaceDesc(&desc))) {
        SetCursorVisible(TRUE);
        OutputDebugStringA("Corvane *ERROR* : GetSurfaceDesc() failed (Back buffer).\n");
        ErrorBox("Unable to get back buffer surface description");
        return false;
    }
    return true;
}

// 5. Window: normal mode, the window placed, a primary surface, an off-screen
// back buffer and a clipper.
bool CreateWindowSurfaces() {
    DDSURFACEDESC2 desc;
    HRESULT result =
        Guarded([] { return Shell.DirectDraw->SetCooperativeLevel(Shell.Window, DDSCL_NORMAL); });
    if (FAILED(result)) {
        OutputDebugStringA("Corvane *ERROR* : SetCooperativeLevel() (NORMAL) failed.\n");
        ErrorBox("Unable to set Cooperative Level to Normal for Window mode\nExiting program");
        return false;
    }

    // The outer size includes the frame and menu, while the back buffer below uses WindowWidth and
    // WindowHeight. SWP_NOZORDER makes the null insert-after handle irrelevant. The lambda returns
    // the result only because Guarded needs a value.
    Guarded([] {
        return SetWindowPos(Shell.Window, nullptr, Shell.WindowX, Shell.WindowY,
                            Shell.WindowOuterWidth, Shell.WindowOuterHeight,
                            SWP_NOZORDER | SWP_SHOWWINDOW);
    });

    ClearSurfaceDesc(desc);
    desc.dwFlags = DDSD_CAPS;
    // In a window the primary is the whole desktop, so it is not asked to serve as a 3D target;
    // the device draws on the off-screen surface instead.
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7* primary = nullptr;
    result = Shell.DirectDraw->CreateSurface(&desc, &primary, nullptr);
    if (FAILED(result) || primary == nullptr) {
        ErrorBox(OutOfMemory(result) ? "Not enough memory to create primary surface\nPlease "
                                       "restart the program with a lower window size"
                                     : "Failed to create primary surface for Window "
                                       "mode\nExiting program");
        OutputDebugStringA("Corvane *ERROR* : CreateSurface() failed (Primary surface).\n");
        return false;
    }
    Shell.PrimarySurface = primary;

    ClearSurfaceDesc(desc);
    // No pixel format is given, so the back buffer takes the desktop's. That is why the desktop's
    // colour depth decides whether a device can work in a window.
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = Shell.WindowWidth;
    desc.dwHeight = Shell.WindowHeight;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    IDirectDrawSurface7* back = nullptr;
    result = Shell.DirectDraw->CreateSurface(&desc, &back, nullptr);
    if (FAILED(result) || back == nullptr) {
        ErrorBox(OutOfMemory(result) ? "Not enough memory to create back buffer\nPlease "
                                       "restart the program with a lower window size"
                                     : "Failed to create back buffer in Window "
                                       "mode\nExiting program");
        OutputDebugStringA("Corvane *ERROR* : CreateSurface() failed (Back buffer).\n");
        return false;
    }
    Shell.BackBuffer = back;

    IDirectDrawClipper* clipper = nullptr;
    if (FAILED(Shell.DirectDraw->CreateClipper(0, &clipper, nullptr)) || clipper == nullptr) {
        OutputDebugStringA("Corvane *ERROR* : CreateClipper() failed.\n");
        ErrorBox("Failed to create Clipper\nExiting program");
        return false;
    }
    Shell.Clipper = clipper;
    // Tying the clipper to the window makes it follow the visible region as the window is moved or
    // covered. Without it, copies to the primary could paint over other windows.
    if (FAILED(Shell.Clipper->SetHWnd(0, Shell.Window))) {
        OutputDebugStringA("Corvane *ERROR* : SetHWnd() failed.\n");
        ErrorBox("Failed to set window handle for clipping\nExiting program");
        return false;
    }
    Shell.PrimarySurface->SetClipper(Shell.Clipper);
    return true;
}

// 6. The Z-buffer, attached to the surface the device draws on.
bool CreateZBuffer(const DeviceInfo& device, int zformat, unsigned width, unsigned height,
                   IDirectDrawSurface7* target) {
    DDSURFACEDESC2 desc;
    ClearSurfaceDesc(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    // The Z-buffer must match the size of its target, so the caller passes the mode's size in full
    // screen and the window's otherwise.
    desc.dwWidth = width;
    desc.dwHeight = height;
    desc.ddpfPixelFormat = device.ZBufferFormats[zformat];
    // A hardware device needs its depth values in video memory, while a software device reads them
    // with the processor and so gets system memory.
    desc.ddsCaps.dwCaps =
        DDSCAPS_ZBUFFER | (device.Hardware ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
    IDirectDrawSurface7* zbuffer = nullptr;
    HRESULT result = Shell.DirectDraw->CreateSurface(&desc, &zbuffer, nullptr);
    if (FAILED(result) || zbuffer == nullptr) {
        SetCursorVisible(TRUE);
        if (OutOfMemory(result)) {
            OutputDebugStringA("Corvane *ERROR* : Not enough memory to create Z-Buffer.\n");
            ErrorBox("Not enough memory to create Z-Buffer surface\nExiting program");
        } else {
            OutputDebugStringA("Corvane *ERROR* : CreateSurface() failed (Z-Buffer).\n");
            ErrorBox("Failed to create Z-Buffer\nExiting program");
        }
        return false;
    }
    // Recorded before attaching, so that a failed attachment still leaves the surface for
    // D3DFEReleaseAll.
    Shell.ZBufferSurface = zbuffer;

    if (FAILED(target->AddAttachedSurface(Shell.ZBufferSurface))) {
        SetCursorVisible(TRUE);
        // A null back buffer means the target was the primary, so this test picks the message that
        // names the right surface.
        if (Shell.BackBuffer != nullptr) {
            OutputDebugStringA(
                "Corvane *ERROR* : AddAttachedSurface() failed (Z-Buffer to Back buffer).\n");
            ErrorBox("Failed to attach Z-Buffer to back buffer\nExiting program");
        } else {
            OutputDebugStringA("Corvane *ERROR* : AddAttachedSurface() failed (Z-Buffer to "
                               "Primary surface).\n");
            ErrorBox("Failed to attach Z-Buffer to primary buffer\nExiting program");
        }
        return false;
    }
    return true;
}

// 7. The device on that surface.
bool CreateDevice(const DeviceInfo& device, IDirectDrawSurface7* target) {
    IDirect3DDevice7* d3dDevice = nullptr;
    // The target must have been created with DDSCAPS_3DDEVICE, and any Z-buffer must already be
    // attached, because the device takes up its depth surface when it is created.
    if (FAILED(Shell.Direct3D->CreateDevice(device.Desc.deviceGUID, target, &d3dDevice)) ||
        d3dDevice == nullptr) {
        SetCursorVisible(TRUE);
        if (Shell.BackBuffer != nullptr)
            OutputDebugStringA(
                "Corvane *ERROR* : CreateDevice() failed (D3D Device to Back buffer).\n");
        else
            OutputDebugStringA(
                "Corvane *ERROR* : CreateDevice() failed (D3D Device to primary surface) .\n");
        ErrorBox("Unable to create D3D device 3\nExiting program");
        return false;
    }
    Shell.D3DDevice = d3dDevice;
    return true;
}

// 8. The viewport: the whole surface, depths 0 to 1.
bool SetFullViewport(unsigned width, unsigned height) {
    // A new device has no usable viewport, so this has to come before the application's view draws
    // anything. A 640 x 480 target gives x from 0 to 639 and y from 0 to 479.
    D3DVIEWPORT7 viewport;
    viewport.dwX = 0;
    viewport.dwY = 0;
    viewport.dwWidth = width;
    viewport.dwHeight = height;
    viewport.dvMinZ = 0.0f;
    viewport.dvMaxZ = 1.0f;
    if (FAILED(Shell.D3DDevice->SetViewport(&viewport))) {
        SetCursorVisible(TRUE);
        OutputDebugStringA("Corvane *ERROR* : SetViewport() failed.\n");
        ErrorBox("Failed to set viewport\nExiting program");
        return false;
    }
    return true;
}

// 9. The application's view.
bool InitialiseView(unsigned width, unsigned height) {
    if (!InitView(Shell.DirectDraw, Shell.Direct3D, Shell.D3DDevice, static_cast<int>(width),
                  static_cast<int>(height))) {
        // With this preference the failure is still returned, but without the debug line or the
        // box.
        if (Shell.PreferenceFlags & PREF_SILENT_FAILURE)
            return false;
        SetCursorVisible(TRUE);
        OutputDebugStringA("Corvane *ERROR* : InitView() failed.\n");
        ErrorBox("The InitView() function has failed\nExiting program");
        return false;
    }
    return true;
}

// 10. The cursor confined in full screen, the menus marked, ready to render.
void FinishInitialisation(int fullScreen) {
    // The confinement is system-wide and outlasts a change of mode, so the window branch has to
    // lift it explicitly.
    if (fullScreen) {
        RECT client;
        ClientRectOnScreen(&client);
        ClipCursor(&client);
    } else {
        ClipCursor(nullptr);
    }

    // Tells D3DFEReleaseAll that there is a view to destroy. It is set only after InitView has
    // succeeded, so DestroyView is not called for a view that failed to start.
    Shell.ViewInitialised = 1;
    if (MenuHooks.Update != nullptr)
        MenuHooks.Update();

    Shell.Busy = 0;
    Shell.DisplayChanged = 0;
    // Set last, once everything a frame needs is in place.
    Shell.Ready = 1;
}

} // namespace

// Returns 1 when ready to render and 0 on failure. It neither frees earlier objects nor cleans up
// after a failed step, so D3DFEReleaseAll must run before another attempt. Otherwise the shell's
// pointers would be overwritten and lost, and an old back buffer would be taken for the target of
// a single-buffered mode.
int D3DFEInitialiseDirect3D(int Driver, int FullScreen, int DisplayMode, int ZBuffer,
                            int BufferingMode, int Device, int ZBufferFormat) {
    OutputDebugStringA("*******************************\n");
    OutputDebugStringA("** Corvane Initialising D3D **\n");
    OutputDebugStringA("*******************************\n");

    AdoptVariables(Driver, FullScreen, DisplayMode, ZBuffer, BufferingMode, Device, ZBufferFormat);
    if (!VariablesValid(Driver, DisplayMode, ZBuffer, BufferingMode, Device, ZBufferFormat)) {
        SetCursorVisible(TRUE);
        OutputDebugStringA("Corvane *ERROR* : The rendering variables do not name an enumerated "
                           "driver, display mode and device.\n");
        return 0;
    }
    // These references are taken only after validation, since the indexes could otherwise lie
    // outside the tables. The driver entry is not const because the memory measurement is given a
    // pointer to it.
    DriverInfo& driver = Config.Drivers[Driver];
    const DeviceInfo& device = Config.Devices[Driver][Device];
    const DisplayModeInfo& mode = Config.Modes[Driver][DisplayMode];

    if (!CreateDirectDraw(driver) || !BuildMenus(driver))
        return 0;

    // The window's size is the starting value and full screen replaces it. With an 800 x 600
    // window and a 640 x 480 mode, full screen makes the Z-buffer and viewport 640 x 480.
    unsigned width = Shell.WindowWidth;
    unsigned height = Shell.WindowHeight;
    if (FullScreen) {
        width = mode.Width;
        height = mode.Height;
        if (!EnterFullScreenMode(mode))
            return 0;
        if (!(BufferingMode == 1 ? CreateSinglePrimary() : CreateFlippingChain(BufferingMode)))
            return 0;
        // Hidden only once the surfaces exist; a later step that fails shows the cursor again
        // before its box.
        SetCursorVisible(FALSE);
    } else {
        if (!CreateWindowSurfaces())
            return 0;
        SetCursorVisible(TRUE);
    }

    // Drawing goes to the back buffer when there is one, and to the primary only in
    // single-buffered full screen. D3DFEReleaseAll repeats this choice to find where the Z-buffer
    // is attached.
    IDirectDrawSurface7* target =
        Shell.BackBuffer != nullptr ? Shell.BackBuffer : Shell.PrimarySurface;
    if (ZBuffer && !CreateZBuffer(device, ZBufferFormat, width, height, target))
        return 0;
    // The order is fixed: the viewport is set on the device, and the view receives a device that
    // is ready to draw. The first failure stops the chain.
    if (!CreateDevice(device, target) || !SetFullViewport(width, height) ||
        !InitialiseView(width, height))
        return 0;

    FinishInitialisation(FullScreen);
    return 1;
}

// Each object is tested before use, so this works from whatever stage an initialisation reached,
// and a repeated call finds nothing left to free. The window must still exist, because the
// cooperative level is set on it.
void D3DFEReleaseAll() {
    // Cleared first, so the shell is not marked ready while its surfaces are disappearing.
    Shell.Ready = 0;

    // Textures and the application's view go while the device they were made for still exists.
    D3DFEReleaseTextures();

    if (Shell.ViewInitialised) {
        DestroyView();
        Shell.ViewInitialised = 0;
    }

    // The device holds references to its target and Z-buffer, so it goes before them.
    Release(Shell.D3DDevice);

    if (Shell.ZBufferSurface != nullptr) {
        if (Shell.BackBuffer != nullptr) {
            // Detaching drops the target's reference to the Z-buffer. A failure is only reported,
            // and the shell's own reference is released below regardless.
            if (FAILED(Shell.BackBuffer->DeleteAttachedSurface(0, Shell.ZBufferSurface)))
                OutputDebugStringA("Corvane *WARNING* : Failed to delete Z-Buffer surface from "
                                   "back buffer in D3DFEReleaseAll()\n");
        } else if (Shell.PrimarySurface != nullptr) {
            if (FAILED(Shell.PrimarySurface->DeleteAttachedSurface(0, Shell.ZBufferSurface)))
                OutputDebugStringA("Corvane *WARNING* : Failed to delete Z-Buffer surface from "
                                   "primary surface in D3DFEReleaseAll()\n");
        }
        Release(Shell.ZBufferSurface);
    }

    if (Shell.Clipper != nullptr) {
        // The primary keeps a reference to its clipper, so it is detached first to let the release
        // below free the clipper.
        if (Shell.PrimarySurface != nullptr)
            Shell.PrimarySurface->SetClipper(nullptr);
        Release(Shell.Clipper);
    }

    // In a flipping chain this returns the reference gained by the lookup, and the primary's
    // release then frees the whole chain. In a window the two are separate surfaces.
    Release(Shell.BackBuffer);
    Release(Shell.PrimarySurface);

    // Leaves exclusive mode, if it was entered, while the DirectDraw object still exists to do so.
    if (Shell.DirectDraw != nullptr)
        Shell.DirectDraw->SetCooperativeLevel(Shell.Window, DDSCL_NORMAL);

    // The Direct3D interface was obtained from the DirectDraw object, so it is given up first.
    Release(Shell.Direct3D);
    Release(Shell.DirectDraw);

    if (MenuHooks.Detach != nullptr)
        MenuHooks.Detach();
}

// Busy is set and stays set, since nothing is to be drawn again. The timer is stopped before the
// objects go, so that it no longer fires during the teardown, and the window is destroyed last
// because both the timer and the release still need its handle.
void ShutdownShell() {
    Shell.Busy = 1;
    Shell.Ready = 0;
    KillTimer(Shell.Window, FRAME_RATE_TIMER_ID);
    D3DFEReleaseAll();
    DestroyWindow(Shell.Window);
}
