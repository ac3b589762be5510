/*
 * Builds what the texture tests run on: simulated machines with chosen texture formats, an open
 * Direct3D device, bitmaps in memory and temporary directories. A test installs the result of
 * MachineWithFormats() before Graphics::Open() creates the DirectDraw objects and publishes them
 * in the global Shell; Graphics::Close() withdraws and releases them. Bitmap bytes from Bmp24()
 * and Bmp8() can be registered as a resource or written to a file in a ScratchDirectory. Several
 * helpers report failures through gtest, so they belong inside a running test.
 */
#include "tests/texture/texture_fixture.h"

#include "platform/resources/resources.h"
#include "platform/win32/win32.h"
#include "shell/shell.h"
#include "texture/texture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace texture_test {

namespace {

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

// Writes in place, low byte first as BMP files need; the vector must already reach past at + 1.
void PutU16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// File header and BITMAPINFOHEADER for an uncompressed bottom-up bitmap.
std::vector<uint8_t> BmpHeaders(int width, int height, int bits, uint32_t paletteEntries,
                                uint32_t imageBytes) {
    // Pixels begin after 14 + 40 bytes of headers and four bytes per palette entry: two entries
    // give 54 + 8 = 62. The returned vector ends there, with a zeroed palette, and the caller adds
    // the pixels. Fields not written stay zero, among them the compression, where zero means
    // uncompressed.
    const uint32_t offset = 54 + 4 * paletteEntries;
    std::vector<uint8_t> out(offset, 0);
    out[0] = 'B';
    out[1] = 'M';
    PutU32(out, 2, offset + imageBytes);
    PutU32(out, 10, offset);
    PutU32(out, 14, 40);
    PutU32(out, 18, static_cast<uint32_t>(width));
    PutU32(out, 22, static_cast<uint32_t>(height));
    PutU16(out, 26, 1);
    PutU16(out, 28, static_cast<uint16_t>(bits));
    PutU32(out, 34, imageBytes);
    PutU32(out, 46, paletteEntries);
    return out;
}

// Registered entries hold bare pointers into the names and bytes, so these must not move.
// push_back on a deque leaves existing elements in place, while a growing vector would move them,
// and with them the characters of short strings. Nothing is removed here, so the pointers last as
// long as these globals.
std::deque<std::vector<uint8_t>> ResourceBytes;
std::deque<std::string> ResourceNames;
std::deque<platform::ResourceEntry> ResourceEntries;

} // namespace

machine::PixelFormatDesc R5G6B5() {
    return Format(DDPF_RGB, 16, 0xF800, 0x07E0, 0x001F, 0);
}
machine::PixelFormatDesc X1R5G5B5() {
    return Format(DDPF_RGB, 16, 0x7C00, 0x03E0, 0x001F, 0);
}
machine::PixelFormatDesc A1R5G5B5() {
    return Format(DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x7C00, 0x03E0, 0x001F, 0x8000);
}
machine::PixelFormatDesc A4R4G4B4() {
    return Format(DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x0F00, 0x00F0, 0x000F, 0xF000);
}
machine::PixelFormatDesc R3G3B2() {
    return Format(DDPF_RGB, 8, 0xE0, 0x1C, 0x03, 0);
}
// Colour sits in the low byte and alpha in the high one: 0x80E0 is full red with alpha 0x80.
machine::PixelFormatDesc A8R3G3B2() {
    return Format(DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x00E0, 0x001C, 0x0003, 0xFF00);
}
machine::PixelFormatDesc X8R8G8B8() {
    return Format(DDPF_RGB, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0);
}
machine::PixelFormatDesc A8R8G8B8() {
    return Format(DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000);
}
machine::PixelFormatDesc P8() {
    return Format(DDPF_RGB | DDPF_PALETTEINDEXED8, 8, 0, 0, 0, 0);
}
// Without DDPF_RGB there is no colour at all; the 8 bits are all alpha.
machine::PixelFormatDesc A8() {
    return Format(DDPF_ALPHAPIXELS, 8, 0, 0, 0, 0xFF);
}
machine::PixelFormatDesc UYVY() {
    machine::PixelFormatDesc format = Format(DDPF_FOURCC, 16, 0, 0, 0, 0);
    return format;
}

