// The GDI subset and the cursor.
//
// Device contexts are real objects with their own selections (pen, brush,
// font), background mode and colours, so code that saves and restores them
// can be checked. Drawing (Rectangle, FillRect, TextOutA) is validated and
// recorded in a short log (win32::DrawLog) but puts no pixels anywhere: no
// backend shows GDI drawing yet. Text uses a fixed-cell font of 8 x 16 pixels.
// Bitmap handles belong to the image loader (platform/image): DeleteObject and
// GetObjectA hand them over to it.
#include "platform/image/image.h"
#include "platform/machine/machine.h"
#include "platform/win32/internal.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace win32::detail {

namespace {

constexpr size_t kDrawLogSize = 256;
constexpr int kStockCount = 20;

enum class ObjectType { Pen, Brush, Font, Palette };

struct GdiObject {
    ObjectType type = ObjectType::Brush;
    bool stock = false;
    COLORREF color = 0;
    bool null = false; // NULL_PEN, NULL_BRUSH
};

struct Dc {
    HWND hwnd = nullptr;
    bool windowDc = false; // GetWindowDC: the whole window, frame included
    HGDIOBJ pen = nullptr, brush = nullptr, font = nullptr;
    int bkMode = OPAQUE;
    COLORREF textColor = 0x00000000;
    COLORREF bkColor = 0x00FFFFFF;
};

struct Cursor {
    int systemId = 0; // IDC_ number
};

struct Gdi {
    HandleTable<Dc> dcs{HandleKind::DeviceContext};
    HandleTable<GdiObject> objects{HandleKind::GdiObject};
    HandleTable<Cursor> cursors{HandleKind::Cursor};
    HGDIOBJ stock[kStockCount] = {};
    std::vector<win32::DrawRecord> log;
    // Cursor state.
    int displayCount = 0;
    HCURSOR current = nullptr;
    bool clipped = false;
    RECT clip{};
    bool positionKnown = false;
    POINT position{};
};

Gdi& G() {
    static Gdi g;
    return g;
}

RECT ScreenRect() {
    machine::Machine& m = machine::Current();
    return RECT{0, 0, static_cast<LONG>(m.desktopWidth), static_cast<LONG>(m.desktopHeight)};
}

bool StockIndexValid(int i) {
    return i >= 0 && i < kStockCount && i != 9;
}

HGDIOBJ Stock(int i) {
    Gdi& g = G();
    if (!StockIndexValid(i))
        return nullptr;
    if (!g.objects.Get(g.stock[i])) {
        auto o = std::make_unique<GdiObject>();
        o->stock = true;
        switch (i) {
        case WHITE_BRUSH:
            o->color = 0xFFFFFF;
            break;
        case LTGRAY_BRUSH:
            o->color = 0xC0C0C0;
            break;
        case GRAY_BRUSH:
            o->color = 0x808080;
            break;
        case DKGRAY_BRUSH:
            o->color = 0x404040;
            break;
        case BLACK_BRUSH:
            o->color = 0;
            break;
        case NULL_BRUSH:
            o->null = true;
            break;
        case WHITE_PEN:
            o->type = ObjectType::Pen;
            o->color = 0xFFFFFF;
            break;
        case BLACK_PEN:
            o->type = ObjectType::Pen;
            break;
        case NULL_PEN:
            o->type = ObjectType::Pen;
            o->null = true;
            break;
        case DEFAULT_PALETTE:
            o->type = ObjectType::Palette;
            break;
        case DC_BRUSH:
            o->color = 0xFFFFFF;
            break;
        case DC_PEN:
            o->type = ObjectType::Pen;
            break;
        default: // the fonts
            o->type = ObjectType::Font;
            break;
        }
        g.stock[i] = MakeHandle<HGDIOBJ>(g.objects.Add(std::move(o)));
    }
    return g.stock[i];
}

void Record(const win32::DrawRecord& r) {
    auto& log = G().log;
    if (log.size() >= kDrawLogSize)
        log.erase(log.begin());
    log.push_back(r);
}

win32::DrawRecord RecordFor(const Dc& dc, win32::DrawRecord::Kind kind) {
    win32::DrawRecord r;
    r.kind = kind;
    r.window = dc.hwnd;
    r.pen = dc.pen;
    r.brush = dc.brush;
    r.textColor = dc.textColor;
    r.bkMode = dc.bkMode;
    return r;
}

HDC NewDc(HWND hwnd, bool windowDc) {
    if (hwnd != nullptr && hwnd != GetDesktopWindow() && !FindWindow(hwnd)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    auto dc = std::make_unique<Dc>();
    dc->hwnd = hwnd == GetDesktopWindow() ? nullptr : hwnd;
    dc->windowDc = windowDc;
    dc->pen = Stock(BLACK_PEN);
    dc->brush = Stock(WHITE_BRUSH);
    dc->font = Stock(SYSTEM_FONT);
    uint32_t bits = G().dcs.Add(std::move(dc));
    if (!bits)
        SetError(ERROR_NOT_ENOUGH_MEMORY);
    return MakeHandle<HDC>(bits);
}

RECT ClipToScreen(RECT r) {
    RECT s = ScreenRect();
    r.left = std::clamp(r.left, s.left, s.right);
    r.right = std::clamp(r.right, s.left, s.right);
    r.top = std::clamp(r.top, s.top, s.bottom);
    r.bottom = std::clamp(r.bottom, s.top, s.bottom);
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

POINT& Position() {
    Gdi& g = G();
    if (!g.positionKnown) {
        RECT s = ScreenRect();
        g.position = POINT{s.right / 2, s.bottom / 2};
        g.positionKnown = true;
    }
    return g.position;
}

} // namespace

void ReleaseWindowDcs(HWND hwnd) {
    Gdi& g = G();
    for (uint32_t bits : g.dcs.Handles())
        if (g.dcs.Get(bits)->hwnd == hwnd)
            g.dcs.Remove(bits);
}

void ResetGdi() {
    Gdi& g = G();
    g.dcs.Clear();
    g.objects.Clear();
    g.cursors.Clear();
    std::fill(std::begin(g.stock), std::end(g.stock), nullptr);
    g.log.clear();
    g.displayCount = 0;
    g.current = nullptr;
    g.clipped = false;
    g.clip = RECT{};
    g.positionKnown = false;
}

POINT CursorPosition() {
    return Position();
}

} // namespace win32::detail

using namespace win32;
using namespace win32::detail;

const std::vector<win32::DrawRecord>& win32::DrawLog() {
    return G().log;
}
void win32::ClearDrawLog() {
    G().log.clear();
}

bool win32::CursorClipped(RECT* rect) {
    if (G().clipped && rect)
        *rect = G().clip;
    return G().clipped;
}

int win32::CursorDisplayCount() {
    return G().displayCount;
}

// ---------------------------------------------------------------------------
// Device contexts.

HDC GetDC(HWND hwnd) {
    return NewDc(hwnd, false);
}
HDC GetWindowDC(HWND hwnd) {
    return NewDc(hwnd, true);
}

int ReleaseDC(HWND hwnd, HDC dc) {
    Gdi& g = G();
    Dc* d = g.dcs.Get(dc);
    HWND owner = hwnd == GetDesktopWindow() ? nullptr : hwnd;
    if (!d || d->hwnd != owner)
        return 0;
    g.dcs.Remove(dc);
    return 1;
}

int GetDeviceCaps(HDC dc, int index) {
    if (!G().dcs.Get(dc)) {
        SetError(ERROR_INVALID_HANDLE);
        return 0;
    }
    machine::Machine& m = machine::Current();
    int depth = static_cast<int>(m.desktopDepth);
    switch (index) {
    case BITSPIXEL:
        return depth;
    case PLANES:
        return 1;
    case HORZRES:
        return static_cast<int>(m.desktopWidth);
    case VERTRES:
        return static_cast<int>(m.desktopHeight);
    case HORZSIZE:
        return static_cast<int>(m.desktopWidth * 254 / 960); // millimetres at 96 dpi
    case VERTSIZE:
        return static_cast<int>(m.desktopHeight * 254 / 960);
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    case VREFRESH:
        return 60;
    case NUMCOLORS:
        return depth <= 8 ? 20 : -1;
    case SIZEPALETTE:
        return depth <= 8 ? (1 << depth) : 0;
    case RASTERCAPS:
        // RC_BITBLT | RC_DI_BITMAP | RC_STRETCHBLT, and RC_PALETTE on a palette desktop.
        return 0x0001 | 0x0080 | 0x0800 | (depth <= 8 ? 0x0100 : 0);
    default:
        return 0;
    }
}

HGDIOBJ GetStockObject(int object) {
    return Stock(object);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    Gdi& g = G();
    Dc* d = g.dcs.Get(dc);
    if (!d) {
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    GdiObject* o = g.objects.Get(object);
    if (!o) {
        // Bitmaps select only into memory contexts, which this subset lacks.
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ* slot = nullptr;
    switch (o->type) {
    case ObjectType::Pen:
        slot = &d->pen;
        break;
    case ObjectType::Brush:
        slot = &d->brush;
        break;
    case ObjectType::Font:
        slot = &d->font;
        break;
    case ObjectType::Palette:
        SetError(ERROR_INVALID_PARAMETER); // palettes go through SelectPalette
        return nullptr;
    }
    HGDIOBJ previous = *slot;
    *slot = object;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    if (KindOf(object) == HandleKind::Bitmap)
        return platform::image::DeleteBitmap(object);
    Gdi& g = G();
    GdiObject* o = g.objects.Get(object);
    if (!o) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (o->stock)
        return TRUE; // stock objects are never deleted
    // An object still selected into a device context stays.
    bool selected = g.dcs.FindIf([&](uint32_t, const Dc& d) {
        return d.pen == object || d.brush == object || d.font == object;
    });
    if (selected)
        return FALSE;
    g.objects.Remove(object);
    return TRUE;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
    if (KindOf(object) == HandleKind::Bitmap)
        return platform::image::GetBitmapObject(object, size, buffer);
    SetError(ERROR_INVALID_HANDLE);
    return 0;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto o = std::make_unique<GdiObject>();
    o->type = ObjectType::Brush;
    o->color = color & 0x00FFFFFF;
    uint32_t bits = G().objects.Add(std::move(o));
    if (!bits)
        SetError(ERROR_NOT_ENOUGH_MEMORY);
    return MakeHandle<HBRUSH>(bits);
}

int SetBkMode(HDC dc, int mode) {
    Dc* d = G().dcs.Get(dc);
    if (!d || (mode != TRANSPARENT && mode != OPAQUE)) {
        SetError(d ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return 0;
    }
    int previous = d->bkMode;
    d->bkMode = mode;
    return previous;
}

int GetBkMode(HDC dc) {
    Dc* d = G().dcs.Get(dc);
    return d ? d->bkMode : 0;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    Dc* d = G().dcs.Get(dc);
    if (!d)
        return CLR_INVALID;
    COLORREF previous = d->bkColor;
    d->bkColor = color;
    return previous;
}

COLORREF GetBkColor(HDC dc) {
    Dc* d = G().dcs.Get(dc);
    return d ? d->bkColor : CLR_INVALID;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    Dc* d = G().dcs.Get(dc);
    if (!d)
        return CLR_INVALID;
    COLORREF previous = d->textColor;
    d->textColor = color;
    return previous;
}

COLORREF GetTextColor(HDC dc) {
    Dc* d = G().dcs.Get(dc);
    return d ? d->textColor : CLR_INVALID;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    Dc* d = G().dcs.Get(dc);
    if (!d) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    win32::DrawRecord r = RecordFor(*d, win32::DrawRecord::Rectangle);
    r.rect = RECT{left, top, right, bottom};
    Record(r);
    return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    Dc* d = G().dcs.Get(dc);
    if (!d || rect == nullptr) {
        SetError(d ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return 0;
    }
    win32::DrawRecord r = RecordFor(*d, win32::DrawRecord::Fill);
    r.rect = *rect;
    r.brush = brush;
    Record(r);
    return 1;
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, LPSIZE size) {
    if (!G().dcs.Get(dc) || size == nullptr || length < 0 || (text == nullptr && length > 0)) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t width = static_cast<int64_t>(length) * kCharWidth;
    size->cx = static_cast<LONG>(std::min<int64_t>(width, 0x7FFFFFFF));
    size->cy = kCharHeight;
    return TRUE;
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length) {
    Dc* d = G().dcs.Get(dc);
    if (!d || length < 0 || (text == nullptr && length > 0)) {
        SetError(d ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    win32::DrawRecord r = RecordFor(*d, win32::DrawRecord::Text);
    SIZE extent{};
    GetTextExtentPoint32A(dc, text, length, &extent);
    r.rect = RECT{x, y, static_cast<LONG>(std::min<int64_t>(int64_t{x} + extent.cx, 0x7FFFFFFF)),
                  y + extent.cy};
    r.text.assign(text ? text : "", static_cast<size_t>(length));
    Record(r);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Cursor.

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    // The system's cursors come with a null instance and an IDC_ number; the
    // program itself has no cursor resources.
    if (instance != nullptr || !IS_INTRESOURCE(name)) {
        SetError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    int id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
    static const int kSystemCursors[] = {32512, 32513, 32514, 32515, 32516, 32640, 32641, 32642,
                                         32643, 32644, 32645, 32646, 32648, 32649, 32650, 32651};
    if (std::find(std::begin(kSystemCursors), std::end(kSystemCursors), id) ==
        std::end(kSystemCursors)) {
        SetError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    Gdi& g = G();
    uint32_t found = g.cursors.FindIf([&](uint32_t, const Cursor& c) { return c.systemId == id; });
    if (found)
        return MakeHandle<HCURSOR>(found);
    auto c = std::make_unique<Cursor>();
    c->systemId = id;
    return MakeHandle<HCURSOR>(g.cursors.Add(std::move(c)));
}

HCURSOR SetCursor(HCURSOR cursor) {
    Gdi& g = G();
    if (cursor != nullptr && !g.cursors.Get(cursor) && KindOf(cursor) != HandleKind::Icon) {
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HCURSOR previous = g.current;
    g.current = cursor;
    return previous;
}

HCURSOR GetCursor() {
    return G().current;
}

int ShowCursor(BOOL show) {
    Gdi& g = G();
    g.displayCount += show ? 1 : -1;
    return g.displayCount;
}

BOOL ClipCursor(const RECT* rect) {
    Gdi& g = G();
    if (rect == nullptr) {
        g.clipped = false;
        return TRUE;
    }
    RECT r = *rect;
    if (r.right < r.left)
        std::swap(r.left, r.right);
    if (r.bottom < r.top)
        std::swap(r.top, r.bottom);
    g.clip = ClipToScreen(r);
    g.clipped = true;
    POINT& p = Position();
    p.x = std::clamp(p.x, g.clip.left, std::max(g.clip.left, g.clip.right - 1));
    p.y = std::clamp(p.y, g.clip.top, std::max(g.clip.top, g.clip.bottom - 1));
    return TRUE;
}

BOOL GetClipCursor(LPRECT rect) {
    if (rect == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *rect = G().clipped ? G().clip : ScreenRect();
    return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
    if (point == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *point = Position();
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    RECT limit;
    GetClipCursor(&limit);
    POINT& p = Position();
    p.x = std::clamp<LONG>(x, limit.left, std::max(limit.left, limit.right - 1));
    p.y = std::clamp<LONG>(y, limit.top, std::max(limit.top, limit.bottom - 1));
    return TRUE;
}
