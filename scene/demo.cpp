// The demo: a chrome-mapped craft of thirteen meshes, rocking and spinning.
// Every vertex is transformed, environment-mapped and lit on the processor
// each frame; the device only rasterises the finished strips.
#include "geometry/matrix.h"
#include "geometry/vertex_pipeline.h"
#include "overlay/overlay.h"
#include "platform/ddraw/d3d.h"
#include "platform/raster/raster.h"
#include "platform/win32/win32.h"
#include "resources/resource_ids.h"
#include "scene/data/scene_data.h"
#include "shell/contract/callbacks.h"
#include "shell/contract/frame_stats.h"
#include "shell/contract/shell_state.h"
#include "texture/texture.h"

#include <cmath>
#include <cstddef>

// The vertex buffers hand the geometry's TLVertex records to the device, which
// reads them as the rasteriser's vertices: the two layouts must be one.
static_assert(TLVertexFVF == raster::kVertexFormat);
static_assert(sizeof(TLVertex) == sizeof(raster::Vertex));
static_assert(offsetof(TLVertex, x) == offsetof(raster::Vertex, x) &&
              offsetof(TLVertex, y) == offsetof(raster::Vertex, y) &&
              offsetof(TLVertex, z) == offsetof(raster::Vertex, z) &&
              offsetof(TLVertex, rhw) == offsetof(raster::Vertex, rhw) &&
              offsetof(TLVertex, diffuse) == offsetof(raster::Vertex, diffuse) &&
              offsetof(TLVertex, specular) == offsetof(raster::Vertex, specular) &&
              offsetof(TLVertex, tu) == offsetof(raster::Vertex, tu) &&
              offsetof(TLVertex, tv) == offsetof(raster::Vertex, tv));

namespace {

// One device lifetime (InitView to DestroyView).
IDirect3DVertexBuffer7* VertexBuffers[MeshObjectCount];
// The meshes' positions and normals as the vertex pass reads them (made at
// the start of the view: the frames allocate nothing).
PackedMesh PackedMeshes[MeshObjectCount];
IDirectDrawSurface7* EnvironmentTexture;
// The help window's two pages: the title alone, and the title with the body.
unsigned HelpWindows[2];
int ViewportWidth;
int ViewportHeight;

// The whole run.
int HelpVisible = SceneHelpVisibleAtStart;
int HelpPage = SceneHelpPageAtStart;

} // namespace

int SceneHelpVisible() {
    return HelpVisible;
}
int SceneHelpPage() {
    return HelpPage;
}

void SetupApplication(HINSTANCE instance, HWND, char*) {
    HICON icon = LoadIconA(instance, "ICO_QXL");
    HACCEL accelerators = LoadAcceleratorsA(instance, "ACCEL");
    HMENU menu = LoadMenuA(instance, "MENU");
    SetShellPreferences("VELDRANE Environment Mapping", menu, accelerators, icon,
                        PREF_ZBUFFER | PREF_TRIPLE_BUFFER | PREF_CLEAR);
    SetShellPreferences("_DefaultClearColor", nullptr, nullptr, nullptr, 0);
}

void ExitApplication() {}

LRESULT AppWindowProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (message != WM_COMMAND)
        return 0;
    switch (LOWORD(wParam)) {
    case IDM_TOGGLE_HELP:
        HelpVisible ^= 1;
        break;
    case IDM_NEXT_PAGE:
        if (++HelpPage > 1)
            HelpPage = 0;
        break;
    case IDM_PREVIOUS_PAGE:
        if (--HelpPage < 0)
            HelpPage = 1;
        break;
    default:
        break;
    }
    return 0;
}

BOOL InitView(IDirectDraw7* directDraw, IDirect3D7* d3d, IDirect3DDevice7* device, int width,
              int height) {
    ViewportWidth = width;
    ViewportHeight = height;

    device->SetRenderState(D3DRENDERSTATE_DITHERENABLE, TRUE);
    device->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, TRUE);
    device->SetRenderState(D3DRENDERSTATE_CLIPPING, FALSE);
    device->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
    device->SetRenderState(D3DRENDERSTATE_EXTENTS, FALSE);

    // Without the texture the model is still drawn, lit but untextured.
    D3DFELoadTexture("TEX_ENV", 0, &EnvironmentTexture);
    device->SetTexture(0, EnvironmentTexture);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);

    for (int i = 0; i < MeshObjectCount; ++i) {
        PackedMeshes[i] =
            PackMesh(MeshObjects[i].vertexCount, MeshObjects[i].positions, MeshObjects[i].normals);
        D3DVERTEXBUFFERDESC desc = {};
        desc.dwSize = sizeof(desc);
        desc.dwCaps = D3DVBCAPS_SYSTEMMEMORY | D3DVBCAPS_WRITEONLY;
        desc.dwFVF = TLVertexFVF;
        desc.dwNumVertices = MeshObjects[i].vertexCount;
        if (FAILED(d3d->CreateVertexBuffer(&desc, &VertexBuffers[i], 0)) ||
            VertexBuffers[i] == nullptr) {
            // A mesh without its buffer could never be drawn: the view fails
            // and the shell reports it.
            VertexBuffers[i] = nullptr;
            OutputDebugStringA("CreateVertexBuffer failed in InitView\n");
            return FALSE;
        }
        void* data = nullptr;
        if (SUCCEEDED(VertexBuffers[i]->Lock(DDLOCK_WRITEONLY, &data, nullptr)) &&
            data != nullptr) {
            TLVertex* vertices = static_cast<TLVertex*>(data);
            for (uint32_t v = 0; v < MeshObjects[i].vertexCount; ++v)
                vertices[v].diffuse = SceneInitialVertexDiffuse;
            VertexBuffers[i]->Unlock();
        }
    }

    // The text overlay for this device, and the help window's pages. A failed
    // overlay has written why; the model is still drawn.
    DTPrint3DInit(device, directDraw, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    const char* const title = "VELDRANE Environment Mapping";
    const int pages[2] = {
        D3DTPrint3DOpenTextWindow(1.0f, 1.333f, 50, title, nullptr),
        D3DTPrint3DOpenTextWindow(1.0f, 1.333f, 50, title,
                                  "This shows environment or \"chrome\" mapping."),
    };
    // A window that could not be made is index 0, which draws nothing.
    for (int page = 0; page < 2; ++page)
        HelpWindows[page] = pages[page] > 0 ? static_cast<unsigned>(pages[page]) : 0;
    return TRUE;
}

