// Control of the platform's Win32 core from outside the Win32 calls: what tests
// and the other platform layers need to set up, observe and drive it.
//
// Settings read from the environment:
//   VELDRANE_CLOCK=step:<ms>   GetTickCount and the performance counter advance
//                              by exactly <ms> per presented frame and nowhere
//                              else; Sleep does not sleep. Default: real time.
//   VELDRANE_INPUT=<list>      key presses injected after given presented frames,
//                              e.g. "10:F2,20:F12,30:Escape,40:Alt+Enter".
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
// One scheduled key press of VELDRANE_INPUT.
struct ScheduledKey {
    uint64_t frame = 0; // delivered once this many frames have been presented
    WORD vk = 0;        // virtual key
    bool alt = false, ctrl = false, shift = false;
};
// Parses a VELDRANE_INPUT list. Items are "<frame>:<key>" separated by commas;
// keys are F1..F12, Escape (Esc), Tab, Enter (Return), Space, Backspace,
// Delete, Insert, Home, End, PageUp, PageDown, Up, Down, Left, Right, a letter
// or a digit, each optionally preceded by Alt+, Ctrl+ and Shift+ (any order,
// any case). Returns false with a message naming the bad item.
bool ParseInputSchedule(const char* text, std::vector<ScheduledKey>& out, std::string& error);
// Posts one key press (modifiers down, key down, key up, modifiers up) to the
// main window exactly as an injected key: PeekMessageA then updates the key
// state and TranslateAcceleratorA sees the modifiers.
bool PressKey(WORD vk, bool alt, bool ctrl, bool shift);
// What SIGINT and SIGTERM do: the next PeekMessageA posts WM_SYSCOMMAND SC_CLOSE
// to the main window (or WM_QUIT 0 when there is none).
void RequestClose();
// Installs the handlers of SIGINT and SIGTERM (a close request) and unblocks
// them, and ignores SIGPIPE. The first PeekMessageA does it too; a program
// calls it first thing, so that an early signal is a clean stop as well.
void InstallSignalHandlers();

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

// The rectangle ClipCursor confines the cursor to, or null when it is free.
bool CursorClipped(RECT* rect);
// ShowCursor's display counter (the cursor shows when it is 0 or more).
int CursorDisplayCount();

} // namespace win32
