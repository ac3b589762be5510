// Presenting: the visible pixels of a primary surface go to the backend, and a
// presented frame is counted for the machine (its stepping clock and the key
// presses scheduled per frame).
#include "platform/backend/backend.h"
#include "platform/ddraw/ddraw_impl.h"
#include "platform/ddraw/surface_impl.h"
#include "platform/machine/machine.h"

namespace ddraw_internal {

void PresentVisible(Surface& visible, const RECT& area, HWND window, bool frame) {
    const PixelFormatInfo& f = visible.Format();
    if (area.right > area.left && area.bottom > area.top && !f.palettised && !f.isZ) {
        backend::Frame out;
        out.window = window;
        out.pixels = visible.Bits() + static_cast<ptrdiff_t>(area.top) * visible.Pitch() +
                     static_cast<ptrdiff_t>(area.left) * f.bytesPerPixel;
        out.pitch = visible.Pitch();
        out.width = static_cast<uint32_t>(area.right - area.left);
        out.height = static_cast<uint32_t>(area.bottom - area.top);
        out.format.bitsPerPixel = f.bytesPerPixel * 8;
        out.format.redMask = f.rMask;
        out.format.greenMask = f.gMask;
        out.format.blueMask = f.bMask;
        out.format.alphaMask = f.aMask;
        out.destination = area;
        backend::Present(out);
    }
    if (frame)
        machine::OnFramePresented();
}

} // namespace ddraw_internal
