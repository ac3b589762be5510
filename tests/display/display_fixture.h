// Shared set-up of the display tests: machines described in a few lines, a
// shell prepared as start-up prepares it up to the hardware inventory, and the
// debugger output and message boxes to look at.
#pragma once

#include "display/display.h"
#include "platform/ddraw/surface_impl.h"
#include "platform/machine/machine.h"
#include "platform/win32/control.h"
#include "platform/win32/win32.h"
#include "shell/shell.h"
#include "tests/support/fake_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace dtest {

constexpr uint32_t kMiB = 1u << 20;

// A Z-buffer format with the usual layout: stencil in the low bits, Z above.
// `bits` is the depth of the Z part, as machine files give it; the format's
// depth is that of the stored pixel (Z plus stencil), as the reader makes it.
inline machine::ZFormatDesc Z(uint32_t bits, uint32_t stencilBits = 0) {
    machine::ZFormatDesc z;
    z.flags = DDPF_ZBUFFER | (stencilBits != 0 ? DDPF_STENCILBUFFER : 0u);
    const uint32_t storage = bits == 16 ? 16u : 32u;
    z.zBufferBits = stencilBits != 0 ? storage : bits;
    z.stencilBits = stencilBits;
    z.stencilMask = (1u << stencilBits) - 1u;
    const uint32_t zWidth = storage - stencilBits < bits ? storage - stencilBits : bits;
    z.zMask = (zWidth >= 32 ? 0xFFFFFFFFu : ((1u << zWidth) - 1u)) << stencilBits;
    return z;
}

inline machine::DeviceDesc Device(machine::DeviceKind kind, const std::string& name,
                                  uint32_t renderDepths = DDBD_16 | DDBD_24 | DDBD_32) {
    machine::DeviceDesc d;
    d.name = name;
    d.description = name + " device";
    d.kind = kind;
    d.rasteriser = kind == machine::DeviceKind::Reference ? machine::Rasteriser::Reference
                                                          : machine::Rasteriser::Fast;
    d.renderDepths = renderDepths;
    d.devCaps = D3DDEVCAPS_FLOATTLVERTEX | D3DDEVCAPS_DRAWPRIMTLVERTEX;
    if (kind == machine::DeviceKind::HAL || kind == machine::DeviceKind::TnLHAL)
        d.devCaps |= D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_TEXTUREVIDEOMEMORY;
    if (kind == machine::DeviceKind::TnLHAL)
        d.devCaps |= D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    d.zFormats = {Z(16), Z(24), Z(24, 8)};
    d.zDepths = DDBD_16 | DDBD_24;
    machine::PixelFormatDesc rgb;
    rgb.flags = DDPF_RGB;
    rgb.bitCount = 16;
    rgb.rMask = 0xF800;
    rgb.gMask = 0x07E0;
    rgb.bMask = 0x001F;
    d.textureFormats = {rgb};
    return d;
}

inline std::vector<machine::ModeDesc> StandardModes() {
    return {{640, 480, 16}, {800, 600, 16}, {1024, 768, 16},
            {640, 480, 32}, {800, 600, 32}, {1024, 768, 32}};
}

inline std::vector<machine::DeviceDesc> StandardDevices() {
    return {Device(machine::DeviceKind::RGB, "RGB Emulation"),
            Device(machine::DeviceKind::HAL, "Direct3D HAL")};
}

inline machine::DriverDesc Driver(std::vector<machine::ModeDesc> modes = StandardModes(),
                                  std::vector<machine::DeviceDesc> devices = StandardDevices(),
                                  uint32_t videoMemory = 64 * kMiB) {
    machine::DriverDesc d;
    d.primary = true;
    d.name = "display";
    d.description = "Primary Display Driver";
    d.caps = DDCAPS_3D | DDCAPS_BLT | DDCAPS_CANCLIP;
    d.caps2 = DDCAPS2_CANRENDERWINDOWED | DDCAPS2_FLIPNOVSYNC;
    d.videoMemory = videoMemory;
    d.modes = std::move(modes);
    d.devices = std::move(devices);
    return d;
}

