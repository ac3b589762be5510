// Window classes and windows: an in-process window manager. Window procedures
// are called synchronously wherever Win32 sends a message; geometry follows
// fixed frame metrics (see internal.h) so that AdjustWindowRect,
// GetWindowRect, GetClientRect and GetSystemMetrics always agree.
//
// Message order, as Windows sends them:
//   CreateWindowExA: WM_GETMINMAXINFO (sizable or captioned windows),
//     WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, then, for
//     WS_VISIBLE, what ShowWindow(SW_SHOW) sends.
//   SetWindowPos: WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED; DefWindowProcA
//     answers the latter with WM_MOVE and WM_SIZE when the client area moved or
//     changed size.
//   ShowWindow: WM_SHOWWINDOW when visibility changes; WM_SIZE for minimise,
//     maximise and restore; activation (WM_ACTIVATEAPP, WM_NCACTIVATE,
//     WM_ACTIVATE, WM_SETFOCUS) unless the command does not activate.
//   DestroyWindow: deactivation when active, WM_DESTROY (parent before
//     children), WM_NCDESTROY (children before parent). Posted messages and
//     timers of the window go with it, and so does its menu.
#include "platform/backend/backend.h"
#include "platform/machine/machine.h"
#include "platform/win32/internal.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace win32::detail {

namespace {

// Keeping coordinates and sizes within a million also keeps sums such as x + width, at most
// 2000000, far from int overflow.
constexpr int kCoordLimit = 1000000;   // positions are clamped to +-this
constexpr int kSizeLimit = 1000000;    // sizes to 0..this
constexpr int kMaxExtraBytes = 1024;   // cbWndExtra / cbClsExtra
constexpr UINT kNoClientSize = 0x0800; // SWP_NOCLIENTSIZE
constexpr UINT kNoClientMove = 0x1000; // SWP_NOCLIENTMOVE
constexpr DWORD kErrorInvalidIndex = 1413;
constexpr DWORD kErrorTopLevelChild = 1406;
constexpr DWORD kErrorClassHasWindows = 1412;
// GetDesktopWindow's handle: a window handle no table slot can produce.
const HWND kDesktop = MakeHandle<HWND>((1u << 24) | 0xFFFF);

// A class record outlives UnregisterClassA: it stays in its slot with `registered` false, because
// windows refer to classes by index and atoms are derived from the same index.
struct WndClass {
    std::string name;
    // Live settings that ClassLong can change for the whole class. lpszClassName and lpszMenuName
    // are null in here; the name is kept in `name`.
    WNDCLASSA wc{};
    ATOM atom = 0;
    bool registered = false;
    // The cbClsExtra bytes, zero-filled at registration and reached through ClassLong with an
    // index of 0 or more.
    std::vector<BYTE> extra;
};

struct WindowManager {
    HandleTable<Window> windows{HandleKind::Window};
    // Held by pointer, so a WndClass keeps its address while the vector grows. GetClassInfoA
    // relies on this when it hands out a pointer to the stored name.
    std::vector<std::unique_ptr<WndClass>> classes;
    // Creation rank given to the next window. MainWindow picks the lowest rank still alive.
    uint64_t nextOrder = 1;
    // Null or a top-level window, since Activate maps a child to its root before storing it here.
    HWND active = nullptr;
    HWND focus = nullptr;
    // True between the TRUE and FALSE broadcasts of WM_ACTIVATEAPP, so that switching between two
    // of our own windows sends neither.
    bool appActive = false;
};

// A function-local static is built on first use, so calls made during static initialisation
// elsewhere find it ready.
WindowManager& M() {
    static WindowManager m;
    return m;
}

int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
int Width(const RECT& r) {
    return r.right - r.left;
}
int Height(const RECT& r) {
    return r.bottom - r.top;
}

struct Insets {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Thickness of the non-client area on each side, the one source for window geometry and
// AdjustWindowRectEx. The border styles exclude each other in the order tested; a client edge adds
// to whichever was chosen. A sizable, captioned window with a menu gets kSizingFrame left, right
// and bottom, and kSizingFrame + kCaptionHeight + kMenuBarHeight on top.
Insets FrameInsets(DWORD style, DWORD exStyle, bool menu) {
    int border = 0;
    if (style & WS_THICKFRAME)
        border = kSizingFrame;
    else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        border = kFixedFrame;
    else if (style & WS_BORDER)
        border = kThinBorder;
    if (exStyle & WS_EX_CLIENTEDGE)
        border += kClientEdge;
    Insets in{border, border, border, border};
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be set; a plain test for
    // non-zero would give a caption to a window that merely has a border.
    if ((style & WS_CAPTION) == WS_CAPTION)
        in.top += kCaptionHeight;
    if (menu)
        in.top += kMenuBarHeight;
    return in;
}

// The existence check matters because a menu can be destroyed while the window still holds its
// handle; the bar then takes no space.
bool HasMenuBar(const Window& w) {
    return IsTopLevel(w) && w.menu && MenuExists(w.menu);
}

Insets WindowInsets(const Window& w) {
    return FrameInsets(w.style, w.exStyle, HasMenuBar(w));
}

// The style bit is the whole minimised state. Minimising leaves `rect` alone, so restoring needs
// no saved geometry.
bool IsMinimised(const Window& w) {
    return (w.style & WS_MINIMIZE) != 0;
}

// Screen position of the parent's client origin (0, 0 for top-level windows).
POINT ParentOrigin(const Window& w) {
    // For a top-level window `parent` means its owner, which has no influence on coordinates.
    if (IsTopLevel(w))
        return POINT{0, 0};
    const Window* parent = FindWindow(w.parent);
    if (!parent)
        return POINT{0, 0};
    // Recurses upwards: the parent's client rectangle needs the origin of its own parent, until a
    // top-level window ends the chain.
    RECT c = ClientRectOnScreen(*parent);
    return POINT{c.left, c.top};
}

RECT ScreenRect(const Window& w) {
    POINT o = ParentOrigin(w);
    return RECT{w.rect.left + o.x, w.rect.top + o.y, w.rect.right + o.x, w.rect.bottom + o.y};
}

// Client size (0 x 0 while minimised).
SIZE ClientSize(const Window& w) {
    if (IsMinimised(w))
        return SIZE{0, 0};
    Insets in = WindowInsets(w);
    // A window smaller than its own frame has an empty client area rather than a negative one.
    return SIZE{std::max(0, Width(w.rect) - in.left - in.right),
                std::max(0, Height(w.rect) - in.top - in.bottom)};
}

// Client origin in the coordinates WM_MOVE reports: screen coordinates for a
// top-level window, the parent's client coordinates for a child.
POINT ClientOriginForMove(const Window& w) {
    // `rect` is already relative to the parent's client area for a child and to the screen for a
    // top-level window, so adding the insets is enough in both cases.
    Insets in = WindowInsets(w);
    return POINT{w.rect.left + in.left, w.rect.top + in.top};
}

const WndClass* ClassOf(const Window& w) {
    WindowManager& m = M();
    return w.classIndex < m.classes.size() ? m.classes[w.classIndex].get() : nullptr;
}

// Finds a registered class by name, ignoring case, or by atom. Null means no such class.
const WndClass* FindClass(LPCSTR name) {
    if (name == nullptr)
        return nullptr;
    for (const auto& c : M().classes) {
        // Unregistered records are skipped, which lets the same name be registered again in a new
        // slot.
        if (!c->registered)
            continue;
        // A value that fits in 16 bits is an atom, not a string, and must not be dereferenced as
        // one.
        if (IS_INTRESOURCE(name)) {
            if (c->atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name)))
                return c.get();
        } else if (SameTextNoCase(c->name.c_str(), name)) {
            return c.get();
        }
    }
    return nullptr;
}

