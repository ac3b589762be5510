// The desktop backend's data transformations, without a display: key symbols
// to virtual keys, menu texts to toolkit labels, the full-screen fit and the
// copy of presented pixels into the window's picture.
#include "platform/backend/gtk/translate.h"
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using backend::Frame;
using backend::gtk::CopyFrameToPicture;
using backend::gtk::FitKeepingAspect;
using backend::gtk::MnemonicLabel;
using backend::gtk::SplitMenuText;
using backend::gtk::VirtualKeyFromKeysym;

// A row pairs a key symbol with the virtual key expected for it, and 0 means that there is none.
// Several symbols may share one virtual key, as 0xff0d and 0xff8d do for VK_RETURN, and a
// lower-case letter gives its upper-case code. '!' must give 0, because its character code 0x21
// passed on unchanged would be VK_PRIOR.
TEST(DesktopKeys, KeySymbolsGiveTheVirtualKeysOfTheAccelerators) {
    // X key symbols (X11/keysymdef.h).
    const struct {
        uint32_t keysym;
        WORD vk;
    } cases[] = {
        {0xffbe, VK_F1},
        {0xffbf, VK_F2},
        {0xffc0, VK_F3},
        {0xffc1, VK_F4},
        {0xffc2, VK_F5},
        {0xffc3, VK_F6},
        {0xffc7, VK_F10},
        {0xffc9, VK_F12},
        {0xff09, VK_TAB},
        {0xfe20, VK_TAB},
        {0xff1b, VK_ESCAPE},
        {0xff0d, VK_RETURN},
        {0xff8d, VK_RETURN},
        {0xffe9, VK_MENU},
        {0xffea, VK_MENU},
        {0xffe3, VK_CONTROL},
        {0xffe2, VK_SHIFT},
        {'a', 'A'},
        {'Z', 'Z'},
        {'7', '7'},
        {0xffb3, VK_NUMPAD3},
        {0xff51, VK_LEFT},
        {0xffff, VK_DELETE},
        {0x20, VK_SPACE},
        {'!', 0},
        {0xfe03, 0},
        {0xffca, 0}, // F13 has no code here
    };
    for (const auto& c : cases)
        EXPECT_EQ(VirtualKeyFromKeysym(c.keysym), c.vk) << std::hex << c.keysym;
}

// In the label '_' marks the mnemonic, so a literal '_' has to be doubled: "snake_case &name"
// becomes "snake__case _name". A doubled '&' stands for one literal '&'.
TEST(DesktopMenus, TextsBecomeLabelsWithMnemonicsAndAcceleratorTexts) {
    const struct {
        const char* text;
        const char* label;
        const char* accelerator;
    } cases[] = {
        {"&Exit\tAlt+F4", "_Exit", "Alt+F4"},
        {"&Screen capture\tF12", "_Screen capture", "F12"},
        {"&Full Screen\tAlt+Enter", "_Full Screen", "Alt+Enter"},
        {"640x480x16", "640x480x16", ""},
        {"Save && quit", "Save & quit", ""},
        {"snake_case &name", "snake__case _name", ""},
        {"&One &Two", "_One Two", ""}, // only the first '&' marks a mnemonic
        {"trailing&", "trailing", ""},
        {"ZBuffer Z:24 S:8  (ZS)", "ZBuffer Z:24 S:8  (ZS)", ""},
        {"a\tb\tc", "a", "b\tc"},
    };
    for (const auto& c : cases) {
        std::string label, accelerator;
        // The split comes first, so that the label conversion sees just the part before the first
        // tab. Later tabs stay in the accelerator text: "a\tb\tc" gives "a" and "b\tc".
        SplitMenuText(c.text, label, accelerator);
        EXPECT_EQ(MnemonicLabel(label), c.label) << c.text;
        EXPECT_EQ(accelerator, c.accelerator) << c.text;
    }
}

