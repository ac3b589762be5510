// The overlay's context: initialisation for a device, the five ARGB 4444
// textures (font and panels) made from compiled-in data, release, and the
// measuring of strings.
#include "overlay/font.h"
#include "overlay/overlay.h"
#include "platform/win32/win32.h"

#include <cstdlib>
#include <cstring>

OverlayContext Overlay = {
    nullptr, nullptr, 1.0f, 1.0f, false, false, false, true, {}, {}, nullptr, {},
};

namespace {

constexpr int kPanelSize = 16;

DDPIXELFORMAT Argb4444() {
    DDPIXELFORMAT format;
    std::memset(&format, 0, sizeof(format));
    format.dwSize = sizeof(format);
    format.dwFlags = DDPF_RGB | DDPF_ALPHAPIXELS;
    format.dwRGBBitCount = 16;
    format.dwRGBAlphaBitMask = 0xF000;
    format.dwRBitMask = 0x0F00;
    format.dwGBitMask = 0x00F0;
    format.dwBBitMask = 0x000F;
    return format;
}

DDSURFACEDESC2 TextureDescription(uint32_t size, DWORD caps, DWORD caps2) {
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc.dwWidth = size;
    desc.dwHeight = size;
    desc.ddpfPixelFormat = Argb4444();
    desc.ddsCaps.dwCaps = caps;
    desc.ddsCaps.dwCaps2 = caps2;
    return desc;
}

void ReleaseSurface(IDirectDrawSurface7*& surface) {
    if (surface != nullptr) {
        surface->Release();
        surface = nullptr;
    }
}

// Texture row `row` of the source, as ARGB 4444 texels.
void ConvertRow(const void* source, uint32_t size, int kind, uint32_t row, uint16_t* out) {
    if (kind == UPLOAD_QXLT_RECORD) {
        const uint8_t* texels = static_cast<const uint8_t*>(source) + offsetof(QXLTRecord, texels);
        for (uint32_t c = 0; c < size; ++c) {
            const uint8_t* t = texels + 2 * (row * size + c);
            // Stored little-endian, with the alpha nibble inverted.
            out[c] = static_cast<uint16_t>((t[1] ^ 0xF0) << 8 | t[0]);
        }
        return;
    }
    // The atlas is uploaded one row lower than stored: atlas row 0 is left
    // out and the last texture row is empty. Coverage becomes white with the
    // coverage's top nibble as alpha.
    const uint8_t* atlas = static_cast<const uint8_t*>(source);
    for (uint32_t c = 0; c < size; ++c)
        out[c] = row + 1 < size
                     ? static_cast<uint16_t>(atlas[(row + 1) * FONT_ATLAS_SIZE + c] << 8 | 0x0FFF)
                     : 0x0FFF;
}

} // namespace

int UpLoad4444(int slot, const void* source, uint32_t size, int kind) {
    if (slot < 0 || slot >= OVERLAY_TEXTURE_COUNT || source == nullptr || size == 0 ||
        (kind != UPLOAD_QXLT_RECORD && kind != UPLOAD_COVERAGE_MAP) ||
        (kind == UPLOAD_QXLT_RECORD && size != kPanelSize) ||
        (kind == UPLOAD_COVERAGE_MAP && size > FONT_ATLAS_SIZE) || Overlay.directDraw == nullptr ||
        Overlay.device == nullptr) {
        OutputDebugStringA("UpLoad4444 : Invalid arguments\n");
        return 0;
    }
    IDirectDrawSurface7*& staging = Overlay.stagingSurfaces[slot];
    IDirectDrawSurface7*& texture = Overlay.textures[slot];
    // A slot is filled once per initialisation; anything left in it goes first.
    ReleaseSurface(texture);
    ReleaseSurface(staging);

    // 1. The system-memory surface the texels are written into.
    DDSURFACEDESC2 desc = TextureDescription(size, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 0);
    if (FAILED(Overlay.directDraw->CreateSurface(&desc, &staging, nullptr)) || staging == nullptr) {
        staging = nullptr;
        OutputDebugStringA("UpLoad4444 : Unable to create surface\n");
        return 0;
    }

    // 2. Lock it whole.
    DDSURFACEDESC2 locked;
    std::memset(&locked, 0, sizeof(locked));
    locked.dwSize = sizeof(locked);
    if (FAILED(staging->Lock(nullptr, &locked, 0, nullptr)) || locked.lpSurface == nullptr) {
        OutputDebugStringA("UpLoad4444 : Lock failed\n");
        ReleaseSurface(staging);
        return 0;
    }

    // 3. The texels, row by row at the surface's pitch.
    uint8_t* rows = static_cast<uint8_t*>(locked.lpSurface);
    const LONG pitch = locked.lPitch > 0 ? locked.lPitch : static_cast<LONG>(2 * size);
    for (uint32_t r = 0; r < size; ++r)
        ConvertRow(source, size, kind, r, reinterpret_cast<uint16_t*>(rows + r * pitch));

    // 4. Unlock; on failure the staging surface stays until release.
    if (FAILED(staging->Unlock(nullptr)))
        return 0;

    // 5. The texture: managed on a hardware device, in system memory otherwise.
    desc = Overlay.hardwareDevice
               ? TextureDescription(size, DDSCAPS_TEXTURE | DDSCAPS_ALLOCONLOAD,
                                    DDSCAPS2_TEXTUREMANAGE)
               : TextureDescription(
                     size, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_ALLOCONLOAD, 0);
    if (FAILED(Overlay.directDraw->CreateSurface(&desc, &texture, nullptr)) || texture == nullptr) {
        texture = nullptr;
        OutputDebugStringA("UpLoad4444 : CreateSurface failed\n");
        ReleaseSurface(staging);
        return 0;
    }

    // 6. The device copies the texels into the texture.
    if (FAILED(Overlay.device->Load(texture, nullptr, staging, nullptr, 0))) {
        OutputDebugStringA("UpLoad4444 : Load failed\n");
        ReleaseSurface(texture);
        ReleaseSurface(staging);
        return 0;
    }
    return 1;
}

