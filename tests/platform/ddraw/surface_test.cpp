// Surfaces: formats and Lock, Blt with and without a clipper, flipping chains,
// attached Z-buffers and the rules of CreateSurface.
#include "ddraw_fixture.h"
#include "platform/backend/backend.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

using namespace ddtest;

namespace {

// One row of the format table. caps has to suit the format: the depth formats are created as
// Z-buffers, the others as textures or plain surfaces.
struct FormatCase {
    const char* name;
    DDPIXELFORMAT pf;
    DWORD caps;
    // Bytes per pixel, written out by hand so that the expected row length and pixel offsets don't
    // depend on the code under test.
    uint32_t bytes;
};

// The masks stay zero, because a palette index has no colour channels. The whole structure is
// later compared byte by byte, so every field has to be settled here.
DDPIXELFORMAT Palette8() {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof(pf);
    pf.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
    pf.dwRGBBitCount = 8;
    return pf;
}

} // namespace

using Surfaces = DDrawTest;

// Takes each format through creation, description, a full write and a rectangle lock. The surface
// is released inside the loop, so no case leans on an earlier one.
TEST_F(Surfaces, EveryFormatHasRealMemoryWalkedByItsPitch) {
    const FormatCase cases[] = {
        {"R5G6B5", kR5G6B5, DDSCAPS_OFFSCREENPLAIN, 2},
        {"X1R5G5B5", kX1R5G5B5, DDSCAPS_OFFSCREENPLAIN, 2},
        {"A1R5G5B5", kA1R5G5B5, DDSCAPS_TEXTURE, 2},
        {"A4R4G4B4", kA4R4G4B4, DDSCAPS_TEXTURE, 2},
        {"R8G8B8", kR8G8B8, DDSCAPS_OFFSCREENPLAIN, 3},
        {"X8R8G8B8", kX8R8G8B8, DDSCAPS_OFFSCREENPLAIN, 4},
        {"A8R8G8B8", kA8R8G8B8, DDSCAPS_TEXTURE, 4},
        {"P8", Palette8(), DDSCAPS_OFFSCREENPLAIN, 1},
        {"Z16", kZ16, DDSCAPS_ZBUFFER, 2},
        {"Z24", kZ24, DDSCAPS_ZBUFFER, 4},
        {"Z32", kZ32, DDSCAPS_ZBUFFER, 4},
        {"Z24S8", kZ24S8, DDSCAPS_ZBUFFER, 4},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The odd width makes the rows of the 1, 2 and 3-byte formats end off a 4-byte boundary
        // (13, 26 and 39 bytes), so the pitch check below only passes if rows are padded.
        IDirectDrawSurface7* s = Make(Desc(c.caps, 13, 7, &c.pf));
        ASSERT_NE(s, nullptr);
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof(d);
        ASSERT_EQ(s->GetSurfaceDesc(&d), DD_OK);
        // Compares the flags, size and unused fields as well as the masks, so the surface has to
        // report exactly the format it was given.
        EXPECT_EQ(std::memcmp(&d.ddpfPixelFormat, &c.pf, sizeof(c.pf)), 0);
        WithLock(s, [&](const DDSURFACEDESC2& l) {
            EXPECT_EQ(l.lPitch % 4, 0);
            // A 3-byte pixel needs 13 * 3 = 39 bytes, so with the multiple-of-four rule the
            // smallest pitch that passes is 40.
            EXPECT_GE(l.lPitch, static_cast<LONG>(13 * c.bytes));
            ASSERT_NE(l.lpSurface, nullptr);
            // Every byte of every row is there (the sanitizers check it).
            for (uint32_t y = 0; y < 7; ++y)
                std::memset(static_cast<uint8_t*>(l.lpSurface) + y * l.lPitch, 0x5a, 13 * c.bytes);
        });
        // A rectangle lock points at its first pixel.
        RECT r{2, 3, 5, 6};
        // The two locks follow one another, since a surface takes one lock at a time. Comparing
        // their pointers relies on the memory staying in place between locks.
        DDSURFACEDESC2 whole{}, part{};
        whole.dwSize = part.dwSize = sizeof(DDSURFACEDESC2);
        ASSERT_EQ(s->Lock(nullptr, &whole, DDLOCK_WAIT, nullptr), DD_OK);
        void* base = whole.lpSurface;
        ASSERT_EQ(s->Unlock(nullptr), DD_OK);
        ASSERT_EQ(s->Lock(&r, &part, DDLOCK_WAIT, nullptr), DD_OK);
        // The pitch is in bytes, hence the cast before adding. For R8G8B8 with a pitch of 40, the
        // pixel at (2, 3) lies 3 * 40 + 2 * 3 = 126 bytes after the base.
        EXPECT_EQ(part.lpSurface, static_cast<uint8_t*>(base) + 3 * part.lPitch + 2 * c.bytes);
        ASSERT_EQ(s->Unlock(nullptr), DD_OK);
        // Release returns the references left, so zero shows that neither the locks nor the
        // description calls kept one.
        EXPECT_EQ(s->Release(), 0u);
    }
}