// Pushes title, screen rectangle and visibility to the backend. Children are skipped, and so are
// windows still being created, for which OpenWindow has not been called yet.
void NotifyBackend(HWND hwnd) {
    Window* w = FindWindow(hwnd);
    if (!w || !IsTopLevel(*w) || !w->created)
        return;
    backend::Active().UpdateWindow(hwnd, w->text.c_str(), ScreenRect(*w),
                                   (w->style & WS_VISIBLE) != 0);
}

// Sends WM_SIZE with the current client size and remembers what was sent. SetWindowPos compares
// against the remembered size to decide whether another WM_SIZE is due.
void SendSize(HWND hwnd) {
    Window* w = FindWindow(hwnd);
    if (!w)
        return;
    SIZE s = ClientSize(*w);
    WPARAM kind =
        IsMinimised(*w) ? SIZE_MINIMIZED : (w->maximised ? SIZE_MAXIMIZED : SIZE_RESTORED);
    // Stored before the call, so a SetWindowPos made inside the WM_SIZE handler compares with the
    // size being reported and not with the one before it.
    w->reportedWidth = s.cx;
    w->reportedHeight = s.cy;
    CallProc(hwnd, WM_SIZE, kind, kind == SIZE_MINIMIZED ? 0 : MAKELPARAM(s.cx, s.cy));
}

void SendMove(HWND hwnd) {
    Window* w = FindWindow(hwnd);
    if (!w)
        return;
    POINT p = ClientOriginForMove(*w);
    // As in SendSize, the reported origin is stored first so that a nested SetWindowPos sees it.
    w->reportedX = p.x;
    w->reportedY = p.y;
    CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(p.x, p.y));
}

// The top-level window that contains `hwnd`.
HWND RootOf(HWND hwnd) {
    const Window* w = FindWindow(hwnd);
    // Climbs by parent until a window without WS_CHILD is reached. A dead handle anywhere on the
    // way gives null.
    while (w && !IsTopLevel(*w)) {
        hwnd = w->parent;
        w = FindWindow(hwnd);
    }
    return w ? hwnd : nullptr;
}

// Moves the focus and tells both sides: WM_KILLFOCUS carries the window gaining it, WM_SETFOCUS
// the one losing it. Null takes the focus away. Nothing is sent when the focus does not change.
void SetFocusInternal(HWND hwnd) {
    WindowManager& m = M();
    HWND old = m.focus;
    if (old == hwnd)
        return;
    // Changed before any message goes out, so GetFocus called from a WM_KILLFOCUS handler already
    // gives the new window.
    m.focus = hwnd;
    if (old && FindWindow(old))
        CallProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd && FindWindow(hwnd))
        CallProc(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
}

// Sends WM_ACTIVATEAPP to every top-level window.
void BroadcastActivateApp(BOOL active) {
    // A snapshot of handles, because a handler may create or destroy windows during the broadcast.
    // Each handle is therefore looked up again before use.
    std::vector<uint32_t> all = M().windows.Handles();
    for (uint32_t bits : all) {
        HWND h = MakeHandle<HWND>(bits);
        Window* w = FindWindow(h);
        if (w && IsTopLevel(*w) && !w->destroying)
            CallProc(h, WM_ACTIVATEAPP, static_cast<WPARAM>(active), 0);
    }
}

