/*
 * Implements the shell's callbacks on one global record, App, which a test fills in before a run
 * and reads afterwards. SetupApplication passes the caption and preferences on, InitView and
 * DestroyView track a live view to catch wrong pairing, and RenderScene can post the Escape key.
 * ResetFakeApp wipes a test's settings too, so it comes first.
 */
#include "tests/support/fake_app.h"

#include "platform/ddraw/d3d.h"
#include "platform/win32/win32.h"
#include "shell/contract/callbacks.h"
#include "shell/contract/shell_state.h"

FakeApp App;

void ResetFakeApp() {
    App = FakeApp();
}

void SetupApplication(HINSTANCE, HWND, char* commandLine) {
    ++App.setupCalls;
    App.setupCommandLine = commandLine != nullptr ? commandLine : "";
    SetShellPreferences(App.caption, nullptr, nullptr, nullptr, App.preferences);
    if (App.onSetup != nullptr)
        App.onSetup();
}

void ExitApplication() {
    ++App.exitCalls;
}

LRESULT AppWindowProc(HWND, UINT, WPARAM, LPARAM) {
    ++App.windowMessages;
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

BOOL RenderScene(IDirect3DDevice7* device) {
    ++App.renderCalls;
    // The counter has already been raised, so the first frame is 1 and the default of 0 never
    // matches.
    if (App.escapeAtFrame == App.renderCalls)
        PostMessageA(Shell.Window, WM_KEYDOWN, VK_ESCAPE, 0);
    if (device != nullptr) {
        device->BeginScene();
        device->EndScene();
    }
    return App.renderResult ? TRUE : FALSE;
}

void DestroyView() {
    ++App.destroyViewCalls;
    if (!App.viewLive)
        ++App.pairingErrors;
    App.viewLive = false;
}
