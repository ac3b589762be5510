// Start-up, the message loop and the end of the program.
#include "platform/win32/win32.h"
#include "shell/shell.h"
#include "texture/texture.h"

#include <cstdio>
#include <cstring>

namespace {

// Runs a DirectX program from start to exit status. WinMain resets the shared Shell state, then
// takes numbered steps that check the system, create the window, take the hardware inventory, set
// up the application, settle the rendering variables and start Direct3D, before polling for
// messages and drawing frames. The steps pass data to one another through the globals Shell and
// Config, so their order matters: each reads fields that earlier ones filled. A step that fails
// sets Shell.RunFailed and shows a message box, and WinMain then returns 0. ExitStatus later turns
// that flag into a non-zero status.
const char* const END_OF_PROGRAM = "Corvane : End of program\n";

// A failure before the application is set up: box without owner, no
// ExitApplication.
void FailBeforeSetup(const char* logLine, const char* boxText) {
    // WinMain returns 0 after such a failure, so this flag is what lets ExitStatus report 1.
    Shell.RunFailed = 1;
    OutputDebugStringA(logLine);
    MessageBoxA(nullptr, boxText, Shell.Caption, MB_ICONERROR);
    OutputDebugStringA(END_OF_PROGRAM);
}

} // namespace

// Puts the shell state into its start-up condition. It must run before anything else writes to
// Shell, because the memset wipes the whole structure; WinMain stores the instance handle only
// afterwards. Fields not named below, such as RunFailed and CaptureWritten, start at zero through
// that memset.
void InitShellState() {
    std::memset(&Shell, 0, sizeof(Shell));
    Shell.Busy = 1;
    Shell.Ready = 0;
    Shell.Minimised = 0;
    Shell.IgnoreSizeMessages = 1;
    Shell.WindowSizeSet = 0;
    Shell.Clear = 0;
    Shell.VSync = 1;
    Shell.NoZClear = 0;
    Shell.DisplayChanged = 0;
    Shell.ViewInitialised = 0;
    Shell.AutoKill = 0;
    Shell.AutoKillFired = 0;
    Shell.AutoKillFrames = 20;
    Shell.ClipCursorPending = 0;
    Shell.PreferredZDepth = 0;
    Shell.PreferredStencilDepth = 0;
    Shell.FramesPerSecond = 0;
    Shell.FramesSinceTick = 0;
    Shell.FrameCount = 0;
    // -1 means that no frame capture was asked for; ExitStatus relies on it, since frame 0 would
    // count as a request.
    Shell.CaptureFrame = -1;
    Shell.SettingValue = -1;
    Shell.ClearColor = 0x00969696;
    std::strcpy(Shell.Caption, "Corvane");
    Shell.CaptureDirectory[0] = '\0';
    std::strcpy(Shell.PausedMessage, "Loading");
    Shell.WindowStyle = 0;
    Shell.WindowWidth = 640;
    Shell.WindowHeight = 480;
    Shell.MinWindowWidth = 128;
    Shell.MinWindowHeight = 128;
    // Upper limits only: CreateMainWindow lowers them to the screen size on smaller desktops.
    Shell.MaxWindowWidth = 1024;
    Shell.MaxWindowHeight = 768;
    // Driver, mode, device and Z format stay at -1 until TakeInventory replaces them with real
    // choices.
    Shell.Driver = -1;
    Shell.DisplayMode = -1;
    Shell.Device = -1;
    Shell.ZBufferFormat = -1;
    Shell.FullScreen = 0;
    Shell.ZBuffer = 0;
    Shell.BufferingMode = 2;
    Shell.PreferenceFlags = 0;
    Shell.TextureCount = 0;
    ResetCursorVisibility();
    // MenuHooks is an object of its own, so the memset of Shell does not reach it and it has to be
    // set here.
    MenuHooks = {D3DFEBuildMenus, D3DFEUpdateMenus, D3DFEDetachMenus};
    ResetRememberedScreenMode();
    ResetFrameRateMeasure();
}

