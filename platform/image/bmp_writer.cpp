/*
 * Builds an uncompressed BMP in memory and saves byte buffers to disk. EncodeBmp has BmpHeaders
 * check the request and fill the headers, then runs EncodeBmpRow over the picture from its last
 * row to its first. BmpRowBytes gives the row size to all three, so the sizes in the headers match
 * the bytes laid down. WriteWholeFile is separate and takes the bytes as they come.
 */
#include "platform/image/bmp_writer.h"

#include "platform/image/bmp_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::image {

namespace {

void Put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// Stores the low byte first whatever the host's byte order, and `at` need not be aligned: 54
// becomes 36 00 00 00 in hex.
void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

uint64_t BmpRowBytes(uint32_t width, uint16_t bitsPerPixel) {
    // Adding 3 and clearing the low two bits rounds up: 5 pixels at 24 bits take 15 bytes, 18
    // after the addition, 16 stored.
    return (static_cast<uint64_t>(width) * (bitsPerPixel / 8) + 3) & ~static_cast<uint64_t>(3);
}

bool BmpHeaders(uint32_t width, uint32_t height, uint16_t bitsPerPixel,
                uint8_t out[kBmpHeadersSize]) {
    if ((bitsPerPixel != 24 && bitsPerPixel != 32) || width == 0 || height == 0 ||
        width > static_cast<uint32_t>(kMaxDimension) ||
        height > static_cast<uint32_t>(kMaxDimension))
        return false;
    const uint64_t imageBytes = BmpRowBytes(width, bitsPerPixel) * height;
    if (imageBytes + kBmpHeadersSize > 0xFFFFFFFFu)
        return false;
    // Fields not set below, such as the reserved words and colour counts, stay zero.
    std::memset(out, 0, kBmpHeadersSize);
    out[0] = 'B';
    out[1] = 'M';
    Put32(out + 2, static_cast<uint32_t>(kBmpHeadersSize + imageBytes));
    Put32(out + 10, static_cast<uint32_t>(kBmpHeadersSize));
    Put32(out + 14, kInfoHeaderSize);
    Put32(out + 18, width);
    Put32(out + 22, height); // positive: rows bottom-up
    Put16(out + 26, 1);
    Put16(out + 28, bitsPerPixel);
    Put32(out + 30, kBiRgb);
    Put32(out + 34, static_cast<uint32_t>(imageBytes));
    return true;
}

void EncodeBmpRow(const uint32_t* argb, uint32_t width, uint16_t bitsPerPixel, uint8_t* out) {
    const uint32_t bytes = bitsPerPixel / 8;
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t p = argb[x];
        uint8_t* at = out + static_cast<size_t>(x) * bytes;
        at[0] = static_cast<uint8_t>(p);
        at[1] = static_cast<uint8_t>(p >> 8);
        at[2] = static_cast<uint8_t>(p >> 16);
        if (bytes == 4)
            at[3] = static_cast<uint8_t>(p >> 24);
    }
    const uint64_t row = BmpRowBytes(width, bitsPerPixel);
    // The length is 0 when the pixels already end on a multiple of 4, as they do at 32 bits.
    std::memset(out + static_cast<size_t>(width) * bytes, 0,
                static_cast<size_t>(row - static_cast<uint64_t>(width) * bytes));
}

std::vector<uint8_t> EncodeBmp(uint32_t width, uint32_t height, uint16_t bitsPerPixel,
                               const std::vector<uint32_t>& argb) {
    uint8_t headers[kBmpHeadersSize];
    // The headers are checked first, so width and height are within limits before they size
    // anything. Surplus pixels are ignored.
    if (!BmpHeaders(width, height, bitsPerPixel, headers) ||
        argb.size() < static_cast<uint64_t>(width) * height)
        return {};
    const size_t row = static_cast<size_t>(BmpRowBytes(width, bitsPerPixel));
    std::vector<uint8_t> file(kBmpHeadersSize + row * height);
    std::memcpy(file.data(), headers, kBmpHeadersSize);
    for (uint32_t y = 0; y < height; ++y) {
        // The file's first row is the picture's bottom row.
        const uint32_t* source = argb.data() + static_cast<size_t>(height - 1 - y) * width;
        EncodeBmpRow(source, width, bitsPerPixel, file.data() + kBmpHeadersSize + row * y);
    }
    return file;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot open " + path + " for writing: " + std::strerror(errno);
        return false;
    }
    // Flushing here brings out errors in buffered data while errno can still be kept. An empty
    // vector succeeds and leaves an empty file.
    const bool written =
        std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
    // fclose may overwrite errno, so the write's own reason is kept for the message.
    const int saved = errno;
    const bool closed = std::fclose(file) == 0;
    if (written && closed)
        return true;
    error = "cannot write " + path + ": " + std::strerror(written ? errno : saved);
    std::remove(path.c_str());
    return false;
}

} // namespace platform::image
