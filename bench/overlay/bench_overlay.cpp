// The text overlay's share of a 640 x 480 frame of the demo.
//
// A frame is drawn as the demo draws it, on the fast software device: clear,
// every vertex of the thirteen meshes transformed, environment-mapped and lit
// into the vertex buffers, one indexed draw per strip, with the environment
// texture filtered bilinearly. Each iteration draws the frame twice, once
// without and once with the help window (title, emblem and body text), and
// times both; the difference is the overlay's cost.
//
// Times are the calling thread's processor time, so that other programs
// competing for the processor do not count. The device draws as the demo's
// does: on a machine with two processors a second thread draws part of
// each frame while the calling thread sets up the rest and then draws what
// is left with it, so a frame's time is about its elapsed time. Counters:
// frame_ms (with the help window), overlay_ms, overlay_share_pct;
// wall_share_pct is the same share in elapsed time.
#include "geometry/matrix.h"
#include "geometry/vertex_pipeline.h"
#include "overlay/overlay.h"
#include "platform/ddraw/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/machine/machine.h"
#include "platform/win32/win32.h"
#include "scene/data/scene_data.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;

LRESULT BenchWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcA(h, m, w, l);
}

// The demo's device and scene objects, made once.
struct Demo {
    HWND window = nullptr;
    IDirectDraw7* dd = nullptr;
    IDirect3D7* d3d = nullptr;
    IDirectDrawSurface7* target = nullptr;
    IDirectDrawSurface7* zbuffer = nullptr;
    IDirectDrawSurface7* environment = nullptr;
    IDirect3DDevice7* device = nullptr;
    IDirect3DVertexBuffer7* buffers[MeshObjectCount] = {};
    int help = 0;
    bool ok = false;

    Demo() {
        machine::Set(machine::BuiltIn());
        WNDCLASSA wc{};
        wc.lpfnWndProc = BenchWindowProc;
        wc.lpszClassName = "OverlayBench";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "OverlayBench", "bench", WS_OVERLAPPEDWINDOW, 0, 0, kWidth,
                                 kHeight, nullptr, nullptr, nullptr, nullptr);
        if (DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr) !=
                DD_OK ||
            dd->SetCooperativeLevel(window, DDSCL_NORMAL) != DD_OK ||
            dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d)) != DD_OK)
            return;
        DDSURFACEDESC2 d = Description(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, kWidth, kHeight);
        d.ddpfPixelFormat = Rgb(32, 0xff0000, 0xff00, 0xff);
        DDSURFACEDESC2 z = Description(DDSCAPS_ZBUFFER, kWidth, kHeight);
        z.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        z.ddpfPixelFormat.dwFlags = DDPF_ZBUFFER;
        z.ddpfPixelFormat.dwZBufferBitDepth = 16;
        z.ddpfPixelFormat.dwZBitMask = 0xffff;
        DDSURFACEDESC2 t = Description(DDSCAPS_TEXTURE, 256, 256);
        t.ddpfPixelFormat = Rgb(16, 0xf800, 0x07e0, 0x001f);
        if (dd->CreateSurface(&d, &target, nullptr) != DD_OK ||
            dd->CreateSurface(&z, &zbuffer, nullptr) != DD_OK ||
            target->AddAttachedSurface(zbuffer) != DD_OK ||
            dd->CreateSurface(&t, &environment, nullptr) != DD_OK ||
            d3d->CreateDevice(IID_IDirect3DRGBDevice, target, &device) != D3D_OK)
            return;
        FillEnvironment();

        // The demo's InitView.
        device->SetRenderState(D3DRENDERSTATE_DITHERENABLE, TRUE);
        device->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, TRUE);
        device->SetRenderState(D3DRENDERSTATE_CLIPPING, FALSE);
        device->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
        device->SetTexture(0, environment);
        device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
        device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
        for (int i = 0; i < MeshObjectCount; ++i) {
            D3DVERTEXBUFFERDESC desc{sizeof(D3DVERTEXBUFFERDESC),
                                     D3DVBCAPS_SYSTEMMEMORY | D3DVBCAPS_WRITEONLY, D3DFVF_TLVERTEX,
                                     MeshObjects[i].vertexCount};
            if (d3d->CreateVertexBuffer(&desc, &buffers[i], 0) != D3D_OK)
                return;
        }
        if (!DTPrint3DInit(device, dd, kWidth, kHeight))
            return;
        help = D3DTPrint3DOpenTextWindow(1.0f, 1.333f, 50, "VELDRANE Environment Mapping",
                                         "This shows environment or \"chrome\" mapping.");
        ok = help > 0;
    }

    ~Demo() {
        D3DTPrint3DDestroyAllWindows();
        D3DTPrint3DFreeResources();
        for (IDirect3DVertexBuffer7* b : buffers)
            if (b != nullptr)
                b->Release();
        for (IUnknown* o :
             std::initializer_list<IUnknown*>{device, environment, zbuffer, target, d3d, dd})
            if (o != nullptr)
                o->Release();
        DestroyWindow(window);
    }

    static DDSURFACEDESC2 Description(DWORD caps, uint32_t w, uint32_t h) {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof(d);
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.ddsCaps.dwCaps = caps | DDSCAPS_SYSTEMMEMORY;
        d.dwWidth = w;
        d.dwHeight = h;
        return d;
    }
    static DDPIXELFORMAT Rgb(uint32_t bits, uint32_t r, uint32_t g, uint32_t b) {
        DDPIXELFORMAT pf{};
        pf.dwSize = sizeof(pf);
        pf.dwFlags = DDPF_RGB;
        pf.dwRGBBitCount = bits;
        pf.dwRBitMask = r;
        pf.dwGBitMask = g;
        pf.dwBBitMask = b;
        return pf;
    }

    // A warm picture with detail everywhere, so every sample costs the same
    // as with the demo's map.
    void FillEnvironment() {
        DDSURFACEDESC2 l{};
        l.dwSize = sizeof(l);
        if (environment->Lock(nullptr, &l, DDLOCK_WAIT, nullptr) != DD_OK)
            return;
        for (uint32_t y = 0; y < 256; ++y)
            for (uint32_t x = 0; x < 256; ++x) {
                const uint32_t r = 31 - y / 16, g = (x ^ y) & 63, b = x / 16;
                reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(l.lpSurface) + y * l.lPitch)[x] =
                    static_cast<uint16_t>(r << 11 | g << 5 | b);
            }
        environment->Unlock(nullptr);
    }

    // One frame as the demo draws it, at animation time `t` milliseconds.
    void Frame(uint32_t t, bool withHelp) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        Matrix world;
        MatrixIdentity(world);
        MatrixRotateXYZ(world, SceneRockAmplitude * std::sin(SceneRockRate * float(t)),
                        SceneSpinRate * float(t), 0.0f);
        for (int i = MeshObjectCount - 1; i >= 0; --i) {
            const MeshObject& mesh = MeshObjects[i];
            void* data = nullptr;
            if (buffers[i]->Lock(DDLOCK_WRITEONLY, &data, nullptr) != D3D_OK)
                continue;
            TLVertex* v = static_cast<TLVertex*>(data);
            EnvironmentMapVertices(world, mesh.vertexCount, mesh.normals, v, SceneEye, SceneTarget,
                                   SceneRoll);
            TransformVertices(world, mesh.vertexCount, mesh.positions, v, kWidth, kHeight, SceneEye,
                              SceneTarget, SceneRoll, SceneNear, SceneFar, SceneFovH, SceneFovV);
            LightVertices(world, mesh.vertexCount, mesh.normals, mesh.positions, v,
                          SceneLightDirection, SceneEye, SceneDiffuseColour, SceneSpecularColour,
                          SceneSpecularPower);
            buffers[i]->Unlock();
        }
        device->BeginScene();
        for (int i = MeshObjectCount - 1; i >= 0; --i) {
            const MeshObject& mesh = MeshObjects[i];
            uint32_t offset = 0;
            for (uint32_t k = 0; k < mesh.stripCount; ++k) {
                const DWORD length = mesh.stripLengths[k];
                device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLESTRIP, buffers[i], 0, mesh.vertexCount,
                                               const_cast<WORD*>(mesh.stripIndices + offset),
                                               length + 2, 0);
                offset += length + 2;
            }
        }
        if (withHelp)
            D3DTPrint3DDisplayWindow(static_cast<unsigned>(help));
        device->EndScene();
        // Reading the picture waits for any drawing still under way.
        DDSURFACEDESC2 l{};
        l.dwSize = sizeof(l);
        if (target->Lock(nullptr, &l, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) == DD_OK) {
            benchmark::DoNotOptimize(*static_cast<volatile uint8_t*>(l.lpSurface));
            target->Unlock(nullptr);
        }
    }
};

