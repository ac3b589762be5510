// IDirect3DDevice7 drawing: DrawPrimitive, DrawIndexedPrimitive and their
// vertex-buffer forms. Each call is checked completely (scene state, lost or
// locked surfaces, vertex format, primitive type, vertex and index ranges)
// before anything is read (what a holding description vouches for, see
// StillDescribedRaster and DeviceRaster::checkedBuffer, is not asked
// again); then the device's state is described to its
// rasteriser (the fast one, or the reference one when the machine says so).
// The reference rasteriser, and the fast one on a single thread, draw the
// triangles before the call returns. On two threads (by default on a machine
// with two processors or more) the fast rasteriser works ahead: the calling thread
// sets the triangles up and draws its share of the rows, a second thread
// draws the rest, and the queued drawing is completed (FinishDrawing,
// FinishDrawingInto) before anything can reach the surfaces it writes.
#include "platform/ddraw/control.h"
#include "platform/ddraw/device_impl.h"
#include "platform/ddraw/device_raster.h"
#include "platform/raster/raster.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <vector>

namespace ddraw_internal {

namespace {

// The one vertex format the devices draw (kDrawnFvf) is the rasteriser's.
static_assert(sizeof(raster::Vertex) == 32 && raster::kVertexFormat == kDrawnFvf);

// Decoded textures kept per device: at most this many surfaces.
constexpr size_t kCachedTextures = 64;

// Whether an interface is one of our vertex buffers. VertexBuffer is final:
// comparing the dynamic type is the cast, without the library's general
// search (every strip of a frame asks). The same description at the same
// address is the quick answer; another one may still describe the same type
// (IsVertexBuffer compares them fully).
[[gnu::always_inline]] inline bool SurelyVertexBuffer(IDirect3DVertexBuffer7* p) {
    return &typeid(*p) == &typeid(VertexBuffer);
}
inline bool IsVertexBuffer(IDirect3DVertexBuffer7* p) {
    return typeid(*p) == typeid(VertexBuffer);
}

[[gnu::always_inline]] inline HRESULT CheckPrimitive(D3DPRIMITIVETYPE type) {
    // Triangle lists, strips and fans are numbered in a row.
    static_assert(D3DPT_TRIANGLESTRIP == D3DPT_TRIANGLELIST + 1 &&
                  D3DPT_TRIANGLEFAN == D3DPT_TRIANGLELIST + 2);
    if (DWORD(type) - DWORD(D3DPT_TRIANGLELIST) < 3) [[likely]]
        return D3D_OK;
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

bool TargetFormatOf(FormatId id, raster::TargetFormat& out) {
    switch (id) {
    case FormatId::R5G6B5:
        out = raster::TargetFormat::R5G6B5;
        return true;
    case FormatId::X1R5G5B5:
    case FormatId::A1R5G5B5: // the alpha bit is written as one
        out = raster::TargetFormat::X1R5G5B5;
        return true;
    case FormatId::R8G8B8:
        out = raster::TargetFormat::R8G8B8;
        return true;
    case FormatId::X8R8G8B8:
        out = raster::TargetFormat::X8R8G8B8;
        return true;
    case FormatId::A8R8G8B8:
        out = raster::TargetFormat::A8R8G8B8;
        return true;
    default:
        return false;
    }
}

bool TexelFormatOf(FormatId id, raster::TexelFormat& out) {
    switch (id) {
    case FormatId::R5G6B5:
        out = raster::TexelFormat::R5G6B5;
        return true;
    case FormatId::X1R5G5B5:
        out = raster::TexelFormat::X1R5G5B5;
        return true;
    case FormatId::A1R5G5B5:
        out = raster::TexelFormat::A1R5G5B5;
        return true;
    case FormatId::A4R4G4B4:
        out = raster::TexelFormat::A4R4G4B4;
        return true;
    case FormatId::X4R4G4B4:
        out = raster::TexelFormat::X4R4G4B4;
        return true;
    case FormatId::R8G8B8:
        out = raster::TexelFormat::R8G8B8;
        return true;
    case FormatId::X8R8G8B8:
        out = raster::TexelFormat::X8R8G8B8;
        return true;
    case FormatId::A8R8G8B8:
        out = raster::TexelFormat::A8R8G8B8;
        return true;
    default:
        return false;
    }
}

// The rasteriser's per-device data: the rasteriser, the decoded copies of
// the textures drawn with, and room to realign vertices or indices that a
// caller passes at an odd address.
struct DeviceRaster;

// The devices with a rasteriser, for FinishDrawingInto. (Drawing happens on
// one thread; the lock keeps the list sound should devices be made and
// released on others.)
std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}
std::vector<DeviceRaster*>& Registry() {
    static std::vector<DeviceRaster*> all;
    return all;
}

// Whether a device draws into a surface (see FinishDrawingInto).
bool DrawsInto(Device& d, const Surface& s) {
    const Surface* t = d.Target();
    if (&s == t || &s == d.ZBuffer())
        return true;
    return s.FlipChain() != nullptr && s.FlipChain() == t->FlipChain();
}

// The fast rasteriser's threads: as the machine description says, or by
// default two on a machine with two processors or more, falling back to one
// while the second finds no processor free.
raster::FastOptions ThreadsFor(const machine::DeviceDesc& desc) {
    if (desc.rasterThreads != 0)
        return {.workAhead = desc.rasterThreads >= 2};
    return {.workAhead = std::thread::hardware_concurrency() >= 2, .adaptive = true};
}

struct DeviceRaster final : RasterData {
    explicit DeviceRaster(Device& d) : device(d) {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        Registry().push_back(this);
    }
    ~DeviceRaster() override {
        // Queued draws finish before the memory they write can go.
        rasteriser->Flush();
        std::lock_guard<std::mutex> lock(RegistryMutex());
        auto& all = Registry();
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }
    struct Texture {
        const Surface* surface = nullptr;
        uint64_t serial = 0;           // the surface's serial, not only its address
        const uint8_t* bits = nullptr; // the memory the copy was decoded from
        uint32_t width = 0, height = 0;
        FormatId format = FormatId::Unknown;
        raster::TextureCache cache;
        uint64_t lastUse = 0;
    };
    Device& device;
    std::unique_ptr<raster::Rasteriser> rasteriser;
    std::vector<std::unique_ptr<Texture>> textures;
    uint64_t uses = 0;
    std::vector<raster::Vertex> vertexCopy;
    std::vector<uint16_t> indexCopy;
    // The draw call as last described: its render states, stage states and
    // viewport are read again only when the device's draw-state serial
    // moved; the surfaces and textures when StillDescribed finds that
    // anything they were described from moved; the primitive, vertices and
    // indices are filled in every draw.
    raster::DrawCall call;
    // The device's draw-state serial when the states were last read
    // (Describe reads them again when it moved; no serial is this first
    // value).
    uint64_t stateSerial = ~uint64_t(0);
    // Surface::DrawInputChanges when the call was described: while it stays,
    // so does everything the description was made from. A device's target
    // and Z-buffer are fixed when it is made. The sizes, pitch and format of
    // a surface never change; its memory does (a flip, a restore), and so do
    // its contents (ChangeCount) and whether it is lost. Bound textures are
    // referenced, so none is released while described. Each of these
    // changes, and each change of the device's draw state, moves
    // DrawInputChanges. (No count is this first value.) A description holds
    // only once the rasteriser has drawn under it (Hold): the draws while it
    // holds go by DrawAgain, under the state the rasteriser already has.
    uint64_t seenDrawInputChanges = ~uint64_t(0);
    uint64_t describedAt = 0;                 // DrawInputChanges when the call was described
    Texture* seenSlots[raster::kStages] = {}; // the textures' decoded copies, if any
    uint64_t lastMark = 0;                    // call.stateMark: grows with every new description
    // What a draw under this description writes: the target, and the
    // Z-buffer when there is one and the states enable Z and its writes
    // (null otherwise); and whether either is bound to a texture stage (its
    // changes then move Surface::DrawInputChanges).
    Surface* targetWritten = nullptr;
    Surface* depthWritten = nullptr;
    bool writesSampled = false;
    // The change counter a draw moves besides the target's: depthWritten's,
    // or noDepthChanges when there is none (one addition a draw, no test).
    uint64_t* depthChanges = &noDepthChanges;
    uint64_t noDepthChanges = 0;
    // The vertex-buffer range an indexed draw under this description last
    // found drawable (one of our buffers, neither locked nor of another
    // format, the range within it), and where its vertices are. Locking or
    // releasing a buffer moves DrawInputChanges, and a buffer's format and
    // size are fixed, so a draw of the same range while the description
    // holds needs none of those tests. (Null: none yet.) Only a range whose
    // count can be a short index list's limit (1 to 0xffff) is kept, with
    // count - 1 in each of four 16-bit words (for raster::FewIndicesBelowWords).
    const IDirect3DVertexBuffer7* checkedBuffer = nullptr;
    DWORD checkedStart = 0, checkedCount = 0;
    const uint8_t* checkedVertices = nullptr;
    uint64_t checkedBelow = 0;

