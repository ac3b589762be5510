// The GDI subset and the cursor.
//
// Device contexts are real objects with their own selections (pen, brush,
// font), background mode and colours, so code that saves and restores them
// can be checked. Drawing (Rectangle, FillRect, TextOutA) puts real pixels on
// the window: each top-level window keeps what GDI drew on the part of it
// that lies on the screen (win32::ReadWindowPixels reads it back), and each
// drawing call hands the rectangle it changed to the backend as a frame, so a
// desktop window shows it. A client-area context (GetDC, BeginPaint) draws in
// client coordinates clipped to the client area; a window context
// (GetWindowDC) in coordinates from the window's top-left corner, clipped to
// the window. Drawing on a minimised window, or on the desktop's context (no
// window of ours shows the desktop), leaves nothing. The calls are recorded in
// a short log too (win32::DrawLog).
//
// Rectangle follows GDI: the outline in the pen's colour runs on the edges of
// [left, right) x [top, bottom), the interior is filled with the brush; with
// the null pen only the interior [left, right - 1) x [top, bottom - 1) is
// filled. Text is DejaVu Sans at 13 pixels (gdi_font.h): TextOutA places the
// top of the text cell at y, the baseline at y + ascent, blends each glyph's
// coverage in the text colour over what is there, and with the OPAQUE
// background mode fills the text's extent with the background colour first.
// Characters the font lacks are drawn as '?'. Bitmap handles belong to the
// image loader (platform/resources): DeleteObject and GetObjectA hand them
// over to it.
#include "platform/backend/backend.h"
#include "platform/machine/machine.h"
#include "platform/resources/loaders.h"
#include "platform/win32/gdi_font.h"
#include "platform/win32/internal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace win32::detail {

