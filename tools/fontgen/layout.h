// The overlay font's layout: which characters each font has, how wide each
// glyph box is, and where the boxes lie in the 256 x 256 atlas.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fontgen {

constexpr int kAtlasSize = 256;
constexpr int kLargeBoxRows = 29; // rows of ink a large glyph box covers
constexpr int kSmallBoxRows = 12;

// The emblem's four character codes.
constexpr unsigned char kEmblemFirst = 1;
constexpr unsigned char kEmblemLast = 4;

// A glyph box in texels: columns u to u + w - 1 of the atlas, and the band's
// reference row v (the box's top lies just below it, see AtlasRow).
struct Box {
    int u = 0;
    int v = 0;
    int w = 0;
    bool present = false;
};

struct Band {
    bool large;
    int v;             // the band's v in texels
    std::string chars; // left to right
};

struct FontLayout {
    std::array<Box, 256> large{};
    std::array<Box, 256> small{};
};

const std::vector<Band>& Bands();
int LargeWidth(unsigned char c);
int SmallWidth(unsigned char c);

// Places every band's boxes: fixed left edges where the layout pins them,
// the space between pins spread evenly over the gaps, the emblem's four
// boxes side by side. Fails (with a message) if a band does not fit.
bool PlaceBoxes(FontLayout& layout, std::string& error);

// The atlas row (stored order, bottom row first) that shows row `row` of a
// box, counted from the box's top on screen. The overlay samples a large box
// from v - 1/230 down by 29/255 and uploads the atlas one row lower, so a
// large box's top row is atlas row v - 1; a small box (from v - 0.0001 down
// by 12/255) starts at atlas row v.
int AtlasRow(bool large, int v, int row);

} // namespace fontgen
