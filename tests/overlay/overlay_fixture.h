// Shared set-up of the overlay tests: a DirectDraw object, a system-memory
// render target and a real device on it, seen through a device that records
// what the overlay asks of it (tests/support/recording_device.h).
#pragma once

#include "overlay/overlay.h"
#include "platform/ddraw/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/surface_impl.h"
#include "platform/machine/machine.h"
#include "platform/win32/control.h"
#include "platform/win32/win32.h"
#include "tests/support/recording_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace overlaytest {

using testsupport::RecordingDevice;

inline LRESULT OverlayTestWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcA(h, m, w, l);
}

// A window, DirectDraw at the normal level, a 32-bit system-memory render
// target of the chosen size and a device on it (the fast RGB device unless a
// test asks for the reference one). The overlay starts released with an empty
// window table, and every test must leave no surface alive.
class OverlayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine::Set(machine::BuiltIn());
        win32::CaptureDebugOutput(true);
        win32::TakeDebugOutput();
        static bool registered = false;
        if (!registered) {
            WNDCLASSA wc{};
            wc.lpfnWndProc = OverlayTestWindowProc;
            wc.lpszClassName = "OverlayTestWindow";
            registered = RegisterClassA(&wc) != 0;
        }
        window = CreateWindowExA(0, "OverlayTestWindow", "test", WS_OVERLAPPEDWINDOW, 0, 0, 320,
                                 240, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(
            DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr),
            DD_OK);
        ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_NORMAL), DD_OK);
        ASSERT_EQ(dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d)), DD_OK);
        D3DTPrint3DDestroyAllWindows();
        WindowCreationCounter = 1;
    }

    void TearDown() override {
        D3DTPrint3DFreeResources();
        D3DTPrint3DDestroyAllWindows();
        ReleaseDevice();
        if (d3d != nullptr) {
            EXPECT_EQ(d3d->Release(), 0u);
        }
        if (dd != nullptr) {
            EXPECT_EQ(dd->Release(), 0u);
        }
        DestroyWindow(window);
        win32::CaptureDebugOutput(false);
        EXPECT_TRUE(ddraw_internal::Surface::All().empty()) << "a surface was left alive";
    }

    void MakeDevice(uint32_t width = 640, uint32_t height = 480,
                    const GUID& guid = IID_IDirect3DRGBDevice) {
        ReleaseDevice();
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof(d);
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY;
        d.dwWidth = width;
        d.dwHeight = height;
        d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        d.ddpfPixelFormat.dwFlags = DDPF_RGB;
        d.ddpfPixelFormat.dwRGBBitCount = 32;
        d.ddpfPixelFormat.dwRBitMask = 0xff0000;
        d.ddpfPixelFormat.dwGBitMask = 0xff00;
        d.ddpfPixelFormat.dwBBitMask = 0xff;
        ASSERT_EQ(dd->CreateSurface(&d, &target, nullptr), DD_OK);
        ASSERT_EQ(d3d->CreateDevice(guid, target, &device), D3D_OK);
        recorder = new RecordingDevice(device);
        this->width = width;
        this->height = height;
    }

    void ReleaseDevice() {
        delete recorder;
        recorder = nullptr;
        if (device != nullptr) {
            EXPECT_EQ(device->Release(), 0u);
        }
        device = nullptr;
        if (target != nullptr) {
            EXPECT_EQ(target->Release(), 0u);
        }
        target = nullptr;
    }

    // Initialises the overlay on the recording device.
    void Init() { ASSERT_EQ(DTPrint3DInit(recorder, dd, width, height), 1); }

    // The render target's pixels, rows top to bottom, 0x00RRGGBB.
    std::vector<uint32_t> Pixels() {
        std::vector<uint32_t> out(static_cast<size_t>(width) * height);
        DDSURFACEDESC2 l{};
        l.dwSize = sizeof(l);
        EXPECT_EQ(target->Lock(nullptr, &l, DDLOCK_WAIT, nullptr), DD_OK);
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(&out[static_cast<size_t>(y) * width],
                        static_cast<const uint8_t*>(l.lpSurface) + y * l.lPitch, width * 4);
        EXPECT_EQ(target->Unlock(nullptr), DD_OK);
        for (uint32_t& p : out)
            p &= 0xffffff;
        return out;
    }

    HWND window = nullptr;
    IDirectDraw7* dd = nullptr;
    IDirect3D7* d3d = nullptr;
    IDirectDrawSurface7* target = nullptr;
    IDirect3DDevice7* device = nullptr;
    RecordingDevice* recorder = nullptr;
    uint32_t width = 0, height = 0;
};

} // namespace overlaytest
