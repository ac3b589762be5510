// A small program on the platform's Win32 and DirectDraw calls alone, for the
// desktop test: a window with a menu bar, painted red with GDI, whose window
// procedure writes every message of interest to standard output as one line.
// desktop_test.sh runs it under an X server and drives it with xdotool.
//
//   desktop_probe            the window
//   desktop_probe fullscreen the window takes the screen with a 640 x 480
//                            display mode filled blue; F5 gives it back
//   desktop_probe allocs     presents 300 frames into the window through a
//                            clipped primary surface, with the message loop
//                            between them, and writes how many allocations
//                            the last 200 made ("ALLOCS n")
#include "platform/ddraw/ddraw.h"
#include "platform/win32/win32.h"

#include <atomic>
#include <cstdio>
#include <cstring>

// The allocation counter of alloc_counter.cpp.
extern std::atomic<bool> g_countAllocations;
extern std::atomic<long> g_allocations;

namespace {

// Menu command identifiers. They come back in the low word of WM_COMMAND's wParam and are printed
// as numbers, so changing one changes the probe's output.
enum Command : UINT {
    kCapture = 100,
    kExit = 101,
    kQuestion = 200,
    kChecked = 300,
    kGreyed = 301,
};

// Kept outside BuildMenu because the window procedure reads and changes the check mark in this
// menu.
HMENU g_options = nullptr;
// Not null from the start of full-screen mode until LeaveFullScreen; F5 and the end of main test
// it to see whether there is anything to give back.
LPDIRECTDRAW7 g_draw = nullptr;
LPDIRECTDRAWSURFACE7 g_primary = nullptr;

// Writes one line. The arguments reach printf as long, so a format may use up to three %ld and
// nothing else; unused ones are ignored. The flush matters when the output is a pipe, where a
// reader would otherwise wait for a full buffer.
void Say(const char* format, long a = 0, long b = 0, long c = 0) {
    std::printf(format, a, b, c);
    std::printf("\n");
    std::fflush(stdout);
}

// Takes the steps in the order DirectDraw needs: the exclusive level before the display mode, and
// the mode before the primary surface, which takes its size and format from it. On failure the
// globals keep what was created so far, and LeaveFullScreen releases it.
bool EnterFullScreen(HWND window) {
    if (FAILED(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&g_draw), IID_IDirectDraw7,
                                  nullptr)))
        return false;
    if (FAILED(g_draw->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN)) ||
        FAILED(g_draw->SetDisplayMode(640, 480, 32, 0, 0)))
        return false;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (FAILED(g_draw->CreateSurface(&desc, &g_primary, nullptr)))
        return false;
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 0x000000FF; // blue
    return SUCCEEDED(g_primary->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx));
}

// Frames presented the way the shell does in a window: a back buffer copied
// into the primary surface, whose clipper names the window.
void CountPresentAllocations(HWND window) {
    LPDIRECTDRAW7 draw = nullptr;
    LPDIRECTDRAWSURFACE7 primary = nullptr, back = nullptr;
    LPDIRECTDRAWCLIPPER clipper = nullptr;
    if (FAILED(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&draw), IID_IDirectDraw7,
                                  nullptr)) ||
        FAILED(draw->SetCooperativeLevel(window, DDSCL_NORMAL))) {
        Say("ALLOCS failed");
        return;
    }
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    RECT client{};
    GetClientRect(window, &client);
    DDSURFACEDESC2 backDesc{};
    backDesc.dwSize = sizeof(backDesc);
    backDesc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    backDesc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    // GetClientRect sets left and top to 0, so right and bottom are the size itself.
    backDesc.dwWidth = static_cast<DWORD>(client.right);
    backDesc.dwHeight = static_cast<DWORD>(client.bottom);
    if (FAILED(draw->CreateSurface(&desc, &primary, nullptr)) ||
        FAILED(draw->CreateSurface(&backDesc, &back, nullptr)) ||
        FAILED(draw->CreateClipper(0, &clipper, nullptr)) || FAILED(clipper->SetHWnd(0, window)) ||
        FAILED(primary->SetClipper(clipper))) {
        Say("ALLOCS failed");
        return;
    }
    for (int frame = 0; frame < 300; ++frame) {
        // The first 100 frames run uncounted, so one-time allocations made in them stay out of the
        // figure; frames 100 to 299 are the 200 counted.
        if (frame == 100)
            g_countAllocations = true;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        DDBLTFX fx{};
        fx.dwSize = sizeof(fx);
        fx.dwFillColor = static_cast<DWORD>(frame) * 0x010203;
        back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
        // In a window the primary surface is addressed in screen coordinates, so the client
        // rectangle is shifted by the client area's origin. With the origin at (100, 120), a 400 x
        // 300 area becomes (100, 120) to (500, 420). Asking anew for each frame follows a window
        // that has moved.
        RECT to = client;
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        to.left += origin.x;
        to.right += origin.x;
        to.top += origin.y;
        to.bottom += origin.y;
        primary->Blt(&to, back, nullptr, DDBLT_WAIT, nullptr);
    }
    // Switched off before the result is printed and the surfaces are released, so that neither is
    // counted.
    g_countAllocations = false;
    Say("ALLOCS %ld", g_allocations.load());
    clipper->Release();
    back->Release();
    primary->Release();
    draw->Release();
}

