// Reads a machine description (JSON) into a machine::Machine. The reader is
// strict: an unknown key, a value of the wrong type or a description that
// cannot be true of any machine (a display mode of 0 pixels, a Z mask wider
// than its depth, an unknown device kind) is refused with one message that
// names the place in the file and the problem. docs/machines.md describes the
// format.
#include "platform/machine/machine_json.h"

#include "platform/ddraw/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/faults.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace machine {
namespace {

using nlohmann::json;

// A refused description: where (a JSON pointer, or a line for syntax errors)
// and what.
struct DescriptionError {
    std::string place;
    std::string what;
};

// Reports a problem by throwing, so it passes straight through all the nested readers, and through
// the JSON parser when ParseCheck calls it. Because it never returns, functions such as ReadKind
// and ReadUnsigned can end on a call to it without a return statement. An empty path is the JSON
// pointer of the whole document, hence the special wording.
[[noreturn]] void Fail(const std::string& path, const std::string& what) {
    throw DescriptionError{path.empty() ? std::string("at the top level") : "at " + path, what};
}

// Texts from the file (keys, values) are shown at most this long in an error,
// and an error line at most ErrorLineLimit characters long, so that a refused
// file with megabyte-long keys still gets a line a person can read.
constexpr size_t ShownTextLimit = 64;

// The first `limit` bytes of text, followed by "..." when it was longer. The
// cut never falls inside a UTF-8 sequence.
std::string Cut(const std::string& text, size_t limit) {
    // A text of exactly the limit is kept whole. Past this test the text is longer than the limit,
    // which makes text[end] below a valid read.
    if (text.size() <= limit)
        return text;
    // The byte at the cut is the first one left out. If it is a UTF-8 continuation byte
    // (10xxxxxx), its character began earlier, so the cut moves back to that character's lead
    // byte. With a limit of 64 and a two-byte character in bytes 63 and 64, end goes from 64 to 63
    // and the character is dropped whole.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end) + "...";
}

// A text of the file in double quotes, for an error line.
std::string Quoted(const std::string& text) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a
    // literal added in front of a temporary string at -O3.
    std::string quoted = "\"";
    // Cutting comes before the closing quote is added, so a long text still ends in a quote: at
    // most 64 bytes, three dots and two quotes.
    quoted += Cut(text, ShownTextLimit);
    quoted += '"';
    return quoted;
}

// JSON pointer escaping of one key (cut to the shown length: the pointer only
// ever appears in error lines).
std::string EscapeKey(const std::string& full) {
    // The cut must come before the escaping; the other way round it could split a "~0" or "~1"
    // pair. The key "a/b~c" becomes "a~1b~0c".
    const std::string key = Cut(full, ShownTextLimit);
    std::string out;
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

// Extends a JSON pointer by one object key. The key is escaped here, so callers pass it as it
// stands in the file, while the path must already be a finished pointer.
std::string Child(const std::string& path, const std::string& key) {
    return path + "/" + EscapeKey(key);
}
// Array elements count from 0, as JSON pointers do, so the first driver is "/drivers/0".
std::string Child(const std::string& path, size_t index) {
    return path + "/" + std::to_string(index);
}

// Pads to eight digits so that masks in one message line up for comparison: 0xF800 is shown as
// 0x0000F800. The result is ten characters and a terminator, well within the buffer.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

// The names carry their article because callers append them directly after "got ".
const char* TypeName(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::object:
        return "an object";
    case json::value_t::array:
        return "an array";
    case json::value_t::string:
        return "a string";
    case json::value_t::boolean:
        return "a boolean";
    // The library keeps signed and unsigned whole numbers as separate types; to the reader of an
    // error they are the same thing.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "a whole number";
    case json::value_t::number_float:
        return "a fractional number";
    default:
        return "an unusable value";
    }
}

// ---------------------------------------------------------------------------
// Names of flags and result codes.

struct Named {
    // The spelling accepted in the file. NAMED takes it from the macro's own name, so the name and
    // the value of an entry cannot drift apart.
    const char* name;
    // Result codes are signed in their HRESULT form; holding them as unsigned lets one table type
    // serve flags and codes alike, and ReadResult casts them back.
    uint32_t value;
};
// clang-format off
#define NAMED(x) Named{#x, static_cast<uint32_t>(x)}
// clang-format on

const Named DriverCapsNames[] = {
    NAMED(DDCAPS_3D),
    NAMED(DDCAPS_ALIGNBOUNDARYDEST),
    NAMED(DDCAPS_ALIGNSIZEDEST),
    NAMED(DDCAPS_ALIGNBOUNDARYSRC),
    NAMED(DDCAPS_ALIGNSIZESRC),
    NAMED(DDCAPS_ALIGNSTRIDE),
    NAMED(DDCAPS_BLT),
    NAMED(DDCAPS_BLTQUEUE),
    NAMED(DDCAPS_BLTFOURCC),
    NAMED(DDCAPS_BLTSTRETCH),
    NAMED(DDCAPS_GDI),
    NAMED(DDCAPS_OVERLAY),
    NAMED(DDCAPS_OVERLAYCANTCLIP),
    NAMED(DDCAPS_OVERLAYFOURCC),
    NAMED(DDCAPS_OVERLAYSTRETCH),
    NAMED(DDCAPS_PALETTE),
    NAMED(DDCAPS_PALETTEVSYNC),
    NAMED(DDCAPS_READSCANLINE),
    NAMED(DDCAPS_VBI),
    NAMED(DDCAPS_ZBLTS),
    NAMED(DDCAPS_ZOVERLAYS),
    NAMED(DDCAPS_COLORKEY),
    NAMED(DDCAPS_ALPHA),
    NAMED(DDCAPS_COLORKEYHWASSIST),
    NAMED(DDCAPS_NOHARDWARE),
    NAMED(DDCAPS_BLTCOLORFILL),
    NAMED(DDCAPS_BANKSWITCHED),
    NAMED(DDCAPS_BLTDEPTHFILL),
    NAMED(DDCAPS_CANCLIP),
    NAMED(DDCAPS_CANCLIPSTRETCHED),
    NAMED(DDCAPS_CANBLTSYSMEM),
};

// Kept apart from the first table because the two sets of bits go into different fields, so the
// same bit value means something else in each. A DDCAPS2_ name under "caps" is refused, since
// ReadFlags looks only in the table it is given.
const Named DriverCaps2Names[] = {
    NAMED(DDCAPS2_CERTIFIED),
    NAMED(DDCAPS2_NO2DDURING3DSCENE),
    NAMED(DDCAPS2_VIDEOPORT),
    NAMED(DDCAPS2_AUTOFLIPOVERLAY),
    NAMED(DDCAPS2_CANBOBINTERLEAVED),
    NAMED(DDCAPS2_CANBOBNONINTERLEAVED),
    NAMED(DDCAPS2_COLORCONTROLOVERLAY),
    NAMED(DDCAPS2_COLORCONTROLPRIMARY),
    NAMED(DDCAPS2_CANDROPZ16BIT),
    NAMED(DDCAPS2_NONLOCALVIDMEM),
    NAMED(DDCAPS2_NONLOCALVIDMEMCAPS),
    NAMED(DDCAPS2_NOPAGELOCKREQUIRED),
    NAMED(DDCAPS2_WIDESURFACES),
    NAMED(DDCAPS2_CANFLIPODDEVEN),
    NAMED(DDCAPS2_CANBOBHARDWARE),
    NAMED(DDCAPS2_COPYFOURCC),
    NAMED(DDCAPS2_PRIMARYGAMMA),
    NAMED(DDCAPS2_CANRENDERWINDOWED),
    NAMED(DDCAPS2_CANCALIBRATEGAMMA),
    NAMED(DDCAPS2_FLIPINTERVAL),
    NAMED(DDCAPS2_FLIPNOVSYNC),
    NAMED(DDCAPS2_CANMANAGETEXTURE),
    NAMED(DDCAPS2_TEXMANINNONLOCALVIDMEM),
    NAMED(DDCAPS2_STEREO),
    NAMED(DDCAPS2_SYSTONONLOCAL_AS_SYSTOLOCAL),
};

// The names accepted under a device's "devCaps". A bit without a name here can still be given as a
// number, since ReadFlags takes numbers unchecked.
const Named DevCapsNames[] = {
    NAMED(D3DDEVCAPS_FLOATTLVERTEX),           NAMED(D3DDEVCAPS_SORTINCREASINGZ),
    NAMED(D3DDEVCAPS_SORTDECREASINGZ),         NAMED(D3DDEVCAPS_SORTEXACT),
    NAMED(D3DDEVCAPS_EXECUTESYSTEMMEMORY),     NAMED(D3DDEVCAPS_EXECUTEVIDEOMEMORY),
    NAMED(D3DDEVCAPS_TLVERTEXSYSTEMMEMORY),    NAMED(D3DDEVCAPS_TLVERTEXVIDEOMEMORY),
    NAMED(D3DDEVCAPS_TEXTURESYSTEMMEMORY),     NAMED(D3DDEVCAPS_TEXTUREVIDEOMEMORY),
    NAMED(D3DDEVCAPS_DRAWPRIMTLVERTEX),        NAMED(D3DDEVCAPS_CANRENDERAFTERFLIP),
    NAMED(D3DDEVCAPS_TEXTURENONLOCALVIDMEM),   NAMED(D3DDEVCAPS_DRAWPRIMITIVES2),
    NAMED(D3DDEVCAPS_SEPARATETEXTUREMEMORIES), NAMED(D3DDEVCAPS_DRAWPRIMITIVES2EX),
    NAMED(D3DDEVCAPS_HWTRANSFORMANDLIGHT),     NAMED(D3DDEVCAPS_CANBLTSYSTONONLOCAL),
    NAMED(D3DDEVCAPS_HWRASTERIZATION),
};

