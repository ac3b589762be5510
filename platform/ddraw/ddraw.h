// DirectDraw 7: the 2D half of the drawing interfaces the shell was written
// against. Interfaces are abstract structs with reference counting; every
// operation returns an HRESULT. Constant values are the public ones, so logs and
// figures read the same as on the original platform.
//
// Only the operations the program calls are declared (plus a few obvious
// companions such as GetDisplayMode); the objects behind them are in
// platform/ddraw/*.cpp and answer from the machine description
// (platform/machine/machine.h).
//
// Layouts: structs without pointers have the DirectX 7 sizes (DDPIXELFORMAT 32,
// DDSCAPS2 16, DDCAPS 380 bytes). Structs that hold a pointer (DDSURFACEDESC2,
// DDBLTFX) keep the DirectX 7 field order, but a pointer is 8 bytes on this
// 64-bit host, so DDSURFACEDESC2 is 136 bytes here instead of 124. Callers set
// dwSize = sizeof(...) and the interfaces check exactly that.
#pragma once

#include "platform/win32/types.h"

// Declared ahead of the callbacks because the driver enumeration callback takes a monitor handle
// as its last parameter.
WIN_DECLARE_HANDLE(HMONITOR);

// ---------------------------------------------------------------------------
// IUnknown
// ---------------------------------------------------------------------------

struct IUnknown {
    // By COM convention a successful query hands back a pointer that already carries a reference,
    // so the caller owes one Release for it.
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObj) = 0;
    virtual ULONG AddRef() = 0;
    // After the Release that drops the last reference the object is gone, so the pointer must not
    // be used again, not even to read the count.
    virtual ULONG Release() = 0;

  protected:
    // Objects are destroyed by their final Release, never through delete.
    virtual ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

// These identifiers are only declared here; one source file has to define them, and callers
// compare them by value through REFIID.
extern const GUID IID_IUnknown;

// ---------------------------------------------------------------------------
// Interface identifiers
// ---------------------------------------------------------------------------

extern const GUID IID_IDirectDraw7;
extern const GUID IID_IDirectDrawSurface7;
extern const GUID IID_IDirectDrawClipper;

// Declared ahead of their definitions so that the pointer typedefs, and the surface pointers
// inside DDBLTFX, can name them.
struct IDirectDraw7;
struct IDirectDrawSurface7;
struct IDirectDrawClipper;
typedef IDirectDraw7* LPDIRECTDRAW7;
typedef IDirectDrawSurface7* LPDIRECTDRAWSURFACE7;
typedef IDirectDrawClipper* LPDIRECTDRAWCLIPPER;

// ---------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------

#define MAKE_DDHRESULT(code) ((HRESULT)(0x88760000u | (uint32_t)(code)))

#define DD_OK S_OK
// DD_FALSE is a success code (1), so SUCCEEDED() accepts it; a caller that needs to tell it from
// DD_OK must compare the values.
#define DD_FALSE S_FALSE

