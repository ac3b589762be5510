// The Win32 image calls over the reader: LoadImageA from files and from
// registered resources, GetObjectA and DeleteObject on bitmap handles, icons,
// menus and accelerator tables from their resource forms, MessageBeep.
#include "platform/backend/backend.h"
#include "platform/resources/loaders.h"
#include "platform/resources/resources.h"
#include "platform/win32/control.h"
#include "platform/win32/win32.h"
#include "tests/platform/image/bmp_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using testbmp::BmpParts;
using testbmp::BuildBmp;
using testbmp::BuildPackedDib;
using testbmp::PackRows;

namespace fs = std::filesystem;

namespace {

// Every test is checked for leaks: the counts taken in SetUp must match again in TearDown, so a
// test has to delete each bitmap and icon it loads before it ends.
class ImageApi : public ::testing::Test {
  protected:
    void SetUp() override {
        // Unique per run, so concurrent test runs never share files.
        dir_ = fs::temp_directory_path() /
               ("vd_image_" + std::to_string(std::random_device{}()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        // The counts are baselines rather than assumed zeros, so objects alive before the test do
        // not make it fail.
        bitmaps_ = platform::resources::BitmapCount();
        icons_ = platform::resources::IconCount();
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code does not throw, so a folder that can't be removed does
        // not hide the leak checks that follow.
        fs::remove_all(dir_, ec);
        EXPECT_EQ(platform::resources::BitmapCount(), bitmaps_) << "bitmaps left behind";
        EXPECT_EQ(platform::resources::IconCount(), icons_) << "icons left behind";
    }
    // The stream is flushed and closed when it goes out of scope on return, so the caller can open
    // the path at once. Writing to a name already in use replaces the old content, which lets a
    // loop reuse "a.bmp".
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        fs::path p = dir_ / name;
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    static HINSTANCE Program() { return GetModuleHandleA(nullptr); }

    fs::path dir_;
    size_t bitmaps_ = 0, icons_ = 0;
};

// 3 x 2, top-down: red, green, blue / white, black, grey.
const std::vector<uint32_t> kRgb = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080};

// Builds the shared 3 x 2 picture in either row order. The sign of the height and the flag given
// to PackRows must agree, otherwise the file would describe the picture upside down. A row has 3 *
// 3 = 9 bytes and is padded to 12.
std::vector<uint8_t> Bmp24(bool topDown = false) {
    BmpParts p;
    p.width = 3;
    p.height = topDown ? -2 : 2;
    p.bpp = 24;
    p.pixels = PackRows(3, 2, 24, kRgb, topDown);
    return BuildBmp(p);
}

TEST_F(ImageApi, LoadsABitmapFileAsADibSection) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        WORD bpp;
        // Bytes per row after rounding up to a multiple of four: 9 becomes 12 at 24 bits, 3
        // becomes 4 at 8 bits, and 12 stays 12 at 32 bits.
        LONG stride;
    };
    BmpParts p8;
    p8.width = 3;
    p8.height = 2;
    p8.bpp = 8;
    p8.palette = {0, 0xFFFFFF};
    p8.colorsUsed = 2;
    // These are palette indexes, top row first: 0, 1, 0 and then 1, 0, 1.
    p8.pixels = PackRows(3, 2, 8, {0, 1, 0, 1, 0, 1});
    BmpParts p32;
    p32.width = 3;
    p32.height = -2;
    p32.bpp = 32;
    p32.pixels = PackRows(3, 2, 32, kRgb, true);
    const Case cases[] = {
        {"24 bits", Bmp24(), 24, 12},
        {"24 bits top-down", Bmp24(true), 24, 12},
        {"8 bits", BuildBmp(p8), 8, 4},
        {"32 bits top-down", BuildBmp(p32), 32, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write("a.bmp", c.file);
        HANDLE h = LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0,
                              LR_CREATEDIBSECTION | LR_LOADFROMFILE);
        // A fatal check, because the calls below need a real handle.
        ASSERT_NE(h, nullptr);
        BITMAP bm{};
        ASSERT_EQ(GetObjectA(static_cast<HGDIOBJ>(h), sizeof bm, &bm), static_cast<int>(sizeof bm));
        EXPECT_EQ(bm.bmType, 0);
        EXPECT_EQ(bm.bmWidth, 3);
        // The height is reported as positive for the top-down files too, since their rows are
        // turned into bottom-up order on loading.
        EXPECT_EQ(bm.bmHeight, 2);
        EXPECT_EQ(bm.bmWidthBytes, c.stride);
        EXPECT_EQ(bm.bmPlanes, 1);
        EXPECT_EQ(bm.bmBitsPixel, c.bpp);
        ASSERT_NE(bm.bmBits, nullptr);
        const uint8_t* bits = static_cast<const uint8_t*>(bm.bmBits);
        // At 8 bits the memory holds one palette index per pixel and no colours, so that case
        // needs a check of its own.
        if (c.bpp != 8) {
            // Memory starts with the bottom row: white, black, grey as B, G, R.
            EXPECT_EQ(bits[0], 0xFF);
            // The second pixel starts one pixel size further on, at byte 3 for 24 bits or byte 4
            // for 32 bits.
            EXPECT_EQ(bits[c.bpp / 8], 0x00);
            EXPECT_EQ(bits[2 * (c.bpp / 8)], 0x80);
            // The top row follows one stride later: red first.
            EXPECT_EQ(bits[c.stride + 2], 0xFF);
            EXPECT_EQ(bits[c.stride + 0], 0x00);
        } else {
            // The bottom row comes first in memory, so the indexes read 1, 0, 1 and not 0, 1, 0.
            EXPECT_EQ(std::vector<uint8_t>(bits, bits + 3), (std::vector<uint8_t>{1, 0, 1}));
        }
        EXPECT_TRUE(DeleteObject(static_cast<HGDIOBJ>(h)));
    }
}