BOOL RenderScene(IDirect3DDevice7* device) {
    BOOL result = TRUE;

    Matrix world;
    MatrixIdentity(world);
    const DWORD t1 = GetTickCount();
    const DWORD t2 = GetTickCount();
    MatrixRotateXYZ(world, SceneRockAmplitude * std::sin(SceneRockRate * static_cast<float>(t2)),
                    SceneSpinRate * static_cast<float>(t1), 0.0f);

    // Every mesh is transformed and lit with the same matrices, light and
    // eye: their mesh-wide part is worked out once.
    const VertexPipeline pipeline =
        MakeVertexPipeline(world, ViewportWidth, ViewportHeight, SceneEye, SceneTarget, SceneRoll,
                           SceneNear, SceneFar, SceneFovH, SceneFovV, SceneLightDirection,
                           SceneDiffuseColour, SceneSpecularColour, SceneSpecularPower);
    bool meshReady[MeshObjectCount] = {};
    for (int i = MeshObjectCount - 1; i >= 0; --i) {
        void* data = nullptr;
        if (VertexBuffers[i] == nullptr ||
            FAILED(VertexBuffers[i]->Lock(DDLOCK_WRITEONLY, &data, nullptr)) || data == nullptr) {
            // Never write through a pointer a failed lock did not set; the
            // mesh is left out of this frame, which then counts as failed.
            OutputDebugStringA("Lock of object vertex buffer failed\n");
            result = FALSE;
            continue;
        }
        TLVertex* vertices = static_cast<TLVertex*>(data);
        // Transformed, environment-mapped and lit in one pass over the mesh.
        if (!TransformAndLightVertices(pipeline, PackedMeshes[i], vertices))
            OutputDebugStringA(MatrixSingularMessage);
        VertexBuffers[i]->Unlock();
        meshReady[i] = true;
    }

    FrameStatsMark(FRAME_MARK_TRANSFORM_DONE);
    device->BeginScene();
    for (int i = MeshObjectCount - 1; i >= 0; --i) {
        if (!meshReady[i])
            continue;
        const MeshObject& mesh = MeshObjects[i];
        // Read once for all the strips (the draws change none of them).
        IDirect3DVertexBuffer7* const buffer = VertexBuffers[i];
        const DWORD vertexCount = mesh.vertexCount;
        const uint16_t* indices = mesh.stripIndices;
        const uint16_t* const lengthsEnd = mesh.stripLengths + mesh.stripCount;
        for (const uint16_t* length = mesh.stripLengths; length != lengthsEnd; ++length) {
            // (Read once: the call cannot be assumed to leave the lengths.)
            const DWORD count = *length + 2u;
            if (FAILED(device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLESTRIP, buffer, 0, vertexCount,
                                                      const_cast<WORD*>(indices), count, 0))) {
                OutputDebugStringA("DrawIndexedPrimitiveVB for object strip failed\n");
                result = FALSE;
            }
            indices += count;
        }
    }
    FrameStatsMark(FRAME_MARK_OVERLAY_START);
    // The help window over the model.
    if (HelpVisible)
        D3DTPrint3DDisplayWindow(HelpWindows[HelpPage]);
    device->EndScene();
    return result;
}

void DestroyView() {
    for (IDirect3DVertexBuffer7*& buffer : VertexBuffers) {
        if (buffer != nullptr) {
            buffer->Release();
            buffer = nullptr;
        }
    }
    for (PackedMesh& mesh : PackedMeshes)
        mesh = PackedMesh{};
    D3DTPrint3DDestroyAllWindows();
    D3DTPrint3DFreeResources();
    HelpWindows[0] = HelpWindows[1] = 0;
    // The texture belongs to the loader's table, which the shell has already
    // released.
    EnvironmentTexture = nullptr;
}