// Searched by name only, so two names with the same value do no harm. Each name must occur once,
// as FindName stops at the first match.
const Named ResultNames[] = {
    NAMED(DDERR_ALREADYINITIALIZED),
    NAMED(DDERR_CANNOTATTACHSURFACE),
    NAMED(DDERR_CANNOTDETACHSURFACE),
    NAMED(DDERR_CURRENTLYNOTAVAIL),
    NAMED(DDERR_EXCEPTION),
    NAMED(DDERR_GENERIC),
    NAMED(DDERR_HEIGHTALIGN),
    NAMED(DDERR_INCOMPATIBLEPRIMARY),
    NAMED(DDERR_INVALIDCAPS),
    NAMED(DDERR_INVALIDCLIPLIST),
    NAMED(DDERR_INVALIDMODE),
    NAMED(DDERR_INVALIDOBJECT),
    NAMED(DDERR_INVALIDPARAMS),
    NAMED(DDERR_INVALIDPIXELFORMAT),
    NAMED(DDERR_INVALIDRECT),
    NAMED(DDERR_LOCKEDSURFACES),
    NAMED(DDERR_NO3D),
    NAMED(DDERR_NOALPHAHW),
    NAMED(DDERR_NOCLIPLIST),
    NAMED(DDERR_NOCOLORCONVHW),
    NAMED(DDERR_NOCOOPERATIVELEVELSET),
    NAMED(DDERR_NOCOLORKEY),
    NAMED(DDERR_NOCOLORKEYHW),
    NAMED(DDERR_NODIRECTDRAWSUPPORT),
    NAMED(DDERR_NOEXCLUSIVEMODE),
    NAMED(DDERR_NOFLIPHW),
    NAMED(DDERR_NOGDI),
    NAMED(DDERR_NOMIRRORHW),
    NAMED(DDERR_NOTFOUND),
    NAMED(DDERR_NOOVERLAYHW),
    NAMED(DDERR_NORASTEROPHW),
    NAMED(DDERR_NOROTATIONHW),
    NAMED(DDERR_NOSTRETCHHW),
    NAMED(DDERR_NOT4BITCOLOR),
    NAMED(DDERR_NOT4BITCOLORINDEX),
    NAMED(DDERR_NOT8BITCOLOR),
    NAMED(DDERR_NOTEXTUREHW),
    NAMED(DDERR_NOVSYNCHW),
    NAMED(DDERR_NOZBUFFERHW),
    NAMED(DDERR_NOZOVERLAYHW),
    NAMED(DDERR_OUTOFCAPS),
    NAMED(DDERR_OUTOFMEMORY),
    NAMED(DDERR_OUTOFVIDEOMEMORY),
    NAMED(DDERR_OVERLAYCANTCLIP),
    NAMED(DDERR_OVERLAYCOLORKEYONLYONEACTIVE),
    NAMED(DDERR_PALETTEBUSY),
    NAMED(DDERR_COLORKEYNOTSET),
    NAMED(DDERR_SURFACEALREADYATTACHED),
    NAMED(DDERR_SURFACEALREADYDEPENDENT),
    NAMED(DDERR_SURFACEBUSY),
    NAMED(DDERR_CANTLOCKSURFACE),
    NAMED(DDERR_SURFACEISOBSCURED),
    NAMED(DDERR_SURFACELOST),
    NAMED(DDERR_SURFACENOTATTACHED),
    NAMED(DDERR_TOOBIGHEIGHT),
    NAMED(DDERR_TOOBIGSIZE),
    NAMED(DDERR_TOOBIGWIDTH),
    NAMED(DDERR_UNSUPPORTED),
    NAMED(DDERR_UNSUPPORTEDFORMAT),
    NAMED(DDERR_UNSUPPORTEDMASK),
    NAMED(DDERR_INVALIDSTREAM),
    NAMED(DDERR_VERTICALBLANKINPROGRESS),
    NAMED(DDERR_WASSTILLDRAWING),
    NAMED(DDERR_DDSCAPSCOMPLEXREQUIRED),
    NAMED(DDERR_XALIGN),
    NAMED(DDERR_INVALIDDIRECTDRAWGUID),
    NAMED(DDERR_DIRECTDRAWALREADYCREATED),
    NAMED(DDERR_NODIRECTDRAWHW),
    NAMED(DDERR_PRIMARYSURFACEALREADYEXISTS),
    NAMED(DDERR_NOEMULATION),
    NAMED(DDERR_REGIONTOOSMALL),
    NAMED(DDERR_CLIPPERISUSINGHWND),
    NAMED(DDERR_NOCLIPPERATTACHED),
    NAMED(DDERR_NOHWND),
    NAMED(DDERR_HWNDSUBCLASSED),
    NAMED(DDERR_HWNDALREADYSET),
    NAMED(DDERR_NOPALETTEATTACHED),
    NAMED(DDERR_NOPALETTEHW),
    NAMED(DDERR_BLTFASTCANTCLIP),
    NAMED(DDERR_NOBLTHW),
    NAMED(DDERR_NODDROPSHW),
    NAMED(DDERR_OVERLAYNOTVISIBLE),
    NAMED(DDERR_NOOVERLAYDEST),
    NAMED(DDERR_INVALIDPOSITION),
    NAMED(DDERR_NOTAOVERLAYSURFACE),
    NAMED(DDERR_EXCLUSIVEMODEALREADYSET),
    NAMED(DDERR_NOTFLIPPABLE),
    NAMED(DDERR_CANTDUPLICATE),
    NAMED(DDERR_NOTLOCKED),
    NAMED(DDERR_CANTCREATEDC),
    NAMED(DDERR_NODC),
    NAMED(DDERR_WRONGMODE),
    NAMED(DDERR_IMPLICITLYCREATED),
    NAMED(DDERR_NOTPALETTIZED),
    NAMED(DDERR_UNSUPPORTEDMODE),
    NAMED(DDERR_NOMIPMAPHW),
    NAMED(DDERR_INVALIDSURFACETYPE),
    NAMED(DDERR_NOOPTIMIZEHW),
    NAMED(DDERR_NOTLOADED),
    NAMED(DDERR_NOFOCUSWINDOW),
    NAMED(DDERR_NOTONMIPMAPSUBLEVEL),
    NAMED(DDERR_DCALREADYCREATED),
    NAMED(DDERR_NONONLOCALVIDMEM),
    NAMED(DDERR_CANTPAGELOCK),
    NAMED(DDERR_CANTPAGEUNLOCK),
    NAMED(DDERR_NOTPAGELOCKED),
    NAMED(DDERR_MOREDATA),
    NAMED(DDERR_EXPIRED),
    NAMED(DDERR_TESTFINISHED),
    NAMED(DDERR_NEWMODE),
    NAMED(DDERR_D3DNOTINITIALIZED),
    NAMED(DDERR_VIDEONOTACTIVE),
    NAMED(DDERR_NOMONITORINFORMATION),
    NAMED(DDERR_NODRIVERSUPPORT),
    NAMED(DDERR_DEVICEDOESNTOWNSURFACE),
    NAMED(DDERR_NOTINITIALIZED),
    NAMED(D3DERR_BADMAJORVERSION),
    NAMED(D3DERR_BADMINORVERSION),
    NAMED(D3DERR_INVALID_DEVICE),
    NAMED(D3DERR_INITFAILED),
    NAMED(D3DERR_DEVICEAGGREGATED),
    NAMED(D3DERR_EXECUTE_CREATE_FAILED),
    NAMED(D3DERR_EXECUTE_DESTROY_FAILED),
    NAMED(D3DERR_EXECUTE_LOCK_FAILED),
    NAMED(D3DERR_EXECUTE_UNLOCK_FAILED),
    NAMED(D3DERR_EXECUTE_LOCKED),
    NAMED(D3DERR_EXECUTE_NOT_LOCKED),
    NAMED(D3DERR_EXECUTE_FAILED),
    NAMED(D3DERR_EXECUTE_CLIPPED_FAILED),
    NAMED(D3DERR_TEXTURE_NO_SUPPORT),
    NAMED(D3DERR_TEXTURE_CREATE_FAILED),
    NAMED(D3DERR_TEXTURE_DESTROY_FAILED),
    NAMED(D3DERR_TEXTURE_LOCK_FAILED),
    NAMED(D3DERR_TEXTURE_UNLOCK_FAILED),
    NAMED(D3DERR_TEXTURE_LOAD_FAILED),
    NAMED(D3DERR_TEXTURE_SWAP_FAILED),
    NAMED(D3DERR_TEXTURE_LOCKED),
    NAMED(D3DERR_TEXTURE_NOT_LOCKED),
    NAMED(D3DERR_TEXTURE_GETSURF_FAILED),
    NAMED(D3DERR_MATRIX_CREATE_FAILED),
    NAMED(D3DERR_MATRIX_DESTROY_FAILED),
    NAMED(D3DERR_MATRIX_SETDATA_FAILED),
    NAMED(D3DERR_MATRIX_GETDATA_FAILED),
    NAMED(D3DERR_SETVIEWPORTDATA_FAILED),
    NAMED(D3DERR_INVALIDCURRENTVIEWPORT),
    NAMED(D3DERR_INVALIDPRIMITIVETYPE),
    NAMED(D3DERR_INVALIDVERTEXTYPE),
    NAMED(D3DERR_TEXTURE_BADSIZE),
    NAMED(D3DERR_INVALIDRAMPTEXTURE),
    NAMED(D3DERR_MATERIAL_CREATE_FAILED),
    NAMED(D3DERR_MATERIAL_DESTROY_FAILED),
    NAMED(D3DERR_MATERIAL_SETDATA_FAILED),
    NAMED(D3DERR_MATERIAL_GETDATA_FAILED),
    NAMED(D3DERR_INVALIDPALETTE),
    NAMED(D3DERR_ZBUFF_NEEDS_SYSTEMMEMORY),
    NAMED(D3DERR_ZBUFF_NEEDS_VIDEOMEMORY),
    NAMED(D3DERR_SURFACENOTINVIDMEM),
    NAMED(D3DERR_LIGHT_SET_FAILED),
    NAMED(D3DERR_LIGHTHASVIEWPORT),
    NAMED(D3DERR_LIGHTNOTINTHISVIEWPORT),
    NAMED(D3DERR_SCENE_IN_SCENE),
    NAMED(D3DERR_SCENE_NOT_IN_SCENE),
    NAMED(D3DERR_SCENE_BEGIN_FAILED),
    NAMED(D3DERR_SCENE_END_FAILED),
    NAMED(D3DERR_INBEGIN),
    NAMED(D3DERR_NOTINBEGIN),
    NAMED(D3DERR_NOVIEWPORTS),
    NAMED(D3DERR_VIEWPORTDATANOTSET),
    NAMED(D3DERR_VIEWPORTHASNODEVICE),
    NAMED(D3DERR_NOCURRENTVIEWPORT),
    NAMED(D3DERR_INVALIDVERTEXFORMAT),
    NAMED(D3DERR_COLORKEYATTACHED),
    NAMED(D3DERR_VERTEXBUFFEROPTIMIZED),
    NAMED(D3DERR_VBUF_CREATE_FAILED),
    NAMED(D3DERR_VERTEXBUFFERLOCKED),
    NAMED(D3DERR_VERTEXBUFFERUNLOCKFAILED),
    NAMED(D3DERR_ZBUFFER_NOTPRESENT),
    NAMED(D3DERR_STENCILBUFFER_NOTPRESENT),
    NAMED(D3DERR_WRONGTEXTUREFORMAT),
    NAMED(D3DERR_UNSUPPORTEDCOLOROPERATION),
    NAMED(D3DERR_UNSUPPORTEDCOLORARG),
    NAMED(D3DERR_UNSUPPORTEDALPHAOPERATION),
    NAMED(D3DERR_UNSUPPORTEDALPHAARG),
    NAMED(D3DERR_TOOMANYOPERATIONS),
    NAMED(D3DERR_CONFLICTINGTEXTUREFILTER),
    NAMED(D3DERR_UNSUPPORTEDFACTORVALUE),
    NAMED(D3DERR_CONFLICTINGRENDERSTATE),
    NAMED(D3DERR_UNSUPPORTEDTEXTUREFILTER),
    NAMED(D3DERR_TOOMANYPRIMITIVES),
    NAMED(D3DERR_INVALIDMATRIX),
    NAMED(D3DERR_TOOMANYVERTICES),
    NAMED(D3DERR_CONFLICTINGTEXTUREPALETTE),
    NAMED(D3DERR_INVALIDSTATEBLOCK),
    NAMED(D3DERR_INBEGINSTATEBLOCK),
    NAMED(D3DERR_NOTINBEGINSTATEBLOCK),
    NAMED(D3DERR_COMMAND_UNPARSED),
};

