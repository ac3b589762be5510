// One frame: clear, recover lost surfaces, let the application draw, present,
// capture on request, count, and stop automatically after a number of frames.
#include "display/display.h"
#include "platform/win32/win32.h"
#include "shell/contract/callbacks.h"
#include "shell/contract/frame_stats.h"
#include "shell/contract/shell_state.h"
#include "texture/texture.h"

namespace {

// MeasureFrameRate's state: the counter frequency (low 32 bits; -1 until the
// first call) and the previous counter reading.
DWORD CounterFrequency = static_cast<DWORD>(-1);
LONGLONG PreviousCounter = 0;

} // namespace

// Putting the -1 back makes the next MeasureFrameRate call query the frequency and take a fresh
// starting reading, so time before the reset does not enter the rate.
void ResetFrameRateMeasure() {
    CounterFrequency = static_cast<DWORD>(-1);
    PreviousCounter = 0;
}

// Moves the rectangle by the screen position of the client area's corner, keeping its size: with
// the corner at (100, 50), {0, 0, 640, 480} becomes {100, 50, 740, 530}. The input must be in
// client coordinates of Shell.Window.
void ClientToScreenRect(RECT* rect) {
    POINT origin = {0, 0};
    ClientToScreen(Shell.Window, &origin);
    rect->left += origin.x;
    rect->right += origin.x;
    rect->top += origin.y;
    rect->bottom += origin.y;
}

void ClientRectOnScreen(RECT* rect) {
    GetClientRect(Shell.Window, rect);
    ClientToScreenRect(rect);
}

BOOL D3DFERender() {
    // FrameCount grows only at the end of a completed frame, so with a limit of 10 the call that
    // finds it at 11 shuts down. That call draws nothing, yet returns TRUE because quitting here
    // is no failure.
    if (Shell.AutoKill && Shell.FrameCount > Shell.AutoKillFrames) {
        ShellLog("Corvane AUTOKILL : %d frames elapsed, quitting application\n", Shell.FrameCount);
        Shell.AutoKillFired = 1;
        ShutdownShell();
        return TRUE;
    }

    // This mark also forgets the marks of the frame before, so a frame abandoned by one of the
    // early returns below leaves no times behind for the next.
    FrameStatsMark(FRAME_MARK_FRAME_START);
    if (Shell.PreferenceFlags & PREF_FRAME_RATE_EVERY_FRAME)
        Shell.FramesPerSecond = MeasureFrameRate();

    // The request stays pending while windowed and is cleared once the cursor has been confined.
    if (Shell.ClipCursorPending && Shell.FullScreen) {
        RECT client;
        ClientRectOnScreen(&client);
        ClipCursor(&client);
        Shell.ClipCursorPending = 0;
    }

    DWORD clearFlags = 0;
    if (Shell.Clear)
        clearFlags |= D3DCLEAR_TARGET;
    if (Shell.ZBufferSurface != nullptr && Shell.NoZClear == 0)
        clearFlags |= D3DCLEAR_ZBUFFER;

    // In a window the last frame was blitted from the back buffer to the primary surface. Spin
    // until that surface reports its blits done before the clear overwrites the picture; any other
    // status, errors included, ends the wait.
    if (Shell.Clear && !Shell.FullScreen && Shell.PrimarySurface != nullptr) {
        while (Shell.PrimarySurface->GetBltStatus(DDGBS_ISBLTDONE) == DDERR_WASSTILLDRAWING) {
        }
    }

    FrameStatsMark(FRAME_MARK_CLEAR_START);
    if (clearFlags != 0 && Shell.D3DDevice != nullptr) {
        if (FAILED(Shell.D3DDevice->Clear(0, nullptr, clearFlags, Shell.ClearColor, 1.0f, 0)))
            OutputDebugStringA("Corvane *WARNING* : Viewport clear failed in D3DFERender()\n");
    }
    FrameStatsMark(FRAME_MARK_CLEAR_END);

    // A surface that cannot be restored ends the frame before the application draws, with the
    // frame counters unchanged.
    if (!CheckForLostSurfaces()) {
        OutputDebugStringA("Corvane *ERROR* : CheckForLostSurfaces() failed in D3DFERender()\n");
        return FALSE;
    }

    FrameStatsMark(FRAME_MARK_SCENE_START);
    const BOOL rendered = RenderScene(Shell.D3DDevice);
    FrameStatsMark(FRAME_MARK_SCENE_END);
    if (!rendered) {
        if (!(Shell.PreferenceFlags & PREF_SILENT_FAILURE))
            OutputDebugStringA("Corvane *ERROR* : RenderScene failed in D3DFERender()\n");
        return FALSE;
    }

    FrameStatsMark(FRAME_MARK_PRESENT_START);
    if (Shell.FullScreen) {
        // Both of these modes present by flipping. Without VSync the flip does not wait for the
        // vertical retrace.
        if (Shell.BufferingMode == 2 || Shell.BufferingMode == 3) {
            DWORD flags = Shell.VSync ? DDFLIP_WAIT : (DDFLIP_WAIT | DDFLIP_NOVSYNC);
            if (FAILED(Shell.PrimarySurface->Flip(nullptr, flags))) {
                OutputDebugStringA("Corvane *ERROR* : Flip() failed in D3DFERender()\n");
                return FALSE;
            }
        }
        // Single buffering: the device drew into the primary surface itself.
    } else {
        RECT source;
        GetClientRect(Shell.Window, &source);
        source.left = 0;
        source.top = 0;
        // The copy is limited to the part that the client area and the rendered picture share: a
        // 700x500 client area with a 640x480 picture copies 640x480. An empty client area skips
        // the blit, but the frame still counts as completed.
        if (source.right > static_cast<LONG>(Shell.WindowWidth))
            source.right = static_cast<LONG>(Shell.WindowWidth);
        if (source.bottom > static_cast<LONG>(Shell.WindowHeight))
            source.bottom = static_cast<LONG>(Shell.WindowHeight);
        if (source.right > 0 && source.bottom > 0) {
            // The primary surface is addressed in screen coordinates and the back buffer from its
            // own corner, so only the destination is moved.
            RECT destination = source;
            ClientToScreenRect(&destination);
            if (Shell.VSync &&
                FAILED(Shell.DirectDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr)))
                OutputDebugStringA(
                    "Corvane *WARNING* : WaitForVerticalBlank() failed in D3DFERender()\n");
            if (FAILED(Shell.PrimarySurface->Blt(&destination, Shell.BackBuffer, &source,
                                                 DDBLT_WAIT, nullptr))) {
                OutputDebugStringA("Corvane *ERROR* : Blt() failed in D3DFERender()\n");
                return FALSE;
            }
        }
    }

    FrameStatsMark(FRAME_MARK_PRESENT_END);

    // The capture compares with FrameCount before it is increased, so the numbers match those in
    // the statistics; -1 requests none. Its time falls after the presentation phase but still
    // within the frame's total.
    if (Shell.CaptureFrame != -1 && Shell.CaptureFrame == Shell.FrameCount)
        Shell.CaptureWritten = D3DFEScreenCapture(Shell.CaptureDirectory);

    if (FrameStatsEnabled)
        FrameStatsFramePresented(Shell.FrameCount);
    Shell.FrameCount += 1;
    // FrameRateTimerProc reads this second counter and sets it back to 0, while FrameCount runs
    // on.
    Shell.FramesSinceTick += 1;
    return TRUE;
}

