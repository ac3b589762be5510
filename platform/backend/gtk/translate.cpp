/*
 * Converts between what the toolkit's window works with and what Win32-style code expects, in both
 * directions. Each function works from its arguments and the constant key table, so there is no
 * shared state and no required order of calls. The pixel copy is the one multi-stage path: it
 * clips the frame against the picture in 64-bit arithmetic, then either copies rows whole or
 * builds one lookup table per colour channel and converts pixel by pixel.
 */
#include "platform/backend/gtk/translate.h"

#include "platform/win32/win32.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace backend::gtk {

namespace {

// One row of the key table. Several keysyms may share a virtual key, but a keysym listed twice
// would yield its first row, because the search stops there.
struct KeyPair {
    uint32_t keysym;
    WORD vk;
};

// X key symbols (X11/keysymdef.h) of the keys that have a virtual key.
constexpr KeyPair kKeys[] = {
    {0xff08, VK_BACK},      {0xff09, VK_TAB},      {0xfe20, VK_TAB},    // ISO_Left_Tab (Shift+Tab)
    {0xff0b, VK_CLEAR},     {0xff0d, VK_RETURN},   {0xff8d, VK_RETURN}, // KP_Enter
    {0xff13, VK_PAUSE},     {0xff14, VK_SCROLL},   {0xff1b, VK_ESCAPE},
    {0xff50, VK_HOME},      {0xff51, VK_LEFT},     {0xff52, VK_UP},
    {0xff53, VK_RIGHT},     {0xff54, VK_DOWN},     {0xff55, VK_PRIOR},
    {0xff56, VK_NEXT},      {0xff57, VK_END},      {0xff61, VK_SNAPSHOT},
    {0xff63, VK_INSERT},    {0xff67, VK_APPS},     {0xff7f, VK_NUMLOCK},
    {0xffff, VK_DELETE},    {0x0020, VK_SPACE},    {0xffe1, VK_SHIFT},
    {0xffe2, VK_SHIFT},     {0xffe3, VK_CONTROL},  {0xffe4, VK_CONTROL},
    {0xffe5, VK_CAPITAL},   {0xffe7, VK_MENU},     {0xffe8, VK_MENU}, // Meta_L, Meta_R
    {0xffe9, VK_MENU},      {0xffea, VK_MENU},     {0xffeb, VK_LWIN},
    {0xffec, VK_RWIN},      {0xffaa, VK_MULTIPLY}, {0xffab, VK_ADD},
    {0xffac, VK_SEPARATOR}, {0xffad, VK_SUBTRACT}, {0xffae, VK_DECIMAL},
    {0xffaf, VK_DIVIDE},    {0xff95, VK_HOME},     {0xff96, VK_LEFT}, // keypad without Num Lock
    {0xff97, VK_UP},        {0xff98, VK_RIGHT},    {0xff99, VK_DOWN},
    {0xff9a, VK_PRIOR},     {0xff9b, VK_NEXT},     {0xff9c, VK_END},
    {0xff9e, VK_INSERT},    {0xff9f, VK_DELETE},
};

// Position and width of a channel mask.
struct Channel {
    int shift = 0;
    int bits = 0;
};

// Turns a mask into shift and width: 0x07E0 gives shift 5, bits 6. The width is a count of set
// bits, so the mask has to be contiguous.
Channel ChannelOf(uint32_t mask) {
    // countr_zero(0) is 32, and shifting a 32-bit pixel by that is undefined; a missing channel
    // therefore gets shift 0 and width 0.
    if (mask == 0)
        return Channel{};
    return Channel{std::countr_zero(mask), std::popcount(mask)};
}

// Widens a channel value with rounding so that its maximum becomes 255: for 5 bits, 31 gives 255
// and 16 gives (4080 + 15) / 31 = 132. bits must be at least 1, or max is 0 and the division
// fails.
uint32_t ScaleTo8(uint32_t value, int bits) {
    if (bits >= 8)
        return value >> (bits - 8);
    uint32_t max = (1u << bits) - 1;
    return (value * 255 + max / 2) / max;
}

} // namespace