// Success codes and the shared failure codes, besides the DDERR_ and D3DERR_
// names above.
const Named ExtraResultNames[] = {
    Named{"DD_OK", static_cast<uint32_t>(DD_OK)},
    Named{"D3D_OK", static_cast<uint32_t>(D3D_OK)},
    Named{"S_OK", static_cast<uint32_t>(S_OK)},
    Named{"DD_FALSE", static_cast<uint32_t>(DD_FALSE)},
    Named{"E_FAIL", static_cast<uint32_t>(E_FAIL)},
    Named{"E_NOINTERFACE", static_cast<uint32_t>(E_NOINTERFACE)},
    Named{"E_POINTER", static_cast<uint32_t>(E_POINTER)},
    Named{"E_INVALIDARG", static_cast<uint32_t>(E_INVALIDARG)},
    Named{"E_OUTOFMEMORY", static_cast<uint32_t>(E_OUTOFMEMORY)},
    Named{"E_NOTIMPL", static_cast<uint32_t>(E_NOTIMPL)},
};

// Compares whole names and respects case, so "ddcaps_blt" does not match DDCAPS_BLT. The size of
// the table is deduced from the array, so adding an entry needs no other change. The pointer
// returned refers into the table itself and stays valid as long as the table does.
template <size_t N> const Named* FindName(const Named (&table)[N], const std::string& name) {
    for (const Named& entry : table)
        if (name == entry.name)
            return &entry;
    // An unknown name is not an error here, since the callers still have to try another table or
    // read the text as a number.
    return nullptr;
}

// ---------------------------------------------------------------------------
// Values.

// An unsigned 32-bit number: a JSON whole number, or a string holding a
// decimal or 0x-prefixed hexadecimal number (JSON has no hexadecimal, and masks
// read better in it).
uint32_t ReadUnsigned(const json& value, const std::string& path) {
    // This test must come before is_number_integer, which is true for unsigned values too. A
    // number above the signed 64-bit range would otherwise be read as a negative one and reported
    // wrongly.
    if (value.is_number_unsigned()) {
        uint64_t v = value.get<uint64_t>();
        if (v > 0xFFFFFFFFull)
            Fail(path, "the number " + std::to_string(v) + " does not fit in 32 bits");
        return static_cast<uint32_t>(v);
    }
    // The parser stores a number as signed only when it is negative. Non-negative signed values
    // come from JSON built in code: the default Z formats in ReadDevice use plain int literals
    // such as 16 and arrive through this branch.
    if (value.is_number_integer()) {
        int64_t v = value.get<int64_t>();
        if (v < 0)
            Fail(path, "expected an unsigned number, got " + std::to_string(v));
        if (v > 0xFFFFFFFFll)
            Fail(path, "the number " + std::to_string(v) + " does not fit in 32 bits");
        return static_cast<uint32_t>(v);
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // The prefix counts only when something follows it. A bare "0x" is therefore read as
        // decimal and refused at the x.
        bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const char* digits = text.c_str() + (hex ? 2 : 0);
        // An empty text has no digits and is refused rather than read as 0.
        bool valid = *digits != '\0';
        uint64_t v = 0;
        for (const char* p = digits; *p != '\0' && valid; ++p) {
            int digit = -1;
            if (*p >= '0' && *p <= '9')
                digit = *p - '0';
            else if (hex && *p >= 'a' && *p <= 'f')
                digit = *p - 'a' + 10;
            else if (hex && *p >= 'A' && *p <= 'F')
                digit = *p - 'A' + 10;
            // Signs, spaces and, in a decimal number, the letters a to f all end up here, so "-1",
            // " 5" and "1F" are refused.
            if (digit < 0) {
                valid = false;
                break;
            }
            v = v * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
            // Checked after each digit and not at the end, so v never has the chance to wrap
            // around in 64 bits, however long the text. It is at most 0xFFFFFFFF before a step and
            // so below 2^36 after it. For "0x100000000" the ninth digit makes v 0x100000000 and
            // the number is refused.
            if (v > 0xFFFFFFFFull)
                Fail(path, "the number " + Quoted(text) + " does not fit in 32 bits");
        }
        if (!valid)
            Fail(path, "expected a number, got the text " + Quoted(text));
        return static_cast<uint32_t>(v);
    }
    // Fractional numbers land here along with null, booleans, arrays and objects. A number written
    // 16.0 is fractional to the parser and is refused even though its value is whole.
    Fail(path, std::string("expected an unsigned number, got ") + TypeName(value));
}

// Nothing is converted: 0, 1 and "true" are refused, so a flag in the file has a single spelling.
bool ReadBool(const json& value, const std::string& path) {
    if (!value.is_boolean())
        Fail(path, std::string("expected true or false, got ") + TypeName(value));
    return value.get<bool>();
}

std::string ReadString(const json& value, const std::string& path) {
    if (!value.is_string())
        Fail(path, std::string("expected a string, got ") + TypeName(value));
    return value.get<std::string>();
}

// Flags: a number, a flag name of the table, or an array of those (ORed).
template <size_t N>
uint32_t ReadFlags(const json& value, const std::string& path, const Named (&table)[N],
                   const char* prefix) {
    // The elements go through this same function, so an array may mix names, numbers and further
    // arrays, and an error names the element, such as "/drivers/0/caps/2". An empty array gives 0,
    // which is how a description says "no flags at all" as opposed to leaving the key out.
    if (value.is_array()) {
        uint32_t flags = 0;
        for (size_t i = 0; i < value.size(); ++i)
            flags |= ReadFlags(value[i], Child(path, i), table, prefix);
        return flags;
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (const Named* entry = FindName(table, text))
            return entry->value;
        // Only chooses the message. A text with the right prefix was meant as a flag and is
        // reported as an unknown one; any other text goes on to ReadUnsigned, which accepts "0x40"
        // and refuses the rest as not being a number.
        if (text.compare(0, std::strlen(prefix), prefix) == 0)
            Fail(path, "unknown flag " + Quoted(text));
    }
    // Catches what can be neither a name nor a number, to list all the accepted forms in the
    // message. A fractional number passes this test and is refused by ReadUnsigned.
    if (!value.is_string() && !value.is_number())
        Fail(path, std::string("expected a number, a ") + prefix +
                       " flag name or an array of them, got " + TypeName(value));
    // A number is taken as it is, without a check against the table, so bits that have no name
    // there can be set too.
    return ReadUnsigned(value, path);
}

