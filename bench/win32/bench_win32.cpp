// The message loop's cost per frame: what the shell's loop pays each turn
// when nothing happens, and a posted message's round trip through the queue,
// the accelerator table and the window procedure.
#include "platform/machine/machine.h"
#include "platform/win32/control.h"
#include "platform/win32/win32.h"

#include <benchmark/benchmark.h>

namespace {

LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {}

struct Loop {
    HWND window = nullptr;
    HACCEL table = nullptr;
    Loop() {
        machine::Machine m;
        machine::Set(m);
        win32::ResetState();
        WNDCLASSA wc{};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = "BenchClass";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "BenchClass", "bench", 0x80CE0000 | WS_VISIBLE, 0, 0, 648, 526,
                                 nullptr, nullptr, nullptr, nullptr);
        ACCEL entries[50];
        for (int i = 0; i < 50; ++i)
            entries[i] = ACCEL{FVIRTKEY, static_cast<WORD>(VK_F1 + i % 12), static_cast<WORD>(i)};
        entries[49] = ACCEL{FVIRTKEY, VK_ESCAPE, 49};
        table = CreateAcceleratorTableA(entries, 50);
        SetTimer(window, 99, 2000, Tick);
    }
    ~Loop() { win32::ResetState(); }
    void Drain() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!TranslateAcceleratorA(window, table, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
    }
};

// One idle turn of the loop: an empty drain plus the clock reads of a frame.
void BM_IdleLoopTurn(benchmark::State& state) {
    Loop loop;
    loop.Drain();
    for (auto _ : state) {
        loop.Drain();
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        benchmark::DoNotOptimize(GetTickCount());
        benchmark::DoNotOptimize(c.QuadPart);
    }
}
BENCHMARK(BM_IdleLoopTurn);

// A key press (down and up) through the 50-entry accelerator table, matching
// its last entry.
void BM_KeyThroughAccelerators(benchmark::State& state) {
    Loop loop;
    loop.Drain();
    for (auto _ : state) {
        win32::PressKey(VK_ESCAPE, false, false, false);
        loop.Drain();
    }
}
BENCHMARK(BM_KeyThroughAccelerators);

} // namespace

BENCHMARK_MAIN();