// Copes with a start that failed halfway, since each pointer is tested. Clearing g_draw makes a
// second F5 do nothing and keeps main from leaving again at the end. Going back to the normal
// level also restores the display mode.
void LeaveFullScreen(HWND window) {
    if (g_primary)
        g_primary->Release();
    g_primary = nullptr;
    if (g_draw) {
        g_draw->SetCooperativeLevel(window, DDSCL_NORMAL);
        g_draw->Release();
    }
    g_draw = nullptr;
    Say("FULLSCREEN 0");
}

// Cases that return have dealt with their message; those that break go on to DefWindowProcA. Keys
// and system commands must take the second way, because the default handling turns Alt keys into
// menu use and Alt+F4 into a close, and carries out moving, sizing and closing.
LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        // Bit 30 of lParam tells whether the key was already down, which marks auto-repeat: F5
        // first gives "KEYDOWN 116 0 0", and while held "KEYDOWN 116 0 1".
        Say("KEYDOWN %ld %ld %ld", static_cast<long>(wParam), message == WM_SYSKEYDOWN,
            (lParam >> 30) & 1);
        if (wParam == VK_F5 && message == WM_KEYDOWN && g_draw)
            LeaveFullScreen(window);
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        Say("KEYUP %ld %ld", static_cast<long>(wParam), message == WM_SYSKEYUP);
        break;
    case WM_COMMAND:
        Say("COMMAND %ld", LOWORD(wParam));
        if (LOWORD(wParam) == kQuestion) {
            // The box runs its own message loop and this procedure is entered again meanwhile, so
            // other lines can appear between COMMAND and ANSWER. No is the default button, so
            // Enter gives 7 (IDNO).
            int answer = MessageBoxA(window, "Is this a question?", "Probe question",
                                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
            Say("ANSWER %ld", answer);
        } else if (LOWORD(wParam) == kChecked) {
            // Windows does not flip a check mark by itself, so the present state is read and the
            // opposite set.
            UINT state = GetMenuState(g_options, kChecked, MF_BYCOMMAND);
            CheckMenuItem(g_options, kChecked, (state & MF_CHECKED) ? MF_UNCHECKED : MF_CHECKED);
        } else if (LOWORD(wParam) == kExit) {
            DestroyWindow(window);
        }
        return 0;
    case WM_ENTERMENULOOP:
        Say("ENTERMENULOOP");
        return 0;
    case WM_EXITMENULOOP:
        Say("EXITMENULOOP");
        return 0;
    case WM_INITMENUPOPUP:
        // The low word is the position of the popup in its parent menu: on the bar File is 0 and
        // Options is 1.
        Say("INITMENUPOPUP %ld", LOWORD(lParam));
        return 0;
    case WM_SIZING: {
        // Client area limits 200 x 150 to 800 x 600.
        RECT* r = reinterpret_cast<RECT*>(lParam);
        RECT outer{}, client{};
        GetWindowRect(window, &outer);
        GetClientRect(window, &client);
        // The drag rectangle is that of the outer window, so the frame and menu are measured from
        // the current window and taken off before the limits apply, then added back. With 10 units
        // of frame across, an outer width of 150 gives 140, is raised to 200 and becomes 210.
        LONG bw = (outer.right - outer.left) - client.right;
        LONG bh = (outer.bottom - outer.top) - client.bottom;
        LONG w = r->right - r->left - bw, h = r->bottom - r->top - bh;
        w = w < 200 ? 200 : (w > 800 ? 800 : w);
        h = h < 150 ? 150 : (h > 600 ? 600 : h);
        r->right = r->left + bw + w;
        r->bottom = r->top + bh + h;
        return TRUE;
    }
    case WM_SIZE:
        Say("SIZE %ld %ld %ld", static_cast<long>(wParam), LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_MOVE:
        // Through short the coordinates keep their sign: 0xFFF6 is printed as -10 and not as
        // 65526.
        Say("MOVE %ld %ld", static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        return 0;
    case WM_ACTIVATEAPP:
        Say("ACTIVATEAPP %ld", static_cast<long>(wParam));
        return 0;
    case WM_SYSCOMMAND:
        // The system uses the low four bits itself, so they are masked off; a close is then
        // printed as 61536 (0xF060).
        Say("SYSCOMMAND %ld", static_cast<long>(wParam & 0xFFF0));
        break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint also marks the area as painted; without it WM_PAINT would keep coming.
        HDC dc = BeginPaint(window, &ps);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &ps.rcPaint, red);
        DeleteObject(red);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        TextOutA(dc, 10, 10, "Probe", 5);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_DESTROY:
        Say("DESTROY");
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The bar is owned by the window once that is created with it, and is destroyed along with its
// popups, so nothing here frees it. The text after a tab is just a label: no accelerator table is
// set up, so F12 is reported as a key and not as a command.
HMENU BuildMenu() {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuA(file, MF_STRING, kCapture, "&Capture\tF12");
    AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(file, MF_STRING, kQuestion, "&Question");
    AppendMenuA(file, MF_STRING, kExit, "E&xit\tAlt+F4");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
    g_options = CreatePopupMenu();
    AppendMenuA(g_options, MF_STRING | MF_CHECKED, kChecked, "&Checked");
    AppendMenuA(g_options, MF_STRING | MF_GRAYED, kGreyed, "&Greyed");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(g_options), "&Options");
    return bar;
}

} // namespace