// A result code: a name (DDERR_OUTOFVIDEOMEMORY, E_OUTOFMEMORY, ...) or a
// number (negative, or unsigned up to 0xFFFFFFFF, as the 32-bit code).
HRESULT ReadResult(const json& value, const std::string& path) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // Names are tried before numbers in both tables; only a text that is in neither is looked
        // at as a number.
        if (const Named* entry = FindName(ResultNames, text))
            return static_cast<HRESULT>(entry->value);
        if (const Named* entry = FindName(ExtraResultNames, text))
            return static_cast<HRESULT>(entry->value);
        // A first digit decides that the text is meant as a number, as in "0x80004005". Everything
        // else is reported as an unknown name, which helps more with a misspelt DDERR_ code than
        // "expected a number" would. The empty test comes first because text[0] is looked at next.
        if (text.empty() || !(text[0] >= '0' && text[0] <= '9'))
            Fail(path, "unknown result code " + Quoted(text));
        return static_cast<HRESULT>(ReadUnsigned(value, path));
    }
    if (value.is_number_integer() && value.get<int64_t>() < 0) {
        int64_t v = value.get<int64_t>();
        if (v < INT32_MIN)
            Fail(path, "the result code " + std::to_string(v) + " does not fit in 32 bits");
        // The negative form is the signed reading of the same 32 bits: -2147467259 is 0x80004005.
        return static_cast<HRESULT>(v);
    }
    // The cast keeps the bit pattern, so 2147500037, "0x80004005" and -2147467259 all give the
    // same failure code.
    return static_cast<HRESULT>(ReadUnsigned(value, path));
}

// Parses "{01234567-89AB-CDEF-0123-456789ABCDEF}" (braces optional).
bool ParseGuid(const std::string& text, GUID& guid) {
    // Works on a copy so that the braces can be dropped. The guid is written only after the whole
    // text has been checked, so on false it is as the caller left it.
    std::string s = text;
    // Braces are removed only as a pair around a text of the full 38 characters. With one brace
    // alone the length is 37 and the next test refuses it.
    if (s.size() == 38 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, 36);
    // The length is tested first, which makes the fixed positions of the hyphens valid to read.
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        return false;
    std::string hex;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            continue;
        char c = s[i];
        // Each character is checked here because std::stoul below would accept leading spaces, a
        // sign or a "0x", and would throw on a field without digits.
        bool isHex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!isHex)
            return false;
        hex += c;
    }
    // Reads a field from the 32 digits left once the hyphens are gone. No field is longer than 8
    // digits, so the value fits in 32 bits.
    auto field = [&hex](size_t offset, size_t length) {
        return static_cast<uint32_t>(std::stoul(hex.substr(offset, length), nullptr, 16));
    };
    // The groups are 8, 4, 4, 4 and 12 digits long, so without hyphens the first three start at 0,
    // 8 and 12, and the last two run together from 16.
    guid.Data1 = field(0, 8);
    guid.Data2 = static_cast<uint16_t>(field(8, 4));
    guid.Data3 = static_cast<uint16_t>(field(12, 4));
    // Data4 takes the remaining 16 digits as bytes in the order written, from the digit offsets
    // 16, 18 and so on up to 30.
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = static_cast<uint8_t>(field(16 + 2 * static_cast<size_t>(i), 2));
    return true;
}

// Each round clears the lowest set bit, so the loop runs once per set bit: 0xC becomes 0x8, then
// 0, which counts 2. A mask of 0 counts 0.
int CountBits(uint32_t mask) {
    int count = 0;
    for (; mask != 0; mask &= mask - 1)
        ++count;
    return count;
}

// True when no bit at or above position `bits` is set. A shift of a 32-bit value by 32 is
// undefined in C++, so that width is answered first; every 32-bit mask fits in it. The mask
// 0x1F800 shifted by 16 leaves 1, so it does not fit in 16 bits.
bool FitsIn(uint32_t mask, uint32_t bits) {
    return bits >= 32 || (mask >> bits) == 0;
}

// The lowest `bits` bits set: 8 gives 0xFF and 0 gives 0. A width of 32 is answered separately
// because 1u << 32 is undefined.
uint32_t LowMask(uint32_t bits) {
    return bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
}

// ---------------------------------------------------------------------------
// Objects with a fixed set of keys. Every object may also carry a "comment"
// string, which is ignored.

class Fields {
  public:
    // Checks all the keys at once, before the reader looks at a single value, so a misspelt
    // optional key is refused and not silently replaced by its default. The list of allowed keys
    // is needed only during this call and is not kept. The body must use path_, as the parameter
    // has been moved from.
    Fields(const json& object, std::string path, std::initializer_list<const char*> allowed)
        : object_(object), path_(std::move(path)) {
        if (!object.is_object())
            Fail(path_, std::string("expected an object, got ") + TypeName(object));
        for (auto it = object.begin(); it != object.end(); ++it) {
            const std::string& key = it.key();
            // Handled ahead of the allowed list, so readers need not name the key and it works in
            // every object read through this class.
            if (key == "comment") {
                if (!it.value().is_string())
                    Fail(Child(path_, key), "a comment must be a string");
                continue;
            }
            bool known = false;
            for (const char* name : allowed)
                known = known || key == name;
            if (!known) {
                // The list of choices is built only on the way to an error; a correct file never
                // pays for it.
                std::string choices;
                for (const char* name : allowed)
                    choices += std::string(choices.empty() ? "" : ", ") + "\"" + name + "\"";
                Fail(Child(path_, key), "unknown key " + Quoted(key) + " (expected one of " +
                                            choices + ", \"comment\")");
            }
        }
    }

    // A key whose value is null counts as present. It reaches its reader and is refused there as a
    // wrong type, and does not stand for the default.
    bool Has(const char* key) const { return object_.contains(key); }
    // For keys already tested with Has. Uses at(), which throws a json exception for a missing
    // key, where the library's own operator[] on a const object leaves that case undefined.
    const json& operator[](const char* key) const { return object_.at(key); }
    std::string PathOf(const char* key) const { return Child(path_, key); }
    const std::string& Path() const { return path_; }

    // A missing key has no place of its own in the file, so the error points at the object that
    // should hold it.
    const json& Required(const char* key) const {
        if (!Has(key))
            Fail(path_, std::string("missing key \"") + key + "\"");
        return object_.at(key);
    }

    // The fallback applies only when the key is absent; a value that is present but wrong is
    // refused, never replaced.
    uint32_t Unsigned(const char* key, uint32_t fallback) const {
        return Has(key) ? ReadUnsigned(object_.at(key), PathOf(key)) : fallback;
    }
    bool Bool(const char* key, bool fallback) const {
        return Has(key) ? ReadBool(object_.at(key), PathOf(key)) : fallback;
    }
    std::string String(const char* key) const { return ReadString(Required(key), PathOf(key)); }

  private:
    // Only a reference: the JSON value must outlive this object. That holds for the readers here,
    // which keep a Fields as a local while the caller holds the value, including the temporaries
    // that ReadDevice passes to ReadZFormat.
    const json& object_;
    std::string path_;
};

// Hands back the very reference it was given, so the result lives only as long as the caller's
// value. An empty array passes; readers that need elements have to check for themselves.
const json& ArrayAt(const json& value, const std::string& path) {
    if (!value.is_array())
        Fail(path, std::string("expected an array, got ") + TypeName(value));
    return value;
}

// ---------------------------------------------------------------------------
// The parts of a machine.

void ReadDesktop(const json& value, const std::string& path, Machine& m) {
    Fields f(value, path, {"width", "height", "depth"});
    // The fallbacks are what the Machine already holds, so a file may change one value and keep
    // the rest. The checks below then run on the mixture, not just on what the file gave.
    m.desktopWidth = f.Unsigned("width", m.desktopWidth);
    m.desktopHeight = f.Unsigned("height", m.desktopHeight);
    m.desktopDepth = f.Unsigned("depth", m.desktopDepth);
    if (m.desktopWidth == 0 || m.desktopHeight == 0)
        Fail(path, "a desktop of 0 pixels (" + std::to_string(m.desktopWidth) + " x " +
                       std::to_string(m.desktopHeight) + ")");
    // Caps each side separately; 16384 itself is still allowed.
    if (m.desktopWidth > 16384 || m.desktopHeight > 16384)
        Fail(path, "a desktop larger than 16384 x 16384 pixels");
    uint32_t d = m.desktopDepth;
    if (d != 8 && d != 16 && d != 24 && d != 32)
        Fail(f.PathOf("depth"),
             "a desktop depth of " + std::to_string(d) + " bits (expected 8, 16, 24 or 32)");
}

void ReadOs(const json& value, const std::string& path, Machine& m) {
    Fields f(value, path, {"major", "minor", "build", "platform", "servicePack"});
    // Here too a missing key keeps the Machine's own value. The numbers are limited only by having
    // to fit in 32 bits.
    m.osMajor = f.Unsigned("major", m.osMajor);
    m.osMinor = f.Unsigned("minor", m.osMinor);
    m.osBuild = f.Unsigned("build", m.osBuild);
    m.osPlatform = f.Unsigned("platform", m.osPlatform);
    m.servicePack = f.Unsigned("servicePack", m.servicePack);
}