// The macro places a decimal code in the low half: 5 becomes 0x88760005. Bit 31 is set, so the
// value is negative as an HRESULT and FAILED() is true.
#define DDERR_ALREADYINITIALIZED MAKE_DDHRESULT(5)
#define DDERR_CANNOTATTACHSURFACE MAKE_DDHRESULT(10)
#define DDERR_CANNOTDETACHSURFACE MAKE_DDHRESULT(20)
#define DDERR_CURRENTLYNOTAVAIL MAKE_DDHRESULT(40)
#define DDERR_EXCEPTION MAKE_DDHRESULT(55)
// An alias of a general COM code, like DDERR_INVALIDPARAMS, DDERR_OUTOFMEMORY and
// DDERR_UNSUPPORTED. A switch cannot list both the alias and the COM name, since they are the same
// value.
#define DDERR_GENERIC E_FAIL
#define DDERR_HEIGHTALIGN MAKE_DDHRESULT(90)
#define DDERR_INCOMPATIBLEPRIMARY MAKE_DDHRESULT(95)
#define DDERR_INVALIDCAPS MAKE_DDHRESULT(100)
#define DDERR_INVALIDCLIPLIST MAKE_DDHRESULT(110)
#define DDERR_INVALIDMODE MAKE_DDHRESULT(120)
#define DDERR_INVALIDOBJECT MAKE_DDHRESULT(130)
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_INVALIDPIXELFORMAT MAKE_DDHRESULT(145)
#define DDERR_INVALIDRECT MAKE_DDHRESULT(150)
#define DDERR_LOCKEDSURFACES MAKE_DDHRESULT(160)
#define DDERR_NO3D MAKE_DDHRESULT(170)
#define DDERR_NOALPHAHW MAKE_DDHRESULT(180)
#define DDERR_NOCLIPLIST MAKE_DDHRESULT(205)
#define DDERR_NOCOLORCONVHW MAKE_DDHRESULT(210)
#define DDERR_NOCOOPERATIVELEVELSET MAKE_DDHRESULT(212)
#define DDERR_NOCOLORKEY MAKE_DDHRESULT(215)
#define DDERR_NOCOLORKEYHW MAKE_DDHRESULT(220)
#define DDERR_NODIRECTDRAWSUPPORT MAKE_DDHRESULT(222)
#define DDERR_NOEXCLUSIVEMODE MAKE_DDHRESULT(225)
#define DDERR_NOFLIPHW MAKE_DDHRESULT(230)
#define DDERR_NOGDI MAKE_DDHRESULT(240)
#define DDERR_NOMIRRORHW MAKE_DDHRESULT(250)
#define DDERR_NOTFOUND MAKE_DDHRESULT(255)
#define DDERR_NOOVERLAYHW MAKE_DDHRESULT(260)
#define DDERR_NORASTEROPHW MAKE_DDHRESULT(280)
#define DDERR_NOROTATIONHW MAKE_DDHRESULT(290)
#define DDERR_NOSTRETCHHW MAKE_DDHRESULT(310)
#define DDERR_NOT4BITCOLOR MAKE_DDHRESULT(316)
#define DDERR_NOT4BITCOLORINDEX MAKE_DDHRESULT(317)
#define DDERR_NOT8BITCOLOR MAKE_DDHRESULT(320)
#define DDERR_NOTEXTUREHW MAKE_DDHRESULT(330)
#define DDERR_NOVSYNCHW MAKE_DDHRESULT(335)
#define DDERR_NOZBUFFERHW MAKE_DDHRESULT(340)
#define DDERR_NOZOVERLAYHW MAKE_DDHRESULT(350)
#define DDERR_OUTOFCAPS MAKE_DDHRESULT(360)
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
#define DDERR_OUTOFVIDEOMEMORY MAKE_DDHRESULT(380)
#define DDERR_OVERLAYCANTCLIP MAKE_DDHRESULT(382)
#define DDERR_OVERLAYCOLORKEYONLYONEACTIVE MAKE_DDHRESULT(384)
#define DDERR_PALETTEBUSY MAKE_DDHRESULT(387)
#define DDERR_COLORKEYNOTSET MAKE_DDHRESULT(400)
#define DDERR_SURFACEALREADYATTACHED MAKE_DDHRESULT(410)
#define DDERR_SURFACEALREADYDEPENDENT MAKE_DDHRESULT(420)
#define DDERR_SURFACEBUSY MAKE_DDHRESULT(430)
#define DDERR_CANTLOCKSURFACE MAKE_DDHRESULT(435)
#define DDERR_SURFACEISOBSCURED MAKE_DDHRESULT(440)
// 450 is 0x1C2, so this shows up in a log as 0x887601C2. In DirectDraw it means that the surface's
// memory was taken away: Restore gets memory back, but the picture has to be drawn again.
#define DDERR_SURFACELOST MAKE_DDHRESULT(450)
#define DDERR_SURFACENOTATTACHED MAKE_DDHRESULT(460)
#define DDERR_TOOBIGHEIGHT MAKE_DDHRESULT(470)
#define DDERR_TOOBIGSIZE MAKE_DDHRESULT(480)
#define DDERR_TOOBIGWIDTH MAKE_DDHRESULT(490)
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_UNSUPPORTEDFORMAT MAKE_DDHRESULT(510)
#define DDERR_UNSUPPORTEDMASK MAKE_DDHRESULT(520)
#define DDERR_INVALIDSTREAM MAKE_DDHRESULT(521)
#define DDERR_VERTICALBLANKINPROGRESS MAKE_DDHRESULT(537)
// 540 is 0x21C, giving 0x8876021C. It reports a busy surface to a caller that did not ask to wait,
// so it calls for another try rather than for error handling.
#define DDERR_WASSTILLDRAWING MAKE_DDHRESULT(540)
#define DDERR_DDSCAPSCOMPLEXREQUIRED MAKE_DDHRESULT(542)
#define DDERR_XALIGN MAKE_DDHRESULT(560)
#define DDERR_INVALIDDIRECTDRAWGUID MAKE_DDHRESULT(561)
#define DDERR_DIRECTDRAWALREADYCREATED MAKE_DDHRESULT(562)
#define DDERR_NODIRECTDRAWHW MAKE_DDHRESULT(563)
#define DDERR_PRIMARYSURFACEALREADYEXISTS MAKE_DDHRESULT(564)
#define DDERR_NOEMULATION MAKE_DDHRESULT(565)
#define DDERR_REGIONTOOSMALL MAKE_DDHRESULT(566)
#define DDERR_CLIPPERISUSINGHWND MAKE_DDHRESULT(567)
#define DDERR_NOCLIPPERATTACHED MAKE_DDHRESULT(568)
#define DDERR_NOHWND MAKE_DDHRESULT(569)
#define DDERR_HWNDSUBCLASSED MAKE_DDHRESULT(570)
#define DDERR_HWNDALREADYSET MAKE_DDHRESULT(571)
#define DDERR_NOPALETTEATTACHED MAKE_DDHRESULT(572)
#define DDERR_NOPALETTEHW MAKE_DDHRESULT(573)
#define DDERR_BLTFASTCANTCLIP MAKE_DDHRESULT(574)
#define DDERR_NOBLTHW MAKE_DDHRESULT(575)
#define DDERR_NODDROPSHW MAKE_DDHRESULT(576)
#define DDERR_OVERLAYNOTVISIBLE MAKE_DDHRESULT(577)
#define DDERR_NOOVERLAYDEST MAKE_DDHRESULT(578)
#define DDERR_INVALIDPOSITION MAKE_DDHRESULT(579)
#define DDERR_NOTAOVERLAYSURFACE MAKE_DDHRESULT(580)
#define DDERR_EXCLUSIVEMODEALREADYSET MAKE_DDHRESULT(581)
#define DDERR_NOTFLIPPABLE MAKE_DDHRESULT(582)
#define DDERR_CANTDUPLICATE MAKE_DDHRESULT(583)
#define DDERR_NOTLOCKED MAKE_DDHRESULT(584)
#define DDERR_CANTCREATEDC MAKE_DDHRESULT(585)
#define DDERR_NODC MAKE_DDHRESULT(586)
// Unlike a lost surface, one that reports this cannot simply be restored, because the display mode
// it was made for is no longer the current one.
#define DDERR_WRONGMODE MAKE_DDHRESULT(587)
#define DDERR_IMPLICITLYCREATED MAKE_DDHRESULT(588)
#define DDERR_NOTPALETTIZED MAKE_DDHRESULT(589)
#define DDERR_UNSUPPORTEDMODE MAKE_DDHRESULT(590)
#define DDERR_NOMIPMAPHW MAKE_DDHRESULT(591)
#define DDERR_INVALIDSURFACETYPE MAKE_DDHRESULT(592)
#define DDERR_NOOPTIMIZEHW MAKE_DDHRESULT(600)
#define DDERR_NOTLOADED MAKE_DDHRESULT(601)
#define DDERR_NOFOCUSWINDOW MAKE_DDHRESULT(602)
#define DDERR_NOTONMIPMAPSUBLEVEL MAKE_DDHRESULT(603)
#define DDERR_DCALREADYCREATED MAKE_DDHRESULT(620)
#define DDERR_NONONLOCALVIDMEM MAKE_DDHRESULT(630)
#define DDERR_CANTPAGELOCK MAKE_DDHRESULT(640)
#define DDERR_CANTPAGEUNLOCK MAKE_DDHRESULT(660)
#define DDERR_NOTPAGELOCKED MAKE_DDHRESULT(680)
#define DDERR_MOREDATA MAKE_DDHRESULT(690)
#define DDERR_EXPIRED MAKE_DDHRESULT(691)
#define DDERR_TESTFINISHED MAKE_DDHRESULT(692)
#define DDERR_NEWMODE MAKE_DDHRESULT(693)
#define DDERR_D3DNOTINITIALIZED MAKE_DDHRESULT(694)
#define DDERR_VIDEONOTACTIVE MAKE_DDHRESULT(695)
#define DDERR_NOMONITORINFORMATION MAKE_DDHRESULT(696)
#define DDERR_NODRIVERSUPPORT MAKE_DDHRESULT(697)
#define DDERR_DEVICEDOESNTOWNSURFACE MAKE_DDHRESULT(699)
// Written out in full because it is the COM "not initialized" code, whose upper half is 0x8004 and
// not the 0x8876 that the macro supplies.
#define DDERR_NOTINITIALIZED ((HRESULT)0x800401F0L)

