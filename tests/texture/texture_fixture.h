// What the texture and capture tests share: a described machine whose one
// device offers the texture formats a test needs, the DirectDraw objects and
// device made on it (handed to the shell as its own), bitmaps written as files
// or registered as resources, and a scratch directory.
#pragma once

#include "platform/ddraw/d3d.h"
#include "platform/machine/machine.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace texture_test {

// Texture formats as devices report them.
machine::PixelFormatDesc R5G6B5();
machine::PixelFormatDesc X1R5G5B5();
machine::PixelFormatDesc A1R5G5B5();
machine::PixelFormatDesc A4R4G4B4();
machine::PixelFormatDesc R3G3B2();
machine::PixelFormatDesc A8R3G3B2();
machine::PixelFormatDesc X8R8G8B8();
machine::PixelFormatDesc A8R8G8B8();
machine::PixelFormatDesc P8();
machine::PixelFormatDesc A8(); // alpha only: no colour masks
machine::PixelFormatDesc UYVY();

DDPIXELFORMAT ToPixelFormat(const machine::PixelFormatDesc& format);

// A device that passes every call to the platform's device and counts the
// texture-format enumerations.
struct CountingDevice : IDirect3DDevice7 {
    IDirect3DDevice7* inner = nullptr;
    int enumerations = 0;
    HRESULT enumerationResult = D3D_OK; // a failure here is returned without enumerating
    const GUID* reportedKind = nullptr; // GetCaps reports this device kind when set

    HRESULT QueryInterface(REFIID riid, void** out) override {
        return inner->QueryInterface(riid, out);
    }
    ULONG AddRef() override { return inner->AddRef(); }
    ULONG Release() override { return inner->Release(); }
    HRESULT GetCaps(LPD3DDEVICEDESC7 desc) override {
        HRESULT result = inner->GetCaps(desc);
        if (SUCCEEDED(result) && reportedKind != nullptr)
            desc->deviceGUID = *reportedKind;
        return result;
    }
    HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID arg) override {
        ++enumerations;
        if (FAILED(enumerationResult))
            return enumerationResult;
        return inner->EnumTextureFormats(callback, arg);
    }
    HRESULT BeginScene() override { return inner->BeginScene(); }
    HRESULT EndScene() override { return inner->EndScene(); }
    HRESULT GetDirect3D(LPDIRECT3D7* out) override { return inner->GetDirect3D(out); }
    HRESULT GetRenderTarget(LPDIRECTDRAWSURFACE7* out) override {
        return inner->GetRenderTarget(out);
    }
    HRESULT Clear(DWORD count, LPD3DRECT rects, DWORD flags, D3DCOLOR colour, D3DVALUE z,
                  DWORD stencil) override {
        return inner->Clear(count, rects, flags, colour, z, stencil);
    }
    HRESULT SetViewport(LPD3DVIEWPORT7 viewport) override { return inner->SetViewport(viewport); }
    HRESULT GetViewport(LPD3DVIEWPORT7 viewport) override { return inner->GetViewport(viewport); }
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
        return inner->SetRenderState(state, value);
    }
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, LPDWORD value) override {
        return inner->GetRenderState(state, value);
    }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD count,
                          DWORD flags) override {
        return inner->DrawPrimitive(type, fvf, vertices, count, flags);
    }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD count,
                                 LPWORD indices, DWORD indexCount, DWORD flags) override {
        return inner->DrawIndexedPrimitive(type, fvf, vertices, count, indices, indexCount, flags);
    }
    HRESULT DrawPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer, DWORD start,
                            DWORD count, DWORD flags) override {
        return inner->DrawPrimitiveVB(type, buffer, start, count, flags);
    }
    HRESULT DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer,
                                   DWORD start, DWORD count, LPWORD indices, DWORD indexCount,
                                   DWORD flags) override {
        return inner->DrawIndexedPrimitiveVB(type, buffer, start, count, indices, indexCount,
                                             flags);
    }
    HRESULT GetTexture(DWORD stage, LPDIRECTDRAWSURFACE7* out) override {
        return inner->GetTexture(stage, out);
    }
    HRESULT SetTexture(DWORD stage, LPDIRECTDRAWSURFACE7 texture) override {
        return inner->SetTexture(stage, texture);
    }
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state,
                                 LPDWORD value) override {
        return inner->GetTextureStageState(stage, state, value);
    }
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state,
                                 DWORD value) override {
        return inner->SetTextureStageState(stage, state, value);
    }
    HRESULT ValidateDevice(LPDWORD passes) override { return inner->ValidateDevice(passes); }
    HRESULT Load(LPDIRECTDRAWSURFACE7 destination, LPPOINT point, LPDIRECTDRAWSURFACE7 source,
                 LPRECT rect, DWORD flags) override {
        return inner->Load(destination, point, source, rect, flags);
    }
};

// A machine with one display driver and one hardware device offering
// `formats` as its texture formats.
machine::Machine MachineWithFormats(const std::vector<machine::PixelFormatDesc>& formats,
                                    uint32_t videoMemory = 32u << 20);

// The DirectDraw objects and a device of the machine in force, installed as
// the shell's (Shell.DirectDraw, Shell.D3DDevice through a CountingDevice,
// Shell.Driver 0, Shell.Device 0; the device is a HAL device).
class Graphics {
  public:
    // Creates everything; reports a failure through GoogleTest's ADD_FAILURE.
    bool Open();
    // Releases the textures, the device and the DirectDraw objects and clears
    // the shell's pointers.
    void Close();
    ~Graphics() { Close(); }

    IDirectDraw7* dd = nullptr;
    IDirect3D7* d3d = nullptr;
    IDirectDrawSurface7* target = nullptr;
    IDirect3DDevice7* device = nullptr;
    CountingDevice counting;
};

// A surface of the given size and pixel format in system memory.
IDirectDrawSurface7* CreatePlainSurface(IDirectDraw7* dd, DWORD width, DWORD height,
                                        const DDPIXELFORMAT& format);

// Reads one texel of a surface as a number of its pixel format's width; x, y
// count from the top-left.
uint32_t ReadTexel(IDirectDrawSurface7* surface, DWORD x, DWORD y);

// Bitmap files. `pixel(x, y)` gives 0x00RRGGBB for the picture's row y from the
// top.
std::vector<uint8_t> Bmp24(int width, int height, const std::function<uint32_t(int, int)>& pixel);
std::vector<uint8_t> Bmp8(int width, int height);

// Registers a BITMAP resource of the program (kept for the rest of the run:
// use a name of its own per test).
void RegisterBitmapResource(const std::string& name, std::vector<uint8_t> bytes);

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);

// A fresh directory under the system's temporary directory, removed at the end.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::filesystem::path& path() const { return path_; }
    // The directory as the shell keeps a capture directory: with '/' at its end.
    std::string prefix() const { return path_.string() + "/"; }

  private:
    std::filesystem::path path_;
};

} // namespace texture_test