ModeDesc ReadMode(const json& value, const std::string& path) {
    ModeDesc mode;
    if (value.is_array()) {
        // The size has to be settled before the elements are read, because indexing a const JSON
        // array past its end is undefined. Missing and surplus elements are both refused.
        if (value.size() != 3)
            Fail(path, "a display mode is [width, height, bitsPerPixel]; this array has " +
                           std::to_string(value.size()) + " elements");
        mode.width = ReadUnsigned(value[0], Child(path, 0));
        mode.height = ReadUnsigned(value[1], Child(path, 1));
        mode.bitsPerPixel = ReadUnsigned(value[2], Child(path, 2));
    } else {
        // The object form has no defaults, just as the array form cannot leave an element out.
        Fields f(value, path, {"width", "height", "bitsPerPixel"});
        mode.width = ReadUnsigned(f.Required("width"), f.PathOf("width"));
        mode.height = ReadUnsigned(f.Required("height"), f.PathOf("height"));
        mode.bitsPerPixel = ReadUnsigned(f.Required("bitsPerPixel"), f.PathOf("bitsPerPixel"));
    }
    // From here on both forms share the checks. The errors name the mode as a whole, since
    // "/modes/0/width" would not exist in a mode written as an array.
    if (mode.width == 0 || mode.height == 0)
        Fail(path, "a display mode of 0 pixels (" + std::to_string(mode.width) + " x " +
                       std::to_string(mode.height) + ")");
    if (mode.width > 16384 || mode.height > 16384)
        Fail(path, "a display mode larger than 16384 x 16384 pixels");
    uint32_t b = mode.bitsPerPixel;
    if (b != 8 && b != 16 && b != 24 && b != 32)
        Fail(path, "a display mode of " + std::to_string(b) +
                       " bits per pixel (expected 8, 16, 24 or 32)");
    return mode;
}

// Render or Z depths: an array of bit depths, turned into DDBD_ flags.
uint32_t ReadDepths(const json& value, const std::string& path) {
    // Built up with OR, so the order of the list and repeated depths make no difference. An empty
    // list gives 0, meaning no depth at all.
    uint32_t flags = 0;
    const json& list = ArrayAt(value, path);
    for (size_t i = 0; i < list.size(); ++i) {
        uint32_t bits = ReadUnsigned(list[i], Child(path, i));
        uint32_t flag = DDBDFromBitDepth(bits);
        // A flag of 0 means the depth has no DDBD_ counterpart. Without this test such an entry
        // would vanish from the result without a word.
        if (flag == 0)
            Fail(Child(path, i),
                 "a depth of " + std::to_string(bits) + " bits (expected 8, 16, 24 or 32)");
        flags |= flag;
    }
    return flags;
}

bool Contiguous(uint32_t mask) {
    // An empty mask counts as one run, so that a format without stencil or alpha bits passes.
    // Returning here also keeps the loop below from running forever, as it waits for a set bit.
    if (mask == 0)
        return true;
    while ((mask & 1u) == 0)
        mask >>= 1;
    // With the run moved down to bit 0, adding 1 carries through all of it and leaves no common
    // bit: 0x07E0 becomes 0x3F, and 0x3F & 0x40 is 0. A gap stops the carry: 0x5 & 0x6 is 4. For
    // 0xFFFFFFFF the sum wraps to 0, which rightly gives true.
    return (mask & (mask + 1u)) == 0;
}

// A Z-buffer format. In the file "bits" is the depth of the Z part; a 16-bit
// format is stored in 16 bits, a 24- or 32-bit one in a 32-bit word that may
// also hold the stencil bits (Z above them unless masks say otherwise). The
// description keeps what the platform reports as dwZBufferBitDepth: the bits
// of the stored pixel, Z plus stencil, so a format with stencil bits counts its
// whole word (24-bit Z with 8 stencil bits is 32). This is the one place that
// converts.
ZFormatDesc ReadZFormat(const json& value, const std::string& path) {
    Fields f(value, path, {"bits", "stencilBits", "zMask", "stencilMask"});
    ZFormatDesc z;
    const uint32_t zBits = ReadUnsigned(f.Required("bits"), f.PathOf("bits"));
    if (zBits != 16 && zBits != 24 && zBits != 32)
        Fail(f.PathOf("bits"),
             "a Z-buffer depth of " + std::to_string(zBits) + " bits (expected 16, 24 or 32)");
    // The size of the stored pixel, not of its Z part: a 24-bit Z-buffer lives in a 32-bit word
    // with or without stencil bits.
    const uint32_t storage = zBits == 16 ? 16u : 32u;
    z.stencilBits = f.Unsigned("stencilBits", 0);
    // Besides leaving at least one bit for Z, this keeps stencilBits below 32, which the shift in
    // the default Z mask needs in order to be defined.
    if (z.stencilBits >= storage)
        Fail(f.PathOf("stencilBits"), std::to_string(z.stencilBits) +
                                          " stencil bits leave no room for Z in a " +
                                          std::to_string(storage) + "-bit pixel");
    // Z gets the depth asked for or what the stencil leaves of the pixel, whichever is smaller.
    // With "bits" 24 and 8 stencil bits it is 24 of 24; with "bits" 16 and 1 stencil bit only 15
    // are left.
    const uint32_t zWidth = storage - z.stencilBits < zBits ? storage - z.stencilBits : zBits;
    z.stencilMask = f.Unsigned("stencilMask", LowMask(z.stencilBits));
    // By default the stencil takes the low bits and Z sits directly above. For 24 and 8 that is a
    // stencil mask of 0xFF and a Z mask of 0xFFFFFF shifted up to 0xFFFFFF00; for 16 and 1 it is
    // 0x1 and 0xFFFE.
    z.zMask = f.Unsigned("zMask", LowMask(zWidth) << z.stencilBits);
    // An error about a mask points at the mask's key only if the file has one; for a mask worked
    // out here it points at the format.
    const std::string zPlace = f.Has("zMask") ? f.PathOf("zMask") : path;
    const std::string stencilPlace = f.Has("stencilMask") ? f.PathOf("stencilMask") : path;
    if (z.zMask == 0)
        Fail(zPlace, "a Z-buffer format without Z bits");
    // A mask may have fewer bits than "bits" says, as the 15-bit case above does, but never more.
    if (static_cast<uint32_t>(CountBits(z.zMask)) > zBits)
        Fail(zPlace, "the Z mask " + Hex(z.zMask) + " has " + std::to_string(CountBits(z.zMask)) +
                         " bits, wider than the depth of " + std::to_string(zBits) + " bits");
    // The count of bits alone is not enough: 0x10000 has a single bit, yet lies outside a 16-bit
    // pixel.
    if (!FitsIn(z.zMask, storage))
        Fail(zPlace, "the Z mask " + Hex(z.zMask) + " is wider than the " +
                         std::to_string(storage) + "-bit pixel of a " + std::to_string(zBits) +
                         "-bit Z-buffer");
    if (!FitsIn(z.stencilMask, storage))
        Fail(stencilPlace, "the stencil mask " + Hex(z.stencilMask) + " is wider than the " +
                               std::to_string(storage) + "-bit pixel of a " +
                               std::to_string(zBits) + "-bit Z-buffer");
    // Ties the two stencil keys together. A "stencilMask" without "stencilBits" is refused here,
    // because the count of bits defaults to 0.
    if (static_cast<uint32_t>(CountBits(z.stencilMask)) != z.stencilBits)
        Fail(stencilPlace, "the stencil mask " + Hex(z.stencilMask) + " has " +
                               std::to_string(CountBits(z.stencilMask)) + " bits, not the " +
                               std::to_string(z.stencilBits) + " stencil bits");
    if (!Contiguous(z.zMask))
        Fail(zPlace, "the Z mask " + Hex(z.zMask) + " is not one run of bits");
    if (!Contiguous(z.stencilMask))
        Fail(stencilPlace, "the stencil mask " + Hex(z.stencilMask) + " is not one run of bits");
    // Happens easily when only one mask is given. With 24 and 8 bits and a "stencilMask" of
    // 0xFF000000, the default Z mask 0xFFFFFF00 still covers those bits, so the file must also
    // move Z with a "zMask" of 0x00FFFFFF.
    if ((z.zMask & z.stencilMask) != 0)
        Fail(path, "the Z mask " + Hex(z.zMask) + " and the stencil mask " + Hex(z.stencilMask) +
                       " overlap");
    z.flags = DDPF_ZBUFFER | (z.stencilBits != 0 ? DDPF_STENCILBUFFER : 0u);
    z.zBufferBits = z.stencilBits != 0 ? storage : zBits;
    return z;
}

// Pairs the short name a description may use with the complete format it stands for.
struct NamedTextureFormat {
    const char* name;
    PixelFormatDesc format;
};

// Sets the alpha flag from the alpha mask, so the two cannot disagree. It does not check the
// masks; ReadTextureFormat does that for masks that come from a file.
PixelFormatDesc Rgb(uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    PixelFormatDesc p;
    p.flags = DDPF_RGB | (a != 0 ? DDPF_ALPHAPIXELS : 0u);
    p.bitCount = bits;
    p.rMask = r;
    p.gMask = g;
    p.bMask = b;
    p.aMask = a;
    return p;
}

// The X and A variants of a layout differ only in the alpha mask, and through it in the alpha
// flag. NamedTexture lists these names in its error message, so a new entry is offered there by
// itself.
const NamedTextureFormat TextureFormatNames[] = {
    {"R5G6B5", Rgb(16, 0xF800, 0x07E0, 0x001F, 0)},
    {"X1R5G5B5", Rgb(16, 0x7C00, 0x03E0, 0x001F, 0)},
    {"A1R5G5B5", Rgb(16, 0x7C00, 0x03E0, 0x001F, 0x8000)},
    {"X4R4G4B4", Rgb(16, 0x0F00, 0x00F0, 0x000F, 0)},
    {"A4R4G4B4", Rgb(16, 0x0F00, 0x00F0, 0x000F, 0xF000)},
    {"R8G8B8", Rgb(24, 0xFF0000, 0x00FF00, 0x0000FF, 0)},
    {"X8R8G8B8", Rgb(32, 0xFF0000, 0x00FF00, 0x0000FF, 0)},
    {"A8R8G8B8", Rgb(32, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000)},
};

// The texture formats of a device whose description names none.
const char* const DefaultTextureFormats[] = {"R5G6B5",   "X1R5G5B5", "A1R5G5B5",
                                             "A4R4G4B4", "X8R8G8B8", "A8R8G8B8"};

