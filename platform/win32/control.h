// Control of the platform's Win32 core from outside the Win32 calls: what tests
// and the other platform layers need to set up, observe and drive it.
//
// Settings read from the environment:
//   VELDRANE_CLOCK=step:<ms>   GetTickCount and the performance counter advance
//                              by exactly <ms> per presented frame and nowhere
//                              else; Sleep does not sleep. Default: real time.
//   VELDRANE_INPUT=<list>      what the user does, each after a given number of
//                              presented frames: keys, menu choices, window
//                              drags, minimise, activation, desktop changes,
//                              e.g. "10:F2,20:Menu:49809,30:Resize:800x600".
//                              A malformed list stops the program (status 2).
//   VELDRANE_MSGBOX=<list>     answers of message boxes in order ("ok,cancel"),
//                              the last one repeating. Default: the machine's
//                              msgboxAnswers, else OK.
//   VELDRANE_LOG=<file>        debugger output is also appended to this file.
// The clock and input settings are read at first use and again by ResetState;
// the message-box and log settings are looked at on every call.
#pragma once

#include "platform/win32/win32.h"

#include <cstdint>
#include <string>
#include <vector>

namespace win32 {

// Returns the Win32 core to its start state: destroys every window (without
// sending messages), class, menu, accelerator table, timer and device context;
// closes every open file handle; empties the queue and the quit flag; forgets
// key, cursor and focus state; restarts the message-box answers; re-reads
// VELDRANE_CLOCK and VELDRANE_INPUT; zeroes the presented-frame count. For
// tests, between cases.
void ResetState();

// The application's main window: the first top-level window created that still
// exists. Injected keys and the close request of SIGINT/SIGTERM go to it.
HWND MainWindow();

// ---- Input ----------------------------------------------------------------
// One entry of VELDRANE_INPUT.
struct ScheduledInput {
    enum class Kind {
        Key,        // vk with alt/ctrl/shift
        Menu,       // the menu item `a` is chosen from the menu bar
        Resize,     // the border is dragged towards a client area of a x b
        Move,       // the caption is dragged: the window's top-left corner to (a, b)
        Minimize,   // the minimise box
        Restore,    // the taskbar button of the minimised window
        Deactivate, // another application takes the focus
        Activate,   // the user clicks into the window
        Close,      // the close box
        Desktop,    // the desktop's display mode becomes a x b x c
        PrintMenu,  // the menu bar as a user sees it, on standard error
    };
    uint64_t frame = 0; // delivered once this many frames have been presented
    Kind kind = Kind::Key;
    WORD vk = 0; // Key: virtual key
    bool alt = false, ctrl = false, shift = false;
    int32_t a = 0, b = 0, c = 0; // the entry's numbers, as listed above
    std::string text;            // the entry as written (after "<frame>:")
};
// Parses a VELDRANE_INPUT list: items "<frame>:<entry>" separated by commas,
// in any order (they are sorted by frame, keeping the order of equal frames).
// An entry is a key (F1..F12, Escape (Esc), Tab, Enter (Return), Space,
// Backspace, Delete, Insert, Home, End, PageUp, PageDown, Up, Down, Left,
// Right, a letter or a digit, each optionally preceded by Alt+, Ctrl+ and
// Shift+), or Menu:<id>, Resize:<w>x<h>, Move:<x>,<y>, Minimize, Restore,
// Deactivate, Activate, Close, Desktop:<w>x<h>x<bpp> or PrintMenu; names in
// any case. Returns false with a message naming the bad item.
bool ParseInputSchedule(const char* text, std::vector<ScheduledInput>& out, std::string& error);
// Checks VELDRANE_INPUT as the program will read it; false with the message
// when it is malformed. The program stops at start with status 2 then.
bool CheckInputSetting(std::string& error);
// Delivery: each entry delivered writes "VELDRANE_INPUT: frame <n>: <entry>"
// to standard error, n being the frames presented so far. An entry is
// delivered at the first PeekMessageA that finds the
// frame count reached and no posted message waiting (so the entries of one
// frame act in their order). While the program presents no frames (a whole
// turn of the message loop, from one empty PeekMessageA to the next, went by
// without a frame) the next entry is delivered at once, one per turn, so that
// "3:Minimize,5:Restore" works.

// Posts one key press (modifiers down, key down, key up, modifiers up) to the
// main window exactly as an injected key: PeekMessageA then updates the key
// state and TranslateAcceleratorA sees the modifiers.
bool PressKey(WORD vk, bool alt, bool ctrl, bool shift);
// A key of the desktop's keyboard went down (auto-repeats included) or up
// while `window` had the focus: posted to it as a real key, WM_KEYDOWN and
// WM_KEYUP, or WM_SYSKEYDOWN and WM_SYSKEYUP while Alt is held (and for F10),
// with the Alt-context bit, and the previous-state bit on a repeat.
bool PostDesktopKey(HWND window, WORD vk, bool up);
// Posts the release of every key the desktop reported down and not yet up
// (the releases a menu or another window took while it had the keyboard).
void ReleaseDesktopKeys(HWND window);
// The desktop gave the keyboard focus to the application's window `window`
// (active), which activates it as SetActiveWindow does, or took it away from
// the application, which deactivates it (WM_ACTIVATEAPP FALSE).
void DesktopActivate(HWND window, bool active);
// What SIGINT and SIGTERM do: the next PeekMessageA posts WM_SYSCOMMAND SC_CLOSE
// to the main window (or WM_QUIT 0 when there is none).
void RequestClose();
// Installs the handlers of SIGINT and SIGTERM (a close request) and unblocks
// them, and ignores SIGPIPE. The first PeekMessageA does it too; a program
// calls it first thing, so that an early signal is a clean stop as well.
void InstallSignalHandlers();

// ---- What the user does to a window (user.cpp) ---------------------------
// Each takes the path the real event takes: messages Windows posts are
// posted, messages it sends are sent (so the window procedure runs inside the
// call for those). Each returns false, with the reason in `why`, when a user
// could not do it (no such window, no sizing border, minimised, ...): then
// nothing is sent.
//
// Drags the sizing border (bottom-right corner) towards a client area of
// width x height: WM_ENTERSIZEMOVE, WM_GETMINMAXINFO, WM_SIZING (WMSZ_BOTTOMRIGHT)
// with the proposed outer rectangle (kept within the tracking limits), then
// the window takes the rectangle the procedure left (SetWindowPos: WM_SIZE,
// WM_MOVE as they change), WM_EXITSIZEMOVE.
bool DragBorder(HWND window, int clientWidth, int clientHeight, std::string& why);
// Drags the caption so that the window's top-left corner goes to (x, y):
// WM_ENTERSIZEMOVE, WM_MOVING with the proposed rectangle, the window takes
// the rectangle the procedure left, WM_EXITSIZEMOVE.
bool DragCaption(HWND window, int x, int y, std::string& why);
// Clicks a button of the frame: posts WM_SYSCOMMAND with SC_MINIMIZE (the
// minimise box), SC_RESTORE (the taskbar button of a minimised window) or
// SC_CLOSE (the close box).
bool ClickFrameButton(HWND window, UINT sysCommand, std::string& why);
// The application gains or loses the focus (the user clicks into the window,
// or into another application): activation messages are sent, WM_ACTIVATEAPP
// included, as the window manager sends them.
bool ActivateApplication(HWND window, std::string& why);
void DeactivateApplication();

// ---- Menus ------------------------------------------------------------------
// The menu bar as a user drives it. A desktop backend showing a native menu
// bar calls EnterMenuLoop when the user opens it, ExitMenuLoop when it closes,
// and PostMenuCommand for the item chosen (after ExitMenuLoop, as Windows
// posts the command once its menu loop has ended).
//
// Sends WM_ENTERMENULOOP and WM_INITMENU with the bar.
bool EnterMenuLoop(HWND window, std::string& why);
// Sends WM_INITMENUPOPUP for the popup at `position` of `parent` (a popup the
// user opens).
void OpenPopup(HWND window, HMENU parent, int position);
// Sends WM_EXITMENULOOP.
void ExitMenuLoop(HWND window);
// Posts WM_COMMAND with the item's identifier (high word 0, lParam 0) when
// the item is a command on the window's menu bar that is neither greyed nor
// disabled, nor inside a greyed or disabled popup; else false with the reason.
bool PostMenuCommand(HWND window, UINT id, std::string& why);
// The whole choice of an item, as a user makes it: the loop is entered, the
// popups on the way to the item are opened, the loop ends and the command is
// posted. An item that is not on the bar sends nothing; one that is greyed
// opens and closes the menu without a command. False with the reason when
// no command was posted.
bool ChooseMenuItem(HWND window, UINT id, std::string& why);
// Grows at every change of any menu (items added, removed, changed, checked,
// enabled; menus made or destroyed; a window's menu set), so that a backend
// knows when to build its menu bar again.
uint64_t MenuChangeCount();
// The window's menu bar as a user sees it, one line per item, each
// "menu: <popup> | <id> | <text> | <checked|-> | <greyed|disabled|->": the
// popup is "(bar)" for the items of the bar itself and "A > B" for nested
// popups, the id is the command or "popup" or "separator", the text has its
// mnemonic '&' removed and the tab before its accelerator shown as two blanks.
// "menu: (no menu bar)" when the window has none.
std::string DescribeMenuBar(HWND window);

// ---- Desktop ----------------------------------------------------------------
// The desktop's display mode changes (another program, or the user, changed
// it): the machine's desktop takes the new size and depth, the video memory
// of every driver not in a full-screen mode of its own is lost, and
// WM_DISPLAYCHANGE (wParam the depth, lParam the width and height) is sent to
// every top-level window. Refuses sizes outside 1..16384 and depths other
// than 8, 16, 24 and 32.
bool ChangeDesktopMode(uint32_t width, uint32_t height, uint32_t bitsPerPixel, std::string& why);
// Called by ChangeDesktopMode after the machine took the new mode and before
// the windows are told: what the drawing layer must lose. One listener of a
// given function is kept once.
using DesktopChangeListener = void (*)();
void AddDesktopChangeListener(DesktopChangeListener listener);

// ---- Clock ----------------------------------------------------------------
// Parses a VELDRANE_CLOCK value: "real" or "step:<ms>" with 1 <= ms <= 3600000.
// Returns false with a message for anything else. stepMs is 0 for "real".
bool ParseClockSetting(const char* text, uint32_t& stepMs, std::string& error);
// The step in milliseconds of the stepping clock, or 0 when the clock is real.
uint32_t ClockStepMs();

// ---- Observation ----------------------------------------------------------
struct MessageBoxRecord {
    HWND owner = nullptr;
    std::string title;
    std::string text;
    UINT type = 0;
    int answer = 0;
};
// Every message box shown since the last ResetState (or ClearMessageBoxes).
const std::vector<MessageBoxRecord>& MessageBoxes();
void ClearMessageBoxes();

// While capturing, debugger output is also kept in memory (besides standard
// error and VELDRANE_LOG). TakeDebugOutput returns it and empties it.
void CaptureDebugOutput(bool on);
std::string TakeDebugOutput();

// A drawing call made on a device context (Rectangle, TextOutA, FillRect),
// with the state it was drawn with. The last 256 calls are kept.
struct DrawRecord {
    enum Kind { Rectangle, Text, Fill } kind = Rectangle;
    HWND window = nullptr;
    RECT rect{};      // Rectangle/FillRect: the rectangle; Text: position and extent
    std::string text; // TextOutA
    HGDIOBJ pen = nullptr, brush = nullptr;
    COLORREF textColor = 0;
    int bkMode = 0;
};
const std::vector<DrawRecord>& DrawLog();
void ClearDrawLog();

// The pixels GDI drawing left on a window: its client area, or with
// `wholeWindow` its outer rectangle, as width x height words 0x00RRGGBB, row
// by row from the top. Pixels never drawn, and those off the screen, read 0.
// False for a window that is not ours.
bool ReadWindowPixels(HWND window, bool wholeWindow, std::vector<uint32_t>& pixels, int& width,
                      int& height);

// The rectangle ClipCursor confines the cursor to, or null when it is free.
bool CursorClipped(RECT* rect);
// ShowCursor's display counter (the cursor shows when it is 0 or more).
int CursorDisplayCount();

} // namespace win32
