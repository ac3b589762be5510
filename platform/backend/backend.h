// Where the program is shown. A backend opens a surface for each top-level
// window, presents frames of pixels into it, turns the desktop's events into
// window messages and shows message boxes. Two exist by name:
//   headless  no display: windows and frames are accepted and counted, nothing
//             is shown, message boxes are written to standard error;
//   gtk       a real window on the desktop (GTK 3): the frames, a native menu
//             bar built from the window's menu, the keyboard, full screen and
//             modal message dialogs.
// VELDRANE_BACKEND=headless|gtk chooses. Unset, gtk is used when a display can
// be opened, else headless with a one-line notice; gtk asked for by name but
// impossible also falls back to headless with a notice. The choice is made
// once, at first use.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>
#include <string>

namespace backend {

// The layout of presented pixels: bits per pixel (16, 24 or 32) and the
// channel masks as a DDPIXELFORMAT gives them.
struct PixelFormat {
    uint32_t bitsPerPixel = 0;
    uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;
};

// One presented frame: `height` rows of `width` pixels starting at `pixels`,
// rows `pitch` bytes apart, shown in `destination` (screen coordinates: the
// window's client area in window mode, the display mode's rectangle in full
// screen). The pixels are only read during the call.
struct Frame {
    HWND window = nullptr;
    const void* pixels = nullptr;
    int32_t pitch = 0;
    uint32_t width = 0, height = 0;
    PixelFormat format;
    RECT destination{};
};

// A message box to show. `scriptedAnswer` is the IDxx answer chosen by
// VELDRANE_MSGBOX or the machine's answers (0 when neither gives one);
// `fallbackAnswer` is what a box nobody can click returns (OK where the box
// has it, else its default button).
struct MessageBoxRequest {
    HWND owner = nullptr;
    const char* title = "";
    const char* text = "";
    UINT type = 0;
    int scriptedAnswer = 0;
    int fallbackAnswer = 0;
};

// Counters of what was presented, for tests and diagnostics.
struct PresentStats {
    uint64_t frames = 0; // Present calls accepted
    uint32_t lastWidth = 0, lastHeight = 0;
    uint32_t lastBitsPerPixel = 0;
    RECT lastDestination{};
};

class Backend {
  public:
    virtual ~Backend() = default;
    virtual const char* Name() const = 0;
    // A top-level window was created, changed (title, outer rectangle in screen
    // coordinates, visibility) or destroyed.
    virtual void OpenWindow(HWND window, const char* title, const RECT& rect, bool visible) = 0;
    virtual void UpdateWindow(HWND window, const char* title, const RECT& rect, bool visible) = 0;
    virtual void CloseWindow(HWND window) = 0;
    // The window's menu changed (SetMenu, DrawMenuBar): a visible backend shows
    // it again from the window's menu data.
    virtual void UpdateMenuBar(HWND /*window*/) {}
    // `window` took the screen with an exclusive cooperative level and a
    // display mode of width x height (on = true), or gave it back.
    virtual void SetFullScreen(HWND /*window*/, bool /*on*/, uint32_t /*width*/,
                               uint32_t /*height*/) {}
    virtual void Present(const Frame& frame) = 0;
    // GDI drawing onto a top-level window, in screen coordinates: a filled
    // rectangle, and one line of text in 8 x 16 cells whose background is
    // filled when `background` is not null. Colours are COLORREF values (0x00BBGGRR).
    virtual void PaintRect(HWND /*window*/, const RECT& /*rect*/, DWORD /*colour*/) {}
    virtual void PaintText(HWND /*window*/, int /*x*/, int /*y*/, const char* /*text*/,
                           int /*length*/, DWORD /*colour*/, const DWORD* /*background*/) {}
    // Turns pending desktop events into window messages; never blocks.
    virtual void PumpEvents() = 0;
    // Shows the box and returns the answer (IDOK, IDCANCEL, IDYES, ...).
    virtual int ShowMessageBox(const MessageBoxRequest& request) = 0;
    // MessageBeep: rings the desktop's bell (silent without a desktop).
    virtual void Beep(UINT /*type*/) {}
    // The size of the desktop's primary monitor, when there is a real one.
    virtual bool DesktopSize(uint32_t& /*width*/, uint32_t& /*height*/) { return false; }
};

// The backend in force (chosen at first use).
Backend& Active();
// Name of the backend in force: "headless" or "gtk".
const char* ActiveName();

// Presents a frame through the backend in force. Frames with no pixels, a zero
// size, an unknown depth or a pitch too small for the width are refused
// (returns false) without touching the pixels. Presenting does not count a
// frame for the machine: the drawing layer calls machine::OnFramePresented.
bool Present(const Frame& frame);
const PresentStats& Stats();

// Returns to the state before first use (tests): the choice is made again
// from VELDRANE_BACKEND and the counters restart.
void Reset();

// Parses a VELDRANE_BACKEND value. Returns "headless" or "gtk", "" for an
// unset or empty value (the best one available), or "headless" with `error`
// set for an unknown value.
std::string ParseBackendName(const char* value, std::string& error);

// How many times MessageBeep has been called (beep.cpp). On the desktop the
// beep rings the display's bell; headless it is silent.
uint64_t BeepCount();

} // namespace backend
