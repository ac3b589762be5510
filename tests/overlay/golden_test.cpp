// The help window as the demo shows it, drawn over a fixed background at each
// render size: the reference device must reproduce the committed picture
// exactly, the fast device within the rasterisers' agreed bound of it.
//
// VELDRANE_UPDATE_GOLDEN=1 rewrites the pictures from the reference device
// (after a deliberate change of the font, the panels or the drawing).
#include "tests/overlay/overlay_fixture.h"
#include "tests/overlay/png_file.h"

#include <cstdlib>
#include <string>

using namespace overlaytest;

namespace {

const std::string kGoldenDir = VD_OVERLAY_GOLDEN_DIR;

// A warm sky darkening downwards, a dark band and light diagonal stripes, so
// that the translucent panels and the text are blended over many colours.
uint32_t Background(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    const uint32_t fy = y * 255 / height, fx = x * 255 / width;
    uint32_t r = 255 - fy / 2, g = 170 - fy / 2, b = 60 + fx / 4;
    if ((x + y) / 24 % 5 == 0) {
        r = (r + 255) / 2;
        g = (g + 255) / 2;
        b = (b + 255) / 2;
    }
    if (y > height / 3 && y < height / 3 + height / 10) {
        r /= 3;
        g /= 3;
        b /= 2;
    }
    return r << 16 | g << 8 | b;
}

class Golden : public OverlayTest {
  protected:
    // Draws the demo's help window (page 1: title, emblem and body) over the
    // background and returns the picture.
    Picture Draw(uint32_t w, uint32_t h, const GUID& deviceKind) {
        MakeDevice(w, h, deviceKind);
        DDSURFACEDESC2 l{};
        l.dwSize = sizeof(l);
        EXPECT_EQ(target->Lock(nullptr, &l, DDLOCK_WAIT, nullptr), DD_OK);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(l.lpSurface) + y * l.lPitch)[x] =
                    Background(x, y, w, h);
        EXPECT_EQ(target->Unlock(nullptr), DD_OK);

        Init();
        D3DTPrint3DDestroyAllWindows();
        const int window =
            D3DTPrint3DOpenTextWindow(1.0f, 1.333f, 50, "VELDRANE Environment Mapping",
                                      "This shows environment or \"chrome\" mapping.");
        EXPECT_GT(window, 0);
        device->BeginScene();
        D3DTPrint3DDisplayWindow(window);
        device->EndScene();
        Picture p{w, h, Pixels()};
        D3DTPrint3DFreeResources();
        return p;
    }
};

struct Size {
    uint32_t width, height;
};

class GoldenSizes : public Golden, public ::testing::WithParamInterface<Size> {};

} // namespace

TEST_P(GoldenSizes, ReferenceDeviceDrawsTheCommittedPictureAndTheFastDeviceAgrees) {
    const Size size = GetParam();
    const std::string path = kGoldenDir + "/help_" + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + ".png";
    const Picture reference = Draw(size.width, size.height, IID_IDirect3DRefDevice);

    std::string error;
    const char* update = std::getenv("VELDRANE_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        ASSERT_TRUE(WritePng(path, reference, error)) << error;
        GTEST_SKIP() << "wrote " << path;
    }
    Picture golden;
    ASSERT_TRUE(ReadPng(path, golden, error)) << error;
    ASSERT_EQ(golden.width, size.width);
    ASSERT_EQ(golden.height, size.height);
    int differing = 0;
    for (size_t i = 0; i < golden.pixels.size(); ++i)
        differing += golden.pixels[i] != reference.pixels[i];
    EXPECT_EQ(differing, 0) << "the reference device's picture differs from " << path;

    // The fast device: every channel within one step, the rasterisers' bound.
    const Picture fast = Draw(size.width, size.height, IID_IDirect3DRGBDevice);
    int beyond = 0, worst = 0;
    for (size_t i = 0; i < golden.pixels.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            const int a = (golden.pixels[i] >> shift) & 0xFF, b = (fast.pixels[i] >> shift) & 0xFF;
            const int d = a > b ? a - b : b - a;
            worst = d > worst ? d : worst;
            beyond += d > 1;
        }
    }
    EXPECT_EQ(beyond, 0) << "largest channel difference " << worst;
}

INSTANTIATE_TEST_SUITE_P(Sizes, GoldenSizes,
                         ::testing::Values(Size{640, 480}, Size{800, 600}, Size{1024, 768}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });
