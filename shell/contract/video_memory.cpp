// The video-memory queries of the shell and the device kinds that draw in
// hardware.
#include "platform/ddraw/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/win32/win32.h"
#include "shell/contract/shell_state.h"

#include <cstring>

namespace {

// Answers video-memory queries and classifies device GUIDs. Both public queries go through
// QueryVideoMemory, where Figure picks which of the two amounts is asked for and returned.
enum class Figure { Free, Total };

// One GetAvailableVidMem query; failure is reported under the public
// function's name.
DWORD QueryVideoMemory(IDirectDraw7* dd, DWORD caps, Figure figure, const char* failureLine) {
    // Tested before dd is looked at, so with checks off even a null dd yields the fixed figure and
    // DirectDraw is not called.
    if (Shell.PreferenceFlags & PREF_NO_MEMORY_CHECK)
        return NO_MEMORY_CHECK_FIGURE;
    DDSCAPS2 query;
    std::memset(&query, 0, sizeof(query));
    query.dwCaps = caps;
    DWORD total = 0;
    DWORD free = 0;
    // A null dd short-circuits into the failure path. Only the wanted amount gets a pointer; the
    // other is passed as null.
    if (dd == nullptr ||
        FAILED(dd->GetAvailableVidMem(&query, figure == Figure::Total ? &total : nullptr,
                                      figure == Figure::Free ? &free : nullptr))) {
        OutputDebugStringA(failureLine);
        return 0;
    }
    return figure == Figure::Free ? free : total;
}

} // namespace

DWORD D3DFEFreeVideoMemoryInfo(IDirectDraw7* dd, DWORD caps) {
    return QueryVideoMemory(
        dd, caps, Figure::Free,
        "Corvane *WARNING* : GetAvailableVidMem() failed in D3DFEFreeVideoMemoryInfo()\n");
}

DWORD D3DFETotalVideoMemoryInfo(IDirectDraw7* dd, DWORD caps) {
    return QueryVideoMemory(
        dd, caps, Figure::Total,
        "Corvane *WARNING* : GetAvailableVidMem() failed in D3DFETotalVideoMemoryInfo()\n");
}

// Any other GUID, such as the RGB software device's, gives false.
bool IsHardwareDevice(const GUID& deviceGuid) {
    return deviceGuid == IID_IDirect3DTnLHalDevice || deviceGuid == IID_IDirect3DHALDevice;
}
