// The shell's one record and the small functions every layer of the shell
// uses on it.
#include "shell/contract/shell_state.h"

#include "platform/win32/win32.h"

#include <cstdarg>
#include <cstdio>

ShellState Shell;
char ShellText[SHELL_TEXT_SIZE];
ShellMenuHooks MenuHooks;

namespace {

// Whether the cursor is shown, as far as SetCursorVisible knows.
bool CursorShown = true;

} // namespace

void ShellLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(ShellText, sizeof(ShellText), format, args);
    va_end(args);
    OutputDebugStringA(ShellText);
}

void ComputeWindowRect() {
    // Centred client area. The differences are taken signed: a window larger
    // than the screen then starts left of (or above) the screen's edge instead
    // of wrapping around to a position billions of pixels away.
    long long clientX = (static_cast<long long>(Shell.ScreenWidth) - Shell.WindowWidth) / 2;
    long long clientY = (static_cast<long long>(Shell.ScreenHeight) - Shell.WindowHeight) / 2;
    if (clientY < 38)
        clientY = 38;
    RECT rect;
    rect.left = static_cast<LONG>(clientX);
    rect.top = static_cast<LONG>(clientY);
    rect.right = static_cast<LONG>(clientX + Shell.WindowWidth - 1);
    rect.bottom = static_cast<LONG>(clientY + Shell.WindowHeight - 1);
    AdjustWindowRect(&rect, Shell.WindowStyle,
                     (Shell.PreferenceFlags & PREF_NO_MENU) ? FALSE : TRUE);
    Shell.WindowX = rect.left;
    Shell.WindowY = rect.top;
    Shell.WindowOuterWidth = rect.right - rect.left + 1;
    Shell.WindowOuterHeight = rect.bottom - rect.top + 1;
    Shell.BorderWidth = Shell.WindowOuterWidth - static_cast<int>(Shell.WindowWidth);
    Shell.BorderHeight = Shell.WindowOuterHeight - static_cast<int>(Shell.WindowHeight);
}

void SetCursorVisible(BOOL visible) {
    if (visible && !CursorShown) {
        ShowCursor(TRUE);
        CursorShown = true;
    } else if (!visible && CursorShown) {
        ShowCursor(FALSE);
        CursorShown = false;
    }
}

void ResetCursorVisibility() {
    CursorShown = true;
}

int CountBits(DWORD mask) {
    int count = 0;
    while (mask != 0) {
        mask &= mask - 1;
        ++count;
    }
    return count;
}
