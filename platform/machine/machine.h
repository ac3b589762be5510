// The machine the platform layer pretends to be: desktop, display drivers with
// their display modes, 3D devices, Z-buffer and texture formats, video memory,
// message-box answers and injected faults. Everything the drawing interfaces
// answer about "the hardware" comes from here, so that any hardware situation
// can be reproduced by a test or a user on this machine.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace machine {

// A pixel format as a device reports it (texture formats). Values follow the
// DDPIXELFORMAT fields of the same names.
struct PixelFormatDesc {
    uint32_t flags = 0;    // DDPF_ bits (DDPF_RGB, DDPF_ALPHAPIXELS, ...)
    uint32_t bitCount = 0; // dwRGBBitCount
    uint32_t rMask = 0, gMask = 0, bMask = 0, aMask = 0;
};

// A Z-buffer format (DDPIXELFORMAT with DDPF_ZBUFFER, maybe DDPF_STENCILBUFFER).
struct ZFormatDesc {
    uint32_t flags = 0;       // DDPF_ZBUFFER, | DDPF_STENCILBUFFER when it has stencil bits
    uint32_t zBufferBits = 0; // dwZBufferBitDepth: total bits per pixel (Z + stencil)
    uint32_t stencilBits = 0; // dwStencilBitDepth
    uint32_t zMask = 0;       // dwZBitMask
    uint32_t stencilMask = 0; // dwStencilBitMask
};

enum class DeviceKind { RGB, HAL, TnLHAL, Reference, Null };

// Which rasteriser draws for a device: the fast one users run, or the plain
// reference one that the tests trust.
enum class Rasteriser { Fast, Reference };

struct DeviceDesc {
    std::string name;
    std::string description;
    DeviceKind kind = DeviceKind::HAL;
    Rasteriser rasteriser = Rasteriser::Fast;
    // Threads the fast rasteriser draws with: 1 or 2; 0 (the default) for
    // two on a machine with two processors or more, falling back to one
    // while the second finds no processor free.
    uint32_t rasterThreads = 0;
    uint32_t renderDepths = 0; // DDBD_ flags of the render-target depths it draws into
    uint32_t zDepths = 0;      // DDBD_ flags of the Z-buffer depths it uses
    uint32_t devCaps = 0;      // D3DDEVCAPS_ bits (as reported in dwDevCaps)
    std::vector<ZFormatDesc> zFormats;
    std::vector<PixelFormatDesc> textureFormats;
};

struct ModeDesc {
    uint32_t width = 0, height = 0, bitsPerPixel = 0;
};

struct DriverDesc {
    bool primary = true; // enumerated with a null GUID
    GUID guid{};         // the driver's GUID when not primary
    std::string name;    // lpDriverName
    std::string description;
    uint32_t caps = 0;  // DDCAPS dwCaps
    uint32_t caps2 = 0; // DDCAPS dwCaps2 (DDCAPS2_CANRENDERWINDOWED, DDCAPS2_FLIPNOVSYNC, ...)
    uint32_t videoMemory = 0;    // bytes available to video-memory surfaces
    bool separateZPool = false;  // Z-buffers come from their own pool
    uint32_t zPoolMemory = 0;    // bytes of that pool
    bool failCreate = false;     // DirectDrawCreateEx fails for this driver
    std::vector<ModeDesc> modes; // offered in this order by EnumDisplayModes
    std::vector<DeviceDesc> devices;
};

// An injected fault: the named operation returns `result` on every call
// (call == 0) or on its n-th call only (call == n, counting from 1).
struct FaultDesc {
    std::string operation; // e.g. "CreateSurface:zbuffer", "SetDisplayMode", "IsLost:primary"
    int call = 0;
    HRESULT result = 0;
    int seen = 0; // calls counted so far
};

struct Machine {
    uint32_t desktopWidth = 1024, desktopHeight = 768, desktopDepth = 32;
    uint32_t osMajor = 5, osMinor = 1, osBuild = 2600, osPlatform = 2; // VER_PLATFORM_WIN32_NT
    uint32_t servicePack = 0x0300; // CSDVersion value in the registry
    std::vector<DriverDesc> drivers;
    std::vector<std::string> msgboxAnswers; // "ok", "cancel", "yes", "no", ...
    std::vector<FaultDesc> faults;
    std::string source; // file the description came from, empty for the built-in one
};

// The machine in force. Built on first use: from VELDRANE_MACHINE when set,
// else the built-in default.
Machine& Current();
// Replaces the machine in force (tests use this to describe a situation).
void Set(const Machine& m);
// The built-in default machine.
Machine BuiltIn();

// Returns the result injected for this call of `operation`, or 0 (DD_OK) when
// no fault applies. Each call counts, so "the n-th call" is exact.
HRESULT InjectedFault(const char* operation);

// Called by the drawing layer each time a frame is presented (Flip, or a Blt
// to the primary surface): counts presented frames and tells the listener.
void OnFramePresented();
// Frames presented since start.
uint64_t PresentedFrames();
// Zeroes the presented-frame count (a new run starts from frame 0).
void ResetPresentedFrames();

// Who hears of what happens to the machine: the window system, which steps its
// clock and delivers the key presses scheduled for each presented frame, and
// starts the message-box answers again when another machine is set. One
// listener; its functions may be null.
struct Listener {
    void (*framePresented)(uint64_t presentedFrames) = nullptr;
    void (*machineChanged)() = nullptr;
};
void SetListener(const Listener& listener);

} // namespace machine
