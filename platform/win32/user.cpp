// What a user does to the program's windows, and changes of the desktop:
// dragging the border or the caption, the buttons of the frame, activation,
// choosing from the menu bar, a new display mode of the desktop. The scripted
// input (input.cpp) and a desktop backend both come through here, so each
// action reaches the window procedure the way the real event does.
//
// Sent and posted as Windows does:
//   border drag    WM_ENTERSIZEMOVE, WM_GETMINMAXINFO, WM_SIZING (the proposed
//                  outer rectangle, which the procedure may change), the
//                  window takes the rectangle left (WM_WINDOWPOSCHANGING /
//                  CHANGED, WM_MOVE and WM_SIZE as they change),
//                  WM_EXITSIZEMOVE; all sent.
//   caption drag   the same with WM_MOVING.
//   frame buttons  WM_SYSCOMMAND (SC_MINIMIZE, SC_RESTORE, SC_CLOSE) posted,
//                  as the click on the frame turns into it.
//   activation     WM_NCACTIVATE, WM_ACTIVATE, WM_ACTIVATEAPP, focus; sent.
//   menu choice    WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP for each
//                  popup opened on the way, WM_EXITMENULOOP, all sent; then
//                  WM_COMMAND posted (the menu loop has ended by the time
//                  the window handles the command).
//   desktop mode   WM_DISPLAYCHANGE sent to every top-level window.
#include "platform/machine/machine.h"
#include "platform/win32/internal.h"

#include <algorithm>
#include <cstring>

namespace win32::detail {

namespace {

std::vector<DesktopChangeListener>& Listeners() {
    static std::vector<DesktopChangeListener> listeners;
    return listeners;
}

int RectWidth(const RECT& r) {
    return r.right - r.left;
}
int RectHeight(const RECT& r) {
    return r.bottom - r.top;
}

// Whether a user can reach the window at all: it exists, is a top-level
// window, is shown and is not minimised.
bool Reachable(HWND window, std::string& why) {
    const Window* w = FindWindow(window);
    if (!w || w->destroying) {
        why = "there is no such window";
        return false;
    }
    if (!IsTopLevel(*w)) {
        why = "the window is not a top-level window";
        return false;
    }
    if (!(w->style & WS_VISIBLE)) {
        why = "the window is not shown";
        return false;
    }
    if (w->style & WS_MINIMIZE) {
        why = "the window is minimised";
        return false;
    }
    return true;
}

// The text of a menu item as a user sees it: the mnemonic '&' gone ("&&" is
// a plain '&'), the tab before the accelerator shown as two blanks.
std::string Visible(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '&') {
            if (p[1] == '&') {
                out += '&';
                ++p;
            }
            continue;
        }
        if (*p == '\t') {
            out += "  ";
            continue;
        }
        out += (*p >= 0x20 && *p < 0x7F) ? *p : '?';
    }
    return out;
}

std::string ItemText(HMENU menu, int position) {
    char text[256];
    text[0] = '\0';
    GetMenuStringA(menu, static_cast<UINT>(position), text, sizeof(text), MF_BYPOSITION);
    return Visible(text);
}

void DescribeMenu(HMENU menu, const std::string& path, int depth, std::string& out) {
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        HMENU sub = GetSubMenu(menu, i);
        std::string id;
        if (sub != nullptr)
            id = "popup";
        else if (state & MF_SEPARATOR)
            id = "separator";
        else
            id = std::to_string(GetMenuItemID(menu, i));
        std::string text = (state & MF_SEPARATOR) && sub == nullptr ? "" : ItemText(menu, i);
        const char* checked = (state & MF_CHECKED) ? "checked" : "-";
        const char* greyed = (state & MF_GRAYED)     ? "greyed"
                             : (state & MF_DISABLED) ? "disabled"
                                                     : "-";
        out +=
            "menu: " + path + " | " + id + " | " + text + " | " + checked + " | " + greyed + "\n";
        if (sub != nullptr && depth < 16) {
            std::string subPath = depth == 0 ? text : path + " > " + text;
            DescribeMenu(sub, subPath, depth + 1, out);
        }
    }
}

// Why a command on the way `path` cannot be chosen, or null when it can.
const char* Unavailable(const std::vector<MenuStep>& path) {
    for (size_t i = 0; i < path.size(); ++i) {
        UINT state = GetMenuState(path[i].menu, static_cast<UINT>(path[i].position), MF_BYPOSITION);
        bool last = i + 1 == path.size();
        if (state & MF_GRAYED)
            return last ? "the item is greyed" : "the popup that holds the item is greyed";
        if (state & MF_DISABLED)
            return last ? "the item is disabled" : "the popup that holds the item is disabled";
    }
    return nullptr;
}

