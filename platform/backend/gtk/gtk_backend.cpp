#include "platform/backend/gtk/gtk_backend.h"

#include "platform/backend/gtk/gtk_internal.h"
#include "platform/backend/gtk/translate.h"
#include "platform/backend/headless.h"
#include "platform/machine/machine.h"
#include "platform/resources/loaders.h"
#include "platform/win32/control.h"
#include "platform/win32/gdi_font.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace backend::gtk {

namespace {

// A resize or move asked of the desktop that has not shown up yet is waited
// for this long; after that the desktop's geometry is taken as the user's.
constexpr int64_t kRequestPatienceUs = 1000000;
// Probe sizes for the window procedure's limits (WM_SIZING).
constexpr int kProbeLarge = 65535;
// At most this many toolkit events are handled per PumpEvents, so that a
// flood of them cannot stall the frames.
constexpr int kEventsPerPump = 200;

class GtkBackend;
GtkBackend* g_backend = nullptr;
// A key given to the toolkit a second time (not again to the program).
bool g_replaying = false;

// A character's glyph in the GDI font; characters it lacks show as '?'.
const win32::GdiGlyph& GlyphOf(const win32::GdiFont& font, char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < font.first || u > font.last)
        u = (static_cast<unsigned char>('?') >= font.first &&
             static_cast<unsigned char>('?') <= font.last)
                ? static_cast<unsigned char>('?')
                : font.first;
    return font.glyphs[u - font.first];
}

int64_t Now() {
    return g_get_monotonic_time();
}

RECT ClientRect(HWND hwnd) {
    RECT c{0, 0, 0, 0};
    GetClientRect(hwnd, &c);
    return c;
}

POINT ClientOrigin(HWND hwnd) {
    POINT o{0, 0};
    ClientToScreen(hwnd, &o);
    return o;
}

// Outer size minus client size: what the Win32 frame adds around the client.
SIZE FrameInsets(HWND hwnd) {
    RECT r{}, c = ClientRect(hwnd);
    GetWindowRect(hwnd, &r);
    return SIZE{(r.right - r.left) - c.right, (r.bottom - r.top) - c.bottom};
}

class GtkBackend final : public Backend {
  public:
    explicit GtkBackend(GdkDisplay* display) : display_(display) {
        g_backend = this;
        pumpList_.reserve(16);
        GdkScreen* screen = gdk_display_get_default_screen(display_);
        g_signal_connect(screen, "size-changed", G_CALLBACK(OnScreenChanged), this);
        g_signal_connect(screen, "monitors-changed", G_CALLBACK(OnScreenChanged), this);
        uint32_t w = 0, h = 0;
        if (DesktopSize(w, h)) {
            desktopWidth_ = w;
            desktopHeight_ = h;
        }
    }

    ~GtkBackend() override {
        while (!wins_.empty())
            CloseWindow(wins_.back()->hwnd);
        GdkScreen* screen = gdk_display_get_default_screen(display_);
        g_signal_handlers_disconnect_by_data(screen, this);
        if (blankCursor_)
            g_object_unref(blankCursor_);
        g_backend = nullptr;
    }

    const char* Name() const override { return "gtk"; }

    // ---- Windows --------------------------------------------------------

