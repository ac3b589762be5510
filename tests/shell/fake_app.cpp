/*
 * Stands in for the application behind the shell: each callback counts its call in the shared App,
 * and those that return success take their answer from there, so a test sets App first and reads
 * it afterwards.
 */
#include "tests/shell/fake_app.h"

#include "platform/ddraw/d3d.h"
#include "platform/win32/win32.h"
#include "shell/shell.h"

FakeApp App;

void ResetFakeApp() {
    App = FakeApp();
}

void SetupApplication(HINSTANCE, HWND, char* commandLine) {
    ++App.setupCalls;
    App.setupCommandLine = commandLine != nullptr ? commandLine : "";
    SetShellPreferences(App.caption, nullptr, nullptr, nullptr, App.preferences);
    // Runs after the preferences are handed over, so it can change what they set.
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

BOOL InitView(IDirectDraw7*, IDirect3D7*, IDirect3DDevice7*, int width, int height) {
    ++App.initViewCalls;
    App.lastViewWidth = width;
    App.lastViewHeight = height;
    return App.initViewResult ? TRUE : FALSE;
}

BOOL RenderScene(IDirect3DDevice7* device) {
    ++App.renderCalls;
    // The counter is already raised, so 1 means the first frame. The key is posted, not sent, so
    // this frame still finishes.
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
}