// Makes the root of `hwnd` the active window and gives that root the focus. The old window is told
// first, then the application if it was inactive, then the new window. Any of these handlers can
// destroy windows or activate another one, hence the repeated checks.
void Activate(HWND hwnd) {
    WindowManager& m = M();
    hwnd = RootOf(hwnd);
    if (!hwnd || m.active == hwnd)
        return;
    HWND old = m.active;
    if (old && FindWindow(old)) {
        CallProc(old, WM_NCACTIVATE, FALSE, 0);
        CallProc(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
    }
    // The handlers of the old window may have destroyed the one about to be activated.
    if (!FindWindow(hwnd))
        return;
    m.active = hwnd;
    // Set before the broadcast, so a nested activation from a WM_ACTIVATEAPP handler does not
    // start a second one.
    if (!m.appActive) {
        m.appActive = true;
        BroadcastActivateApp(TRUE);
    }
    CallProc(hwnd, WM_NCACTIVATE, TRUE, 0);
    CallProc(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
    // If a handler has activated another window in the meantime, the focus is left to that
    // activation.
    if (m.active == hwnd && FindWindow(hwnd))
        SetFocusInternal(hwnd);
}

// The application loses activation (its active window is minimised, hidden or
// destroyed; no other window of ours takes over).
void Deactivate(HWND hwnd) {
    // Does nothing unless `hwnd` itself is active, so callers may call it without checking first.
    WindowManager& m = M();
    if (m.active != hwnd)
        return;
    // Cleared before the messages, so that a handler can activate another window. The test further
    // down then finds `active` set and the application stays active, with no FALSE broadcast.
    m.active = nullptr;
    CallProc(hwnd, WM_NCACTIVATE, FALSE, 0);
    CallProc(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
    // The focus may sit in a child of the window, so descendants count too.
    if (m.focus && IsSelfOrDescendant(m.focus, hwnd))
        SetFocusInternal(nullptr);
    if (m.appActive && m.active == nullptr) {
        m.appActive = false;
        BroadcastActivateApp(FALSE);
    }
}

// Makes a hidden window visible (WM_SHOWWINDOW, paint pending).
void BecomeVisible(HWND hwnd) {
    Window* w = FindWindow(hwnd);
    if (!w || (w->style & WS_VISIBLE))
        return;
    // Sent while the WS_VISIBLE bit is still clear: the handler sees the window as hidden.
    CallProc(hwnd, WM_SHOWWINDOW, TRUE, 0);
    // The handler may have destroyed the window, which would leave the earlier pointer dangling.
    w = FindWindow(hwnd);
    if (!w)
        return;
    w->style |= WS_VISIBLE;
    w->needsPaint = true;
    w->needsErase = true;
}

// Rectangle of a maximised window: the desktop, enlarged by the border so that the frame lies just
// outside the screen. With a border of 4 on an 800 x 600 desktop this gives (-4, -4, 804, 604).
RECT MaximisedRect(const Window& w) {
    machine::Machine& mc = machine::Current();
    // Removing the WS_CAPTION bits leaves just the border in the insets, so the caption stays on
    // the screen.
    Insets in = FrameInsets(w.style & ~WS_CAPTION, w.exStyle, false);
    return RECT{-in.left, -in.top, static_cast<LONG>(mc.desktopWidth) + in.right,
                static_cast<LONG>(mc.desktopHeight) + in.bottom};
}

void FreeWindow(HWND hwnd);

// WM_DESTROY to the window, then to its children.
void SendDestroy(HWND hwnd) {
    // Parent first: its handler can still reach its children, whose records exist until FreeWindow
    // runs.
    CallProc(hwnd, WM_DESTROY, 0, 0);
    std::vector<uint32_t> all = M().windows.Handles();
    for (uint32_t bits : all) {
        Window* c = M().windows.Get(bits);
        if (c && !IsTopLevel(*c) && c->parent == hwnd && !c->destroying) {
            // Marked before the recursion, so DestroyWindow called on this child from a handler
            // returns at once instead of starting a second teardown.
            c->destroying = true;
            SendDestroy(MakeHandle<HWND>(bits));
        }
    }
}

// WM_NCDESTROY to the children, then to the window; then the window is gone.
void FreeWindow(HWND hwnd) {
    // Children are freed depth first, from a snapshot, because the recursion removes entries from
    // the table.
    std::vector<uint32_t> all = M().windows.Handles();
    for (uint32_t bits : all) {
        Window* c = M().windows.Get(bits);
        if (c && !IsTopLevel(*c) && c->parent == hwnd)
            FreeWindow(MakeHandle<HWND>(bits));
    }
    Window* w = FindWindow(hwnd);
    if (!w)
        return;
    // The last message the window gets. Its handle still resolves during the call.
    CallProc(hwnd, WM_NCDESTROY, 0, 0);
    w = FindWindow(hwnd);
    if (!w)
        return;
    // Copied out because `w` must not be used once the record has been removed, while the menu and
    // the backend are dealt with after that.
    bool top = IsTopLevel(*w);
    bool wasCreated = w->created;
    HMENU menu = top ? w->menu : nullptr;
    // Posted messages, timers and device contexts are dropped while the handle still resolves.
    RemoveWindowMessages(hwnd);
    KillWindowTimers(hwnd);
    ReleaseWindowDcs(hwnd);
    WindowManager& m = M();
    // Cleared directly, without messages: DestroyWindow has already sent the focus and activation
    // messages where they applied.
    if (m.focus == hwnd)
        m.focus = nullptr;
    if (m.active == hwnd)
        m.active = nullptr;
    m.windows.Remove(hwnd);
    // A window's menu is destroyed with it.
    if (menu && MenuExists(menu))
        DestroyMenu(menu);
    // Pairs with OpenWindow, which CreateWindowExA calls right after setting `created`. A window
    // refused earlier has nothing to close.
    if (top && wasCreated)
        backend::Active().CloseWindow(hwnd);
}

bool ValidShowCommand(int cmd) {
    return cmd >= SW_HIDE && cmd <= 11;
}

} // namespace

// Null for a handle that is not in the table. The pointer holds good until the next call that can
// run a window procedure, since that may destroy the window; the code in this file looks the
// handle up again after such calls.
Window* FindWindow(HWND hwnd) {
    return M().windows.Get(hwnd);
}

// Read from the style on each call. The same bit decides whether `parent` is a real parent or
// merely an owner.
bool IsTopLevel(const Window& w) {
    return (w.style & WS_CHILD) == 0;
}

bool IsSelfOrDescendant(HWND hwnd, HWND ancestor) {
    // The depth limit ends the walk even if parent links formed a loop.
    for (int depth = 0; hwnd && depth < 256; ++depth) {
        if (hwnd == ancestor)
            return true;
        const Window* w = FindWindow(hwnd);
        // An owned window is not a descendant of its owner, so the climb stops at the first
        // top-level window.
        if (!w || IsTopLevel(*w))
            return false;
        hwnd = w->parent;
    }
    return false;
}

// Adds the parent's origin, the client origin and the client size. A frameless 50 x 30 child at
// (10, 20) in a parent whose client area starts at (100, 150) gives (110, 170, 160, 200).
RECT ClientRectOnScreen(const Window& w) {
    POINT o = ParentOrigin(w);
    POINT c = ClientOriginForMove(w);
    SIZE s = ClientSize(w);
    return RECT{c.x + o.x, c.y + o.y, c.x + o.x + s.cx, c.y + o.y + s.cy};
}

// First window with a paint pending, optionally restricted to `filter` and its descendants.
// Windows under creation or destruction, or with a hidden ancestor, are passed over and keep their
// flag. Null when there is none.
HWND WindowNeedingPaint(HWND filter) {
    uint32_t found = M().windows.FindIf([&](uint32_t bits, const Window& w) {
        if (!w.needsPaint || w.destroying || !w.created)
            return false;
        HWND h = MakeHandle<HWND>(bits);
        if (!IsWindowVisible(h))
            return false;
        return filter == nullptr || IsSelfOrDescendant(h, filter);
    });
    return MakeHandle<HWND>(found);
}

// Runs the window procedure synchronously. A missing window or procedure answers 0, which a caller
// can't tell from a 0 returned by the procedure.
LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const Window* w = FindWindow(hwnd);
    if (!w || !w->proc)
        return 0;
    // Copied first, because the call may replace the procedure or destroy the window.
    WNDPROC proc = w->proc;
    return proc(hwnd, message, wParam, lParam);
}

// Fills in the defaults, then lets the procedure overwrite them through WM_GETMINMAXINFO. For an
// unknown window the structure stays zeroed.
void QueryMinMaxInfo(HWND hwnd, MINMAXINFO& mmi) {
    mmi = MINMAXINFO{};
    const Window* w = FindWindow(hwnd);
    if (!w)
        return;
    RECT maxRect = MaximisedRect(*w);
    mmi.ptMaxSize = POINT{Width(maxRect), Height(maxRect)};
    mmi.ptMaxPosition = POINT{maxRect.left, maxRect.top};
    mmi.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    mmi.ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
    CallProc(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
}

void ActivateByUser(HWND hwnd) {
    Activate(hwnd);
}

void DeactivateByUser() {
    if (HWND active = M().active)
        Deactivate(active);
}

std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> out;
    // FindIf serves as a plain loop here: the callback returns false for each entry, so the walk
    // does not stop early.
    M().windows.FindIf([&](uint32_t bits, const Window& w) {
        if (IsTopLevel(w) && !w.destroying && w.created)
            out.push_back(MakeHandle<HWND>(bits));
        return false;
    });
    return out;
}

// Drops windows and classes without sending a message. Atoms and creation ranks start over
// afterwards.
void ResetWindows() {
    WindowManager& m = M();
    // Backend windows are closed before the table is cleared, while the handles can still be
    // resolved.
    for (uint32_t bits : m.windows.Handles()) {
        Window* w = m.windows.Get(bits);
        if (w && IsTopLevel(*w) && w->created)
            backend::Active().CloseWindow(MakeHandle<HWND>(bits));
    }
    m.windows.Clear();
    m.classes.clear();
    m.nextOrder = 1;
    m.active = nullptr;
    m.focus = nullptr;
    m.appActive = false;
}

} // namespace win32::detail

using namespace win32;
using namespace win32::detail;

// The oldest top-level window that is fully created and not being destroyed, or null. When it
// goes, the next oldest takes its place.
HWND win32::MainWindow() {
    const Window* best = nullptr;
    uint32_t bestBits = 0;
    M().windows.FindIf([&](uint32_t bits, const Window& w) {
        if (IsTopLevel(w) && !w.destroying && w.created && (!best || w.order < best->order)) {
            best = &w;
            bestBits = bits;
        }
        return false;
    });
    return MakeHandle<HWND>(bestBits);
}

// ---------------------------------------------------------------------------
// Classes.

