// A Direct3D device that forwards every call to a real one and keeps a record
// of the indexed drawing and of the state changes, for tests that check what
// the text overlay and the scene ask of the device.
#pragma once

#include "platform/ddraw/d3d.h"
#include "platform/ddraw/ddraw.h"

#include <vector>

namespace testsupport {

// Forwards every call to a real device and keeps a record of the drawing and
// of the state changes. GetCaps can be made to report another device kind.
class RecordingDevice : public IDirect3DDevice7 {
  public:
    // One indexed draw call. The arrays are copies, so they stay valid when the caller reuses its
    // buffers, but the texture is a bare pointer without a reference: compare it, and don't call
    // through it unless the test keeps the surface alive.
    struct Draw {
        std::vector<D3DTLVERTEX> vertices;
        std::vector<WORD> indices;
        DWORD fvf = 0;
        D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
        IDirectDrawSurface7* texture = nullptr; // bound to stage 0 when drawn
        DWORD alphaBlend = 0;                   // ALPHABLENDENABLE when drawn
    };

    // The real device is borrowed: no reference is taken or released here, so it must outlive this
    // object.
    explicit RecordingDevice(IDirect3DDevice7* inner) : inner_(inner) {}

    std::vector<Draw> draws;
    int stateChanges = 0; // SetRenderState, SetTextureStageState and SetTexture calls
    // While this is set, GetCaps overwrites both the device GUID and the depth compare caps, so a
    // test that fakes one must fill in the other as well.
    bool fakeCaps = false;
    GUID reportedGuid{};
    DWORD reportedZCompares = 0;
    bool failCaps = false;

    IDirect3DDevice7* inner() const { return inner_; }

    HRESULT QueryInterface(REFIID riid, void** out) override {
        return inner_->QueryInterface(riid, out);
    }
    // The count is this object's own and never reaches the real device. Release deletes nothing at
    // zero, so a test can keep the recorder as a local variable.
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override { return --references_; }

    HRESULT GetCaps(LPD3DDEVICEDESC7 desc) override {
        // A forced failure returns before the real device is asked and leaves the caller's
        // structure untouched.
        if (failCaps)
            return DDERR_GENERIC;
        const HRESULT hr = inner_->GetCaps(desc);
        // The real caps are fetched first and two fields are then replaced; in the other order the
        // real device would write over the faked values.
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
        // Calls are counted, not changes: setting a state to the value it already has adds one,
        // and so does a call the device rejects.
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
        // The record is made before the call is forwarded, so a draw that the real device fails is
        // kept too. The other three drawing calls leave no record.
        Draw d;
        d.type = t;
        d.fvf = f;
        // The vertices are read as D3DTLVERTEX whatever the format flags say, so callers must draw
        // with that layout; another one would be misread.
        const D3DTLVERTEX* vertices = static_cast<const D3DTLVERTEX*>(v);
        // The counts are elements, not bytes: a quad drawn as two triangles gives 4 vertices and 6
        // indices.
        d.vertices.assign(vertices, vertices + n);
        d.indices.assign(i, i + ni);
        IDirectDrawSurface7* texture = nullptr;
        inner_->GetTexture(0, &texture);
        // GetTexture adds a reference to the surface it returns, so it is given back at once;
        // otherwise each recorded draw would leak one.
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
        // As with failCaps, the real device is not asked, so the destination surface keeps its
        // contents.
        if (failLoad)
            return DDERR_GENERIC;
        return inner_->Load(d, p, s, r, f);
    }
    bool failLoad = false;

  private:
    IDirect3DDevice7* inner_;
    ULONG references_ = 1;
};

} // namespace testsupport
