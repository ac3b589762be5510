// Menus as data: a menu is a list of items (text, identifier, state flags, and
// for a popup item the handle of its submenu). Nothing is drawn headless.
//
// Ownership follows Win32: a popup belongs to the item it is attached to, so
// DestroyMenu and DeleteMenu destroy attached popups too, while RemoveMenu only
// detaches. A window's menu is destroyed with the window. Commands are found
// (MF_BYCOMMAND) depth first through the popups, and a popup item also answers
// to its submenu's handle as identifier. A stale handle, or a handle of another
// kind, fails cleanly everywhere.
#include "platform/win32/internal.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace win32::detail {

namespace {

// State bits an item may store. MF_BYPOSITION is in neither this mask nor kTypeFlags, so it steers
// the search for an item but is dropped when MakeItem builds one.
constexpr UINT kStateFlags = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT |
                             MF_MENUBARBREAK | MF_MENUBREAK | MF_HELP | MF_USECHECKBITMAPS;
constexpr UINT kTypeFlags = MF_SEPARATOR | MF_POPUP | MF_BITMAP | MF_OWNERDRAW;
constexpr size_t kMaxItems = 4096;
// Bounds the recursion of Locate, Contains, Destroy and FindMenuPath. The starting menu counts as
// depth 0.
constexpr int kMaxDepth = 64; // deepest popup nesting we walk

// For a popup item `id` and `popup` carry the same handle value; searches compare `popup`, not
// `id`.
struct Item {
    UINT flags = 0; // state and type flags
    UINT_PTR id = 0;
    HMENU popup = nullptr;
    std::string text;
};

struct Menu {
    bool popup = false; // made by CreatePopupMenu
    std::vector<Item> items;
};

HandleTable<Menu>& Menus() {
    static HandleTable<Menu> table{HandleKind::Menu};
    return table;
}

// Grows on changes and is not set back by ResetMenus, so a count remembered from before a reset
// does not match again afterwards.
uint64_t g_changes = 0;

Menu* Find(HMENU h) {
    return Menus().Get(h);
}

// Locates an item: by position in `menu`, or by command depth first. Returns
// the menu that holds it and its index there.
bool Locate(HMENU menu, UINT item, UINT flags, HMENU& owner, size_t& index, int depth = 0) {
    Menu* m = Find(menu);
    if (!m || depth > kMaxDepth)
        return false;
    // A position refers to `menu` itself and never descends, so the recursion below happens for
    // commands only. `owner` and `index` are written on success alone.
    if (flags & MF_BYPOSITION) {
        if (item >= m->items.size())
            return false;
        owner = menu;
        index = item;
        return true;
    }
    // The first match wins, and a popup's contents come before the items after it. With a popup P
    // holding command 5 at position 0 and another command 5 at position 1, the result is P and
    // index 0.
    for (size_t i = 0; i < m->items.size(); ++i) {
        const Item& it = m->items[i];
        if (it.flags & MF_POPUP) {
            if (Locate(it.popup, item, flags, owner, index, depth + 1))
                return true;
            // Tested after the popup's contents, and without looking the handle up, so an item
            // whose submenu has already been destroyed can still be found by its handle.
            if (static_cast<UINT>(HandleBits(it.popup)) == item) {
                owner = menu;
                index = i;
                return true;
            }
        } else if (!(it.flags & MF_SEPARATOR) && static_cast<UINT>(it.id) == item) {
            // Separators are passed over because their identifier is stored as 0; a search for
            // command 0 would otherwise stop at one. They can still be reached by position.
            owner = menu;
            index = i;
            return true;
        }
    }
    return false;
}

// The pointer goes into the owning menu's vector, so it must not be kept across an insertion, a
// removal or the menu's destruction. No error is set here; that is left to the caller.
Item* LocateItem(HMENU menu, UINT item, UINT flags) {
    HMENU owner = nullptr;
    size_t index = 0;
    if (!Locate(menu, item, flags, owner, index))
        return nullptr;
    return &Find(owner)->items[index];
}

// True when `inner` is `outer` or sits somewhere inside it.
bool Contains(HMENU outer, HMENU inner, int depth = 0) {
    // Compared before the lookup, so a menu counts as inside itself and attaching it to itself is
    // caught at once.
    if (outer == inner)
        return true;
    Menu* m = Find(outer);
    if (!m || depth > kMaxDepth)
        return false;
    for (const Item& it : m->items)
        if ((it.flags & MF_POPUP) && Contains(it.popup, inner, depth + 1))
            return true;
    return false;
}

bool Destroy(HMENU h, int depth = 0) {
    // Taking the menu out of the table first means a handle met again further down finds nothing
    // and stops there. The local pointer keeps the item list alive for the loop.
    std::unique_ptr<Menu> m = Menus().Remove(h);
    if (!m)
        return false;
    if (depth <= kMaxDepth)
        for (const Item& it : m->items)
            if (it.flags & MF_POPUP)
                Destroy(it.popup, depth + 1);
    return true;
}

// Builds an item from AppendMenuA/InsertMenuA/ModifyMenuA arguments.
bool MakeItem(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCSTR newItem, Item& out) {
    out.flags = flags & (kStateFlags | kTypeFlags);
    if (flags & MF_POPUP) {
        HMENU popup = reinterpret_cast<HMENU>(idNewItem);
        if (!Find(popup)) {
            SetError(ERROR_INVALID_MENU_HANDLE);
            return false;
        }
        // A menu cannot hold itself, directly or further down.
        if (Contains(popup, menu)) {
            // Example: B hangs in A, and A is now offered as a popup for B. The walk from A
            // reaches B, so the call is refused.
            SetError(ERROR_INVALID_PARAMETER);
            return false;
        }
        out.popup = popup;
        out.id = idNewItem;
    } else {
        out.id = idNewItem;
    }
    // The text is copied, so the caller's buffer may go away afterwards; null leaves it empty. For
    // bitmap and owner-drawn items the argument need not point to a string, so it is not read.
    if (!(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) && newItem != nullptr)
        out.text = newItem;
    if ((flags & MF_SEPARATOR) && !(flags & MF_POPUP))
        out.id = 0;
    return true;
}

} // namespace