// ---------------------------------------------------------------------------
// Structures
// ---------------------------------------------------------------------------

struct DDCOLORKEY {
    // The two values bound an inclusive range of raw pixel values in the surface's own format; a
    // single-colour key stores the same value in both.
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
};
typedef DDCOLORKEY* LPDDCOLORKEY;

// The older one-word form of the capabilities, still needed for the ddsOldCaps member that holds
// its place inside DDCAPS_DX7.
struct DDSCAPS {
    DWORD dwCaps;
};
typedef DDSCAPS* LPDDSCAPS;

struct DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    // Both names share the fourth word, which keeps the struct at four DWORDs, 16 bytes.
    union {
        DWORD dwCaps4;
        DWORD dwVolumeDepth;
    };
};
typedef DDSCAPS2* LPDDSCAPS2;

// dwFlags decides which member of each union is meaningful, so it has to be read first. A 16-bit
// 565 format has DDPF_RGB, a dwRGBBitCount of 16 and the masks 0xF800, 0x07E0 and 0x001F.
struct DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    union {
        DWORD dwRGBBitCount;
        DWORD dwYUVBitCount;
        DWORD dwZBufferBitDepth;
        DWORD dwAlphaBitDepth;
        DWORD dwLuminanceBitCount;
        DWORD dwBumpBitCount;
        DWORD dwPrivateFormatBitCount;
    };
    // For a depth format this word is the number of stencil bits, not a mask; the Z mask and
    // stencil mask follow in the next two unions.
    union {
        DWORD dwRBitMask;
        DWORD dwYBitMask;
        DWORD dwStencilBitDepth;
        DWORD dwLuminanceBitMask;
        DWORD dwBumpDuBitMask;
        DWORD dwOperations;
    };
    union {
        DWORD dwGBitMask;
        DWORD dwUBitMask;
        DWORD dwZBitMask;
        DWORD dwBumpDvBitMask;
        // Two WORDs fill exactly the 4 bytes of the other members, so this struct does not enlarge
        // the union.
        struct {
            WORD wFlipMSTypes;
            WORD wBltMSTypes;
        } MultiSampleCaps;
    };
    union {
        DWORD dwBBitMask;
        DWORD dwVBitMask;
        DWORD dwStencilBitMask;
        DWORD dwBumpLuminanceBitMask;
    };
    union {
        DWORD dwRGBAlphaBitMask;
        DWORD dwYUVAlphaBitMask;
        DWORD dwLuminanceAlphaBitMask;
        DWORD dwRGBZBitMask;
        DWORD dwYUVZBitMask;
    };
};
typedef DDPIXELFORMAT* LPDDPIXELFORMAT;

// dwFlags holds the DDSD_ bits that say which members are filled in; a member without its bit
// carries no information, even if it is nonzero.
struct DDSURFACEDESC2 {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    // lPitch is the distance in bytes from one row to the next and can exceed width times pixel
    // size, so rows must be stepped by it. Compressed surfaces use dwLinearSize, the size of the
    // whole block, instead.
    union {
        LONG lPitch;
        DWORD dwLinearSize;
    };
    union {
        DWORD dwBackBufferCount;
        DWORD dwDepth;
    };
    // The same word is a level count for a mipmapped texture and a refresh rate for a display
    // mode; DDSD_MIPMAPCOUNT and DDSD_REFRESHRATE tell them apart.
    union {
        DWORD dwMipMapCount;
        DWORD dwRefreshRate;
        DWORD dwSrcVBHandle;
    };
    DWORD dwAlphaBitDepth;
    DWORD dwReserved;
    // Filled in by Lock and usable until the matching Unlock. With 8-byte pointers it starts at
    // offset 40, after 4 bytes of padding behind dwReserved, instead of at 36.
    LPVOID lpSurface;
    union {
        DDCOLORKEY ddckCKDestOverlay;
        DWORD dwEmptyFaceColor;
    };
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    union {
        DDPIXELFORMAT ddpfPixelFormat;
        DWORD dwFVF;
    };
    DDSCAPS2 ddsCaps;
    DWORD dwTextureStage;
};
typedef DDSURFACEDESC2* LPDDSURFACEDESC2;

// One bit for each of the 256 ternary raster operations, 32 to a DWORD, which makes 8 words.
// Operation 0xCC (204), a plain source copy, is bit 12 of word 6.
#define DD_ROP_SPACE (256 / 32)

