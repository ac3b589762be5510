#include "tools/fontgen/render.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace fontgen {

namespace {

// One typeface opened with FreeType.
class Face {
  public:
    ~Face() {
        if (face_)
            FT_Done_Face(face_);
        if (library_)
            FT_Done_FreeType(library_);
    }

    bool Open(const std::string& path, std::string& error) {
        if (FT_Init_FreeType(&library_) != 0) {
            error = "FreeType cannot start";
            return false;
        }
        if (FT_New_Face(library_, path.c_str(), 0, &face_) != 0) {
            error = "cannot open typeface " + path;
            return false;
        }
        return true;
    }

    // Renders c with an em of `ex` pixels across and `ey` down, anti-aliased,
    // hinted along y only; the result is trimmed to its ink. `top` is the
    // number of rows from the baseline up to the ink's first row, `left` the
    // columns from the pen to the ink's first column.
    bool Render(unsigned char c, double ex, double ey, Image& ink, int& left, int& top,
                int& advance, int loadTarget = FT_LOAD_TARGET_LIGHT) {
        if (FT_Set_Char_Size(face_, static_cast<FT_F26Dot6>(std::lround(ex * 64)),
                             static_cast<FT_F26Dot6>(std::lround(ey * 64)), 72, 72) != 0)
            return false;
        if (FT_Load_Char(face_, c, FT_LOAD_RENDER | loadTarget) != 0)
            return false;
        const FT_GlyphSlot slot = face_->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        advance = static_cast<int>((slot->advance.x + 32) >> 6);
        int x0 = static_cast<int>(bitmap.width), x1 = -1, y0 = static_cast<int>(bitmap.rows),
            y1 = -1;
        for (int y = 0; y < static_cast<int>(bitmap.rows); ++y) {
            for (int x = 0; x < static_cast<int>(bitmap.width); ++x) {
                if (bitmap.buffer[y * bitmap.pitch + x] != 0) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
            }
        }
        if (x1 < 0) { // no ink (the space)
            ink = Image{};
            left = top = 0;
            return true;
        }
        ink.width = x1 - x0 + 1;
        ink.height = y1 - y0 + 1;
        ink.pixels.assign(static_cast<size_t>(ink.width) * ink.height, 0);
        for (int y = 0; y < ink.height; ++y)
            for (int x = 0; x < ink.width; ++x)
                ink.at(x, y) = bitmap.buffer[(y + y0) * bitmap.pitch + x + x0];
        left = slot->bitmap_left + x0;
        top = slot->bitmap_top - y0;
        return true;
    }

    FT_Face get() const { return face_; }