    // Whether the description in call still holds for the device's state.
    bool StillDescribed() const { return seenDrawInputChanges == Surface::DrawInputChanges(); }
    // The first draw under a description was drawn: the description holds.
    void Hold() { seenDrawInputChanges = describedAt; }

    // Describes the target, the Z-buffer and the textures into call (and the
    // states, when their serial moved), under a new state mark.
    void Describe(Surface* target, Surface* zbuffer, raster::TargetFormat tf) {
        // The copies described last were used by every draw since: they
        // count as used now, before Decoded looks for the oldest one.
        for (Texture* slot : seenSlots)
            if (slot != nullptr)
                slot->lastUse = ++uses;
        if (stateSerial != device.DrawStateSerial())
            ReadStates();
        call.target.bits = target->Bits();
        call.target.pitch = target->Pitch();
        call.target.width = target->Width();
        call.target.height = target->Height();
        call.target.format = tf;
        call.depth = raster::DepthBuffer{};
        if (zbuffer != nullptr) {
            const PixelFormatInfo& zf = zbuffer->Format();
            call.depth.bits = zbuffer->Bits();
            call.depth.pitch = zbuffer->Pitch();
            call.depth.width = zbuffer->Width();
            call.depth.height = zbuffer->Height();
            call.depth.bytesPerPixel = zf.bytesPerPixel;
            call.depth.zMask = zf.zMask;
        }
        // Decoded decodes a texture again when its surface changed.
        for (DWORD k = 0; k < raster::kStages; ++k)
            call.textures[k] = Decoded(device.Texture(k), seenSlots[k]);
        // (It holds once the rasteriser has drawn under it, see Hold.)
        seenDrawInputChanges = ~uint64_t(0);
        describedAt = Surface::DrawInputChanges();
        targetWritten = target;
        depthWritten = zbuffer != nullptr && call.states.zEnable && call.states.zWriteEnable
                           ? zbuffer
                           : nullptr;
        depthChanges = depthWritten != nullptr ? &depthWritten->ChangeCounter() : &noDepthChanges;
        // (A surface bound later moves DrawInputChanges, and so describes
        // this again.)
        writesSampled = target->Sampled() || (depthWritten != nullptr && depthWritten->Sampled());
        // The drawing calls check the primitive, the arrays and every index
        // before they draw.
        call.rangesChecked = true;
        call.stateMark = ++lastMark;
        checkedBuffer = nullptr;
    }

