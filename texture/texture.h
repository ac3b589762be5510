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