// The size can still be queried without LR_CREATEDIBSECTION, but bmBits is null, so callers must
// not read pixels through it.
TEST_F(ImageApi, WithoutDibSectionTheBitsAreNotExposed) {
    std::string path = Write("a.bmp", Bmp24());
    HANDLE h = LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
    ASSERT_NE(h, nullptr);
    BITMAP bm{};
    ASSERT_NE(GetObjectA(static_cast<HGDIOBJ>(h), sizeof bm, &bm), 0);
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmBits, nullptr);
    DeleteObject(static_cast<HGDIOBJ>(h));
}

TEST_F(ImageApi, ResizesToARequestedSize) {
    std::string path = Write("a.bmp", Bmp24());
    HANDLE h = LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 6, 4,
                          LR_CREATEDIBSECTION | LR_LOADFROMFILE);
    ASSERT_NE(h, nullptr);
    // BITMAP carries no way to read a pixel by position, so the test looks at the stored image
    // directly.
    const platform::image::Dib* dib = platform::resources::BitmapPixels(static_cast<HGDIOBJ>(h));
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->width, 6);
    EXPECT_EQ(dib->height, 4);
    // The image stays at 24 bits: 6 * 3 = 18 bytes, padded to 20.
    EXPECT_EQ(dib->stride, 20u);
    // Each source pixel becomes a 2 x 2 block.
    EXPECT_EQ(dib->PixelArgb(0, 0), 0xFFFF0000u);
    EXPECT_EQ(dib->PixelArgb(1, 1), 0xFFFF0000u);
    // PixelArgb counts rows from the top and sets alpha to FF. Halving the position gives the
    // source pixel: (3, 1) comes from (1, 0), green, and (5, 3) from (2, 1), grey.
    EXPECT_EQ(dib->PixelArgb(3, 1), 0xFF00FF00u);
    EXPECT_EQ(dib->PixelArgb(5, 3), 0xFF808080u);
    EXPECT_EQ(dib->PixelArgb(2, 2), 0xFF000000u);
    DeleteObject(static_cast<HGDIOBJ>(h));

    // Only the height given: the width stays.
    h = LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 1, LR_LOADFROMFILE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(platform::resources::BitmapPixels(static_cast<HGDIOBJ>(h))->width, 3);
    DeleteObject(static_cast<HGDIOBJ>(h));
    // A width that is too large or negative is refused with null, so there is no handle to delete
    // here.
    EXPECT_EQ(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 20000, 1, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, -1, 1, LR_LOADFROMFILE), nullptr);
}

