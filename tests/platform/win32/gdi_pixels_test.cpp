// GDI drawing puts real pixels on a window: rectangles, fills and text in the
// platform's font, clipped to the context's area, read back and shown.
#include "platform/backend/backend.h"
#include "platform/machine/machine.h"
#include "platform/win32/control.h"
#include "platform/win32/gdi_font.h"
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const DWORD kShellStyle = 0x80CE0000;

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcA(h, m, w, l);
}

struct Picture {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    uint32_t At(int x, int y) const {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
};

class GdiPixelsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("VELDRANE_INPUT");
        machine::Machine m;
        m.desktopWidth = 1024;
        m.desktopHeight = 768;
        m.desktopDepth = 32;
        machine::Set(m);
        win32::ResetState();
        backend::Reset();
        WNDCLASSA wc{};
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = "GdiClass";
        ASSERT_NE(RegisterClassA(&wc), 0);
        // A client area of 640 x 480 at (100, 50).
        RECT r{100, 50, 740, 530};
        AdjustWindowRect(&r, kShellStyle, FALSE);
        window =
            CreateWindowExA(0, "GdiClass", "GDI", kShellStyle | WS_VISIBLE, r.left, r.top,
                            r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override { win32::ResetState(); }

    Picture Read(bool wholeWindow = false) {
        Picture p;
        EXPECT_TRUE(win32::ReadWindowPixels(window, wholeWindow, p.pixels, p.width, p.height));
        return p;
    }
    void FillClient(COLORREF colour) {
        HDC dc = GetDC(window);
        HBRUSH brush = CreateSolidBrush(colour);
        RECT all{0, 0, 640, 480};
        FillRect(dc, &all, brush);
        ReleaseDC(window, dc);
        DeleteObject(brush);
    }
    // The busy picture as the shell paints it: black, a white text centred.
    void PaintBusy(HDC dc, const RECT& rect, const char* text) {
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
        int oldMode = SetBkMode(dc, TRANSPARENT);
        COLORREF oldColour = SetTextColor(dc, 0x00FFFFFF);
        Rectangle(dc, rect.left, rect.top, rect.right + 1, rect.bottom + 1);
        int length = static_cast<int>(std::strlen(text));
        SIZE size{};
        GetTextExtentPoint32A(dc, text, length, &size);
        TextOutA(dc, (rect.right - size.cx) / 2, (rect.bottom - size.cy) / 2, text, length);
        SetTextColor(dc, oldColour);
        SetBkMode(dc, oldMode);
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
    }

    HWND window = nullptr;
};

// The box of the pixels that differ from `background`.
RECT LitBox(const Picture& p, uint32_t background) {
    RECT box{p.width, p.height, -1, -1};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.At(x, y) != background) {
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1);
                box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
    return box;
}

TEST_F(GdiPixelsTest, TheBusyPictureIsBlackWithTheTextCentredInTheFont) {
    FillClient(0x00336699);
    HDC dc = GetDC(window);
    RECT client;
    GetClientRect(window, &client);
    PaintBusy(dc, client, "Loading");
    SIZE extent{};
    GetTextExtentPoint32A(dc, "Loading", 7, &extent);
    ReleaseDC(window, dc);

    Picture p = Read();
    ASSERT_EQ(p.width, 640);
    ASSERT_EQ(p.height, 480);
    // Every corner and edge is black: the rectangle covered the whole client area.
    for (int x : {0, 639})
        for (int y : {0, 479})
            EXPECT_EQ(p.At(x, y), 0u) << x << "," << y;
    // The text lies within its extent box, centred, in white with
    // anti-aliased edges.
    const int textX = (640 - extent.cx) / 2, textY = (480 - extent.cy) / 2;
    RECT lit = LitBox(p, 0);
    EXPECT_GE(lit.left, textX);
    EXPECT_LE(lit.right, textX + extent.cx);
    EXPECT_GE(lit.top, textY);
    EXPECT_LE(lit.bottom, textY + extent.cy);
    EXPECT_LE(std::abs((lit.left + lit.right) - 640), 4) << "not centred horizontally";
    EXPECT_LE(std::abs((lit.top + lit.bottom) - 480), extent.cy) << "not centred vertically";
    int white = 0, grey = 0;
    for (uint32_t v : p.pixels) {
        uint32_t r = v >> 16, g = (v >> 8) & 0xFF, b = v & 0xFF;
        EXPECT_TRUE(r == g && g == b) << std::hex << v; // white over black stays grey
        if (v == 0xFFFFFF)
            ++white;
        else if (v != 0)
            ++grey;
    }
    EXPECT_GT(white, 20);
    EXPECT_GT(grey, 20);

    // Another text draws other pixels: they come from the glyphs.
    dc = GetDC(window);
    PaintBusy(dc, client, "Paused");
    ReleaseDC(window, dc);
    Picture paused = Read();
    EXPECT_NE(paused.pixels, p.pixels);
    EXPECT_LE(std::abs((LitBox(paused, 0).left + LitBox(paused, 0).right) - 640), 4);
}