int DTPrint3DInit(IDirect3DDevice7* device, IDirectDraw7* directDraw, uint32_t width,
                  uint32_t height) {
    if (device == nullptr || directDraw == nullptr) {
        OutputDebugStringA("DTPrint3DInit : No device.\n");
        return 0;
    }
    // 1. Device and scale factors.
    Overlay.device = device;
    Overlay.directDraw = directDraw;
    Overlay.scaleX = static_cast<float>(width) * (1.0f / 640.0f);
    Overlay.scaleY = static_cast<float>(height) * (1.0f / 480.0f);
    Overlay.ready = false;

    // 2. What kind of device: its result is not needed, a failed call leaves
    // a zeroed description (a software device without the ALWAYS comparison).
    D3DDEVICEDESC7 caps;
    std::memset(&caps, 0, sizeof(caps));
    device->GetCaps(&caps);
    Overlay.hardwareDevice =
        caps.deviceGUID == IID_IDirect3DTnLHalDevice || caps.deviceGUID == IID_IDirect3DHALDevice;

    // 3. An earlier initialisation that was not released is released now.
    if (!Overlay.released)
        D3DTPrint3DFreeResources();
    Overlay.released = false;

    // 4. The vertex store.
    Overlay.vertexStore = static_cast<D3DTLVERTEX*>(std::malloc(OVERLAY_VERTEX_STORE_BYTES));
    if (Overlay.vertexStore == nullptr) {
        OutputDebugStringA("\nDTPrint3DInit: Memory allocation error.");
        return 0;
    }

    // 5. The panels, then the font.
    for (int record = 0; record < 4; ++record)
        if (!UpLoad4444(PANEL_FRAMED_BLEND + record, &PanelRecords[record], kPanelSize,
                        UPLOAD_QXLT_RECORD))
            return 0;
    if (!UpLoad4444(FONT_TEXTURE, OverlayFont.FontAtlas, FONT_ATLAS_SIZE, UPLOAD_COVERAGE_MAP))
        return 0;

    // 6. Quad q is drawn as top-left, top-right, bottom-right and
    // bottom-right, bottom-left, top-left: both clockwise on screen.
    for (int q = 0; q < MAX_QUADS; ++q) {
        uint16_t* i = &Overlay.quadIndices[6 * q];
        const uint16_t first = static_cast<uint16_t>(4 * q);
        i[0] = first;
        i[1] = first + 1;
        i[2] = first + 3;
        i[3] = first + 3;
        i[4] = first + 2;
        i[5] = first;
    }

    // 7. Ready.
    Overlay.zAlwaysSupported = (caps.dpcTriCaps.dwZCmpCaps & D3DPCMPCAPS_ALWAYS) != 0;
    Overlay.ready = true;
    return 1;
}

void D3DTPrint3DFreeResources() {
    for (IDirectDrawSurface7*& texture : Overlay.textures)
        ReleaseSurface(texture);
    for (IDirectDrawSurface7*& staging : Overlay.stagingSurfaces)
        ReleaseSurface(staging);
    std::free(Overlay.vertexStore);
    Overlay.vertexStore = nullptr;
    Overlay.released = true;
    Overlay.ready = false;
}

float D3DTPrint3DMeasureString(float size, const char* text) {
    if (text == nullptr)
        return 0.0f;
    const GlyphTables& glyphs = OverlayFont.GlyphTable;
    float width = 0.0f;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = (*p >= '0' && *p <= '9') ? '0' : *p; // digits measure as '0'
        if (size >= 0.0f)
            width += *p == ' ' ? 10.0f * size : 255.0f * size * glyphs.LargeW[c];
        else
            width += *p == ' ' ? 5.0f : 255.0f * glyphs.SmallW[c];
    }
    return width;
}
