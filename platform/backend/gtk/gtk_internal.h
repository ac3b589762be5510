// The GTK 3 backend's shared state. This folder is the only code that
// includes GTK.
//
// Each top-level window of the program is a GtkWindow holding the menu bar
// (in a scroller that lets the window be narrower than the bar) above a
// drawing area, the client area. The client area shows the window's picture:
// a 32-bit cairo image into which every presented frame is copied once (at
// the display mode's size in full screen, scaled to the monitor keeping its
// aspect, with black bars) and into which GDI drawing lands.
//
// The Win32 window stays the authority on geometry: its client size is the
// drawing area's size and its outer rectangle's top-left corner the
// GtkWindow's position. What the desktop does (a resize, a move, a close,
// minimising, focus, keys, a change of the monitor) is noted by the signal
// handlers and turned into messages in PumpEvents, after the toolkit's
// events have been handled, never inside them: WM_SIZING then SetWindowPos
// (WM_SIZE), WM_MOVING then SetWindowPos (WM_MOVE), WM_SYSCOMMAND SC_CLOSE,
// SC_MINIMIZE and SC_RESTORE, WM_ACTIVATEAPP, WM_DISPLAYCHANGE. The only
// messages sent from inside the toolkit are those of the menu loop.
//
// Menus: opening the menu bar starts a modal menu loop, as on Windows:
// WM_ENTERMENULOOP and WM_INITMENU, WM_INITMENUPOPUP for each popup shown;
// PumpEvents then runs the toolkit until the menu closes (no frame is drawn
// meanwhile), sends WM_EXITMENULOOP, and the chosen item's WM_COMMAND, posted
// on activation, follows.
#pragma once

#include "platform/backend/backend.h"
#include "platform/win32/win32.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace backend::gtk {

// A command item of a menu bar and where its state lives in the menu data.
struct MenuEntry {
    GtkWidget* item = nullptr;
    HMENU menu = nullptr;
    UINT position = 0;
    bool check = false; // shows a check mark (not an item of the bar itself)
};

// A popup of a menu bar.
struct PopupEntry {
    GtkWidget* item = nullptr; // the item that opens it
    GtkWidget* menu = nullptr;
    HMENU parent = nullptr; // the menu holding that item
    UINT position = 0;
    HMENU data = nullptr; // the popup's own menu
};

struct Win {
    HWND hwnd = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* menuHolder = nullptr;
    GtkWidget* menuBar = nullptr;
    GtkWidget* area = nullptr;

    // The picture the client area shows.
    cairo_surface_t* picture = nullptr;
    int pictureWidth = 0, pictureHeight = 0;
    bool pictureShared = false; // made like the client area's window
    bool drawQueued = false;

    // The Win32 side, as last applied to the desktop.
    std::string title;
    HICON icon = nullptr;
    bool visible = false;
    int clientWidth = -1, clientHeight = -1;
    int x = INT32_MIN, y = INT32_MIN;

    // The desktop side.
    int allocatedWidth = -1, allocatedHeight = -1;
    int requestedWidth = -1, requestedHeight = -1; // a resize asked for and not yet seen
    int64_t requestTime = 0;
    int requestedX = INT32_MIN, requestedY = INT32_MIN; // a move asked for
    int64_t moveTime = 0;
    bool sizeChanged = false, moved = false;
    bool iconified = false, iconifiedSeen = false;
    bool hintsDirty = true;
    bool geometryDirty = false; // the menu bar came or went: size the window again
    bool cursorHidden = false;

    // Full screen: wanted by the drawing layer, applied in PumpEvents.
    bool wantFull = false, full = false, emulatedFull = false;
    bool menuPeek = false; // the bar shown in full screen while a menu is open
    int modeWidth = 0, modeHeight = 0;

    // The menu bar shown and the menu data it was built from.
    HMENU shownMenu = nullptr;
    std::string menuSignature;
    bool menuDirty = false;
    std::vector<MenuEntry> entries;
    std::vector<PopupEntry> popups;
};

// ---- gtk_backend.cpp ------------------------------------------------------
Win* FindWin(HWND hwnd);
// True while a menu loop runs (menus are not rebuilt then).
bool InMenuLoop();
void EnterMenuLoop(Win& w);
// The natural height of the menu bar as shown (0 when hidden).
int MenuHeight(const Win& w);

// ---- gtk_menu.cpp ---------------------------------------------------------
// Shows the window's menu (GetMenu) as its menu bar: rebuilt when the menu's
// items changed, else only the check marks and greyed states are refreshed.
void ShowMenuBar(Win& w);
// Refreshes check marks and greyed states from the menu data.
void SyncMenuStates(Win& w);
// True while the menu bar has an item selected (a popup open, or keyboard
// navigation in the bar).
bool MenuBarActive(const Win& w);

// ---- gtk_dialog.cpp -------------------------------------------------------
// Runs a modal dialog for the box and returns its answer.
int RunMessageDialog(const MessageBoxRequest& request, GtkWindow* parent);
// Latin-1 text (the program's ANSI strings) as UTF-8 for the toolkit.
std::string ToUtf8(const char* text, int length = -1);

} // namespace backend::gtk
