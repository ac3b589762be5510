#pragma once
#include <cstdint>
namespace win32 {
// One glyph of the GDI text font: a coverage bitmap (0..255 per pixel, rows of
// `width` bytes) placed relative to the pen on the baseline.
struct GdiGlyph {
    int16_t left;
    int16_t top;
    uint8_t width;
    uint8_t height;
    uint8_t advance;
    uint32_t offset;
};
struct GdiFont {
    int ascent;
    int descent;
    int height;
    unsigned char first;
    unsigned char last;
    const GdiGlyph* glyphs;
    const uint8_t* coverage;
};
extern const GdiFont kGdiFont; // DejaVu Sans at about 13 pixels, glyphs ' '..'~'
} // namespace win32