TEST_F(ImageApi, FailsCleanlyWhenThereIsNothingToLoad) {
    struct Case {
        const char* name;
        HINSTANCE instance;
        std::string image;
        UINT flags;
        DWORD error;
    };
    std::string dir = dir_.string();
    std::string missing = (dir_ / "missing.bmp").string();
    // The instance decides where a name is looked up. The last two cases use a name that the
    // Registered fixture also registers, and must still fail because their instance is not the
    // program's.
    const Case cases[] = {
        {"missing file", nullptr, missing, LR_LOADFROMFILE, ERROR_FILE_NOT_FOUND},
        {"a directory", nullptr, dir, LR_LOADFROMFILE, ERROR_FILE_NOT_FOUND},
        {"empty name", nullptr, "", LR_LOADFROMFILE, ERROR_INVALID_PARAMETER},
        {"not a resource", Program(), "NO_SUCH_BITMAP", LR_CREATEDIBSECTION,
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"system bitmaps", nullptr, "TEST_BMP", 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"another module", reinterpret_cast<HINSTANCE>(0x1234), "TEST_BMP", 0,
         ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared in each pass, so an error left by the previous case can't satisfy the check
        // below.
        SetLastError(0);
        EXPECT_EQ(LoadImageA(c.instance, c.image.c_str(), IMAGE_BITMAP, 0, 0, c.flags), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(LoadImageA(nullptr, nullptr, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    // MAKEINTRESOURCEA gives a number in the form of a pointer. It can't be read as a string, so
    // it has to be refused before it is used as a path.
    EXPECT_EQ(LoadImageA(nullptr, MAKEINTRESOURCEA(5), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE),
              nullptr);
    // The file itself is valid here, so the refusal comes from the image type.
    std::string path = Write("a.bmp", Bmp24());
    EXPECT_EQ(LoadImageA(nullptr, path.c_str(), IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE), nullptr);
}

TEST_F(ImageApi, ABadBitmapIsRefusedWithItsReasonInTheLog) {
    BmpParts p;
    p.width = 3;
    p.height = 2;
    p.bpp = 8;
    // The pixels are left empty, yet the expected reason is the compression, so that has to be
    // what the reader reports.
    p.compression = 1; // RLE8
    p.palette = {0};
    p.colorsUsed = 1;
    std::string path = Write("rle.bmp", BuildBmp(p));
    win32::CaptureDebugOutput(true);
    // Throws away what was captured earlier, so the log compared below holds only the output of
    // this one call.
    win32::TakeDebugOutput();
    EXPECT_EQ(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    std::string log = win32::TakeDebugOutput();
    // Capturing is shared state, so it is switched off before the check and does not reach into
    // later tests.
    win32::CaptureDebugOutput(false);
    EXPECT_EQ(log, "LoadImageA : " + path + " : RLE-compressed bitmaps are not supported\n");
}

TEST_F(ImageApi, GetObjectAndDeleteObjectOnBitmapHandles) {
    std::string path = Write("a.bmp", Bmp24());
    HGDIOBJ h = static_cast<HGDIOBJ>(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0,
                                                LR_CREATEDIBSECTION | LR_LOADFROMFILE));
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(platform::resources::IsBitmap(h));
    EXPECT_EQ(platform::resources::BitmapCount(), bitmaps_ + 1);
    // With a null buffer the call returns the size a caller has to provide.
    EXPECT_EQ(GetObjectA(h, 0, nullptr), static_cast<int>(sizeof(BITMAP)));
    BITMAP bm{};
    // A buffer one byte too small gets nothing at all: the result is 0 and the structure keeps its
    // zeros, with no partial copy.
    EXPECT_EQ(GetObjectA(h, sizeof bm - 1, &bm), 0);
    EXPECT_EQ(bm.bmWidth, 0);

    // Another GDI object is not a bitmap, and deleting it is still the GDI's job.
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    EXPECT_FALSE(platform::resources::IsBitmap(brush));
    // A refused handle is left alone, which is why the DeleteObject below can still succeed on the
    // same brush.
    EXPECT_FALSE(platform::resources::DeleteBitmap(brush));
    EXPECT_TRUE(DeleteObject(brush));

    EXPECT_TRUE(DeleteObject(h));
    EXPECT_FALSE(platform::resources::IsBitmap(h));
    // A deleted handle is recognised as such, and the query returns 0 instead of reading freed
    // pixels.
    EXPECT_EQ(GetObjectA(h, sizeof bm, &bm), 0);
    EXPECT_FALSE(DeleteObject(h)); // stale
}

// ---- registered resources ------------------------------------------------

std::vector<uint8_t> IconFile() {
    // One 2 x 2 image, 24 bits, the top-right pixel masked out.
    BmpParts p;
    p.width = 2;
    // An icon's DIB states twice the height of its image, because the colour rows are followed by
    // the mask rows: 2 + 2 = 4.
    p.height = 4;
    p.bpp = 24;
    p.pixels = PackRows(2, 2, 24, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
    // A mask bit of 1 makes its pixel transparent. The list runs from the top row, so index 1 is
    // the pixel at the top right.
    std::vector<uint8_t> mask = PackRows(2, 2, 1, {0, 1, 0, 0});
    p.pixels.insert(p.pixels.end(), mask.begin(), mask.end());
    std::vector<uint8_t> dib = BuildPackedDib(p);
    // These 14 bytes and the two 4-byte numbers appended after them make 22, which is the offset
    // where the DIB begins.
    std::vector<uint8_t> f = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 24, 0};
    uint32_t n = static_cast<uint32_t>(dib.size()), offset = 22;
    // The number's bytes are copied as they lie in memory, which matches the file format only on a
    // little-endian machine.
    f.insert(f.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 4);
    f.insert(f.end(), reinterpret_cast<uint8_t*>(&offset), reinterpret_cast<uint8_t*>(&offset) + 4);
    f.insert(f.end(), dib.begin(), dib.end());
    return f;
}

// A menu bar with "&File" (Open 100, separator, Exit 101 greyed) and "&Help" 102.
const std::vector<uint8_t> kMenuTemplate = {
    0,    0, 0,   0,                                       // header
    0x10, 0, '&', 0, 'F', 0, 'i', 0, 'l', 0, 'e', 0, 0, 0, // POPUP "&File"
    0,    0, 100, 0, 'O', 0, 'p', 0, 'e', 0, 'n', 0, 0, 0, //   "Open", 100
    0,    0, 0,   0, 0,   0,                               //   SEPARATOR
    0x81, 0, 101, 0, 'E', 0, 'x', 0, 'i', 0, 't', 0, 0, 0, //   "Exit", 101, GRAYED, last
    0x80, 0, 102, 0, '&', 0, 'H', 0, 0,   0,               // "&H", 102, last
};
// Each entry takes 8 bytes. The command is stored low byte first, so 0x45, 0x9C is 0x9C45, or
// 40005.
const std::vector<uint8_t> kAccelerators = {
    0x03, 0, 0x70, 0, 0x45, 0x9C, 0, 0, // VK_F1 -> 40005, VIRTKEY NOINVERT
    0x99, 0, 'S',  0, 7,    0,    0, 0, // Alt+Ctrl+S -> 7, VIRTKEY, last
};

// Adds a resource table to the fixture and keeps its leak check, so these tests also have to free
// what they load.
class Registered : public ImageApi {
  protected:
    static void SetUpTestSuite() {
        // The table entries hold bare pointers into these vectors. Being static, they outlive this
        // function and stay valid for as long as the tests look resources up.
        static const std::vector<uint8_t> bmp = Bmp24();
        static const std::vector<uint8_t> ico = IconFile();
        static const std::vector<uint8_t> badIco = {0, 0, 1, 0, 0, 0};
        static const std::vector<uint8_t> badMenu = {0, 0, 0, 0, 0x10, 0};
        // TEST_BAD appears under three types, so a lookup has to match type and name together.
        // "#5" is the text form of the number 5. The bad bitmap is the good file cut to 20 bytes,
        // which ends inside its headers.
        static const platform::ResourceEntry table[] = {
            {"BITMAP", "TEST_BMP", bmp.data(), bmp.size()},
            {"BITMAP", "#5", bmp.data(), bmp.size()},
            {"BITMAP", "TEST_BAD", bmp.data(), 20},
            {"ICON", "TEST_ICO", ico.data(), ico.size()},
            {"ICON", "TEST_BAD", badIco.data(), badIco.size()},
            {"MENU", "TEST_MENU", kMenuTemplate.data(), kMenuTemplate.size()},
            {"MENU", "TEST_BAD", badMenu.data(), badMenu.size()},
            {"ACCELERATORS", "TEST_ACCEL", kAccelerators.data(), kAccelerators.size()},
        };
        platform::RegisterResources(table, sizeof table / sizeof table[0]);
    }
};

TEST_F(Registered, BitmapsByNameAndNumber) {
    // Names match whatever their case, and a number finds the "#5" entry. The cast gives all three
    // items one type, which the braced list needs.
    for (LPCSTR name : {"TEST_BMP", "test_bmp", static_cast<LPCSTR>(MAKEINTRESOURCEA(5))}) {
        HANDLE h = LoadImageA(Program(), name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
        ASSERT_NE(h, nullptr);
        BITMAP bm{};
        GetObjectA(static_cast<HGDIOBJ>(h), sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, 3);
        EXPECT_EQ(bm.bmBitsPixel, 24);
        DeleteObject(static_cast<HGDIOBJ>(h));
    }
    EXPECT_EQ(LoadImageA(Program(), "TEST_BAD", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION), nullptr);
    // A resource of another type is not a bitmap.
    EXPECT_EQ(LoadImageA(Program(), "TEST_ICO", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION), nullptr);
}

TEST_F(Registered, IconsHoldTheirImages) {
    HICON icon = LoadIconA(Program(), "TEST_ICO");
    ASSERT_NE(icon, nullptr);
    const std::vector<platform::image::IconImage>* images = platform::resources::IconImages(icon);
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(images->size(), 1u);
    // The masked pixel becomes 0, fully transparent, and loses its green. The other three get
    // alpha FF.
    EXPECT_EQ((*images)[0].argb, (std::vector<uint32_t>{0xFFFF0000, 0, 0xFF0000FF, 0xFFFFFFFF}));
    // No image is 32 pixels wide, so the only one there is returned. Comparing addresses shows
    // that it is the stored image and not a copy.
    EXPECT_EQ(platform::resources::IconImageForSize(icon, 32), &(*images)[0]);
    // An icon is a cursor-like object the window class and SetCursor accept.
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(DestroyIcon(icon));
    // The images go with their icon, so the pointer fetched above must not be used from here on.
    EXPECT_EQ(platform::resources::IconImages(icon), nullptr);

    HANDLE viaImage = LoadImageA(Program(), "TEST_ICO", IMAGE_ICON, 0, 0, 0);
    ASSERT_NE(viaImage, nullptr);
    EXPECT_TRUE(DestroyIcon(static_cast<HICON>(viaImage)));

    EXPECT_EQ(LoadIconA(Program(), "NO_ICON"), nullptr);
    // Has to be read before the next load, which may set another error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(LoadIconA(Program(), "TEST_BAD"), nullptr);
    // A null instance does not mean the program, so its resources are not searched.
    EXPECT_EQ(LoadIconA(nullptr, "TEST_ICO"), nullptr);
}

TEST_F(Registered, MenusAreBuiltFromTheirTemplates) {
    HMENU bar = LoadMenuA(Program(), "TEST_MENU");
    ASSERT_NE(bar, nullptr);
    // Only the top level counts. The three items under "&File" belong to the popup.
    ASSERT_EQ(GetMenuItemCount(bar), 2);
    char text[64];
    EXPECT_GT(GetMenuStringA(bar, 0, text, sizeof text, MF_BYPOSITION), 0);
    EXPECT_STREQ(text, "&File");
    GetMenuStringA(bar, 1, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, "&H");
    EXPECT_EQ(GetMenuItemID(bar, 1), 102u);
    // The submenu belongs to the bar and is destroyed with it, so it needs no DestroyMenu of its
    // own.
    HMENU file = GetSubMenu(bar, 0);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(GetMenuItemCount(file), 3);
    EXPECT_EQ(GetMenuItemID(file, 0), 100u);
    // The separator has no command of its own to search for, so it is found by position.
    EXPECT_NE(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR, 0u);
    EXPECT_EQ(GetMenuItemID(file, 2), 101u);
    EXPECT_NE(GetMenuState(file, 101, MF_BYCOMMAND) & MF_GRAYED, 0u);
    EXPECT_TRUE(DestroyMenu(bar));

    EXPECT_EQ(LoadMenuA(Program(), "TEST_BAD"), nullptr);
    EXPECT_EQ(LoadMenuA(Program(), "NO_MENU"), nullptr);
    EXPECT_EQ(LoadMenuA(nullptr, "TEST_MENU"), nullptr);
}

TEST_F(Registered, AcceleratorTablesAreBuiltFromTheirEntries) {
    HACCEL table = LoadAcceleratorsA(Program(), "TEST_ACCEL");
    ASSERT_NE(table, nullptr);
    ACCEL entries[4] = {};
    // The result is the number of entries copied, 2, and not the 4 there is room for.
    ASSERT_EQ(CopyAcceleratorTableA(table, entries, 4), 2);
    EXPECT_EQ(entries[0].fVirt, FVIRTKEY | FNOINVERT);
    EXPECT_EQ(entries[0].key, VK_F1);
    EXPECT_EQ(entries[0].cmd, 40005);
    // The 0x80 that marks the last entry in the resource is gone. It only ends the list and is not
    // part of the accelerator.
    EXPECT_EQ(entries[1].fVirt, FVIRTKEY | FCONTROL | FALT);
    EXPECT_EQ(entries[1].key, 'S');
    EXPECT_EQ(entries[1].cmd, 7);
    EXPECT_TRUE(DestroyAcceleratorTable(table));
    // The name exists, but as a menu, so it is not found among the accelerators.
    EXPECT_EQ(LoadAcceleratorsA(Program(), "TEST_MENU"), nullptr);
}

TEST(MenuTemplates, BadTemplatesAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        // A part of the expected message. Checking it shows that a template failed for the
        // intended reason and not for some other fault in its bytes.
        const char* reason;
    };
    std::vector<uint8_t> deep = {0, 0, 0, 0};
    // Each round opens another popup inside the one before, 40 levels in all, and none has a plain
    // item. Without a depth limit the template would be refused for ending early, so the expected
    // reason proves that the limit is applied.
    for (int i = 0; i < 40; ++i)
        deep.insert(deep.end(), {0x90, 0, 'p', 0, 0, 0});
    const Case cases[] = {
        {"empty", {}, "shorter than its header"},
        {"extended template", {1, 0, 4, 0, 0, 0, 0, 0}, "version 1"},
        {"offset past the end", {0, 0, 50, 0}, "offset past the end"},
        {"no items", {0, 0, 0, 0}, "ends before its last item"},
        {"item cut short", {0, 0, 0, 0, 0x80, 0}, "ends inside an item"},
        {"text without its end", {0, 0, 0, 0, 0x80, 0, 1, 0, 'a', 0}, "unterminated item text"},
        {"lone surrogate", {0, 0, 0, 0, 0x80, 0, 1, 0, 0x00, 0xDC, 0, 0}, "bad or unterminated"},
        {"unknown flags", {0, 0, 0, 0, 0x80, 0x01, 1, 0, 'a', 0, 0, 0}, "unknown item flags"},
        {"popup without items", {0, 0, 0, 0, 0x90, 0, 'p', 0, 0, 0}, "ends before its last item"},
        {"popups nested too deep", deep, "nested too deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // The empty case may pass a null pointer with size 0, so the size has to be checked before
        // any byte is read.
        EXPECT_EQ(platform::resources::MenuFromTemplate(c.data.data(), c.data.size(), error),
                  nullptr);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(AcceleratorResources, BadEntriesAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        const char* reason;
    };
    // An entry is 8 bytes, so 4 bytes count as no entry and give the same reason as empty data.
    // The last case also lacks the end flag, but its unknown flag is reported first.
    const Case cases[] = {
        {"empty", {}, "no entries"},
        {"shorter than an entry", {0x80, 0, 'a', 0}, "no entries"},
        {"no last entry", {0x01, 0, 'a', 0, 1, 0, 0, 0}, "no entry flagged as the last"},
        {"unknown flags", {0x40, 0, 'a', 0, 1, 0, 0, 0}, "unknown flags"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(
            platform::resources::AcceleratorsFromResource(c.data.data(), c.data.size(), error),
            nullptr);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(MessageBeep, ReturnsTrueAndCountsEachBeep) {
    // The counter runs for the whole program, so the test compares the difference and not an
    // absolute value.
    uint64_t before = backend::BeepCount();
    EXPECT_TRUE(MessageBeep(MB_OK));
    EXPECT_TRUE(MessageBeep(MB_ICONERROR));
    EXPECT_EQ(backend::BeepCount(), before + 2);
}

} // namespace