int main(int argc, char** argv) {
    const bool fullscreen = argc > 1 && std::strcmp(argv[1], "fullscreen") == 0;
    const bool allocs = argc > 1 && std::strcmp(argv[1], "allocs") == 0;
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = "ProbeClass";
    RegisterClassA(&wc);
    // The outer size is worked out from the wanted client area, 400 x 300, with TRUE making room
    // for the menu bar.
    RECT r{0, 0, 400, 300};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, TRUE);
    HWND window = CreateWindowExA(0, "ProbeClass", "Veldrane desktop probe", WS_OVERLAPPEDWINDOW,
                                  100, 80, r.right - r.left, r.bottom - r.top, nullptr, BuildMenu(),
                                  wc.hInstance, nullptr);
    if (!window)
        return 1;
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    if (fullscreen)
        Say(EnterFullScreen(window) ? "FULLSCREEN 1" : "FULLSCREEN failed");
    if (allocs)
        CountPresentAllocations(window);
    // Written after the chosen mode has done its work, so a reader that waits for this line finds
    // the window shown and the full-screen or allocation result already printed.
    Say("READY");
    MSG msg;
    while (true) {
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // Unlike GetMessage, PeekMessageA does not signal WM_QUIT through its result, so it is
            // looked for here. The message stays in msg, and its wParam, the value given to
            // PostQuitMessage, becomes the END line and the exit code.
            if (msg.message == WM_QUIT)
                break;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        } else {
            Sleep(5);
        }
    }
    if (g_draw)
        LeaveFullScreen(window);
    Say("END %ld", static_cast<long>(msg.wParam));
    return static_cast<int>(msg.wParam);
}
