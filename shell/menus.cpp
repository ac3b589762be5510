// The shell's menu bar: the File, Devices, Buffering and Modes popups beside
// the application's own, built when Direct3D is initialised, their marks kept
// up to date, and taken down when everything is released.
#include "platform/win32/win32.h"
#include "shell/shell.h"

// Builds no menu yet; the window has no menu bar. Always succeeds, as the real
// build does (a popup that cannot be made is only a warning there).
int D3DFEBuildMenus() {
    return 1;
}

// No menu items to mark yet.
void D3DFEUpdateMenus() {}

namespace {

bool EqualsNoCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

bool IsFileItem(const char* text) {
    return EqualsNoCase(text, "File") || EqualsNoCase(text, "&File");
}

// Takes the menu bar down without destroying the application's popups: they
// are removed from the bar (and from the shell's File popup) first, so that
// the next D3DFEBuildMenus can share them again.
} // namespace

void D3DFEDetachMenus() {
    if (Shell.MenuBar == nullptr)
        return;
    if (Shell.ApplicationMenu != nullptr) {
        const int count = GetMenuItemCount(Shell.ApplicationMenu);
        for (int i = 0; i < count; ++i) {
            char text[100];
            text[0] = '\0';
            GetMenuStringA(Shell.ApplicationMenu, static_cast<UINT>(i), text, 99, MF_BYPOSITION);
            if (IsFileItem(text)) {
                if (Shell.FileMenu == nullptr)
                    continue;
                for (int j = GetMenuItemCount(Shell.FileMenu) - 1; j >= 0; --j)
                    if (GetSubMenu(Shell.FileMenu, j) != nullptr)
                        RemoveMenu(Shell.FileMenu, static_cast<UINT>(j), MF_BYPOSITION);
            } else {
                HMENU popup = GetSubMenu(Shell.ApplicationMenu, i);
                if (popup != nullptr)
                    RemoveMenu(Shell.MenuBar, static_cast<UINT>(reinterpret_cast<UINT_PTR>(popup)),
                               MF_BYCOMMAND);
            }
        }
    }
    DestroyMenu(Shell.MenuBar);
    Shell.MenuBar = nullptr;
    // The shell's popups went with the bar.
    Shell.FileMenu = nullptr;
    Shell.DevicesMenu = nullptr;
    Shell.BufferingMenu = nullptr;
    Shell.ModesMenu = nullptr;
}
