// The Corvane shell: start-up and main loop, preferences, command line, window
// procedure, menus and accelerators. The record every part of the shell reads
// and writes (ShellState) and the contract with the application live in
// shell/contract/, which the layers below the shell include too.
#pragma once

#include "display/display.h"
#include "shell/contract/callbacks.h"
#include "shell/contract/shell_state.h"

#include <string>

// --- Preferences ------------------------------------------------------------------
// Forgets the full-screen size and depth remembered by SetShellPreferences.
void ResetRememberedScreenMode();

// --- Start-up and main loop ---------------------------------------------------
int WinMain(HINSTANCE instance, HINSTANCE previousInstance, char* commandLine, int showCommand);
// The process exit status of a run that WinMain ended with `result`: 1 when the
// run ended through a failure (WinMain then returns 0) or when the capture asked
// for with -capture was not written; otherwise 43 after the automatic stop
// (WinMain's 555, which does not fit the 8 bits of a status) and 0 after a
// normal stop. (2, a bad setting or machine file, is given before WinMain runs
// or by the settings' readers.)
int ExitStatus(int result);
void InitShellState();
BOOL CheckOSVersion(unsigned major, unsigned minor, unsigned servicePack);
int DefaultZBufferFormat(int driver, int device, BOOL withStencil);

// --- Command line ---------------------------------------------------------------
constexpr size_t COMMAND_LINE_SIZE = 512;
constexpr size_t OPTION_VALUE_SIZE = 32;
void StripShellOptions(const char* commandLine, char* applicationCommandLine);
void ApplyCommandLine(char* commandLine);
void RemoveOption(char* text, const char* option);
// Joins the program's arguments into the one command line WinMain takes,
// quoting a value (or an argument) that holds blanks or hyphens so that it
// stays one token. An argument that holds a double quote is refused (false,
// with one line for the user in `error`): its quote would pair with another
// argument's and merge the options between them.
bool JoinArguments(int count, const char* const* arguments, std::string& commandLine,
                   std::string& error);

// --- Window procedure, menus and accelerators ------------------------------------
LRESULT D3DFEWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// WM_SIZE: minimising, restoring (re-created after a display change, in full
// screen or on an 8-bit desktop) and a new client size in a window
// (re-created at it). Always TRUE; *result takes DefWindowProcA's where called.
BOOL D3DFEHandleWM_SIZE(LRESULT* result, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// WM_SIZING: keeps the proposed outer rectangle's client area within the
// window's limits and the video memory of the driver in use.
void ConstrainSizingRect(RECT* rect);
void D3DFEBuildAccelerators();

// The menu bar (shell/menus.cpp): built by D3DFEInitialiseDirect3D, its marks
// brought up to date after every change, taken down by D3DFEReleaseAll (the
// display layer reaches these through MenuHooks).
int D3DFEBuildMenus();
void D3DFEUpdateMenus();
// Takes the menu bar down without destroying the application's popups.
void D3DFEDetachMenus();