// A driver enumerated with a GUID (a secondary adapter or 3D accelerator).
inline machine::DriverDesc Secondary(uint32_t id,
                                     std::vector<machine::ModeDesc> modes = StandardModes(),
                                     std::vector<machine::DeviceDesc> devices = StandardDevices(),
                                     uint32_t videoMemory = 16 * kMiB) {
    machine::DriverDesc d = Driver(std::move(modes), std::move(devices), videoMemory);
    d.primary = false;
    d.guid = GUID{id, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    d.name = "accel" + std::to_string(id);
    d.description = "3D Accelerator " + std::to_string(id);
    return d;
}

inline machine::Machine MachineWith(std::vector<machine::DriverDesc> drivers, uint32_t width = 1024,
                                    uint32_t height = 768, uint32_t depth = 16) {
    machine::Machine m;
    m.desktopWidth = width;
    m.desktopHeight = height;
    m.desktopDepth = depth;
    m.drivers = std::move(drivers);
    return m;
}

inline machine::FaultDesc Fault(const char* operation, HRESULT result, int call = 0) {
    machine::FaultDesc f;
    f.operation = operation;
    f.call = call;
    f.result = result;
    return f;
}

LRESULT TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The seven rendering variables as a caller hands them to the check.
struct Request {
    int driver, fullScreen, mode, zbuffer, zformat, buffering, device;
};

class DisplayTest : public testing::Test {
  protected:
    void SetUp() override {
        testing::internal::CaptureStderr();
        unsetenv("VELDRANE_MSGBOX");
        win32::ResetState();
        ResetFakeApp();
        InitShellState();
        win32::CaptureDebugOutput(true);
        win32::TakeDebugOutput();
        log_.clear();
    }

    void TearDown() override {
        D3DFEReleaseAll();
        if (Shell.Window != nullptr)
            DestroyWindow(Shell.Window);
        Shell.Window = nullptr;
        win32::CaptureDebugOutput(false);
        unsetenv("VELDRANE_MSGBOX");
        machine::Set(machine::BuiltIn());
        win32::ResetState();
        testing::internal::GetCapturedStderr();
    }

    // Makes the machine current and prepares the shell as start-up does
    // before the inventory: desktop size and depth, window limits, the
    // window.
    void Use(const machine::Machine& m) {
        machine::Set(m);
        Shell.ScreenWidth = static_cast<unsigned>(GetSystemMetrics(SM_CXSCREEN));
        Shell.ScreenHeight = static_cast<unsigned>(GetSystemMetrics(SM_CYSCREEN));
        HDC screen = GetDC(nullptr);
        Shell.GdiBitsPerPixel = static_cast<unsigned>(GetDeviceCaps(screen, BITSPIXEL));
        ReleaseDC(nullptr, screen);
        if (Shell.MaxWindowWidth > Shell.ScreenWidth)
            Shell.MaxWindowWidth = Shell.ScreenWidth;
        if (Shell.MaxWindowHeight > Shell.ScreenHeight)
            Shell.MaxWindowHeight = Shell.ScreenHeight;
        Shell.WindowStyle = 0x80CE0000;
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = TestWindowProc;
        windowClass.lpszClassName = "DisplayTestClass";
        RegisterClassA(&windowClass);
        ComputeWindowRect();
        Shell.Window = CreateWindowExA(0, "DisplayTestClass", "Display test", Shell.WindowStyle,
                                       Shell.WindowX, Shell.WindowY, Shell.WindowOuterWidth,
                                       Shell.WindowOuterHeight, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(Shell.Window, nullptr);
        std::strcpy(Shell.Caption, "Display Test");
    }

    void TakeInventory() { ASSERT_EQ(1, D3DFEGetDirectDrawConfig()) << Log(); }

    // Start-up's rendering variables: a window on the driver, its default
    // mode and best device, no Z-buffer, double buffering.
    void StartVariables(int driver = 0) {
        Shell.Driver = driver;
        Shell.FullScreen = 0;
        Shell.DisplayMode = Config.DefaultMode[driver];
        Shell.ZBuffer = 0;
        Shell.ZBufferFormat = 0;
        Shell.BufferingMode = 2;
        Shell.Device = BestDevice(driver);
    }

    static int BestDevice(int driver) {
        int device = D3DFEFindDevice(driver, &IID_IDirect3DTnLHalDevice);
        if (device == -1)
            device = D3DFEFindDevice(driver, &IID_IDirect3DHALDevice);
        return device == -1 ? 0 : device;
    }

    // The configuration in use, as a request to change from.
    static Request InUse() {
        return Request{Shell.Driver,        Shell.FullScreen,    Shell.DisplayMode, Shell.ZBuffer,
                       Shell.ZBufferFormat, Shell.BufferingMode, Shell.Device};
    }

    static int Check(Request& r, int modeChosen = 0) {
        return D3DFECheckRenderingVariables(&r.driver, &r.fullScreen, &r.mode, &r.zbuffer,
                                            &r.zformat, &r.buffering, &r.device, modeChosen);
    }

    static int Initialise(const Request& r) {
        return D3DFEInitialiseDirect3D(r.driver, r.fullScreen, r.mode, r.zbuffer, r.buffering,
                                       r.device, r.zformat);
    }

    // The configuration the check accepted at start-up, initialised.
    void StartUp() {
        Request r = InUse();
        ASSERT_EQ(1, Check(r)) << Log();
        ASSERT_EQ(1, Initialise(r)) << Log();
    }

    // Everything written to the debugger output since the test began.
    const std::string& Log() {
        log_ += win32::TakeDebugOutput();
        return log_;
    }
    bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }
    int TimesLogged(const std::string& text) {
        const std::string& log = Log();
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }
    static const std::vector<win32::MessageBoxRecord>& Boxes() { return win32::MessageBoxes(); }

    // Free bytes of a driver's video memory as a fresh DirectDraw object sees
    // them (no margin).
    static DWORD FreeVideoMemory(int driver, DWORD caps = DDSCAPS_PRIMARYSURFACE) {
        IDirectDraw7* dd = nullptr;
        if (FAILED(DirectDrawCreateEx(Config.Drivers[driver].GuidPointer,
                                      reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr)))
            return 0;
        DDSCAPS2 query{};
        query.dwCaps = caps;
        DWORD free = 0;
        dd->GetAvailableVidMem(&query, nullptr, &free);
        dd->Release();
        return free;
    }

    static size_t LiveSurfaces() { return ddraw_internal::Surface::All().size(); }

    static void SetAnswers(const char* answers) { setenv("VELDRANE_MSGBOX", answers, 1); }

  private:
    std::string log_;
};

inline LRESULT TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace dtest