// Make is given the error it should meet and returns null in that case. The first table is about
// pixel formats, the checks after it about sizes and caps.
TEST_F(Surfaces, RefusesFormatsItCannotKeep) {
    // Same width as the accepted R8G8B8, but with red in the low byte: channel order matters, not
    // just the bit count.
    DDPIXELFORMAT bgr = Rgb(24, 0xff, 0xff00, 0xff0000);
    // Red covers bits 11 to 15 and green bits 5 to 11, so both claim bit 11 (0x0800).
    DDPIXELFORMAT overlapping = Rgb(16, 0xf800, 0x0fe0, 0x001f);
    // The red mask reaches bit 16, one past the top bit of a 16-bit pixel.
    DDPIXELFORMAT tooWide = Rgb(16, 0x1f800, 0x07e0, 0x001f);
    DDPIXELFORMAT gappy = Rgb(32, 0xf0f000, 0xff00, 0xff);
    // Starts from a format that is accepted and adds one flag, so the flag alone must cause the
    // refusal.
    DDPIXELFORMAT fourcc = kR5G6B5;
    fourcc.dwFlags |= DDPF_FOURCC;
    DDPIXELFORMAT z8 = ZFormat(8, 0xff);
    DDPIXELFORMAT zNoMask = ZFormat(16, 0);
    // Announces 8 stencil bits but gives no mask to find them with; the depth part is complete.
    DDPIXELFORMAT stencilNoMask = ZFormat(32, 0xffffff00u, 8, 0);
    // 0x1ffff needs 17 bits, one more than the pixel has.
    DDPIXELFORMAT zTooWide = ZFormat(16, 0x1ffff);
    // Format and caps are judged together: the last two rows use formats that are fine elsewhere,
    // but a colour format can't be a Z-buffer and a depth format can't be a texture.
    const struct {
        const char* name;
        DDPIXELFORMAT pf;
        DWORD caps;
    } cases[] = {
        {"BGR 24", bgr, DDSCAPS_OFFSCREENPLAIN},
        {"overlapping masks", overlapping, DDSCAPS_OFFSCREENPLAIN},
        {"mask wider than the pixel", tooWide, DDSCAPS_TEXTURE},
        {"mask with a gap", gappy, DDSCAPS_TEXTURE},
        {"FOURCC", fourcc, DDSCAPS_TEXTURE},
        {"8-bit Z", z8, DDSCAPS_ZBUFFER},
        {"Z without mask", zNoMask, DDSCAPS_ZBUFFER},
        {"stencil without mask", stencilNoMask, DDSCAPS_ZBUFFER},
        {"Z mask wider than the pixel", zTooWide, DDSCAPS_ZBUFFER},
        {"RGB Z-buffer", kR5G6B5, DDSCAPS_ZBUFFER},
        {"Z texture", kZ16, DDSCAPS_TEXTURE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Make(Desc(c.caps, 8, 8, &c.pf), DDERR_INVALIDPIXELFORMAT), nullptr) << c.name;
    // A Z-buffer needs a pixel format; sizes must be sane.
    EXPECT_EQ(Make(Desc(DDSCAPS_ZBUFFER, 8, 8), DDERR_INVALIDPIXELFORMAT), nullptr);
    // An empty surface is a bad parameter, whereas one that is too wide gets its own error code,
    // so callers can tell the two apart.
    EXPECT_EQ(Make(Desc(DDSCAPS_OFFSCREENPLAIN, 0, 8), DDERR_INVALIDPARAMS), nullptr);
    EXPECT_EQ(Make(Desc(DDSCAPS_OFFSCREENPLAIN, 100000, 8), DDERR_TOOBIGWIDTH), nullptr);
    // A surface lives in one kind of memory, so asking for both at once contradicts itself.
    EXPECT_EQ(Make(Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY, 8, 8),
                   DDERR_INVALIDCAPS),
              nullptr);
    // A managed texture leaves its placement to the runtime, so the caller may not also pin it to
    // system memory.
    EXPECT_EQ(
        Make(Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 8, 8, &kR5G6B5, DDSCAPS2_TEXTUREMANAGE),
             DDERR_INVALIDCAPS),
        nullptr);
}