// A texture or Z-buffer that cannot be restored is remembered in the result and the remaining
// surfaces are still tried, so one call recovers as much as it can. Null entries are skipped.
BOOL CheckForLostSurfaces() {
    BOOL result = TRUE;
    for (int i = 0; i < Shell.TextureCount && i < MAX_TEXTURES; ++i) {
        IDirectDrawSurface7* texture = Shell.Textures[i];
        if (texture == nullptr)
            continue;
        if (texture->IsLost() == DDERR_SURFACELOST && FAILED(texture->Restore())) {
            ShellLog("Corvane *ERROR* : Failed to restore texture surface %d\n", i);
            result = FALSE;
        }
    }
    if (Shell.ZBufferSurface != nullptr && Shell.ZBufferSurface->IsLost() == DDERR_SURFACELOST &&
        FAILED(Shell.ZBufferSurface->Restore())) {
        OutputDebugStringA("Corvane *ERROR* : Failed to restore Z-Buffer surface\n");
        result = FALSE;
    }
    if (Shell.PrimarySurface != nullptr && Shell.PrimarySurface->IsLost() == DDERR_SURFACELOST &&
        FAILED(Shell.PrimarySurface->Restore())) {
        OutputDebugStringA("Corvane *ERROR* : Failed to restore primary surface\n");
        return FALSE;
    }
    return result;
}

void FrameRateTimerProc(HWND, UINT, UINT_PTR, DWORD) {
    // The division takes the count as covering 2000 ms: 120 frames give 60 per second. The count
    // restarts in either case, so frames from before a pause are not carried into a later
    // interval.
    if (Shell.Ready && !Shell.Busy && !Shell.Minimised)
        Shell.FramesPerSecond = Shell.FramesSinceTick * 1000u / 2000u;
    else
        Shell.FramesPerSecond = 0;
    Shell.FramesSinceTick = 0;
}

unsigned MeasureFrameRate() {
    if (CounterFrequency == static_cast<DWORD>(-1)) {
        LARGE_INTEGER frequency;
        frequency.QuadPart = 0;
        QueryPerformanceFrequency(&frequency);
        if (frequency.QuadPart == 0)
            OutputDebugStringA(
                "Corvane *WARNING* : High resolution performance counter not supported.\n");
        // Storing the frequency replaces the -1, so the query and its warning are not repeated
        // until a reset. A frequency of 0 makes the returned rate 0.
        CounterFrequency = static_cast<DWORD>(frequency.QuadPart & 0xFFFFFFFF);
        LARGE_INTEGER now;
        now.QuadPart = 0;
        QueryPerformanceCounter(&now);
        PreviousCounter = now.QuadPart;
    }
    LARGE_INTEGER now;
    now.QuadPart = 0;
    QueryPerformanceCounter(&now);
    // Unsigned subtraction stays right when the low half wraps: from 0xFFFFFFF0 to 0x00000010
    // gives 32 ticks.
    DWORD ticks = static_cast<DWORD>(now.QuadPart & 0xFFFFFFFF) -
                  static_cast<DWORD>(PreviousCounter & 0xFFFFFFFF);
    // Two equal readings would otherwise divide by zero below.
    if (ticks == 0)
        ticks = 1;
    PreviousCounter = now.QuadPart;
    // Ticks per second over ticks per frame, rounded down: 10000000 / 200000 gives 50.
    return CounterFrequency / ticks;
}
