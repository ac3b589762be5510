// The DirectDraw / Direct3D operations on the frame path: Clear of target and
// Z-buffer, the window-mode copy of the back buffer into the primary surface
// through a clipper, Flip, and the vertex-buffer lock of each mesh.
#include "platform/ddraw/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/machine/machine.h"
#include "platform/win32/win32.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Times single DirectDraw and Direct3D 7 calls, with setup and release kept outside the measured
// loops. Each benchmark builds its own World (window, DirectDraw and Direct3D objects), creates
// the surfaces, device or vertex buffer it needs from it, and repeats one call or one lock pair.
// It then releases those objects before World's destructor lets go of their parents.
LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcA(h, m, w, l);
}

struct World {
    HWND window = nullptr;
    IDirectDraw7* dd = nullptr;
    IDirect3D7* d3d = nullptr;

    World() {
        machine::Set(machine::BuiltIn());
        WNDCLASSA wc{};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = "BenchDDraw";
        // World is built anew on every run and the class is not unregistered, so by the Win32
        // contract later registrations fail. The result is ignored because the first registration
        // still serves CreateWindowExA.
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "BenchDDraw", "bench", WS_POPUP, 0, 0, 1024, 768, nullptr,
                                 nullptr, nullptr, nullptr);
        if (DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr) !=
                DD_OK ||
            dd->SetCooperativeLevel(window, DDSCL_NORMAL) != DD_OK ||
            dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d)) != DD_OK)
            std::abort();
    }
    ~World() {
        d3d->Release();
        dd->Release();
        DestroyWindow(window);
    }
    // The caller owns the returned surface and must release it. A zero w leaves out the size and a
    // null pf the format: (DDSCAPS_PRIMARYSURFACE, 0, 0, nullptr) sets DDSD_CAPS alone, since a
    // primary surface takes both from the display mode.
    IDirectDrawSurface7* Surface(DWORD caps, DWORD w, DWORD h, const DDPIXELFORMAT* pf) {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof(d);
        d.dwFlags =
            DDSD_CAPS | (w != 0 ? DDSD_WIDTH | DDSD_HEIGHT : 0) | (pf ? DDSD_PIXELFORMAT : 0);
        d.ddsCaps.dwCaps = caps;
        d.dwWidth = w;
        d.dwHeight = h;
        if (pf != nullptr)
            d.ddpfPixelFormat = *pf;
        IDirectDrawSurface7* s = nullptr;
        if (dd->CreateSurface(&d, &s, nullptr) != DD_OK)
            std::abort();
        return s;
    }
};

DDPIXELFORMAT Rgb(DWORD bits, DWORD r, DWORD g, DWORD b) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof(pf);
    pf.dwFlags = DDPF_RGB;
    pf.dwRGBBitCount = bits;
    pf.dwRBitMask = r;
    pf.dwGBitMask = g;
    pf.dwBBitMask = b;
    return pf;
}

DDPIXELFORMAT Z(DWORD bits, DWORD zMask, DWORD stencilBits, DWORD stencilMask) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof(pf);
    pf.dwFlags = DDPF_ZBUFFER | (stencilBits ? DDPF_STENCILBUFFER : 0);
    pf.dwZBufferBitDepth = bits;
    pf.dwStencilBitDepth = stencilBits;
    pf.dwZBitMask = zMask;
    pf.dwStencilBitMask = stencilMask;
    return pf;
}

// Clear of target and Z-buffer: args are width, height, target depth (16 or
// 32) and Z layout (16, 24 or 248 for 24 + 8 stencil).
void BM_Clear(benchmark::State& state) {
    World w;
    const DWORD width = static_cast<DWORD>(state.range(0));
    const DWORD height = static_cast<DWORD>(state.range(1));
    DDPIXELFORMAT pf =
        state.range(2) == 16 ? Rgb(16, 0xf800, 0x07e0, 0x001f) : Rgb(32, 0xff0000, 0xff00, 0xff);
    // In the 248 layout depth fills the upper 24 bits (0xffffff00) and stencil the lower 8 (0xff);
    // the bit depth passed is 32 because it counts both.
    DDPIXELFORMAT zf = state.range(3) == 16   ? Z(16, 0xffff, 0, 0)
                       : state.range(3) == 24 ? Z(24, 0xffffff, 0, 0)
                                              : Z(32, 0xffffff00u, 8, 0xff);
    IDirectDrawSurface7* target =
        w.Surface(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, width, height, &pf);
    IDirectDrawSurface7* z = w.Surface(DDSCAPS_ZBUFFER, width, height, &zf);
    // Attached before CreateDevice so that the device finds its depth buffer; D3DCLEAR_ZBUFFER
    // fails without one.
    target->AddAttachedSurface(z);
    IDirect3DDevice7* device = nullptr;
    if (w.d3d->CreateDevice(IID_IDirect3DHALDevice, target, &device) != D3D_OK)
        std::abort();
    // Count 0 with a null list clears the whole viewport. Stencil is not among the flags, so in
    // the 248 layout its 8 bits have to survive while the depth beside them is written.
    for (auto _ : state)
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00203040, 1.0f, 0);
    state.SetItemsProcessed(state.iterations() * width * height);
    device->Release();
    z->Release();
    target->Release();
}
BENCHMARK(BM_Clear)
    ->Args({640, 480, 16, 16})
    ->Args({640, 480, 32, 24})
    ->Args({640, 480, 32, 248})
    ->Args({1024, 768, 16, 16})
    ->Args({1024, 768, 32, 248})
    ->Unit(benchmark::kMicrosecond);