TEST(DesktopFullScreen, TheModeIsScaledKeepingItsAspectWithBlackBars) {
    // The smaller of the two scales wins and the rest is split into equal bars. For 640x480 in
    // 1280x720 the height limits: the width becomes 640 * 720 / 480 = 960, which leaves (1280 -
    // 960) / 2 = 160 on either side. For 1024x768 in 800x1000 the width limits: the height becomes
    // 600, with bars of 200. A zero source or target size gives an empty rectangle.
    const struct {
        int sw, sh, dw, dh;
        RECT fit;
    } cases[] = {
        {640, 480, 1024, 768, {0, 0, 1024, 768}},     // same shape
        {640, 480, 1280, 720, {160, 0, 1120, 720}},   // bars left and right
        {800, 600, 1920, 1080, {240, 0, 1680, 1080}}, //
        {1024, 768, 800, 1000, {0, 200, 800, 800}},   // bars above and below
        {320, 240, 320, 240, {0, 0, 320, 240}},
        {640, 480, 0, 480, {0, 0, 0, 0}}, // nothing to show into
        {0, 480, 640, 480, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        RECT r = FitKeepingAspect(c.sw, c.sh, c.dw, c.dh);
        EXPECT_EQ(r.left, c.fit.left) << c.sw << "x" << c.sh << " in " << c.dw << "x" << c.dh;
        EXPECT_EQ(r.top, c.fit.top);
        EXPECT_EQ(r.right, c.fit.right);
        EXPECT_EQ(r.bottom, c.fit.bottom);
    }
}

namespace {

// Stands in for the window's picture: 32-bit pixels in rows without padding, so the stride is 4 *
// width bytes. The fill pattern marks pixels that a copy has not touched.
struct Picture {
    int width, height, stride;
    std::vector<uint32_t> pixels;
    Picture(int w, int h) : width(w), height(h), stride(w * 4), pixels(size_t(w) * h, 0xDEADBEEF) {}
    uint8_t* data() { return reinterpret_cast<uint8_t*>(pixels.data()); }
    uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

// The pitch is in bytes and may exceed the width times the pixel size. The frame refers to the
// caller's pixels, so the array has to outlive it.
Frame MakeFrame(const void* pixels, int pitch, uint32_t w, uint32_t h, uint32_t bpp, uint32_t r,
                uint32_t g, uint32_t b) {
    Frame f;
    f.pixels = pixels;
    f.pitch = pitch;
    f.width = w;
    f.height = h;
    f.format.bitsPerPixel = bpp;
    f.format.redMask = r;
    f.format.greenMask = g;
    f.format.blueMask = b;
    return f;
}

} // namespace

TEST(DesktopPicture, FramesOfEveryDepthArriveAsRgbAndNothingOutsideIsWritten) {
    // 2 x 2 frames of red, green / blue, white in each layout; the pitch has
    // padding at the end of each row.
    const uint32_t expected[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

    // The third element of a row is padding: the pitch is 12 bytes for two 4-byte pixels. A copy
    // that ignored the pitch would read it as the first pixel of the second row.
    uint32_t x8r8g8b8[2][3] = {{0xFFFF0000, 0xFF00FF00, 0x12345678}, {0x000000FF, 0x00FFFFFF, 0}};
    uint16_t r5g6b5[2][4] = {{0xF800, 0x07E0, 0xAAAA, 0}, {0x001F, 0xFFFF, 0, 0}};
    uint16_t x1r5g5b5[2][3] = {{0x7C00, 0x03E0, 0x5555}, {0x001F, 0x7FFF, 0}};
    // The three bytes of a pixel lie in memory as blue, green, red, so 0, 0, 0xFF is red. Two
    // pixels take 6 bytes and the two 9s fill the row up to the pitch of 8.
    uint8_t r8g8b8[2][8] = {{0, 0, 0xFF, 0, 0xFF, 0, 9, 9}, {0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 9, 9}};
    uint32_t a8b8g8r8[2][2] = {{0x000000FF, 0x0000FF00}, {0x00FF0000, 0x00FFFFFF}};

    const Frame frames[] = {
        MakeFrame(x8r8g8b8, 12, 2, 2, 32, 0xFF0000, 0xFF00, 0xFF),
        MakeFrame(r5g6b5, 8, 2, 2, 16, 0xF800, 0x07E0, 0x001F),
        MakeFrame(x1r5g5b5, 6, 2, 2, 16, 0x7C00, 0x03E0, 0x001F),
        MakeFrame(r8g8b8, 8, 2, 2, 24, 0xFF0000, 0xFF00, 0xFF),
        MakeFrame(a8b8g8r8, 8, 2, 2, 32, 0xFF, 0xFF00, 0xFF0000),
    };
    for (size_t i = 0; i < std::size(frames); ++i) {
        Picture p(4, 3);
        // At (1, 1) the 2 x 2 frame covers columns 1 and 2 of rows 1 and 2. Right and bottom of
        // the result are exclusive, hence 3 and 3.
        RECT done = CopyFrameToPicture(frames[i], 1, 1, p.data(), p.width, p.height, p.stride);
        EXPECT_EQ(done.left, 1);
        EXPECT_EQ(done.top, 1);
        EXPECT_EQ(done.right, 3);
        EXPECT_EQ(done.bottom, 3);
        // The top byte is masked off, as its content after the copy is left open here.
        EXPECT_EQ(p.at(1, 1) & 0xFFFFFF, expected[0]) << "frame " << i;
        EXPECT_EQ(p.at(2, 1) & 0xFFFFFF, expected[1]) << "frame " << i;
        EXPECT_EQ(p.at(1, 2) & 0xFFFFFF, expected[2]) << "frame " << i;
        EXPECT_EQ(p.at(2, 2) & 0xFFFFFF, expected[3]) << "frame " << i;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x) {
                if (x == 0 || x == 3 || y == 0) {
                    EXPECT_EQ(p.at(x, y), 0xDEADBEEFu) << "frame " << i << " wrote outside";
                }
            }
        }
    }
}

TEST(DesktopPicture, AFrameIsClippedToThePictureWhereverItLies) {
    uint32_t pixels[3][3];
    for (auto& row : pixels)
        for (uint32_t& v : row)
            v = 0x00ABCDEF;
    Frame f = MakeFrame(pixels, 12, 3, 3, 32, 0xFF0000, 0xFF00, 0xFF);
    // At (-2, -2) the 3 x 3 frame spans -2 to 0, so one pixel is left, {0, 0, 1, 1}. A frame that
    // misses the picture gives the all-zero rectangle, even when it starts exactly at the right
    // edge (x = 4).
    const struct {
        int x, y;
        RECT done;
    } cases[] = {
        {-2, -2, {0, 0, 1, 1}}, {3, 2, {3, 2, 4, 3}},           {4, 0, {0, 0, 0, 0}},
        {0, -3, {0, 0, 0, 0}},  {-1000000000, 5, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Picture p(4, 3);
        RECT done = CopyFrameToPicture(f, c.x, c.y, p.data(), p.width, p.height, p.stride);
        EXPECT_EQ(done.left, c.done.left) << c.x << "," << c.y;
        EXPECT_EQ(done.top, c.done.top);
        EXPECT_EQ(done.right, c.done.right);
        EXPECT_EQ(done.bottom, c.done.bottom);
        int written = 0;
        // The whole 32-bit value is compared, so the zero top byte of the source has to arrive
        // too. The count must equal the area of the returned rectangle, which ties the report to
        // what was really written.
        for (uint32_t v : p.pixels)
            written += v == 0x00ABCDEF;
        EXPECT_EQ(written, (done.right - done.left) * (done.bottom - done.top));
    }
    Picture p(4, 3);
    f.format.bitsPerPixel = 8; // palettes are not shown
    EXPECT_EQ(CopyFrameToPicture(f, 0, 0, p.data(), 4, 3, 16).right, 0);
}