// The DirectX 7 capability record (380 bytes).
struct DDCAPS_DX7 {
    DWORD dwSize;
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCKeyCaps;
    DWORD dwFXCaps;
    DWORD dwFXAlphaCaps;
    DWORD dwPalCaps;
    DWORD dwSVCaps;
    DWORD dwAlphaBltConstBitDepths;
    DWORD dwAlphaBltPixelBitDepths;
    DWORD dwAlphaBltSurfaceBitDepths;
    DWORD dwAlphaOverlayConstBitDepths;
    DWORD dwAlphaOverlayPixelBitDepths;
    DWORD dwAlphaOverlaySurfaceBitDepths;
    // Holds DDBD_ flags and not a number of bits: 16-bit and 24-bit support together read as
    // 0x600.
    DWORD dwZBufferBitDepths;
    DWORD dwVidMemTotal;
    DWORD dwVidMemFree;
    DWORD dwMaxVisibleOverlays;
    DWORD dwCurrVisibleOverlays;
    DWORD dwNumFourCCCodes;
    DWORD dwAlignBoundarySrc;
    DWORD dwAlignSizeSrc;
    DWORD dwAlignBoundaryDest;
    DWORD dwAlignSizeDest;
    DWORD dwAlignStrideAlign;
    // The capabilities up to here describe blits within video memory. The dwSVB, dwVSB, dwSSB and
    // dwNLVB groups further down repeat them for other pairings of source and destination memory.
    DWORD dwRops[DD_ROP_SPACE];
    DDSCAPS ddsOldCaps;
    DWORD dwMinOverlayStretch;
    DWORD dwMaxOverlayStretch;
    DWORD dwMinLiveVideoStretch;
    DWORD dwMaxLiveVideoStretch;
    DWORD dwMinHwCodecStretch;
    DWORD dwMaxHwCodecStretch;
    DWORD dwReserved1;
    DWORD dwReserved2;
    DWORD dwReserved3;
    DWORD dwSVBCaps;
    DWORD dwSVBCKeyCaps;
    DWORD dwSVBFXCaps;
    DWORD dwSVBRops[DD_ROP_SPACE];
    DWORD dwVSBCaps;
    DWORD dwVSBCKeyCaps;
    DWORD dwVSBFXCaps;
    DWORD dwVSBRops[DD_ROP_SPACE];
    DWORD dwSSBCaps;
    DWORD dwSSBCKeyCaps;
    DWORD dwSSBFXCaps;
    DWORD dwSSBRops[DD_ROP_SPACE];
    DWORD dwMaxVideoPorts;
    DWORD dwCurrVideoPorts;
    DWORD dwSVBCaps2;
    DWORD dwNLVBCaps;
    DWORD dwNLVBCaps2;
    DWORD dwNLVBCKeyCaps;
    DWORD dwNLVBFXCaps;
    DWORD dwNLVBRops[DD_ROP_SPACE];
    // The four-word capabilities that take over from ddsOldCaps. They are the last 16 of the 380
    // bytes, so a member added or removed above shifts them and breaks the size check.
    DDSCAPS2 ddsCaps;
};
// Callers use this name, so sizeof(DDCAPS) is the 380 that dwSize has to hold.
typedef DDCAPS_DX7 DDCAPS;
typedef DDCAPS* LPDDCAPS;

// The flags passed to Blt select which members are read; the others may stay unset. The five
// unions that hold a surface pointer are 8 bytes wide with 64-bit pointers, which together with
// padding makes the struct 128 bytes.
struct DDBLTFX {
    DWORD dwSize;
    DWORD dwDDFX;
    DWORD dwROP;
    DWORD dwDDROP;
    DWORD dwRotationAngle;
    DWORD dwZBufferOpCode;
    DWORD dwZBufferLow;
    DWORD dwZBufferHigh;
    DWORD dwZBufferBaseDest;
    DWORD dwZDestConstBitDepth;
    union {
        DWORD dwZDestConst;
        LPDIRECTDRAWSURFACE7 lpDDSZBufferDest;
    };
    DWORD dwZSrcConstBitDepth;
    union {
        DWORD dwZSrcConst;
        LPDIRECTDRAWSURFACE7 lpDDSZBufferSrc;
    };
    DWORD dwAlphaEdgeBlendBitDepth;
    DWORD dwAlphaEdgeBlend;
    DWORD dwReserved;
    DWORD dwAlphaDestConstBitDepth;
    union {
        DWORD dwAlphaDestConst;
        LPDIRECTDRAWSURFACE7 lpDDSAlphaDest;
    };
    DWORD dwAlphaSrcConstBitDepth;
    union {
        DWORD dwAlphaSrcConst;
        LPDIRECTDRAWSURFACE7 lpDDSAlphaSrc;
    };
    // A fill value is a raw pixel in the destination's format, not an RGB triple: full red is
    // 0xF800 on a 565 surface. Setting it writes only 4 bytes of the union, so lpDDSPattern must
    // not be read after a colour has been stored.
    union {
        DWORD dwFillColor;
        DWORD dwFillDepth;
        DWORD dwFillPixel;
        LPDIRECTDRAWSURFACE7 lpDDSPattern;
    };
    // These keys apply when Blt is given DDBLT_KEYDESTOVERRIDE or DDBLT_KEYSRCOVERRIDE; with
    // DDBLT_KEYDEST or DDBLT_KEYSRC the key set on the surface is used.
    DDCOLORKEY ddckDestColorkey;
    DDCOLORKEY ddckSrcColorkey;
};
typedef DDBLTFX* LPDDBLTFX;

static_assert(sizeof(DDPIXELFORMAT) == 32, "DDPIXELFORMAT layout");
static_assert(sizeof(DDSCAPS2) == 16, "DDSCAPS2 layout");
static_assert(sizeof(DDCAPS) == 380, "DDCAPS (DirectX 7) layout");
// Eight DWORDs come before dwReserved, so this offset holds for either pointer size; it catches a
// change in the part ahead of the first pointer.
static_assert(offsetof(DDSURFACEDESC2, dwReserved) == 32, "DDSURFACEDESC2 layout");
// Reads as "if pointers are 4 bytes, the size is 124"; the next check does the same for 8 bytes,
// so just one of them has any effect in a given build.
static_assert(sizeof(void*) != 4 || sizeof(DDSURFACEDESC2) == 124, "DDSURFACEDESC2 layout");
static_assert(sizeof(void*) != 8 || sizeof(DDSURFACEDESC2) == 136, "DDSURFACEDESC2 layout");

// ---------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------

typedef BOOL (*LPDDENUMCALLBACKEXA)(GUID* lpGUID, LPSTR lpDriverDescription, LPSTR lpDriverName,
                                    LPVOID lpContext, HMONITOR hm);