namespace {

// Record drops the oldest entry once the log holds this many, so the log keeps the latest 256
// drawing calls and a long run can't make it grow.
constexpr size_t kDrawLogSize = 256;
constexpr int kStockCount = 20;

// The type decides which slot of a context SelectObject fills. Palette has no slot and is refused
// there.
enum class ObjectType { Pen, Brush, Font, Palette };

// The defaults describe a plain black brush, so Stock and CreateSolidBrush set just what differs
// from that. The colour keeps the COLORREF byte order until ToPixel converts it for drawing.
struct GdiObject {
    ObjectType type = ObjectType::Brush;
    bool stock = false;
    COLORREF color = 0;
    bool null = false; // NULL_PEN, NULL_BRUSH
};

struct Dc {
    // Null stands for the desktop. NewDc stores it for the desktop window's handle too, and
    // ReleaseDC maps its argument the same way before comparing.
    HWND hwnd = nullptr;
    bool windowDc = false; // GetWindowDC: the whole window, frame included
    // These are handles and not pointers: drawing looks the pen and brush up again each time, and
    // DeleteObject refuses an object that a context still names here.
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
    // False until the pointer's place is first asked for. Position then works it out from the
    // desktop's size at that moment, and ResetGdi clears the flag so that this happens again.
    bool positionKnown = false;
    POINT position{};
};

Gdi& G() {
    static Gdi g;
    return g;
}

// The size is read from the machine on each call, so a change of desktop size takes effect at the
// next drawing or cursor call without anything here being told.
RECT ScreenRect() {
    machine::Machine& m = machine::Current();
    return RECT{0, 0, static_cast<LONG>(m.desktopWidth), static_cast<LONG>(m.desktopHeight)};
}

// Index 9 lies inside the array but is refused: Stock's default case would otherwise make a font
// for it.
bool StockIndexValid(int i) {
    return i >= 0 && i < kStockCount && i != 9;
}

// Stock objects are made at first request and their handles kept, so repeated requests for one
// index give the same handle. NewDc relies on this for the selections of a new context.
HGDIOBJ Stock(int i) {
    Gdi& g = G();
    if (!StockIndexValid(i))
        return nullptr;
    // The object table is asked, instead of testing the slot for null, so a slot never filled and
    // a handle the table no longer holds both lead to a new object.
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

// Takes the context's state at the time of the call, so later selections don't alter the record.
// Callers add the rectangle and text, and FillRect replaces the brush with its own argument.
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
    // A null window and the desktop pass without a lookup; any other handle must name a window we
    // know.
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

// Unlike Intersect, this always gives an ordered rectangle. One wholly off the screen shrinks to
// an empty one on the nearest edge: on a 640 x 480 screen, left 700 and right 800 both become 640.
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

// Returns a reference so that ClipCursor and SetCursorPos can move the pointer in place. The first
// use puts it in the middle of the screen, (320, 240) on a 640 x 480 desktop.
POINT& Position() {
    Gdi& g = G();
    if (!g.positionKnown) {
        RECT s = ScreenRect();
        g.position = POINT{s.right / 2, s.bottom / 2};
        g.positionKnown = true;
    }
    return g.position;
}

// ---- Pixels -----------------------------------------------------------------

uint32_t ToPixel(COLORREF c) {
    // COLORREF has red in the low byte, while the stored pixels have blue there, so the two swap
    // and green stays: 0x00112233 becomes 0x00332211. The top byte is dropped.
    return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

bool Intersect(const RECT& a, const RECT& b, RECT& out) {
    // The result is written even when the rectangles don't meet, and may then have right below
    // left, so callers must test the return value before using it. Rectangles that only share an
    // edge count as not meeting, since right and bottom are exclusive.
    out = RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
    return out.left < out.right && out.top < out.bottom;
}

// Coordinates come from the program and may be near the limits of 32 bits. Adding an origin is
// done in 64 bits and brought back here, so a huge rectangle is cut off instead of wrapping round
// to the other side.
LONG ClampLong(int64_t v) {
    return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The window whose pixels a device context's window lies on.
HWND RootWindow(HWND hwnd) {
    // Climbs the parent links to the top-level window. The bound ends the search if the links form
    // a loop; that gives null, the same as an unknown window.
    for (int depth = 0; depth < 256; ++depth) {
        const Window* w = FindWindow(hwnd);
        if (!w)
            return nullptr;
        if (IsTopLevel(*w))
            return hwnd;
        hwnd = w->parent;
    }
    return nullptr;
}

// Where a device context draws, all in screen coordinates: the origin of its
// coordinates, the rectangle it may change, and the top-level window that
// holds the pixels.
struct Target {
    // TargetOf fills this anew for each drawing call, so moved or resized windows are picked up.
    // It holds a bare pointer to the window and must not be kept beyond the call.
    HWND root = nullptr;
    Window* rootWindow = nullptr;
    RECT rootRect{};
    POINT origin{};
    RECT clip{};
};

// Makes the window's pixel store cover the part of the window on the screen,
// keeping what was drawn where the old and new parts overlap.
bool EnsureStore(Window& root, const RECT& rootRect) {
    // The area is measured from the window's own corner, so moving a window that stays fully on
    // the screen leaves it unchanged and the store is reused. A 100-pixel-wide window at x = -10
    // gets an area from 10 to 100, a store 90 pixels wide. Off the screen, the area stays empty.
    RECT onScreen;
    RECT area{};
    if (Intersect(rootRect, ScreenRect(), onScreen))
        area = RECT{onScreen.left - rootRect.left, onScreen.top - rootRect.top,
                    onScreen.right - rootRect.left, onScreen.bottom - rootRect.top};
    // This is a reference to the window's own area and not a copy, so gdiArea must keep its old
    // value until the rows below have been copied.
    const RECT& old = root.gdiArea;
    if (area.left == old.left && area.top == old.top && area.right == old.right &&
        area.bottom == old.bottom && !root.gdiPixels.empty())
        return true;
    const size_t width = static_cast<size_t>(area.right - area.left);
    const size_t height = static_cast<size_t>(area.bottom - area.top);
    std::vector<uint32_t> pixels;
    try {
        // Parts not drawn on yet start as 0, which is black. If memory runs out, the old store and
        // its area are left as they were and the drawing is skipped.
        pixels.assign(width * height, 0u);
    } catch (const std::bad_alloc&) {
        return false;
    }
    RECT keep;
    // The overlap is in window coordinates. Each row is copied on its own because the two stores
    // can differ in width, and each offset is taken from the corner of the store it belongs to.
    if (!root.gdiPixels.empty() && Intersect(area, old, keep)) {
        const size_t oldWidth = static_cast<size_t>(old.right - old.left);
        for (LONG y = keep.top; y < keep.bottom; ++y)
            std::memcpy(&pixels[static_cast<size_t>(y - area.top) * width +
                                static_cast<size_t>(keep.left - area.left)],
                        &root.gdiPixels[static_cast<size_t>(y - old.top) * oldWidth +
                                        static_cast<size_t>(keep.left - old.left)],
                        static_cast<size_t>(keep.right - keep.left) * sizeof(uint32_t));
    }
    // The pixels and the area must change together: PixelAt and ReadWindowPixels take the row
    // width from the area, and a mismatch would make them index wrongly.
    root.gdiPixels.swap(pixels);
    root.gdiArea = area;
    return true;
}

// Returns false when the drawing can leave no pixels. Rectangle, FillRect and TextOutA still
// report success then, having logged the call beforehand.
bool TargetOf(const Dc& dc, Target& t) {
    if (dc.hwnd == nullptr)
        return false; // the desktop: no window of ours shows it
    Window* w = FindWindow(dc.hwnd);
    t.root = RootWindow(dc.hwnd);
    t.rootWindow = FindWindow(t.root);
    if (!w || !t.rootWindow || (t.rootWindow->style & WS_MINIMIZE))
        return false;
    RECT own{};
    GetWindowRect(dc.hwnd, &own);
    GetWindowRect(t.root, &t.rootRect);
    RECT area = dc.windowDc ? own : ClientRectOnScreen(*w);
    t.origin = POINT{area.left, area.top};
    RECT inRoot;
    // The clip ends up inside both the top-level window and the screen, which is just the part
    // EnsureStore makes the store cover. That is what lets PixelAt index without any checks of its
    // own.
    if (!Intersect(area, t.rootRect, inRoot) || !Intersect(inRoot, ScreenRect(), t.clip))
        return false;
    return EnsureStore(*t.rootWindow, t.rootRect);
}

// The pixel of the store at screen position (x, y), which must lie in the
// target's clip rectangle.
uint32_t& PixelAt(const Target& t, LONG x, LONG y) {
    Window& r = *t.rootWindow;
    const size_t width = static_cast<size_t>(r.gdiArea.right - r.gdiArea.left);
    // Goes from screen to window to store coordinates. With the window at x = -10 and its area
    // starting at 10, screen x = 5 is window x = 15 and store column 5.
    return r.gdiPixels[static_cast<size_t>(y - t.rootRect.top - r.gdiArea.top) * width +
                       static_cast<size_t>(x - t.rootRect.left - r.gdiArea.left)];
}

// Fills [left, right) x [top, bottom) of the context's coordinates; returns
// the changed part in screen coordinates through `changed` (grown to cover it).
void FillArea(const Target& t, int64_t left, int64_t top, int64_t right, int64_t bottom,
              uint32_t pixel, RECT& changed) {
    RECT r{ClampLong(left + t.origin.x), ClampLong(top + t.origin.y), ClampLong(right + t.origin.x),
           ClampLong(bottom + t.origin.y)};
    RECT c;
    // An empty or reversed rectangle ends here too, so Rectangle can pass the sides of a very flat
    // shape without testing them first.
    if (!Intersect(r, t.clip, c))
        return;
    for (LONG y = c.top; y < c.bottom; ++y)
        std::fill_n(&PixelAt(t, c.left, y), c.right - c.left, pixel);
    // An empty `changed` means nothing has been drawn yet, so the first part replaces it. Later
    // parts widen it to one bounding box, which may also cover pixels that didn't change.
    if (changed.left >= changed.right)
        changed = c;
    else
        changed = RECT{std::min(changed.left, c.left), std::min(changed.top, c.top),
                       std::max(changed.right, c.right), std::max(changed.bottom, c.bottom)};
}

// Shows the changed rectangle (screen coordinates) through the backend.
void Show(const Target& t, const RECT& changed) {
    // Nothing was drawn, for instance because the shape lay wholly outside the clip, so no frame
    // is sent.
    if (changed.left >= changed.right || changed.top >= changed.bottom)
        return;
    const Window& r = *t.rootWindow;
    const size_t width = static_cast<size_t>(r.gdiArea.right - r.gdiArea.left);
    backend::Frame frame;
    frame.window = t.root;
    // The frame points straight into the store at the first changed pixel. The pitch must
    // therefore be a full store row: with a store 90 pixels wide it is 360 bytes, however narrow
    // the changed part is.
    frame.pixels = &PixelAt(t, changed.left, changed.top);
    frame.pitch = static_cast<int32_t>(width * sizeof(uint32_t));
    frame.width = static_cast<uint32_t>(changed.right - changed.left);
    frame.height = static_cast<uint32_t>(changed.bottom - changed.top);
    // The colour masks must match the byte order that ToPixel produces.
    frame.format = backend::PixelFormat{32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0};
    frame.destination = changed;
    backend::Present(frame);
}

const GdiObject* ObjectOf(HGDIOBJ h) {
    return G().objects.Get(h);
}

// ---- Text ---------------------------------------------------------------------

const GdiGlyph& GlyphOf(char ch) {
    const GdiFont& f = kGdiFont;
    // Plain char may be signed. Without the cast, bytes from 0x80 up would be negative and the
    // index below would be wrong.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < f.first || c > f.last)
        c = '?';
    return f.glyphs[c - f.first];
}

// With length 0 the text is never read, so a null pointer is fine then. The sum is 64 bits wide
// because a long text can exceed what a LONG holds.
int64_t TextWidth(LPCSTR text, int length) {
    int64_t width = 0;
    for (int i = 0; i < length; ++i)
        width += GlyphOf(text[i]).advance;
    return width;
}

// Blends one glyph's coverage in `colour` with its pen at (penX, baseline),
// both in the context's coordinates.
void DrawGlyph(const Target& t, const GdiGlyph& g, int64_t penX, int64_t baseline, uint32_t colour,
               RECT& changed) {
    // The glyph's top is counted upwards from the baseline and so is subtracted: with the baseline
    // at 20 and a top of 10, the box starts at 10, before the origin is added.
    RECT box{ClampLong(penX + g.left + t.origin.x), ClampLong(baseline - g.top + t.origin.y), 0, 0};
    box.right = ClampLong(int64_t{box.left} + g.width);
    box.bottom = ClampLong(int64_t{box.top} + g.height);
    RECT c;
    if (!Intersect(box, t.clip, c))
        return;
    const uint8_t* coverage = kGdiFont.coverage + g.offset;
    for (LONG y = c.top; y < c.bottom; ++y) {
        for (LONG x = c.left; x < c.right; ++x) {
            // The coverage is indexed from the unclipped box, so a glyph cut off at the left or
            // top still shows its correct remaining part instead of shifting.
            uint32_t a = coverage[static_cast<size_t>(y - box.top) * g.width +
                                  static_cast<size_t>(x - box.left)];
            // Zero coverage would give back the old pixel unchanged, so the blend is skipped.
            if (a == 0)
                continue;
            uint32_t& p = PixelAt(t, x, y);
            uint32_t out = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                uint32_t s = (colour >> shift) & 0xFF;
                uint32_t d = (p >> shift) & 0xFF;
                // Each channel is a weighted mean of text colour and old pixel, with 127 added to
                // round to nearest. Coverage 255 gives the text colour exactly; coverage 128 of
                // 255 over 0 gives (32640 + 127) / 255 = 128.
                out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
            }
            p = out;
        }
    }
    if (changed.left >= changed.right)
        changed = c;
    else
        changed = RECT{std::min(changed.left, c.left), std::min(changed.top, c.top),
                       std::max(changed.right, c.right), std::max(changed.bottom, c.bottom)};
}

} // namespace

// Removes the contexts made for exactly this window. Those of its child windows carry their own
// handles and stay until they are released for those windows.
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
    // The remembered stock handles must go together with the objects they name; Stock makes new
    // ones at the next request. The pixels drawn so far belong to the windows and are not touched
    // here.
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

bool win32::ReadWindowPixels(HWND window, bool wholeWindow, std::vector<uint32_t>& pixels,
                             int& width, int& height) {
    // The outputs are emptied first, so a failed call leaves no pixels and a size of 0 x 0.
    pixels.clear();
    width = height = 0;
    const Window* w = FindWindow(window);
    HWND root = RootWindow(window);
    const Window* r = FindWindow(root);
    if (!w || !r)
        return false;
    RECT area{};
    if (wholeWindow)
        GetWindowRect(window, &area);
    else
        area = ClientRectOnScreen(*w);
    RECT rootRect{};
    GetWindowRect(root, &rootRect);
    width = std::max(0, area.right - area.left);
    height = std::max(0, area.bottom - area.top);
    // Pixels outside the store, and those never drawn, read as 0. A window that nothing was drawn
    // on therefore still succeeds, with a black picture.
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    const LONG storeWidth = r->gdiArea.right - r->gdiArea.left;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The store isn't brought up to date here, so it may date from before the window moved
            // or changed size. That is why each pixel is checked against the store's bounds. Its
            // area is relative to the window, so a moved window keeps its picture.
            LONG sx = area.left + x - rootRect.left - r->gdiArea.left;
            LONG sy = area.top + y - rootRect.top - r->gdiArea.top;
            if (sx < 0 || sy < 0 || sx >= storeWidth || sy >= r->gdiArea.bottom - r->gdiArea.top ||
                r->gdiPixels.empty())
                continue;
            pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                r->gdiPixels[static_cast<size_t>(sy) * static_cast<size_t>(storeWidth) +
                             static_cast<size_t>(sx)];
        }
    return true;
}

// This is the live log and not a copy: further drawing calls or ClearDrawLog change it under the
// caller, and iterators into it may become invalid.
const std::vector<win32::DrawRecord>& win32::DrawLog() {
    return G().log;
}
void win32::ClearDrawLog() {
    G().log.clear();
}

// `rect` may be null to ask just for the state, and is left untouched when the cursor isn't
// clipped.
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
    // The context must be released for the window it was got for, with null and the desktop window
    // counting as the same. A mismatch returns 0 and leaves the context in place.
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
        // An inch is 25.4 mm, scaled by ten to stay in integers: 640 pixels give 640 * 254 / 960 =
        // 169, rounded down.
        return static_cast<int>(m.desktopWidth * 254 / 960); // millimetres at 96 dpi
    case VERTSIZE:
        return static_cast<int>(m.desktopHeight * 254 / 960);
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    case VREFRESH:
        return 60;
    case NUMCOLORS:
        // Counts of colours and palette entries make sense up to 8 bits per pixel: a depth of 8
        // gives a palette of 256 entries, while deeper desktops report -1 colours and a palette
        // size of 0.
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
    // The old handle is returned so that the caller can select it back. That must happen before
    // the caller deletes its own object, since DeleteObject refuses one that is still selected.
    HGDIOBJ previous = *slot;
    *slot = object;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    // Bitmaps are sorted out by handle kind first, because they aren't in the object table and
    // would be refused below as invalid.
    if (KindOf(object) == HandleKind::Bitmap)
        return platform::resources::DeleteBitmap(object);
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
        return platform::resources::GetBitmapObject(object, size, buffer);
    SetError(ERROR_INVALID_HANDLE);
    return 0;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto o = std::make_unique<GdiObject>();
    o->type = ObjectType::Brush;
    o->color = color & 0x00FFFFFF;
    // The brush isn't marked as stock, so it stays in the table until DeleteObject or ResetGdi
    // removes it.
    uint32_t bits = G().objects.Add(std::move(o));
    if (!bits)
        SetError(ERROR_NOT_ENOUGH_MEMORY);
    return MakeHandle<HBRUSH>(bits);
}