TEST_F(GdiPixelsTest, RectangleFollowsThePenAndBrushRules) {
    struct Case {
        int pen, brush;
        RECT rect;
        POINT inside, outside; // a pixel that changes, one that does not
        uint32_t insideColour;
    } cases[] = {
        // The null pen fills [left, right - 1) x [top, bottom - 1).
        {NULL_PEN, BLACK_BRUSH, {10, 10, 20, 20}, {18, 18}, {19, 19}, 0x000000},
        {NULL_PEN, BLACK_BRUSH, {10, 10, 20, 20}, {10, 10}, {9, 10}, 0x000000},
        // With a pen the outline covers the right and bottom edges too.
        {WHITE_PEN, BLACK_BRUSH, {10, 10, 20, 20}, {19, 19}, {20, 20}, 0xFFFFFF},
        {WHITE_PEN, BLACK_BRUSH, {10, 10, 20, 20}, {15, 15}, {20, 15}, 0x000000},
        // The null brush leaves the inside alone.
        {WHITE_PEN, NULL_BRUSH, {10, 10, 20, 20}, {10, 15}, {15, 15}, 0xFFFFFF},
        // Reversed corners are the same rectangle.
        {NULL_PEN, BLACK_BRUSH, {20, 20, 10, 10}, {10, 10}, {19, 19}, 0x000000},
    };
    for (const Case& c : cases) {
        FillClient(0x00808080);
        HDC dc = GetDC(window);
        SelectObject(dc, GetStockObject(c.pen));
        SelectObject(dc, GetStockObject(c.brush));
        EXPECT_TRUE(Rectangle(dc, c.rect.left, c.rect.top, c.rect.right, c.rect.bottom));
        ReleaseDC(window, dc);
        Picture p = Read();
        EXPECT_EQ(p.At(c.inside.x, c.inside.y), c.insideColour)
            << c.pen << " " << c.brush << " at " << c.inside.x << "," << c.inside.y;
        EXPECT_EQ(p.At(c.outside.x, c.outside.y), 0x808080u)
            << c.pen << " " << c.brush << " at " << c.outside.x << "," << c.outside.y;
    }
}