// Tells whether the system is at least the given version, comparing major, then minor, then
// service pack, and stopping at the first difference. Against 4.10, a 5.0 system passes on the
// major number alone although its minor is lower, while 4.0 fails on the minor. A failed version
// or registry query counts as "not recent enough".
BOOL CheckOSVersion(unsigned major, unsigned minor, unsigned servicePack) {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof(info));
    // GetVersionExA identifies the structure's layout by this size and fails if it is not set.
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExA(&info))
        return FALSE;
    if (info.dwMajorVersion > major)
        return TRUE;
    if (info.dwMajorVersion < major)
        return FALSE;
    if (info.dwMinorVersion > minor)
        return TRUE;
    if (info.dwMinorVersion < minor)
        return FALSE;
    // Reached only when major and minor are both equal. The start-up check passes service pack 0
    // and so never gets as far as the registry.
    if (servicePack == 0 || info.dwPlatformId != VER_PLATFORM_WIN32_NT)
        return TRUE;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Windows", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return FALSE;
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = 0;
    LONG result =
        RegQueryValueExA(key, "CSDVersion", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // Closed before the result is examined, so both outcomes release the key.
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || size != sizeof(value))
        return FALSE;
    return (value & 0xFFFF) >= servicePack ? TRUE : FALSE;
}

// Returns the index of the device's first Z-buffer format whose stencil flag agrees with
// withStencil. With formats 16-bit, then 24-bit plus stencil, it gives 0 without stencil and 1
// with it. An unknown device or no agreeing format also gives 0, so callers cannot tell that
// fallback from a real match on the first format.
int DefaultZBufferFormat(int driver, int device, BOOL withStencil) {
    const DeviceInfo* found = FindDeviceInfo(driver, device);
    if (found == nullptr)
        return 0;
    const DeviceInfo& info = *found;
    for (int i = 0; i < info.ZBufferFormatCount && i < MAX_ZBUFFER_FORMATS; ++i) {
        bool hasStencil = (info.ZBufferFormats[i].dwFlags & DDPF_STENCILBUFFER) != 0;
        if (hasStencil == (withStencil != 0))
            return i;
    }
    return 0;
}

