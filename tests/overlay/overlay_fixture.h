// Shared set-up of the overlay tests: a DirectDraw object, a system-memory
// render target and a real device on it, seen through a device that records
// what the overlay asks of it.
#pragma once

#include "overlay/overlay.h"
#include "platform/ddraw/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/surface_impl.h"
#include "platform/machine/machine.h"
#include "platform/win32/control.h"
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace overlaytest {

// Forwards every call to a real device and keeps a record of the drawing and
// of the state changes. GetCaps can be made to report another device kind.
class RecordingDevice : public IDirect3DDevice7 {
  public:
    struct Draw {
        std::vector<D3DTLVERTEX> vertices;
        std::vector<WORD> indices;
        DWORD fvf = 0;
        D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
        IDirectDrawSurface7* texture = nullptr; // bound to stage 0 when drawn
        DWORD alphaBlend = 0;                   // ALPHABLENDENABLE when drawn
    };

    explicit RecordingDevice(IDirect3DDevice7* inner) : inner_(inner) {}

    std::vector<Draw> draws;
    int stateChanges = 0; // SetRenderState, SetTextureStageState and SetTexture calls
    bool fakeCaps = false;
    GUID reportedGuid{};
    DWORD reportedZCompares = 0;
    bool failCaps = false;

    IDirect3DDevice7* inner() const { return inner_; }

    HRESULT QueryInterface(REFIID riid, void** out) override {
        return inner_->QueryInterface(riid, out);
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override { return --references_; }

    HRESULT GetCaps(LPD3DDEVICEDESC7 desc) override {
        if (failCaps)
            return DDERR_GENERIC;
        const HRESULT hr = inner_->GetCaps(desc);
        if (fakeCaps && desc != nullptr) {
            desc->deviceGUID = reportedGuid;
            desc->dpcTriCaps.dwZCmpCaps = reportedZCompares;
        }
        return hr;
    }
    HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK f, LPVOID a) override {
        return inner_->EnumTextureFormats(f, a);
    }
    HRESULT BeginScene() override { return inner_->BeginScene(); }
    HRESULT EndScene() override { return inner_->EndScene(); }
    HRESULT GetDirect3D(LPDIRECT3D7* d) override { return inner_->GetDirect3D(d); }
    HRESULT GetRenderTarget(LPDIRECTDRAWSURFACE7* t) override { return inner_->GetRenderTarget(t); }
    HRESULT Clear(DWORD n, LPD3DRECT r, DWORD f, D3DCOLOR c, D3DVALUE z, DWORD s) override {
        return inner_->Clear(n, r, f, c, z, s);
    }
    HRESULT SetViewport(LPD3DVIEWPORT7 v) override { return inner_->SetViewport(v); }
    HRESULT GetViewport(LPD3DVIEWPORT7 v) override { return inner_->GetViewport(v); }
    HRESULT SetRenderState(D3DRENDERSTATETYPE s, DWORD v) override {
        ++stateChanges;
        return inner_->SetRenderState(s, v);
    }
    HRESULT GetRenderState(D3DRENDERSTATETYPE s, LPDWORD v) override {
        return inner_->GetRenderState(s, v);
    }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE t, DWORD f, LPVOID v, DWORD n, DWORD fl) override {
        return inner_->DrawPrimitive(t, f, v, n, fl);
    }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE t, DWORD f, LPVOID v, DWORD n, LPWORD i, DWORD ni,
                                 DWORD fl) override {
        Draw d;
        d.type = t;
        d.fvf = f;
        const D3DTLVERTEX* vertices = static_cast<const D3DTLVERTEX*>(v);
        d.vertices.assign(vertices, vertices + n);
        d.indices.assign(i, i + ni);
        IDirectDrawSurface7* texture = nullptr;
        inner_->GetTexture(0, &texture);
        if (texture != nullptr)
            texture->Release();
        d.texture = texture;
        inner_->GetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, &d.alphaBlend);
        draws.push_back(std::move(d));
        return inner_->DrawIndexedPrimitive(t, f, v, n, i, ni, fl);
    }
    HRESULT DrawPrimitiveVB(D3DPRIMITIVETYPE t, LPDIRECT3DVERTEXBUFFER7 b, DWORD s, DWORD n,
                            DWORD f) override {
        return inner_->DrawPrimitiveVB(t, b, s, n, f);
    }
    HRESULT DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE t, LPDIRECT3DVERTEXBUFFER7 b, DWORD s, DWORD n,
                                   LPWORD i, DWORD ni, DWORD f) override {
        return inner_->DrawIndexedPrimitiveVB(t, b, s, n, i, ni, f);
    }
    HRESULT GetTexture(DWORD s, LPDIRECTDRAWSURFACE7* t) override {
        return inner_->GetTexture(s, t);
    }
    HRESULT SetTexture(DWORD s, LPDIRECTDRAWSURFACE7 t) override {
        ++stateChanges;
        return inner_->SetTexture(s, t);
    }
    HRESULT GetTextureStageState(DWORD s, D3DTEXTURESTAGESTATETYPE t, LPDWORD v) override {
        return inner_->GetTextureStageState(s, t, v);
    }
    HRESULT SetTextureStageState(DWORD s, D3DTEXTURESTAGESTATETYPE t, DWORD v) override {
        ++stateChanges;
        return inner_->SetTextureStageState(s, t, v);
    }
    HRESULT ValidateDevice(LPDWORD p) override { return inner_->ValidateDevice(p); }
    HRESULT Load(LPDIRECTDRAWSURFACE7 d, LPPOINT p, LPDIRECTDRAWSURFACE7 s, LPRECT r,
                 DWORD f) override {
        if (failLoad)
            return DDERR_GENERIC;
        return inner_->Load(d, p, s, r, f);
    }
    bool failLoad = false;

  private:
    IDirect3DDevice7* inner_;
    ULONG references_ = 1;
};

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