WORD VirtualKeyFromKeysym(uint32_t keysym) {
    if (keysym >= 'a' && keysym <= 'z')
        return static_cast<WORD>(keysym - 'a' + 'A');
    if ((keysym >= 'A' && keysym <= 'Z') || (keysym >= '0' && keysym <= '9'))
        return static_cast<WORD>(keysym);
    // The offset is kept, so 0xffc2 (F5) becomes VK_F1 + 4.
    if (keysym >= 0xffbe && keysym <= 0xffc9) // F1..F12
        return static_cast<WORD>(VK_F1 + (keysym - 0xffbe));
    if (keysym >= 0xffb0 && keysym <= 0xffb9) // KP_0..KP_9
        return static_cast<WORD>(VK_NUMPAD0 + (keysym - 0xffb0));
    for (const KeyPair& k : kKeys)
        if (k.keysym == keysym)
            return k.vk;
    return 0;
}

void SplitMenuText(const std::string& text, std::string& label, std::string& accelerator) {
    size_t tab = text.find('\t');
    if (tab == std::string::npos) {
        label = text;
        accelerator.clear();
        return;
    }
    // label is assigned before text is read again, so the two must be different strings. Later
    // tabs stay in the accelerator, and a tab at the very end gives an empty one.
    label = text.substr(0, tab);
    accelerator = text.substr(tab + 1);
}

std::string MnemonicLabel(const std::string& label) {
    std::string out;
    out.reserve(label.size() + 2);
    bool mnemonicUsed = false;
    for (size_t i = 0; i < label.size(); ++i) {
        char c = label[i];
        if (c == '_') {
            out += "__";
        } else if (c == '&') {
            // The pair is consumed together; without the extra increment its second '&' would be
            // taken as a mnemonic mark. A lone '&' that ends the label or follows the first
            // mnemonic is dropped: "&A&B" gives "_AB".
            if (i + 1 < label.size() && label[i + 1] == '&') {
                out += '&';
                ++i;
            } else if (i + 1 < label.size() && !mnemonicUsed) {
                // Only the first '&' marks the mnemonic, as Windows draws it.
                out += '_';
                mnemonicUsed = true;
            }
        } else {
            out += c;
        }
    }
    return out;
}

// Fits one side exactly and derives the other, rounded to nearest. 640x480 into 1920x1080 compares
// 921600 with 691200, so the height is 1080, the width 1440, and the result {240, 0, 1680, 1080}.
RECT FitKeepingAspect(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return RECT{0, 0, 0, 0};
    // Compare dstWidth / dstHeight with srcWidth / srcHeight in integers.
    int64_t lhs = static_cast<int64_t>(dstWidth) * srcHeight;
    int64_t rhs = static_cast<int64_t>(dstHeight) * srcWidth;
    int w, h;
    if (lhs > rhs) { // destination wider: bars left and right
        h = dstHeight;
        w = static_cast<int>((static_cast<int64_t>(dstHeight) * srcWidth + srcHeight / 2) /
                             srcHeight);
    } else { // destination taller (or the same shape): bars above and below
        w = dstWidth;
        h = static_cast<int>((static_cast<int64_t>(dstWidth) * srcHeight + srcWidth / 2) /
                             srcWidth);
    }
    // Rounding can reach 0 for extreme shapes: 1000x1 into 100x100 computes a height of 600 / 1000
    // = 0, which is raised to 1.
    w = std::clamp(w, 1, dstWidth);
    h = std::clamp(h, 1, dstHeight);
    int x = (dstWidth - w) / 2;
    int y = (dstHeight - h) / 2;
    return RECT{x, y, x + w, y + h};
}