namespace {

// Refines the Z-buffer format from the depths asked for on the command line:
// the last matching format of the device wins.
void ApplyPreferredZDepth() {
    // Zero means no depth was asked for. Here, and when nothing matches, the format already chosen
    // by DefaultZBufferFormat stays in place.
    if (Shell.PreferredZDepth == 0)
        return;
    const DeviceInfo* device = FindDeviceInfo(Shell.Driver, Shell.Device);
    if (device == nullptr)
        return;
    const DeviceInfo& info = *device;
    for (int i = 0; i < info.ZBufferFormatCount && i < MAX_ZBUFFER_FORMATS; ++i) {
        const DDPIXELFORMAT& format = info.ZBufferFormats[i];
        if (Shell.PreferredStencilDepth != 0) {
            // Depths are counted from the masks, not taken from the stored pixel size: a Z mask of
            // 0xFFFFFF00 counts as 24 bits even though the pixel takes 32.
            if ((format.dwFlags & DDPF_STENCILBUFFER) &&
                CountBits(format.dwZBitMask) == Shell.PreferredZDepth &&
                CountBits(format.dwStencilBitMask) == Shell.PreferredStencilDepth)
                Shell.ZBufferFormat = i;
        } else if (CountBits(format.dwZBitMask) == Shell.PreferredZDepth) {
            Shell.ZBufferFormat = i;
        }
    }
}

// --- The steps of WinMain, in order -----------------------------------------------
// A step that can end the run returns false after its failure exit.

// 1. The system and the desktop's colour depth; the window class.
bool CheckSystemAndRegisterClass(HINSTANCE instance, HINSTANCE previousInstance) {
    // The start-up check asks for the system the message names (version 4.10).
    if (!CheckOSVersion(4, 10, 0)) {
        FailBeforeSetup(
            "Corvane *ERROR* : Windows 98 minimum is required to run Corvane for DirectX 7.\n",
            "Windows 98 minimum is required to run Corvane for DirectX 7.");
        return false;
    }

    // Win32 passes a null previous instance, so the class is registered in each run.
    // CreateMainWindow looks it up by the same name, "CorvaneClass".
    if (previousInstance == nullptr) {
        WNDCLASSA windowClass;
        std::memset(&windowClass, 0, sizeof(windowClass));
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = D3DFEWindowProc;
        windowClass.cbClsExtra = 0;
        windowClass.cbWndExtra = 0;
        windowClass.hInstance = instance;
        windowClass.hIcon = nullptr;
        windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        // Without a background brush Windows does not erase the client area itself, which leaves
        // its contents to the window procedure and the renderer.
        windowClass.hbrBackground = nullptr;
        windowClass.lpszMenuName = nullptr;
        windowClass.lpszClassName = "CorvaneClass";
        RegisterClassA(&windowClass);
    }

    Shell.WindowStyle = 0x80CE0000;
    Shell.ScreenWidth = static_cast<unsigned>(GetSystemMetrics(SM_CXSCREEN));
    Shell.ScreenHeight = static_cast<unsigned>(GetSystemMetrics(SM_CYSCREEN));
    HDC screen = GetDC(nullptr);
    Shell.GdiBitsPerPixel = static_cast<unsigned>(GetDeviceCaps(screen, BITSPIXEL));
    ReleaseDC(nullptr, screen);

    // A 16-bit desktop is accepted and an 8-bit one refused. This comes before the window exists,
    // so nothing has to be torn down.
    if (Shell.GdiBitsPerPixel < 16) {
        std::snprintf(ShellText, sizeof(ShellText),
                      "Can not run program with a color depth of %u\nColor depth must be at "
                      "least 16 bpp",
                      Shell.GdiBitsPerPixel);
        char text[SHELL_TEXT_SIZE];
        // Copies a full SHELL_TEXT_SIZE bytes, so ShellText must not be smaller than that. The box
        // then shows a local copy that does not depend on the shared buffer.
        std::memcpy(text, ShellText, sizeof(text));
        FailBeforeSetup("Corvane *ERROR* : Color depth is lower than 16 bpp.\n", text);
        return false;
    }
    return true;
}

// 2. The window's size for the screen, and the window itself (not yet shown).
bool CreateMainWindow(HINSTANCE instance) {
    // The limits are lowered first because the window size is clamped against them below.
    if (Shell.MaxWindowWidth > Shell.ScreenWidth)
        Shell.MaxWindowWidth = Shell.ScreenWidth;
    if (Shell.MaxWindowHeight > Shell.ScreenHeight)
        Shell.MaxWindowHeight = Shell.ScreenHeight;
    // The two tests build on each other: a 640-wide screen gets 512 x 384, and a narrower one
    // passes both tests and ends with 320 x 240. From 800 upwards the 640 x 480 default stays.
    if (Shell.ScreenWidth < 800) {
        Shell.WindowWidth = 512;
        Shell.WindowHeight = 384;
    }
    if (Shell.ScreenWidth < 640) {
        Shell.WindowWidth = 320;
        Shell.WindowHeight = 240;
    }
    if (Shell.WindowWidth > Shell.MaxWindowWidth)
        Shell.WindowWidth = Shell.MaxWindowWidth;
    if (Shell.WindowHeight > Shell.MaxWindowHeight)
        Shell.WindowHeight = Shell.MaxWindowHeight;

    // Must come before the creation call, which takes its position and outer size from Shell.
    ComputeWindowRect();
    Shell.Window = CreateWindowExA(0, "CorvaneClass", Shell.Caption, Shell.WindowStyle,
                                   Shell.WindowX, Shell.WindowY, Shell.WindowOuterWidth,
                                   Shell.WindowOuterHeight, nullptr, nullptr, instance, nullptr);
    if (Shell.Window == nullptr) {
        FailBeforeSetup("Corvane *ERROR* : Window could not be created\n",
                        "Unable to create Window");
        return false;
    }
    return true;
}

// 3. The hardware inventory and the default rendering variables.
bool TakeInventory() {
    if (!D3DFEGetDirectDrawConfig()) {
        FailBeforeSetup("Corvane *ERROR* : D3DFEGetDirectDrawConfig() failed.\n",
                        "DirectDraw configuration does not match minimal requirements");
        return false;
    }
    // Defaults for the primary driver, which the application, the command line and the preference
    // flags can still override. They depend on Config, so the inventory has to succeed first.
    Shell.Driver = 0;
    Shell.FullScreen = 0;
    Shell.DisplayMode = Config.DriverCount > 0 ? Config.DefaultMode[0] : 0;
    Shell.VSync = 1;
    Shell.ZBuffer = 0;
    Shell.ZBufferFormat = 0;
    Shell.BufferingMode = 2;
    Shell.Device = D3DFEBestDevice(0);
    return true;
}

// 4. The application's set-up with the command line less the shell's options,
// then the shell's options.
void SetUpApplication(HINSTANCE instance, char* commandLine) {
    char applicationCommandLine[COMMAND_LINE_SIZE];
    applicationCommandLine[0] = '\0';
    StripShellOptions(commandLine, applicationCommandLine);
    SetupApplication(instance, Shell.Window, applicationCommandLine);
    // Runs after SetupApplication and on the full command line, so the shell's options have the
    // last word over what the application set.
    ApplyCommandLine(commandLine);
}

// 5. The preference flags' effects on the rendering variables, and the Z-buffer
// format.
bool ApplyPreferenceFlags() {
    // The flags are applied in a fixed order and later tests overwrite earlier ones. Single and
    // triple buffering together give 3, and the reference device wins over the RGB device.
    const DWORD flags = Shell.PreferenceFlags;
    if (flags & (PREF_SECONDARY_DEVICE | PREF_SECONDARY_DRIVER_ONLY)) {
        if (Config.DriverCount < 2) {
            Shell.RunFailed = 1;
            OutputDebugStringA(
                "Corvane *ERROR* : No secondary device exists so it can't be forced On!\n");
            MessageBoxA(nullptr,
                        "Secondary device has been selected in the User Preferences\nbut no "
                        "secondary device is available. Exiting program",
                        Shell.Caption, MB_ICONWARNING);
            // The application has been set up by now, so this exit must call ExitApplication,
            // unlike those that go through FailBeforeSetup.
            ExitApplication();
            OutputDebugStringA(END_OF_PROGRAM);
            return false;
        }
        // Mode and device indices belong to one driver, so both are chosen again when the driver
        // changes.
        Shell.Driver = 1;
        Shell.DisplayMode = Config.DefaultMode[1];
        Shell.Device = D3DFEBestDevice(1);
    }

    if (flags & (PREF_FULLSCREEN | PREF_FORCE_FULLSCREEN))
        Shell.FullScreen = 1;
    if (flags & PREF_NO_VSYNC)
        Shell.VSync = 0;
    if (flags & (PREF_ZBUFFER | PREF_FORCE_ZBUFFER_ON))
        Shell.ZBuffer = 1;
    if (flags & (PREF_SINGLE_BUFFER | PREF_FORCE_SINGLE_BUFFER))
        Shell.BufferingMode = 1;
    if (flags & PREF_FORCE_DOUBLE_BUFFER)
        Shell.BufferingMode = 2;
    if (flags & (PREF_TRIPLE_BUFFER | PREF_FORCE_TRIPLE_BUFFER))
        Shell.BufferingMode = 3;
    if (flags & PREF_RGB_DEVICE)
        Shell.Device = 0;
    if (flags & PREF_REF_DEVICE) {
        Shell.Device = D3DFEFindDevice(Shell.Driver, &IID_IDirect3DRefDevice);
        // -1 means the driver has no reference device; index 0 is used instead and the run goes on
        // with only a debug message.
        if (Shell.Device == -1) {
            OutputDebugStringA("Corvane *WARNING* : Reference driver not available.\nUse the "
                               "registry file enablerefrast.reg in the DirectX 7 SDK to enable "
                               "it.\nUsing RGB driver.\n");
            Shell.Device = 0;
        }
    }

    // Format indices are specific to a device, so this has to wait until driver and device are
    // final. The command line's depth then refines the choice.
    Shell.ZBufferFormat =
        DefaultZBufferFormat(Shell.Driver, Shell.Device, (flags & PREF_STENCIL) ? TRUE : FALSE);
    ApplyPreferredZDepth();
    return true;
}

// 6. The window as the application configured it: caption, icon, frame and
// size; the cursor, the accelerators; then shown.
void PrepareWindow(int showCommand) {
    const DWORD flags = Shell.PreferenceFlags;
    SetWindowTextA(Shell.Window, Shell.Caption);
    SetClassLongPtrA(Shell.Window, GCL_HICON, reinterpret_cast<LONG_PTR>(Shell.ApplicationIcon));

    if (flags & PREF_FIXED_WINDOW_SIZE) {
        // Removes the sizing border. The Shell copy changes along with the window, so the two
        // styles stay in step.
        Shell.WindowStyle &= ~static_cast<DWORD>(WS_THICKFRAME);
        SetWindowLongA(Shell.Window, GWL_STYLE, static_cast<LONG>(Shell.WindowStyle));
    }

    if (Shell.WindowSizeSet || (flags & PREF_NO_MENU)) {
        ComputeWindowRect();
        // SetWindowPos sends its size messages before it returns, so the flag covers exactly the
        // shell's own resize.
        Shell.IgnoreSizeMessages = 1;
        SetWindowPos(Shell.Window, nullptr, Shell.WindowX, Shell.WindowY, Shell.WindowOuterWidth,
                     Shell.WindowOuterHeight, SWP_SHOWWINDOW | SWP_NOZORDER);
        Shell.IgnoreSizeMessages = 0;
    }

    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    SetCursorVisible(TRUE);

    D3DFEBuildAccelerators();

    ShowWindow(Shell.Window, showCommand);
    UpdateWindow(Shell.Window);
}

// 7. The start-up configuration checked and made, and the frame-rate timer.
bool StartRendering() {
    // The variables go in by address, so the check can adjust them; the initialisation below reads
    // them from Shell afterwards.
    if (!D3DFECheckRenderingVariables(&Shell.Driver, &Shell.FullScreen, &Shell.DisplayMode,
                                      &Shell.ZBuffer, &Shell.ZBufferFormat, &Shell.BufferingMode,
                                      &Shell.Device, 0)) {
        Shell.RunFailed = 1;
        OutputDebugStringA("Corvane *ERROR* : D3DFECheckRenderingVariables failed in Winmain().\n");
        MessageBoxA(Shell.Window, "Default variables are not supported", Shell.Caption,
                    MB_ICONERROR);
        ExitApplication();
        OutputDebugStringA(END_OF_PROGRAM);
        return false;
    }

    if (!D3DFEInitialiseDirect3D(Shell.Driver, Shell.FullScreen, Shell.DisplayMode, Shell.ZBuffer,
                                 Shell.BufferingMode, Shell.Device, Shell.ZBufferFormat)) {
        Shell.RunFailed = 1;
        OutputDebugStringA("Corvane *ERROR* : D3DFEInitialiseDirect3D() failed in Winmain().\n");
        MessageBoxA(Shell.Window, "Failed to initialise Direct3D\n", Shell.Caption, MB_ICONERROR);
        ExitApplication();
        // Only this exit releases the Direct3D side, since initialisation may have stopped
        // halfway. The check above fails before any of it is started.
        D3DFEReleaseAll();
        OutputDebugStringA(END_OF_PROGRAM);
        return false;
    }

    // The timer procedure is called when the message loop dispatches WM_TIMER, so the measure
    // advances only while messages are being drained.
    if (!(Shell.PreferenceFlags & PREF_FRAME_RATE_EVERY_FRAME))
        SetTimer(Shell.Window, FRAME_RATE_TIMER_ID, FRAME_RATE_TIMER_PERIOD, FrameRateTimerProc);
    return true;
}

// 8. The message loop: drain the queue, then render while the window is
// ready. It polls and never waits. Returns the quit message's code.
WPARAM RunMessageLoop() {
    while (true) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                return message.wParam;
            // A non-zero result means the key was already turned into a command; dispatching it as
            // well would handle it twice.
            if (!TranslateAcceleratorA(Shell.Window, Shell.AcceleratorTable, &message)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
        }
        // The order of the tests matters: D3DFERender is called only if the window is not
        // minimised, not busy and ready.
        if (Shell.Minimised == 0 && Shell.Busy == 0 && Shell.Ready == 1 && !D3DFERender()) {
            Shell.RunFailed = 1;
            // Blocks further rendering before the message box opens, as the box runs a message
            // loop of its own. After ShutdownShell this loop still goes round until WM_QUIT
            // arrives.
            Shell.Ready = 0;
            Shell.Busy = 1;
            SetCursorVisible(TRUE);
            if (!(Shell.PreferenceFlags & PREF_SILENT_FAILURE)) {
                OutputDebugStringA("Corvane : D3DFERender() has failed! Aborting program\n");
                MessageBoxA(Shell.Window, "Rendering has failed\nAborting program", Shell.Caption,
                            MB_ICONERROR);
            }
            ShutdownShell();
        }
    }
}