TEST_F(GdiPixelsTest, ContextsDrawInTheirCoordinatesWithinTheirArea) {
    // A client context is clipped to the client area, whatever it is asked.
    HDC dc = GetDC(window);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT huge{-100000, -100000, 100000, 100000};
    EXPECT_EQ(FillRect(dc, &huge, red), 1);
    ReleaseDC(window, dc);
    Picture whole = Read(true);
    RECT outer, client;
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    const int frameX = 4, frameY = 4 + 19; // sizing border, caption
    ASSERT_EQ(whole.width, outer.right - outer.left);
    EXPECT_EQ(whole.At(0, 0), 0u);                  // the frame is untouched
    EXPECT_EQ(whole.At(frameX, frameY), 0xFF0000u); // the client area's first pixel
    EXPECT_EQ(whole.At(frameX + 639, frameY + 479), 0xFF0000u);
    EXPECT_EQ(whole.At(frameX + 640, frameY + 479), 0u);

    // A window context starts at the window's corner and reaches the frame.
    dc = GetWindowDC(window);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    RECT corner{0, 0, 2, 2};
    FillRect(dc, &corner, blue);
    ReleaseDC(window, dc);
    whole = Read(true);
    EXPECT_EQ(whole.At(1, 1), 0x0000FFu);
    EXPECT_EQ(whole.At(2, 2), 0u);

    // Each drawing call is shown through the backend where it landed.
    const uint64_t before = backend::Stats().frames;
    dc = GetDC(window);
    RECT part{10, 20, 30, 40};
    FillRect(dc, &part, blue);
    ReleaseDC(window, dc);
    EXPECT_EQ(backend::Stats().frames, before + 1);
    RECT shown = backend::Stats().lastDestination;
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    EXPECT_EQ(shown.left, origin.x + 10);
    EXPECT_EQ(shown.top, origin.y + 20);
    EXPECT_EQ(shown.right, origin.x + 30);
    EXPECT_EQ(shown.bottom, origin.y + 40);
    EXPECT_EQ(backend::Stats().lastBitsPerPixel, 32u);
    DeleteObject(red);
    DeleteObject(blue);
}

TEST_F(GdiPixelsTest, OpaqueTextFillsItsCellAndTransparentTextDoesNot) {
    for (int mode : {OPAQUE, TRANSPARENT}) {
        FillClient(0x00000000);
        HDC dc = GetDC(window);
        SetBkMode(dc, mode);
        SetBkColor(dc, RGB(0, 255, 0));
        SetTextColor(dc, RGB(255, 255, 255));
        EXPECT_TRUE(TextOutA(dc, 50, 60, "Hi", 2));
        SIZE extent{};
        GetTextExtentPoint32A(dc, "Hi", 2, &extent);
        ReleaseDC(window, dc);
        Picture p = Read();
        // The cell's corner lies outside every glyph.
        EXPECT_EQ(p.At(50, 60), mode == OPAQUE ? 0x00FF00u : 0u) << mode;
        EXPECT_EQ(p.At(50 + extent.cx, 60), 0u) << mode;
        EXPECT_EQ(p.At(50, 60 + extent.cy), 0u) << mode;
    }
    // A character the font lacks is drawn as '?'.
    HDC dc = GetDC(window);
    SIZE odd{}, question{};
    GetTextExtentPoint32A(dc, "\x01", 1, &odd);
    GetTextExtentPoint32A(dc, "?", 1, &question);
    EXPECT_EQ(odd.cx, question.cx);
    ReleaseDC(window, dc);
}

TEST_F(GdiPixelsTest, NothingIsDrawnWhereNoOneCouldSeeIt) {
    // Off the screen: the window hangs over the left edge.
    SetWindowPos(window, nullptr, -100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    FillClient(0x00FFFFFF);
    Picture p = Read();
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    ASSERT_LT(origin.x, 0);
    EXPECT_EQ(p.At(-origin.x - 1, 0), 0u);
    EXPECT_EQ(p.At(-origin.x, 0), 0xFFFFFFu);
    // Brought back, what was drawn stays and what was off the screen was never drawn.
    SetWindowPos(window, nullptr, 100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    p = Read();
    EXPECT_EQ(p.At(0, 0), 0u);
    EXPECT_EQ(p.At(639, 479), 0xFFFFFFu);

    // A minimised window, and the desktop, show nothing of it.
    ShowWindow(window, SW_MINIMIZE);
    const uint64_t before = backend::Stats().frames;
    HDC dc = GetWindowDC(window);
    EXPECT_TRUE(Rectangle(dc, 0, 0, 50, 50));
    ReleaseDC(window, dc);
    HDC screen = GetDC(nullptr);
    EXPECT_TRUE(Rectangle(screen, 0, 0, 50, 50));
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(backend::Stats().frames, before);
    EXPECT_FALSE(win32::ReadWindowPixels(nullptr, false, p.pixels, p.width, p.height));
}

} // namespace