// The description belongs to the enumeration and should be copied if it is needed after the
// callback returns.
typedef HRESULT (*LPDDENUMMODESCALLBACK2)(LPDDSURFACEDESC2 lpDDSurfaceDesc, LPVOID lpContext);

// ---------------------------------------------------------------------------
// Flags
// ---------------------------------------------------------------------------

// DirectDrawCreateEx's special "GUID" pointers.
#define DDCREATE_HARDWAREONLY ((GUID*)(uintptr_t)1)
// Small integers dressed up as pointers. They have to be compared with the argument before
// anything reads a GUID through it, as addresses 1 and 2 cannot be dereferenced.
#define DDCREATE_EMULATIONONLY ((GUID*)(uintptr_t)2)

// DirectDrawEnumerateEx
#define DDENUM_ATTACHEDSECONDARYDEVICES 0x00000001u
#define DDENUM_DETACHEDSECONDARYDEVICES 0x00000002u
#define DDENUM_NONDISPLAYDEVICES 0x00000004u

// Enumeration callback results
#define DDENUMRET_CANCEL 0
// Has the same value as TRUE and S_FALSE. A mode callback that returns DD_OK (0) therefore cancels
// the enumeration, and SUCCEEDED() cannot tell the two results apart, since both are success
// codes.
#define DDENUMRET_OK 1

// EnumDisplayModes
#define DDEDM_REFRESHRATES 0x00000001u
#define DDEDM_STANDARDVGAMODES 0x00000002u

// SetDisplayMode
#define DDSDM_STANDARDVGAMODE 0x00000001u

// DDSURFACEDESC2 dwFlags
#define DDSD_CAPS 0x00000001u
#define DDSD_HEIGHT 0x00000002u
#define DDSD_WIDTH 0x00000004u
#define DDSD_PITCH 0x00000008u
#define DDSD_BACKBUFFERCOUNT 0x00000020u
#define DDSD_ZBUFFERBITDEPTH 0x00000040u
#define DDSD_ALPHABITDEPTH 0x00000080u
#define DDSD_LPSURFACE 0x00000800u
#define DDSD_PIXELFORMAT 0x00001000u
#define DDSD_CKDESTOVERLAY 0x00002000u
#define DDSD_CKDESTBLT 0x00004000u
#define DDSD_CKSRCOVERLAY 0x00008000u
#define DDSD_CKSRCBLT 0x00010000u
#define DDSD_MIPMAPCOUNT 0x00020000u
#define DDSD_REFRESHRATE 0x00040000u
#define DDSD_LINEARSIZE 0x00080000u
#define DDSD_TEXTURESTAGE 0x00100000u
#define DDSD_FVF 0x00200000u
#define DDSD_SRCVBHANDLE 0x00400000u
#define DDSD_DEPTH 0x00800000u
// Not the union of the flags above: bit 0 is clear, so masking with DDSD_ALL drops DDSD_CAPS.
#define DDSD_ALL 0x00fff9eeu

// DDSCAPS2 dwCaps
#define DDSCAPS_RESERVED1 0x00000001u
#define DDSCAPS_ALPHA 0x00000002u
#define DDSCAPS_BACKBUFFER 0x00000004u
#define DDSCAPS_COMPLEX 0x00000008u
// In DirectDraw a flipping chain is requested with this flag together with DDSCAPS_COMPLEX and a
// back buffer count; the single create call then makes the front and back buffers.
#define DDSCAPS_FLIP 0x00000010u
#define DDSCAPS_FRONTBUFFER 0x00000020u
#define DDSCAPS_OFFSCREENPLAIN 0x00000040u
#define DDSCAPS_OVERLAY 0x00000080u
#define DDSCAPS_PALETTE 0x00000100u
#define DDSCAPS_PRIMARYSURFACE 0x00000200u
#define DDSCAPS_RESERVED3 0x00000400u
// The value is zero, so testing for it with '&' gives false for any surface.
#define DDSCAPS_PRIMARYSURFACELEFT 0x00000000u
// Asks for the opposite placement to DDSCAPS_VIDEOMEMORY, so a request names one of them at most.
// DDSCAPS_LOCALVIDMEM and DDSCAPS_NONLOCALVIDMEM refine the video memory choice.
#define DDSCAPS_SYSTEMMEMORY 0x00000800u
#define DDSCAPS_TEXTURE 0x00001000u
#define DDSCAPS_3DDEVICE 0x00002000u
#define DDSCAPS_VIDEOMEMORY 0x00004000u
#define DDSCAPS_VISIBLE 0x00008000u
#define DDSCAPS_WRITEONLY 0x00010000u
#define DDSCAPS_ZBUFFER 0x00020000u
#define DDSCAPS_OWNDC 0x00040000u
#define DDSCAPS_LIVEVIDEO 0x00080000u
#define DDSCAPS_HWCODEC 0x00100000u
#define DDSCAPS_MODEX 0x00200000u
#define DDSCAPS_MIPMAP 0x00400000u
#define DDSCAPS_RESERVED2 0x00800000u
#define DDSCAPS_ALLOCONLOAD 0x04000000u
#define DDSCAPS_VIDEOPORT 0x08000000u
#define DDSCAPS_LOCALVIDMEM 0x10000000u
#define DDSCAPS_NONLOCALVIDMEM 0x20000000u
#define DDSCAPS_STANDARDVGAMODE 0x40000000u
#define DDSCAPS_OPTIMIZED 0x80000000u

// DDSCAPS2 dwCaps2
#define DDSCAPS2_HARDWAREDEINTERLACE 0x00000000u
#define DDSCAPS2_HINTDYNAMIC 0x00000004u
#define DDSCAPS2_HINTSTATIC 0x00000008u
#define DDSCAPS2_TEXTUREMANAGE 0x00000010u
#define DDSCAPS2_RESERVED1 0x00000020u
#define DDSCAPS2_RESERVED2 0x00000040u
#define DDSCAPS2_OPAQUE 0x00000080u
#define DDSCAPS2_HINTANTIALIASING 0x00000100u
#define DDSCAPS2_CUBEMAP 0x00000200u
#define DDSCAPS2_MIPMAPSUBLEVEL 0x00010000u
#define DDSCAPS2_D3DTEXTUREMANAGE 0x00020000u
#define DDSCAPS2_DONOTPERSIST 0x00040000u
#define DDSCAPS2_STEREOSURFACELEFT 0x00080000u

