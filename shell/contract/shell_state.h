// The shell's state and the facts every layer of the shell shares: the one
// ShellState record, its preference bits and command identifiers, the shared
// log buffer, and the video-memory queries that honour the no-memory-check
// preference. The shell, the display layer, the texture loader and the
// overlay include this header; none of them includes another's to reach it.
#pragma once

#include "platform/win32/types.h"

#include <cstddef>
#include <cstdint>

struct IDirectDraw7;
struct IDirect3D7;
struct IDirect3DDevice7;
struct IDirectDrawSurface7;
struct IDirectDrawClipper;

// Preference bits, set by the application through SetShellPreferences and by
// the command line.
constexpr DWORD PREF_SECONDARY_DEVICE = 0x00000001;
constexpr DWORD PREF_RGB_DEVICE = 0x00000002;
constexpr DWORD PREF_REF_DEVICE = 0x00000004;
constexpr DWORD PREF_ZBUFFER = 0x00000008;
constexpr DWORD PREF_SINGLE_BUFFER = 0x00000010;
constexpr DWORD PREF_TRIPLE_BUFFER = 0x00000020;
constexpr DWORD PREF_CLEAR = 0x00000040;
constexpr DWORD PREF_FULLSCREEN = 0x00000080;
constexpr DWORD PREF_PRIMARY_DRIVER_ONLY = 0x00000100;
constexpr DWORD PREF_SECONDARY_DRIVER_ONLY = 0x00000200;
constexpr DWORD PREF_FORCE_ZBUFFER_ON = 0x00000400;
constexpr DWORD PREF_FORCE_ZBUFFER_OFF = 0x00000800;
constexpr DWORD PREF_FORCE_SINGLE_BUFFER = 0x00001000;
constexpr DWORD PREF_FORCE_DOUBLE_BUFFER = 0x00002000;
constexpr DWORD PREF_FORCE_TRIPLE_BUFFER = 0x00004000;
constexpr DWORD PREF_FORCE_CLEAR_ON = 0x00008000;
constexpr DWORD PREF_FORCE_CLEAR_OFF = 0x00010000;
constexpr DWORD PREF_FORCE_FULLSCREEN = 0x00020000;
constexpr DWORD PREF_NO_SINGLE_BUFFER = 0x00040000;
constexpr DWORD PREF_NO_TRIPLE_BUFFER = 0x00080000;
constexpr DWORD PREF_MODES_UP_TO_1024 = 0x00100000;
constexpr DWORD PREF_FIXED_WINDOW_SIZE = 0x00200000;
constexpr DWORD PREF_NO_ZBUFFER_CLEAR = 0x00400000;
constexpr DWORD PREF_SMALL_WINDOW = 0x00800000;
constexpr DWORD PREF_FRAME_RATE_EVERY_FRAME = 0x01000000;
constexpr DWORD PREF_STENCIL = 0x02000000;
constexpr DWORD PREF_NO_VSYNC = 0x04000000;
constexpr DWORD PREF_NO_TNL_DEVICE = 0x08000000;
constexpr DWORD PREF_SILENT_FAILURE = 0x10000000;
constexpr DWORD PREF_NO_MENU = 0x20000000;
// 0x40000000 has no meaning: it is accepted and ignored.
constexpr DWORD PREF_NO_MEMORY_CHECK = 0x80000000;

// The buffering bits that the "BUFFER=" option clears: the forcing and
// excluding bits, and also the application's plain PREF_SINGLE_BUFFER and
// PREF_TRIPLE_BUFFER, which start-up would otherwise apply after the command
// line and so override the buffering asked for.
constexpr DWORD PREF_BUFFER_OPTION_MASK = 0xFFF38FCF;

constexpr int MAX_TEXTURES = 256;
constexpr UINT FRAME_RATE_TIMER_ID = 99;
constexpr UINT FRAME_RATE_TIMER_PERIOD = 2000;

// Command identifiers of the shell.
constexpr WORD CMD_EXIT = 19802;
constexpr WORD CMD_SCREEN_CAPTURE = 19803;
constexpr WORD CMD_INFORMATION = 19804;
constexpr WORD CMD_DRIVER_BASE = 29810;
constexpr WORD CMD_DEVICE_BASE = 29820;
constexpr WORD CMD_VSYNC = 39805;
constexpr WORD CMD_ZBUFFER = 39810;
constexpr WORD CMD_ZBUFFER_FORMAT_BASE = 39811;
constexpr WORD CMD_BUFFERING_BASE = 39820;
constexpr WORD CMD_CLEAR = 39823;
constexpr WORD CMD_FULLSCREEN = 49809;
constexpr WORD CMD_DISPLAY_MODE_BASE = 49810;