// Looks the command up on the window's menu bar.
bool LocateOnBar(HWND window, UINT id, std::vector<MenuStep>& path, std::string& why) {
    HMENU bar = GetMenu(window);
    if (bar == nullptr) {
        why = "the window has no menu bar";
        return false;
    }
    if (!FindMenuPath(bar, id, path)) {
        why = "item " + std::to_string(id) + " is not on the menu bar";
        return false;
    }
    return true;
}

} // namespace

} // namespace win32::detail

using namespace win32;
using namespace win32::detail;

// ---------------------------------------------------------------------------
// Dragging.

bool win32::DragBorder(HWND window, int clientWidth, int clientHeight, std::string& why) {
    if (!Reachable(window, why))
        return false;
    if (!(FindWindow(window)->style & WS_THICKFRAME)) {
        why = "the window has no sizing border";
        return false;
    }
    RECT outer{}, client{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    const int frameWidth = RectWidth(outer) - RectWidth(client);
    const int frameHeight = RectHeight(outer) - RectHeight(client);
    SendMessageA(window, WM_ENTERSIZEMOVE, 0, 0);
    MINMAXINFO limits{};
    QueryMinMaxInfo(window, limits);
    if (!IsWindow(window))
        return true;
    // The corner follows the mouse within the tracking limits.
    int64_t width = std::clamp<int64_t>(int64_t{clientWidth} + frameWidth, limits.ptMinTrackSize.x,
                                        std::max(limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x));
    int64_t height =
        std::clamp<int64_t>(int64_t{clientHeight} + frameHeight, limits.ptMinTrackSize.y,
                            std::max(limits.ptMinTrackSize.y, limits.ptMaxTrackSize.y));
    RECT proposed{outer.left, outer.top, static_cast<LONG>(outer.left + width),
                  static_cast<LONG>(outer.top + height)};
    SendMessageA(window, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&proposed));
    if (!IsWindow(window))
        return true;
    SetWindowPos(window, nullptr, proposed.left, proposed.top, RectWidth(proposed),
                 RectHeight(proposed), SWP_NOZORDER | SWP_NOACTIVATE);
    if (IsWindow(window))
        SendMessageA(window, WM_EXITSIZEMOVE, 0, 0);
    return true;
}

bool win32::DragCaption(HWND window, int x, int y, std::string& why) {
    if (!Reachable(window, why))
        return false;
    if ((FindWindow(window)->style & WS_CAPTION) != WS_CAPTION) {
        why = "the window has no caption to drag";
        return false;
    }
    RECT outer{};
    GetWindowRect(window, &outer);
    SendMessageA(window, WM_ENTERSIZEMOVE, 0, 0);
    if (!IsWindow(window))
        return true;
    RECT proposed{x, y, x + RectWidth(outer), y + RectHeight(outer)};
    SendMessageA(window, WM_MOVING, 0, reinterpret_cast<LPARAM>(&proposed));
    if (!IsWindow(window))
        return true;
    SetWindowPos(window, nullptr, proposed.left, proposed.top, RectWidth(proposed),
                 RectHeight(proposed), SWP_NOZORDER | SWP_NOACTIVATE);
    if (IsWindow(window))
        SendMessageA(window, WM_EXITSIZEMOVE, 0, 0);
    return true;
}

// ---------------------------------------------------------------------------
// The frame's buttons and activation.

bool win32::ClickFrameButton(HWND window, UINT sysCommand, std::string& why) {
    const Window* w = FindWindow(window);
    if (!w || w->destroying || !IsTopLevel(*w) || !(w->style & WS_VISIBLE)) {
        why = !w || w->destroying ? "there is no such window" : "the window is not shown";
        return false;
    }
    const bool minimised = (w->style & WS_MINIMIZE) != 0;
    switch (sysCommand) {
    case SC_MINIMIZE:
        if (!(w->style & WS_MINIMIZEBOX)) {
            why = "the window has no minimise box";
            return false;
        }
        if (minimised) {
            why = "the window is already minimised";
            return false;
        }
        break;
    case SC_RESTORE:
        if (!minimised) {
            why = "the window is not minimised";
            return false;
        }
        break;
    case SC_CLOSE:
        if (!(w->style & WS_SYSMENU)) {
            why = "the window has no close box";
            return false;
        }
        break;
    default:
        why = "not a button of the frame";
        return false;
    }
    if (!Post(window, WM_SYSCOMMAND, sysCommand, 0, false, false)) {
        why = "the message queue is full";
        return false;
    }
    return true;
}

