// How long the program's images take to load: the bitmap reader alone on the
// environment map's bytes, and LoadImageA of TEX_ENV from the compiled-in
// resources (reader, handle and DeleteObject), as the texture loader does at
// every device creation.
#include "platform/image/bmp_reader.h"
#include "platform/resources/resources.h"
#include "platform/win32/win32.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_ReadBmpFile_TexEnv(benchmark::State& state) {
    const platform::ResourceEntry* e = platform::FindResourceEntry("BITMAP", "TEX_ENV");
    if (e == nullptr) {
        state.SkipWithError("TEX_ENV is not linked in");
        return;
    }
    platform::image::Dib dib;
    std::string error;
    for (auto _ : state) {
        bool ok = platform::image::ReadBmpFile(e->data, e->size, dib, error);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(e->size));
}
BENCHMARK(BM_ReadBmpFile_TexEnv);

void BM_LoadImageA_TexEnv(benchmark::State& state) {
    HINSTANCE program = GetModuleHandleA(nullptr);
    for (auto _ : state) {
        HANDLE h = LoadImageA(program, "TEX_ENV", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
        if (h == nullptr) {
            state.SkipWithError("LoadImageA failed");
            return;
        }
        DeleteObject(static_cast<HGDIOBJ>(h));
    }
}
BENCHMARK(BM_LoadImageA_TexEnv);

} // namespace

BENCHMARK_MAIN();
