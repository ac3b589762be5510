// The pictures shown while no frame is rendered: the busy picture of WM_PAINT
// (the last frame again, or black with the paused message), and the pause
// picture while a menu or a message box is open over the rendering (back to
// the GDI surface, and "Paused" on drivers that cannot draw into a window).
#include "display/display.h"
#include "platform/win32/win32.h"
#include "shell/contract/shell_state.h"

namespace {

// Paints a black rectangle with a white text centred in it on a device
// context, leaving the context's selections and colours as they were.
void PaintPausedPicture(HDC dc, const RECT& rect, const char* text) {
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
    int oldMode = SetBkMode(dc, TRANSPARENT);
    COLORREF oldColour = SetTextColor(dc, 0x00FFFFFF);
    Rectangle(dc, rect.left, rect.top, rect.right + 1, rect.bottom + 1);
    int length = 0;
    while (text[length] != '\0')
        ++length;
    SIZE size = {0, 0};
    GetTextExtentPoint32A(dc, text, length, &size);
    TextOutA(dc, (rect.right - size.cx) / 2, (rect.bottom - size.cy) / 2, text, length);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
}

} // namespace

void ShowPauseScreen() {
    if (Shell.BackBuffer != nullptr && Shell.DirectDraw != nullptr &&
        FAILED(Shell.DirectDraw->FlipToGDISurface()))
        OutputDebugStringA("Corvane *WARNING* : FlipToGDISurface() failed.\n");

    const DriverInfo* driver = FindDriverInfo(Shell.Driver);
    if (IsWindow(Shell.Window) && driver != nullptr && driver->CanRenderWindowed == 0) {
        RECT rect;
        const DisplayModeInfo* mode = FindDisplayModeInfo(Shell.Driver, Shell.DisplayMode);
        if (Shell.FullScreen && Shell.Driver != 0 && mode != nullptr)
            rect = {0, 0, static_cast<LONG>(mode->Width), static_cast<LONG>(mode->Height)};
        else
            ClientRectOnScreen(&rect);
        HDC dc = GetWindowDC(Shell.Window);
        if (dc != nullptr) {
            PaintPausedPicture(dc, rect, "Paused");
            ReleaseDC(Shell.Window, dc);
        }
    }

    Shell.IgnoreSizeMessages = 1;
    DrawMenuBar(Shell.Window);
    RedrawWindow(Shell.Window, nullptr, nullptr, RDW_FRAME);
    Shell.IgnoreSizeMessages = 0;
}

void PaintBusyWindow(HWND window) {
    if (Shell.Ready && Shell.BackBuffer != nullptr && Shell.BackBuffer->IsLost() == DD_OK) {
        // The last frame, copied into the window again.
        RECT source;
        GetClientRect(window, &source);
        POINT origin = {0, 0};
        ClientToScreen(window, &origin);
        RECT destination = {source.left + origin.x, source.top + origin.y, source.right + origin.x,
                            source.bottom + origin.y};
        HRESULT result = Shell.PrimarySurface != nullptr
                             ? Shell.PrimarySurface->Blt(&destination, Shell.BackBuffer, &source,
                                                         DDBLT_WAIT, nullptr)
                             : DDERR_SURFACELOST;
        if (result == DDERR_SURFACELOST) {
            if (Shell.PrimarySurface == nullptr || FAILED(Shell.PrimarySurface->Restore()))
                OutputDebugStringA("Corvane *WARNING* : Failed to restore primary surface.\n");
        } else if (FAILED(result)) {
            OutputDebugStringA("Corvane *WARNING* : Blt() failed during painting operation.\n");
        }
        return;
    }
    HDC dc = GetDC(window);
    if (dc == nullptr)
        return;
    RECT client;
    GetClientRect(window, &client);
    PaintPausedPicture(dc, client, Shell.PausedMessage);
    ReleaseDC(window, dc);
}
