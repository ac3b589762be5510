// The help window through the scene's callbacks on a real device: which page
// RenderScene draws after the model, and that the page and the visibility
// outlive the device (DestroyView, then InitView on a new device).
#include "overlay/overlay.h"
#include "platform/ddraw/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/surface_impl.h"
#include "platform/machine/machine.h"
#include "platform/win32/control.h"
#include "platform/win32/win32.h"
#include "shell/contract/callbacks.h"
#include "tests/support/recording_device.h"

#include <gtest/gtest.h>

// Both read state that outlives a fixture, so SetUp and TearDown put it back to shown and page 0
// by sending commands.
int SceneHelpVisible();
int SceneHelpPage();

namespace {

constexpr WORD kToggleHelp = 40003, kNextPage = 40004;

// The window procedure is called directly, without a window or a message queue, so the command has
// taken effect when this returns.
void Command(WORD id) {
    AppWindowProc(nullptr, WM_COMMAND, id, 0);
}

LRESULT HelpTestWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcA(h, m, w, l);
}

// The window and the two DirectX interfaces last for a whole test. The target, device, recorder
// and view are replaced together by NewView, which a test may call several times.
class SceneHelpWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        machine::Set(machine::BuiltIn());
        win32::CaptureDebugOutput(true);
        WNDCLASSA wc{};
        wc.lpfnWndProc = HelpTestWindowProc;
        wc.lpszClassName = "SceneHelpWindowTest";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "SceneHelpWindowTest", "test", WS_OVERLAPPEDWINDOW, 0, 0, 320,
                                 240, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(
            DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr),
            DD_OK);
        ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_NORMAL), DD_OK);
        // This interface is released separately: TearDown expects its count and that of dd each to
        // reach 0.
        ASSERT_EQ(dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d)), DD_OK);
        // The state the program starts with: shown, first page.
        if (!SceneHelpVisible())
            Command(kToggleHelp);
        // One step is enough, because there are two pages and the page after 1 is 0.
        if (SceneHelpPage() != 0)
            Command(kNextPage);
    }

    // Runs from the newest object to the oldest: view, device and target, Direct3D, DirectDraw,
    // window. The check for surviving surfaces has to come after all the releases, and the
    // commands at the end leave the next test the starting state.
    void TearDown() override {
        if (viewLive)
            DestroyView();
        ReleaseDevice();
        EXPECT_EQ(d3d->Release(), 0u);
        EXPECT_EQ(dd->Release(), 0u);
        DestroyWindow(window);
        win32::CaptureDebugOutput(false);
        EXPECT_TRUE(ddraw_internal::Surface::All().empty()) << "a surface was left alive";
        if (!SceneHelpVisible())
            Command(kToggleHelp);
        if (SceneHelpPage() != 0)
            Command(kNextPage);
    }

    // A new device, as after a change of display mode, and the view on it.
    void NewView() {
        if (viewLive)
            DestroyView();
        // Cleared before the steps that can fail. A failed ASSERT leaves this function at once,
        // and TearDown would otherwise destroy the view a second time.
        viewLive = false;
        ReleaseDevice();
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof(d);
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY;
        d.dwWidth = 640;
        d.dwHeight = 480;
        d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        d.ddpfPixelFormat.dwFlags = DDPF_RGB;
        d.ddpfPixelFormat.dwRGBBitCount = 32;
        d.ddpfPixelFormat.dwRBitMask = 0xff0000;
        d.ddpfPixelFormat.dwGBitMask = 0xff00;
        d.ddpfPixelFormat.dwBBitMask = 0xff;
        ASSERT_EQ(dd->CreateSurface(&d, &target, nullptr), DD_OK);
        ASSERT_EQ(d3d->CreateDevice(IID_IDirect3DRGBDevice, target, &device), D3D_OK);
        // The view is given the recorder instead of the device, so that a test can look at the
        // draw calls of a frame.
        recorder = new testsupport::RecordingDevice(device);
        ASSERT_TRUE(InitView(dd, d3d, recorder, 640, 480));
        viewLive = true;
    }

    // May be called with nothing created, as the first NewView does, and twice in a row, since the
    // pointers are nulled. The target goes after the device, so a reference still held on it then
    // shows as a count other than 0.
    void ReleaseDevice() {
        delete recorder;
        recorder = nullptr;
        if (device != nullptr) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (target != nullptr) {
            EXPECT_EQ(target->Release(), 0u);
        }
        device = nullptr;
        target = nullptr;
    }

    // One frame; returns the panels the overlay drew (title bar, body).
    int PanelsDrawn() {
        // Emptied first, so the list holds this frame alone; it stays filled for the test to
        // examine afterwards.
        recorder->draws.clear();
        EXPECT_TRUE(RenderScene(recorder));
        int panels = 0;
        // A panel is told by both sizes. The emblem also has 16 vertices (4 * 4), so the vertex
        // count alone would make page 0 give 2 instead of 1.
        for (const auto& d : recorder->draws)
            panels += d.vertices.size() == 16 && d.indices.size() == 54;
        return panels;
    }

    HWND window = nullptr;
    IDirectDraw7* dd = nullptr;
    IDirect3D7* d3d = nullptr;
    IDirectDrawSurface7* target = nullptr;
    IDirect3DDevice7* device = nullptr;
    testsupport::RecordingDevice* recorder = nullptr;
    // True from a successful InitView until DestroyView; a test that destroys the view itself must
    // clear it.
    bool viewLive = false;
};

} // namespace

