/*
 * Converts between PNG files and the 0x00RRGGBB pictures in memory through libpng's simplified
 * interface, with a packed buffer of three bytes per pixel as the step between the two forms. Both
 * directions return false when libpng reports a failure, with the path and libpng's own message in
 * the error string.
 */
#include "tests/overlay/png_file.h"

#include <png.h>

#include <cstdio>

namespace overlaytest {

bool ReadPng(const std::string& path, Picture& picture, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = path + ": " + image.message;
        return false;
    }
    // Must be set before the buffer is sized: PNG_IMAGE_SIZE depends on the format, and libpng
    // converts what the file holds to it.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    // The caller's picture is touched only from here on, so a failed read leaves it as it was.
    picture.width = image.width;
    picture.height = image.height;
    picture.pixels.resize(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] =
            uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
    return true;
}

bool WritePng(const std::string& path, const Picture& picture, std::string& error) {
    std::vector<uint8_t> rgb(picture.pixels.size() * 3);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        rgb[3 * i] = static_cast<uint8_t>(picture.pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(picture.pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(picture.pixels[i]);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        return false;
    }
    return true;
}

} // namespace overlaytest
