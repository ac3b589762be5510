// IDirect3DDevice7 drawing: DrawPrimitive, DrawIndexedPrimitive and their
// vertex-buffer forms. Each call is checked completely (scene state, lost or
// locked surfaces, vertex format, primitive type, vertex and index ranges)
// before anything is read. No rasteriser is connected to the devices yet, so a
// call that passes every check answers DDERR_UNSUPPORTED: nothing is drawn and
// nothing reports success.
#include "platform/ddraw/device_impl.h"

namespace ddraw_internal {

namespace {

// The one vertex format the devices draw: pre-transformed, lit, one texture
// coordinate set (32 bytes).
constexpr DWORD kDrawnFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

HRESULT CheckPrimitive(D3DPRIMITIVETYPE type) {
    switch (type) {
    case D3DPT_TRIANGLELIST:
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return D3D_OK;
    case D3DPT_POINTLIST:
    case D3DPT_LINELIST:
    case D3DPT_LINESTRIP:
        return DDERR_UNSUPPORTED; // points and lines are not drawn
    }
    return D3DERR_INVALIDPRIMITIVETYPE;
}

// Every index must name a vertex of the given range.
HRESULT CheckIndices(const WORD* indices, DWORD count, DWORD vertexCount) {
    if (count > 0 && indices == nullptr)
        return DDERR_INVALIDPARAMS;
    for (DWORD i = 0; i < count; ++i)
        if (indices[i] >= vertexCount)
            return DDERR_INVALIDPARAMS;
    return D3D_OK;
}

// What the drawing calls answer until a rasteriser draws for the devices.
HRESULT NotDrawn() {
    return DDERR_UNSUPPORTED;
}

} // namespace

HRESULT Device::CheckDrawState() const {
    if (!inScene_)
        return D3DERR_SCENE_NOT_IN_SCENE;
    if (target_->Lost() || (zbuffer_ != nullptr && zbuffer_->Lost()))
        return DDERR_SURFACELOST;
    if (target_->Locked() || (zbuffer_ != nullptr && zbuffer_->Locked()))
        return DDERR_SURFACEBUSY;
    return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD count,
                              DWORD) {
    if (HRESULT hr = CheckDrawState())
        return hr;
    if (HRESULT hr = CheckPrimitive(type))
        return hr;
    if (fvf != kDrawnFvf)
        return D3DERR_INVALIDVERTEXFORMAT;
    if (count > 0 && vertices == nullptr)
        return DDERR_INVALIDPARAMS;
    return NotDrawn();
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices,
                                     DWORD vertexCount, LPWORD indices, DWORD indexCount, DWORD) {
    if (HRESULT hr = CheckDrawState())
        return hr;
    if (HRESULT hr = CheckPrimitive(type))
        return hr;
    if (fvf != kDrawnFvf)
        return D3DERR_INVALIDVERTEXFORMAT;
    if (vertexCount > 0 && vertices == nullptr)
        return DDERR_INVALIDPARAMS;
    if (HRESULT hr = CheckIndices(indices, indexCount, vertexCount))
        return hr;
    return NotDrawn();
}

HRESULT Device::DrawPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 vbInterface,
                                DWORD start, DWORD count, DWORD) {
    if (HRESULT hr = CheckDrawState())
        return hr;
    if (HRESULT hr = CheckPrimitive(type))
        return hr;
    if (vbInterface == nullptr)
        return DDERR_INVALIDPARAMS;
    VertexBuffer* vb = dynamic_cast<VertexBuffer*>(vbInterface);
    if (vb == nullptr)
        return DDERR_INVALIDOBJECT;
    if (vb->Locked())
        return D3DERR_VERTEXBUFFERLOCKED;
    if (vb->Fvf() != kDrawnFvf)
        return D3DERR_INVALIDVERTEXFORMAT;
    if (static_cast<uint64_t>(start) + count > vb->VertexCount())
        return DDERR_INVALIDPARAMS;
    return NotDrawn();
}

HRESULT Device::DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 vbInterface,
                                       DWORD start, DWORD count, LPWORD indices, DWORD indexCount,
                                       DWORD) {
    if (HRESULT hr = CheckDrawState())
        return hr;
    if (HRESULT hr = CheckPrimitive(type))
        return hr;
    if (vbInterface == nullptr)
        return DDERR_INVALIDPARAMS;
    VertexBuffer* vb = dynamic_cast<VertexBuffer*>(vbInterface);
    if (vb == nullptr)
        return DDERR_INVALIDOBJECT;
    if (vb->Locked())
        return D3DERR_VERTEXBUFFERLOCKED;
    if (vb->Fvf() != kDrawnFvf)
        return D3DERR_INVALIDVERTEXFORMAT;
    if (static_cast<uint64_t>(start) + count > vb->VertexCount())
        return DDERR_INVALIDPARAMS;
    // Indices count from the start vertex and must stay within the range.
    if (HRESULT hr = CheckIndices(indices, indexCount, count))
        return hr;
    return NotDrawn();
}

} // namespace ddraw_internal
