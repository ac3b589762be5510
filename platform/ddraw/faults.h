// The operations whose result a machine description can force
// (machine::InjectedFault), with the one list of their names: every guarded
// call asks first, with its name from this table, and returns the injected
// result instead of doing its work when one applies; the machine-file reader
// accepts exactly these names.
//
// Surface operations carry the kind of surface after a colon: "primary" (the
// primary surface, with its flipping chain), "backbuffer" (a back buffer of a
// flipping chain, or an off-screen plain surface created for 3D rendering, the
// window-mode back buffer), "zbuffer", "texture" and "offscreen" (any other
// surface). An injected DDERR_SURFACELOST on "IsLost:<kind>" really loses the
// surface (its whole flipping chain for a chain member) until Restore.
#pragma once

#include <string_view>

namespace ddraw_internal {

enum class SurfaceKind : unsigned char { Primary, BackBuffer, ZBuffer, Texture, Offscreen };

constexpr int SURFACE_KIND_COUNT = 5;

enum class Fault : unsigned char {
    DirectDrawEnumerateEx,                       // DirectDrawEnumerateExA
    DirectDrawCreateEx,                          // DirectDrawCreateEx
    QueryInterfaceD3D7,                          // IDirectDraw7::QueryInterface(IID_IDirect3D7)
    GetAvailableVidMem,                          // IDirectDraw7::GetAvailableVidMem
    EnumDisplayModes,                            // IDirectDraw7::EnumDisplayModes
    SetCooperativeLevel,                         // IDirectDraw7::SetCooperativeLevel
    SetDisplayMode,                              // IDirectDraw7::SetDisplayMode
    CreateClipper,                               // IDirectDraw7::CreateClipper
    SetHWnd,                                     // IDirectDrawClipper::SetHWnd
    GetSurfaceDesc,                              // IDirectDrawSurface7::GetSurfaceDesc
    GetAttachedSurface,                          // IDirectDrawSurface7::GetAttachedSurface
    AddAttachedSurface,                          // IDirectDrawSurface7::AddAttachedSurface
    Lock,                                        // IDirectDrawSurface7::Lock
    Blt,                                         // IDirectDrawSurface7::Blt
    Flip,                                        // IDirectDrawSurface7::Flip
    FlipToGDISurface,                            // IDirectDraw7::FlipToGDISurface
    TestCooperativeLevel,                        // IDirectDraw7::TestCooperativeLevel
    EnumDevices,                                 // IDirect3D7::EnumDevices
    EnumZBufferFormats,                          // IDirect3D7::EnumZBufferFormats
    CreateDevice,                                // IDirect3D7::CreateDevice
    SetViewport,                                 // IDirect3DDevice7::SetViewport
    Clear,                                       // IDirect3DDevice7::Clear
    CreateSurface,                               // IDirectDraw7::CreateSurface, then one per kind
    IsLost = CreateSurface + SURFACE_KIND_COUNT, // IDirectDrawSurface7::IsLost, per kind
    Restore = IsLost + SURFACE_KIND_COUNT,       // IDirectDrawSurface7::Restore, per kind
    Count = Restore + SURFACE_KIND_COUNT,
};

// The names, in the order of Fault, as string literals so that asking costs no
// allocation on the frame path.
// clang-format off
inline constexpr const char* FAULT_NAMES[] = {
    "DirectDrawEnumerateEx", "DirectDrawCreateEx", "QueryInterface:IDirect3D7",
    "GetAvailableVidMem", "EnumDisplayModes", "SetCooperativeLevel", "SetDisplayMode",
    "CreateClipper", "SetHWnd", "GetSurfaceDesc", "GetAttachedSurface", "AddAttachedSurface",
    "Lock", "Blt", "Flip", "FlipToGDISurface", "TestCooperativeLevel", "EnumDevices",
    "EnumZBufferFormats", "CreateDevice", "SetViewport", "Clear",
    "CreateSurface:primary", "CreateSurface:backbuffer", "CreateSurface:zbuffer",
    "CreateSurface:texture", "CreateSurface:offscreen",
    "IsLost:primary", "IsLost:backbuffer", "IsLost:zbuffer", "IsLost:texture", "IsLost:offscreen",
    "Restore:primary", "Restore:backbuffer", "Restore:zbuffer", "Restore:texture",
    "Restore:offscreen",
};
// clang-format on
static_assert(sizeof(FAULT_NAMES) / sizeof(FAULT_NAMES[0]) == static_cast<int>(Fault::Count));
// The table keeps the enumeration's order.
static_assert(std::string_view(FAULT_NAMES[static_cast<int>(Fault::Clear)]) == "Clear" &&
              std::string_view(FAULT_NAMES[static_cast<int>(Fault::CreateSurface)]) ==
                  "CreateSurface:primary" &&
              std::string_view(FAULT_NAMES[static_cast<int>(Fault::IsLost)]) == "IsLost:primary" &&
              std::string_view(FAULT_NAMES[static_cast<int>(Fault::Restore)]) == "Restore:primary");

inline const char* FaultName(Fault fault) {
    return FAULT_NAMES[static_cast<int>(fault)];
}

// The name of a surface operation (CreateSurface, IsLost, Restore) on a kind.
inline const char* FaultName(Fault operation, SurfaceKind kind) {
    return FAULT_NAMES[static_cast<int>(operation) + static_cast<int>(kind)];
}

} // namespace ddraw_internal
