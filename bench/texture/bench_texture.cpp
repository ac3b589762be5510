// Loading a 256 x 256 texture (bitmap decode, conversion, staging surface and
// Load) and capturing a 640 x 480 frame to a BMP file, on a described machine.
// Debugger output goes to standard error: run with 2>/dev/null.
#include "display/display.h"
#include "platform/ddraw/d3d.h"
#include "platform/resources/resources.h"
#include "platform/machine/machine.h"
#include "platform/win32/win32.h"
#include "shell/shell.h"
#include "texture/texture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Arguments go straight into the descriptor in channel order red, green, blue, alpha. An opaque
// format passes 0 as its alpha mask and leaves DDPF_ALPHAPIXELS out of the flags, so the two have
// to change together.
machine::PixelFormatDesc Format(uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b,
                                uint32_t a) {
    machine::PixelFormatDesc format;
    format.flags = flags;
    format.bitCount = bits;
    format.rMask = r;
    format.gMask = g;
    format.bMask = b;
    format.aMask = a;
    return format;
}

// Describes one display driver with one HAL device, so the benchmarks do not depend on the host's
// graphics hardware. Video memory is 64 << 20, or 67,108,864 bytes. The device offers an opaque
// 5-6-5 texture format and a 4-4-4-4 format with alpha.
machine::Machine BenchMachine() {
    machine::Machine m;
    machine::DriverDesc driver;
    driver.name = "display";
    driver.description = "Benchmark display";
    driver.caps = DDCAPS_3D | DDCAPS_BLT;
    driver.caps2 = DDCAPS2_CANRENDERWINDOWED;
    driver.videoMemory = 64u << 20;
    driver.modes = {{640, 480, 16}, {640, 480, 32}};
    machine::DeviceDesc device;
    device.name = "Direct3D HAL";
    device.description = "Benchmark device";
    device.kind = machine::DeviceKind::HAL;
    device.renderDepths = DDBD_16 | DDBD_32;
    device.textureFormats = {
        Format(DDPF_RGB, 16, 0xF800, 0x07E0, 0x001F, 0),
        Format(DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x0F00, 0x00F0, 0x000F, 0xF000)};
    driver.devices = {device};
    m.drivers = {driver};
    return m;
}

// The bitmap resources "BENCH_TEX" and its companion "tBENCH_TEX".
std::vector<uint8_t> Bitmap(int size, uint32_t seed) {
    // Rows are packed at three bytes a pixel with no padding. BMP rows must fill whole 4-byte
    // units, so the size has to be a multiple of 4: 256 gives 768 bytes a row and 54 + 768 * 256 =
    // 196,662 bytes in all.
    const uint32_t stride = static_cast<uint32_t>(size) * 3;
    std::vector<uint8_t> out(54 + static_cast<size_t>(stride) * size);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // Only the non-zero header fields are written, since the vector starts zeroed; compression 0
    // therefore means plain RGB. The 16-bit plane count and bit depth fit in their low bytes at 26
    // and 28.
    out[0] = 'B';
    out[1] = 'M';
    put32(2, static_cast<uint32_t>(out.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(size));
    put32(22, static_cast<uint32_t>(size));
    out[26] = 1;
    out[28] = 24;
    // The product is taken before the shift and then cut to a byte, giving a repeatable pattern
    // that differs by seed. At i = 54, seed 7 gives 378 >> 3 = 47 and seed 13 gives 702 >> 3 = 87.
    for (size_t i = 54; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(i * seed >> 3);
    return out;
}

struct Setup {
    IDirectDraw7* dd = nullptr;
    IDirect3D7* d3d = nullptr;
    IDirectDrawSurface7* target = nullptr;
    IDirect3DDevice7* device = nullptr;
    // These vectors own the bytes that the resource entries point to, so they must not be resized
    // once the constructor has run.
    std::vector<uint8_t> texture = Bitmap(256, 7);
    std::vector<uint8_t> alpha = Bitmap(256, 13);
    platform::ResourceEntry resources[2] = {};

    Setup() {
        resources[0] = {platform::kResourceBitmap, "BENCH_TEX", texture.data(), texture.size()};
        resources[1] = {platform::kResourceBitmap, "tBENCH_TEX", alpha.data(), alpha.size()};
        platform::RegisterResources(resources, 2);
        // The machine has to be described before DirectDrawCreateEx asks for a driver, and
        // InitShellState must run before the Shell fields are filled in below.
        machine::Set(BenchMachine());
        InitShellState();
        Shell.Instance = GetModuleHandleA(nullptr);
        LPVOID object = nullptr;
        DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr);
        dd = static_cast<IDirectDraw7*>(object);
        dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
        dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d));
        // Surface() creates through dd, so this can only follow the creation of the DirectDraw
        // object and its cooperative level. The device then needs the surface as its render
        // target.
        target = Surface(640, 480, 32);
        d3d->CreateDevice(IID_IDirect3DHALDevice, target, &device);
        Shell.DirectDraw = dd;
        Shell.Direct3D = d3d;
        Shell.D3DDevice = device;
        Config.Devices[0][0].Hardware = 1;
    }

    IDirectDrawSurface7* Surface(DWORD width, DWORD height, DWORD bits) {
        DDSURFACEDESC2 desc;
        std::memset(&desc, 0, sizeof(desc));
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        desc.dwWidth = width;
        desc.dwHeight = height;
        desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
        desc.ddpfPixelFormat.dwRGBBitCount = bits;
        // A depth of 16 selects 5-6-5 masks; other depths get 8-8-8 masks, which suits the 32-bit
        // surfaces requested here.
        desc.ddpfPixelFormat.dwRBitMask = bits == 16 ? 0xF800 : 0xFF0000;
        desc.ddpfPixelFormat.dwGBitMask = bits == 16 ? 0x07E0 : 0x00FF00;
        desc.ddpfPixelFormat.dwBBitMask = bits == 16 ? 0x001F : 0x0000FF;
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
        IDirectDrawSurface7* surface = nullptr;
        dd->CreateSurface(&desc, &surface, nullptr);
        return surface;
    }
};