  private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

// What a font of the atlas looks like: box height, the on-screen width of a
// texel relative to its height (the overlay draws a large box 27 units high
// from 29.114 texels, a small one 12 units from 12.047), and the clear space
// kept between ink and the box's sides.
struct FontShape {
    bool large;
    int rows;
    double aspect; // em across / em down that looks square on screen
    int margin;    // columns left free in a box, both sides together
};

constexpr FontShape kLargeShape = {true, kLargeBoxRows, (27.0 / (29.0 * 256.0 / 255.0)), 2};
constexpr FontShape kSmallShape = {false, kSmallBoxRows, 1.0, 1};

// Characters whose ink sets the font's size: capitals, ascenders, descenders
// and digits. The rest is moved up or down into its box if it overhangs.
const char* const kSizingCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZbdfhklgjpqy0123456789";

// The largest em (in rows) at which the sizing characters fit the box
// height, and the baseline's row from the box's top.
bool ChooseSize(Face& face, const FontShape& shape, double& em, int& baseline, std::string& error) {
    for (double ey = shape.rows * 1.5; ey >= 6.0; ey -= 0.25) {
        int ascent = 0, descent = 0;
        for (const char* p = kSizingCharacters; *p; ++p) {
            Image ink;
            int left, top, advance;
            if (!face.Render(static_cast<unsigned char>(*p), ey * shape.aspect, ey, ink, left, top,
                             advance)) {
                error = std::string("cannot render ") + *p;
                return false;
            }
            ascent = std::max(ascent, top);
            descent = std::max(descent, ink.height - top);
        }
        if (ascent + descent <= shape.rows) {
            em = ey;
            baseline = ascent + (shape.rows - ascent - descent) / 2;
            return true;
        }
    }
    error = "no size fits";
    return false;
}

void Put(std::vector<uint8_t>& atlas, bool large, int v, int row, int column, uint8_t value) {
    const int atlasRow = AtlasRow(large, v, row);
    uint8_t& texel = atlas[static_cast<size_t>(atlasRow) * kAtlasSize + column];
    texel = std::max(texel, value);
}

bool RenderFont(Face& face, const FontShape& shape, const std::array<Box, 256>& boxes,
                std::vector<uint8_t>& atlas, std::string& error) {
    double em = 0;
    int baseline = 0;
    if (!ChooseSize(face, shape, em, baseline, error))
        return false;
    int squeezed = 0;
    for (int c = 0; c < 256; ++c) {
        const Box& box = boxes[c];
        if (!box.present || (c >= kEmblemFirst && c <= kEmblemLast))
            continue;
        // Narrow the glyph until its ink leaves the margin free.
        double ex = em * shape.aspect;
        Image ink;
        int left = 0, top = 0, advance = 0;
        for (int attempt = 0;; ++attempt) {
            if (!face.Render(static_cast<unsigned char>(c), ex, em, ink, left, top, advance)) {
                error = "cannot render character " + std::to_string(c);
                return false;
            }
            if (ink.width <= box.w - shape.margin)
                break;
            if (attempt == 40) {
                error = "character " + std::to_string(c) + " does not fit its box";
                return false;
            }
            ex *= std::min(0.98, static_cast<double>(box.w - shape.margin) / ink.width);
            squeezed += attempt == 0;
        }
        // Centred across; on the common baseline, moved into the box if it
        // overhangs (the underscore, a tall dollar sign).
        const int x0 = box.u + (box.w - ink.width) / 2;
        int y0 = baseline - top;
        y0 = std::clamp(y0, 0, shape.rows - ink.height);
        for (int y = 0; y < ink.height; ++y)
            for (int x = 0; x < ink.width; ++x)
                if (ink.at(x, y))
                    Put(atlas, shape.large, box.v, y0 + y, x0 + x, ink.at(x, y));
    }
    std::printf("%s font: %s %s, em %.2f x %.2f px, baseline at row %d of %d, %d glyphs "
                "narrowed\n",
                shape.large ? "large" : "small", face.get()->family_name, face.get()->style_name,
                em * shape.aspect, em, baseline, shape.rows, squeezed);
    return true;
}

bool PutEmblem(const FontShape& shape, const std::array<Box, 256>& boxes, double screenHeight,
               std::vector<uint8_t>& atlas, std::string& error) {
    int width = 0;
    for (int c = kEmblemFirst; c <= kEmblemLast; ++c) {
        if (boxes[c].u != boxes[kEmblemFirst].u + width) {
            error = "the emblem's boxes do not touch";
            return false;
        }
        width += boxes[c].w;
    }
    const Image emblem = DrawEmblem(width, shape.rows, screenHeight);
    for (int y = 0; y < emblem.height; ++y)
        for (int x = 0; x < emblem.width; ++x)
            if (emblem.at(x, y))
                Put(atlas, shape.large, boxes[kEmblemFirst].v, y, boxes[kEmblemFirst].u + x,
                    emblem.at(x, y));
    return true;
}

} // namespace

bool BuildAtlas(const FontLayout& layout, const AtlasFonts& fonts, std::vector<uint8_t>& atlas,
                std::string& error) {
    atlas.assign(static_cast<size_t>(kAtlasSize) * kAtlasSize, 0);
    Face large, small;
    if (!large.Open(fonts.large, error) || !small.Open(fonts.small, error))
        return false;
    return RenderFont(large, kLargeShape, layout.large, atlas, error) &&
           RenderFont(small, kSmallShape, layout.small, atlas, error) &&
           PutEmblem(kLargeShape, layout.large, 27.0, atlas, error) &&
           PutEmblem(kSmallShape, layout.small, 12.0, atlas, error);
}

bool BuildGdiFont(const std::string& typeface, int pixelSize, GdiFontData& font,
                  std::string& error) {
    Face face;
    if (!face.Open(typeface, error))
        return false;
    if (FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(pixelSize)) != 0) {
        error = "cannot set the GDI font's size";
        return false;
    }
    const FT_Size_Metrics& metrics = face.get()->size->metrics;
    font.ascent = static_cast<int>((metrics.ascender + 63) >> 6);
    font.descent = static_cast<int>((-metrics.descender + 63) >> 6);
    font.height = font.ascent + font.descent;
    font.glyphs.clear();
    for (int c = ' '; c <= '~'; ++c) {
        GdiGlyphData glyph;
        Image ink;
        // Full hinting: the GDI text is drawn at one size, pixel for pixel.
        if (!face.Render(static_cast<unsigned char>(c), pixelSize, pixelSize, ink, glyph.left,
                         glyph.top, glyph.advance, FT_LOAD_TARGET_NORMAL)) {
            error = "cannot render GDI character " + std::to_string(c);
            return false;
        }
        glyph.width = ink.width;
        glyph.height = ink.height;
        glyph.coverage = ink.pixels;
        font.glyphs.push_back(std::move(glyph));
    }
    return true;
}

} // namespace fontgen