    // Reads the device's render states, stage states and viewport into `call`.
    void ReadStates() {
        const D3DVIEWPORT7& vp = device.Viewport();
        call.viewport.x = vp.dwX;
        call.viewport.y = vp.dwY;
        call.viewport.width = vp.dwWidth;
        call.viewport.height = vp.dwHeight;

        auto rsv = [&](DWORD s) { return device.RenderState(s); };
        raster::RenderStates& rs = call.states;
        rs.zEnable = rsv(D3DRENDERSTATE_ZENABLE);
        rs.zWriteEnable = rsv(D3DRENDERSTATE_ZWRITEENABLE);
        rs.zFunc = rsv(D3DRENDERSTATE_ZFUNC);
        rs.cullMode = rsv(D3DRENDERSTATE_CULLMODE);
        rs.shadeMode = rsv(D3DRENDERSTATE_SHADEMODE);
        rs.alphaBlendEnable = rsv(D3DRENDERSTATE_ALPHABLENDENABLE);
        rs.srcBlend = rsv(D3DRENDERSTATE_SRCBLEND);
        rs.destBlend = rsv(D3DRENDERSTATE_DESTBLEND);
        rs.alphaTestEnable = rsv(D3DRENDERSTATE_ALPHATESTENABLE);
        rs.alphaRef = rsv(D3DRENDERSTATE_ALPHAREF);
        rs.alphaFunc = rsv(D3DRENDERSTATE_ALPHAFUNC);
        rs.specularEnable = rsv(D3DRENDERSTATE_SPECULARENABLE);
        rs.ditherEnable = rsv(D3DRENDERSTATE_DITHERENABLE);
        rs.texturePerspective = rsv(D3DRENDERSTATE_TEXTUREPERSPECTIVE);
        rs.fogEnable = rsv(D3DRENDERSTATE_FOGENABLE);
        rs.textureFactor = rsv(D3DRENDERSTATE_TEXTUREFACTOR);
        for (DWORD k = 0; k < raster::kStages; ++k) {
            raster::StageStates& st = call.stages[k];
            st.colorOp = device.StageState(k, D3DTSS_COLOROP);
            st.colorArg1 = device.StageState(k, D3DTSS_COLORARG1);
            st.colorArg2 = device.StageState(k, D3DTSS_COLORARG2);
            st.alphaOp = device.StageState(k, D3DTSS_ALPHAOP);
            st.alphaArg1 = device.StageState(k, D3DTSS_ALPHAARG1);
            st.alphaArg2 = device.StageState(k, D3DTSS_ALPHAARG2);
            st.texCoordIndex = device.StageState(k, D3DTSS_TEXCOORDINDEX);
            st.addressU = device.StageState(k, D3DTSS_ADDRESSU);
            st.addressV = device.StageState(k, D3DTSS_ADDRESSV);
            st.magFilter = device.StageState(k, D3DTSS_MAGFILTER);
            st.minFilter = device.StageState(k, D3DTSS_MINFILTER);
        }
        stateSerial = device.DrawStateSerial();
    }

