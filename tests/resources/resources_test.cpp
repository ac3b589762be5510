// The program's compiled-in resources, looked up the way the program does, and
// the rules its two pictures must keep.
#include "platform/resources/loaders.h"
#include "platform/win32/win32.h"
#include "tools/texgen/env_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

HINSTANCE Program() {
    return GetModuleHandleA(nullptr);
}

// TEX_ENV as the texture loader gets it.
class EnvironmentMap : public ::testing::Test {
  protected:
    void SetUp() override {
        handle_ = static_cast<HGDIOBJ>(
            LoadImageA(Program(), "TEX_ENV", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        ASSERT_NE(handle_, nullptr);
        ASSERT_EQ(GetObjectA(handle_, sizeof bm_, &bm_), static_cast<int>(sizeof bm_));
    }
    void TearDown() override {
        if (handle_) {
            EXPECT_TRUE(DeleteObject(handle_));
        }
    }
    // Red, green, blue of the pixel at (x, y), y from the top.
    const uint8_t* Pixel(int x, int y) const {
        return static_cast<const uint8_t*>(bm_.bmBits) + (255 - y) * bm_.bmWidthBytes + 3 * x + 0;
    }
    double Luma(int x, int y) const {
        const uint8_t* p = Pixel(x, y); // blue, green, red
        return 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
    }
    double RowLuma(int y) const {
        double sum = 0;
        for (int x = 0; x < 256; ++x)
            sum += Luma(x, y);
        return sum / 256;
    }
    double BandLuma(int y0, int y1) const {
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            sum += RowLuma(y);
        return sum / (y1 - y0);
    }

    HGDIOBJ handle_ = nullptr;
    BITMAP bm_{};
};

TEST_F(EnvironmentMap, Is256By256At24BitsUncompressed) {
    EXPECT_EQ(bm_.bmWidth, 256);
    EXPECT_EQ(bm_.bmHeight, 256);
    EXPECT_EQ(bm_.bmBitsPixel, 24);
    EXPECT_EQ(bm_.bmWidthBytes, 768);
    EXPECT_NE(bm_.bmBits, nullptr);
    const platform::image::Dib* dib = platform::resources::BitmapPixels(handle_);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->compression, 0u);
}

TEST_F(EnvironmentMap, IsALowSunOverAHorizon) {
    // Brightest in a band about a third of the way down...
    int brightest = 0;
    for (int y = 1; y < 256; ++y)
        if (RowLuma(y) > RowLuma(brightest))
            brightest = y;
    EXPECT_GE(brightest, 64);
    EXPECT_LE(brightest, 100);
    // ...with its brightest spot near the middle of that band...
    int bx = 0, by = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            if (Luma(x, y) > Luma(bx, by))
                bx = x, by = y;
    EXPECT_NEAR(bx, 128, 20);
    EXPECT_NEAR(by, 85, 16);
    EXPECT_GT(Luma(bx, by), 240);
    // ...darker toward the top, much darker toward the bottom.
    double top = BandLuma(0, 32), band = BandLuma(70, 100), bottom = BandLuma(224, 256);
    EXPECT_LT(top, band * 0.35);
    EXPECT_LT(bottom, top * 0.5);
}

TEST_F(EnvironmentMap, IsWarmAndWrapsWithoutASeam) {
    double r = 0, g = 0, b = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const uint8_t* p = Pixel(x, y);
            b += p[0], g += p[1], r += p[2];
        }
    EXPECT_GT(r, g * 1.3);
    EXPECT_GT(g, b);
    // Where the right edge meets the left one the step is no bigger than the
    // largest step between neighbouring columns inside the picture.
    auto step = [&](int x0, int x1) {
        double sum = 0;
        for (int y = 0; y < 256; ++y)
            sum += std::abs(Luma(x0, y) - Luma(x1, y));
        return sum / 256;
    };
    double inner = 0;
    for (int x = 0; x < 255; ++x)
        inner = std::max(inner, step(x, x + 1));
    EXPECT_LE(step(255, 0), inner);
}

TEST_F(EnvironmentMap, IsWhatTheGeneratorMakes) {
    // The committed bitmap is texgen's output (allowing for last-bit rounding
    // differences between compilers).
    std::vector<uint32_t> expected = texgen::EnvironmentMap();
    int worst = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            uint32_t e = expected[y * 256 + x];
            const uint8_t* p = Pixel(x, y);
            worst = std::max({worst, std::abs(p[2] - static_cast<int>((e >> 16) & 255)),
                              std::abs(p[1] - static_cast<int>((e >> 8) & 255)),
                              std::abs(p[0] - static_cast<int>(e & 255))});
        }
    EXPECT_LE(worst, 2)
        << "resources/tex_env.bmp is out of date: rebuild target regenerate_tex_env";
}

