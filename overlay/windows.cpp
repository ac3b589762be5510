// The table of text windows: creation and destruction, placement, colours,
// titles and flags, text written into a window's character grid with word
// wrap and scrolling, and fitting a window to its contents. Nothing here draws.
#include "overlay/overlay.h"
#include "platform/win32/win32.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

TextWindow TextWindows[MAX_WINDOWS];
unsigned WindowCreationCounter = 1;

namespace {

// The emblem's four character codes, the default right-hand title.
constexpr char kEmblem[] = "\x01\x02\x03\x04";

// A grid larger than this is refused like one that cannot be allocated; it
// also keeps every index into a grid within 32 bits.
constexpr uint64_t kMostGridBytes = 64u << 20;

TextWindow* LiveWindow(unsigned index) {
    if (index >= MAX_WINDOWS || !(TextWindows[index].flags & TW_IN_USE))
        return nullptr;
    return &TextWindows[index];
}

// Copies at most TITLE_BUFFER_BYTES - 1 characters of a title.
void CopyTitle(char* buffer, const char* title) {
    std::strncpy(buffer, title, TITLE_BUFFER_BYTES - 1);
    buffer[TITLE_BUFFER_BYTES - 1] = '\0';
}

// Length of the word that starts at `text` (up to a space, a line break or
// the end).
uint32_t WordLength(const char* text, const char* end) {
    uint32_t n = 0;
    while (text + n < end && text[n] != ' ' && text[n] != '\n')
        ++n;
    return n;
}

// Appends n characters to the window's grid at its cursor, wrapping words at
// spaces, breaking rows that are full and scrolling the grid up when the text
// runs past its last row.
void AppendToGrid(TextWindow& w, const char* text, uint32_t n) {
    const uint32_t L = w.lineLength, N = w.lineCount;
    char* grid = w.text;
    uint32_t row = w.cursor / L, column = w.cursor % L;
    for (uint32_t i = 0; i < n; ++i) {
        const char ch = text[i];
        // 1. A space whose next word does not fit on this row, but would fit
        // on an empty one, ends the row and is dropped.
        if (ch == ' ') {
            const uint32_t word = WordLength(text + i + 1, text + n);
            if (word + 2 < L && column + word + 2 > L) {
                grid[w.cursor] = '\0';
                ++row;
                w.cursor = row * L;
                column = 0;
                continue;
            }
        }
        // 2. A full row ends with its terminator.
        if (column >= L - 1) {
            grid[w.cursor] = '\0';
            ++w.cursor;
            ++row;
            column = 0;
        }
        // 3. Past the last row: every row moves up one, the last is cleared.
        if (row >= N) {
            std::memmove(grid, grid + L, static_cast<size_t>(N - 1) * L);
            std::memset(grid + static_cast<size_t>(N - 1) * L, 0, L);
            w.cursor -= L;
            --row;
            column = 0;
        }
        // 4. A line break ends the row; 5. anything else is stored.
        if (ch == '\n') {
            grid[w.cursor] = '\0';
            ++row;
            w.cursor = row * L;
            column = 0;
        } else {
            grid[w.cursor] = ch;
            ++w.cursor;
            ++column;
        }
    }
}

// Writes text into the window as its formatted text would be: through a
// buffer of (N + 1) x (L + 1) bytes, so longer text is cut.
void WriteToWindow(unsigned index, const char* text, uint32_t length) {
    TextWindow* w = LiveWindow(index);
    if (w == nullptr)
        return;
    AppendToGrid(*w, text, length);
    if (w->flags & TW_AUTO_FIT)
        D3DTPrint3DFitWindow(index, 0);
}

size_t FormatLimit(const TextWindow& w) {
    return static_cast<size_t>(w.lineCount + 1) * (w.lineLength + 1);
}

} // namespace

