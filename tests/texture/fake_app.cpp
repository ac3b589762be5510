// The six application callbacks for the texture tests: the tests drive the
// loader and the capture directly, so the application does nothing.
#include "platform/ddraw/d3d.h"
#include "shell/shell.h"

void SetupApplication(HINSTANCE, HWND, char*) {
    SetShellPreferences("Texture Tests", nullptr, nullptr, nullptr, 0);
}
void ExitApplication() {}
LRESULT AppWindowProc(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}
BOOL InitView(IDirectDraw7*, IDirect3D7*, IDirect3DDevice7*, int, int) {
    return TRUE;
}
BOOL RenderScene(IDirect3DDevice7*) {
    return TRUE;
}
void DestroyView() {}