// The setup is built on the first call and shared by both benchmarks. Setup has no destructor, so
// its interfaces stay alive until the process ends.
Setup& Graphics() {
    static Setup setup;
    return setup;
}

void BM_LoadTexture256(benchmark::State& state) {
    Setup& g = Graphics();
    const int translucent = static_cast<int>(state.range(0));
    // Starts each run with no textures left over from an earlier one, so the count tested in the
    // loop begins afresh.
    D3DFEReleaseTextures();
    for (auto _ : state) {
        IDirectDrawSurface7* texture = nullptr;
        if (!D3DFELoadTexture("BENCH_TEX", translucent, &texture)) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(texture);
        // Loaded textures pile up until the table is full, then are released with the clock
        // stopped, so the timing covers loading alone.
        if (Shell.TextureCount == MAX_TEXTURES) {
            state.PauseTiming();
            D3DFEReleaseTextures();
            state.ResumeTiming();
        }
    }
    D3DFEReleaseTextures();
    (void)g;
    state.SetItemsProcessed(state.iterations() * 256 * 256);
}
BENCHMARK(BM_LoadTexture256)->Arg(0)->Arg(1)->ArgName("translucent")->Unit(benchmark::kMicrosecond);

void BM_ScreenCapture640x480(benchmark::State& state) {
    Setup& g = Graphics();
    IDirectDrawSurface7* back = g.Surface(640, 480, static_cast<DWORD>(state.range(0)));
    // The process id keeps simultaneous runs out of each other's directories.
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("veldrane-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    const std::string prefix = directory.string() + "/";
    const std::string name = prefix + "Screen00.bmp";
    Shell.FullScreen = 0;
    // The capture takes no surface argument, so the frame to read is handed over through the
    // shell's record.
    Shell.BackBuffer = back;
    for (auto _ : state) {
        if (!D3DFEScreenCapture(prefix.c_str())) {
            state.SkipWithError("capture failed");
            break;
        }
        // Removing the file untimed lets each capture start from a directory without Screen00.bmp.
        state.PauseTiming();
        std::remove(name.c_str());
        state.ResumeTiming();
    }
    // Cleared before the release so that the shell never keeps a pointer to a freed surface.
    Shell.BackBuffer = nullptr;
    back->Release();
    std::filesystem::remove_all(directory);
    // One file is 640 * 480 * 3 = 921,600 bytes of pixels plus 54 of headers, whichever surface
    // depth is captured.
    state.SetBytesProcessed(state.iterations() * 921654);
}
BENCHMARK(BM_ScreenCapture640x480)
    ->Arg(16)
    ->Arg(32)
    ->ArgName("bits")
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