// DDPIXELFORMAT dwFlags
#define DDPF_ALPHAPIXELS 0x00000001u
// The whole surface is alpha, whereas DDPF_ALPHAPIXELS marks a colour format that also carries
// alpha bits.
#define DDPF_ALPHA 0x00000002u
#define DDPF_FOURCC 0x00000004u
#define DDPF_PALETTEINDEXED4 0x00000008u
#define DDPF_PALETTEINDEXEDTO8 0x00000010u
#define DDPF_PALETTEINDEXED8 0x00000020u
#define DDPF_RGB 0x00000040u
#define DDPF_COMPRESSED 0x00000080u
#define DDPF_RGBTOYUV 0x00000100u
#define DDPF_YUV 0x00000200u
#define DDPF_ZBUFFER 0x00000400u
#define DDPF_PALETTEINDEXED1 0x00000800u
#define DDPF_PALETTEINDEXED2 0x00001000u
#define DDPF_ZPIXELS 0x00002000u
#define DDPF_STENCILBUFFER 0x00004000u
#define DDPF_ALPHAPREMULT 0x00008000u
#define DDPF_LUMINANCE 0x00020000u
#define DDPF_BUMPLUMINANCE 0x00040000u
#define DDPF_BUMPDUDV 0x00080000u

// Bit-depth flags (DDCAPS dwZBufferBitDepths, D3DDEVICEDESC7 render/Z depths)
#define DDBD_1 0x00004000u
// The flags fall as the depth grows, from 0x4000 for 1 bit to 0x100 for 32 bits, so comparing two
// flags by size orders the depths backwards.
#define DDBD_2 0x00002000u
#define DDBD_4 0x00001000u
#define DDBD_8 0x00000800u
#define DDBD_16 0x00000400u
#define DDBD_24 0x00000200u
#define DDBD_32 0x00000100u

// The DDBD_ flag of a bit depth (1, 2, 4, 8, 16, 24 or 32); 0 for another.
inline DWORD DDBDFromBitDepth(unsigned bits) {
    // Only exact depths match, so 15 gives 0. That is harmless when OR-ed into a set of depths,
    // but a test of a capability word against it comes out as unsupported.
    switch (bits) {
    case 1:
        return DDBD_1;
    case 2:
        return DDBD_2;
    case 4:
        return DDBD_4;
    case 8:
        return DDBD_8;
    case 16:
        return DDBD_16;
    case 24:
        return DDBD_24;
    case 32:
        return DDBD_32;
    default:
        return 0;
    }
}

// SetCooperativeLevel
#define DDSCL_FULLSCREEN 0x00000001u
#define DDSCL_ALLOWREBOOT 0x00000002u
#define DDSCL_NOWINDOWCHANGES 0x00000004u
#define DDSCL_NORMAL 0x00000008u
// DirectDraw accepts exclusive mode only together with DDSCL_FULLSCREEN; DDSCL_NORMAL is the
// windowed alternative and is not combined with either.
#define DDSCL_EXCLUSIVE 0x00000010u
#define DDSCL_ALLOWMODEX 0x00000040u
#define DDSCL_SETFOCUSWINDOW 0x00000080u
#define DDSCL_SETDEVICEWINDOW 0x00000100u
#define DDSCL_CREATEDEVICEWINDOW 0x00000200u
#define DDSCL_MULTITHREADED 0x00000400u
#define DDSCL_FPUSETUP 0x00000800u
#define DDSCL_FPUPRESERVE 0x00001000u

// Lock
#define DDLOCK_SURFACEMEMORYPTR 0x00000000u
#define DDLOCK_WAIT 0x00000001u
#define DDLOCK_EVENT 0x00000002u
#define DDLOCK_READONLY 0x00000010u
#define DDLOCK_WRITEONLY 0x00000020u
#define DDLOCK_NOSYSLOCK 0x00000800u
#define DDLOCK_NOOVERWRITE 0x00001000u
#define DDLOCK_DISCARDCONTENTS 0x00002000u
// Shares its bit with DDLOCK_DISCARDCONTENTS, so code that receives the flags cannot tell which
// name the caller used.
#define DDLOCK_OKTOSWAP 0x00002000u
#define DDLOCK_DONOTWAIT 0x00004000u

// Blt
#define DDBLT_ALPHADEST 0x00000001u
#define DDBLT_ALPHADESTCONSTOVERRIDE 0x00000002u
#define DDBLT_ALPHADESTNEG 0x00000004u
#define DDBLT_ALPHADESTSURFACEOVERRIDE 0x00000008u
#define DDBLT_ALPHAEDGEBLEND 0x00000010u
#define DDBLT_ALPHASRC 0x00000020u
#define DDBLT_ALPHASRCCONSTOVERRIDE 0x00000040u
#define DDBLT_ALPHASRCNEG 0x00000080u
#define DDBLT_ALPHASRCSURFACEOVERRIDE 0x00000100u
#define DDBLT_ASYNC 0x00000200u
// Fills from dwFillColor in the DDBLTFX, so the call needs no source surface but does need the
// effects record.
#define DDBLT_COLORFILL 0x00000400u
#define DDBLT_DDFX 0x00000800u
#define DDBLT_DDROPS 0x00001000u
#define DDBLT_KEYDEST 0x00002000u
#define DDBLT_KEYDESTOVERRIDE 0x00004000u
#define DDBLT_KEYSRC 0x00008000u
#define DDBLT_KEYSRCOVERRIDE 0x00010000u
#define DDBLT_ROP 0x00020000u
#define DDBLT_ROTATIONANGLE 0x00040000u
#define DDBLT_ZBUFFER 0x00080000u
#define DDBLT_ZBUFFERDESTCONSTOVERRIDE 0x00100000u
#define DDBLT_ZBUFFERDESTOVERRIDE 0x00200000u
#define DDBLT_ZBUFFERSRCCONSTOVERRIDE 0x00400000u
#define DDBLT_ZBUFFERSRCOVERRIDE 0x00800000u
// Keeps the call trying while the blitter is busy, where it would otherwise return
// DDERR_WASSTILLDRAWING. DDBLT_DONOTWAIT asks for the opposite.
#define DDBLT_WAIT 0x01000000u
#define DDBLT_DEPTHFILL 0x02000000u
#define DDBLT_DONOTWAIT 0x08000000u