    // The decoded copy of a texture surface, decoded again when the surface
    // changed (its change counter moved, or it is another surface or memory
    // at the same place). Null when the surface cannot be sampled.
    // `used` is the cached copy's slot (null when there is none).
    const raster::TextureImage* Decoded(Surface* s, Texture*& used) {
        used = nullptr;
        raster::TexelFormat fmt;
        if (s == nullptr || s->Lost() || s->Bits() == nullptr ||
            !TexelFormatOf(s->Format().id, fmt))
            return nullptr;
        Texture* slot = nullptr;
        for (auto& t : textures)
            if (t->surface == s && t->serial == s->Serial() && t->bits == s->Bits() &&
                t->width == s->Width() && t->height == s->Height() && t->format == s->Format().id) {
                slot = t.get();
                break;
            }
        if (slot == nullptr) {
            // A copy is about to be replaced: queued draws may still use it.
            rasteriser->Flush();
            if (textures.size() < kCachedTextures) {
                textures.push_back(std::make_unique<Texture>());
                slot = textures.back().get();
            } else {
                slot = std::min_element(
                           textures.begin(), textures.end(),
                           [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; })
                           ->get();
            }
            *slot = Texture{};
            slot->surface = s;
            slot->serial = s->Serial();
            slot->bits = s->Bits();
            slot->width = s->Width();
            slot->height = s->Height();
            slot->format = s->Format().id;
        }
        slot->lastUse = ++uses;
        used = slot;
        if (slot->cache.Stale(s->ChangeCount())) {
            rasteriser->Flush();   // queued draws may still sample the old copy
            FinishDrawingInto(*s); // and another device may be drawing into it
        }
        raster::TextureSource src;
        src.bits = s->Bits();
        src.pitch = s->Pitch();
        src.width = s->Width();
        src.height = s->Height();
        src.format = fmt;
        return slot->cache.Get(src, s->ChangeCount());
    }
};

HRESULT ResultOf(raster::DrawResult r) {
    switch (r) {
    case raster::DrawResult::Ok:
        return D3D_OK;
    case raster::DrawResult::InvalidPrimitive:
        return D3DERR_INVALIDPRIMITIVETYPE;
    case raster::DrawResult::InvalidTarget:
        return DDERR_INVALIDPIXELFORMAT;
    case raster::DrawResult::OutOfRange:
        return DDERR_INVALIDPARAMS;
    }
    return DDERR_GENERIC;
}

// Vertices or indices at an address their type cannot be read from are
// copied to memory that can.
template <class U>
[[gnu::noinline]] const U* AlignedCopy(const void* p, size_t count, std::vector<U>& copy) {
    copy.resize(count);
    std::memcpy(copy.data(), p, count * sizeof(U));
    return copy.data();
}
template <class T, class U> const U* Aligned(const void* p, size_t count, std::vector<U>& copy) {
    if (reinterpret_cast<uintptr_t>(p) % alignof(T) == 0) [[likely]]
        return static_cast<const U*>(p);
    return AlignedCopy(p, count, copy);
}

// Makes the device's rasteriser data on its first draw, and describes the
// device's state into its draw call (see DeviceRaster::Describe). Kept out
// of RasterDraw, which runs it only when something changed.
[[gnu::noinline]] HRESULT DescribeAgain(Device& device) {
    const machine::DeviceDesc& desc = device.Desc();
    std::unique_ptr<RasterData>& data = device.Raster();
    if (!data) {
        auto r = std::make_unique<DeviceRaster>(device);
        r->rasteriser = desc.rasteriser == machine::Rasteriser::Reference
                            ? raster::CreateReferenceRasteriser()
                            : raster::CreateFastRasteriser(ThreadsFor(desc));
        data = std::move(r);
    }
    Surface* target = device.Target();
    raster::TargetFormat tf;
    if (!TargetFormatOf(target->Format().id, tf))
        return DDERR_INVALIDPIXELFORMAT;
    static_cast<DeviceRaster&>(*data).Describe(target, device.ZBuffer(), tf);
    return D3D_OK;
}

// The drawing calls go on into RasterDraw (inlined) once their own checks
// pass, and RasterDraw jumps to the work most draws do not need (describing
// the state again, a long index list, realigning): a common draw then makes
// no call but the one to the rasteriser.

// Draws under the description in dr.call; vertices and indices are where
// their types can be read from (a list call when not indexed). The caller
// has checked the scene, the surfaces, the format, the primitive and the
// ranges. `fresh`: the description was just made (the rasteriser draws it
// with Draw, and it holds once drawn); otherwise it holds, and the
// rasteriser draws by DrawAgain.
template <bool indexed, bool fresh>
[[gnu::always_inline]] inline HRESULT DrawAligned(DeviceRaster& dr, D3DPRIMITIVETYPE type,
                                                  const raster::Vertex* vertices, DWORD vertexCount,
                                                  const uint16_t* indices, DWORD indexCount) {
    raster::DrawCall& call = dr.call;
    call.primitive = static_cast<raster::Primitive>(type);
    call.vertices = vertices;
    call.vertexCount = vertexCount;
    call.indices = indexed ? indices : nullptr;
    call.indexCount = indexed ? indexCount : 0;
    const raster::DrawResult r = fresh ? dr.rasteriser->Draw(call) : dr.rasteriser->DrawAgain(call);
    // (A refused first draw leaves the description not holding: the next
    // draw describes the state again and is refused the same way.)
    if (r != raster::DrawResult::Ok) [[unlikely]]
        return ResultOf(r);
    if (fresh)
        dr.Hold();
    dr.targetWritten->CountChange();
    ++*dr.depthChanges; // the Z-buffer's, when it is written
    if (dr.writesSampled) [[unlikely]]
        Surface::CountDrawInputChange();
    return D3D_OK;
}

// DrawAligned of vertices or indices at an address their type cannot be
// read from: copied first to memory that can.
template <bool indexed, bool fresh>
[[gnu::noinline]] HRESULT DrawRealigned(DeviceRaster& dr, D3DPRIMITIVETYPE type,
                                        const void* vertices, DWORD vertexCount,
                                        const WORD* indices, DWORD indexCount) {
    const raster::Vertex* v = Aligned<float, raster::Vertex>(vertices, vertexCount, dr.vertexCopy);
    const uint16_t* i =
        indexed ? Aligned<uint16_t, uint16_t>(indices, indexCount, dr.indexCopy) : nullptr;
    return DrawAligned<indexed, fresh>(dr, type, v, vertexCount, i, indexCount);
}

// `buffered`: the vertices are in one of our vertex buffers, whose memory
// is aligned to 64 bytes and holds records of 32 bytes, so they are where
// they can be read from. `fresh`: see DrawAligned.
template <bool indexed, bool buffered, bool fresh = false>
[[gnu::always_inline]] inline HRESULT DrawDescribed(DeviceRaster& dr, D3DPRIMITIVETYPE type,
                                                    const void* vertices, DWORD vertexCount,
                                                    const WORD* indices, DWORD indexCount) {
    if (indexed && indexCount == 0)
        return D3D_OK; // nothing to draw
    if ((!buffered && reinterpret_cast<uintptr_t>(vertices) % alignof(float) != 0) ||
        (indexed && reinterpret_cast<uintptr_t>(indices) % alignof(uint16_t) != 0)) [[unlikely]]
        return DrawRealigned<indexed, fresh>(dr, type, vertices, vertexCount, indices, indexCount);
    return DrawAligned<indexed, fresh>(dr, type, static_cast<const raster::Vertex*>(vertices),
                                       vertexCount, indices, indexCount);
}

// DrawDescribed when the device's state is to be described first.
template <bool indexed, bool buffered>
[[gnu::noinline]] HRESULT DescribeAndDraw(Device& device, D3DPRIMITIVETYPE type,
                                          const void* vertices, DWORD vertexCount,
                                          const WORD* indices, DWORD indexCount) {
    // (The null device never makes its rasteriser data.)
    if (device.Desc().kind == machine::DeviceKind::Null)
        return D3D_OK; // the null device draws nothing
    if (HRESULT hr = DescribeAgain(device))
        return hr;
    return DrawDescribed<indexed, buffered, true>(static_cast<DeviceRaster&>(*device.Raster()),
                                                  type, vertices, vertexCount, indices, indexCount);
}

// The device's rasteriser data when its description still holds, else
// null. A description is made only by a draw that found the device in a
// scene with neither its target nor its Z-buffer lost or locked, and ending
// the scene, a lock and a loss each move Surface::DrawInputChanges: while
// the description holds, so does all of that, and a drawing call that finds
// it need not test them (DrawStateFine).
[[gnu::always_inline]] inline DeviceRaster* StillDescribedRaster(Device& device) {
    RasterData* data = device.Raster().get();
    if (data != nullptr && static_cast<DeviceRaster*>(data)->StillDescribed()) [[likely]]
        return static_cast<DeviceRaster*>(data);
    return nullptr;
}

// Describes the device's state to its rasteriser when it changed, and draws.
// `described`: the caller found the description holding (dr, from
// StillDescribedRaster); otherwise dr is not used.
template <bool indexed, bool buffered, bool described = false>
[[gnu::always_inline]] inline HRESULT
DrawChecked(Device& device, DeviceRaster* dr, D3DPRIMITIVETYPE type, const void* vertices,
            DWORD vertexCount, const WORD* indices, DWORD indexCount) {
    if (described)
        return DrawDescribed<indexed, buffered>(*dr, type, vertices, vertexCount, indices,
                                                indexCount);
    // Most draws keep the description of the one before.
    dr = StillDescribedRaster(device);
    if (dr == nullptr) [[unlikely]]
        return DescribeAndDraw<indexed, buffered>(device, type, vertices, vertexCount, indices,
                                                  indexCount);
    return DrawDescribed<indexed, buffered>(*dr, type, vertices, vertexCount, indices, indexCount);
}

// RasterDraw of an index list other than a short one.
template <bool buffered>
[[gnu::noinline]] HRESULT DrawLongIndexList(Device& device, D3DPRIMITIVETYPE type,
                                            const void* vertices, DWORD vertexCount,
                                            const WORD* indices, DWORD indexCount) {
    if (indexCount > 0 && indices == nullptr)
        return DDERR_INVALIDPARAMS;
    if (!raster::IndicesBelowAny(indices, indexCount, vertexCount))
        return DDERR_INVALIDPARAMS;
    return DrawChecked<true, buffered>(device, nullptr, type, vertices, vertexCount, indices,
                                       indexCount);
}

// Checks the indices of an indexed call (every one must name one of the
// vertexCount vertices; they may lie at an odd address), then describes the
// device's state when it changed, and draws. The caller has checked the
// scene, the surfaces, the format, the primitive and the vertex range
// (`buffered`: see DrawDescribed; `described`, dr: see DrawChecked).
template <bool indexed, bool buffered, bool described = false>
[[gnu::always_inline]] inline HRESULT
RasterDraw(Device& device, DeviceRaster* dr, D3DPRIMITIVETYPE type, const void* vertices,
           DWORD vertexCount, const WORD* indices, DWORD indexCount) {
    if (indexed) {
        // A short list has indices, so it needs only the test for none;
        // DrawLongIndexList tests a longer or empty one.
        if (!raster::FewIndices(indexCount, vertexCount)) [[unlikely]]
            return DrawLongIndexList<buffered>(device, type, vertices, vertexCount, indices,
                                               indexCount);
        if (indices == nullptr || !raster::FewIndicesBelow(indices, indexCount, vertexCount))
            return DDERR_INVALIDPARAMS;
    }
    return DrawChecked<indexed, buffered, described>(device, dr, type, vertices, vertexCount,
                                                     indices, indexCount);
}

// The checks of the vertex-buffer calls once the buffer is known to be one
// of ours, then RasterDraw (`described`, dr: see DrawChecked).
template <bool indexed, bool described = false>
[[gnu::always_inline]] inline HRESULT
DrawFromBuffer(Device& device, DeviceRaster* dr, D3DPRIMITIVETYPE type, VertexBuffer* vb,
               DWORD start, DWORD count, const WORD* indices, DWORD indexCount) {
    // Usually neither locked nor of another format: one test for both.
    if (vb->LockedOrNotDrawn()) [[unlikely]] {
        if (vb->Locked())
            return D3DERR_VERTEXBUFFERLOCKED;
        if (vb->Fvf() != kDrawnFvf)
            return D3DERR_INVALIDVERTEXFORMAT;
    }
    if (static_cast<uint64_t>(start) + count > vb->VertexCount())
        return DDERR_INVALIDPARAMS;
    // Indices count from the start vertex and must stay within the range.
    // The buffer's records are those of the drawn format (its stride).
    const uint8_t* const vertices =
        vb->Data() + static_cast<size_t>(start) * sizeof(raster::Vertex);
    if (described && indexed && count - 1 < 0xffff) {
        // The next draws of the range skip these tests (see checkedBuffer).
        dr->checkedBuffer = vb;
        dr->checkedStart = start;
        dr->checkedCount = count;
        dr->checkedVertices = vertices;
        dr->checkedBelow = uint64_t(count - 1) * 0x0001000100010001u;
    }
    return RasterDraw<indexed, true, described>(device, dr, type, vertices, count, indices,
                                                indexCount);
}

// DrawFromBuffer of a buffer that SurelyVertexBuffer does not recognise.
template <bool indexed>
[[gnu::noinline]] HRESULT DrawFromOtherBuffer(Device& device, D3DPRIMITIVETYPE type,
                                              IDirect3DVertexBuffer7* p, DWORD start, DWORD count,
                                              const WORD* indices, DWORD indexCount) {
    if (!IsVertexBuffer(p))
        return DDERR_INVALIDOBJECT;
    return DrawFromBuffer<indexed>(device, nullptr, type, static_cast<VertexBuffer*>(p), start,
                                   count, indices, indexCount);
}

} // namespace

void FinishDrawing(Device& device) {
    if (device.Raster())
        static_cast<DeviceRaster&>(*device.Raster()).rasteriser->Flush();
}

void ClearThroughRaster(Device& device, const raster::ClearCall& c) {
    if (device.Raster())
        static_cast<DeviceRaster&>(*device.Raster()).rasteriser->Clear(c);
    else
        raster::FillClearRows(c, c.y0, c.y1);
}

void FinishDrawingInto(const Surface& s) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (DeviceRaster* r : Registry())
        if (DrawsInto(r->device, s))
            r->rasteriser->Flush();
}

