// The text-window table: creation, the grid's word wrap and scrolling,
// bounded formatting, titles, flags and fitting. No device is needed.
#include "overlay/overlay.h"
#include "platform/win32/control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The window table and its creation counter are global to the overlay, so they are reset around
// each test; otherwise the expected indices would depend on which tests ran before.
class Windows : public ::testing::Test {
  protected:
    void SetUp() override {
        D3DTPrint3DDestroyAllWindows();
        // Destroying the windows does not turn the counter back (the creation test expects index 4
        // after it), so it is set by hand.
        WindowCreationCounter = 1;
        win32::CaptureDebugOutput(true);
        // Takes and drops what was captured before, so that a test comparing the debug output
        // exactly sees its own messages alone.
        win32::TakeDebugOutput();
    }
    void TearDown() override {
        D3DTPrint3DDestroyAllWindows();
        win32::CaptureDebugOutput(false);
    }
};

// Copies the grid out as one string per row. A row takes lineLength characters, its columns plus a
// terminator, so with 10 columns row 2 starts at offset 22. Each string ends at the row's first
// zero byte, which is why rows cleared by scrolling must read as empty.
std::vector<std::string> Rows(unsigned index) {
    const TextWindow& w = TextWindows[index];
    std::vector<std::string> rows;
    for (uint32_t r = 0; r < w.lineCount; ++r)
        rows.emplace_back(w.text + r * w.lineLength);
    return rows;
}

} // namespace