// Flip
#define DDFLIP_WAIT 0x00000001u
#define DDFLIP_EVEN 0x00000002u
#define DDFLIP_ODD 0x00000004u
#define DDFLIP_NOVSYNC 0x00000008u
#define DDFLIP_STEREO 0x00000010u
#define DDFLIP_DONOTWAIT 0x00000020u
// The intervals are a number in the top byte, not separate bits: INTERVAL3 (0x03000000) contains
// INTERVAL2's bit. Shift the flags right by 24 and compare the number instead of testing with '&'.
#define DDFLIP_INTERVAL2 0x02000000u
#define DDFLIP_INTERVAL3 0x03000000u
#define DDFLIP_INTERVAL4 0x04000000u

// GetBltStatus
#define DDGBS_CANBLT 0x00000001u
// Asks whether earlier blits have finished, while DDGBS_CANBLT asks whether a new one could start
// now.
#define DDGBS_ISBLTDONE 0x00000002u

// WaitForVerticalBlank
#define DDWAITVB_BLOCKBEGIN 0x00000001u
#define DDWAITVB_BLOCKBEGINEVENT 0x00000002u
#define DDWAITVB_BLOCKEND 0x00000004u

// DDCAPS dwCaps
#define DDCAPS_3D 0x00000001u
#define DDCAPS_ALIGNBOUNDARYDEST 0x00000002u
#define DDCAPS_ALIGNSIZEDEST 0x00000004u
// The four boundary and size flags say that the matching dwAlign members of DDCAPS hold a
// restriction that callers have to respect.
#define DDCAPS_ALIGNBOUNDARYSRC 0x00000008u
#define DDCAPS_ALIGNSIZESRC 0x00000010u
#define DDCAPS_ALIGNSTRIDE 0x00000020u
#define DDCAPS_BLT 0x00000040u
#define DDCAPS_BLTQUEUE 0x00000080u
#define DDCAPS_BLTFOURCC 0x00000100u
#define DDCAPS_BLTSTRETCH 0x00000200u
#define DDCAPS_GDI 0x00000400u
#define DDCAPS_OVERLAY 0x00000800u
#define DDCAPS_OVERLAYCANTCLIP 0x00001000u
#define DDCAPS_OVERLAYFOURCC 0x00002000u
#define DDCAPS_OVERLAYSTRETCH 0x00004000u
#define DDCAPS_PALETTE 0x00008000u
#define DDCAPS_PALETTEVSYNC 0x00010000u
#define DDCAPS_READSCANLINE 0x00020000u
#define DDCAPS_VBI 0x00080000u
#define DDCAPS_ZBLTS 0x00100000u
#define DDCAPS_ZOVERLAYS 0x00200000u
// Says that colour keying exists at all; the kinds that are supported are listed separately in
// dwCKeyCaps.
#define DDCAPS_COLORKEY 0x00400000u
#define DDCAPS_ALPHA 0x00800000u
#define DDCAPS_COLORKEYHWASSIST 0x01000000u
#define DDCAPS_NOHARDWARE 0x02000000u
#define DDCAPS_BLTCOLORFILL 0x04000000u
#define DDCAPS_BANKSWITCHED 0x08000000u
#define DDCAPS_BLTDEPTHFILL 0x10000000u
#define DDCAPS_CANCLIP 0x20000000u
#define DDCAPS_CANCLIPSTRETCHED 0x40000000u
#define DDCAPS_CANBLTSYSMEM 0x80000000u

// DDCAPS dwCaps2
#define DDCAPS2_CERTIFIED 0x00000001u
#define DDCAPS2_NO2DDURING3DSCENE 0x00000002u
#define DDCAPS2_VIDEOPORT 0x00000004u
#define DDCAPS2_AUTOFLIPOVERLAY 0x00000008u
#define DDCAPS2_CANBOBINTERLEAVED 0x00000010u
#define DDCAPS2_CANBOBNONINTERLEAVED 0x00000020u
#define DDCAPS2_COLORCONTROLOVERLAY 0x00000040u
#define DDCAPS2_COLORCONTROLPRIMARY 0x00000080u
#define DDCAPS2_CANDROPZ16BIT 0x00000100u
#define DDCAPS2_NONLOCALVIDMEM 0x00000200u
#define DDCAPS2_NONLOCALVIDMEMCAPS 0x00000400u
#define DDCAPS2_NOPAGELOCKREQUIRED 0x00000800u
#define DDCAPS2_WIDESURFACES 0x00001000u
#define DDCAPS2_CANFLIPODDEVEN 0x00002000u
#define DDCAPS2_CANBOBHARDWARE 0x00004000u
#define DDCAPS2_COPYFOURCC 0x00008000u
#define DDCAPS2_PRIMARYGAMMA 0x00020000u
#define DDCAPS2_CANRENDERWINDOWED 0x00080000u
#define DDCAPS2_CANCALIBRATEGAMMA 0x00100000u
#define DDCAPS2_FLIPINTERVAL 0x00200000u
#define DDCAPS2_FLIPNOVSYNC 0x00400000u
#define DDCAPS2_CANMANAGETEXTURE 0x00800000u
#define DDCAPS2_TEXMANINNONLOCALVIDMEM 0x01000000u
#define DDCAPS2_STEREO 0x02000000u
#define DDCAPS2_SYSTONONLOCAL_AS_SYSTOLOCAL 0x04000000u

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------

struct IDirectDrawClipper : IUnknown {
    // The clipper follows a window rather than a fixed list of rectangles, so a windowed blit to
    // the primary surface can be kept inside that window's visible area.
    virtual HRESULT GetHWnd(HWND* lphWnd) = 0;
    virtual HRESULT SetHWnd(DWORD dwFlags, HWND hWnd) = 0;
};