// (Inline: each drawing call starts with it, DrawIndexedPrimitiveVB when
// the description does not hold.)
[[gnu::always_inline]] inline bool Device::DrawStateFine() const {
    // Usually neither surface is lost or locked: one test for the four.
    return inScene_ && (int(target_->LostOrLocked()) | int(zbufferOrTarget_->LostOrLocked())) == 0;
}

[[gnu::noinline]] HRESULT Device::DrawStateError() const {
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
    if (!DrawStateFine()) [[unlikely]]
        return DrawStateError();
    if (HRESULT hr = CheckPrimitive(type))
        return hr;
    if (fvf != kDrawnFvf)
        return D3DERR_INVALIDVERTEXFORMAT;
    if (count > 0 && vertices == nullptr)
        return DDERR_INVALIDPARAMS;
    return RasterDraw<false, false>(*this, nullptr, type, vertices, count, nullptr, 0);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices,
                                     DWORD vertexCount, LPWORD indices, DWORD indexCount, DWORD) {
    if (!DrawStateFine()) [[unlikely]]
        return DrawStateError();
    if (HRESULT hr = CheckPrimitive(type))
        return hr;
    if (fvf != kDrawnFvf)
        return D3DERR_INVALIDVERTEXFORMAT;
    if (vertexCount > 0 && vertices == nullptr)
        return DDERR_INVALIDPARAMS;
    return RasterDraw<true, false>(*this, nullptr, type, vertices, vertexCount, indices,
                                   indexCount);
}

