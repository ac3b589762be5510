// The objects behind IDirect3DDevice7 and IDirect3DVertexBuffer7. Platform-
// internal: the rasteriser reads a device's state (render states, texture
// stage states, viewport, bound textures, render target and Z-buffer) and a
// vertex buffer's memory through the accessors here.
#pragma once

#include "platform/ddraw/d3d.h"
#include "platform/ddraw/ddraw_impl.h"
#include "platform/ddraw/surface_impl.h"
#include "platform/machine/machine.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace ddraw_internal {

// Number of texture stages a device keeps state and a texture for.
constexpr DWORD kMaxStages = 8;
// Render states are kept in a table indexed by the state's number.
constexpr DWORD kRenderStateCount = 256;
// Texture stage states 1 .. 24 (D3DTSS_COLOROP .. D3DTSS_TEXTURETRANSFORMFLAGS).
constexpr DWORD kStageStateCount = 25;

// Bytes of one vertex of a flexible vertex format, or 0 for a format that is
// not valid (no position, reserved bits set).
uint32_t VertexStride(DWORD fvf);

// The one vertex format the devices draw: pre-transformed, lit, one texture
// coordinate set (32 bytes).
constexpr DWORD kDrawnFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

class VertexBuffer final : public RefCounted<IDirect3DVertexBuffer7> {
  public:
    VertexBuffer(Direct3D* d3d, const D3DVERTEXBUFFERDESC& desc, uint32_t stride,
                 std::unique_ptr<Memory> memory);

    HRESULT QueryInterface(REFIID riid, void** ppvObj) override;
    HRESULT Lock(DWORD dwFlags, LPVOID* lplpData, LPDWORD lpdwSize) override;
    HRESULT Unlock() override;
    HRESULT GetVertexBufferDesc(LPD3DVERTEXBUFFERDESC lpVBDesc) override;

    // --- for the devices and the rasteriser -------------------------------
    const uint8_t* Data() const { return data_; }
    DWORD Fvf() const { return desc_.dwFVF; }
    uint32_t Stride() const { return stride_; }
    DWORD VertexCount() const { return desc_.dwNumVertices; }
    bool Locked() const { return drawBlock_.locked; }
    // Locked(), or its records are not of kDrawnFvf: read as one (the bytes
    // of two bools, each 0 or 1), so that a draw from the buffer tests both
    // at once.
    bool LockedOrNotDrawn() const { return EitherFlag(drawBlock_); }
    // Grows by one at every Unlock of a lock that may have written.
    uint64_t ChangeCount() const { return changes_; }

  protected:
    void Final() override;

  private:
    Direct3D* d3d_; // referenced
    D3DVERTEXBUFFERDESC desc_;
    uint32_t stride_;
    const std::unique_ptr<Memory> memory_;
    uint8_t* const data_; // memory_->data, kept for the draws
    // Whether the buffer is locked, and whether its format is not the drawn
    // one (fixed when it is made): side by side, for LockedOrNotDrawn.
    struct DrawBlock {
        bool locked = false;
        bool otherFormat = false;
    } drawBlock_;
    bool lockReadOnly_ = false;
    uint64_t changes_ = 0;
};

// Room for the rasteriser's own per-device data (decoded textures, setup
// buffers, worker state). The device owns it and destroys it with itself.
struct RasterData {
    virtual ~RasterData() = default;
};

class Device final : public RefCounted<IDirect3DDevice7> {
  public:
    Device(Direct3D* d3d, const machine::DeviceDesc& desc, const GUID& guid, Surface* target);

