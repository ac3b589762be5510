/*
 * The application callbacks run against one global, App, where InitView and DestroyView record
 * their calls for tests to read back. A view turns live when InitView returns TRUE, so a
 * DestroyView after a refused InitView counts as a pairing error. ResetFakeApp restores the
 * defaults between tests.
 */
#include "tests/display/fake_app.h"

#include "platform/ddraw/d3d.h"
#include "shell/shell.h"

DisplayTestApp App;

void ResetFakeApp() {
    App = DisplayTestApp();
}

void SetupApplication(HINSTANCE, HWND, char*) {}

void ExitApplication() {}

LRESULT AppWindowProc(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

BOOL InitView(IDirectDraw7* dd, IDirect3D7* d3d, IDirect3DDevice7* device, int width, int height) {
    ++App.initViewCalls;
    if (App.viewLive || dd == nullptr || d3d == nullptr || device == nullptr)
        ++App.pairingErrors;
    App.lastViewWidth = width;
    App.lastViewHeight = height;
    if (!App.initViewResult)
        return FALSE;
    App.viewLive = true;
    return TRUE;
}

BOOL RenderScene(IDirect3DDevice7*) {
    return TRUE;
}

void DestroyView() {
    ++App.destroyViewCalls;
    if (!App.viewLive)
        ++App.pairingErrors;
    App.viewLive = false;
}