HRESULT Device::DrawPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 vbInterface,
                                DWORD start, DWORD count, DWORD) {
    if (!DrawStateFine()) [[unlikely]]
        return DrawStateError();
    if (HRESULT hr = CheckPrimitive(type))
        return hr;
    if (vbInterface == nullptr)
        return DDERR_INVALIDPARAMS;
    if (!SurelyVertexBuffer(vbInterface)) [[unlikely]]
        return DrawFromOtherBuffer<false>(*this, type, vbInterface, start, count, nullptr, 0);
    return DrawFromBuffer<false>(*this, nullptr, type, static_cast<VertexBuffer*>(vbInterface),
                                 start, count, nullptr, 0);
}

namespace {

// DrawIndexedPrimitiveVB once the device's state is known to be fine for a
// draw, past the primitive's check (`described`, dr: see DrawChecked).
template <bool described>
[[gnu::always_inline]] inline HRESULT
IndexedFromBuffer(Device& device, DeviceRaster* dr, D3DPRIMITIVETYPE type,
                  IDirect3DVertexBuffer7* vbInterface, DWORD start, DWORD count,
                  const WORD* indices, DWORD indexCount) {
    if (vbInterface == nullptr)
        return DDERR_INVALIDPARAMS;
    if (!SurelyVertexBuffer(vbInterface)) [[unlikely]]
        return DrawFromOtherBuffer<true>(device, type, vbInterface, start, count, indices,
                                         indexCount);
    return DrawFromBuffer<true, described>(device, dr, type,
                                           static_cast<VertexBuffer*>(vbInterface), start, count,
                                           indices, indexCount);
}

// DrawIndexedPrimitiveVB when the description holds but the call is not a
// short, aligned list within the range checked last (the first strip of a
// mesh, say), or is refused: every check, one after the other. (It takes
// the arguments as DrawIndexedPrimitiveVB has them, so that the jump to it
// moves none.)
[[gnu::noinline]] HRESULT IndexedOtherwise(Device& device, D3DPRIMITIVETYPE type,
                                           IDirect3DVertexBuffer7* vbInterface, DWORD start,
                                           DWORD count, const WORD* indices, DWORD indexCount) {
    if (HRESULT hr = CheckPrimitive(type))
        return hr;
    return IndexedFromBuffer<true>(device, StillDescribedRaster(device), type, vbInterface, start,
                                   count, indices, indexCount);
}

// IndexedFromBuffer when the description does not hold.
[[gnu::noinline]] HRESULT IndexedFromBufferToDescribe(Device& device, D3DPRIMITIVETYPE type,
                                                      IDirect3DVertexBuffer7* vbInterface,
                                                      DWORD start, DWORD count, const WORD* indices,
                                                      DWORD indexCount) {
    if (HRESULT hr = CheckPrimitive(type))
        return hr;
    return IndexedFromBuffer<false>(device, nullptr, type, vbInterface, start, count, indices,
                                    indexCount);
}

} // namespace

