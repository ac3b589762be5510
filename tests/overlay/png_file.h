// Reading and writing 24-bit PNG pictures for the tests' golden images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace overlaytest {

// Pixels are 0x00RRGGBB, rows top to bottom.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;
};

bool ReadPng(const std::string& path, Picture& picture, std::string& error);
bool WritePng(const std::string& path, const Picture& picture, std::string& error);

} // namespace overlaytest
