// The menu bar: built from the window's menu data through the Win32 menu
// calls (GetMenuItemCount, GetMenuStringA, GetMenuState, GetMenuItemID,
// GetSubMenu), so it shows exactly what the program put there. The '&'
// mnemonics become the toolkit's, the text after a tab is shown right-aligned
// as the accelerator (as text only: the program's accelerator table handles
// the keys, so they never act twice), check marks and greyed items follow the
// item states. Choosing an item posts WM_COMMAND with its identifier.
#include "platform/backend/gtk/gtk_internal.h"
#include "platform/backend/gtk/translate.h"

#include <string>

namespace backend::gtk {

namespace {

constexpr int kMaxDepth = 16;   // deepest popup nesting shown
constexpr int kMaxItems = 1024; // items shown per menu
constexpr int kTextLimit = 256; // characters of an item's text read

bool g_syncing = false; // states are being set: toggles are not choices

std::string ItemText(HMENU menu, UINT position) {
    char text[kTextLimit];
    int n = GetMenuStringA(menu, position, text, kTextLimit, MF_BYPOSITION);
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

// The items' structure (not their states), to tell a change that needs a new
// bar from one that only needs new check marks.
void Describe(HMENU menu, int depth, std::string& out) {
    int count = std::min(GetMenuItemCount(menu), kMaxItems);
    out += '[';
    for (int i = 0; i < count; ++i) {
        UINT position = static_cast<UINT>(i);
        UINT state = GetMenuState(menu, position, MF_BYPOSITION);
        if (state & MF_POPUP) {
            out += 'P';
            out += ItemText(menu, position);
            if (depth < kMaxDepth)
                Describe(GetSubMenu(menu, i), depth + 1, out);
        } else if (state & MF_SEPARATOR) {
            out += 'S';
        } else {
            out += 'I';
            out += std::to_string(GetMenuItemID(menu, i));
            out += ':';
            out += ItemText(menu, position);
        }
        out += '\x1f';
    }
    out += ']';
}

void OnActivate(GtkMenuItem* item, gpointer data) {
    if (g_syncing)
        return;
    Win* w = static_cast<Win*>(data);
    UINT id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "veldrane-command"));
    PostMessageA(w->hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

void OnPopupShow(GtkWidget* menu, gpointer data) {
    Win* w = static_cast<Win*>(data);
    HWND hwnd = w->hwnd;
    if (!InMenuLoop())
        EnterMenuLoop(*w);
    w = FindWin(hwnd);
    if (!w)
        return;
    for (const PopupEntry& p : w->popups) {
        if (p.menu != menu)
            continue;
        SendMessageA(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(p.data),
                     MAKELPARAM(p.position, FALSE));
        break;
    }
    if ((w = FindWin(hwnd)) != nullptr)
        SyncMenuStates(*w);
}

// A command item: its label with the mnemonic, and the accelerator text
// right-aligned after it.
GtkWidget* CommandItem(const std::string& label, const std::string& accelerator, bool check) {
    GtkWidget* item = check ? gtk_check_menu_item_new() : gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* text = gtk_label_new_with_mnemonic(label.c_str());
    gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
    gtk_widget_set_hexpand(text, TRUE);
    gtk_label_set_mnemonic_widget(GTK_LABEL(text), item);
    gtk_box_pack_start(GTK_BOX(box), text, TRUE, TRUE, 0);
    if (!accelerator.empty()) {
        GtkWidget* keys = gtk_label_new(accelerator.c_str());
        gtk_style_context_add_class(gtk_widget_get_style_context(keys),
                                    GTK_STYLE_CLASS_ACCELERATOR);
        gtk_widget_set_margin_start(keys, 24);
        gtk_box_pack_end(GTK_BOX(box), keys, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(item), box);
    return item;
}

void AddItems(Win& w, GtkWidget* shell, HMENU menu, int depth) {
    int count = std::min(GetMenuItemCount(menu), kMaxItems);
    for (int i = 0; i < count; ++i) {
        UINT position = static_cast<UINT>(i);
        UINT state = GetMenuState(menu, position, MF_BYPOSITION);
        if (state == static_cast<UINT>(-1))
            continue;
        GtkWidget* item = nullptr;
        if ((state & MF_SEPARATOR) && !(state & MF_POPUP)) {
            gtk_menu_shell_append(GTK_MENU_SHELL(shell), gtk_separator_menu_item_new());
            continue;
        }
        std::string label, accelerator;
        SplitMenuText(ToUtf8(ItemText(menu, position).c_str()), label, accelerator);
        label = MnemonicLabel(label);
        if (state & MF_POPUP) {
            item = gtk_menu_item_new_with_mnemonic(label.c_str());
            GtkWidget* popup = gtk_menu_new();
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), popup);
            HMENU sub = GetSubMenu(menu, i);
            w.popups.push_back(PopupEntry{item, popup, menu, position, sub});
            g_signal_connect(popup, "show", G_CALLBACK(OnPopupShow), &w);
            if (sub && depth < kMaxDepth)
                AddItems(w, popup, sub, depth + 1);
        } else {
            // Items of the bar itself show no check mark.
            bool check = depth > 0;
            item = CommandItem(label, accelerator, check);
            g_object_set_data(G_OBJECT(item), "veldrane-command",
                              GUINT_TO_POINTER(GetMenuItemID(menu, i)));
            g_signal_connect(item, "activate", G_CALLBACK(OnActivate), &w);
            w.entries.push_back(MenuEntry{item, menu, position, check});
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
    }
}

} // namespace

void ShowMenuBar(Win& w) {
    HMENU menu = GetMenu(w.hwnd);
    std::string signature;
    if (menu)
        Describe(menu, 0, signature);
    w.menuDirty = false;
    if (menu == w.shownMenu && signature == w.menuSignature && w.menuBar) {
        SyncMenuStates(w);
        return;
    }
    const bool heightMayChange = (menu == nullptr) != (w.shownMenu == nullptr);
    if (w.menuBar) {
        // The holder wraps the bar in a viewport of its own: both go.
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(w.menuHolder)))
            gtk_widget_destroy(child);
        w.menuBar = nullptr;
    }
    w.entries.clear();
    w.popups.clear();
    w.shownMenu = menu;
    w.menuSignature = signature;
    if (!menu) {
        gtk_widget_hide(w.menuHolder);
    } else {
        w.menuBar = gtk_menu_bar_new();
        AddItems(w, w.menuBar, menu, 0);
        gtk_container_add(GTK_CONTAINER(w.menuHolder), w.menuBar);
        if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(w.menuHolder));
            GTK_IS_VIEWPORT(viewport))
            gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
        gtk_widget_show_all(w.menuBar);
        if (!w.full)
            gtk_widget_show(w.menuHolder);
        SyncMenuStates(w);
    }
    if (heightMayChange) {
        // The client area keeps its size: the window grows or shrinks by the bar.
        w.geometryDirty = true;
        w.hintsDirty = true;
    }
}

void SyncMenuStates(Win& w) {
    g_syncing = true;
    for (const MenuEntry& e : w.entries) {
        UINT state = GetMenuState(e.menu, e.position, MF_BYPOSITION);
        if (state == static_cast<UINT>(-1))
            continue;
        if (e.check)
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(e.item), (state & MF_CHECKED) != 0);
        gtk_widget_set_sensitive(e.item, (state & (MF_GRAYED | MF_DISABLED)) == 0);
    }
    for (const PopupEntry& p : w.popups) {
        UINT state = GetMenuState(p.parent, p.position, MF_BYPOSITION);
        if (state != static_cast<UINT>(-1))
            gtk_widget_set_sensitive(p.item, (state & (MF_GRAYED | MF_DISABLED)) == 0);
    }
    g_syncing = false;
}

bool MenuBarActive(const Win& w) {
    return w.menuBar != nullptr &&
           gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(w.menuBar)) != nullptr;
}

} // namespace backend::gtk
