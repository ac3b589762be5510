// libFuzzer target: every bitmap reader (BMP file, packed DIB, icon image, icon
// file) over arbitrary bytes. Any crash, sanitizer report or broken promise of an
// accepted result stops the run.
#include "fuzz/bitmap_readers.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::ReaderOutcome outcome = fuzzing::RunBitmapReaders(data, size);
    if (!outcome.consistent) {
        std::fprintf(stderr, "%s\n", outcome.problem.c_str());
        std::abort();
    }
    return 0;
}