// A primary takes its size and format from the desktop, and only one can exist at a time.
TEST_F(Surfaces, CreateSurfaceRulesForThePrimary) {
    IDirectDrawSurface7* primary = Make(Desc(DDSCAPS_PRIMARYSURFACE));
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    ASSERT_EQ(primary->GetSurfaceDesc(&d), DD_OK);
    EXPECT_EQ(d.dwWidth, 1024u); // the desktop
    EXPECT_EQ(d.dwHeight, 768u);
    EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, 32u);
    EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE);
    Make(Desc(DDSCAPS_PRIMARYSURFACE), DDERR_PRIMARYSURFACEALREADYEXISTS);
    // The first primary has to go before the next requests; otherwise they could be refused merely
    // because one already exists.
    EXPECT_EQ(primary->Release(), 0u);

    // The caller may not choose the size of a primary, even one that would fit on the screen.
    Make(Desc(DDSCAPS_PRIMARYSURFACE, 64, 64), DDERR_INVALIDPARAMS);
    DDSURFACEDESC2 chain = Desc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX);
    chain.dwFlags |= DDSD_BACKBUFFERCOUNT;
    chain.dwBackBufferCount = 1;
    Make(chain, DDERR_NOEXCLUSIVEMODE); // chains need exclusive mode
    // Still not in exclusive mode, yet the error changes: a flipping chain with no back buffers is
    // refused for its caps before the mode matters.
    chain.dwBackBufferCount = 0;
    Make(chain, DDERR_INVALIDCAPS);

    // The 32-bit layout's size of DDSURFACEDESC2 is accepted too.
    DDSURFACEDESC2 old = Desc(DDSCAPS_OFFSCREENPLAIN, 4, 4);
    // The structure holds a pointer, so its size differs between 32-bit and 64-bit builds. Both
    // sizes pass, while an arbitrary one such as 100 is refused.
    old.dwSize = 124;
    IDirectDrawSurface7* s = Make(old);
    old.dwSize = 100;
    Make(old, DDERR_INVALIDPARAMS);
    EXPECT_EQ(s->Release(), 0u);

    // A separate DirectDraw object on which SetCooperativeLevel is not called, which is the
    // condition CreateSurface must reject here.
    IDirectDraw7* fresh = nullptr;
    ASSERT_EQ(
        DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&fresh), IID_IDirectDraw7, nullptr),
        DD_OK);
    DDSURFACEDESC2 p = Desc(DDSCAPS_PRIMARYSURFACE);
    IDirectDrawSurface7* none = nullptr;
    EXPECT_EQ(fresh->CreateSurface(&p, &none, nullptr), DDERR_NOCOOPERATIVELEVELSET);
    EXPECT_EQ(fresh->Release(), 0u);
}

TEST_F(Surfaces, LockAndUnlockRules) {
    IDirectDrawSurface7* s = Make(Desc(DDSCAPS_OFFSCREENPLAIN, 8, 8, &kR5G6B5));
    // Reaches the implementation behind the interface, because the change counter is not part of
    // the DirectDraw API.
    auto* impl = ddraw_internal::AsSurface(s);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    // On an 8x8 surface these are, in order: left of the edge, one column too wide, zero width,
    // right before left, and wholly below the last row. Unlike Blt, Lock refuses such rectangles
    // instead of clipping them.
    const RECT bad[] = {{-1, 0, 2, 2}, {0, 0, 9, 8}, {3, 3, 3, 4}, {4, 4, 2, 6}, {0, 8, 8, 9}};
    for (const RECT& r : bad) {
        RECT copy = r;
        EXPECT_EQ(s->Lock(&copy, &d, 0, nullptr), DDERR_INVALIDPARAMS);
    }
    EXPECT_EQ(s->Lock(nullptr, nullptr, 0, nullptr), DDERR_INVALIDPARAMS);
    // Also shows that none of the failed locks above left the surface locked.
    EXPECT_EQ(s->Unlock(nullptr), DDERR_NOTLOCKED);

    const uint64_t before = impl->ChangeCount();
    ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    // DDLOCK_WAIT must not wait here: the lock is held by this same thread, so waiting would never
    // end.
    EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
    // The fill comes without a DDBLTFX, yet the answer is the busy error, so the lock is reported
    // ahead of any complaint about arguments.
    EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, nullptr), DDERR_SURFACEBUSY);
    ASSERT_EQ(s->Unlock(nullptr), DD_OK);
    EXPECT_EQ(impl->ChangeCount(), before + 1); // a write lock changes the surface
    // The callback is empty on purpose: the kind of lock decides whether the counter moves, not
    // whether anything was written.
    WithLock(
        s, [](const DDSURFACEDESC2&) {}, DDLOCK_READONLY);
    EXPECT_EQ(impl->ChangeCount(), before + 1); // a read-only one does not
    EXPECT_EQ(s->Release(), 0u);
}