// A block of pixels with its attached surfaces, such as a back buffer or Z-buffer. Pixels are
// reached directly between Lock and Unlock, or moved with Blt and Flip; calls can fail with
// DDERR_SURFACELOST until Restore succeeds.
struct IDirectDrawSurface7 : IUnknown {
    virtual HRESULT AddAttachedSurface(LPDIRECTDRAWSURFACE7 lpDDSAttachedSurface) = 0;
    // A null rectangle stands for the whole surface. Rectangles exclude their right and bottom
    // edges, and a source and destination of different sizes ask for a stretch.
    virtual HRESULT Blt(LPRECT lpDestRect, LPDIRECTDRAWSURFACE7 lpDDSrcSurface, LPRECT lpSrcRect,
                        DWORD dwFlags, LPDDBLTFX lpDDBltFx) = 0;
    virtual HRESULT DeleteAttachedSurface(DWORD dwFlags,
                                          LPDIRECTDRAWSURFACE7 lpDDSAttachedSurface) = 0;
    // In DirectDraw the memory changes places behind the interfaces: the pointer to the back
    // buffer still means the back buffer afterwards, but it now refers to other pixels.
    virtual HRESULT Flip(LPDIRECTDRAWSURFACE7 lpDDSurfaceTargetOverride, DWORD dwFlags) = 0;
    // Searches by the capabilities passed in, for example DDSCAPS_BACKBUFFER. By COM convention
    // the surface returned carries a reference that the caller has to release.
    virtual HRESULT GetAttachedSurface(LPDDSCAPS2 lpDDSCaps,
                                       LPDIRECTDRAWSURFACE7* lplpDDAttachedSurface) = 0;
    virtual HRESULT GetBltStatus(DWORD dwFlags) = 0;
    virtual HRESULT GetCaps(LPDDSCAPS2 lpDDSCaps) = 0;
    virtual HRESULT GetClipper(LPDIRECTDRAWCLIPPER* lplpDDClipper) = 0;
    virtual HRESULT GetPixelFormat(LPDDPIXELFORMAT lpDDPixelFormat) = 0;
    virtual HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 lpDDSurfaceDesc) = 0;
    // An HRESULT and not a truth value: DD_OK, which is zero, means that the surface is not lost.
    virtual HRESULT IsLost() = 0;
    // dwSize must be set in the description before the call; on success lpSurface and lPitch
    // describe the locked pixels. A successful Lock has to be paired with an Unlock before the
    // surface can be blitted or flipped.
    virtual HRESULT Lock(LPRECT lpDestRect, LPDDSURFACEDESC2 lpDDSurfaceDesc, DWORD dwFlags,
                         HANDLE hEvent) = 0;
    virtual HRESULT Restore() = 0;
    virtual HRESULT SetClipper(LPDIRECTDRAWCLIPPER lpDDClipper) = 0;
    virtual HRESULT Unlock(LPRECT lpRect) = 0;
};

// The object for one driver. The usual order is to set the cooperative level, then the display
// mode if full screen, then create surfaces, because a surface depends on the mode that is current
// when it is made.
struct IDirectDraw7 : IUnknown {
    virtual HRESULT CreateClipper(DWORD dwFlags, LPDIRECTDRAWCLIPPER* lplpDDClipper,
                                  IUnknown* pUnkOuter) = 0;
    // The description is read through its DDSD_ flags, so a width without DDSD_WIDTH does not
    // count. pUnkOuter is COM aggregation, which DirectDraw does not offer, and is passed as null.
    virtual HRESULT CreateSurface(LPDDSURFACEDESC2 lpDDSurfaceDesc2,
                                  LPDIRECTDRAWSURFACE7* lplpDDSurface, IUnknown* pUnkOuter) = 0;
    virtual HRESULT EnumDisplayModes(DWORD dwFlags, LPDDSURFACEDESC2 lpDDSurfaceDesc2,
                                     LPVOID lpContext,
                                     LPDDENUMMODESCALLBACK2 lpEnumModesCallback) = 0;
    virtual HRESULT FlipToGDISurface() = 0;
    // Reports the driver's and the software emulation's abilities separately; dwSize has to be set
    // in each record that is passed.
    virtual HRESULT GetCaps(LPDDCAPS lpDDDriverCaps, LPDDCAPS lpDDHELCaps) = 0;
    virtual HRESULT GetDisplayMode(LPDDSURFACEDESC2 lpDDSurfaceDesc2) = 0;
    virtual HRESULT RestoreDisplayMode() = 0;
    // Takes the DDSCL_ flags. The window should be the program's top-level window, as it is the
    // one tied to exclusive mode.
    virtual HRESULT SetCooperativeLevel(HWND hWnd, DWORD dwFlags) = 0;
    virtual HRESULT SetDisplayMode(DWORD dwWidth, DWORD dwHeight, DWORD dwBPP, DWORD dwRefreshRate,
                                   DWORD dwFlags) = 0;
    virtual HRESULT WaitForVerticalBlank(DWORD dwFlags, HANDLE hEvent) = 0;
    virtual HRESULT GetAvailableVidMem(LPDDSCAPS2 lpDDSCaps2, LPDWORD lpdwTotal,
                                       LPDWORD lpdwFree) = 0;
    // Brings back the memory of lost surfaces but not their pictures, so textures and static
    // images must be loaded again.
    virtual HRESULT RestoreAllSurfaces() = 0;
    // Lets a program that was switched away find out whether restoring can work yet:
    // DDERR_NOEXCLUSIVEMODE means wait, while DDERR_WRONGMODE means that the surfaces have to be
    // created anew.
    virtual HRESULT TestCooperativeLevel() = 0;
};

// ---------------------------------------------------------------------------
// Library functions
// ---------------------------------------------------------------------------

// Calls lpCallback once per display driver of the machine, in order; the
// primary driver is reported with a null GUID. Stops when the callback returns
// DDENUMRET_CANCEL (FALSE).
HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext, DWORD dwFlags);

// Creates the DirectDraw object of one driver: a null or all-zero GUID (or
// DDCREATE_HARDWAREONLY / DDCREATE_EMULATIONONLY) names the primary driver,
// another GUID the driver that has it. iid must be IID_IDirectDraw7.
HRESULT DirectDrawCreateEx(GUID* lpGuid, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter);
