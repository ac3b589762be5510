// The devices' drawing, as the rest of the DirectDraw layer sees it.
#pragma once

namespace ddraw_internal {

class Device;

// Completes every draw the device has issued: afterwards its target,
// Z-buffer and textures hold the finished picture. The devices draw each call
// before it returns, so this is cheap; a rasteriser that works ahead (see
// raster::FastOptions) needs it called before anything reads, copies,
// clears, presents or changes those surfaces: at EndScene, Clear, and before
// Lock, Blt, Flip, GetDC, Restore or Release of them.
void FinishDrawing(Device& device);

} // namespace ddraw_internal