struct ShellState {
    // The rendering variables in use.
    int Driver;
    int FullScreen;
    int DisplayMode;
    int ZBuffer;
    int ZBufferFormat;
    int BufferingMode;
    int Device;

    DWORD PreferenceFlags;

    // DirectDraw / Direct3D objects of the current device lifetime.
    IDirectDraw7* DirectDraw;
    IDirect3D7* Direct3D;
    IDirectDrawSurface7* PrimarySurface;
    IDirectDrawSurface7* BackBuffer;
    IDirectDrawSurface7* ZBufferSurface;
    IDirectDrawClipper* Clipper;
    IDirect3DDevice7* D3DDevice;

    // Menus.
    HMENU MenuBar;
    HMENU FileMenu;
    HMENU DevicesMenu;
    HMENU BufferingMenu;
    HMENU ModesMenu;

    // The texture table: surfaces made by the texture loader.
    IDirectDrawSurface7* Textures[MAX_TEXTURES];
    int TextureCount;

    HINSTANCE Instance;
    HWND Window;

    // Run state.
    int Busy;
    int Ready;
    int Minimised;
    int IgnoreSizeMessages;
    int WindowSizeSet;
    int Clear;
    int VSync;
    int NoZClear;
    int DisplayChanged;
    int ViewInitialised;
    int AutoKill;
    int AutoKillFired;
    int AutoKillFrames;
    int ClipCursorPending;
    int PreferredZDepth;
    int PreferredStencilDepth;
    unsigned FramesPerSecond;
    unsigned FramesSinceTick;
    int FrameCount;
    int CaptureFrame;
    // The automatic capture of CaptureFrame was written; the run ended through
    // a failure (start-up, a frame, a re-creation). Both decide the process
    // exit status (ExitStatus).
    int CaptureWritten;
    int RunFailed;
    int SettingValue;
    DWORD ClearColor;
    char Caption[128];
    char CaptureDirectory[256];
    char PausedMessage[64];
    HMENU ApplicationMenu;
    HACCEL AcceleratorTable;
    HICON ApplicationIcon;

    // Desktop and window geometry.
    unsigned ScreenWidth;
    unsigned ScreenHeight;
    unsigned GdiBitsPerPixel;
    DWORD WindowStyle;
    unsigned WindowWidth;
    unsigned WindowHeight;
    int WindowX;
    int WindowY;
    int WindowOuterWidth;
    int WindowOuterHeight;
    int BorderWidth;
    int BorderHeight;
    unsigned MinWindowWidth;
    unsigned MinWindowHeight;
    unsigned MaxWindowWidth;
    unsigned MaxWindowHeight;
};

extern ShellState Shell;

// The shell's shared text buffer for formatted log lines and messages.
constexpr size_t SHELL_TEXT_SIZE = 512;
extern char ShellText[SHELL_TEXT_SIZE];

// Writes a formatted line to the debugger output through the shared buffer.
void ShellLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- The small functions every layer uses on the record ------------------------
// Derives WindowX, WindowY, the outer size and the border sizes from the client
// size, the screen size, WindowStyle and PREF_NO_MENU (a centred client area).
void ComputeWindowRect();
// Shows or hides the cursor, calling ShowCursor only on a change.
void SetCursorVisible(BOOL visible);
// The cursor counts as shown again (a new run starts with it visible).
void ResetCursorVisibility();
// The number of bits set in a mask.
int CountBits(DWORD mask);

// --- Video memory -------------------------------------------------------------
// The free-memory figure that the video-memory queries report when memory
// checks are switched off.
constexpr DWORD NO_MEMORY_CHECK_FIGURE = 268435456;

// Free and total video memory of the given kind (DDSCAPS_* bits); 0 when the
// query fails, NO_MEMORY_CHECK_FIGURE when memory checks are switched off.
DWORD D3DFEFreeVideoMemoryInfo(IDirectDraw7* dd, DWORD caps);
DWORD D3DFETotalVideoMemoryInfo(IDirectDraw7* dd, DWORD caps);

// Whether a Direct3D device of this kind draws in hardware (the HAL and the
// T&L HAL devices).
bool IsHardwareDevice(const GUID& deviceGuid);

// --- The menu bar, as the display layer sees it --------------------------------
// The display layer builds, marks and takes down the shell's menu bar while it
// makes and releases devices; the shell's menu code fills these in at start-up
// (InitShellState). Left empty, building succeeds with no menu bar and the
// others do nothing.
struct ShellMenuHooks {
    int (*Build)();
    void (*Update)();
    void (*Detach)();
};
extern ShellMenuHooks MenuHooks;
