// The texture loader and the screen capture.
#pragma once

#include "platform/ddraw/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/win32/types.h"

// Loads a 24-bit bitmap (a resource of the program, else a file) into a new
// texture of the current device; the texture table keeps it.
int D3DFELoadTexture(const char* name, int translucent, IDirectDrawSurface7** out);
int D3DFEChooseTextureFormats(IDirect3DDevice7* device);
void D3DFEReleaseTextures();

// Saves the render surface as the next free ScreenNN.bmp under directory.
int D3DFEScreenCapture(const char* directory);
bool CaptureFileExists(const char* name);

// --- The loader's texture formats ----------------------------------------------
// One texture format of the current device, with the bit counts of its masks.
struct TextureFormat {
    DDPIXELFORMAT PixelFormat;
    int RedBits;
    int GreenBits;
    int BlueBits;
    int AlphaBits; // 0 for formats without DDPF_ALPHAPIXELS
};

constexpr int MAX_TEXTURE_FORMATS = 30;

// Filled by the first load after a device was created, emptied by
// D3DFEReleaseTextures. The chosen indices are -1 while none is chosen; an
// opaque index of -1 also means the table has not been filled for this device.
extern TextureFormat TextureFormats[MAX_TEXTURE_FORMATS];
extern int TextureFormatCount;
extern int OpaqueTextureFormat;
extern int TranslucentTextureFormat;