    HRESULT QueryInterface(REFIID riid, void** ppvObj) override;
    HRESULT GetCaps(LPD3DDEVICEDESC7 lpD3DDevDesc) override;
    HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK lpD3DEnumPixelProc,
                               LPVOID lpArg) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT GetDirect3D(LPDIRECT3D7* lplpD3D) override;
    HRESULT GetRenderTarget(LPDIRECTDRAWSURFACE7* lplpRenderTarget) override;
    HRESULT Clear(DWORD dwCount, LPD3DRECT lpRects, DWORD dwFlags, D3DCOLOR dwColor, D3DVALUE dvZ,
                  DWORD dwStencil) override;
    HRESULT SetViewport(LPD3DVIEWPORT7 lpViewport) override;
    HRESULT GetViewport(LPD3DVIEWPORT7 lpViewport) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE dwRenderStateType, DWORD dwRenderState) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE dwRenderStateType, LPDWORD lpdwRenderState) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE dptPrimitiveType, DWORD dwVertexTypeDesc,
                          LPVOID lpvVertices, DWORD dwVertexCount, DWORD dwFlags) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE d3dptPrimitiveType, DWORD dwVertexTypeDesc,
                                 LPVOID lpvVertices, DWORD dwVertexCount, LPWORD lpwIndices,
                                 DWORD dwIndexCount, DWORD dwFlags) override;
    HRESULT DrawPrimitiveVB(D3DPRIMITIVETYPE d3dptPrimitiveType,
                            LPDIRECT3DVERTEXBUFFER7 lpd3dVertexBuffer, DWORD dwStartVertex,
                            DWORD dwNumVertices, DWORD dwFlags) override;
    HRESULT DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE d3dptPrimitiveType,
                                   LPDIRECT3DVERTEXBUFFER7 lpd3dVertexBuffer, DWORD dwStartVertex,
                                   DWORD dwNumVertices, LPWORD lpwIndices, DWORD dwIndexCount,
                                   DWORD dwFlags) override;
    HRESULT GetTexture(DWORD dwStage, LPDIRECTDRAWSURFACE7* lplpTexture) override;
    HRESULT SetTexture(DWORD dwStage, LPDIRECTDRAWSURFACE7 lpTexture) override;
    HRESULT GetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE dwState,
                                 LPDWORD lpdwValue) override;
    HRESULT SetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE dwState,
                                 DWORD dwValue) override;
    HRESULT ValidateDevice(LPDWORD lpdwPasses) override;
    HRESULT Load(LPDIRECTDRAWSURFACE7 lpDestTex, LPPOINT lpDestPoint, LPDIRECTDRAWSURFACE7 lpSrcTex,
                 LPRECT lprcSrcRect, DWORD dwFlags) override;

    // --- for the rasteriser --------------------------------------------------
    const machine::DeviceDesc& Desc() const { return desc_; }
    machine::Rasteriser WhichRasteriser() const { return desc_.rasteriser; }
    const GUID& Guid() const { return guid_; }
    DWORD RenderState(DWORD state) const {
        return state < kRenderStateCount ? renderStates_[state] : 0;
    }
    DWORD StageState(DWORD stage, DWORD state) const {
        return stage < kMaxStages && state < kStageStateCount ? stageStates_[stage][state] : 0;
    }
    const D3DVIEWPORT7& Viewport() const { return viewport_; }
    // Bound texture of a stage (not referenced for the caller), or null.
    Surface* Texture(DWORD stage) const { return stage < kMaxStages ? textures_[stage] : nullptr; }
    Surface* Target() const { return target_; }
    Surface* ZBuffer() const { return zbuffer_; }
    bool InScene() const { return inScene_; }
    // Grows whenever a render state, a texture stage state, the viewport or
    // a stage's texture is set (and Surface::DrawInputChanges with it): what
    // the rasteriser glue read of them holds while it stays.
    uint64_t DrawStateSerial() const { return drawStateSerial_; }
    // The rasteriser's per-device data, made by it on first use.
    std::unique_ptr<RasterData>& Raster() { return raster_; }

  protected:
    void Final() override;

  private:
    void ResetStates();
    // Moves the draw-state serial, and Surface::DrawInputChanges with it.
    void DrawStateChanged() {
        ++drawStateSerial_;
        Surface::CountDrawInputChange();
    }
    // The check each of the four drawing calls starts with: whether the
    // device is in a scene and neither its target nor its Z-buffer is lost
    // or locked (device_draw.cpp); when not, DrawStateError is the call's
    // error. (DrawIndexedPrimitiveVB knows it holds while the rasteriser's
    // description of the device does.)
    bool DrawStateFine() const;
    HRESULT DrawStateError() const;

    Direct3D* d3d_; // referenced
    machine::DeviceDesc desc_;
    GUID guid_;
    // Fixed when the device is made (the draws' description relies on it).
    Surface* const target_;  // referenced
    Surface* const zbuffer_; // referenced, may be null
    // The Z-buffer, or the target when there is none: the surfaces a draw
    // needs neither lost nor locked are target_ and this one.
    Surface* const zbufferOrTarget_;
    D3DVIEWPORT7 viewport_{};
    DWORD renderStates_[kRenderStateCount]{};
    bool knownState_[kRenderStateCount]{};
    DWORD stageStates_[kMaxStages][kStageStateCount]{};
    Surface* textures_[kMaxStages]{}; // referenced
    bool inScene_ = false;
    uint64_t drawStateSerial_ = 0;
    std::unique_ptr<RasterData> raster_;
};

} // namespace ddraw_internal