TEST_F(SceneHelpWindow, DrawsTheChosenPageAndKeepsItAcrossDevices) {
    NewView();
    EXPECT_EQ(PanelsDrawn(), 1) << "page 0: the title bar alone";
    // The title and the emblem, with the window fitted to them.
    ASSERT_FALSE(recorder->draws.empty());
    // Spaces add no vertices: (28 - 2) * 4 = 104.
    EXPECT_EQ(recorder->draws[1].vertices.size(), 4u * 26); // 28 characters, two spaces
    EXPECT_EQ(recorder->draws[2].vertices.size(), 4u * 4);  // the emblem

    Command(kNextPage);
    EXPECT_EQ(PanelsDrawn(), 2) << "page 1: title bar and body";

    NewView();
    EXPECT_EQ(PanelsDrawn(), 2) << "the page outlives the device";

    Command(kToggleHelp);
    EXPECT_EQ(PanelsDrawn(), 0);
    EXPECT_TRUE(recorder->draws.empty()) << "a hidden window draws nothing";
    NewView();
    EXPECT_EQ(PanelsDrawn(), 0) << "hidden stays hidden on a new device";
    // Page 1 was showing when the window was hidden, so this step wraps to page 0 and the next
    // frame has one panel, not two.
    Command(kNextPage);
    Command(kToggleHelp);
    EXPECT_EQ(PanelsDrawn(), 1) << "shown again with the page chosen meanwhile";
}

TEST_F(SceneHelpWindow, DestroyViewReleasesTheOverlay) {
    // Taken before the device exists, so the final count can be compared with it whatever was
    // alive already.
    const size_t before = ddraw_internal::Surface::All().size();
    NewView();
    EXPECT_TRUE(Overlay.ready);
    DestroyView();
    // Tells TearDown that the view is already gone.
    viewLive = false;
    EXPECT_FALSE(Overlay.ready);
    EXPECT_TRUE(Overlay.released);
    for (unsigned i = 0; i < MAX_WINDOWS; ++i)
        ASSERT_EQ(TextWindows[i].flags, 0u) << i;
    // Only the device's own surfaces remain: the target (and nothing of the
    // overlay's ten).
    EXPECT_EQ(ddraw_internal::Surface::All().size(), before + 1);
}