int SetBkMode(HDC dc, int mode) {
    Dc* d = G().dcs.Get(dc);
    // Returning 0 for failure is unambiguous, since neither of the two modes is 0.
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
    // The colour is stored as given, so the next call returns the same value, top byte included;
    // ToPixel drops that byte when drawing.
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
    // Logged before the corners are sorted and before the target is looked up, so the record has
    // the caller's own coordinates and exists even when nothing can be seen.
    win32::DrawRecord r = RecordFor(*d, win32::DrawRecord::Rectangle);
    r.rect = RECT{left, top, right, bottom};
    Record(r);
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    Target t;
    if (!TargetOf(*d, t))
        return TRUE;
    const GdiObject* pen = ObjectOf(d->pen);
    const GdiObject* brush = ObjectOf(d->brush);
    const bool outline = pen && !pen->null;
    const bool fill = brush && !brush->null;
    RECT changed{};
    // In 64 bits, the steps of one pixel below can't overflow at the ends of the int range.
    const int64_t l = left, tp = top, rt = right, b = bottom;
    if (outline) {
        const uint32_t p = ToPixel(pen->color);
        // The top and bottom rows take the corners, and the sides run between them, so no corner
        // is painted twice. For (0, 0, 10, 5) the rows are y = 0 and y = 4, the sides cover y = 1
        // to 3, and the interior is x = 1 to 8 on those rows.
        FillArea(t, l, tp, rt, tp + 1, p, changed);         // top edge
        FillArea(t, l, b - 1, rt, b, p, changed);           // bottom edge
        FillArea(t, l, tp + 1, l + 1, b - 1, p, changed);   // left edge
        FillArea(t, rt - 1, tp + 1, rt, b - 1, p, changed); // right edge
        if (fill)
            FillArea(t, l + 1, tp + 1, rt - 1, b - 1, ToPixel(brush->color), changed);
    } else if (fill) {
        FillArea(t, l, tp, rt - 1, b - 1, ToPixel(brush->color), changed);
    }
    Show(t, changed);
    return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    Dc* d = G().dcs.Get(dc);
    if (!d || rect == nullptr) {
        SetError(d ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return 0;
    }
    // The brush is an argument of its own and need not be selected into the context. A pen or font
    // handle is refused.
    const GdiObject* b = ObjectOf(brush);
    if (!b || b->type != ObjectType::Brush) {
        SetError(ERROR_INVALID_HANDLE);
        return 0;
    }
    win32::DrawRecord r = RecordFor(*d, win32::DrawRecord::Fill);
    r.rect = *rect;
    r.brush = brush;
    Record(r);
    Target t;
    // A null brush counts as success: the call is logged, but no pixel changes.
    if (b->null || !TargetOf(*d, t))
        return 1;
    RECT changed{};
    // The corners aren't sorted here as they are in Rectangle, so a reversed rectangle fills
    // nothing.
    FillArea(t, rect->left, rect->top, rect->right, rect->bottom, ToPixel(b->color), changed);
    Show(t, changed);
    return 1;
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, LPSIZE size) {
    // The context need only exist. Its selected font has no influence, because there is one
    // built-in font, the same one that TextOutA draws with.
    if (!G().dcs.Get(dc) || size == nullptr || length < 0 || (text == nullptr && length > 0)) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size->cx = static_cast<LONG>(std::min<int64_t>(TextWidth(text, length), 0x7FFFFFFF));
    size->cy = kGdiFont.height;
    return TRUE;
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length) {
    Dc* d = G().dcs.Get(dc);
    if (!d || length < 0 || (text == nullptr && length > 0)) {
        SetError(d ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    win32::DrawRecord r = RecordFor(*d, win32::DrawRecord::Text);
    const int64_t width = TextWidth(text, length);
    r.rect = RECT{x, y, ClampLong(int64_t{x} + width), ClampLong(int64_t{y} + kGdiFont.height)};
    // Null text gets this far only with length 0, and the empty literal keeps a null pointer out
    // of assign.
    r.text.assign(text ? text : "", static_cast<size_t>(length));
    Record(r);
    Target t;
    if (length == 0 || !TargetOf(*d, t))
        return TRUE;
    RECT changed{};
    // The background must come before the glyphs, because DrawGlyph blends with the pixels already
    // there. Drawn later, it would cover the text.
    if (d->bkMode == OPAQUE)
        FillArea(t, x, y, int64_t{x} + width, int64_t{y} + kGdiFont.height, ToPixel(d->bkColor),
                 changed);
    const uint32_t colour = ToPixel(d->textColor);
    int64_t pen = x;
    const int64_t baseline = int64_t{y} + kGdiFont.ascent;
    for (int i = 0; i < length; ++i) {
        const GdiGlyph& g = GlyphOf(text[i]);
        // A glyph without pixels draws nothing, but the pen still moves on by its advance.
        if (g.width > 0 && g.height > 0)
            DrawGlyph(t, g, pen, baseline, colour, changed);
        pen += g.advance;
    }
    Show(t, changed);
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
    // With a null instance the pointer itself carries the number, so it is converted and never
    // read as text.
    int id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
    static const int kSystemCursors[] = {32512, 32513, 32514, 32515, 32516, 32640, 32641, 32642,
                                         32643, 32644, 32645, 32646, 32648, 32649, 32650, 32651};
    if (std::find(std::begin(kSystemCursors), std::end(kSystemCursors), id) ==
        std::end(kSystemCursors)) {
        SetError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    Gdi& g = G();
    // A cursor already made is reused, so loading the same number again gives the same handle and
    // the table doesn't grow.
    uint32_t found = g.cursors.FindIf([&](uint32_t, const Cursor& c) { return c.systemId == id; });
    if (found)
        return MakeHandle<HCURSOR>(found);
    auto c = std::make_unique<Cursor>();
    c->systemId = id;
    return MakeHandle<HCURSOR>(g.cursors.Add(std::move(c)));
}

HCURSOR SetCursor(HCURSOR cursor) {
    Gdi& g = G();
    // Null is allowed and leaves no current cursor. Icons are accepted by their handle kind alone,
    // since they aren't in this file's cursor table.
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
    // A plain counter with no limits: two calls to hide need two calls to show before it is back
    // where it was.
    g.displayCount += show ? 1 : -1;
    return g.displayCount;
}

BOOL ClipCursor(const RECT* rect) {
    Gdi& g = G();
    if (rect == nullptr) {
        // Lifting the clip leaves the pointer where it is.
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
    // The right and bottom edges are exclusive, so the last allowed place is one less: with a clip
    // from 100 to 200, x = 500 becomes 199. For an empty clip that limit would fall below the
    // lower one, which std::clamp doesn't allow, so std::max raises it to the left or top edge.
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
    // Without a clip this gives the whole screen, so the pointer is kept on the desktop in either
    // case: on a 640-pixel-wide screen, x = 1000 becomes 639 and the call still succeeds.
    GetClipCursor(&limit);
    POINT& p = Position();
    p.x = std::clamp<LONG>(x, limit.left, std::max(limit.left, limit.right - 1));
    p.y = std::clamp<LONG>(y, limit.top, std::max(limit.top, limit.bottom - 1));
    return TRUE;
}