    void OpenWindow(HWND hwnd, const char* title, const RECT& rect, bool visible) override {
        if (FindWin(hwnd))
            return;
        auto win = std::make_unique<Win>();
        Win& w = *win;
        w.hwnd = hwnd;
        w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_ref_sink(w.window);
        // The keys first, before any child can take them.
        g_signal_connect(w.window, "key-press-event", G_CALLBACK(OnKey), &w);
        g_signal_connect(w.window, "key-release-event", G_CALLBACK(OnKey), &w);
        g_signal_connect(w.window, "delete-event", G_CALLBACK(OnDelete), &w);
        g_signal_connect(w.window, "configure-event", G_CALLBACK(OnConfigure), &w);
        g_signal_connect(w.window, "window-state-event", G_CALLBACK(OnWindowState), &w);
        g_signal_connect(w.window, "notify::is-active", G_CALLBACK(OnActiveChanged), this);

        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        w.menuHolder = gtk_scrolled_window_new(nullptr, nullptr);
        // No scroll bars: the holder only lets the window be narrower than the bar.
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(w.menuHolder), GTK_POLICY_EXTERNAL,
                                       GTK_POLICY_NEVER);
        gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(w.menuHolder), TRUE);
        gtk_widget_set_no_show_all(w.menuHolder, TRUE);
        w.area = gtk_drawing_area_new();
        gtk_widget_set_hexpand(w.area, TRUE);
        gtk_widget_set_vexpand(w.area, TRUE);
        g_signal_connect(w.area, "draw", G_CALLBACK(OnDraw), &w);
        g_signal_connect(w.area, "size-allocate", G_CALLBACK(OnAllocate), &w);
        gtk_box_pack_start(GTK_BOX(box), w.menuHolder, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), w.area, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(w.window), box);
        gtk_widget_show_all(box);

        wins_.push_back(std::move(win));
        ShowMenuBar(w);
        UpdateWindow(hwnd, title, rect, visible);
    }

    void UpdateWindow(HWND hwnd, const char* title, const RECT& rect, bool visible) override {
        Win* w = FindWin(hwnd);
        if (!w)
            return;
        std::string text = ToUtf8(title ? title : "");
        if (text != w->title) {
            w->title = text;
            gtk_window_set_title(GTK_WINDOW(w->window), text.c_str());
        }
        UpdateIcon(*w);
        ApplyGeometry(*w, rect, false);
        // Minimised and restored by the program itself.
        bool iconic = IsIconic(hwnd) != FALSE;
        if (visible && iconic != w->iconified) {
            w->iconified = iconic;
            if (iconic)
                gtk_window_iconify(GTK_WINDOW(w->window));
            else
                gtk_window_deiconify(GTK_WINDOW(w->window));
        }
        if (visible != w->visible) {
            w->visible = visible;
            if (visible)
                gtk_widget_show(w->window);
            else
                gtk_widget_hide(w->window);
        }
    }

    void CloseWindow(HWND hwnd) override {
        auto it = std::find_if(wins_.begin(), wins_.end(),
                               [&](const std::unique_ptr<Win>& w) { return w->hwnd == hwnd; });
        if (it == wins_.end())
            return;
        std::unique_ptr<Win> w = std::move(*it);
        wins_.erase(it);
        g_signal_handlers_disconnect_by_data(w->window, w.get());
        g_signal_handlers_disconnect_by_data(w->window, this);
        g_signal_handlers_disconnect_by_data(w->area, w.get());
        for (const PopupEntry& p : w->popups)
            g_signal_handlers_disconnect_by_data(p.menu, w.get());
        for (const MenuEntry& e : w->entries)
            g_signal_handlers_disconnect_by_data(e.item, w.get());
        gtk_widget_destroy(w->window);
        g_object_unref(w->window);
        if (w->picture)
            cairo_surface_destroy(w->picture);
    }

    void UpdateMenuBar(HWND hwnd) override {
        if (Win* w = FindWin(hwnd)) {
            w->menuDirty = true;
            if (!InMenuLoop())
                ShowMenuBar(*w);
        }
    }

    void SetFullScreen(HWND hwnd, bool on, uint32_t width, uint32_t height) override {
        Win* w = FindWin(hwnd);
        if (!w)
            return;
        // Applied at the next PumpEvents, so that leaving and entering again
        // within one reconfiguration does not flicker.
        w->wantFull = on && width > 0 && height > 0;
        w->modeWidth = static_cast<int>(width);
        w->modeHeight = static_cast<int>(height);
    }

    // ---- Pictures -------------------------------------------------------

    void Present(const Frame& frame) override {
        Win* w = FindWin(frame.window);
        if (!w && !wins_.empty())
            w = wins_.front().get();
        if (!w)
            return;
        int x = 0, y = 0;
        if (!PreparePicture(*w, frame.destination.left, frame.destination.top, x, y))
            return;
        cairo_surface_flush(w->picture);
        RECT done = CopyFrameToPicture(frame, x, y, cairo_image_surface_get_data(w->picture),
                                       w->pictureWidth, w->pictureHeight,
                                       cairo_image_surface_get_stride(w->picture));
        Changed(*w, done);
    }

    void PaintRect(HWND hwnd, const RECT& rect, DWORD colour) override {
        Win* w = FindWin(hwnd);
        int x = 0, y = 0;
        if (!w || !PreparePicture(*w, rect.left, rect.top, x, y))
            return;
        RECT r{std::max(x, 0), std::max(y, 0),
               static_cast<LONG>(
                   std::min<int64_t>(int64_t{x} + rect.right - rect.left, w->pictureWidth)),
               static_cast<LONG>(
                   std::min<int64_t>(int64_t{y} + rect.bottom - rect.top, w->pictureHeight))};
        if (r.left >= r.right || r.top >= r.bottom)
            return;
        cairo_surface_flush(w->picture);
        uint8_t* data = cairo_image_surface_get_data(w->picture);
        int stride = cairo_image_surface_get_stride(w->picture);
        uint32_t pixel = ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
        for (LONG row = r.top; row < r.bottom; ++row) {
            auto* p = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(row) * stride);
            std::fill(p + r.left, p + r.right, pixel);
        }
        Changed(*w, r);
    }

    void PaintText(HWND hwnd, int sx, int sy, const char* text, int length, DWORD colour,
                   const DWORD* background) override {
        Win* w = FindWin(hwnd);
        int x = 0, y = 0;
        if (!w || text == nullptr || length <= 0 || !PreparePicture(*w, sx, sy, x, y))
            return;
        // The platform's GDI font: (x, y) is the top-left of the text's cell
        // row, the baseline lies `ascent` below it.
        const win32::GdiFont& font = win32::kGdiFont;
        length = std::min(length, 4096);
        int64_t pen = x;
        int64_t advanceTotal = 0;
        for (int i = 0; i < length; ++i)
            advanceTotal += GlyphOf(font, text[i]).advance;
        cairo_surface_flush(w->picture);
        uint8_t* data = cairo_image_surface_get_data(w->picture);
        const int stride = cairo_image_surface_get_stride(w->picture);
        auto put = [&](int64_t px, int64_t py, uint32_t rgb, int coverage) {
            if (px < 0 || py < 0 || px >= w->pictureWidth || py >= w->pictureHeight ||
                coverage <= 0)
                return;
            auto* p = reinterpret_cast<uint32_t*>(data + py * stride) + px;
            uint32_t old = *p;
            uint32_t out = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                uint32_t a = (old >> shift) & 0xFF, b = (rgb >> shift) & 0xFF;
                out |= ((a * (255 - coverage) + b * coverage + 127) / 255) << shift;
            }
            *p = out;
        };
        auto rgbOf = [](DWORD c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); };
        if (background) {
            for (int64_t row = y; row < y + font.height; ++row)
                for (int64_t col = x; col < x + advanceTotal; ++col)
                    put(col, row, rgbOf(*background), 255);
        }
        const uint32_t ink = rgbOf(colour);
        for (int i = 0; i < length; ++i) {
            const win32::GdiGlyph& g = GlyphOf(font, text[i]);
            const int64_t left = pen + g.left;
            const int64_t top = y + font.ascent - g.top;
            for (int row = 0; row < g.height; ++row)
                for (int col = 0; col < g.width; ++col)
                    put(left + col, top + row, ink,
                        font.coverage[g.offset + static_cast<size_t>(row) * g.width + col]);
            pen += g.advance;
        }
        RECT r{
            static_cast<LONG>(std::max<int64_t>(x, 0)), static_cast<LONG>(std::max(y, 0)),
            static_cast<LONG>(std::min<int64_t>(x + advanceTotal + 2, w->pictureWidth)),
            static_cast<LONG>(std::min<int64_t>(int64_t{y} + font.height + 2, w->pictureHeight))};
        Changed(*w, r);
    }

    // ---- Events ---------------------------------------------------------

    void PumpEvents() override {
        if (pumping_)
            return;
        pumping_ = true;
        for (int i = 0; i < kEventsPerPump && gtk_events_pending(); ++i)
            gtk_main_iteration_do(FALSE);
        ProcessWindows();
        ProcessDisplay();
        RunMenuLoopIfOpen();
        pumping_ = false;
    }

    int ShowMessageBox(const MessageBoxRequest& request) override {
        int answer = request.scriptedAnswer;
        if (answer == 0) {
            Win* owner = FindWin(request.owner);
            GtkWindow* parent =
                owner && owner->visible && !owner->full ? GTK_WINDOW(owner->window) : nullptr;
            answer = RunMessageDialog(request, parent);
        }
        // Written as headless does, so that a log tells what was asked and answered.
        WriteToStandardError(FormatMessageBox(request, answer) + "\n");
        return answer;
    }

    void Beep(UINT) override { gdk_display_beep(display_); }

    bool DesktopSize(uint32_t& width, uint32_t& height) override {
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display_);
        if (!monitor && gdk_display_get_n_monitors(display_) > 0)
            monitor = gdk_display_get_monitor(display_, 0);
        if (!monitor)
            return false;
        GdkRectangle g;
        gdk_monitor_get_geometry(monitor, &g);
        if (g.width <= 0 || g.height <= 0)
            return false;
        width = static_cast<uint32_t>(g.width);
        height = static_cast<uint32_t>(g.height);
        return true;
    }

    // ---- Shared with the menu and dialog code ---------------------------

    Win* Find(HWND hwnd) {
        for (auto& w : wins_)
            if (w->hwnd == hwnd)
                return w.get();
        return nullptr;
    }

    bool inMenuLoop_ = false;

  private:
    // The picture of `w`, sized for what it shows now (the display mode in
    // full screen, else the client area), and the picture position of the
    // screen point (sx, sy). A new size gives a new, black picture.
    bool PreparePicture(Win& w, int64_t sx, int64_t sy, int& x, int& y) {
        int width, height;
        int64_t ox = 0, oy = 0;
        if (w.wantFull) {
            width = w.modeWidth;
            height = w.modeHeight;
        } else {
            RECT c = ClientRect(w.hwnd);
            width = c.right;
            height = c.bottom;
            POINT o = ClientOrigin(w.hwnd);
            ox = o.x;
            oy = o.y;
        }
        if (width <= 0 || height <= 0)
            return false;
        // Once the client area has a window on the display, the picture is
        // made like it (in memory shared with the display server where it
        // can be), so that showing it costs no copy in this process.
        const bool canShare = gtk_widget_get_realized(w.area);
        if (!w.picture || width != w.pictureWidth || height != w.pictureHeight ||
            (canShare && !w.pictureShared)) {
            cairo_surface_t* picture = NewPicture(w, width, height, canShare);
            if (!picture)
                return false;
            if (w.picture && width == w.pictureWidth && height == w.pictureHeight) {
                // Only the kind of memory changes: the picture stays.
                cairo_t* cr = cairo_create(picture);
                cairo_set_source_surface(cr, w.picture, 0, 0);
                cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                cairo_paint(cr);
                cairo_destroy(cr);
            }
            if (w.picture)
                cairo_surface_destroy(w.picture);
            w.picture = picture;
            w.pictureShared = canShare;
            w.pictureWidth = width;
            w.pictureHeight = height;
        }
        x = static_cast<int>(std::clamp<int64_t>(sx - ox, INT32_MIN / 2, INT32_MAX / 2));
        y = static_cast<int>(std::clamp<int64_t>(sy - oy, INT32_MIN / 2, INT32_MAX / 2));
        return true;
    }

    // A black picture of width x height pixels, 32 bits (x8r8g8b8) each: like
    // the client area's window when `share`, else in plain memory.
    cairo_surface_t* NewPicture(Win& w, int width, int height, bool share) {
        cairo_surface_t* picture = nullptr;
        if (share) {
            picture = gdk_window_create_similar_image_surface(gtk_widget_get_window(w.area),
                                                              CAIRO_FORMAT_RGB24, width, height, 1);
            if (picture && (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS ||
                            cairo_image_surface_get_format(picture) != CAIRO_FORMAT_RGB24 ||
                            cairo_image_surface_get_data(picture) == nullptr)) {
                cairo_surface_destroy(picture);
                picture = nullptr;
            }
        }
        if (!picture) {
            picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
            if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
                cairo_surface_destroy(picture);
                return nullptr;
            }
        }
        cairo_surface_flush(picture);
        uint8_t* data = cairo_image_surface_get_data(picture);
        const int stride = cairo_image_surface_get_stride(picture);
        for (int row = 0; row < height; ++row)
            std::memset(data + static_cast<ptrdiff_t>(row) * stride, 0,
                        static_cast<size_t>(width) * 4);
        cairo_surface_mark_dirty(picture);
        return picture;
    }

    // The picture changed in `r`: the client area is drawn again at the
    // toolkit's next paint (one request however many frames come before it).
    void Changed(Win& w, const RECT& r) {
        if (r.right <= r.left || r.bottom <= r.top)
            return;
        cairo_surface_mark_dirty_rectangle(w.picture, r.left, r.top, r.right - r.left,
                                           r.bottom - r.top);
        if (!w.drawQueued) {
            w.drawQueued = true;
            gtk_widget_queue_draw(w.area);
        }
    }

    void UpdateIcon(Win& w) {
        HICON icon =
            reinterpret_cast<HICON>(static_cast<uintptr_t>(GetClassLongA(w.hwnd, GCL_HICON)));
        if (icon == w.icon)
            return;
        w.icon = icon;
        const std::vector<platform::image::IconImage>* images =
            icon ? platform::resources::IconImages(icon) : nullptr;
        GList* list = nullptr;
        if (images) {
            for (const platform::image::IconImage& image : *images) {
                if (image.width <= 0 || image.height <= 0 ||
                    image.argb.size() < static_cast<size_t>(image.width) * image.height)
                    continue;
                GdkPixbuf* pixbuf =
                    gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
                if (!pixbuf)
                    continue;
                guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
                int stride = gdk_pixbuf_get_rowstride(pixbuf);
                for (int row = 0; row < image.height; ++row) {
                    guchar* d = pixels + static_cast<ptrdiff_t>(row) * stride;
                    for (int col = 0; col < image.width; ++col) {
                        uint32_t p = image.argb[static_cast<size_t>(row) * image.width + col];
                        d[4 * col + 0] = static_cast<guchar>(p >> 16);
                        d[4 * col + 1] = static_cast<guchar>(p >> 8);
                        d[4 * col + 2] = static_cast<guchar>(p);
                        d[4 * col + 3] = static_cast<guchar>(p >> 24);
                    }
                }
                list = g_list_append(list, pixbuf);
            }
        }
        gtk_window_set_icon_list(GTK_WINDOW(w.window), list);
        // Message dialogs carry the program's icon too.
        if (list)
            gtk_window_set_default_icon_list(list);
        g_list_free_full(list, g_object_unref);
    }

    // Brings the desktop window to the Win32 geometry: the client size (plus
    // the menu bar) and the outer rectangle's position. Not in full screen:
    // leaving it applies the geometry again (force).
    void ApplyGeometry(Win& w, const RECT& rect, bool force) {
        if (w.full || w.wantFull || IsIconic(w.hwnd))
            return;
        RECT c = ClientRect(w.hwnd);
        if (force || c.right != w.clientWidth || c.bottom != w.clientHeight) {
            w.clientWidth = c.right;
            w.clientHeight = c.bottom;
            w.hintsDirty = true;
            if (c.right > 0 && c.bottom > 0 &&
                (force || c.right != w.allocatedWidth || c.bottom != w.allocatedHeight)) {
                gtk_window_resize(GTK_WINDOW(w.window), c.right, c.bottom + MenuHeight(w));
                w.requestedWidth = c.right;
                w.requestedHeight = c.bottom;
                w.requestTime = Now();
            }
        }
        if (force || rect.left != w.x || rect.top != w.y) {
            w.x = rect.left;
            w.y = rect.top;
            gtk_window_move(GTK_WINDOW(w.window), rect.left, rect.top);
            w.requestedX = rect.left;
            w.requestedY = rect.top;
            w.moveTime = Now();
        }
    }

    // What the desktop did to each window since the last pump, as messages.
    void ProcessWindows() {
        // A copy of the list, as messages may open and close windows; kept
        // between pumps so that a pump allocates nothing.
        std::vector<HWND>& all = pumpList_;
        all.clear();
        for (auto& w : wins_)
            all.push_back(w->hwnd);
        for (HWND hwnd : all) {
            Win* w = Find(hwnd);
            if (w && !InMenuLoop() && w->shownMenu != GetMenu(hwnd))
                ShowMenuBar(*w);
            if ((w = Find(hwnd)) != nullptr)
                ApplyFullScreen(*w);
            if ((w = Find(hwnd)) != nullptr && w->geometryDirty) {
                w->geometryDirty = false;
                RECT r{};
                GetWindowRect(hwnd, &r);
                ApplyGeometry(*w, r, true);
            }
            if ((w = Find(hwnd)) != nullptr)
                ProcessIconified(*w);
            if ((w = Find(hwnd)) != nullptr)
                ProcessResize(*w);
            if ((w = Find(hwnd)) != nullptr)
                ProcessMove(*w);
            if ((w = Find(hwnd)) != nullptr)
                UpdateHints(*w);
            if ((w = Find(hwnd)) != nullptr)
                UpdateCursor(*w);
        }
        ProcessFocus();
    }

    void ProcessIconified(Win& w) {
        if (!w.iconifiedSeen)
            return;
        w.iconifiedSeen = false;
        bool iconic = IsIconic(w.hwnd) != FALSE;
        if (w.iconified && !iconic)
            PostMessageA(w.hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        else if (!w.iconified && iconic)
            PostMessageA(w.hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    }

    // A client size the program did not ask for is the user's resize: the
    // window procedure corrects it (WM_SIZING) and SetWindowPos gives WM_SIZE;
    // the desktop window then takes the corrected size.
    void ProcessResize(Win& w) {
        if (!w.sizeChanged)
            return;
        w.sizeChanged = false;
        if (w.full || w.wantFull || w.iconified || IsIconic(w.hwnd) || !w.visible)
            return;
        const int aw = w.allocatedWidth, ah = w.allocatedHeight;
        if (w.requestedWidth >= 0) {
            if (aw == w.requestedWidth && ah == w.requestedHeight) {
                w.requestedWidth = w.requestedHeight = -1;
                return;
            }
            if (Now() - w.requestTime < kRequestPatienceUs) {
                w.sizeChanged = true; // look again at the next pump
                return;
            }
            w.requestedWidth = w.requestedHeight = -1;
        }
        RECT c = ClientRect(w.hwnd);
        if (aw <= 0 || ah <= 0 || (aw == c.right && ah == c.bottom))
            return;
        RECT r{};
        GetWindowRect(w.hwnd, &r);
        SIZE in = FrameInsets(w.hwnd);
        RECT proposed{r.left, r.top, r.left + in.cx + aw, r.top + in.cy + ah};
        HWND hwnd = w.hwnd;
        SendMessageA(hwnd, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&proposed));
        if (!Find(hwnd))
            return;
        SetWindowPos(hwnd, nullptr, proposed.left, proposed.top, proposed.right - proposed.left,
                     proposed.bottom - proposed.top, SWP_NOZORDER | SWP_NOACTIVATE);
        if (Win* again = Find(hwnd)) {
            // The desktop window follows the corrected size even when the
            // Win32 size did not change.
            RECT now = ClientRect(hwnd);
            if (now.right != again->allocatedWidth || now.bottom != again->allocatedHeight) {
                RECT outer{};
                GetWindowRect(hwnd, &outer);
                ApplyGeometry(*again, outer, true);
            }
        }
    }

    // A position the program did not ask for is the user's move: WM_MOVING,
    // then SetWindowPos (WM_MOVE).
    void ProcessMove(Win& w) {
        if (!w.moved)
            return;
        w.moved = false;
        if (w.full || w.wantFull || w.iconified || !w.visible)
            return;
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
        if (w.requestedX != INT32_MIN) {
            if (x == w.requestedX && y == w.requestedY) {
                w.requestedX = w.requestedY = INT32_MIN;
                return;
            }
            if (Now() - w.moveTime < kRequestPatienceUs) {
                w.moved = true;
                return;
            }
            w.requestedX = w.requestedY = INT32_MIN;
        }
        RECT r{};
        GetWindowRect(w.hwnd, &r);
        if (x == r.left && y == r.top)
            return;
        RECT proposed{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
        HWND hwnd = w.hwnd;
        SendMessageA(hwnd, WM_MOVING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&proposed));
        if (!Find(hwnd))
            return;
        if (Win* again = Find(hwnd)) {
            // The position the desktop has is known: no move is asked back
            // unless the window procedure changed it.
            again->x = x;
            again->y = y;
        }
        SetWindowPos(hwnd, nullptr, proposed.left, proposed.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // The window procedure's size limits, found by asking it to correct a
    // tiny and a huge size (WM_SIZING), given to the desktop as geometry
    // hints. A window without a sizing frame keeps its size.
    void UpdateHints(Win& w) {
        if (!w.hintsDirty || !w.visible || w.full || w.wantFull || IsIconic(w.hwnd))
            return;
        w.hintsDirty = false;
        HWND hwnd = w.hwnd;
        RECT r{};
        GetWindowRect(hwnd, &r);
        SIZE in = FrameInsets(hwnd);
        RECT c = ClientRect(hwnd);
        int minW = 1, minH = 1, maxW = kProbeLarge, maxH = kProbeLarge;
        if (GetWindowLongA(hwnd, GWL_STYLE) & WS_THICKFRAME) {
            RECT small{r.left, r.top, r.left + in.cx + 1, r.top + in.cy + 1};
            SendMessageA(hwnd, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&small));
            RECT large{r.left, r.top, r.left + in.cx + kProbeLarge, r.top + in.cy + kProbeLarge};
            SendMessageA(hwnd, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&large));
            minW = std::max<int>(1, small.right - small.left - in.cx);
            minH = std::max<int>(1, small.bottom - small.top - in.cy);
            maxW = std::max<int>(minW, large.right - large.left - in.cx);
            maxH = std::max<int>(minH, large.bottom - large.top - in.cy);
        } else {
            minW = maxW = std::max<LONG>(1, c.right);
            minH = maxH = std::max<LONG>(1, c.bottom);
        }
        Win* again = Find(hwnd);
        if (!again)
            return;
        int menu = MenuHeight(*again);
        GdkGeometry g{};
        int mask = GDK_HINT_MIN_SIZE;
        g.min_width = minW;
        g.min_height = minH + menu;
        if (maxW < kProbeLarge || maxH < kProbeLarge) {
            g.max_width = maxW;
            g.max_height = maxH + menu;
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(GTK_WINDOW(again->window), nullptr, &g,
                                      static_cast<GdkWindowHints>(mask));
    }

    // The cursor hides over the client area while ShowCursor's count is
    // below zero (full screen).
    void UpdateCursor(Win& w) {
        bool hide = win32::CursorDisplayCount() < 0;
        GdkWindow* gw = gtk_widget_get_window(w.area);
        if (hide == w.cursorHidden || !gw)
            return;
        w.cursorHidden = hide;
        if (hide && !blankCursor_)
            blankCursor_ = gdk_cursor_new_for_display(display_, GDK_BLANK_CURSOR);
        gdk_window_set_cursor(gw, hide ? blankCursor_ : nullptr);
    }

    // Full screen: the window covers its monitor, without the menu bar; the
    // picture is scaled to it. Where no window manager can make a window full
    // screen, the window is moved and sized over the monitor itself.
    void ApplyFullScreen(Win& w) {
        if (w.wantFull == w.full)
            return;
        GtkWindow* window = GTK_WINDOW(w.window);
        if (w.wantFull) {
            w.full = true;
            gtk_widget_hide(w.menuHolder);
            GdkGeometry none{};
            gtk_window_set_geometry_hints(window, nullptr, &none, static_cast<GdkWindowHints>(0));
            GdkRectangle m = MonitorOf(w);
            if (WindowManagerDoesFullScreen()) {
                w.emulatedFull = false;
                gtk_window_fullscreen(window);
            } else {
                w.emulatedFull = true;
                gtk_window_move(window, m.x, m.y);
                gtk_window_resize(window, m.width, m.height);
            }
            gtk_widget_queue_draw(w.area);
        } else {
            w.full = false;
            if (!w.emulatedFull)
                gtk_window_unfullscreen(window);
            w.emulatedFull = false;
            if (w.shownMenu)
                gtk_widget_show(w.menuHolder);
            RECT r{};
            GetWindowRect(w.hwnd, &r);
            ApplyGeometry(w, r, true);
            w.hintsDirty = true;
            gtk_widget_queue_draw(w.area);
        }
    }

    GdkRectangle MonitorOf(const Win& w) {
        GdkWindow* gw = gtk_widget_get_window(w.window);
        GdkMonitor* monitor = gw ? gdk_display_get_monitor_at_window(display_, gw) : nullptr;
        if (!monitor)
            monitor = gdk_display_get_primary_monitor(display_);
        if (!monitor && gdk_display_get_n_monitors(display_) > 0)
            monitor = gdk_display_get_monitor(display_, 0);
        GdkRectangle g{0, 0, static_cast<int>(desktopWidth_), static_cast<int>(desktopHeight_)};
        if (monitor)
            gdk_monitor_get_geometry(monitor, &g);
        return g;
    }

    bool WindowManagerDoesFullScreen() {
#ifdef GDK_WINDOWING_X11
        if (GDK_IS_X11_DISPLAY(display_)) {
            GdkScreen* screen = gdk_display_get_default_screen(display_);
            return gdk_x11_screen_supports_net_wm_hint(
                       screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN")) != FALSE;
        }
#endif
        return true;
    }

    // The application is active while one of its windows has the desktop's
    // focus. Only changes seen on the desktop count: a desktop that never
    // gave the focus (no window manager) leaves the activation as it is.
    void ProcessFocus() {
        if (!focusDirty_ || InMenuLoop())
            return;
        focusDirty_ = false;
        Win* active = nullptr;
        for (auto& w : wins_)
            if (gtk_window_is_active(GTK_WINDOW(w->window)))
                active = w.get();
        int now = active ? 1 : 0;
        if (focusState_ == -1) {
            if (now)
                focusState_ = 1;
            return;
        }
        if (now == focusState_)
            return;
        focusState_ = now;
        if (active) {
            win32::DesktopActivate(active->hwnd, true);
        } else {
            // Keys held when the focus went stay down no more.
            if (HWND main = win32::MainWindow())
                win32::ReleaseDesktopKeys(main);
            win32::DesktopActivate(nullptr, false);
        }
    }

    // A change of the monitor's size becomes the desktop's new size and
    // WM_DISPLAYCHANGE to every window (only for the built-in machine: a
    // described machine keeps the desktop it describes).
    void ProcessDisplay() {
        if (!displayDirty_)
            return;
        displayDirty_ = false;
        uint32_t width = 0, height = 0;
        if (!DesktopSize(width, height) || (width == desktopWidth_ && height == desktopHeight_))
            return;
        desktopWidth_ = width;
        desktopHeight_ = height;
        machine::Machine& m = machine::Current();
        if (!m.source.empty())
            return;
        m.desktopWidth = width;
        m.desktopHeight = height;
        for (auto& w : wins_)
            PostMessageA(w->hwnd, WM_DISPLAYCHANGE, m.desktopDepth,
                         MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(height)));
    }

    // The modal menu loop: while a menu of the bar is open the toolkit runs
    // here and no frame is drawn; WM_EXITMENULOOP when it closes.
    void RunMenuLoopIfOpen() {
        Win* w = nullptr;
        for (auto& candidate : wins_)
            if (MenuBarActive(*candidate) || (inMenuLoop_ && candidate->hwnd == menuWindow_))
                w = candidate.get();
        if (!w)
            return;
        if (!inMenuLoop_)
            EnterMenuLoop(*w);
        HWND hwnd = menuWindow_;
        while (true) {
            Win* current = Find(hwnd);
            if (!current || !MenuBarActive(*current))
                break;
            gtk_main_iteration_do(TRUE);
        }
        inMenuLoop_ = false;
        menuWindow_ = nullptr;
        if (!Find(hwnd))
            return;
        // The keys that opened the menu were released into it.
        win32::ReleaseDesktopKeys(hwnd);
        if (Win* again = Find(hwnd); again && again->menuPeek) {
            again->menuPeek = false;
            if (again->full)
                gtk_widget_hide(again->menuHolder);
        }
        SendMessageA(hwnd, WM_EXITMENULOOP, FALSE, 0);
        if (Win* again = Find(hwnd); again && again->menuDirty)
            ShowMenuBar(*again);
        focusDirty_ = true;
    }

  public:
    void BeginMenuLoop(Win& w) {
        inMenuLoop_ = true;
        menuWindow_ = w.hwnd;
        HWND hwnd = w.hwnd;
        SendMessageA(hwnd, WM_ENTERMENULOOP, FALSE, 0);
        if (IsWindow(hwnd))
            SendMessageA(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(GetMenu(hwnd)), 0);
    }

  private:
    // ---- Signal handlers: they only note what happened -------------------

    static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
        Win* w = static_cast<Win*>(data);
        const bool up = event->type == GDK_KEY_RELEASE;
        WORD vk = VirtualKeyFromKeysym(event->keyval);
        if (vk == 0) {
            // Shifted symbols (Shift+1 gives '!') are their key's unshifted symbol.
            guint base = 0;
            GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
            if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode,
                                                    static_cast<GdkModifierType>(0), event->group,
                                                    &base, nullptr, nullptr, nullptr))
                vk = VirtualKeyFromKeysym(base);
        }
        if (vk != 0 && !g_replaying)
            win32::PostDesktopKey(w->hwnd, vk, up);
        // The toolkit sees only what opens the menu bar: F10, and Alt with a
        // letter or a digit (the mnemonics). Everything else is the program's,
        // so that no toolkit binding (focus moves on Tab, accelerators) acts on it.
        const bool alt = (event->state & GDK_MOD1_MASK) != 0;
        const bool menuKey =
            vk == VK_F10 || (alt && ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')));
        if (!menuKey || !w->shownMenu)
            return TRUE;
        if (w->full && !w->menuPeek) {
            // Full screen hides the bar: it comes back over the picture for
            // this menu, and the key goes to it once the bar is laid out.
            if (!up) {
                w->menuPeek = true;
                gtk_widget_show(w->menuHolder);
                auto* replay =
                    new Replay{w->hwnd, gdk_event_copy(reinterpret_cast<GdkEvent*>(event))};
                g_timeout_add(50, ReplayKey, replay);
            }
            return TRUE;
        }
        return FALSE;
    }

    struct Replay {
        HWND hwnd;
        GdkEvent* event;
    };

    static gboolean ReplayKey(gpointer data) {
        auto* replay = static_cast<Replay*>(data);
        if (Win* w = FindWin(replay->hwnd); w && w->menuPeek) {
            g_replaying = true;
            gtk_main_do_event(replay->event);
            g_replaying = false;
            if (!MenuBarActive(*w)) { // nothing opened: the bar goes again
                w->menuPeek = false;
                gtk_widget_hide(w->menuHolder);
            }
        }
        gdk_event_free(replay->event);
        delete replay;
        return G_SOURCE_REMOVE;
    }

    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
        Win* w = static_cast<Win*>(data);
        // The close box: the window procedure decides (SC_CLOSE).
        PostMessageA(w->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return TRUE;
    }

    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
        static_cast<Win*>(data)->moved = true;
        return FALSE;
    }

    static void OnAllocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
        Win* w = static_cast<Win*>(data);
        if (allocation->width != w->allocatedWidth || allocation->height != w->allocatedHeight) {
            w->allocatedWidth = allocation->width;
            w->allocatedHeight = allocation->height;
            w->sizeChanged = true;
        }
    }

    static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        Win* w = static_cast<Win*>(data);
        if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
            w->iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
            w->iconifiedSeen = true;
        }
        return FALSE;
    }

    static void OnActiveChanged(GObject*, GParamSpec*, gpointer data) {
        static_cast<GtkBackend*>(data)->focusDirty_ = true;
    }

    static void OnScreenChanged(GdkScreen*, gpointer data) {
        static_cast<GtkBackend*>(data)->displayDirty_ = true;
    }

    static gboolean OnDraw(GtkWidget* area, cairo_t* cr, gpointer data) {
        Win* w = static_cast<Win*>(data);
        w->drawQueued = false;
        const int aw = gtk_widget_get_allocated_width(area);
        const int ah = gtk_widget_get_allocated_height(area);
        cairo_set_source_rgb(cr, 0, 0, 0);
        if (!w->picture) {
            cairo_paint(cr);
            return TRUE;
        }
        const int pw = w->pictureWidth, ph = w->pictureHeight;
        RECT fit = w->full ? FitKeepingAspect(pw, ph, aw, ah) : RECT{0, 0, pw, ph};
        // The black around the picture.
        cairo_rectangle(cr, 0, 0, aw, fit.top);
        cairo_rectangle(cr, 0, fit.bottom, aw, ah - fit.bottom);
        cairo_rectangle(cr, 0, fit.top, fit.left, fit.bottom - fit.top);
        cairo_rectangle(cr, fit.right, fit.top, aw - fit.right, fit.bottom - fit.top);
        cairo_fill(cr);
        cairo_save(cr);
        cairo_rectangle(cr, fit.left, fit.top, fit.right - fit.left, fit.bottom - fit.top);
        cairo_clip(cr);
        cairo_translate(cr, fit.left, fit.top);
        const bool scaled = fit.right - fit.left != pw || fit.bottom - fit.top != ph;
        if (scaled)
            cairo_scale(cr, static_cast<double>(fit.right - fit.left) / pw,
                        static_cast<double>(fit.bottom - fit.top) / ph);
        cairo_set_source_surface(cr, w->picture, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr),
                                 scaled ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_restore(cr);
        return TRUE;
    }

    GdkDisplay* display_;
    std::vector<std::unique_ptr<Win>> wins_;
    GdkCursor* blankCursor_ = nullptr;
    uint32_t desktopWidth_ = 0, desktopHeight_ = 0;
    std::vector<HWND> pumpList_;
    HWND menuWindow_ = nullptr;
    bool pumping_ = false;
    bool focusDirty_ = false;
    bool displayDirty_ = false;
    int focusState_ = -1; // -1 not seen yet, else whether a window of ours has the focus
};

} // namespace

Win* FindWin(HWND hwnd) {
    return g_backend ? g_backend->Find(hwnd) : nullptr;
}

bool InMenuLoop() {
    return g_backend && g_backend->inMenuLoop_;
}

void EnterMenuLoop(Win& w) {
    if (g_backend && !g_backend->inMenuLoop_)
        g_backend->BeginMenuLoop(w);
}

int MenuHeight(const Win& w) {
    if (!w.shownMenu || w.full || !gtk_widget_get_visible(w.menuHolder))
        return 0;
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(w.menuHolder, &minimum, &natural);
    return std::max(minimum, natural);
}

} // namespace backend::gtk

namespace backend {

std::unique_ptr<Backend> MakeGtkBackend(std::string& why) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
        why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
        return nullptr;
    }
    // The toolkit must not change the C locale: log lines and files are
    // written with the "C" conventions.
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) {
        why = std::string("cannot open the display ") + (x11 && *x11 ? x11 : wayland);
        return nullptr;
    }
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        why = "the toolkit has no display";
        return nullptr;
    }
    return std::make_unique<gtk::GtkBackend>(display);
}

} // namespace backend