ATOM RegisterClassA(const WNDCLASSA* wc) {
    // An atom is refused as a class name, because its value cannot be read as a string.
    if (wc == nullptr || wc->lpszClassName == nullptr || IS_INTRESOURCE(wc->lpszClassName) ||
        wc->lpszClassName[0] == '\0' || wc->lpfnWndProc == nullptr || wc->cbClsExtra < 0 ||
        wc->cbWndExtra < 0 || wc->cbClsExtra > kMaxExtraBytes || wc->cbWndExtra > kMaxExtraBytes) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (FindClass(wc->lpszClassName)) {
        SetError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    WindowManager& m = M();
    // Limits the index to 0x3FFE, so the highest atom is 0xC000 + 0x3FFE = 0xFFFE and fits in 16
    // bits. Unregistered slots count as well.
    if (m.classes.size() >= 0x3FFF) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto c = std::make_unique<WndClass>();
    c->name = wc->lpszClassName;
    c->wc = *wc;
    c->wc.lpszClassName = nullptr; // the copy in `name` is the one kept
    c->wc.lpszMenuName = nullptr;  // menus come from CreateWindowExA's argument or SetMenu
    // The atom follows from the slot: the third class ever registered gets 0xC002. This holds
    // because slots are not reused.
    c->atom = static_cast<ATOM>(0xC000 + m.classes.size());
    c->registered = true;
    c->extra.assign(static_cast<size_t>(wc->cbClsExtra), 0);
    ATOM atom = c->atom;
    m.classes.push_back(std::move(c));
    return atom;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
    WndClass* c = const_cast<WndClass*>(FindClass(className));
    if (!c) {
        SetError(ERROR_CANNOT_FIND_WND_CLASS);
        return FALSE;
    }
    size_t index = 0;
    // Ends without a bounds check, since `c` was found in this same vector.
    while (M().classes[index].get() != c)
        ++index;
    bool used =
        M().windows.FindIf([&](uint32_t, const Window& w) { return w.classIndex == index; });
    if (used) {
        SetError(kErrorClassHasWindows);
        return FALSE;
    }
    // The slot stays in place. Erasing it would shift the indexes of later classes, and with them
    // the classIndex of their windows.
    c->registered = false;
    return TRUE;
}

BOOL GetClassInfoA(HINSTANCE, LPCSTR className, LPWNDCLASSA wc) {
    const WndClass* c = FindClass(className);
    if (!c || !wc) {
        SetError(ERROR_CANNOT_FIND_WND_CLASS);
        return FALSE;
    }
    *wc = c->wc;
    // Points into the class record, so the caller does not own the string; it lasts until
    // ResetWindows.
    wc->lpszClassName = c->name.c_str();
    return TRUE;
}

// ---------------------------------------------------------------------------
// Windows.

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    // Validates the arguments, stores the window, then runs the creation messages. The window is
    // in the table from WM_GETMINMAXINFO on, so its procedure can use the handle, and after each
    // message the code checks that it still exists.
    WindowManager& m = M();
    const WndClass* cls = FindClass(className);
    if (!cls) {
        SetError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    bool child = (style & WS_CHILD) != 0;
    // A child needs a live parent. Null and a dead handle give different errors, and the desktop
    // handle is refused as well because it has no record.
    if (child && !FindWindow(parent)) {
        SetError(parent ? ERROR_INVALID_WINDOW_HANDLE : kErrorTopLevelChild);
        return nullptr;
    }
    if (!child && parent && parent != kDesktop && !FindWindow(parent)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // For a child this argument is a numeric id and not a menu, so it is not checked.
    if (!child && menu && !MenuExists(menu)) {
        SetError(ERROR_INVALID_MENU_HANDLE);
        return nullptr;
    }
    // An overlapped window always has a caption.
    if (!(style & (WS_POPUP | WS_CHILD)))
        style |= WS_CAPTION | WS_CLIPSIBLINGS;
    bool overlapped = !(style & (WS_POPUP | WS_CHILD));
    machine::Machine& mc = machine::Current();
    // A default x decides y as well. Overlapped windows are staggered by the number of existing
    // windows, modulo 8: with three windows, 32 + 24 * 3 puts the next at (104, 104). Popups and
    // children go to (0, 0).
    if (x == CW_USEDEFAULT) {
        int n = static_cast<int>(m.windows.Count() % 8);
        x = overlapped ? 32 + 24 * n : 0;
        y = overlapped ? 32 + 24 * n : 0;
    }
    // A default width decides the height too: three quarters of the desktop, so 600 x 450 on an
    // 800 x 600 screen, or 0 x 0 for popups and children.
    if (width == CW_USEDEFAULT) {
        width = overlapped ? static_cast<int>(mc.desktopWidth * 3 / 4) : 0;
        height = overlapped ? static_cast<int>(mc.desktopHeight * 3 / 4) : 0;
    }
    // Must follow the CW_USEDEFAULT tests, because clamping would turn that marker into an
    // ordinary coordinate.
    x = Clamp(x, -kCoordLimit, kCoordLimit);
    y = Clamp(y, -kCoordLimit, kCoordLimit);
    width = Clamp(width, 0, kSizeLimit);
    height = Clamp(height, 0, kSizeLimit);

    auto w = std::make_unique<Window>();
    for (size_t i = 0; i < m.classes.size(); ++i)
        if (m.classes[i].get() == cls)
            w->classIndex = i;
    // Copied from the class, so a later GCL_WNDPROC change affects new windows and not this one.
    w->proc = cls->wc.lpfnWndProc;
    w->style = style & ~WS_VISIBLE; // shown after WM_CREATE, as ShowWindow does
    w->exStyle = exStyle;
    // Owner for a top-level window, parent for a child. The desktop as owner is stored as none.
    w->parent = child ? parent : (parent == kDesktop ? nullptr : parent);
    if (child)
        w->id = static_cast<LONG_PTR>(reinterpret_cast<uintptr_t>(menu));
    else
        w->menu = menu;
    w->instance = instance;
    w->extra.assign(static_cast<size_t>(cls->wc.cbWndExtra), 0);
    w->rect = RECT{x, y, x + width, y + height};
    w->restoreRect = w->rect;
    w->needsPaint = true;
    w->needsErase = true;
    w->order = m.nextOrder++;
    // The table takes ownership, so `w` is empty from here on. A result of 0 means the window
    // could not be added.
    uint32_t bits = m.windows.Add(std::move(w));
    if (bits == 0) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HWND hwnd = MakeHandle<HWND>(bits);
    FindWindow(hwnd)->self = hwnd;

    // CREATESTRUCTA lists height before width and y before x. It carries the resolved geometry and
    // the requested style, including WS_VISIBLE, which the stored style lacks at this point.
    CREATESTRUCTA cs{
        param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        windowName, className, exStyle};
    // One of these bits is enough, so a window with just WS_BORDER is asked too.
    if (style & (WS_THICKFRAME | WS_CAPTION)) {
        MINMAXINFO mmi{};
        QueryMinMaxInfo(hwnd, mmi);
    }
    if (!FindWindow(hwnd))
        return nullptr;
    // Zero refuses the window. It is then freed with WM_NCDESTROY but no WM_DESTROY, since
    // WM_CREATE was not sent. DefWindowProcA stores the title during this message.
    if (CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == 0) {
        if (Window* gone = FindWindow(hwnd)) {
            gone->destroying = true;
            FreeWindow(hwnd);
        }
        return nullptr;
    }
    if (Window* w2 = FindWindow(hwnd)) {
        // A scratch copy: what the procedure writes into it is not used, because the client area
        // follows from FrameInsets.
        RECT calc = w2->rect;
        CallProc(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&calc));
    }
    if (!FindWindow(hwnd))
        return nullptr;
    // A result of -1 cancels creation through the full DestroyWindow sequence, WM_DESTROY
    // included.
    if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    Window* created = FindWindow(hwnd);
    // The WM_CREATE handler may have destroyed the window, or its destruction may still be in
    // progress.
    if (!created || created->destroying)
        return nullptr;
    // From here the window counts for painting, MainWindow, TopLevelWindows and NotifyBackend.
    created->created = true;
    // Opened hidden; ShowWindow below makes it visible through NotifyBackend when WS_VISIBLE was
    // requested.
    if (IsTopLevel(*created))
        backend::Active().OpenWindow(hwnd, created->text.c_str(), ScreenRect(*created), false);
    SendSize(hwnd);
    SendMove(hwnd);
    if (!FindWindow(hwnd))
        return nullptr;
    // Tests the requested style, as the stored one had the bit removed.
    if (style & WS_VISIBLE)
        ShowWindow(hwnd, SW_SHOW);
    return FindWindow(hwnd) ? hwnd : nullptr;
}

// Tears a window down in this order: owned windows, hiding, deactivation, WM_DESTROY down the
// tree, then WM_NCDESTROY and release from the leaves up. Returns TRUE as well when a handler has
// finished the job on the way.
BOOL DestroyWindow(HWND hwnd) {
    Window* w = FindWindow(hwnd);
    if (!w) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->destroying)
        return TRUE; // already on its way (e.g. DestroyWindow from WM_DESTROY)
    w->destroying = true;
    // Windows it owns go first.
    for (uint32_t bits : M().windows.Handles()) {
        // Here `parent` is the owner. Children are left to SendDestroy and FreeWindow; owned
        // windows get a complete DestroyWindow of their own.
        Window* o = M().windows.Get(bits);
        if (o && IsTopLevel(*o) && o->parent == hwnd && !o->destroying)
            DestroyWindow(MakeHandle<HWND>(bits));
    }
    if ((w = FindWindow(hwnd)) == nullptr)
        return TRUE;
    // Hidden without WM_SHOWWINDOW, and before the deactivation, so that handlers run from here on
    // see it as invisible.
    w->style &= ~WS_VISIBLE;
    if (IsTopLevel(*w))
        NotifyBackend(hwnd);
    Deactivate(hwnd);
    WindowManager& m = M();
    // Covers the case where the window was not active but it or a descendant held the focus.
    if (m.focus && IsSelfOrDescendant(m.focus, hwnd))
        SetFocusInternal(nullptr);
    if (!FindWindow(hwnd))
        return TRUE;
    // Two passes on purpose: WM_DESTROY reaches the whole tree before the first record is removed.
    SendDestroy(hwnd);
    FreeWindow(hwnd);
    return TRUE;
}