bool win32::ActivateApplication(HWND window, std::string& why) {
    if (!Reachable(window, why))
        return false;
    ActivateByUser(window);
    return true;
}

void win32::DeactivateApplication() {
    DeactivateByUser();
}

// ---------------------------------------------------------------------------
// The menu bar.

bool win32::EnterMenuLoop(HWND window, std::string& why) {
    if (!Reachable(window, why))
        return false;
    HMENU bar = GetMenu(window);
    if (bar == nullptr) {
        why = "the window has no menu bar";
        return false;
    }
    SendMessageA(window, WM_ENTERMENULOOP, FALSE, 0);
    if (IsWindow(window) && IsMenu(bar))
        SendMessageA(window, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
    return true;
}

void win32::OpenPopup(HWND window, HMENU parent, int position) {
    HMENU popup = GetSubMenu(parent, position);
    if (popup != nullptr && IsWindow(window))
        SendMessageA(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup),
                     MAKELPARAM(position, FALSE));
}

void win32::ExitMenuLoop(HWND window) {
    if (IsWindow(window))
        SendMessageA(window, WM_EXITMENULOOP, FALSE, 0);
}

bool win32::PostMenuCommand(HWND window, UINT id, std::string& why) {
    std::vector<MenuStep> path;
    if (!LocateOnBar(window, id, path, why))
        return false;
    if (const char* reason = Unavailable(path)) {
        why = reason;
        return false;
    }
    if (!Post(window, WM_COMMAND, MAKEWPARAM(id, 0), 0, false, false)) {
        why = "the message queue is full";
        return false;
    }
    return true;
}

bool win32::ChooseMenuItem(HWND window, UINT id, std::string& why) {
    std::vector<MenuStep> path;
    if (!Reachable(window, why) || !LocateOnBar(window, id, path, why))
        return false;
    if (!EnterMenuLoop(window, why))
        return false;
    // The user opens each popup on the way, unless one is greyed.
    for (size_t i = 0; i + 1 < path.size() && IsWindow(window); ++i) {
        UINT state = GetMenuState(path[i].menu, static_cast<UINT>(path[i].position), MF_BYPOSITION);
        if (state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED)))
            break;
        OpenPopup(window, path[i].menu, path[i].position);
    }
    // What the user sees now decides: the procedure may have changed the
    // items while their popups opened.
    std::string reason;
    bool available = IsWindow(window) && LocateOnBar(window, id, path, reason);
    if (available) {
        if (const char* r = Unavailable(path)) {
            reason = r;
            available = false;
        }
    }
    ExitMenuLoop(window);
    if (!available) {
        why = reason.empty() ? "the window went away" : reason;
        return false;
    }
    if (!IsWindow(window)) {
        why = "the window went away";
        return false;
    }
    if (!Post(window, WM_COMMAND, MAKEWPARAM(id, 0), 0, false, false)) {
        why = "the message queue is full";
        return false;
    }
    return true;
}

std::string win32::DescribeMenuBar(HWND window) {
    HMENU bar = IsWindow(window) ? GetMenu(window) : nullptr;
    if (bar == nullptr)
        return "menu: (no menu bar)\n";
    std::string out;
    DescribeMenu(bar, "(bar)", 0, out);
    return out;
}

// ---------------------------------------------------------------------------
// The desktop.

void win32::AddDesktopChangeListener(DesktopChangeListener listener) {
    auto& all = Listeners();
    if (listener != nullptr && std::find(all.begin(), all.end(), listener) == all.end())
        all.push_back(listener);
}

bool win32::ChangeDesktopMode(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                              std::string& why) {
    if (width == 0 || height == 0 || width > 16384 || height > 16384) {
        why = "a desktop of " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels cannot be";
        return false;
    }
    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) {
        why = "a desktop depth of " + std::to_string(bitsPerPixel) + " bits cannot be";
        return false;
    }
    machine::Machine& m = machine::Current();
    m.desktopWidth = width;
    m.desktopHeight = height;
    m.desktopDepth = bitsPerPixel;
    for (DesktopChangeListener listener : Listeners())
        listener();
    for (HWND window : TopLevelWindows())
        if (IsWindow(window))
            SendMessageA(window, WM_DISPLAYCHANGE, bitsPerPixel,
                         MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(height)));
    return true;
}
