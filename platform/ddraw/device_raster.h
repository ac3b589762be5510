// The devices' drawing, as the rest of the DirectDraw layer sees it.
#pragma once

namespace raster {
struct ClearCall;
}

namespace ddraw_internal {

class Device;
class Surface;

// Completes every draw the device has issued: afterwards its target,
// Z-buffer and textures hold the finished picture. A device whose fast
// rasteriser works on two threads (see raster::FastOptions) queues its
// draws (and clears), so this is called before anything reads, copies,
// presents or changes those surfaces: at EndScene and the device's release
// (here), and through FinishDrawingInto before Lock, Blt, Flip, Restore or
// Release of a surface, and before a Load into one.
void FinishDrawing(Device& device);

// Clears through the device's rasteriser, in order with its draws: a
// rasteriser working ahead queues the clear with them (see FinishDrawing).
// A device that has not drawn yet clears at once.
void ClearThroughRaster(Device& device, const raster::ClearCall& c);

// Completes the queued drawing of every device that draws into `s`: its
// render target or Z-buffer, or a surface of the target's flipping chain
// (a flip moves memory between them). Cheap when nothing is queued.
void FinishDrawingInto(const Surface& s);

} // namespace ddraw_internal
