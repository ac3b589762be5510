// The contract between the Corvane shell and the application it runs: the six
// callbacks the application provides and the shell calls, and the call through
// which the application configures the shell. The application links with the
// shell; the shell's lower layers (display) call the view callbacks.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>

struct IDirectDraw7;
struct IDirect3D7;
struct IDirect3DDevice7;

// Provided by the application, called by the shell.
void SetupApplication(HINSTANCE instance, HWND window, char* commandLine);
void ExitApplication();
LRESULT AppWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL InitView(IDirectDraw7* dd, IDirect3D7* d3d, IDirect3DDevice7* device, int width, int height);
BOOL RenderScene(IDirect3DDevice7* device);
void DestroyView();

// Provided by the shell, called by the application (from SetupApplication):
// preference bits, the caption, the application's menu, accelerators and icon,
// and named values. The value is pointer-sized so that "_DefaultPausedMessage"
// can carry a text pointer on a 64-bit system; preference bits and the other
// values use its low 32 bits.
void SetShellPreferences(const char* nameOrCaption, HMENU menu, HACCEL accelerators, HICON icon,
                         uintptr_t value);
