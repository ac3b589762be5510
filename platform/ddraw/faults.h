// Names of the operations whose result a machine description can force
// (machine::InjectedFault). Every guarded call asks first, with the name below,
// and returns the injected result instead of doing its work when one applies:
//
//   "DirectDrawEnumerateEx"     DirectDrawEnumerateExA
//   "DirectDrawCreateEx"        DirectDrawCreateEx
//   "QueryInterface:IDirect3D7" IDirectDraw7::QueryInterface(IID_IDirect3D7)
//   "GetAvailableVidMem"        IDirectDraw7::GetAvailableVidMem
//   "EnumDisplayModes"          IDirectDraw7::EnumDisplayModes
//   "SetCooperativeLevel"       IDirectDraw7::SetCooperativeLevel
//   "SetDisplayMode"            IDirectDraw7::SetDisplayMode
//   "CreateClipper"             IDirectDraw7::CreateClipper
//   "SetHWnd"                   IDirectDrawClipper::SetHWnd
//   "CreateSurface:<kind>"      IDirectDraw7::CreateSurface of a surface of that kind
//   "IsLost:<kind>"             IDirectDrawSurface7::IsLost; an injected
//                               DDERR_SURFACELOST really loses the surface (its
//                               whole flipping chain for a chain member) until
//                               Restore
//   "Restore:<kind>"            IDirectDrawSurface7::Restore
//   "GetSurfaceDesc"            IDirectDrawSurface7::GetSurfaceDesc
//   "GetAttachedSurface"        IDirectDrawSurface7::GetAttachedSurface
//   "AddAttachedSurface"        IDirectDrawSurface7::AddAttachedSurface
//   "Lock"                      IDirectDrawSurface7::Lock
//   "Blt"                       IDirectDrawSurface7::Blt
//   "Flip"                      IDirectDrawSurface7::Flip
//   "FlipToGDISurface"          IDirectDraw7::FlipToGDISurface
//   "TestCooperativeLevel"      IDirectDraw7::TestCooperativeLevel
//   "EnumDevices"               IDirect3D7::EnumDevices
//   "EnumZBufferFormats"        IDirect3D7::EnumZBufferFormats
//   "CreateDevice"              IDirect3D7::CreateDevice
//   "SetViewport"               IDirect3DDevice7::SetViewport
//   "Clear"                     IDirect3DDevice7::Clear
//
// <kind> is one of "primary" (the primary surface, with its flipping chain),
// "backbuffer" (a back buffer of a flipping chain, or an off-screen plain
// surface created for 3D rendering, the window-mode back buffer), "zbuffer",
// "texture" and "offscreen" (any other surface).
#pragma once

namespace ddraw_internal {

enum class SurfaceKind : unsigned char { Primary, BackBuffer, ZBuffer, Texture, Offscreen };

inline const char* KindName(SurfaceKind k) {
    switch (k) {
    case SurfaceKind::Primary:
        return "primary";
    case SurfaceKind::BackBuffer:
        return "backbuffer";
    case SurfaceKind::ZBuffer:
        return "zbuffer";
    case SurfaceKind::Texture:
        return "texture";
    case SurfaceKind::Offscreen:
        return "offscreen";
    }
    return "offscreen";
}

// Fault names with the kind appended, as string literals so that asking costs
// no allocation on the frame path.
inline const char* IsLostFaultName(SurfaceKind k) {
    switch (k) {
    case SurfaceKind::Primary:
        return "IsLost:primary";
    case SurfaceKind::BackBuffer:
        return "IsLost:backbuffer";
    case SurfaceKind::ZBuffer:
        return "IsLost:zbuffer";
    case SurfaceKind::Texture:
        return "IsLost:texture";
    case SurfaceKind::Offscreen:
        return "IsLost:offscreen";
    }
    return "IsLost:offscreen";
}

inline const char* RestoreFaultName(SurfaceKind k) {
    switch (k) {
    case SurfaceKind::Primary:
        return "Restore:primary";
    case SurfaceKind::BackBuffer:
        return "Restore:backbuffer";
    case SurfaceKind::ZBuffer:
        return "Restore:zbuffer";
    case SurfaceKind::Texture:
        return "Restore:texture";
    case SurfaceKind::Offscreen:
        return "Restore:offscreen";
    }
    return "Restore:offscreen";
}

inline const char* CreateFaultName(SurfaceKind k) {
    switch (k) {
    case SurfaceKind::Primary:
        return "CreateSurface:primary";
    case SurfaceKind::BackBuffer:
        return "CreateSurface:backbuffer";
    case SurfaceKind::ZBuffer:
        return "CreateSurface:zbuffer";
    case SurfaceKind::Texture:
        return "CreateSurface:texture";
    case SurfaceKind::Offscreen:
        return "CreateSurface:offscreen";
    }
    return "CreateSurface:offscreen";
}

} // namespace ddraw_internal