DDPIXELFORMAT ToPixelFormat(const machine::PixelFormatDesc& format) {
    DDPIXELFORMAT out;
    std::memset(&out, 0, sizeof(out));
    out.dwSize = sizeof(out);
    out.dwFlags = format.flags;
    out.dwRGBBitCount = format.bitCount;
    out.dwRBitMask = format.rMask;
    out.dwGBitMask = format.gMask;
    out.dwBBitMask = format.bMask;
    out.dwRGBAlphaBitMask = format.aMask;
    return out;
}

machine::Machine MachineWithFormats(const std::vector<machine::PixelFormatDesc>& formats,
                                    uint32_t videoMemory) {
    // Only the texture formats and the video memory come from the caller; modes, depths and
    // capabilities are the same for each test.
    machine::Machine m;
    m.desktopWidth = 1024;
    m.desktopHeight = 768;
    m.desktopDepth = 32;
    machine::DriverDesc driver;
    driver.primary = true;
    driver.name = "display";
    driver.description = "Texture test display";
    driver.caps = DDCAPS_3D | DDCAPS_BLT | DDCAPS_BLTSTRETCH | DDCAPS_BLTCOLORFILL;
    driver.caps2 = DDCAPS2_CANRENDERWINDOWED | DDCAPS2_CANMANAGETEXTURE;
    driver.videoMemory = videoMemory;
    driver.modes = {{640, 480, 16}, {640, 480, 32}, {800, 600, 16}, {800, 600, 32}};
    machine::DeviceDesc device;
    device.name = "Direct3D HAL";
    device.description = "Texture test device";
    device.kind = machine::DeviceKind::HAL;
    device.rasteriser = machine::Rasteriser::Reference;
    device.renderDepths = DDBD_16 | DDBD_32;
    device.zDepths = DDBD_16;
    device.textureFormats = formats;
    // The braces copy the description, so the device must be complete here, and the driver before
    // the next line.
    driver.devices = {device};
    m.drivers = {driver};
    return m;
}

bool Graphics::Open() {
    // Lets a second Open() start afresh instead of losing the references it holds. A failure
    // further down leaves what was made so far in the members, for the next Close() to release.
    Close();
    LPVOID object = nullptr;
    if (FAILED(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr)) ||
        object == nullptr) {
        ADD_FAILURE() << "DirectDrawCreateEx failed";
        return false;
    }
    dd = static_cast<IDirectDraw7*>(object);
    if (FAILED(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) {
        ADD_FAILURE() << "SetCooperativeLevel failed";
        return false;
    }
    if (FAILED(dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d)))) {
        ADD_FAILURE() << "no IDirect3D7";
        return false;
    }
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = 64;
    desc.dwHeight = 64;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    if (FAILED(dd->CreateSurface(&desc, &target, nullptr))) {
        ADD_FAILURE() << "no render target";
        return false;
    }
    if (FAILED(d3d->CreateDevice(IID_IDirect3DHALDevice, target, &device))) {
        ADD_FAILURE() << "CreateDevice failed";
        return false;
    }
    // Shell gets the wrapper, not the device itself, so calls through Shell.D3DDevice reach
    // `counting` first. Its count and settings are reset so that nothing carries over from an
    // earlier Open(). Shell is filled only after all steps have succeeded, so a failed Open()
    // publishes nothing.
    counting.inner = device;
    counting.enumerations = 0;
    counting.enumerationResult = D3D_OK;
    counting.reportedKind = nullptr;
    Shell.DirectDraw = dd;
    Shell.Direct3D = d3d;
    Shell.D3DDevice = &counting;
    Shell.Driver = 0;
    Shell.Device = 0;
    return true;
}

void Graphics::Close() {
    // Textures go first, while the wrapper still has its device. The comparisons leave alone
    // anything else that has been put into Shell since Open().
    if (Shell.D3DDevice == &counting)
        D3DFEReleaseTextures();
    if (Shell.DirectDraw == dd)
        Shell.DirectDraw = nullptr;
    if (Shell.Direct3D == d3d)
        Shell.Direct3D = nullptr;
    if (Shell.D3DDevice == &counting)
        Shell.D3DDevice = nullptr;
    counting.inner = nullptr;
    // Released in the reverse of the order of creation. The pointers are nulled afterwards, so a
    // repeated Close() releases nothing twice.
    if (device != nullptr)
        device->Release();
    if (target != nullptr)
        target->Release();
    if (d3d != nullptr)
        d3d->Release();
    if (dd != nullptr)
        dd->Release();
    device = nullptr;
    target = nullptr;
    d3d = nullptr;
    dd = nullptr;
}

