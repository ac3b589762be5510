// Shared state and helpers of the Win32 core's source files. Not for use
// outside platform/win32 (and platform/machine for the frame hook).
#pragma once

#include "platform/win32/control.h"
#include "platform/win32/handles.h"
#include "platform/win32/win32.h"

#include <cstdint>
#include <string>
#include <vector>

namespace win32::detail {

// Fixed frame metrics (pixels), reported by GetSystemMetrics and used by
// AdjustWindowRect and the client-area computations.
constexpr int kCaptionHeight = 19; // SM_CYCAPTION
constexpr int kSizingFrame = 4;    // SM_CXFRAME / SM_CYFRAME (WS_THICKFRAME)
constexpr int kFixedFrame = 3;     // SM_CXDLGFRAME / SM_CYDLGFRAME (WS_DLGFRAME, WS_CAPTION)
constexpr int kThinBorder = 1;     // SM_CXBORDER / SM_CYBORDER (WS_BORDER alone)
constexpr int kClientEdge = 2;     // SM_CXEDGE (WS_EX_CLIENTEDGE)
constexpr int kMenuBarHeight = 19; // SM_CYMENU (one row)

// ---- Windows (window.cpp) -------------------------------------------------
struct Window {
    HWND self = nullptr;
    size_t classIndex = 0;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string text;
    HWND parent = nullptr; // WS_CHILD: the parent; otherwise the owner (may be null)
    HMENU menu = nullptr;  // top-level windows; a child's identifier is in `id`
    LONG_PTR id = 0;
    LONG_PTR userData = 0;
    HINSTANCE instance = nullptr;
    std::vector<BYTE> extra; // cbWndExtra bytes
    RECT rect{};             // outer rectangle, in the parent's client coordinates
                             // (screen coordinates for a top-level window)
    RECT restoreRect{};      // outer rectangle before maximising
    bool maximised = false;
    bool needsPaint = false;
    bool needsErase = false;
    bool destroying = false;
    bool created = false; // WM_CREATE has returned successfully
    uint64_t order = 0;   // creation order
    // Client area last reported through WM_SIZE / WM_MOVE.
    int reportedWidth = -1, reportedHeight = -1;
    int reportedX = INT32_MIN, reportedY = INT32_MIN;
    // What GDI drew on a top-level window (gdi.cpp): 0x00RRGGBB pixels of
    // `gdiArea`, the part of the window on the screen in coordinates relative
    // to the window's top-left corner, row by row.
    std::vector<uint32_t> gdiPixels;
    RECT gdiArea{};
};

Window* FindWindow(HWND hwnd);
bool IsTopLevel(const Window& w);
// True when `hwnd` is `ancestor` or one of its descendants.
bool IsSelfOrDescendant(HWND hwnd, HWND ancestor);
// Client rectangle of the window in screen coordinates (empty when minimised).
RECT ClientRectOnScreen(const Window& w);
// The first visible window (matching the PeekMessageA window filter) that has
// an area waiting for WM_PAINT, or null.
HWND WindowNeedingPaint(HWND filter);
LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Fills the window's default tracking limits and sends WM_GETMINMAXINFO.
void QueryMinMaxInfo(HWND hwnd, MINMAXINFO& mmi);
// Activation as the window manager does it when the user clicks into the
// window, or into another application.
void ActivateByUser(HWND hwnd);
void DeactivateByUser();
// Every created top-level window that is not being destroyed, in slot order.
std::vector<HWND> TopLevelWindows();
void ResetWindows();

// ---- Queue and timers (queue.cpp) -----------------------------------------
// Posts a message. `input` marks a key or mouse message coming from the
// desktop (or injected): PeekMessageA updates the key state when it removes it.
// `front` puts it ahead of everything else (TranslateMessage's characters).
bool Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool input, bool front);
// True when this many more messages fit the queue.
bool QueueHasRoom(size_t messages);
void RemoveWindowMessages(HWND hwnd);
// True when no posted message waits in the queue.
bool QueueEmpty();
void KillWindowTimers(HWND hwnd);
void ResetQueue();

// ---- Input (input.cpp) ----------------------------------------------------
// Updates the key state for a key message taken from the queue.
void ApplyKeyMessage(UINT message, WPARAM vk);
bool KeyIsDown(int vk);
// The character TranslateMessage makes of a key (0 for none).
int CharacterForKey(int vk, bool shift, bool ctrl);
// Called at each PeekMessageA: installs the signal handlers once, turns a
// pending close request into WM_SYSCOMMAND SC_CLOSE, and delivers the
// scripted entries that are due (see control.h for the rules).
void PollInput();
// What an unfiltered PeekMessageA with PM_REMOVE found: a message, or nothing
// (the end of a loop turn's drain). Feeds the idle rule of the script.
void NotePeekResult(bool found);
void ResetInput();

// ---- Menus (menu.cpp) -----------------------------------------------------
bool MenuExists(HMENU menu);
void ResetMenus();
// Counts a change of a menu (MenuChangeCount).
void NoteMenuChange();
// The way from `menu` to the command `id`, depth first as MF_BYCOMMAND finds
// it: each step is a menu and the position of the item taken in it, the last
// step the item itself. False when the command is not there.
struct MenuStep {
    HMENU menu;
    int position;
};
bool FindMenuPath(HMENU menu, UINT id, std::vector<MenuStep>& path);

// ---- Accelerators (accel.cpp) ---------------------------------------------
void ResetAccelerators();

// ---- GDI and cursor (gdi.cpp) ---------------------------------------------
void ReleaseWindowDcs(HWND hwnd);
void ResetGdi();
POINT CursorPosition();

// ---- Clock, message boxes, system (system.cpp, msgbox.cpp) ----------------
void AdvanceClockForFrame();
void ResetClock();
void ResetMessageBoxes();

// The machine's listener (registered at start-up): each presented frame steps
// the clock and delivers the keys scheduled for that frame.
void OnFramePresented(uint64_t presentedFrames);

// Sets the last-error value (GetLastError).
void SetError(DWORD error);

// ---- Files (file.cpp) -----------------------------------------------------
// The Win32 error code of a system error number.
DWORD ErrorFromErrno(int error);
// Closes every file handle still open (ResetState).
void ResetFiles();

// Case-insensitive ASCII comparison of two NUL-terminated strings.
bool SameTextNoCase(const char* a, const char* b);

} // namespace win32::detail
