// Rendering of the fonts with FreeType, and of the emblem.
#pragma once

#include "tools/fontgen/layout.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fontgen {

// A coverage image, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct AtlasFonts {
    std::string large; // typeface file of the large font
    std::string small; // typeface file of the small font
};

// Fills `atlas` (256 x 256 coverage bytes, stored bottom row first) with every
// glyph of the layout and the emblem. Prints the sizes it chose.
bool BuildAtlas(const FontLayout& layout, const AtlasFonts& fonts, std::vector<uint8_t>& atlas,
                std::string& error);

// The emblem drawn by codes 1 to 4 side by side: `width` x `height` texels, for
// a box that the overlay draws `screenHeight` units high (so that its round
// parts stay round on screen).
Image DrawEmblem(int width, int height, double screenHeight);

// The GDI text font: glyphs ' ' to '~' of one typeface at a pixel size.
struct GdiGlyphData {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int advance = 0;
    std::vector<uint8_t> coverage;
};
struct GdiFontData {
    int ascent = 0;
    int descent = 0;
    int height = 0;
    std::vector<GdiGlyphData> glyphs; // ' ' to '~'
};
bool BuildGdiFont(const std::string& typeface, int pixelSize, GdiFontData& font,
                  std::string& error);

} // namespace fontgen