TEST(Resources, FileFallbackReadsTheSamePicture) {
    HGDIOBJ fromResource = static_cast<HGDIOBJ>(
        LoadImageA(Program(), "TEX_ENV", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    HGDIOBJ fromFile =
        static_cast<HGDIOBJ>(LoadImageA(nullptr, VD_RESOURCE_DIR "/tex_env.bmp", IMAGE_BITMAP, 0, 0,
                                        LR_CREATEDIBSECTION | LR_LOADFROMFILE));
    ASSERT_NE(fromResource, nullptr);
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(platform::resources::BitmapPixels(fromResource)->bits,
              platform::resources::BitmapPixels(fromFile)->bits);
    DeleteObject(fromResource);
    DeleteObject(fromFile);
}

TEST(Resources, TheIconGroupHoldsThreeCrispSizes) {
    HICON icon = LoadIconA(Program(), "ICO_QXL");
    ASSERT_NE(icon, nullptr);
    const std::vector<platform::image::IconImage>* images = platform::resources::IconImages(icon);
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(images->size(), 3u);
    const int sizes[3] = {16, 32, 48};
    for (int i = 0; i < 3; ++i) {
        const platform::image::IconImage& img = (*images)[i];
        SCOPED_TRACE(sizes[i]);
        ASSERT_EQ(img.width, sizes[i]);
        ASSERT_EQ(img.height, sizes[i]);
        int n = sizes[i];
        // A round emblem: clear corners, solid middle.
        for (int c : {0, n - 1})
            for (int r : {0, n - 1})
                EXPECT_EQ(img.argb[r * n + c] >> 24, 0u);
        EXPECT_EQ(img.argb[(n / 2) * n + n / 2] >> 24, 255u);
    }
    // The 16 x 16 image is drawn on whole pixels: no partly transparent ones.
    for (uint32_t p : (*images)[0].argb)
        EXPECT_TRUE((p >> 24) == 0 || (p >> 24) == 255);
    EXPECT_EQ(platform::resources::IconImageForSize(icon, 32)->width, 32);
    EXPECT_EQ(platform::resources::IconImageForSize(icon, 20)->width, 32);
    EXPECT_EQ(platform::resources::IconImageForSize(icon, 64)->width, 48);
    EXPECT_TRUE(DestroyIcon(icon));
}

TEST(Resources, TheMenuIsTheOptionsPopup) {
    HMENU bar = LoadMenuA(Program(), "MENU");
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(GetMenuItemCount(bar), 1);
    char text[64];
    GetMenuStringA(bar, 0, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, "&Options");
    HMENU options = GetSubMenu(bar, 0);
    ASSERT_NE(options, nullptr);
    ASSERT_EQ(GetMenuItemCount(options), 3);
    const UINT ids[3] = {40003, 40004, 40005};
    const char* const texts[3] = {"Toggle &Help Window\tF3", "&Next Page\tF2",
                                  "&Previous Page\tF1"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(GetMenuItemID(options, i), ids[i]);
        GetMenuStringA(options, i, text, sizeof text, MF_BYPOSITION);
        EXPECT_STREQ(text, texts[i]);
        EXPECT_EQ(GetMenuState(options, i, MF_BYPOSITION) & (MF_GRAYED | MF_CHECKED), 0u);
    }
    EXPECT_TRUE(DestroyMenu(bar));
}

TEST(Resources, TheAcceleratorsAreF1F2F3) {
    HACCEL table = LoadAcceleratorsA(Program(), "ACCEL");
    ASSERT_NE(table, nullptr);
    ACCEL entries[8] = {};
    ASSERT_EQ(CopyAcceleratorTableA(table, entries, 8), 3);
    const WORD keys[3] = {VK_F1, VK_F2, VK_F3}, cmds[3] = {40005, 40004, 40003};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].fVirt, FVIRTKEY | FNOINVERT);
        EXPECT_EQ(entries[i].key, keys[i]);
        EXPECT_EQ(entries[i].cmd, cmds[i]);
    }
    EXPECT_TRUE(DestroyAcceleratorTable(table));
}

TEST(Resources, NamesThatAreNotResourcesFailCleanly) {
    SetLastError(0);
    EXPECT_EQ(LoadImageA(Program(), "NO_SUCH", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(LoadIconA(Program(), "NO_SUCH"), nullptr);
    EXPECT_EQ(LoadMenuA(Program(), "NO_SUCH"), nullptr);
    EXPECT_EQ(LoadAcceleratorsA(Program(), "NO_SUCH"), nullptr);
    // Names of one type are not found as another.
    EXPECT_EQ(LoadImageA(Program(), "ICO_QXL", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION), nullptr);
    EXPECT_EQ(LoadMenuA(Program(), "ACCEL"), nullptr);
    EXPECT_EQ(LoadAcceleratorsA(Program(), "MENU"), nullptr);
    // Without the program's module and without LR_LOADFROMFILE there is no TEX_ENV.
    EXPECT_EQ(LoadImageA(nullptr, "TEX_ENV", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION), nullptr);
    // And with LR_LOADFROMFILE the name is a file name (the loader's second try).
    EXPECT_EQ(
        LoadImageA(nullptr, "TEX_ENV", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE),
        nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

} // namespace