// Each case writes into a new window and compares the whole grid, so rows that should be empty are
// checked too. With one column and two rows, "abc" puts a and b in the rows, then c scrolls a out
// and leaves b and c.
TEST_F(Windows, WrapsWordsBreaksFullRowsAndScrolls) {
    const struct {
        const char* name;
        uint32_t chars, rows;
        // One call per entry. The cursor must survive between calls: "ab", "cd e" and "f" end up
        // as the single row "abcd ef".
        std::vector<std::string> writes;
        std::vector<std::string> expected;
    } cases[] = {
        // At the first space 4 + 4 + 2 = 10 is not above L = 11; at the
        // second 9 + 4 + 2 = 15 is, so the space is dropped and the row ends.
        {"wrap at a space", 10, 3, {"aaaa bbbb cccc"}, {"aaaa bbbb", "cccc", ""}},
        {"broken where full", 10, 3, {"abcdefghijklm"}, {"abcdefghij", "klm", ""}},
        {"scroll on the next letter", 10, 1, {"first\nsecond"}, {"second"}},
        {"scrolled row cleared", 10, 3, {"a\nb\nc\nd"}, {"b", "c", "d"}},
        {"long row cleared", 10, 2, {"abcdefghij\nk\nl"}, {"k", "l"}},
        // A line break on the last row scrolls only when text follows.
        {"break on the last row", 10, 2, {"a\nb\n"}, {"a", "b"}},
        {"text runs on between calls", 10, 2, {"ab", "cd e", "f"}, {"abcd ef", ""}},
        // A word longer than charsPerRow - 2 is not moved: it is broken.
        {"long word", 6, 3, {"ab cdefghij"}, {"ab cde", "fghij", ""}},
        // A word of charsPerRow - 3 letters moves to the next row.
        {"word that fits a row", 6, 3, {"abcd efg"}, {"abcd", "efg", ""}},
        {"other bytes are kept", 10, 1, {"a\tb\x01"}, {"a\tb\x01"}},
        {"one character per row", 1, 2, {"abc"}, {"b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned index = D3DTPrint3DCreateWindow(c.chars, c.rows);
        ASSERT_NE(index, 0u);
        for (const std::string& text : c.writes)
            D3DTPrint3DWriteText(index, "%s", text.c_str());
        EXPECT_EQ(Rows(index), c.expected);
        D3DTPrint3DDestroyWindow(index);
    }
}

// Text is formatted into a buffer sized from the grid before it is laid out, so a long write is
// cut first and wrapped afterwards. The expected rows are therefore the end of the cut text, not
// the end of what the caller passed.
TEST_F(Windows, FormatsArgumentsAndCutsWhatDoesNotFitTheBuffer) {
    const unsigned index = D3DTPrint3DCreateWindow(8, 2); // buffer (2 + 1) x (9 + 1) = 30 bytes
    D3DTPrint3DWriteText(index, "%d %s", 42, "ok");
    EXPECT_EQ(Rows(index), (std::vector<std::string>{"42 ok", ""}));
    D3DTPrint3DDestroyWindow(index);

    // Seventy characters: the first 29 reach the grid, which scrolls through
    // them; the rest is cut, and nothing is written past the grid.
    const unsigned big = D3DTPrint3DCreateWindow(8, 2);
    const std::string text(70, 'x');
    std::string numbered;
    // Running letters show which characters survived, which a row of equal ones could not: index
    // 16 is Q, so the rows expected below are "QRSTUVWX" and "YZABC".
    for (int i = 0; i < 70; ++i)
        numbered += static_cast<char>('A' + i % 26);
    D3DTPrint3DWriteText(big, "%s", numbered.c_str());
    // 29 characters in rows of 8: the last two rows hold characters 17-24 and 25-29.
    EXPECT_EQ(Rows(big),
              (std::vector<std::string>{numbered.substr(16, 8), numbered.substr(24, 5)}));
    // Again 29 of 210: three complete the last row, then rows of 8, 8, 8 and 2.
    D3DTPrint3DWriteText(big, "%s%s%s", text.c_str(), text.c_str(), text.c_str());
    EXPECT_EQ(Rows(big), (std::vector<std::string>{"xxxxxxxx", "xx"}));

    // Literal text of an opened window is cut the same way: (1 + 1) x (11 + 1)
    // bytes hold 23 characters, which leave 3 in the one row.
    std::string longBody(5000, 'b');
    // Marks the last two of the 23 characters that fit. Rows of 10, 10 and 3 leave indices 20 to
    // 22, "byz"; a cut one character later would show "byzb", one earlier "by".
    longBody[21] = 'y';
    longBody[22] = 'z';
    const int opened = D3DTPrint3DOpenTextWindow(0, 0, 10, nullptr, longBody.c_str());
    ASSERT_GT(opened, 0);
    EXPECT_EQ(Rows(opened), (std::vector<std::string>{"byz"}));
}

TEST_F(Windows, CreationHandsOutIndicesInOrderAndWrapsAtTheTableSize) {
    // Numbering starts at 1 because 0 is the value returned when creation fails.
    EXPECT_EQ(D3DTPrint3DCreateWindow(10, 2), 1u);
    EXPECT_EQ(D3DTPrint3DCreateWindow(10, 2), 2u);
    D3DTPrint3DDestroyWindow(1);
    EXPECT_EQ(D3DTPrint3DCreateWindow(10, 2), 3u); // destroyed indices are not reused at once
    // Emptying the table does not restart the numbering either.
    D3DTPrint3DDestroyAllWindows();
    EXPECT_EQ(D3DTPrint3DCreateWindow(10, 2), 4u);
    // Uses up the remaining indices, so that the next creation has to wrap. The loop ends because
    // each successful creation advances the counter; a failing one would leave it unchanged.
    while (WindowCreationCounter < MAX_WINDOWS)
        D3DTPrint3DCreateWindow(2, 1);
    // Gives index 5 some old text, so that the empty rows expected at the end prove the window was
    // replaced and not merely handed out again.
    D3DTPrint3DWriteText(5, "old");
    win32::TakeDebugOutput();
    EXPECT_EQ(D3DTPrint3DCreateWindow(10, 2), 1u);
    EXPECT_EQ(win32::TakeDebugOutput(),
              "\nD3DTPrint3DCreateWindow WARNING: MAX_WINDOWS overflow.\n");
    EXPECT_EQ(D3DTPrint3DCreateWindow(10, 2), 2u);
    EXPECT_EQ(D3DTPrint3DCreateWindow(10, 2), 3u);
    EXPECT_EQ(D3DTPrint3DCreateWindow(10, 2), 4u);
    // Reusing index 5 destroys its old window.
    EXPECT_EQ(D3DTPrint3DCreateWindow(10, 2), 5u);
    EXPECT_EQ(Rows(5), (std::vector<std::string>{"", ""}));
}

// Comparing the whole flags word also shows that nothing else is set, TW_AUTO_FIT for one: the 20
// by 20 size is a plain default and stays until the window is fitted or placed. The line length is
// the 12 columns plus the terminator.
TEST_F(Windows, ANewWindowHasItsDefaults) {
    const unsigned index = D3DTPrint3DCreateWindow(12, 4);
    const TextWindow& w = TextWindows[index];
    EXPECT_EQ(w.flags, TW_IN_USE | TW_BODY_VISIBLE | TW_TITLE_VISIBLE);
    EXPECT_EQ(w.lineLength, 13u);
    EXPECT_EQ(w.lineCount, 4u);
    EXPECT_EQ(w.cursor, 0u);
    EXPECT_EQ(w.titleSize, 1.0f);
    EXPECT_EQ(w.titleLeftColour, 0xFFFFFF00u);
    EXPECT_EQ(w.titleBarColour, 0xFF3030FFu);
    EXPECT_EQ(w.bodyColour, 0xFF8080FFu);
    EXPECT_EQ(w.textColour, 0xFFFFFFFFu);
    EXPECT_EQ(w.textSize, 0.5f);
    EXPECT_EQ(std::string(w.titleLeft), "");
    EXPECT_EQ(w.width, 20.0f);
    EXPECT_EQ(w.height, 20.0f);
}

TEST_F(Windows, ASizeOfZeroIsTakenAsOneAndAnImpossibleSizeFailsCleanly) {
    const unsigned index = D3DTPrint3DCreateWindow(0, 0);
    ASSERT_NE(index, 0u);
    EXPECT_EQ(TextWindows[index].lineLength, 2u);
    EXPECT_EQ(TextWindows[index].lineCount, 1u);
    // In a grid of one cell each letter pushes out the one before, so c is what remains.
    D3DTPrint3DWriteText(index, "ab c");
    EXPECT_EQ(Rows(index), (std::vector<std::string>{"c"}));
    // Its formatting buffer holds (1 + 1) x (2 + 1) - 1 = 5 characters.
    D3DTPrint3DWriteText(index, "\nxyz\n\n"
                                "cut");
    // The five characters that pass are a line break, xyz and a second break. Had "cut" reached
    // the grid, its last letter would stand in the cell.
    EXPECT_EQ(Rows(index), (std::vector<std::string>{""}));

    win32::TakeDebugOutput();
    // Kept to show below that a failed creation uses up no index and leaves the slot it would have
    // taken unused.
    const unsigned counter = WindowCreationCounter;
    // One more column for the terminator makes this count wrap to 0 in 32 bits, so a size worked
    // out in that width would look small instead of impossible.
    EXPECT_EQ(D3DTPrint3DCreateWindow(0xFFFFFFFFu, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(win32::TakeDebugOutput(),
              "\nD3DTPrint3DCreateWindow : No memory enough for Text Buffer.\n");
    EXPECT_EQ(WindowCreationCounter, counter);
    EXPECT_EQ(TextWindows[counter].flags, 0u);
}

// What is passed decides which parts are visible: a title without a body gives TW_TITLE_VISIBLE, a
// body without a title gives TW_BODY_VISIBLE, and the two kinds get different body and text
// colours. Both fit themselves to their contents.
TEST_F(Windows, OpensTitledAndUntitledWindows) {
    const int titled = D3DTPrint3DOpenTextWindow(1.0f, 1.333f, 50, "Title", nullptr);
    ASSERT_GT(titled, 0);
    const TextWindow& t = TextWindows[titled];
    EXPECT_EQ(t.flags, TW_IN_USE | TW_TITLE_VISIBLE | TW_AUTO_FIT);
    // Without a body the window gets as many rows as the number passed; the untitled one below
    // gets one row for its one line of text.
    EXPECT_EQ(t.lineCount, 50u);
    EXPECT_EQ(t.bodyColour, 0xE02030FFu);
    EXPECT_EQ(t.textColour, 0xFFFFFFFFu);
    EXPECT_EQ(t.titleBarColour, 0xE02020B0u);
    EXPECT_EQ(t.titleLeftColour, 0xFFFFFF30u);
    EXPECT_EQ(t.titleRightColour, 0xFFFFFF30u);
    EXPECT_FLOAT_EQ(t.titleSize, 0.6f);
    EXPECT_EQ(std::string(t.titleLeft), "Title");
    EXPECT_EQ(std::string(t.titleRight), "\x01\x02\x03\x04");
    // Positions are given in percent of a 640 x 480 screen: 1 percent across is 6.4 units and 1
    // percent down is 4.8.
    EXPECT_FLOAT_EQ(t.x, 6.4f);
    EXPECT_FLOAT_EQ(t.y, 1.333f * 4.8f);
    EXPECT_FLOAT_EQ(t.titleRightMinX, D3DTPrint3DMeasureString(0.6f, "Title") + 10.0f);
    // Fitted at once: the titles side by side, no text.
    EXPECT_FLOAT_EQ(t.width, D3DTPrint3DMeasureString(0.6f, "Title") +
                                 D3DTPrint3DMeasureString(0.6f, "\x01\x02\x03\x04") + 12.0f +
                                 14.0f);
    // An empty body still counts as one row, 29 units high at size 1, so 0.5 x 29 + 16 = 30.5. The
    // title adds nothing to the height.
    EXPECT_FLOAT_EQ(t.height, 0.5f * 29.0f + 16.0f);

    const int untitled = D3DTPrint3DOpenTextWindow(10.0f, 20.0f, 30, nullptr, "Body text");
    ASSERT_GT(untitled, 0);
    const TextWindow& u = TextWindows[untitled];
    EXPECT_EQ(u.flags, TW_IN_USE | TW_BODY_VISIBLE | TW_AUTO_FIT);
    EXPECT_EQ(u.lineCount, 1u);
    EXPECT_EQ(u.bodyColour, 0xE02020B0u);
    EXPECT_EQ(u.textColour, 0xFFFFFF30u);
    EXPECT_EQ(Rows(untitled), (std::vector<std::string>{"Body text"}));
    EXPECT_FLOAT_EQ(u.width, D3DTPrint3DMeasureString(0.5f, "Body text") + 14.0f);

    // With neither a title nor a body there is nothing to open. The result is -1, which is why
    // callers test for a value above 0.
    EXPECT_EQ(D3DTPrint3DOpenTextWindow(0, 0, 10, nullptr, nullptr), -1);
}

// The width is the longest row plus 14, the height the rows up to the last one written plus 16. A
// row is 29 units times the text size, or 12 where the size is 0 or negative. "a\n\nb\n" fills
// three of five rows, the empty one between included and the closing break not: 3 x 29 + 16 = 103.
TEST_F(Windows, FitsWidthAndHeightToTheContents) {
    const struct {
        const char* name;
        bool hideTitle;
        float textSize;
        const char* text;
        // 0 fits both dimensions, 1 the width and 2 the height. The one left alone keeps the
        // default of 20, which is what those cases expect.
        int which;
        float width, height; // -1: not changed
    } cases[] = {
        {"empty, title hidden", true, 0.5f, "", 0, 14.0f, 30.5f},
        {"small font height", true, -1.0f, "", 2, 20.0f, 28.0f},
        {"size 0 fits like the small font", true, 0.0f, "a\nb\nc", 2, 20.0f, 3 * 12.0f + 16.0f},
        {"last written row", true, 1.0f, "a\n\nb\n", 2, 20.0f, 3 * 29.0f + 16.0f},
        {"width only", true, 1.0f, "ab\nabcd", 1, D3DTPrint3DMeasureString(1.0f, "abcd") + 14.0f,
         20.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned index = D3DTPrint3DCreateWindow(20, 5);
        // Keeps the titles and the gap between them out of the width, so that the text alone
        // decides it.
        if (c.hideTitle)
            D3DTPrint3DChangeWindowFlags(index, TWF_HIDE_TITLE);
        // Set before the explicit fit below. These windows do not fit themselves, so the write in
        // between leaves their size alone.
        TextWindows[index].textSize = c.textSize;
        D3DTPrint3DWriteText(index, "%s", c.text);
        D3DTPrint3DFitWindow(index, c.which);
        EXPECT_FLOAT_EQ(TextWindows[index].width, c.width);
        EXPECT_FLOAT_EQ(TextWindows[index].height, c.height);
        D3DTPrint3DDestroyWindow(index);
    }
    // With the title shown, its two titles and 12 units between count too.
    const unsigned titled = D3DTPrint3DCreateWindow(20, 2);
    D3DTPrint3DWriteTitles(titled, 0xFF000000, 1.0f, 0, "Left", 0, "R");
    D3DTPrint3DFitWindow(titled, 1);
    // The 26 is the 12 between the titles plus the margin of 14.
    EXPECT_FLOAT_EQ(TextWindows[titled].width, D3DTPrint3DMeasureString(1.0f, "Left") +
                                                   D3DTPrint3DMeasureString(1.0f, "R") + 26.0f);
}

// Requests are bits of one word and so carry no order of their own; they are applied in a fixed
// one, in which hiding comes after showing and wins when both are asked for.
TEST_F(Windows, AppliesFlagRequestsInOrder) {
    const unsigned index = D3DTPrint3DCreateWindow(20, 2);
    D3DTPrint3DChangeWindowFlags(index, TWF_SHOW_BODY | TWF_HIDE_BODY);
    EXPECT_FALSE(TextWindows[index].flags & TW_BODY_VISIBLE);
    D3DTPrint3DChangeWindowFlags(index, TWF_SHOW_BODY | TWF_SHOW_TITLE | TWF_HIDE_TITLE);
    EXPECT_TRUE(TextWindows[index].flags & TW_BODY_VISIBLE);
    EXPECT_FALSE(TextWindows[index].flags & TW_TITLE_VISIBLE);
    D3DTPrint3DChangeWindowFlags(index, TWF_OPAQUE | TWF_NO_PANELS | TWF_PLAIN_PANEL);
    EXPECT_EQ(TextWindows[index].flags & (TW_OPAQUE | TW_NO_PANELS | TW_PLAIN_PANEL),
              TW_OPAQUE | TW_NO_PANELS | TW_PLAIN_PANEL);
    // Auto fit sizes the window at once and after every write.
    D3DTPrint3DChangeWindowFlags(index, TWF_AUTO_FIT);
    // The title was hidden above and the body is still empty, so just the margin of 14 is left.
    EXPECT_FLOAT_EQ(TextWindows[index].width, 14.0f);
    D3DTPrint3DWriteText(index, "Wider text");
    EXPECT_FLOAT_EQ(TextWindows[index].width, D3DTPrint3DMeasureString(0.5f, "Wider text") + 14);

    // Windows not in use and indices past the table are left alone.
    D3DTPrint3DChangeWindowFlags(400, TWF_SHOW_BODY);
    EXPECT_EQ(TextWindows[400].flags, 0u);
    // MAX_WINDOWS is the first index past the table. These calls have no result to compare; they
    // have to return without reaching beyond the array.
    D3DTPrint3DChangeWindowFlags(MAX_WINDOWS, TWF_SHOW_BODY);
    D3DTPrint3DWriteText(MAX_WINDOWS + 7, "ignored");
    D3DTPrint3DPlaceWindow(MAX_WINDOWS, 0, 0, 0, 0, 0, 0, 0);
    D3DTPrint3DDestroyWindow(MAX_WINDOWS);
}

// A title holds up to 999 characters and is copied as it stands, so percent signs in it stay
// literal.
TEST_F(Windows, TitlesAreCopiedCutAndKeptWhenAbsent) {
    const unsigned index = D3DTPrint3DCreateWindow(20, 2);
    const std::string longTitle(1500, 't');
    D3DTPrint3DWriteTitles(index, 1, 0.5f, 2, longTitle.c_str(), 3, "right");
    EXPECT_EQ(std::string(TextWindows[index].titleLeft), std::string(999, 't'));
    // A null left title keeps the earlier text, but the colours and the size still change. The
    // smallest x of the right title is then worked out again from the kept text at the new size.
    D3DTPrint3DWriteTitles(index, 4, 1.0f, 5, nullptr, 6, "%d%s");
    EXPECT_EQ(std::string(TextWindows[index].titleLeft).size(), 999u);
    EXPECT_EQ(std::string(TextWindows[index].titleRight), "%d%s"); // literal, not a format
    EXPECT_EQ(TextWindows[index].titleBarColour, 4u);
    EXPECT_EQ(TextWindows[index].titleLeftColour, 5u);
    EXPECT_EQ(TextWindows[index].titleRightColour, 6u);
    EXPECT_FLOAT_EQ(TextWindows[index].titleRightMinX,
                    D3DTPrint3DMeasureString(1.0f, TextWindows[index].titleLeft) + 10.0f);

    // The last four numbers are percentages of 640 x 480 again: x 10 x 6.4 = 64, y 20 x 4.8 = 96,
    // width 30 x 6.4 = 192 and height 40 x 4.8 = 192.
    D3DTPrint3DPlaceWindow(index, 7, 8, 0.75f, 10, 20, 30, 40);
    const TextWindow& w = TextWindows[index];
    EXPECT_EQ(w.bodyColour, 7u);
    EXPECT_EQ(w.textColour, 8u);
    EXPECT_FLOAT_EQ(w.textSize, 0.75f);
    EXPECT_FLOAT_EQ(w.x, 64.0f);
    EXPECT_FLOAT_EQ(w.y, 96.0f);
    EXPECT_FLOAT_EQ(w.width, 192.0f);
    EXPECT_FLOAT_EQ(w.height, 192.0f);
}
