/*
 * Decides where the glyph boxes of both fonts lie in the one atlas they share. The band table
 * gives each row of boxes its height in the atlas and its characters in order, and the width
 * tables size the boxes. PlaceBoxes turns these into left edges, stretching the gaps between
 * pinned boxes, and fills a FontLayout; AtlasRow then maps a row of a placed box to a row of the
 * atlas.
 */
#include "tools/fontgen/layout.h"

#include <algorithm>
#include <map>

namespace fontgen {

namespace {

const std::string kEmblem = "\x01\x02\x03\x04";

// Left edges the layout pins, per font (texels).
const std::map<unsigned char, int> kLargePins = {{'A', 1}, {'W', 24}, {'0', 1}, {'.', 4}, {1, 151}};
const std::map<unsigned char, int> kSmallPins = {{'A', 2}, {'a', 2}, {'%', 129}};

// A band's first box, when no pin places it.
constexpr int kLargeStart = 1;
constexpr int kSmallStart = 2;
// The space left between boxes after the last pin of a band, at most.
constexpr int kLargeGap = 2;
constexpr int kSmallGap = 1;

bool IsEmblem(unsigned char c) {
    return c >= kEmblemFirst && c <= kEmblemLast;
}

} // namespace

// A character may stand only once per font, as PlaceBoxes rejects a second box for it. The v
// values keep the bands' rows apart: large v=76 covers atlas rows 75 to 47, clear of small v=42,
// whose top row is 42.
const std::vector<Band>& Bands() {
    static const std::vector<Band> bands = {
        {true, 76, "VWXYZ@" + kEmblem},
        {true, 106, "LMNOPQRSTU"},
        {true, 136, "ABCDEFGHIJK"},
        {true, 166, "nopqrstuvwxyz"},
        {true, 196, "abcdefghijklm"},
        {true, 226, "0123456789_+\\&"},
        {true, 256, ".,\"-():;=*/?!'$%"},
        {false, 12, "ABCDEFGHIJKLMNOPQRSTUVWXYZ@" + kEmblem},
        {false, 27, "abcdefghijklmnopqrstuvwxyz"},
        {false, 42, ".,\"-():;=*/?!'$%0123456789_+\\&"},
    };
    return bands;
}

// Returns 0 for a character outside the fonts. PlaceBoxes does not test for that, so a character
// added to a band needs an entry here.
int LargeWidth(unsigned char c) {
    static const std::map<unsigned char, int> widths = {
        {1, 23},   {2, 24},   {3, 22},   {4, 31},    {'!', 6},  {'"', 14}, {'$', 18}, {'%', 29},
        {'&', 23}, {'\'', 6}, {'(', 10}, {')', 9},   {'*', 13}, {'+', 11}, {',', 5},  {'-', 10},
        {'.', 6},  {'/', 11}, {'0', 17}, {'1', 12},  {'2', 17}, {'3', 17}, {'4', 19}, {'5', 18},
        {'6', 18}, {'7', 17}, {'8', 17}, {'9', 17},  {':', 6},  {';', 6},  {'=', 18}, {'?', 20},
        {'@', 25}, {'A', 24}, {'B', 21}, {'C', 22},  {'D', 22}, {'E', 19}, {'F', 18}, {'G', 24},
        {'H', 20}, {'I', 6},  {'J', 17}, {'K', 22},  {'L', 19}, {'M', 25}, {'N', 20}, {'O', 24},
        {'P', 20}, {'Q', 25}, {'R', 22}, {'S', 20},  {'T', 21}, {'U', 21}, {'V', 23}, {'W', 32},
        {'X', 21}, {'Y', 23}, {'Z', 21}, {'\\', 11}, {'_', 10}, {'a', 17}, {'b', 19}, {'c', 17},
        {'d', 18}, {'e', 17}, {'f', 13}, {'g', 19},  {'h', 18}, {'i', 6},  {'j', 10}, {'k', 17},
        {'l', 7},  {'m', 27}, {'n', 17}, {'o', 20},  {'p', 19}, {'q', 18}, {'r', 12}, {'s', 17},
        {'t', 12}, {'u', 17}, {'v', 19}, {'w', 27},  {'x', 19}, {'y', 19}, {'z', 16},
    };
    auto it = widths.find(c);
    return it == widths.end() ? 0 : it->second;
}

int SmallWidth(unsigned char c) {
    static const std::map<unsigned char, int> exceptions = {
        {1, 6},   {4, 6},   {'I', 5}, {'M', 8},  {'N', 8}, {'W', 8}, {'Y', 8}, {'@', 9}, {'j', 5},
        {'m', 8}, {'w', 8}, {'!', 5}, {'\'', 3}, {'(', 5}, {')', 5}, {'*', 8}, {',', 4}, {'.', 4},
        {':', 4}, {';', 4}, {'%', 9}, {'&', 8},  {'_', 9}, {'1', 6}, {'4', 8},
    };
    if (LargeWidth(c) == 0)
        return 0; // the two fonts have the same characters
    auto it = exceptions.find(c);
    return it == exceptions.end() ? 7 : it->second;
}

// Expects a layout with no boxes present: a second run over the same one fails at the first
// character. After a failure, boxes already placed stay in the layout.
bool PlaceBoxes(FontLayout& layout, std::string& error) {
    for (const Band& band : Bands()) {
        const std::map<unsigned char, int>& pins = band.large ? kLargePins : kSmallPins;
        const size_t n = band.chars.size();
        std::vector<int> width(n), left(n, -1);
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(band.chars[i]);
            width[i] = band.large ? LargeWidth(c) : SmallWidth(c);
            auto pin = pins.find(c);
            if (pin != pins.end())
                left[i] = pin->second;
        }
        if (left[0] < 0)
            left[0] = band.large ? kLargeStart : kSmallStart;
        // Gap i lies after box i; the emblem's boxes touch, so that the four
        // glyphs draw one picture.
        auto fixedGap = [&](size_t i) {
            return IsEmblem(static_cast<unsigned char>(band.chars[i])) &&
                   IsEmblem(static_cast<unsigned char>(band.chars[i + 1]));
        };

        size_t pinned = 0;
        // Each pass places the run from one pin up to the next; next == n closes the last run,
        // which has no pin on its right.
        for (size_t next = 1; next <= n; ++next) {
            if (next < n && left[next] < 0)
                continue;
            // Boxes pinned+1 .. next-1 lie between two pins (or after the last).
            int used = left[pinned];
            size_t flexible = 0;
            // The gap after the run's last box counts only when a pin follows. The placing loop
            // below repeats this condition and must match it, or the shares no longer add up to
            // the slack.
            for (size_t i = pinned; i < next; ++i) {
                used += width[i];
                if (i + 1 < next || next < n)
                    flexible += (i + 1 < n && !fixedGap(i)) ? 1 : 0;
            }
            int slack;
            if (next < n) {
                slack = left[next] - used;
            } else {
                // After the last pin: the usual gap where there is room,
                // keeping the atlas's last column free.
                const int room = (kAtlasSize - 1) - used;
                // In band v=136 the boxes use up 216, so room is 39; ten gaps could take 3 each,
                // and the usual 2 wins.
                const int gap = band.large ? kLargeGap : kSmallGap;
                const int most = flexible ? room / static_cast<int>(flexible) : 0;
                slack = static_cast<int>(flexible) * std::min(gap, most);
            }
            if (slack < 0 || (slack > 0 && flexible == 0)) {
                error = "band v=" + std::to_string(band.v) + " does not fit its pins";
                return false;
            }
            int x = left[pinned];
            size_t gapIndex = 0;
            for (size_t i = pinned; i < next; ++i) {
                left[i] = x;
                x += width[i];
                // In small band v=42, 15 boxes start at 2 and are 84 wide together, so the slack
                // before the pin at 129 is 43. That is 2 per gap with 13 over: the first 13 gaps
                // get 3, the last two get 2, and x ends exactly on the pin.
                if (i + 1 < n && !fixedGap(i) && (i + 1 < next || next < n)) {
                    // Spread the slack evenly, the remainder over the first gaps.
                    const int share = slack / static_cast<int>(flexible) +
                                      (gapIndex < static_cast<size_t>(slack) % flexible ? 1 : 0);
                    x += share;
                    ++gapIndex;
                }
            }
            pinned = next;
        }

        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(band.chars[i]);
            Box& box = band.large ? layout.large[c] : layout.small[c];
            if (box.present) {
                error = std::string("character placed twice: ") + band.chars[i];
                return false;
            }
            // The division for the last run can round a small overrun to slack 0, so a box past
            // the atlas's right edge may only be caught here.
            if (left[i] < 0 || left[i] + width[i] > kAtlasSize ||
                (i > 0 && left[i] < left[i - 1] + width[i - 1])) {
                error = "band v=" + std::to_string(band.v) + " overlaps or overflows";
                return false;
            }
            box = {left[i], band.v, width[i], true};
        }
    }
    return true;
}

// Rows count down the screen while atlas rows count up, hence the subtraction. A v of 256 works
// only for a large band, whose top row is then 255.
int AtlasRow(bool large, int v, int row) {
    return large ? v - 1 - row : v - row;
}

} // namespace fontgen
