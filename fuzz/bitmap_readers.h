// One pass of every bitmap reader over an input, with the checks that every
// accepted result must pass. Shared by the fuzz target and by the test that
// replays the saved corpus.
#pragma once

#include "platform/image/bmp_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

struct ReaderOutcome {
    bool consistent = true; // every result obeyed the readers' promises
    int accepted = 0;       // how many readers accepted the input
    std::string problem;
};

inline void CheckDib(const platform::image::Dib& d, const char* reader, ReaderOutcome& o) {
    using namespace platform::image;
    bool ok = d.width > 0 && d.height > 0 && d.width <= kMaxDimension &&
              d.height <= kMaxDimension && d.stride % 4 == 0 &&
              d.stride >= (static_cast<uint64_t>(d.width) * d.bitsPerPixel + 7) / 8 &&
              d.bits.size() == static_cast<size_t>(d.stride) * static_cast<size_t>(d.height) &&
              d.palette.size() <= 256 && (d.bitsPerPixel > 8 || !d.palette.empty());
    if (!ok) {
        o.consistent = false;
        o.problem = std::string(reader) + ": accepted bitmap breaks its invariants";
        return;
    }
    // Touch every pixel through the accessor (reads stay inside the bits).
    uint32_t sum = 0;
    for (int32_t y = 0; y < d.height; ++y)
        for (int32_t x = 0; x < d.width; ++x)
            sum += d.PixelArgb(x, y);
    volatile uint32_t sink = sum;
    (void)sink;
}

inline ReaderOutcome RunBitmapReaders(const uint8_t* data, size_t size) {
    using namespace platform::image;
    ReaderOutcome o;
    std::string error;
    auto refused = [&](const char* reader) {
        if (error.empty()) {
            o.consistent = false;
            o.problem = std::string(reader) + ": refused without a reason";
        }
        error.clear();
    };

    Dib dib;
    if (ReadBmpFile(data, size, dib, error)) {
        ++o.accepted;
        CheckDib(dib, "ReadBmpFile", o);
    } else {
        refused("ReadBmpFile");
    }
    if (ReadPackedDib(data, size, dib, error)) {
        ++o.accepted;
        CheckDib(dib, "ReadPackedDib", o);
    } else {
        refused("ReadPackedDib");
    }
    IconImage icon;
    if (ReadIconDib(data, size, icon, error)) {
        ++o.accepted;
        if (icon.argb.size() != static_cast<size_t>(icon.width) * icon.height) {
            o.consistent = false;
            o.problem = "ReadIconDib: pixel count does not match the size";
        }
    } else {
        refused("ReadIconDib");
    }
    std::vector<IconImage> icons;
    if (ReadIconFile(data, size, icons, error)) {
        ++o.accepted;
        if (icons.empty()) {
            o.consistent = false;
            o.problem = "ReadIconFile: accepted a file with no images";
        }
    } else {
        refused("ReadIconFile");
    }
    return o;
}

} // namespace fuzzing
