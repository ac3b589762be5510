// The shell on a described machine with its own window procedure: a started
// configuration to send commands and window messages to, its menu bar to read.
#pragma once

#include "tests/display/display_fixture.h"

#include <string>
#include <vector>

namespace stest {

using namespace dtest;

class ShellTest : public DisplayTest {
  protected:
    // Prepares the shell on the machine (the window answered by the shell's
    // own procedure), with the preference flags and the application's menu,
    // and starts the configuration of start-up. `start` false stops before
    // the check.
    void Start(const machine::Machine& m, DWORD preferences = 0, HMENU appMenu = nullptr,
               bool start = true) {
        Use(m);
        SetWindowLongPtrA(Shell.Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(D3DFEWindowProc));
        Shell.PreferenceFlags = preferences;
        Shell.ApplicationMenu = appMenu;
        ComputeWindowRect();
        TakeInventory();
        StartVariables();
        if (preferences & PREF_ZBUFFER)
            Shell.ZBuffer = 1;
        Shell.ZBufferFormat =
            DefaultZBufferFormat(Shell.Driver, Shell.Device, (preferences & PREF_STENCIL) != 0);
        Shell.IgnoreSizeMessages = 0;
        if (start)
            StartUp();
    }

    static LRESULT Command(UINT id) { return SendMessageA(Shell.Window, WM_COMMAND, id, 0); }

    // The state of an item of the menu bar (MF_ flags), -1 when absent.
    static UINT State(UINT id) { return GetMenuState(Shell.MenuBar, id, MF_BYCOMMAND); }
    static bool Present(UINT id) { return State(id) != static_cast<UINT>(-1); }
    static bool Checked(UINT id) { return Present(id) && (State(id) & MF_CHECKED); }
    static bool Greyed(UINT id) { return Present(id) && (State(id) & MF_GRAYED); }
    static std::string Text(HMENU menu, UINT id, UINT flags = MF_BYCOMMAND) {
        char text[128];
        text[0] = '\0';
        GetMenuStringA(menu, id, text, sizeof(text), flags);
        return text;
    }
    // The texts of a menu's items in order ("-" for a separator).
    static std::vector<std::string> Items(HMENU menu) {
        std::vector<std::string> out;
        for (int i = 0; i < GetMenuItemCount(menu); ++i)
            // A popup's state carries its item count above the low byte.
            out.push_back(
                GetSubMenu(menu, i) == nullptr &&
                        (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR)
                    ? "-"
                    : Text(menu, static_cast<UINT>(i), MF_BYPOSITION));
        return out;
    }
    // The identifiers of a menu's command items in order.
    static std::vector<UINT> Ids(HMENU menu) {
        std::vector<UINT> out;
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            UINT id = GetMenuItemID(menu, i);
            if (id != 0 && id != static_cast<UINT>(-1))
                out.push_back(id);
        }
        return out;
    }
};

} // namespace stest