unsigned D3DTPrint3DCreateWindow(uint32_t charsPerRow, uint32_t rows) {
    unsigned i = WindowCreationCounter;
    if (i >= MAX_WINDOWS) {
        i = WindowCreationCounter = 1;
        OutputDebugStringA("\nD3DTPrint3DCreateWindow WARNING: MAX_WINDOWS overflow.\n");
    }
    if (TextWindows[i].flags & TW_IN_USE)
        D3DTPrint3DDestroyWindow(i);

    // A grid needs at least one row of one character: with none, writing to it
    // would have nowhere to go.
    charsPerRow = std::max<uint32_t>(charsPerRow, 1);
    rows = std::max<uint32_t>(rows, 1);
    const uint64_t across = static_cast<uint64_t>(charsPerRow) + 2, down = uint64_t{rows} + 2;
    char* grid = across <= kMostGridBytes / down
                     ? static_cast<char*>(std::calloc(static_cast<size_t>(across * down), 1))
                     : nullptr;
    char* left = static_cast<char*>(std::calloc(TITLE_BUFFER_BYTES, 1));
    char* right = static_cast<char*>(std::calloc(TITLE_BUFFER_BYTES, 1));
    if (grid == nullptr || left == nullptr || right == nullptr) {
        OutputDebugStringA("\nD3DTPrint3DCreateWindow : No memory enough for Text Buffer.\n");
        std::free(grid);
        std::free(left);
        std::free(right);
        return 0;
    }

    TextWindow& w = TextWindows[i];
    w.flags = TW_IN_USE | TW_BODY_VISIBLE | TW_TITLE_VISIBLE;
    w.text = grid;
    w.lineLength = charsPerRow + 1;
    w.lineCount = rows;
    w.cursor = 0;
    w.titleSize = 1.0f;
    w.titleRightMinX = 0.0f;
    w.titleLeftColour = 0xFFFFFF00;
    w.titleRightColour = 0xFFFFFF00;
    w.titleBarColour = 0xFF3030FF;
    w.titleLeft = left;
    w.titleRight = right;
    w.textSize = 0.5f;
    w.textColour = 0xFFFFFFFF;
    w.bodyColour = 0xFF8080FF;
    w.x = 0.0f;
    w.y = 0.0f;
    w.width = 20.0f;
    w.height = 20.0f;

    WindowCreationCounter = i + 1;
    return i;
}

void D3DTPrint3DDestroyWindow(unsigned index) {
    if (index >= MAX_WINDOWS)
        return;
    TextWindow& w = TextWindows[index];
    if (w.flags & TW_IN_USE) {
        std::free(w.text);
        std::free(w.titleLeft);
        std::free(w.titleRight);
        w.text = w.titleLeft = w.titleRight = nullptr;
    }
    w.flags = 0;
}

void D3DTPrint3DDestroyAllWindows() {
    for (unsigned i = 0; i < MAX_WINDOWS; ++i)
        D3DTPrint3DDestroyWindow(i);
}

void D3DTPrint3DChangeWindowFlags(unsigned index, uint32_t requestBits) {
    TextWindow* w = LiveWindow(index);
    if (w == nullptr)
        return;
    if (requestBits & TWF_SHOW_BODY)
        w->flags |= TW_BODY_VISIBLE;
    if (requestBits & TWF_HIDE_BODY)
        w->flags &= ~TW_BODY_VISIBLE;
    if (requestBits & TWF_SHOW_TITLE)
        w->flags |= TW_TITLE_VISIBLE;
    if (requestBits & TWF_HIDE_TITLE)
        w->flags &= ~TW_TITLE_VISIBLE;
    if (requestBits & TWF_OPAQUE)
        w->flags |= TW_OPAQUE;
    if (requestBits & TWF_NO_PANELS)
        w->flags |= TW_NO_PANELS;
    if (requestBits & TWF_AUTO_FIT) {
        w->flags |= TW_AUTO_FIT;
        D3DTPrint3DFitWindow(index, 0);
    }
    if (requestBits & TWF_PLAIN_PANEL)
        w->flags |= TW_PLAIN_PANEL;
}

void D3DTPrint3DPlaceWindow(unsigned index, uint32_t bodyColour, uint32_t textColour,
                            float textSize, float xPercent, float yPercent, float widthPercent,
                            float heightPercent) {
    TextWindow* w = LiveWindow(index);
    if (w == nullptr)
        return;
    w->bodyColour = bodyColour;
    w->textColour = textColour;
    w->textSize = textSize;
    w->x = xPercent * 6.4f;
    w->y = yPercent * 4.8f;
    w->width = widthPercent * 6.4f;
    w->height = heightPercent * 4.8f;
}