// Returns a copy of the table's entry. Used both for names from the file and for the entries of
// DefaultTextureFormats, which must therefore all be in the table.
PixelFormatDesc NamedTexture(const std::string& name, const std::string& path) {
    for (const NamedTextureFormat& entry : TextureFormatNames)
        if (name == entry.name)
            return entry.format;
    std::string choices;
    for (const NamedTextureFormat& entry : TextureFormatNames)
        choices += std::string(choices.empty() ? "" : ", ") + entry.name;
    Fail(path, "unknown texture format " + Quoted(name) + " (expected one of " + choices +
                   ", or an object with bits and masks)");
}

PixelFormatDesc ReadTextureFormat(const json& value, const std::string& path) {
    if (value.is_string())
        return NamedTexture(value.get<std::string>(), path);
    Fields f(value, path, {"bits", "r", "g", "b", "a"});
    uint32_t bits = ReadUnsigned(f.Required("bits"), f.PathOf("bits"));
    if (bits != 16 && bits != 24 && bits != 32)
        Fail(f.PathOf("bits"), "a texture format of " + std::to_string(bits) +
                                   " bits per pixel (expected 16, 24 or 32)");
    // The three colour masks are required; a missing "a" becomes 0 and makes a format without
    // alpha.
    PixelFormatDesc p = Rgb(bits, ReadUnsigned(f.Required("r"), f.PathOf("r")),
                            ReadUnsigned(f.Required("g"), f.PathOf("g")),
                            ReadUnsigned(f.Required("b"), f.PathOf("b")), f.Unsigned("a", 0));
    // The two arrays run in parallel, so that index i gives both the mask and the key to blame for
    // it. Alpha is last, which is what the test for i < 3 relies on.
    const char* names[] = {"r", "g", "b", "a"};
    const uint32_t masks[] = {p.rMask, p.gMask, p.bMask, p.aMask};
    for (int i = 0; i < 4; ++i) {
        if (!FitsIn(masks[i], bits))
            Fail(f.PathOf(names[i]), "the mask " + Hex(masks[i]) + " is wider than the " +
                                         std::to_string(bits) + " bits of the format");
        // Only alpha may be 0.
        if (i < 3 && masks[i] == 0)
            Fail(f.PathOf(names[i]), "a colour mask of 0");
        if (!Contiguous(masks[i]))
            Fail(f.PathOf(names[i]), "the mask " + Hex(masks[i]) + " is not one run of bits");
        // Comparing each mask with the ones before it covers each pair once. The error names the
        // format, since neither mask of the pair is wrong by itself.
        for (int j = 0; j < i; ++j)
            if ((masks[i] & masks[j]) != 0)
                Fail(path, std::string("the masks ") + names[j] + " and " + names[i] + " overlap");
    }
    // At 24 bits this fixes alpha as well: the three colours fill all the bits, so an alpha mask
    // other than 0 has already failed as too wide or overlapping.
    if (bits == 24 && (p.rMask != 0xFF0000 || p.gMask != 0x00FF00 || p.bMask != 0x0000FF))
        Fail(path, "a 24-bit texture format must be laid out as R8G8B8");
    return p;
}

// The names are matched exactly and in lower case; "HAL" is refused.
DeviceKind ReadKind(const json& value, const std::string& path) {
    std::string kind = ReadString(value, path);
    if (kind == "rgb")
        return DeviceKind::RGB;
    if (kind == "hal")
        return DeviceKind::HAL;
    if (kind == "tnlhal")
        return DeviceKind::TnLHAL;
    if (kind == "reference")
        return DeviceKind::Reference;
    if (kind == "null")
        return DeviceKind::Null;
    Fail(path, "unknown device kind " + Quoted(kind) +
                   " (expected \"rgb\", \"hal\", \"tnlhal\", \"reference\" or \"null\")");
}

// The capabilities a device reports when its description gives none.
uint32_t DefaultDevCaps(DeviceKind kind) {
    // What every kind has, down to the null device. The hardware kinds build on it, so a bit added
    // here reaches all five.
    uint32_t caps = D3DDEVCAPS_FLOATTLVERTEX | D3DDEVCAPS_EXECUTESYSTEMMEMORY |
                    D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY |
                    D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_DRAWPRIMITIVES2 |
                    D3DDEVCAPS_DRAWPRIMITIVES2EX;
    // A TnLHAL device passes both this test and the next one, so it has everything a HAL device
    // has and hardware transform and lighting on top.
    if (kind == DeviceKind::HAL || kind == DeviceKind::TnLHAL)
        caps |= D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TLVERTEXVIDEOMEMORY |
                D3DDEVCAPS_TEXTUREVIDEOMEMORY | D3DDEVCAPS_CANRENDERAFTERFLIP |
                D3DDEVCAPS_HWRASTERIZATION;
    if (kind == DeviceKind::TnLHAL)
        caps |= D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    return caps;
}

DeviceDesc ReadDevice(const json& value, const std::string& path) {
    Fields f(value, path,
             {"name", "description", "kind", "rasteriser", "rasterThreads", "renderDepths",
              "zDepths", "devCaps", "zFormats", "textureFormats"});
    // The order of the steps below matters: the kind decides the default rasteriser and
    // capabilities, and the Z formats decide the default Z depths, so each is read before what
    // depends on it.
    DeviceDesc d;
    d.name = f.String("name");
    d.description = f.String("description");
    d.kind = ReadKind(f.Required("kind"), f.PathOf("kind"));
    // Only a default. The key may pair any kind with either rasteriser, for example a HAL device
    // drawn by the reference one.
    d.rasteriser = d.kind == DeviceKind::Reference ? Rasteriser::Reference : Rasteriser::Fast;
    if (f.Has("rasteriser")) {
        std::string r = ReadString(f["rasteriser"], f.PathOf("rasteriser"));
        if (r == "fast")
            d.rasteriser = Rasteriser::Fast;
        else if (r == "reference")
            d.rasteriser = Rasteriser::Reference;
        else
            Fail(f.PathOf("rasteriser"),
                 "unknown rasteriser " + Quoted(r) + " (expected \"fast\" or \"reference\")");
    }
    if (f.Has("rasterThreads")) {
        d.rasterThreads = ReadUnsigned(f["rasterThreads"], f.PathOf("rasterThreads"));
        if (d.rasterThreads < 1 || d.rasterThreads > 2)
            Fail(f.PathOf("rasterThreads"), "the fast rasteriser draws with 1 or 2 threads, not " +
                                                std::to_string(d.rasterThreads));
    }
    // Leaving the key out gives 16, 24 and 32 bits, while an empty array gives a device with no
    // render depth.
    d.renderDepths = f.Has("renderDepths") ? ReadDepths(f["renderDepths"], f.PathOf("renderDepths"))
                                           : (DDBD_16 | DDBD_24 | DDBD_32);
    // The file's flags replace the default set as a whole; they are not added to it.
    d.devCaps = f.Has("devCaps")
                    ? ReadFlags(f["devCaps"], f.PathOf("devCaps"), DevCapsNames, "D3DDEVCAPS_")
                    : DefaultDevCaps(d.kind);
    if (f.Has("zFormats")) {
        const json& list = ArrayAt(f["zFormats"], f.PathOf("zFormats"));
        for (size_t i = 0; i < list.size(); ++i)
            d.zFormats.push_back(ReadZFormat(list[i], Child(f.PathOf("zFormats"), i)));
    } else {
        // 16-bit Z, 24-bit Z, 24-bit Z with 8 stencil bits.
        d.zFormats.push_back(ReadZFormat(json{{"bits", 16}}, f.PathOf("zFormats")));
        // The defaults go through the same reader as the file's formats, so their masks follow the
        // same rules: here a Z mask of 0x00FFFFFF in a 32-bit word, reported as 24 bits.
        d.zFormats.push_back(ReadZFormat(json{{"bits", 24}}, f.PathOf("zFormats")));
        // Gives a Z mask of 0xFFFFFF00, a stencil mask of 0xFF and a reported depth of 32 bits.
        d.zFormats.push_back(
            ReadZFormat(json{{"bits", 24}, {"stencilBits", 8}}, f.PathOf("zFormats")));
    }
    // When given, the depths are taken as they stand and not compared with the Z formats, so a
    // device may report depths that its formats do not cover.
    if (f.Has("zDepths")) {
        d.zDepths = ReadDepths(f["zDepths"], f.PathOf("zDepths"));
    } else {
        // Uses the reported size of the pixel, not the file's "bits", so the three default formats
        // contribute 16, 24 and 32: the last of them has 24 bits of Z but counts as 32.
        for (const ZFormatDesc& z : d.zFormats)
            d.zDepths |= DDBDFromBitDepth(z.zBufferBits);
    }
    if (f.Has("textureFormats")) {
        const json& list = ArrayAt(f["textureFormats"], f.PathOf("textureFormats"));
        for (size_t i = 0; i < list.size(); ++i)
            d.textureFormats.push_back(
                ReadTextureFormat(list[i], Child(f.PathOf("textureFormats"), i)));
    } else {
        for (const char* name : DefaultTextureFormats)
            d.textureFormats.push_back(NamedTexture(name, f.PathOf("textureFormats")));
    }
    return d;
}