// ---------------------------------------------------------------------------
// Blt

namespace {

constexpr int kSide = 16;

// Gives each pixel of the test surfaces its own value, and never zero, so a copied pixel can't be
// mistaken for a cleared one. For example (3, 2) gives 2 * 256 + 3 + 1 = 516.
uint32_t Pattern(LONG x, LONG y) {
    return static_cast<uint32_t>(y * 256 + x + 1);
}

// Right and bottom are exclusive, as in Win32 rectangles, so an empty or inverted rectangle
// contains no point.
bool Inside(const RECT& r, LONG x, LONG y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

} // namespace

// Each case clears the destination, blits, and then checks all 256 pixels against a clipping rule
// worked out per pixel, independently of how Blt clips its rectangles.
TEST_F(Surfaces, BltCopiesOneToOneClippedToBothSurfaces) {
    IDirectDrawSurface7* src = Make(Desc(DDSCAPS_OFFSCREENPLAIN, kSide, kSide, &kX8R8G8B8));
    IDirectDrawSurface7* dst = Make(Desc(DDSCAPS_OFFSCREENPLAIN, kSide, kSide, &kX8R8G8B8));
    WithLock(src, [](const DDSURFACEDESC2& d) {
        for (LONG y = 0; y < kSide; ++y)
            for (LONG x = 0; x < kSide; ++x)
                SetPixel(d, x, y, 4, Pattern(x, y));
    });
    const RECT whole{0, 0, kSide, kSide};
    // When hasDst or hasSrc is false, a null rectangle is passed, which stands for the whole
    // surface.
    struct Case {
        const char* name;
        bool hasDst, hasSrc;
        RECT dst, src;
        HRESULT result;
    } cases[] = {
        {"whole", false, false, {}, {}, DD_OK},
        {"inner", true, true, {4, 4, 8, 8}, {0, 0, 4, 4}, DD_OK},
        {"destination off the top left", true, true, {-2, -2, 2, 2}, {0, 0, 4, 4}, DD_OK},
        {"destination off the bottom right", true, true, {14, 14, 18, 18}, {0, 0, 4, 4}, DD_OK},
        {"source off the bottom right", true, true, {0, 0, 4, 4}, {14, 14, 18, 18}, DD_OK},
        {"source off the top left", true, true, {5, 5, 9, 9}, {-3, -1, 1, 3}, DD_OK},
        {"entirely outside", true, true, {20, 20, 24, 24}, {0, 0, 4, 4}, DD_OK},
        {"huge",
         true,
         true,
         {-100000, -100000, 100000, 100000},
         {-100000, -100000, 100000, 100000},
         DD_OK},
        {"extreme", true, true, {INT32_MIN, 0, INT32_MAX, 4}, {INT32_MIN, 0, INT32_MAX, 4}, DD_OK},
        {"extreme offset", true, true, {INT32_MIN, 0, INT32_MIN + 4, 4}, {0, 0, 4, 4}, DD_OK},
        {"extreme source", true, true, {0, 0, 4, 4}, {INT32_MAX - 4, 0, INT32_MAX, 4}, DD_OK},
        {"stretch", true, true, {0, 0, 4, 4}, {0, 0, 5, 4}, DDERR_NOSTRETCHHW},
        {"overflowing stretch",
         true,
         true,
         {INT32_MIN, 0, INT32_MAX, 4},
         {0, 0, 1, 4},
         DDERR_NOSTRETCHHW},
        {"inverted", true, true, {4, 4, 0, 0}, {4, 4, 0, 0}, DDERR_INVALIDRECT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DDBLTFX fx{};
        fx.dwSize = sizeof(fx);
        fx.dwFillColor = 0;
        // Without this clear, pixels copied by an earlier case would pass for results of this one,
        // and refused blits could not be shown to leave the surface alone.
        ASSERT_EQ(dst->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
        RECT d = c.dst, s = c.src;
        EXPECT_EQ(
            dst->Blt(c.hasDst ? &d : nullptr, src, c.hasSrc ? &s : nullptr, DDBLT_WAIT, nullptr),
            c.result);
        const RECT dr = c.hasDst ? c.dst : whole;
        const RECT sr = c.hasSrc ? c.src : whole;
        WithLock(dst, [&](const DDSURFACEDESC2& l) {
            for (LONG y = 0; y < kSide; ++y)
                for (LONG x = 0; x < kSide; ++x) {
                    // Needs 64 bits: with dr.left at INT32_MIN, x - dr.left no longer fits in 32.
                    // In "source off the top left", pixel (8, 6) maps to 8 - 5 - 3 = 0 and 6 - 5 -
                    // 1 = 0, so it is copied, while (7, 6) maps to x = -1 and stays zero.
                    int64_t sx = int64_t{x} - dr.left + sr.left;
                    int64_t sy = int64_t{y} - dr.top + sr.top;
                    // The order matters, because Inside and Pattern take LONG. Once the blit has
                    // succeeded and the point is inside the destination, both rectangles have
                    // equal size, so sx and sy lie within the source rectangle and narrow without
                    // loss.
                    bool copied = c.result == DD_OK && Inside(dr, x, y) && Inside(sr, sx, sy) &&
                                  Inside(whole, sx, sy);
                    ASSERT_EQ(PixelAt(l, x, y, 4), copied ? Pattern(sx, sy) : 0u) << x << "," << y;
                }
        });
    }
    EXPECT_EQ(src->Release(), 0u);
    EXPECT_EQ(dst->Release(), 0u);
}

TEST_F(Surfaces, BltFillsOverlapsAndChecksFormats) {
    IDirectDrawSurface7* s = Make(Desc(DDSCAPS_OFFSCREENPLAIN, kSide, kSide, &kR5G6B5));
    IDirectDrawSurface7* other = Make(Desc(DDSCAPS_OFFSCREENPLAIN, kSide, kSide, &kX1R5G5B5));
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 0xf81f;
    // Hangs over the left edge, so only columns 0 to 2 of rows 2 and 3 should be filled. The
    // probes below take the corners of that area and the first pixels beyond it.
    RECT r{-5, 2, 3, 4};
    ASSERT_EQ(s->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    WithLock(s, [](const DDSURFACEDESC2& l) {
        EXPECT_EQ(PixelAt(l, 0, 2, 2), 0xf81fu);
        EXPECT_EQ(PixelAt(l, 2, 3, 2), 0xf81fu);
        // The zeros here and below also rely on a new surface starting out cleared.
        EXPECT_EQ(PixelAt(l, 3, 3, 2), 0u);
        EXPECT_EQ(PixelAt(l, 0, 4, 2), 0u);
    });
    fx.dwSize = 12;
    EXPECT_EQ(s->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_INVALIDPARAMS);
    // Both formats use 2 bytes per pixel, but their masks differ and Blt does not convert.
    EXPECT_EQ(s->Blt(nullptr, other, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDPIXELFORMAT);
    EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDPARAMS);
    // The formats still differ, yet the unsupported flag is what gets reported, so flags are
    // checked before formats.
    EXPECT_EQ(s->Blt(nullptr, other, nullptr, DDBLT_KEYSRC, nullptr), DDERR_UNSUPPORTED);

    // Overlapping copies within one surface read every row before it is
    // overwritten, both ways.
    WithLock(s, [](const DDSURFACEDESC2& l) {
        for (LONG y = 0; y < kSide; ++y)
            for (LONG x = 0; x < kSide; ++x)
                SetPixel(l, x, y, 2, Pattern(x, y) & 0xffff);
    });
    // Both rectangles are 15x15 and lie one pixel apart diagonally. Moving down, row 1 must be
    // read before row 0 lands on it; a plain top-down copy would smear the first row over the
    // rest.
    RECT down{1, 1, kSide, kSide}, from{0, 0, kSide - 1, kSide - 1};
    ASSERT_EQ(s->Blt(&down, s, &from, DDBLT_WAIT, nullptr), DD_OK);
    WithLock(s, [](const DDSURFACEDESC2& l) {
        for (LONG y = 1; y < kSide; ++y)
            for (LONG x = 1; x < kSide; ++x)
                ASSERT_EQ(PixelAt(l, x, y, 2), Pattern(x - 1, y - 1) & 0xffff);
    });
    // The reverse move needs the opposite row order, and it should bring the original pattern back
    // to the top left 15x15 pixels.
    ASSERT_EQ(s->Blt(&from, s, &down, DDBLT_WAIT, nullptr), DD_OK);
    WithLock(s, [](const DDSURFACEDESC2& l) {
        for (LONG y = 0; y < kSide - 1; ++y)
            for (LONG x = 0; x < kSide - 1; ++x)
                ASSERT_EQ(PixelAt(l, x, y, 2), Pattern(x, y) & 0xffff);
    });
    // Rows within one surface that do not meet: the top quarter to the
    // bottom one, and nothing else moves.
    std::vector<uint32_t> before(size_t(kSide) * kSide);
    // A snapshot is needed because the last row and column still hold shifted pixels from the
    // first move, so Pattern no longer describes the whole surface.
    WithLock(s, [&](const DDSURFACEDESC2& l) {
        for (LONG y = 0; y < kSide; ++y)
            for (LONG x = 0; x < kSide; ++x)
                before[size_t(y) * kSide + x] = PixelAt(l, x, y, 2);
    });
    const LONG quarter = kSide / 4;
    RECT top{0, 0, kSide, quarter}, bottom{0, kSide - quarter, kSide, kSide};
    ASSERT_EQ(s->Blt(&bottom, s, &top, DDBLT_WAIT, nullptr), DD_OK);
    WithLock(s, [&](const DDSURFACEDESC2& l) {
        for (LONG y = 0; y < kSide; ++y)
            for (LONG x = 0; x < kSide; ++x) {
                // Rows 12 to 15 should now hold rows 0 to 3, so row 13 is compared with row 1;
                // other rows are compared with themselves.
                const LONG fromY = y >= kSide - quarter ? y - (kSide - quarter) : y;
                ASSERT_EQ(PixelAt(l, x, y, 2), before[size_t(fromY) * kSide + x]) << x << "," << y;
            }
    });
    EXPECT_EQ(s->Release(), 0u);
    EXPECT_EQ(other->Release(), 0u);
}

TEST_F(Surfaces, BltToThePrimaryIsLimitedToTheClippersClientArea) {
    IDirectDrawSurface7* primary = Make(Desc(DDSCAPS_PRIMARYSURFACE));
    IDirectDrawSurface7* back = Make(Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, 300, 200));
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 0x00ffffff;
    ASSERT_EQ(back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);

    RECT client{};
    POINT origin{0, 0};
    ASSERT_TRUE(GetClientRect(window, &client));
    ASSERT_TRUE(ClientToScreen(window, &origin));
    // GetClientRect reports the left and top as zero, so right and bottom are the size, and adding
    // the screen origin gives the client area in the primary's coordinates.
    const RECT area{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    ASSERT_GT(area.right - area.left, 20);
    // A copy that starts 10 pixels above and left of the client area.
    RECT dst{area.left - 10, area.top - 10, area.left - 10 + 300, area.top - 10 + 200};
    RECT src{0, 0, 300, 200};

    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
    ASSERT_EQ(clipper->SetHWnd(0, window), DD_OK);
    ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
    // Both counters are read just before the blit, so only this one copy is measured.
    const uint64_t frames = machine::PresentedFrames();
    const uint64_t shown = backend::Stats().frames;
    ASSERT_EQ(primary->Blt(&dst, back, &src, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(machine::PresentedFrames(), frames + 1);
    // The backend is handed the part of the screen that was written.
    EXPECT_EQ(backend::Stats().frames, shown + 1);
    const RECT& to = backend::Stats().lastDestination;
    EXPECT_EQ(to.left, area.left);
    EXPECT_EQ(to.top, area.top);
    // The copy ends 290 pixels right of the client's left edge, so the right limit is the window's
    // or the copy's, whichever comes first.
    EXPECT_EQ(to.right, std::min(area.right, dst.right));
    EXPECT_EQ(backend::Stats().lastBitsPerPixel, 32u);
    WithLock(primary, [&](const DDSURFACEDESC2& l) {
        // Probes the first pixel inside the area, then one just left of it and one just above. The
        // last two were covered by the destination rectangle, so only the clipper can have kept
        // them black.
        EXPECT_EQ(PixelAt(l, area.left, area.top, 4), 0x00ffffffu);
        EXPECT_EQ(PixelAt(l, area.left - 1, area.top + 5, 4), 0u);
        EXPECT_EQ(PixelAt(l, area.left + 5, area.top - 1, 4), 0u);
        LONG lastX = std::min(area.right, dst.right) - 1;
        EXPECT_EQ(PixelAt(l, lastX, area.top + 1, 4), 0x00ffffffu);
    });

    // Without the clipper the copy reaches outside the window, still clipped
    // to the screen.
    ASSERT_EQ(primary->SetClipper(nullptr), DD_OK);
    IDirectDrawClipper* none = nullptr;
    EXPECT_EQ(primary->GetClipper(&none), DDERR_NOCLIPPERATTACHED);
    // Starts above and left of the screen, so source pixel (10, 10) lands on (0, 0).
    RECT offScreen{-10, -10, 290, 190};
    ASSERT_EQ(primary->Blt(&offScreen, back, &src, DDBLT_WAIT, nullptr), DD_OK);
    ASSERT_EQ(primary->Blt(&dst, back, &src, DDBLT_WAIT, nullptr), DD_OK);
    WithLock(primary, [&](const DDSURFACEDESC2& l) {
        EXPECT_EQ(PixelAt(l, 0, 0, 4), 0x00ffffffu);
        // The same pixel had to stay black while the clipper was attached.
        EXPECT_EQ(PixelAt(l, area.left - 1, area.top + 5, 4), 0x00ffffffu);
    });
    HWND w = nullptr;
    // Detaching the clipper from the surface does not make it forget its window.
    EXPECT_EQ(clipper->GetHWnd(&w), DD_OK);
    EXPECT_EQ(w, window);
    EXPECT_EQ(clipper->SetHWnd(0, reinterpret_cast<HWND>(0x7777)), DDERR_INVALIDPARAMS);
    // Zero references left shows that the primary gave up its own when the clipper was detached.
    EXPECT_EQ(clipper->Release(), 0u);
    EXPECT_EQ(back->Release(), 0u);
    EXPECT_EQ(primary->Release(), 0u);
}

// ---------------------------------------------------------------------------
// Flipping chains

class FlipChains : public DDrawTest, public ::testing::WithParamInterface<int> {};

// The surface pointers stay put while the contents move through them on every flip. The test marks
// each buffer, flips round the ring more than twice, and checks which mark each pointer shows.
TEST_P(FlipChains, TheBackBufferAlwaysNamesTheBufferDrawnNext) {
    const int buffers = GetParam();
    GoFullScreen(640, 480, 32);
    DDSURFACEDESC2 d =
        Desc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE);
    d.dwFlags |= DDSD_BACKBUFFERCOUNT;
    // The back buffer count leaves out the front, so three buffers means two back buffers.
    d.dwBackBufferCount = static_cast<DWORD>(buffers - 1);
    IDirectDrawSurface7* front = Make(d);
    ASSERT_NE(front, nullptr);
    std::vector<IDirectDrawSurface7*> chain{front};
    DDSCAPS2 backCaps{DDSCAPS_BACKBUFFER, 0, 0, {0}};
    // Only the first step from the front asks for a back buffer; from there on, each buffer leads
    // to the next through DDSCAPS_FLIP.
    DDSCAPS2 flipCaps{DDSCAPS_FLIP, 0, 0, {0}};
    IDirectDrawSurface7* next = nullptr;
    ASSERT_EQ(front->GetAttachedSurface(&backCaps, &next), DD_OK);
    chain.push_back(next);
    // Runs once for three buffers and not at all for two. Each surface found this way carries a
    // reference that the test has to release.
    while (static_cast<int>(chain.size()) < buffers) {
        ASSERT_EQ(chain.back()->GetAttachedSurface(&flipCaps, &next), DD_OK);
        chain.push_back(next);
    }
    // The last back buffer leads back to the front.
    ASSERT_EQ(chain.back()->GetAttachedSurface(&flipCaps, &next), DD_OK);
    EXPECT_EQ(next, front);
    // Closing the ring added a second reference to the front; unless it is dropped, the final
    // Release would not reach zero.
    next->Release();

    for (int i = 0; i < buffers; ++i)
        WithLock(chain[i], [&](const DDSURFACEDESC2& l) { SetPixel(l, 0, 0, 4, i + 1); });
    const uint64_t frames = machine::PresentedFrames();
    // The check comes before the flip, so n is the number of flips done so far. With three buffers
    // and n = 1, the front shows (1 + 0) % 3 + 1 = 2, the next buffer 3 and the last one 1.
    for (int n = 0; n <= 2 * buffers; ++n) {
        for (int i = 0; i < buffers; ++i)
            WithLock(chain[i], [&](const DDSURFACEDESC2& l) {
                EXPECT_EQ(PixelAt(l, 0, 0, 4), static_cast<uint32_t>((n + i) % buffers + 1))
                    << "after " << n << " flips, buffer " << i;
            });
        ASSERT_EQ(front->Flip(nullptr, n % 2 ? DDFLIP_WAIT : DDFLIP_WAIT | DDFLIP_NOVSYNC), DD_OK);
    }
    // The loop includes both ends, so it flips 2 * buffers + 1 times, and each flip presents one
    // frame, with or without vsync.
    EXPECT_EQ(machine::PresentedFrames(), frames + 2 * buffers + 1);

    // Only the front of the chain can be flipped.
    EXPECT_EQ(chain[1]->Flip(nullptr, DDFLIP_WAIT), DDERR_NOTFLIPPABLE);
    EXPECT_EQ(front->Flip(nullptr, DDFLIP_EVEN), DDERR_INVALIDPARAMS);
    DDSURFACEDESC2 l{};
    l.dwSize = sizeof(l);
    // A lock on any one buffer tested here holds up the whole chain, since a flip would move the
    // memory the caller is writing to.
    ASSERT_EQ(chain[1]->Lock(nullptr, &l, 0, nullptr), DD_OK);
    EXPECT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DDERR_SURFACEBUSY);
    ASSERT_EQ(chain[1]->Unlock(nullptr), DD_OK);
    // The GDI buffer comes back in front.
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    // With three buffers, eight flips have succeeded by now, leaving mark 8 % 3 + 1 = 3 in front;
    // this call has to bring back mark 1, the buffer that was in front at the start.
    ASSERT_EQ(dd->FlipToGDISurface(), DD_OK);
    WithLock(front, [](const DDSURFACEDESC2& f) { EXPECT_EQ(PixelAt(f, 0, 0, 4), 1u); });

    // Starts at 1 because the front must be released last: it keeps the back buffers alive even
    // after their own counts reach zero.
    for (size_t i = 1; i < chain.size(); ++i)
        EXPECT_EQ(chain[i]->Release(), 0u); // the chain lives through its front
    EXPECT_EQ(front->Release(), 0u);
    LeaveFullScreen();
}

INSTANTIATE_TEST_SUITE_P(TwoAndThreeBuffers, FlipChains, ::testing::Values(2, 3));

// A primary created without DDSCAPS_FLIP has no back buffer to swap with, and DDFLIP_WAIT does not
// change that.
TEST_F(Surfaces, FlipWithoutAChainOrExclusiveModeFails) {
    IDirectDrawSurface7* primary = Make(Desc(DDSCAPS_PRIMARYSURFACE));
    EXPECT_EQ(primary->Flip(nullptr, DDFLIP_WAIT), DDERR_NOTFLIPPABLE);
    EXPECT_EQ(primary->Release(), 0u);
}

// ---------------------------------------------------------------------------
// Attached Z-buffers

TEST_F(Surfaces, AZBufferOfTheSameSizeAttachesOnce) {
    // Only z matches the target in both size and kind: small is a Z-buffer of half the width, and
    // plain has the right size but holds no depth.
    IDirectDrawSurface7* target = Make(Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, 32, 24));
    IDirectDrawSurface7* z = Make(Desc(DDSCAPS_ZBUFFER, 32, 24, &kZ24S8));
    IDirectDrawSurface7* small = Make(Desc(DDSCAPS_ZBUFFER, 16, 24, &kZ16));
    IDirectDrawSurface7* plain = Make(Desc(DDSCAPS_OFFSCREENPLAIN, 32, 24));

    DDSCAPS2 zcaps{DDSCAPS_ZBUFFER, 0, 0, {0}};
    IDirectDrawSurface7* got = nullptr;
    EXPECT_EQ(target->GetAttachedSurface(&zcaps, &got), DDERR_NOTFOUND);
    EXPECT_EQ(target->AddAttachedSurface(small), DDERR_CANNOTATTACHSURFACE);
    EXPECT_EQ(target->AddAttachedSurface(plain), DDERR_CANNOTATTACHSURFACE);
    // Attachment has a direction: the Z-buffer goes onto the target, never the other way round.
    EXPECT_EQ(z->AddAttachedSurface(target), DDERR_CANNOTATTACHSURFACE);
    EXPECT_EQ(target->AddAttachedSurface(nullptr), DDERR_INVALIDPARAMS);
    ASSERT_EQ(target->AddAttachedSurface(z), DD_OK);
    EXPECT_EQ(target->AddAttachedSurface(z), DDERR_SURFACEALREADYATTACHED);
    // A Z-buffer belongs to one surface at a time, so a second owner is refused as well.
    EXPECT_EQ(plain->AddAttachedSurface(z), DDERR_SURFACEALREADYATTACHED);
    ASSERT_EQ(target->GetAttachedSurface(&zcaps, &got), DD_OK);
    EXPECT_EQ(got, z);
    // GetAttachedSurface added a reference for the caller, which makes three before this Release.
    EXPECT_EQ(got->Release(), 2u); // ours and the target's

    EXPECT_EQ(target->DeleteAttachedSurface(0, plain), DDERR_SURFACENOTATTACHED);
    ASSERT_EQ(target->DeleteAttachedSurface(0, z), DD_OK);
    EXPECT_EQ(target->DeleteAttachedSurface(0, z), DDERR_SURFACENOTATTACHED);
    // AddRef returns the new count, so 2 means that only the test's reference was left and
    // detaching had dropped the target's. The Release after it undoes the probe.
    EXPECT_EQ(z->AddRef(), 2u);
    z->Release();

    // Released with the target when still attached.
    ASSERT_EQ(target->AddAttachedSurface(z), DD_OK);
    // The remaining reference is the target's, so z must not be used once the target is released.
    EXPECT_EQ(z->Release(), 1u);
    EXPECT_EQ(target->Release(), 0u);
    EXPECT_EQ(small->Release(), 0u);
    EXPECT_EQ(plain->Release(), 0u);
}