// The window-mode present: back buffer into the primary surface through the
// window's clipper.
void BM_WindowBlt(benchmark::State& state) {
    World w;
    const DWORD width = static_cast<DWORD>(state.range(0));
    const DWORD height = static_cast<DWORD>(state.range(1));
    IDirectDrawSurface7* primary = w.Surface(DDSCAPS_PRIMARYSURFACE, 0, 0, nullptr);
    IDirectDrawSurface7* back =
        w.Surface(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, width, height, nullptr);
    IDirectDrawClipper* clipper = nullptr;
    w.dd->CreateClipper(0, &clipper, nullptr);
    clipper->SetHWnd(0, w.window);
    primary->SetClipper(clipper);
    RECT client{};
    POINT origin{0, 0};
    GetClientRect(w.window, &client);
    ClientToScreen(w.window, &origin);
    RECT src{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    // A blit to the primary uses screen coordinates, hence the client origin. With the origin at
    // (0, 0) and a 640 x 480 source this gives {0, 0, 640, 480}, the same size as src, so nothing
    // is stretched.
    RECT dst{origin.x, origin.y, origin.x + src.right, origin.y + src.bottom};
    for (auto _ : state)
        primary->Blt(&dst, back, &src, DDBLT_WAIT, nullptr);
    state.SetItemsProcessed(state.iterations() * width * height);
    clipper->Release();
    back->Release();
    primary->Release();
}
BENCHMARK(BM_WindowBlt)->Args({640, 480})->Args({1024, 768})->Unit(benchmark::kMicrosecond);

void BM_Flip(benchmark::State& state) {
    World w;
    // Exclusive mode has to come first: SetDisplayMode and the flipping chain below both depend on
    // it.
    w.dd->SetCooperativeLevel(w.window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN);
    w.dd->SetDisplayMode(640, 480, 16, 0, 0);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    // Two back buffers and the front one make three surfaces. They form one complex surface, so
    // releasing front frees the whole chain.
    d.dwBackBufferCount = 2;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    IDirectDrawSurface7* front = nullptr;
    if (w.dd->CreateSurface(&d, &front, nullptr) != DD_OK)
        std::abort();
    // DDFLIP_NOVSYNC keeps the monitor's refresh out of the time, and DDFLIP_WAIT retries while an
    // earlier flip is pending.
    for (auto _ : state)
        front->Flip(nullptr, DDFLIP_WAIT | DDFLIP_NOVSYNC);
    front->Release();
    w.dd->SetCooperativeLevel(w.window, DDSCL_NORMAL);
}
BENCHMARK(BM_Flip)->Unit(benchmark::kMicrosecond);

// One mesh's vertex-buffer lock and unlock.
void BM_VertexBufferLock(benchmark::State& state) {
    World w;
    // The leading 16 is the descriptor's own size in bytes, four DWORDs.
    D3DVERTEXBUFFERDESC desc{16, D3DVBCAPS_SYSTEMMEMORY | D3DVBCAPS_WRITEONLY, D3DFVF_TLVERTEX,
                             1000};
    IDirect3DVertexBuffer7* vb = nullptr;
    if (w.d3d->CreateVertexBuffer(&desc, &vb, 0) != D3D_OK)
        std::abort();
    // No vertex is written, so the time is that of the lock pair alone; DoNotOptimize makes the
    // pointer count as used.
    for (auto _ : state) {
        void* data = nullptr;
        vb->Lock(DDLOCK_WRITEONLY, &data, nullptr);
        benchmark::DoNotOptimize(data);
        vb->Unlock();
    }
    vb->Release();
}
BENCHMARK(BM_VertexBufferLock);

} // namespace

BENCHMARK_MAIN();