DriverDesc ReadDriver(const json& value, const std::string& path) {
    Fields f(value, path,
             {"primary", "guid", "name", "description", "caps", "caps2", "canRenderWindowed",
              "flipNoVsync", "videoMemory", "zBufferMemory", "failCreate", "modes", "devices"});
    DriverDesc d;
    // A driver without a GUID is the primary one unless the file says otherwise, so "primary" can
    // usually be left out. The two contradictions this allows, a primary with a GUID and a
    // secondary without one, are refused next.
    d.primary = f.Bool("primary", !f.Has("guid"));
    if (d.primary && f.Has("guid"))
        Fail(f.PathOf("guid"), "the primary display driver is enumerated without a GUID");
    if (!d.primary) {
        if (!f.Has("guid"))
            Fail(path, "a driver that is not the primary display driver needs a \"guid\"");
        std::string text = ReadString(f["guid"], f.PathOf("guid"));
        if (!ParseGuid(text, d.guid))
            Fail(f.PathOf("guid"), Quoted(text) + " is not a GUID of the form "
                                                  "{01234567-89AB-CDEF-0123-456789ABCDEF}");
        if (d.guid == GUID{})
            Fail(f.PathOf("guid"), "the all-zero GUID names the primary display driver");
    }
    d.name = f.String("name");
    d.description = f.String("description");
    // As with the device capabilities, a given list replaces this default entirely.
    d.caps = f.Has("caps") ? ReadFlags(f["caps"], f.PathOf("caps"), DriverCapsNames, "DDCAPS_")
                           : (DDCAPS_3D | DDCAPS_BLT | DDCAPS_BLTCOLORFILL | DDCAPS_BLTDEPTHFILL |
                              DDCAPS_CANCLIP | DDCAPS_BLTSTRETCH);
    d.caps2 = f.Has("caps2")
                  ? ReadFlags(f["caps2"], f.PathOf("caps2"), DriverCaps2Names, "DDCAPS2_")
                  : (DDCAPS2_CANRENDERWINDOWED | DDCAPS2_FLIPNOVSYNC);
    // The two switches come after "caps2" on purpose and win over it. With "caps2" an empty array
    // and "canRenderWindowed" true, the result is that one bit; with the switch false, the bit is
    // cleared even if "caps2" names it.
    if (f.Has("canRenderWindowed")) {
        if (ReadBool(f["canRenderWindowed"], f.PathOf("canRenderWindowed")))
            d.caps2 |= DDCAPS2_CANRENDERWINDOWED;
        else
            d.caps2 &= ~DDCAPS2_CANRENDERWINDOWED;
    }
    if (f.Has("flipNoVsync")) {
        if (ReadBool(f["flipNoVsync"], f.PathOf("flipNoVsync")))
            d.caps2 |= DDCAPS2_FLIPNOVSYNC;
        else
            d.caps2 &= ~DDCAPS2_FLIPNOVSYNC;
    }
    // Counted in bytes, 64 MiB by default. The value must fit in 32 bits, so the most a file can
    // give is one byte short of 4 GiB.
    d.videoMemory = f.Unsigned("videoMemory", 64u * 1024u * 1024u);
    // The presence of the key decides, not its value: "zBufferMemory" 0 describes a separate pool
    // with nothing in it, which differs from having no separate pool.
    d.separateZPool = f.Has("zBufferMemory");
    d.zPoolMemory = f.Unsigned("zBufferMemory", 0);
    d.failCreate = f.Bool("failCreate", false);

    // The key must be there, but the list may be empty; the same goes for the devices below.
    const json& modes = ArrayAt(f.Required("modes"), f.PathOf("modes"));
    for (size_t i = 0; i < modes.size(); ++i)
        d.modes.push_back(ReadMode(modes[i], Child(f.PathOf("modes"), i)));
    const json& devices = ArrayAt(f.Required("devices"), f.PathOf("devices"));
    for (size_t i = 0; i < devices.size(); ++i)
        d.devices.push_back(ReadDevice(devices[i], Child(f.PathOf("devices"), i)));
    return d;
}

// The accepted spellings, matched exactly. ReadMachine stores an answer as this text, and its
// error message lists the names by hand, so a new one has to be added in both places.
const char* const MessageBoxAnswerNames[] = {"ok",    "cancel", "yes",      "no",      "abort",
                                             "retry", "ignore", "tryagain", "continue"};

// Whether a fault names an operation the drawing layer asks about.
bool KnownOperation(const std::string& name) {
    // Compares with the drawing layer's own table, so an operation added there is accepted here
    // without a change.
    for (const char* operation : ddraw_internal::FAULT_NAMES)
        if (name == operation)
            return true;
    return false;
}

FaultDesc ReadFault(const json& value, const std::string& path) {
    Fields f(value, path, {"operation", "call", "result"});
    FaultDesc fault;
    fault.operation = f.String("operation");
    // A misspelt operation is refused at load time, as it could otherwise sit in the machine as a
    // fault that matches nothing.
    if (!KnownOperation(fault.operation))
        Fail(f.PathOf("operation"), "unknown operation " + Quoted(fault.operation) +
                                        " (see docs/machines.md for the operations a fault "
                                        "can be injected into)");
    // 0 stands for every call, both when the key is missing and when it says "every".
    fault.call = 0;
    if (f.Has("call")) {
        const json& call = f["call"];
        // The type is tested first because get<std::string> throws on a value that is not a
        // string.
        if (call.is_string() && call.get<std::string>() == "every") {
            fault.call = 0;
        } else if (call.is_number_integer() || call.is_number_unsigned()) {
            uint32_t n = ReadUnsigned(call, f.PathOf("call"));
            // A 0 written as a number is refused, since it would silently mean "every". The upper
            // bound is the largest 32-bit signed value, so the cast to int below cannot change the
            // number.
            if (n == 0 || n > 0x7FFFFFFF)
                Fail(f.PathOf("call"), "the call number counts from 1; got " + std::to_string(n));
            fault.call = static_cast<int>(n);
        } else {
            // Reached by other texts and by fractional numbers, so the message gives both accepted
            // forms.
            Fail(f.PathOf("call"), "expected \"every\" or a call number counting from 1");
        }
    }
    fault.result = ReadResult(f.Required("result"), f.PathOf("result"));
    return fault;
}

Machine ReadMachine(const json& root) {
    // The empty path makes the keys below read "/desktop", "/drivers" and so on, and lets Fail say
    // "at the top level" for the root itself.
    Fields f(root, "", {"desktop", "os", "drivers", "messageBoxAnswers", "faults"});
    Machine m;
    if (f.Has("desktop"))
        ReadDesktop(f["desktop"], f.PathOf("desktop"), m);
    if (f.Has("os"))
        ReadOs(f["os"], f.PathOf("os"), m);

    // The only key that must be present. An empty list is accepted, and so is a list without a
    // primary driver; only a second primary is refused.
    const json& drivers = ArrayAt(f.Required("drivers"), f.PathOf("drivers"));
    int primaries = 0;
    std::map<std::string, size_t> guids; // the GUID's bytes -> the driver that has it
    for (size_t i = 0; i < drivers.size(); ++i) {
        std::string path = Child(f.PathOf("drivers"), i);
        m.drivers.push_back(ReadDriver(drivers[i], path));
        // Refers into the vector and is valid only until the next push_back, which may move the
        // elements; it is used within this round alone.
        const DriverDesc& d = m.drivers.back();
        if (d.primary && ++primaries > 1)
            Fail(path, "a second primary display driver (only one driver can be enumerated "
                       "without a GUID)");
        if (!d.primary) {
            // The parsed bytes are compared, not the text, so the same GUID written in other case
            // or without braces is still found. A string of them serves as a map key without an
            // ordering for GUID.
            std::string bytes(reinterpret_cast<const char*>(&d.guid), sizeof(d.guid));
            // When the key exists, emplace leaves the first entry alone and returns it, so the
            // message can name the earlier driver.
            auto [seen, added] = guids.emplace(bytes, i);
            if (!added)
                Fail(Child(path, "guid"),
                     "the same GUID as driver " + std::to_string(seen->second));
        }
    }

    if (f.Has("messageBoxAnswers")) {
        std::string path = f.PathOf("messageBoxAnswers");
        const json& answers = ArrayAt(f["messageBoxAnswers"], path);
        for (size_t i = 0; i < answers.size(); ++i) {
            std::string answer = ReadString(answers[i], Child(path, i));
            bool known = false;
            for (const char* name : MessageBoxAnswerNames)
                known = known || answer == name;
            if (!known)
                Fail(Child(path, i), "unknown message-box answer " + Quoted(answer) +
                                         " (expected ok, cancel, yes, no, abort, retry, "
                                         "ignore, tryagain or continue)");
            // The order of the file is kept and repeated answers are allowed.
            m.msgboxAnswers.push_back(answer);
        }
    }
    if (f.Has("faults")) {
        std::string path = f.PathOf("faults");
        const json& faults = ArrayAt(f["faults"], path);
        for (size_t i = 0; i < faults.size(); ++i)
            m.faults.push_back(ReadFault(faults[i], Child(path, i)));
    }
    return m;
}

// Deepest nesting of objects and arrays a description may have. A real one
// is seven levels deep; the cap keeps the readers' recursion (flag arrays may
// nest) and the error paths short whatever the file holds.
constexpr int MaxNesting = 64;

