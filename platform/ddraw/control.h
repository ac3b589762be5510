// The DirectDraw layer's seam for the program's own tools (not part of the
// interfaces it stands in for).
#pragma once

struct IDirect3DDevice7;

namespace ddraw {

// Completes every draw the device has queued, so that its target and
// Z-buffer hold the finished picture now (the frame statistics time each
// phase with its own drawing). Does nothing for a null device.
void FinishDeviceDrawing(IDirect3DDevice7* device);

} // namespace ddraw
