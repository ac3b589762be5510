// The writer beside the reader (bmp_reader.h): uncompressed BMP files of 24 or
// 32 bits per pixel (BI_RGB), rows stored bottom-up, each padded to a multiple
// of 4 bytes, the resolution fields 0. Screen captures, the generators' assets
// and their previews are written with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::image {

// BITMAPFILEHEADER (14 bytes) followed by BITMAPINFOHEADER (40 bytes).
constexpr size_t kBmpHeadersSize = 54;

// Bytes of one stored row: width pixels padded to a multiple of 4.
uint64_t BmpRowBytes(uint32_t width, uint16_t bitsPerPixel);

// Fills the headers of a width x height file of 24 or 32 bits per pixel.
// Returns false, writing nothing, for another depth, an empty or oversized
// picture (larger than kMaxDimension either way), or a file that would not fit
// the format's 32-bit sizes.
bool BmpHeaders(uint32_t width, uint32_t height, uint16_t bitsPerPixel,
                uint8_t out[kBmpHeadersSize]);

// One picture row in the file's byte order: pixels given as 0xAARRGGBB become
// blue, green, red (and alpha at 32 bits per pixel); the padding is 0. `out`
// holds BmpRowBytes(width, bitsPerPixel) bytes.
void EncodeBmpRow(const uint32_t* argb, uint32_t width, uint16_t bitsPerPixel, uint8_t* out);

// A whole file from pixels given as 0xAARRGGBB, rows top-down. Empty when the
// headers cannot be made (see BmpHeaders) or pixels holds fewer than
// width * height values.
std::vector<uint8_t> EncodeBmp(uint32_t width, uint32_t height, uint16_t bitsPerPixel,
                               const std::vector<uint32_t>& argb);

// Writes bytes to a file whole: on any failure (open, write, flush, close) the
// file is removed and `error` says why.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

} // namespace platform::image