// Watches the parse as it goes: refuses nesting deeper than MaxNesting, and a
// key given twice in one object (which the JSON reader would otherwise
// resolve silently by keeping the last), naming its place.
class ParseCheck {
  public:
    // Called by the JSON parser for each event while it reads. It always returns true, so it never
    // drops a value from the result; a refusal is an exception that ends the parse. It keeps
    // frames_ in step with the open objects and arrays, because the parser does not tell it where
    // in the document it is.
    bool operator()(int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            // The depth is the number of containers already open, 0 for the outermost, so 64
            // levels pass and the 65th is refused. This runs before the new frame is pushed, so
            // the path names the container that is one too deep.
            if (depth >= MaxNesting)
                Fail(Path(), "objects and arrays nested deeper than " + std::to_string(MaxNesting) +
                                 " levels");
            frames_.push_back(
                Frame{event == json::parse_event_t::array_start, 0, std::string(), {}});
            break;
        case json::parse_event_t::key: {
            // A key can only come inside an object, so a frame is open and it is an object's.
            Frame& top = frames_.back();
            // Stored before the check for a repeat, so that Path() ends in the key being reported.
            top.key = parsed.get<std::string>();
            // The insert reports false when the key was there already. Each open object has its
            // own set, so the same key in two different objects is no repeat.
            if (!top.keys.insert(top.key).second)
                Fail(Path(), "the key " + Quoted(top.key) + " is given twice");
            break;
        }
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            // The closed container is itself an element of its parent, so its frame has to go
            // before ElementDone counts. In [[1], 2] the outer index becomes 1 when the inner
            // array closes; the other way round the inner frame would be counted up and the 2
            // would be placed at index 0.
            frames_.pop_back();
            ElementDone();
            break;
        case json::parse_event_t::value:
            ElementDone();
            break;
        }
        return true;
    }

  private:
    // One open object or array. Arrays use the index, objects the two key members; the other part
    // stays empty.
    struct Frame {
        bool array;
        // The element being read, as the count goes up only once an element is complete.
        size_t index;
        // The key last seen, whose value is now being read.
        std::string key;
        std::set<std::string> keys;
    };

    // Only arrays count; in an object the next key event moves the place on. The stack is empty
    // once the outermost value is complete, or when the document is a single plain value.
    void ElementDone() {
        if (!frames_.empty() && frames_.back().array)
            ++frames_.back().index;
    }

    // Built by appending, in time linear in its length.
    std::string Path() const {
        // Gives the same form as Child, so errors found during the parse and errors found by the
        // readers name places alike, and keys are cut and escaped the same way.
        std::string path;
        for (const Frame& frame : frames_) {
            path += '/';
            path += frame.array ? std::to_string(frame.index) : EscapeKey(frame.key);
        }
        return path;
    }

    // The open containers from the outermost to the innermost, in the order of a path.
    std::vector<Frame> frames_;
};

// An error as one printable line: control characters (C0, DEL and C1) and
// bytes that are not UTF-8 are written as escapes, so that nothing from the
// file reaches the terminal as a line break or an escape sequence; a line
// longer than the limit keeps its beginning and its end.
constexpr size_t ErrorLineLimit = 1024;

std::string OneLine(const std::string& text) {
    std::string out;
    char escape[16];
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Printable ASCII is the common case and is copied as it is.
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            std::snprintf(escape, sizeof(escape), "\\u%04X", c);
            out += escape;
            ++i;
            continue;
        }
        // A UTF-8 sequence: its length from the lead byte, every continuation
        // byte present, no overlong form, no surrogate, nothing above U+10FFFF.
        size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        uint32_t code = length == 4 ? (c & 0x07u) : length == 3 ? (c & 0x0Fu) : (c & 0x1Fu);
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits below what is there: 0xC3 0xA9 starts with 3
            // and gives 3 * 64 + 0x29, which is 0xE9.
            code = (code << 6) | (next & 0x3Fu);
        }
        // Indexed by the length of the sequence: the smallest code that needs that many bytes. The
        // pair 0xC0 0xAF decodes to 0x2F, below 0x80, and is refused as overlong.
        static const uint32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= Smallest[length] && code <= 0x10FFFF &&
                !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) {
            std::snprintf(escape, sizeof(escape), "\\x%02X", c);
            out += escape;
            ++i;
        } else if (code < 0xA0) { // C1 control characters
            std::snprintf(escape, sizeof(escape), "\\u%04X", code);
            out += escape;
            i += length;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    // Measured after the escaping, because one byte of input can become up to six of output.
    if (out.size() <= ErrorLineLimit)
        return out;
    // Both halves are ASCII or whole UTF-8 sequences: the cuts are moved off
    // continuation bytes.
    size_t head = ErrorLineLimit / 2;
    // Goes back to the start of a character, so the half in front loses the character that would
    // be split.
    while (head > 0 && (static_cast<unsigned char>(out[head]) & 0xC0) == 0x80)
        --head;
    // Goes forward instead, so the rear half begins with a whole character. The text is longer
    // than both halves together, so they cannot overlap.
    size_t tail = out.size() - ErrorLineLimit / 2;
    while (tail < out.size() && (static_cast<unsigned char>(out[tail]) & 0xC0) == 0x80)
        ++tail;
    return out.substr(0, head) + " ... " + out.substr(tail);
}

// The line and column (counted from 1) of a byte offset in text.
std::string LineAndColumn(const std::string& text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

} // namespace

// Turns every refusal into a false and one line in error. The machine is assigned only once the
// whole description has been read and checked, so on failure it is as the caller left it; on
// success error is not touched.
bool ParseMachineDescription(const std::string& text, Machine& out, std::string& error) {
    try {
        // The JSON reader takes a NUL byte for the end of the input, and would
        // accept a description followed by one and anything at all.
        size_t nul = text.find('\0');
        // Thrown inside the try so that it takes the same way out as the readers' own refusals.
        if (nul != std::string::npos)
            throw DescriptionError{"at " + LineAndColumn(text, nul),
                                   "a NUL byte (a description is JSON text)"};
        // Passed by reference below, so it has to live until the parse is over. It holds the state
        // of one document; a new one is made for each call.
        ParseCheck check;
        json root = json::parse(text, std::ref(check));
        // Works on the finished tree, so syntax errors, repeated keys and excessive nesting are
        // reported ahead of a wrong value earlier in the file.
        out = ReadMachine(root);
        return true;
    } catch (const DescriptionError& e) {
        error = OneLine(e.place + ": " + e.what);
    } catch (const json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 3, column 5: ..."
        std::string what = e.what();
        // Drops the library's bracketed tag, the part up to and including "] ", and keeps the
        // message with its line and column. A message without the tag is shown whole.
        size_t start = what.find("] ");
        error = OneLine(start == std::string::npos ? what : what.substr(start + 2));
    } catch (const json::exception& e) {
        // The remaining errors of the library, such as a missing key passed to at(). This handler
        // must stay after the one for parse_error, which derives from the same class and would be
        // caught here first.
        error = OneLine(e.what());
    }
    return false;
}

namespace {

// Reads a whole regular file of at most MaxDescriptionBytes. Anything else
// (a directory, a device such as /dev/zero, a pipe) is refused before it is
// read, so that a wrong name never has the program read without end.
bool ReadDescriptionFile(const std::string& path, std::string& content, std::string& problem) {
    // O_NONBLOCK: opening a named pipe must not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // The problem is worded to follow the name of the file, which LoadMachineFile puts in
        // front.
        problem = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    struct stat info;
    // Becomes true only when reading starts, so each refusal below just sets its message. All
    // paths from here on meet at the single close, which an early return would miss.
    bool ok = false;
    // Asks about the open descriptor and not the path, so the file examined is the one that will
    // be read, even if the name is changed to mean another in between.
    if (::fstat(fd, &info) != 0) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = S_ISDIR(info.st_mode) ? "is a directory, not a file"
                                        : "is not a regular file (a device, pipe or socket)";
    } else if (static_cast<uint64_t>(info.st_size) > MaxDescriptionBytes) {
        problem = "is " + std::to_string(info.st_size) + " bytes long; a description is at most " +
                  std::to_string(MaxDescriptionBytes) + " bytes (16 MiB)";
    } else {
        // Read to the end, but never beyond the limit: the file may grow.
        content.clear();
        char buffer[65536];
        ok = true;
        while (ok) {
            ssize_t n = ::read(fd, buffer, sizeof(buffer));
            // Neither is a failure: the first means that a signal broke into the call, the second
            // that a descriptor opened with O_NONBLOCK had nothing ready. The read is simply tried
            // again.
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n < 0) {
                problem = std::string("cannot be read: ") + std::strerror(errno);
                ok = false;
            } else if (n == 0) {
                // The end of the file. Leaving by break keeps ok true, so an empty file is a
                // success here and is refused later, by the JSON parser.
                break;
            } else if (content.size() + static_cast<size_t>(n) > MaxDescriptionBytes) {
                // Tested before the append, so the content never grows past the limit, whatever
                // size fstat gave at the start.
                problem = "grew beyond " + std::to_string(MaxDescriptionBytes) +
                          " bytes (16 MiB) while it was read";
                ok = false;
            } else {
                // Appends by length, so NUL bytes survive and ParseMachineDescription can refuse
                // them with their place.
                content.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

// Reads and parses the file, and adds its name to whichever error comes back. The machine changes
// only on success.
bool LoadMachineFile(const std::string& path, Machine& out, std::string& error) {
    // The file's name is shown cut in the middle when it is very long, so
    // that its end, the file's own name, stays.
    std::string shown =
        path.size() <= 256 ? path : path.substr(0, 96) + "..." + path.substr(path.size() - 157);
    std::string content;
    std::string problem;
    if (!ReadDescriptionFile(path, content, problem)) {
        // The name of the file comes from outside too and may hold control characters, so it is
        // escaped together with the problem.
        error = OneLine("machine description \"" + shown + "\": " + problem);
        return false;
    }
    if (!ParseMachineDescription(content, out, problem)) {
        // Only the part in front is escaped here: the problem has been through OneLine already and
        // would risk being cut a second time.
        error = OneLine("machine description \"" + shown + "\": ") + problem;
        return false;
    }
    // Must follow the parse, which assigns the whole machine and would overwrite a source set
    // earlier.
    out.source = path;
    return true;
}

// For callers that cannot go on without a machine: it returns only a machine that has been read
// completely, and otherwise ends the program.
Machine LoadMachineFileOrExit(const char* path) {
    Machine m;
    std::string error;
    // A null path is read as an empty one, since a std::string must not be built from null.
    // Opening an empty path fails, so this ends in the ordinary error message.
    if (!LoadMachineFile(path != nullptr ? path : "", m, error)) {
        std::fprintf(stderr, "veldrane: %s\n", error.c_str());
        std::fflush(stderr);
        std::exit(2);
    }
    return m;
}

} // namespace machine