Demo& TheDemo() {
    static Demo demo;
    return demo;
}

using Clock = std::chrono::steady_clock;

// Milliseconds of processor time used by this thread.
double ThreadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

void BM_OverlayShareOfFrame(benchmark::State& state) {
    Demo& demo = TheDemo();
    if (!demo.ok) {
        state.SkipWithError("the demo's device could not be made");
        return;
    }
    double without = 0, with = 0, wallWithout = 0, wallWith = 0;
    uint32_t t = 0;
    for (auto _ : state) {
        // The same pose for both, a new one each iteration.
        t += 16;
        const auto a = Clock::now();
        const double ca = ThreadMs();
        demo.Frame(t, false);
        const auto b = Clock::now();
        const double cb = ThreadMs();
        demo.Frame(t, true);
        const auto c = Clock::now();
        const double cc = ThreadMs();
        without += cb - ca;
        with += cc - cb;
        wallWithout += std::chrono::duration<double, std::milli>(b - a).count();
        wallWith += std::chrono::duration<double, std::milli>(c - b).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["frame_ms"] = with / n;
    state.counters["overlay_ms"] = (with - without) / n;
    state.counters["overlay_share_pct"] = 100.0 * (with - without) / with;
    state.counters["wall_share_pct"] = 100.0 * (wallWith - wallWithout) / wallWith;
}
BENCHMARK(BM_OverlayShareOfFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The help window alone, on a cleared picture: the overlay's own cost.
void BM_HelpWindowOnly(benchmark::State& state) {
    Demo& demo = TheDemo();
    if (!demo.ok) {
        state.SkipWithError("the demo's device could not be made");
        return;
    }
    for (auto _ : state) {
        demo.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        demo.device->BeginScene();
        D3DTPrint3DDisplayWindow(static_cast<unsigned>(demo.help));
        demo.device->EndScene();
        DDSURFACEDESC2 l{};
        l.dwSize = sizeof(l);
        if (demo.target->Lock(nullptr, &l, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) == DD_OK)
            demo.target->Unlock(nullptr);
    }
}
BENCHMARK(BM_HelpWindowOnly)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