// 9. The end of the run.
void EndProgram() {
    Sleep(100);
    // The cursor is shared by the whole desktop, so any confinement to a rectangle is lifted
    // before the program ends.
    ClipCursor(nullptr);
    DestroyAcceleratorTable(Shell.AcceleratorTable);
    Shell.AcceleratorTable = nullptr;
    ExitApplication();
    SetCursorVisible(TRUE);
    OutputDebugStringA(END_OF_PROGRAM);
}

} // namespace

int WinMain(HINSTANCE instance, HINSTANCE previousInstance, char* commandLine, int showCommand) {
    InitShellState();
    Shell.Instance = instance;

    // The || operators keep the steps in order and skip the rest after the first failure. The
    // failing step has already reported it, so nothing is shown here.
    if (!CheckSystemAndRegisterClass(instance, previousInstance) || !CreateMainWindow(instance) ||
        !TakeInventory())
        return 0;
    SetUpApplication(instance, commandLine);
    if (!ApplyPreferenceFlags())
        return 0;
    PrepareWindow(showCommand);
    if (!StartRendering())
        return 0;

    const WPARAM exitCode = RunMessageLoop();
    EndProgram();
    return static_cast<int>(exitCode);
}

// Turns WinMain's result into a process status. Failures take precedence: a failed run, or a
// requested capture that was never written, gives 1 whatever the result was.
int ExitStatus(int result) {
    if (Shell.RunFailed)
        return 1;
    if (Shell.CaptureFrame != -1 && !Shell.CaptureWritten)
        return 1;
    if (result == 555)
        return 43;
    // Keeps the low byte, so 300 becomes 44 and 256 becomes 0. The value 555 handled above would
    // also come out as 43, being 512 + 43.
    return result & 0xFF;
}