bool MenuExists(HMENU menu) {
    return Find(menu) != nullptr;
}

void ResetMenus() {
    Menus().Clear();
    ++g_changes;
}

void NoteMenuChange() {
    ++g_changes;
}

bool FindMenuPath(HMENU menu, UINT id, std::vector<MenuStep>& path) {
    // On failure the path ends up empty again, because each step pushed in Walk is popped unless
    // the command was found below it.
    path.clear();
    // Depth first, as Locate finds a command, remembering the way down.
    struct Walker {
        std::vector<MenuStep>& path;
        UINT id;
        bool Walk(HMENU m, int depth) {
            Menu* menu = Find(m);
            if (!menu || depth > kMaxDepth)
                return false;
            for (size_t i = 0; i < menu->items.size(); ++i) {
                const Item& it = menu->items[i];
                path.push_back(MenuStep{m, static_cast<int>(i)});
                // Unlike Locate, a popup does not answer to its own handle here. Example: command
                // 7 as third item of a popup at position 0 gives {menu, 0}, {popup, 2}.
                if (it.flags & MF_POPUP) {
                    if (Walk(it.popup, depth + 1))
                        return true;
                } else if (!(it.flags & MF_SEPARATOR) && static_cast<UINT>(it.id) == id) {
                    return true;
                }
                path.pop_back();
            }
            return false;
        }
    } walker{path, id};
    return walker.Walk(menu, 0);
}

} // namespace win32::detail

using namespace win32;
using namespace win32::detail;

uint64_t win32::MenuChangeCount() {
    return g_changes;
}

HMENU CreateMenu() {
    uint32_t bits = Menus().Add(std::make_unique<Menu>());
    if (!bits)
        SetError(ERROR_NOT_ENOUGH_MEMORY);
    NoteMenuChange();
    return MakeHandle<HMENU>(bits);
}