RECT CopyFrameToPicture(const Frame& frame, int x, int y, uint8_t* picture, int pictureWidth,
                        int pictureHeight, int pictureStride) {
    const int bytes = static_cast<int>(frame.format.bitsPerPixel / 8);
    if (frame.pixels == nullptr || picture == nullptr || (bytes != 2 && bytes != 3 && bytes != 4))
        return RECT{0, 0, 0, 0};
    // The part of the frame inside the picture, in picture coordinates.
    int64_t left = std::max<int64_t>(x, 0);
    int64_t top = std::max<int64_t>(y, 0);
    // Widened before the addition, so a large x plus the width cannot overflow int.
    int64_t right = std::min<int64_t>(int64_t{x} + frame.width, pictureWidth);
    int64_t bottom = std::min<int64_t>(int64_t{y} + frame.height, pictureHeight);
    if (left >= right || top >= bottom)
        return RECT{0, 0, 0, 0};
    const int width = static_cast<int>(right - left);
    const auto* source = static_cast<const uint8_t*>(frame.pixels);
    // Skips the columns clipped off on the left: with x = -10, left is 0 and reading starts 10
    // pixels into the row.
    auto sourceRow = [&](int64_t row) {
        return source + (row - y) * frame.pitch + (left - x) * bytes;
    };
    auto pictureRow = [&](int64_t row) {
        return reinterpret_cast<uint32_t*>(picture + row * pictureStride) + left;
    };

    const PixelFormat& f = frame.format;
    if (bytes == 4 && f.redMask == 0x00FF0000 && f.greenMask == 0x0000FF00 &&
        f.blueMask == 0x000000FF) {
        // The picture's own layout (alpha, if any, is ignored by the picture).
        for (int64_t row = top; row < bottom; ++row)
            std::memcpy(pictureRow(row), sourceRow(row), static_cast<size_t>(width) * 4);
        return RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
                    static_cast<LONG>(bottom)};
    }

    const Channel r = ChannelOf(f.redMask), g = ChannelOf(f.greenMask), b = ChannelOf(f.blueMask);
    // Each channel's values scaled to 8 bits, looked up (channels are at most
    // 8 bits wide in every format a frame can have; wider ones are cut).
    uint8_t scaleR[256], scaleG[256], scaleB[256];
    // Entries repeat beyond the channel's width, which take() relies on because it leaves
    // neighbouring channels' bits in the index. For 565 green, pixel 0xF800 gives index 0xC0,
    // whose low 6 bits are 0, so green is 0.
    auto fill = [](uint8_t* table, const Channel& c) {
        int bits = std::min(c.bits, 8);
        for (uint32_t v = 0; v < 256; ++v)
            table[v] = bits == 0 ? 0 : static_cast<uint8_t>(ScaleTo8(v & ((1u << bits) - 1), bits));
    };
    fill(scaleR, r);
    fill(scaleG, g);
    fill(scaleB, b);
    auto take = [](uint32_t p, const Channel& c, const uint8_t* table) -> uint32_t {
        if (c.bits == 0)
            return 0;
        uint32_t v = p >> c.shift;
        // A 10-bit channel loses its lowest 2 bits here, leaving its top 8 as the index.
        if (c.bits > 8)
            v >>= (c.bits - 8);
        return table[v & 0xFF];
    };
    for (int64_t row = top; row < bottom; ++row) {
        const uint8_t* s = sourceRow(row);
        uint32_t* d = pictureRow(row);
        for (int i = 0; i < width; ++i, s += bytes) {
            uint32_t p;
            // Pixels are assembled from bytes, lowest first, so source rows need no alignment and
            // the host's byte order does not matter.
            if (bytes == 2)
                p = static_cast<uint32_t>(s[0] | (s[1] << 8));
            else if (bytes == 3)
                p = static_cast<uint32_t>(s[0] | (s[1] << 8) | (s[2] << 16));
            else
                p = static_cast<uint32_t>(s[0] | (s[1] << 8) | (s[2] << 16)) |
                    (static_cast<uint32_t>(s[3]) << 24);
            d[i] = (take(p, r, scaleR) << 16) | (take(p, g, scaleG) << 8) | take(p, b, scaleB);
        }
    }
    return RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
                static_cast<LONG>(bottom)};
}

} // namespace backend::gtk
