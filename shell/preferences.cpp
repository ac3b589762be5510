// How the application configures the shell: preference bits and named values.
#include "shell/shell.h"

#include <cstring>

namespace {

// The remembered full-screen size and depth; they keep their values between
// calls so that width, height and depth may arrive in separate calls.
DWORD RememberedScreenWidth = 0;
DWORD RememberedScreenHeight = 0;
// Zero means that no depth was named; SelectRememberedScreenMode then uses the desktop's.
DWORD RememberedScreenBPP = 0;

// Runs after each of the three named values but acts once width and height are both known: 800
// alone returns early, then 600 looks up 800x600. A size that is not found (-1) leaves the mode in
// use unchanged.
void SelectRememberedScreenMode() {
    if (RememberedScreenWidth == 0 || RememberedScreenHeight == 0)
        return;
    DWORD depth = RememberedScreenBPP != 0 ? RememberedScreenBPP : Shell.GdiBitsPerPixel;
    int index = FindDisplayMode(Shell.Driver, RememberedScreenWidth, RememberedScreenHeight, depth);
    if (index != -1)
        Shell.DisplayMode = index;
}

// The lower limit is applied last and so wins if the limits cross: Clamp(5, 10, 3) goes to 3 and
// then to 10.
unsigned Clamp(unsigned value, unsigned low, unsigned high) {
    if (value > high)
        value = high;
    if (value < low)
        value = low;
    return value;
}

} // namespace

void ResetRememberedScreenMode() {
    RememberedScreenWidth = RememberedScreenHeight = RememberedScreenBPP = 0;
}

// The first argument decides the use of the last. A known name makes it that setting's value, and
// the call ends there; with any other text, which becomes the caption, or with null, it holds
// preference bits.
void SetShellPreferences(const char* nameOrCaption, HMENU menu, HACCEL accelerators, HICON icon,
                         uintptr_t wideValue) {
    // Enough for numbers and bits; the text pointer below is taken from wideValue, since 32 bits
    // would cut a 64-bit address.
    const DWORD value = static_cast<DWORD>(wideValue);
    if (nameOrCaption != nullptr) {
        if (std::strcmp(nameOrCaption, "_DefaultPausedMessage") == 0) {
            // The value carries a pointer to the text.
            const char* text = reinterpret_cast<const char*>(wideValue);
            if (text != nullptr) {
                std::strncpy(Shell.PausedMessage, text, 62);
                Shell.PausedMessage[62] = '\0';
            }
            return;
        }
        if (std::strcmp(nameOrCaption, "_DefaultClearColor") == 0) {
            Shell.ClearColor = value;
            return;
        }
        if (std::strcmp(nameOrCaption, "_DefaultWindowWidth") == 0) {
            Shell.WindowWidth = Clamp(value, Shell.MinWindowWidth, Shell.MaxWindowWidth);
            Shell.WindowSizeSet = 1;
            return;
        }
        if (std::strcmp(nameOrCaption, "_DefaultWindowHeight") == 0) {
            Shell.WindowHeight = Clamp(value, Shell.MinWindowHeight, Shell.MaxWindowHeight);
            Shell.WindowSizeSet = 1;
            return;
        }
        if (std::strcmp(nameOrCaption, "_DefaultScreenWidth") == 0) {
            RememberedScreenWidth = value;
            SelectRememberedScreenMode();
            return;
        }
        if (std::strcmp(nameOrCaption, "_DefaultScreenHeight") == 0) {
            RememberedScreenHeight = value;
            SelectRememberedScreenMode();
            return;
        }
        if (std::strcmp(nameOrCaption, "_DefaultScreenBPP") == 0) {
            if (value == 16 || value == 24 || value == 32)
                RememberedScreenBPP = value;
            SelectRememberedScreenMode();
            return;
        }
        // The caption form: a caption longer than the field is cut.
        std::strncpy(Shell.Caption, nameOrCaption, sizeof(Shell.Caption) - 1);
        Shell.Caption[sizeof(Shell.Caption) - 1] = '\0';
    }
    if (menu != nullptr)
        Shell.ApplicationMenu = menu;
    if (accelerators != nullptr)
        Shell.AcceleratorTable = accelerators;
    if (icon != nullptr)
        Shell.ApplicationIcon = icon;

    // Bits add up over calls, so a bit set by an earlier call takes part in the tests below again.
    Shell.PreferenceFlags |= value;
    DWORD& flags = Shell.PreferenceFlags;

    // Comes before the tests of PREF_FULLSCREEN, which have to see the added bit.
    if (flags & PREF_SECONDARY_DEVICE)
        flags |= PREF_FULLSCREEN;

    if (flags & PREF_ZBUFFER)
        Shell.ZBuffer = 1;
    if (flags & PREF_CLEAR)
        Shell.Clear = 1;
    if (flags & PREF_FULLSCREEN)
        Shell.FullScreen = 1;
    if (flags & PREF_FORCE_FULLSCREEN)
        Shell.FullScreen = 1;
    if (flags & PREF_FORCE_CLEAR_ON)
        Shell.Clear = 1;
    // Tested last of the three Clear bits, so off wins.
    if (flags & PREF_FORCE_CLEAR_OFF)
        Shell.Clear = 0;

    if ((flags & PREF_PRIMARY_DRIVER_ONLY) && (flags & PREF_SECONDARY_DRIVER_ONLY)) {
        flags &= ~(PREF_PRIMARY_DRIVER_ONLY | PREF_SECONDARY_DRIVER_ONLY);
    } else if (flags & PREF_SECONDARY_DRIVER_ONLY) {
        // FullScreen is set by hand here because the test of this bit has already been passed.
        flags |= PREF_FORCE_FULLSCREEN;
        Shell.FullScreen = 1;
    }

    if (flags & PREF_SMALL_WINDOW) {
        // Full screen wins over the small window, including when the secondary driver has just
        // forced it.
        if (flags & (PREF_FULLSCREEN | PREF_FORCE_FULLSCREEN)) {
            flags &= ~PREF_SMALL_WINDOW;
        } else {
            Shell.WindowWidth = 320;
            Shell.WindowHeight = 240;
            Shell.WindowSizeSet = 1;
        }
    }

    if (flags & PREF_NO_ZBUFFER_CLEAR)
        Shell.NoZClear = 1;

    if (flags & PREF_NO_TNL_DEVICE) {
        int device = D3DFEFindDevice(Shell.Driver, &IID_IDirect3DHALDevice);
        // Falls back on the first device when the search finds no HAL device.
        Shell.Device = device != -1 ? device : 0;
    }
}