void D3DTPrint3DWriteTitles(unsigned index, uint32_t titleBarColour, float titleSize,
                            uint32_t leftColour, const char* leftTitle, uint32_t rightColour,
                            const char* rightTitle) {
    TextWindow* w = LiveWindow(index);
    if (w == nullptr)
        return;
    if (leftTitle != nullptr)
        CopyTitle(w->titleLeft, leftTitle);
    if (rightTitle != nullptr)
        CopyTitle(w->titleRight, rightTitle);
    w->titleLeftColour = leftColour;
    w->titleRightColour = rightColour;
    w->titleSize = titleSize;
    w->titleBarColour = titleBarColour;
    w->titleRightMinX = D3DTPrint3DMeasureString(titleSize, w->titleLeft) + 10.0f;
}

void D3DTPrint3DWriteText(unsigned index, const char* format, ...) {
    TextWindow* w = LiveWindow(index);
    if (w == nullptr || format == nullptr)
        return;
    const size_t limit = FormatLimit(*w);
    char* buffer = static_cast<char*>(std::malloc(limit));
    if (buffer == nullptr)
        return;
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(buffer, limit, format, arguments);
    va_end(arguments);
    if (written > 0) {
        // vsnprintf gives the untruncated length; the buffer holds at most
        // limit - 1 characters of it.
        const size_t length = std::min(static_cast<size_t>(written), limit - 1);
        WriteToWindow(index, buffer, static_cast<uint32_t>(length));
    }
    std::free(buffer);
}

void D3DTPrint3DFitWindow(unsigned index, int which) {
    TextWindow* w = LiveWindow(index);
    if (w == nullptr)
        return;
    const uint32_t L = w->lineLength, N = w->lineCount;
    if (which == 0 || which == 1) {
        float m = 0.0f;
        if (w->flags & TW_TITLE_VISIBLE)
            m = D3DTPrint3DMeasureString(w->titleSize, w->titleLeft) +
                D3DTPrint3DMeasureString(w->titleSize, w->titleRight) + 12.0f;
        for (uint32_t r = 0; r < N; ++r)
            m = std::max(m, D3DTPrint3DMeasureString(w->textSize, w->text + r * L));
        w->width = m + 14.0f;
    }
    if (which == 0 || which == 2) {
        uint32_t k = 0;
        if (w->cursor != 0 && N >= 2) {
            for (uint32_t r = N; r-- > 0;) {
                if (w->text[r * L] != '\0') {
                    k = r;
                    break;
                }
            }
        }
        w->height = w->textSize > 0.0f ? static_cast<float>(k + 1) * w->textSize * 29.0f + 16.0f
                                       : static_cast<float>(k + 1) * 12.0f + 16.0f;
    }
}

int D3DTPrint3DOpenTextWindow(float xPercent, float yPercent, uint32_t charsPerRow,
                              const char* title, const char* body) {
    if (title == nullptr && body == nullptr)
        return -1;
    const uint32_t bodyColour = title != nullptr ? 0xE02030FF : 0xE02020B0;
    const uint32_t textColour = title != nullptr ? 0xFFFFFFFF : 0xFFFFFF30;
    const unsigned index = D3DTPrint3DCreateWindow(charsPerRow, title != nullptr ? 50 : 1);
    if (index == 0)
        return 0;
    D3DTPrint3DPlaceWindow(index, bodyColour, textColour, 0.5f, xPercent, yPercent, 20.0f, 20.0f);
    if (title != nullptr)
        D3DTPrint3DWriteTitles(index, 0xE02020B0, 0.6f, 0xFFFFFF30, title, 0xFFFFFF30, kEmblem);
    if (body != nullptr) {
        // The body is literal text, cut like formatted text.
        const size_t limit = FormatLimit(TextWindows[index]) - 1;
        WriteToWindow(index, body, static_cast<uint32_t>(strnlen(body, limit)));
    }
    uint32_t requests = TWF_AUTO_FIT;
    if (body == nullptr)
        requests |= TWF_HIDE_BODY;
    if (title == nullptr)
        requests |= TWF_HIDE_TITLE;
    D3DTPrint3DChangeWindowFlags(index, requests);
    return static_cast<int>(index);
}
