// The texture loader: turns a 24-bit bitmap (a resource of the program or a
// file), with an optional companion bitmap "t" + name whose red channel is the
// alpha, into a texture surface of the current device. One opaque and one
// translucent format are chosen per device, never wider than 16 bits of colour;
// the pixels are converted here, into a system-memory staging surface that the
// device then loads into the texture in one call. Every texture made is kept in
// the shell's texture table until D3DFEReleaseTextures.
#include "texture/texture.h"

#include "platform/win32/win32.h"
#include "shell/contract/shell_state.h"

#include <cstring>
#include <string>

TextureFormat TextureFormats[MAX_TEXTURE_FORMATS];
int TextureFormatCount = 0;
int OpaqueTextureFormat = -1;
int TranslucentTextureFormat = -1;

namespace {

// Formats the loader cannot fill: palettes, and everything that is not plain
// RGB (FourCC, compressed, YUV, luminance, bump maps).
constexpr DWORD PALETTE_FORMAT_FLAGS = DDPF_PALETTEINDEXED1 | DDPF_PALETTEINDEXED2 |
                                       DDPF_PALETTEINDEXED4 | DDPF_PALETTEINDEXED8 |
                                       DDPF_PALETTEINDEXEDTO8;
constexpr DWORD NON_RGB_FORMAT_FLAGS = DDPF_FOURCC | DDPF_COMPRESSED | DDPF_RGBTOYUV | DDPF_YUV |
                                       DDPF_LUMINANCE | DDPF_BUMPLUMINANCE | DDPF_BUMPDUDV;
static_assert(PALETTE_FORMAT_FLAGS == 0x1838);
static_assert(NON_RGB_FORMAT_FLAGS == 0xE0384);

HRESULT StoreTextureFormat(LPDDPIXELFORMAT format, LPVOID) {
    if (TextureFormatCount >= MAX_TEXTURE_FORMATS)
        return D3DENUMRET_CANCEL;
    if (format == nullptr)
        return D3DENUMRET_OK;
    if (format->dwFlags & (PALETTE_FORMAT_FLAGS | NON_RGB_FORMAT_FLAGS))
        return D3DENUMRET_OK;

    TextureFormat entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.PixelFormat = *format;
    entry.RedBits = CountBits(format->dwRBitMask);
    entry.GreenBits = CountBits(format->dwGBitMask);
    entry.BlueBits = CountBits(format->dwBBitMask);
    entry.AlphaBits =
        (format->dwFlags & DDPF_ALPHAPIXELS) ? CountBits(format->dwRGBAlphaBitMask) : 0;

    // The 3-3-2 format with 8 bits of alpha is never used.
    if (entry.RedBits == 3 && entry.GreenBits == 3 && entry.BlueBits == 2 && entry.AlphaBits == 8)
        return D3DENUMRET_OK;
    // The conversion places every colour channel at its mask's lowest bit, so a
    // format without one of them (an alpha-only format, say) cannot be filled.
    if (entry.RedBits == 0 || entry.GreenBits == 0 || entry.BlueBits == 0)
        return D3DENUMRET_OK;

    TextureFormats[TextureFormatCount++] = entry;
    return D3DENUMRET_OK;
}

// Where a channel of 8 source bits goes in a texel: keep the top `bits` bits of
// the byte and move them to the mask's lowest set bit.
struct ChannelShift {
    int right = 0; // applied to the source byte first
    int left = 0;  // then this
};

ChannelShift ShiftFor(DWORD mask) {
    ChannelShift shift;
    if (mask == 0)
        return shift;
    int lowest = 0;
    while (((mask >> lowest) & 1u) == 0)
        ++lowest;
    int bits = CountBits(mask);
    // Channels wider than 8 bits take the byte's value at their top end.
    if (bits <= 8) {
        shift.right = 8 - bits;
        shift.left = lowest;
    } else {
        shift.left = lowest + bits - 8;
    }
    if (shift.left > 31)
        shift.left = 31;
    return shift;
}

inline DWORD Place(BYTE value, ChannelShift shift) {
    return (static_cast<DWORD>(value) >> shift.right) << shift.left;
}

// The bitmaps of one load; DeleteObject on whatever was loaded when it ends.
struct LoadedBitmaps {
    HANDLE main = nullptr;
    HANDLE companion = nullptr;
    ~LoadedBitmaps() {
        if (companion != nullptr)
            DeleteObject(static_cast<HGDIOBJ>(companion));
        if (main != nullptr)
            DeleteObject(static_cast<HGDIOBJ>(main));
    }
};

// Loads a bitmap resource of the program by name, else a bitmap file of that
// path. Reports whether it came from the resources.
HANDLE LoadBitmap(const char* name, bool* fromResource) {
    HANDLE bitmap = LoadImageA(Shell.Instance, name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    if (bitmap != nullptr) {
        *fromResource = true;
        return bitmap;
    }
    *fromResource = false;
    return LoadImageA(nullptr, name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE);
}

// Reads a bitmap's description and checks that its pixels can be read as rows
// of blue, green, red bytes.
bool ReadBitmap(HANDLE bitmap, const char* name, BITMAP* info) {
    std::memset(info, 0, sizeof(*info));
    if (GetObjectA(static_cast<HGDIOBJ>(bitmap), sizeof(BITMAP), info) == 0) {
        ShellLog("Corvane *WARNING* : Unable to read bitmap %s.\n", name);
        return false;
    }
    if (info->bmBitsPixel != 24 || info->bmBits == nullptr || info->bmWidth <= 0 ||
        info->bmHeight <= 0 || info->bmWidthBytes < info->bmWidth * 3) {
        ShellLog("Corvane *WARNING* : Bitmap %s is not a 24-bit bitmap (%u bits per pixel), "
                 "texture not loaded.\n",
                 name, static_cast<unsigned>(info->bmBitsPixel));
        return false;
    }
    return true;
}

bool CurrentDeviceIsHardware() {
    D3DDEVICEDESC7 desc;
    std::memset(&desc, 0, sizeof(desc));
    return Shell.D3DDevice != nullptr && SUCCEEDED(Shell.D3DDevice->GetCaps(&desc)) &&
           IsHardwareDevice(desc.deviceGUID);
}

int Fail(IDirectDrawSurface7** out) {
    if (out != nullptr)
        *out = nullptr;
    return 0;
}

} // namespace

int D3DFEChooseTextureFormats(IDirect3DDevice7* device) {
    TextureFormatCount = 0;
    OpaqueTextureFormat = -1;
    TranslucentTextureFormat = -1;

    if (device == nullptr || FAILED(device->EnumTextureFormats(StoreTextureFormat, nullptr))) {
        OutputDebugStringA("Corvane *ERROR* : Enumeration of texture formats failed.");
        return 0;
    }

    int bestOpaque = -1;
    int bestAlpha = 0;
    for (int i = 0; i < TextureFormatCount; ++i) {
        const TextureFormat& format = TextureFormats[i];
        int colour = format.RedBits + format.GreenBits + format.BlueBits;
        if (format.AlphaBits == 0 && colour <= 16 && colour > bestOpaque) {
            bestOpaque = colour;
            OpaqueTextureFormat = i;
        }
        // A translucent format is one with alpha bits.
        if (colour + format.AlphaBits <= 16 && format.AlphaBits > bestAlpha) {
            bestAlpha = format.AlphaBits;
            TranslucentTextureFormat = i;
        }
    }

    if (OpaqueTextureFormat == -1)
        OutputDebugStringA("Corvane *WARNING* : No opaque texture format was found.\n");
    if (TranslucentTextureFormat == -1)
        OutputDebugStringA("Corvane *WARNING* : No translucent texture format was found.\n");
    return 1;
}

void D3DFEReleaseTextures() {
    if (Shell.D3DDevice != nullptr)
        Shell.D3DDevice->SetTexture(0, nullptr);
    for (int i = 0; i < MAX_TEXTURES; ++i) {
        if (Shell.Textures[i] != nullptr) {
            Shell.Textures[i]->Release();
            Shell.Textures[i] = nullptr;
        }
    }
    Shell.TextureCount = 0;
    TextureFormatCount = 0;
    OpaqueTextureFormat = -1;
    TranslucentTextureFormat = -1;
}

int D3DFELoadTexture(const char* name, int translucent, IDirectDrawSurface7** out) {
    if (Shell.DirectDraw == nullptr || Shell.D3DDevice == nullptr) {
        OutputDebugStringA(
            "Corvane *ERROR* : DirectDraw/Direct3D are NOT initialised -> Can't load texture.\n");
        return Fail(out);
    }
    if (out == nullptr) {
        OutputDebugStringA("Corvane *WARNING* : Invalid texture surface pointer.\n");
        return 0;
    }
    if (name == nullptr) {
        OutputDebugStringA("Corvane *WARNING* : Invalid texture name.\n");
        return Fail(out);
    }

    if (OpaqueTextureFormat == -1) {
        if (!D3DFEChooseTextureFormats(Shell.D3DDevice)) {
            OutputDebugStringA("Corvane *WARNING* : No texture format supported.\n");
            return Fail(out);
        }
        if (OpaqueTextureFormat == -1) {
            OutputDebugStringA("Corvane *WARNING* : No Opaque format supported.\n");
            return Fail(out);
        }
    }

    if (Shell.TextureCount < 0 || Shell.TextureCount >= MAX_TEXTURES) {
        OutputDebugStringA("Corvane *WARNING* : Reached maximum number of textures.\n");
        return Fail(out);
    }

    if (TranslucentTextureFormat == -1) {
        OutputDebugStringA("Corvane *WARNING* : No Translucent texture format was found\n"
                           "Texture forced to opaque.\n");
        translucent = 0;
    }

    const TextureFormat* format = &TextureFormats[OpaqueTextureFormat];

    LoadedBitmaps bitmaps;
    bool fromResource = false;
    bitmaps.main = LoadBitmap(name, &fromResource);
    if (bitmaps.main == nullptr) {
        ShellLog("Corvane *WARNING* : File %s not found\n", name);
        return Fail(out);
    }
    std::string companionName;
    if (translucent) {
        companionName = std::string("t") + name;
        bool companionFromResource = false;
        bitmaps.companion = LoadBitmap(companionName.c_str(), &companionFromResource);
        if (bitmaps.companion == nullptr) {
            ShellLog("Corvane *WARNING* : File %s not found.\n", companionName.c_str());
            return Fail(out);
        }
        format = &TextureFormats[TranslucentTextureFormat];
    }

    BITMAP image;
    BITMAP alphaImage;
    if (!ReadBitmap(bitmaps.main, name, &image))
        return Fail(out);
    if (translucent && !ReadBitmap(bitmaps.companion, companionName.c_str(), &alphaImage))
        return Fail(out);
    const DWORD width = static_cast<DWORD>(image.bmWidth);
    const DWORD height = static_cast<DWORD>(image.bmHeight);

    const DDPIXELFORMAT& pixelFormat = format->PixelFormat;
    const DWORD bytesNeeded = pixelFormat.dwRGBBitCount * height * width / 8;
    if (D3DFEFreeVideoMemoryInfo(Shell.DirectDraw, DDSCAPS_TEXTURE) < bytesNeeded) {
        OutputDebugStringA("Corvane *WARNING* : Not enough memory to allocate texture.\n");
        return Fail(out);
    }

    if (translucent &&
        (alphaImage.bmWidth != image.bmWidth || alphaImage.bmHeight != image.bmHeight)) {
        OutputDebugStringA(
            "Corvane *WARNING* : Dimensions of texture and translucent texture do not match.\n");
        return Fail(out);
    }

    const ChannelShift red = ShiftFor(pixelFormat.dwRBitMask);
    const ChannelShift green = ShiftFor(pixelFormat.dwGBitMask);
    const ChannelShift blue = ShiftFor(pixelFormat.dwBBitMask);
    const ChannelShift alpha =
        translucent ? ShiftFor(pixelFormat.dwRGBAlphaBitMask) : ChannelShift{};
    ShellLog("Corvane : Loading texture from %s : %s%s (%u*%u) %u%u%u%u  -> %u Bytes\n",
             fromResource ? "resource" : "file", translucent ? "(t)" : "", name,
             static_cast<unsigned>(width), static_cast<unsigned>(height),
             static_cast<unsigned>(format->RedBits), static_cast<unsigned>(format->GreenBits),
             static_cast<unsigned>(format->BlueBits),
             static_cast<unsigned>(translucent ? format->AlphaBits : 0),
             static_cast<unsigned>(bytesNeeded));

    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc.dwWidth = width;
    desc.dwHeight = height;
    desc.ddpfPixelFormat = pixelFormat;
    desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    IDirectDrawSurface7* staging = nullptr;
    if (FAILED(Shell.DirectDraw->CreateSurface(&desc, &staging, nullptr)) || staging == nullptr) {
        OutputDebugStringA("Corvane *WARNING* : Failed to create texture surface.\n");
        return Fail(out);
    }

    // The staging surface is new and in system memory: nothing else can be
    // using it, so there is nothing to wait for.
    DDSURFACEDESC2 locked;
    std::memset(&locked, 0, sizeof(locked));
    locked.dwSize = sizeof(locked);
    if (FAILED(staging->Lock(nullptr, &locked, 0, nullptr)) || locked.lpSurface == nullptr) {
        OutputDebugStringA("Corvane *WARNING* : Failed to lock texture surface.\n");
        staging->Release();
        return Fail(out);
    }

    const DWORD unitBits = pixelFormat.dwRGBBitCount;
    if (unitBits != 8 && unitBits != 16 && unitBits != 32) {
        staging->Unlock(nullptr);
        OutputDebugStringA("Corvane : Unknown pixel format\n");
        staging->Release();
        return Fail(out);
    }

    BYTE* const target = static_cast<BYTE*>(locked.lpSurface);
    const BYTE* const source = static_cast<const BYTE*>(image.bmBits);
    const BYTE* const alphaSource =
        translucent ? static_cast<const BYTE*>(alphaImage.bmBits) : nullptr;
    for (DWORD k = 0; k < height; ++k) {
        // Bitmap memory is bottom-up: the picture's row k is memory row h-1-k.
        const size_t memoryRow = height - 1 - k;
        const BYTE* in = source + memoryRow * static_cast<size_t>(image.bmWidthBytes);
        const BYTE* alphaIn =
            alphaSource != nullptr
                ? alphaSource + memoryRow * static_cast<size_t>(alphaImage.bmWidthBytes)
                : nullptr;
        BYTE* row = target + static_cast<ptrdiff_t>(k) * locked.lPitch;
        for (DWORD x = 0; x < width; ++x) {
            DWORD texel =
                Place(in[3 * x + 2], red) | Place(in[3 * x + 1], green) | Place(in[3 * x], blue);
            if (alphaIn != nullptr)
                texel |= Place(alphaIn[3 * x + 2], alpha);
            switch (unitBits) {
            case 8:
                row[x] = static_cast<BYTE>(texel);
                break;
            case 16: {
                WORD unit = static_cast<WORD>(texel);
                std::memcpy(row + 2 * x, &unit, sizeof(unit));
                break;
            }
            default:
                std::memcpy(row + 4 * x, &texel, sizeof(texel));
                break;
            }
        }
    }

    if (FAILED(staging->Unlock(nullptr)))
        OutputDebugStringA("Corvane *WARNING* : Unlock() failed.\n");

    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc.dwWidth = width;
    desc.dwHeight = height;
    desc.ddpfPixelFormat = pixelFormat;
    desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_ALLOCONLOAD;
    if (CurrentDeviceIsHardware())
        desc.ddsCaps.dwCaps2 = DDSCAPS2_TEXTUREMANAGE;
    else
        desc.ddsCaps.dwCaps |= DDSCAPS_SYSTEMMEMORY;
    IDirectDrawSurface7** entry = &Shell.Textures[Shell.TextureCount];
    if (FAILED(Shell.DirectDraw->CreateSurface(&desc, entry, nullptr)) || *entry == nullptr) {
        if (*entry != nullptr) {
            (*entry)->Release();
            *entry = nullptr;
        }
        OutputDebugStringA(
            "Corvane *WARNING* : CreateSurface() (video memory texture surface)failed.\n");
        staging->Release();
        return Fail(out);
    }

    if (FAILED(Shell.D3DDevice->Load(*entry, nullptr, staging, nullptr, 0))) {
        OutputDebugStringA("Corvane *WARNING* : Load() failed.\n");
        (*entry)->Release();
        *entry = nullptr;
        staging->Release();
        return Fail(out);
    }

    *out = *entry;
    staging->Release();
    Shell.TextureCount += 1;
    return 1;
}