HMENU CreatePopupMenu() {
    auto m = std::make_unique<Menu>();
    m->popup = true;
    uint32_t bits = Menus().Add(std::move(m));
    if (!bits)
        SetError(ERROR_NOT_ENOUGH_MEMORY);
    NoteMenuChange();
    return MakeHandle<HMENU>(bits);
}

BOOL IsMenu(HMENU menu) {
    return MenuExists(menu) ? TRUE : FALSE;
}

BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, LPCSTR newItem) {
    Menu* m = Find(menu);
    if (!m) {
        SetError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    HMENU owner = menu;
    // Position -1 means the end of `menu`, whether or not MF_BYPOSITION is given.
    size_t index = m->items.size();
    if (position != static_cast<UINT>(-1)) {
        if (flags & MF_BYPOSITION) {
            // A position past the end appends: with 3 items, position 10 becomes index 3. By
            // command, the item found may sit in a popup; `owner` is then that popup, and the new
            // item goes in front of the one found.
            index = std::min<size_t>(position, m->items.size());
        } else if (!Locate(menu, position, flags, owner, index)) {
            SetError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    Item item;
    if (!MakeItem(menu, flags, idNewItem, newItem, item))
        return FALSE;
    Menu* target = Find(owner);
    // The limit counts the list that receives the item. Nothing has been changed yet, so a refusal
    // leaves the menus as they were.
    if (target->items.size() >= kMaxItems) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    target->items.insert(target->items.begin() + static_cast<std::ptrdiff_t>(index),
                         std::move(item));
    NoteMenuChange();
    return TRUE;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCSTR newItem) {
    return InsertMenuA(menu, static_cast<UINT>(-1), flags | MF_BYPOSITION, idNewItem, newItem);
}

BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, LPCSTR newItem) {
    HMENU owner = nullptr;
    size_t index = 0;
    if (!Locate(menu, position, flags, owner, index)) {
        // Locate reports a bad menu and a missing item alike; the second lookup tells them apart
        // for the error code.
        SetError(Find(menu) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // Built completely before the slot is touched, so a failure keeps the old item. State is not
    // carried over: a checked item modified without MF_CHECKED ends up unchecked.
    Item replacement;
    if (!MakeItem(owner, flags, idNewItem, newItem, replacement))
        return FALSE;
    Item& slot = Find(owner)->items[index];
    // The old item is kept aside to compare both popups: giving the same submenu a new text must
    // not destroy that submenu.
    Item old = std::move(slot);
    slot = std::move(replacement);
    // A popup replaced by something else is destroyed, as Windows does.
    if ((old.flags & MF_POPUP) && old.popup != slot.popup)
        Destroy(old.popup);
    NoteMenuChange();
    return TRUE;
}

BOOL DestroyMenu(HMENU menu) {
    // Only the table is changed. An item elsewhere that holds this menu as its popup stays in
    // place, and GetSubMenu then returns null for it.
    if (!Destroy(menu)) {
        SetError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    NoteMenuChange();
    return TRUE;
}

int GetMenuItemCount(HMENU menu) {
    Menu* m = Find(menu);
    if (!m) {
        SetError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return static_cast<int>(m->items.size());
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR text, int maxCount, UINT flags) {
    Item* it = LocateItem(menu, item, flags);
    if (!it) {
        SetError(Find(menu) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_MENU_HANDLE);
        if (text && maxCount > 0)
            text[0] = '\0';
        return 0;
    }
    int length = static_cast<int>(std::min<size_t>(it->text.size(), 0x7FFFFFFF));
    // Without a usable buffer the full length is returned, so a caller can size one first.
    if (text == nullptr || maxCount <= 0)
        return length;
    // One byte is reserved for the terminator: "Open" with maxCount 3 copies "Op" and returns 2.
    int n = std::min(length, maxCount - 1);
    std::memcpy(text, it->text.data(), static_cast<size_t>(n));
    text[n] = '\0';
    return n;
}

UINT GetMenuState(HMENU menu, UINT id, UINT flags) {
    Item* it = LocateItem(menu, id, flags);
    if (!it)
        return static_cast<UINT>(-1);
    UINT state = it->flags & (kStateFlags | MF_SEPARATOR | MF_POPUP | MF_BITMAP | MF_OWNERDRAW);
    if (it->flags & MF_POPUP) {
        // A popup reports its item count in the high byte of the low word.
        Menu* sub = Find(it->popup);
        UINT count = sub ? static_cast<UINT>(std::min<size_t>(sub->items.size(), 0xFF)) : 0;
        // Only the low byte of the flags survives, since the count takes the bits above it. A
        // plain popup (MF_POPUP is 0x10) with 3 items gives 0x310; counts stop at 255.
        state = (count << 8) | (state & 0xFF);
    }
    return state;
}

UINT GetMenuItemID(HMENU menu, int position) {
    Menu* m = Find(menu);
    // The sign is tested before the cast, which would turn a negative position into a huge index.
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size())
        return static_cast<UINT>(-1);
    const Item& it = m->items[static_cast<size_t>(position)];
    if (it.flags & MF_POPUP)
        return static_cast<UINT>(-1);
    return static_cast<UINT>(it.id);
}

HMENU GetSubMenu(HMENU menu, int position) {
    Menu* m = Find(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size())
        return nullptr;
    const Item& it = m->items[static_cast<size_t>(position)];
    // The lookup keeps a handle whose submenu was destroyed from being handed out.
    return ((it.flags & MF_POPUP) && Find(it.popup)) ? it.popup : nullptr;
}

DWORD CheckMenuItem(HMENU menu, UINT idCheckItem, UINT check) {
    // `check` does two jobs: its MF_BYPOSITION bit selects the kind of search, its MF_CHECKED bit
    // the new state.
    Item* it = LocateItem(menu, idCheckItem, check);
    if (!it)
        return static_cast<DWORD>(-1);
    DWORD previous = it->flags & MF_CHECKED;
    if (check & MF_CHECKED)
        it->flags |= MF_CHECKED;
    else
        it->flags &= ~static_cast<UINT>(MF_CHECKED);
    // Setting the state an item already has does not raise the change count.
    if (previous != (it->flags & MF_CHECKED))
        NoteMenuChange();
    return previous;
}

BOOL EnableMenuItem(HMENU menu, UINT idEnableItem, UINT enable) {
    Item* it = LocateItem(menu, idEnableItem, enable);
    // -1 marks a missing item, since 0 already means that the item was enabled before.
    if (!it)
        return -1;
    BOOL previous = static_cast<BOOL>(it->flags & (MF_GRAYED | MF_DISABLED));
    // Both bits are replaced together, and MF_ENABLED is 0, so passing it clears them. A grayed
    // item (1) set to MF_DISABLED (2) returns 1 and holds 2.
    it->flags = (it->flags & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) |
                (enable & (MF_GRAYED | MF_DISABLED));
    if (previous != static_cast<BOOL>(it->flags & (MF_GRAYED | MF_DISABLED)))
        NoteMenuChange();
    return previous;
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
    HMENU owner = nullptr;
    size_t index = 0;
    if (!Locate(menu, position, flags, owner, index)) {
        SetError(Find(menu) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    auto& items = Find(owner)->items;
    // The item holds just the handle of its submenu, so erasing it leaves the submenu in the
    // table. The caller can attach it again or has to destroy it.
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    NoteMenuChange();
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
    HMENU owner = nullptr;
    size_t index = 0;
    if (!Locate(menu, position, flags, owner, index)) {
        SetError(Find(menu) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    auto& items = Find(owner)->items;
    // Moved out first because the flags and popup handle are needed after the erase. Destroying
    // last means the list no longer names the submenu when it goes.
    Item removed = std::move(items[index]);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    if (removed.flags & MF_POPUP)
        Destroy(removed.popup);
    NoteMenuChange();
    return TRUE;
}