IDirectDrawSurface7* CreatePlainSurface(IDirectDraw7* dd, DWORD width, DWORD height,
                                        const DDPIXELFORMAT& format) {
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = width;
    desc.dwHeight = height;
    desc.ddpfPixelFormat = format;
    // The caller owns the returned reference. A failure gives nullptr and is not recorded here, so
    // the caller has to check.
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    IDirectDrawSurface7* surface = nullptr;
    if (FAILED(dd->CreateSurface(&desc, &surface, nullptr)))
        return nullptr;
    return surface;
}

uint32_t ReadTexel(IDirectDrawSurface7* surface, DWORD x, DWORD y) {
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    if (FAILED(surface->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_READONLY, nullptr))) {
        ADD_FAILURE() << "cannot lock the texture";
        return 0xDEADBEEF;
    }
    const uint8_t* row = static_cast<const uint8_t*>(desc.lpSurface) + y * desc.lPitch;
    // The pixel size comes from the surface, so the result is in its own format: bytes E0 07 of a
    // 5-6-5 surface give 0x07E0. x and y are not checked. The memory may be read only until
    // Unlock().
    const DWORD bytes = desc.ddpfPixelFormat.dwRGBBitCount / 8;
    uint32_t value = 0;
    for (DWORD i = 0; i < bytes; ++i)
        value |= static_cast<uint32_t>(row[x * bytes + i]) << (8 * i);
    surface->Unlock(nullptr);
    return value;
}

std::vector<uint8_t> Bmp24(int width, int height, const std::function<uint32_t(int, int)>& pixel) {
    // Rows are rounded up to four bytes: width 5 gives (15 + 3) & ~3 = 16. The loop below does not
    // touch the padding, which stays zero from the resize.
    const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    std::vector<uint8_t> out = BmpHeaders(width, height, 24, 0, stride * height);
    const size_t offset = out.size();
    out.resize(offset + static_cast<size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        // Bottom-up: the picture's top row is the file's last row.
        uint8_t* row = out.data() + offset + static_cast<size_t>(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = pixel(x, y);
            row[3 * x] = static_cast<uint8_t>(rgb);
            row[3 * x + 1] = static_cast<uint8_t>(rgb >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(rgb >> 16);
        }
    }
    return out;
}

std::vector<uint8_t> Bmp8(int width, int height) {
    const uint32_t stride = (static_cast<uint32_t>(width) + 3) & ~3u;
    std::vector<uint8_t> out = BmpHeaders(width, height, 8, 2, stride * height);
    // The palette is black and white and each pixel has index 1, so the picture is plain white.
    // The fill puts 1 into the padding too. For 5 x 2 the stride is 8 and the file 62 + 16 = 78
    // bytes.
    PutU32(out, 54, 0x000000);
    PutU32(out, 58, 0xFFFFFF);
    out.resize(out.size() + static_cast<size_t>(stride) * height, 1);
    return out;
}

void RegisterBitmapResource(const std::string& name, std::vector<uint8_t> bytes) {
    // Bytes and name are stored first because the entry must point into the stored copies, not
    // into the arguments.
    ResourceBytes.push_back(std::move(bytes));
    ResourceNames.push_back(name);
    ResourceEntries.push_back({platform::kResourceBitmap, ResourceNames.back().c_str(),
                               ResourceBytes.back().data(), ResourceBytes.back().size()});
    platform::RegisterResources(&ResourceEntries.back(), 1);
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // ASSERT_TRUE returns from this helper only; the caller runs on with the failure recorded.
    ASSERT_TRUE(file.good()) << "cannot write " << path;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty vector, just like an empty file, and records no
    // failure.
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>());
}

ScratchDirectory::ScratchDirectory() {
    static std::atomic<int> counter{0};
    // The process id separates test runs going on at once, the counter the directories within one
    // run. A directory left by an earlier process with the same id is cleared before use.
    path_ = std::filesystem::temp_directory_path() /
            ("veldrane-texture-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDirectory::~ScratchDirectory() {
    // The error_code overload reports file system errors without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace texture_test
