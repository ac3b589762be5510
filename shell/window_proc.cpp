// The window procedure of "CorvaneClass": the application sees every message
// first, then the shell handles its share.
#include "display/display.h"
#include "platform/win32/win32.h"
#include "shell/shell.h"
#include "texture/texture.h"

LRESULT D3DFEWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    AppWindowProc(window, message, wParam, lParam);

    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(Shell.AutoKillFired ? 555 : 0);
        return 0;

    case WM_QUIT:
        OutputDebugStringA("Corvane : Exiting...\n");
        return 0;

    case WM_MOVE:
        if (!Shell.FullScreen && !Shell.Minimised && !Shell.IgnoreSizeMessages && !Shell.Busy) {
            RECT rect;
            if (GetWindowRect(window, &rect)) {
                Shell.WindowX = rect.left;
                Shell.WindowY = rect.top;
            }
        }
        return 0;

    case WM_ACTIVATEAPP:
        if (Shell.Ready)
            Shell.Busy = wParam == 0 ? 1 : 0;
        return 0;

    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case CMD_EXIT:
            Shell.Busy = 1;
            ShutdownShell();
            return 0;
        case CMD_SCREEN_CAPTURE:
            OutputDebugStringA("Corvane : Screen capture occuring\n");
            D3DFEScreenCapture(Shell.CaptureDirectory);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
        }

    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_SCREENSAVE:
        case SC_MONITORPOWER:
            return 0; // no screen saver or monitor power-down while running
        case SC_MINIMIZE:
            Shell.Minimised = 1;
            return DefWindowProcA(window, message, wParam, lParam);
        case SC_CLOSE:
            Shell.Busy = 1;
            ShutdownShell();
            return DefWindowProcA(window, message, wParam, lParam);
        default:
            return DefWindowProcA(window, message, wParam, lParam);
        }

    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}