// The desktop has no record in the table but is still a valid window to callers.
BOOL IsWindow(HWND hwnd) {
    return hwnd == kDesktop || FindWindow(hwnd) != nullptr;
}

// A child is visible when it and its ancestors up to the top-level window have WS_VISIBLE. The
// owner of a top-level window plays no part.
BOOL IsWindowVisible(HWND hwnd) {
    for (int depth = 0; depth < 256; ++depth) {
        const Window* w = FindWindow(hwnd);
        if (!w || !(w->style & WS_VISIBLE))
            return FALSE;
        if (IsTopLevel(*w))
            return TRUE;
        hwnd = w->parent;
    }
    return FALSE;
}

BOOL IsIconic(HWND hwnd) {
    const Window* w = FindWindow(hwnd);
    return w && IsMinimised(*w);
}

// Returns whether the window was visible before the call, not whether the command succeeded; an
// invalid handle or command also gives FALSE, with the error set.
BOOL ShowWindow(HWND hwnd, int cmd) {
    Window* w = FindWindow(hwnd);
    if (!w) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!ValidShowCommand(cmd)) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BOOL wasVisible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
    switch (cmd) {
    case SW_HIDE:
        // Hiding a hidden window sends nothing. Otherwise the message goes out while the bit is
        // still set, then the bit is cleared and the window loses activation.
        if (wasVisible) {
            CallProc(hwnd, WM_SHOWWINDOW, FALSE, 0);
            if ((w = FindWindow(hwnd)) == nullptr)
                return wasVisible;
            w->style &= ~WS_VISIBLE;
            Deactivate(hwnd);
        }
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
    case 11: // SW_FORCEMINIMIZE
        BecomeVisible(hwnd);
        if ((w = FindWindow(hwnd)) == nullptr)
            return wasVisible;
        // WM_SIZE is sent on the change alone. `rect` and `maximised` stay as they are for a later
        // restore.
        if (!IsMinimised(*w)) {
            w->style |= WS_MINIMIZE;
            SendSize(hwnd);
        }
        // SW_SHOWMINIMIZED is the one minimise command that activates; the others take activation
        // away.
        if (cmd == SW_SHOWMINIMIZED)
            Activate(hwnd);
        else
            Deactivate(hwnd);
        break;
    case SW_MAXIMIZE:
        BecomeVisible(hwnd);
        if ((w = FindWindow(hwnd)) == nullptr)
            return wasVisible;
        w->style &= ~WS_MINIMIZE;
        // The guard protects restoreRect: maximising twice would otherwise save the maximised
        // rectangle as the one to return to.
        if (!w->maximised) {
            w->restoreRect = w->rect;
            w->rect = MaximisedRect(*w);
            w->maximised = true;
            w->style |= WS_MAXIMIZE;
        }
        SendSize(hwnd);
        SendMove(hwnd);
        Activate(hwnd);
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
    case SW_SHOWNOACTIVATE: {
        BecomeVisible(hwnd);
        if ((w = FindWindow(hwnd)) == nullptr)
            return wasVisible;
        bool changed = false;
        // One step per call: a window minimised while maximised comes back maximised, and a second
        // restore returns it to restoreRect. SendSize reports SIZE_MAXIMIZED for the first step
        // and SIZE_RESTORED for the second.
        if (IsMinimised(*w)) {
            w->style &= ~WS_MINIMIZE;
            changed = true;
        } else if (w->maximised) {
            w->rect = w->restoreRect;
            w->maximised = false;
            w->style &= ~WS_MAXIMIZE;
            changed = true;
        }
        if (changed) {
            SendSize(hwnd);
            SendMove(hwnd);
        }
        if (cmd != SW_SHOWNOACTIVATE)
            Activate(hwnd);
        break;
    }
    // Shows and activates but leaves a minimised window minimised; restoring takes SW_RESTORE or
    // one of its group.
    case SW_SHOW:
        BecomeVisible(hwnd);
        Activate(hwnd);
        break;
    case SW_SHOWNA:
        BecomeVisible(hwnd);
        break;
    default:
        break;
    }
    // One notification covers the commands above, whatever they changed. If a handler destroyed
    // the window it does nothing.
    NotifyBackend(hwnd);
    return wasVisible;
}

