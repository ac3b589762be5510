// Display device management: the inventory of drivers, display modes, 3D
// devices and Z-buffer formats; the check of a requested configuration; the
// creation and release of the DirectDraw / Direct3D objects; one frame.
#pragma once

#include "platform/ddraw/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/win32/types.h"
#include "shell/contract/shell_state.h"

#include <string>

constexpr int MAX_DRIVERS = 5;
constexpr int MAX_DISPLAY_MODES = 52;
constexpr int MAX_DEVICES = 10;
constexpr int MAX_ZBUFFER_FORMATS = 8;

// The margin taken off a driver's free video memory figures.
constexpr DWORD FREE_MEMORY_MARGIN = 32768;

struct DriverInfo {
    GUID Guid;
    GUID* GuidPointer;
    char Name[50];
    char Description[256];
    DDCAPS HalCaps;
    int CanRenderWindowed;
    int SharedZBufferMemory;
    DWORD TotalVideoMemory;
    DWORD FreeZBufferMemory;
    DWORD FreeVideoMemory;
};

struct DisplayModeInfo {
    DWORD Width;
    DWORD Height;
    DWORD BitsPerPixel;
    int Enabled;
};

struct DeviceInfo {
    int Hardware;
    D3DDEVICEDESC7 Desc;
    int ZBufferFormatCount;
    DDPIXELFORMAT ZBufferFormats[MAX_ZBUFFER_FORMATS];
    char Name[50];
    char Description[256];
};

struct DirectDrawConfig {
    int DriverCount;
    DriverInfo Drivers[MAX_DRIVERS];
    int ModeCount[MAX_DRIVERS];
    DisplayModeInfo Modes[MAX_DRIVERS][MAX_DISPLAY_MODES];
    int DefaultMode[MAX_DRIVERS];
    int DeviceCount[MAX_DRIVERS];
    DeviceInfo Devices[MAX_DRIVERS][MAX_DEVICES];
};

extern DirectDrawConfig Config;

// Inventory.
int D3DFEGetDirectDrawConfig();
// Bounds-checked lookups: the entry, or null when an index names no enumerated
// driver, display mode or device (the tables have fixed sizes; an index
// outside them must never be used).
const DriverInfo* FindDriverInfo(int driver);
const DisplayModeInfo* FindDisplayModeInfo(int driver, int mode);
const DeviceInfo* FindDeviceInfo(int driver, int device);
int D3DFEFindDevice(int driver, const GUID* guid);
// A driver's best device: the T&L HAL device, else the HAL device, else 0.
int D3DFEBestDevice(int driver);
// Measures a driver's free video memory into its DriverInfo (with the margin).
void D3DFEMeasureFreeMemory(IDirectDraw7* dd, DriverInfo* driver);

// Configuration check.
int D3DFECheckRenderingVariables(int* Driver, int* FullScreen, int* DisplayMode, int* ZBuffer,
                                 int* ZBufferFormat, int* BufferingMode, int* Device,
                                 int ModeChosen);
int D3DFECheckWindowMemory(int driver, unsigned width, unsigned height, int zbuffer,
                           unsigned zdepth);
int D3DFECheckFullScreenMemory(int driver, unsigned width, unsigned height, unsigned bpp,
                               int zbuffer, unsigned zdepth, unsigned buffers, unsigned totalMemory,
                               unsigned freeZBufferMemory);
DWORD BitDepthToDDBD(unsigned bpp);

// The picture shown while a menu or a message box is open over the
// rendering: back to the GDI surface, and "Paused" on drivers that cannot draw
// into a window.
void ShowPauseScreen();
// WM_PAINT while busy: the last frame copied into the window again when one is
// ready, else the busy picture (black, PausedMessage centred).
void PaintBusyWindow(HWND window);

// Creation and release.
int D3DFEInitialiseDirect3D(int Driver, int FullScreen, int DisplayMode, int ZBuffer,
                            int BufferingMode, int Device, int ZBufferFormat);
void D3DFEReleaseAll();

// One frame.
BOOL D3DFERender();
// Frame statistics (frame_stats.cpp): reads VELDRANE_STATS and opens its file
// (the summary line is written when the program ends); false with a message
// when the file cannot be written. FrameStatsFramePresented writes the line
// of a presented frame from its marks.
bool FrameStatsOpen(std::string& error);
void FrameStatsFramePresented(int frameNumber);
BOOL CheckForLostSurfaces();
void FrameRateTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
unsigned MeasureFrameRate();
// The main window's client rectangle in screen coordinates (what the cursor is
// confined to in full screen).
void ClientRectOnScreen(RECT* rect);
// Moves a rectangle in the main window's client coordinates to the screen's.
void ClientToScreenRect(RECT* rect);
// Forgets MeasureFrameRate's previous reading (a new run starts afresh).
void ResetFrameRateMeasure();
// The index of the driver's display mode of exactly this size and depth, or -1.
int FindDisplayMode(int driver, DWORD width, DWORD height, DWORD bitsPerPixel);

// Ends the run from anywhere in the shell: not busy-ready any more, the frame
// rate timer stopped, everything released, the window destroyed.
void ShutdownShell();