HRESULT Device::DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 vbInterface,
                                       DWORD start, DWORD count, LPWORD indices, DWORD indexCount,
                                       DWORD) {
    // The strips of a frame: the description holds, and with it the scene
    // and the surfaces (see StillDescribedRaster).
    if (DeviceRaster* dr = StillDescribedRaster(*this)) [[likely]] {
        // The strips of a mesh: triangles (CheckPrimitive's first test), the
        // range the draw before checked, and a short list of indices (4 to
        // 8, RasterDraw's test) at an even address, each below the range's
        // count (with the limit's words made when the range was checked).
        if (DWORD(type) - DWORD(D3DPT_TRIANGLELIST) < 3 && vbInterface == dr->checkedBuffer &&
            start == dr->checkedStart && count == dr->checkedCount && indexCount - 4 < 5 &&
            indices != nullptr && reinterpret_cast<uintptr_t>(indices) % alignof(uint16_t) == 0 &&
            raster::FewIndicesBelowWords(indices, indexCount,
                                         _mm_cvtsi64_si128(int64_t(dr->checkedBelow)))) [[likely]]
            return DrawAligned<true, false>(
                *dr, type,
                static_cast<const raster::Vertex*>(static_cast<const void*>(dr->checkedVertices)),
                count, indices, indexCount);
        return IndexedOtherwise(*this, type, vbInterface, start, count, indices, indexCount);
    }
    if (!DrawStateFine()) [[unlikely]]
        return DrawStateError();
    return IndexedFromBufferToDescribe(*this, type, vbInterface, start, count, indices, indexCount);
}

} // namespace ddraw_internal

namespace ddraw {

void FinishDeviceDrawing(IDirect3DDevice7* device) {
    if (auto* d = dynamic_cast<ddraw_internal::Device*>(device))
        ddraw_internal::FinishDrawing(*d);
}

} // namespace ddraw