BOOL UpdateWindow(HWND hwnd) {
    Window* w = FindWindow(hwnd);
    if (!w) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Bypasses the message queue. Without a pending paint, or while hidden, no WM_PAINT is sent.
    if (w->needsPaint && IsWindowVisible(hwnd))
        CallProc(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

// Proposes the new geometry to the procedure, applies what comes back, then reports the result in
// WM_WINDOWPOSCHANGED. WM_MOVE and WM_SIZE follow from DefWindowProcA, so a procedure that keeps
// that message to itself does not get them.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    Window* w = FindWindow(hwnd);
    if (!w) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags};
    // Ignored arguments are replaced by the current values, so the procedure sees the real
    // geometry in WM_WINDOWPOSCHANGING.
    if (flags & SWP_NOMOVE) {
        wp.x = w->rect.left;
        wp.y = w->rect.top;
    }
    if (flags & SWP_NOSIZE) {
        wp.cx = Width(w->rect);
        wp.cy = Height(w->rect);
    }
    wp.x = Clamp(wp.x, -kCoordLimit, kCoordLimit);
    wp.y = Clamp(wp.y, -kCoordLimit, kCoordLimit);
    wp.cx = Clamp(wp.cx, 0, kSizeLimit);
    wp.cy = Clamp(wp.cy, 0, kSizeLimit);
    if (!(flags & SWP_NOSENDCHANGING)) {
        CallProc(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
        if ((w = FindWindow(hwnd)) == nullptr)
            return FALSE;
        // The procedure may have changed the proposal; keep it in range.
        wp.x = Clamp(wp.x, -kCoordLimit, kCoordLimit);
        wp.y = Clamp(wp.y, -kCoordLimit, kCoordLimit);
        wp.cx = Clamp(wp.cx, 0, kSizeLimit);
        wp.cy = Clamp(wp.cy, 0, kSizeLimit);
    }
    RECT before = w->rect;
    // Uses wp.flags rather than `flags`, because the procedure may have altered them along with
    // the geometry.
    if (!(wp.flags & SWP_NOMOVE)) {
        w->rect.left = wp.x;
        w->rect.top = wp.y;
    }
    // Right and bottom are rebuilt from the new corner, so a move keeps the size: (10, 10, 110,
    // 60) moved to (30, 40) with SWP_NOSIZE becomes (30, 40, 130, 90).
    w->rect.right = w->rect.left + ((wp.flags & SWP_NOSIZE) ? Width(before) : wp.cx);
    w->rect.bottom = w->rect.top + ((wp.flags & SWP_NOSIZE) ? Height(before) : wp.cy);
    // A new size ends the maximised state; a move alone does not.
    if (w->maximised && (Width(before) != Width(w->rect) || Height(before) != Height(w->rect))) {
        w->maximised = false;
        w->style &= ~WS_MAXIMIZE;
    }
    // Of the requested z-order, just the topmost bit is recorded.
    if (!(wp.flags & SWP_NOZORDER)) {
        if (insertAfter == HWND_TOPMOST)
            w->exStyle |= WS_EX_TOPMOST;
        else if (insertAfter == HWND_NOTOPMOST)
            w->exStyle &= ~WS_EX_TOPMOST;
    }
    // Worked out before the style changes, as activation further down depends on whether
    // visibility really changed. The bit is set directly here, so no WM_SHOWWINDOW is sent.
    bool show = (wp.flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE);
    bool hide = (wp.flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE);
    if (show) {
        w->style |= WS_VISIBLE;
        w->needsPaint = true;
        w->needsErase = true;
    }
    if (hide)
        w->style &= ~WS_VISIBLE;
    SIZE client = ClientSize(*w);
    POINT origin = ClientOriginForMove(*w);
    UINT changed = wp.flags;
    // Compared with the size last reported by SendSize and not with `before`. A menu added or
    // removed changes the client area while the window rectangle stays the same, and this still
    // catches it.
    if (client.cx == w->reportedWidth && client.cy == w->reportedHeight)
        changed |= kNoClientSize;
    else {
        changed &= ~kNoClientSize;
        const WndClass* cls = ClassOf(*w);
        // Either redraw style repaints on a change in either direction.
        if (cls && (cls->wc.style & (CS_HREDRAW | CS_VREDRAW)))
            w->needsPaint = true;
    }
    if (origin.x == w->reportedX && origin.y == w->reportedY)
        changed |= kNoClientMove;
    else
        changed &= ~kNoClientMove;
    // Carries the final rectangle plus the two client flags, which DefWindowProcA reads to decide
    // on WM_MOVE and WM_SIZE.
    WINDOWPOS done{hwnd,           insertAfter,     w->rect.left, w->rect.top,
                   Width(w->rect), Height(w->rect), changed};
    CallProc(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&done));
    if (!FindWindow(hwnd))
        return TRUE;
    if (show && !(flags & SWP_NOACTIVATE))
        Activate(hwnd);
    if (hide)
        Deactivate(hwnd);
    NotifyBackend(hwnd);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    if (rect == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The desktop has no window record; its rectangle comes from the machine's screen size.
    if (hwnd == kDesktop) {
        machine::Machine& mc = machine::Current();
        *rect = RECT{0, 0, static_cast<LONG>(mc.desktopWidth), static_cast<LONG>(mc.desktopHeight)};
        return TRUE;
    }
    const Window* w = FindWindow(hwnd);
    if (!w) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = ScreenRect(*w);
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    if (rect == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The desktop has no frame and starts at (0, 0), so its window and client rectangles are the
    // same.
    if (hwnd == kDesktop)
        return GetWindowRect(hwnd, rect);
    const Window* w = FindWindow(hwnd);
    if (!w) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    SIZE s = ClientSize(*w);
    *rect = RECT{0, 0, s.cx, s.cy};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
    const Window* w = FindWindow(hwnd);
    if (!point || (!w && hwnd != kDesktop)) {
        SetError(point ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // For the desktop the point is left as it is, since its client coordinates are screen
    // coordinates.
    if (w) {
        RECT c = ClientRectOnScreen(*w);
        point->x += c.left;
        point->y += c.top;
    }
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
    const Window* w = FindWindow(hwnd);
    if (!point || (!w && hwnd != kDesktop)) {
        SetError(point ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (w) {
        RECT c = ClientRectOnScreen(*w);
        point->x -= c.left;
        point->y -= c.top;
    }
    return TRUE;
}

// Grows a client rectangle into a window rectangle using the insets of real windows. With
// WS_BORDER alone, (0, 0, 640, 480) gains kThinBorder on each side, so left and top become
// negative.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (rect == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Insets in = FrameInsets(style, exStyle, menu != FALSE);
    rect->left -= in.left;
    rect->top -= in.top;
    rect->right += in.right;
    rect->bottom += in.bottom;
    return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) {
    return AdjustWindowRectEx(rect, style, menu, 0);
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    if (!FindWindow(hwnd)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Sent as a message so that the procedure can see or refuse the change; DefWindowProcA does
    // the storing. A null text becomes an empty one.
    return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE
                                                                                         : FALSE;
}

// Reads the stored text directly. Sending WM_GETTEXT instead would recurse, because DefWindowProcA
// answers that message by calling this function.
int GetWindowTextA(HWND hwnd, LPSTR text, int maxCount) {
    const Window* w = FindWindow(hwnd);
    if (!w) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (text == nullptr || maxCount <= 0)
        return 0;
    // Leaves room for the terminator: ten characters into a buffer of 5 copies four, adds the zero
    // byte and returns 4.
    size_t n = std::min(w->text.size(), static_cast<size_t>(maxCount - 1));
    std::memcpy(text, w->text.data(), n);
    text[n] = '\0';
    return static_cast<int>(n);
}

int GetWindowTextLengthA(HWND hwnd) {
    const Window* w = FindWindow(hwnd);
    return w ? static_cast<int>(std::min<size_t>(w->text.size(), 0x7FFFFFFF)) : 0;
}

namespace {

// Reads or writes a window long. `pointer` is true for the LONG_PTR entry points,
// which alone may carry pointer-sized values (procedures, instances).
bool WindowLong(HWND hwnd, int index, bool write, LONG_PTR value, bool pointer, LONG_PTR& old) {
    Window* w = FindWindow(hwnd);
    if (!w) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (index >= 0) {
        size_t size = pointer ? sizeof(LONG_PTR) : sizeof(LONG);
        // The whole value must fit. With 8 extra bytes, a LONG at index 4 is accepted (4 + 4 = 8)
        // and an 8-byte LONG_PTR at index 4 is refused (4 + 8 = 12).
        if (static_cast<size_t>(index) + size > w->extra.size()) {
            SetError(kErrorInvalidIndex);
            return false;
        }
        if (pointer) {
            // Copied bytewise because the index need not be a multiple of the value's size.
            std::memcpy(&old, &w->extra[static_cast<size_t>(index)], size);
            if (write)
                std::memcpy(&w->extra[static_cast<size_t>(index)], &value, size);
        } else {
            LONG o, v = static_cast<LONG>(value);
            std::memcpy(&o, &w->extra[static_cast<size_t>(index)], size);
            old = o;
            if (write)
                std::memcpy(&w->extra[static_cast<size_t>(index)], &v, size);
        }
        return true;
    }
    switch (index) {
    case GWL_STYLE:
        old = static_cast<LONG>(w->style);
        if (write) {
            w->style = static_cast<DWORD>(value);
            // The new style may have changed WS_VISIBLE, which the backend shows. No message is
            // sent to the window.
            NotifyBackend(hwnd);
        }
        return true;
    case GWL_EXSTYLE:
        old = static_cast<LONG>(w->exStyle);
        if (write)
            w->exStyle = static_cast<DWORD>(value);
        return true;
    case GWL_ID:
        old = w->id;
        if (write)
            w->id = value;
        return true;
    case GWL_USERDATA:
        old = w->userData;
        if (write)
            w->userData = value;
        return true;
    case GWL_WNDPROC:
        // Through the LONG entry points this ends in the invalid index error, since a LONG may be
        // too small for the pointer.
        if (!pointer)
            break;
        old = reinterpret_cast<LONG_PTR>(w->proc);
        // CallProc reads the field on each call, so the new procedure gets the next message.
        if (write)
            w->proc = reinterpret_cast<WNDPROC>(value);
        return true;
    case GWL_HINSTANCE:
        if (!pointer)
            break;
        old = reinterpret_cast<LONG_PTR>(w->instance);
        if (write)
            w->instance = reinterpret_cast<HINSTANCE>(value);
        return true;
    default:
        break;
    }
    SetError(kErrorInvalidIndex);
    return false;
}

// Reaches the class through one of its windows. A write changes the shared record and so concerns
// the other windows of that class too.
bool ClassLong(HWND hwnd, int index, bool write, LONG_PTR value, bool pointer, ULONG_PTR& old) {
    const Window* w = FindWindow(hwnd);
    if (!w) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // ClassOf returns a const view; the record itself is not const, so casting that away to write
    // is permitted.
    WndClass* c = const_cast<WndClass*>(ClassOf(*w));
    if (!c) {
        SetError(ERROR_CANNOT_FIND_WND_CLASS);
        return false;
    }
    // LONG-sized values carry our handles whole (they fit in 32 bits).
    auto asHandle = [&](LONG_PTR v) {
        // Goes through uint32_t so that a handle with its top bit set is not sign-extended:
        // 0x80000001 stays that value instead of gaining ones in the upper half.
        return pointer ? static_cast<uintptr_t>(v)
                       : static_cast<uintptr_t>(static_cast<uint32_t>(v));
    };
    if (index >= 0) {
        size_t size = pointer ? sizeof(LONG_PTR) : sizeof(LONG);
        if (static_cast<size_t>(index) + size > c->extra.size()) {
            SetError(kErrorInvalidIndex);
            return false;
        }
        // Zeroed first, because a LONG read fills just four of its bytes.
        LONG_PTR o = 0;
        std::memcpy(&o, &c->extra[static_cast<size_t>(index)], size);
        old = static_cast<ULONG_PTR>(o);
        if (write)
            std::memcpy(&c->extra[static_cast<size_t>(index)], &value, size);
        return true;
    }
    switch (index) {
    case GCL_HICON:
        old = reinterpret_cast<ULONG_PTR>(c->wc.hIcon);
        if (write) {
            c->wc.hIcon = reinterpret_cast<HICON>(asHandle(value));
            NotifyBackend(hwnd); // the desktop shows the new icon
        }
        return true;
    // WNDCLASSA has no small icon, so a read gives 0 and a written value is not kept.
    case GCL_HICONSM:
        old = 0;
        return true;
    case GCL_HCURSOR:
        old = reinterpret_cast<ULONG_PTR>(c->wc.hCursor);
        if (write)
            c->wc.hCursor = reinterpret_cast<HCURSOR>(asHandle(value));
        return true;
    case GCL_HBRBACKGROUND:
        old = reinterpret_cast<ULONG_PTR>(c->wc.hbrBackground);
        if (write)
            c->wc.hbrBackground = reinterpret_cast<HBRUSH>(asHandle(value));
        return true;
    case GCL_STYLE:
        old = c->wc.style;
        if (write)
            c->wc.style = static_cast<UINT>(value);
        return true;
    case GCL_WNDPROC:
        if (!pointer)
            break;
        old = reinterpret_cast<ULONG_PTR>(c->wc.lpfnWndProc);
        // Affects windows created later, as existing ones hold their own copy. A null procedure is
        // ignored, while the old value is still returned.
        if (write && value)
            c->wc.lpfnWndProc = reinterpret_cast<WNDPROC>(value);
        return true;
    default:
        break;
    }
    SetError(kErrorInvalidIndex);
    return false;
}

} // namespace

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
    LONG_PTR old = 0;
    // The previous value may itself be 0. Clearing the error first lets the caller tell that apart
    // from a failure, which sets one.
    SetError(0);
    return WindowLong(hwnd, index, true, value, false, old) ? static_cast<LONG>(old) : 0;
}

LONG GetWindowLongA(HWND hwnd, int index) {
    LONG_PTR old = 0;
    return WindowLong(hwnd, index, false, 0, false, old) ? static_cast<LONG>(old) : 0;
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    LONG_PTR old = 0;
    SetError(0);
    return WindowLong(hwnd, index, true, value, true, old) ? old : 0;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    LONG_PTR old = 0;
    return WindowLong(hwnd, index, false, 0, true, old) ? old : 0;
}

DWORD SetClassLongA(HWND hwnd, int index, LONG value) {
    ULONG_PTR old = 0;
    SetError(0);
    return ClassLong(hwnd, index, true, value, false, old) ? static_cast<DWORD>(old) : 0;
}

DWORD GetClassLongA(HWND hwnd, int index) {
    ULONG_PTR old = 0;
    return ClassLong(hwnd, index, false, 0, false, old) ? static_cast<DWORD>(old) : 0;
}

ULONG_PTR SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    ULONG_PTR old = 0;
    SetError(0);
    return ClassLong(hwnd, index, true, value, true, old) ? old : 0;
}

ULONG_PTR GetClassLongPtrA(HWND hwnd, int index) {
    ULONG_PTR old = 0;
    return ClassLong(hwnd, index, false, 0, true, old) ? old : 0;
}

// Metrics come from the frame constants used by FrameInsets and from the machine's desktop size,
// so they agree with real window geometry. An index not listed gives 0.
int GetSystemMetrics(int index) {
    machine::Machine& mc = machine::Current();
    int w = static_cast<int>(mc.desktopWidth);
    int h = static_cast<int>(mc.desktopHeight);
    switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CXVIRTUALSCREEN:
        return w;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
        return h;
    case SM_CYFULLSCREEN:
        return h - kCaptionHeight;
    case SM_CYCAPTION:
        return kCaptionHeight;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return kThinBorder;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return kFixedFrame;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return kSizingFrame;
    case SM_CXEDGE:
    case SM_CYEDGE:
        return kClientEdge;
    case SM_CYMENU:
        return kMenuBarHeight;
    case SM_CXSIZE:
    case SM_CYSIZE:
        return kCaptionHeight - 1;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
        return 16;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_CXMIN:
    case SM_CXMINTRACK:
        return 112;
    case SM_CYMIN:
    case SM_CYMINTRACK:
        // Just the caption and both borders: the smallest tracked height leaves no client area.
        return kCaptionHeight + 2 * kSizingFrame;
    case SM_CXMAXTRACK:
        // As wide as a maximised sizable window without a client edge, which sticks out by one
        // frame on either side.
        return w + 2 * kSizingFrame;
    case SM_CYMAXTRACK:
        return h + 2 * kSizingFrame;
    case SM_MOUSEPRESENT:
    case SM_CMONITORS:
        return 1;
    default:
        return 0;
    }
}

HWND GetDesktopWindow() {
    return kDesktop;
}
HWND GetActiveWindow() {
    return M().active;
}
// The window manager knows this program's windows alone, so the foreground window is the active
// one.
HWND GetForegroundWindow() {
    return M().active;
}

HWND SetActiveWindow(HWND hwnd) {
    if (!FindWindow(hwnd)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Read before Activate changes it. The result is null both for a bad handle and when no window
    // was active.
    HWND old = M().active;
    Activate(hwnd);
    return old;
}

BOOL SetForegroundWindow(HWND hwnd) {
    // A null result from SetActiveWindow may simply mean that nothing was active before, so a
    // valid handle also counts as success.
    return SetActiveWindow(hwnd) != nullptr || IsWindow(hwnd);
}

// On deactivation `hwnd` is not used: whichever window is active loses activation.
void win32::DesktopActivate(HWND hwnd, bool active) {
    if (active) {
        if (FindWindow(hwnd))
            Activate(hwnd);
    } else if (HWND current = M().active) {
        Deactivate(current);
    }
}

HWND GetFocus() {
    return M().focus;
}

// Moves the focus without activating the window it belongs to. Null is allowed and leaves no
// window with the focus.
HWND SetFocus(HWND hwnd) {
    if (hwnd && !FindWindow(hwnd)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HWND old = M().focus;
    SetFocusInternal(hwnd);
    return old;
}

// Invalidation covers the whole window; the rectangle is not used. Null or the desktop marks each
// window in the table, children included.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL erase) {
    if (hwnd == nullptr || hwnd == kDesktop) {
        for (uint32_t bits : M().windows.Handles()) {
            // No window procedure runs inside this loop, so the handles just listed still resolve.
            Window* w = M().windows.Get(bits);
            w->needsPaint = true;
            w->needsErase = w->needsErase || erase;
        }
        return TRUE;
    }
    Window* w = FindWindow(hwnd);
    if (!w) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->needsPaint = true;
    // An erase request sticks: a later call with FALSE does not cancel it. BeginPaint and
    // ValidateRect clear it.
    w->needsErase = w->needsErase || erase;
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT*) {
    Window* w = FindWindow(hwnd);
    if (!w) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->needsPaint = false;
    w->needsErase = false;
    return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* updateRect, HRGN, UINT flags) {
    if (hwnd != nullptr && hwnd != kDesktop && !FindWindow(hwnd)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (flags & RDW_INVALIDATE) {
        InvalidateRect(hwnd, updateRect, (flags & RDW_ERASE) != 0);
        // The frame is drawn again now when asked to update at once.
        if ((flags & RDW_FRAME) && (flags & (RDW_UPDATENOW | RDW_ERASENOW)) && hwnd &&
            hwnd != kDesktop)
            CallProc(hwnd, WM_NCPAINT, 1, 0);
    }
    // Comes after the invalidation and before the update, so a call with both RDW_INVALIDATE and
    // RDW_VALIDATE leaves nothing for RDW_UPDATENOW to paint.
    if ((flags & RDW_VALIDATE) && hwnd && hwnd != kDesktop)
        ValidateRect(hwnd, updateRect);
    if ((flags & RDW_UPDATENOW) && hwnd && hwnd != kDesktop)
        UpdateWindow(hwnd);
    return TRUE;
}

BOOL DrawMenuBar(HWND hwnd) {
    const Window* w = FindWindow(hwnd);
    if (!w) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A visible backend shows the menu again from its data.
    if (IsTopLevel(*w) && w->created)
        backend::Active().UpdateMenuBar(hwnd);
    return TRUE;
}

// Attaches a menu, or detaches it when null. The previous menu is not destroyed; being detached,
// it no longer goes with the window either.
BOOL SetMenu(HWND hwnd, HMENU menu) {
    Window* w = FindWindow(hwnd);
    if (!w) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!IsTopLevel(*w)) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (menu && !MenuExists(menu)) {
        SetError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // Stored before SetWindowPos is called: that call changes no geometry itself, but the insets
    // now differ by kMenuBarHeight, so the comparison with the reported client area leads to
    // WM_MOVE and WM_SIZE.
    w->menu = menu;
    NoteMenuChange();
    if (w->created)
        backend::Active().UpdateMenuBar(hwnd);
    // The frame changed: the client area may have grown or shrunk.
    return SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                        SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

HMENU GetMenu(HWND hwnd) {
    const Window* w = FindWindow(hwnd);
    // A menu destroyed while attached is reported as no menu.
    if (!w || !IsTopLevel(*w) || !MenuExists(w->menu))
        return nullptr;
    return w->menu;
}

// ---------------------------------------------------------------------------
// Painting.

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
    Window* w = FindWindow(hwnd);
    if (!w || paint == nullptr) {
        SetError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    std::memset(paint, 0, sizeof(*paint));
    bool erase = w->needsErase;
    // Cleared before any handler runs, so an InvalidateRect made during painting stays pending and
    // leads to another WM_PAINT.
    w->needsPaint = false;
    w->needsErase = false;
    SIZE s = ClientSize(*w);
    // Without a tracked update region the whole client area is given for painting.
    paint->rcPaint = RECT{0, 0, s.cx, s.cy};
    HDC dc = GetDC(hwnd);
    paint->hdc = dc;
    // fErase becomes TRUE when the WM_ERASEBKGND handler returned 0, meaning the background is
    // still to be erased by the caller.
    if (erase)
        paint->fErase =
            CallProc(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
    if (paint == nullptr)
        return FALSE;
    ReleaseDC(hwnd, paint->hdc);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Messages.

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// Calls the procedure directly and returns its answer; the message queue is not involved.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!FindWindow(hwnd)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return CallProc(hwnd, message, wParam, lParam);
}

// Default handling, and the place where several steps of this file are completed: storing the
// title, turning WM_WINDOWPOSCHANGED into WM_MOVE and WM_SIZE, and clearing a pending paint.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = FindWindow(hwnd);
    if (!w)
        return 0;
    switch (message) {
    case WM_NCCREATE: {
        const CREATESTRUCTA* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        // A 16-bit value in place of a name is not a string pointer, so the text stays empty then.
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName))
            w->text = cs->lpszName;
        // Non-zero lets CreateWindowExA go on; 0 would cancel the window.
        return TRUE;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits are reserved for the system, so they are masked off: 0xF063 is still
        // SC_CLOSE, 0xF060.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE: {
            const WndClass* cls = ClassOf(*w);
            if (cls && (cls->wc.style & CS_NOCLOSE))
                return 0;
            // Sent as WM_CLOSE rather than destroying directly, so the program can ask the user or
            // refuse.
            SendMessageA(hwnd, WM_CLOSE, 0, 0);
            return 0;
        }
        case SC_MINIMIZE:
            ShowWindow(hwnd, SW_MINIMIZE);
            return 0;
        case SC_MAXIMIZE:
            ShowWindow(hwnd, SW_MAXIMIZE);
            return 0;
        case SC_RESTORE:
            ShowWindow(hwnd, SW_RESTORE);
            return 0;
        default:
            return 0;
        }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint clears the paint flag and erases the background. Without it
        // WindowNeedingPaint would keep finding this window.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        const WndClass* cls = ClassOf(*w);
        // No brush means nothing was erased; the 0 makes BeginPaint set fErase.
        if (!cls || !cls->wc.hbrBackground)
            return 0;
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, cls->wc.hbrBackground);
        return 1;
    }
    case WM_SETTEXT:
        w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        NotifyBackend(hwnd);
        return TRUE;
    case WM_GETTEXT:
        return GetWindowTextA(hwnd, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(w->text.size());
    case WM_WINDOWPOSCHANGED: {
        const WINDOWPOS* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (!wp)
            return 0;
        UINT flags = wp->flags;
        // WM_MOVE goes before WM_SIZE. Both helpers look the handle up again, so a window
        // destroyed by the first gets no second message.
        if (!(flags & kNoClientMove))
            SendMove(hwnd);
        if (!(flags & kNoClientSize))
            SendSize(hwnd);
        return 0;
    }
    case WM_SYSKEYDOWN:
        // Alt+F4 closes the window it was typed in.
        if (wParam == VK_F4 && (lParam & (1 << 29))) {
            HWND root = RootOf(hwnd);
            if (root)
                SendMessageA(root, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        return 0;
    case WM_NCACTIVATE:
        return TRUE;
    case WM_GETICON: {
        const WndClass* cls = ClassOf(*w);
        return cls ? reinterpret_cast<LRESULT>(cls->wc.hIcon) : 0;
    }
    default:
        return 0;
    }
}
