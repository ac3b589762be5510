// LoadImageA, LoadIconA, DestroyIcon, LoadMenuA and LoadAcceleratorsA: the
// program's bitmaps, icons, menus and accelerator tables, from the compiled-in
// resources (platform/resources/resources.h) or, for images, from files.
#include "platform/resources/loaders.h"

#include "platform/resources/resources.h"
#include "platform/win32/handles.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

namespace platform::resources {

using namespace platform::image;

namespace {

// The handle table owns each object, so the pixel pointers given out by BitmapPixels and
// GetBitmapObject reach into it and end with DeleteBitmap.
struct BitmapObject {
    Dib dib;
    // It decides only whether GetBitmapObject reveals the pixel address; the pixels are stored the
    // same way in both cases.
    bool dibSection = false; // loaded with LR_CREATEDIBSECTION
};

// Holds every picture decoded from one icon; no size is chosen at load time, IconImageForSize does
// that for each request.
struct IconObject {
    std::vector<IconImage> images;
};

// One lock guards both tables. It is held for lookups, additions and removals only, while reading
// and decoding images happen before it is taken.
struct Objects {
    std::mutex lock;
    win32::HandleTable<BitmapObject> bitmaps{win32::HandleKind::Bitmap};
    win32::HandleTable<IconObject> icons{win32::HandleKind::Icon};
};

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe, so other code may call this during start-up.
Objects& TheObjects() {
    static Objects objects;
    return objects;
}

// A file larger than this cannot be a bitmap or icon we would accept.
constexpr uintmax_t kMaxImageFile = kMaxPixelBytes + (1u << 20);

// Null is refused before the comparison, so a caller must pass the handle that
// GetModuleHandleA(nullptr) returns and cannot leave it out.
bool IsProgramModule(HINSTANCE instance) {
    return instance != nullptr && instance == GetModuleHandleA(nullptr);
}

// Integer names must be recognised first, because such a pointer holds a number and not an address
// that can be read. Number 101 gives "#101", and null counts as number 0 and gives "#0".
std::string NameText(LPCSTR name) {
    if (IS_INTRESOURCE(name)) {
        // Appended rather than "#" + ...: GCC 12 warns falsely (-Wrestrict)
        // about the concatenation when it inlines it.
        std::string text(1, '#');
        text += std::to_string(reinterpret_cast<uintptr_t>(name));
        return text;
    }
    return name;
}

// Reports why an image that exists could not be used. Names that are simply
// not there stay silent: the caller decides what that means.
void Refused(const char* function, LPCSTR name, const std::string& reason) {
    // A refused bitmap resource 101 reads "LoadImageA : #101 : " followed by the reason and a
    // newline.
    std::string line = std::string(function) + " : " + NameText(name) + " : " + reason + "\n";
    OutputDebugStringA(line.c_str());
}

enum class Source { Resource, File };

// Finds the bytes of an image: a resource of the program, or a file.
bool ImageBytes(HINSTANCE instance, LPCSTR name, const char* resourceType, UINT flags,
                std::vector<uint8_t>& storage, const uint8_t*& data, size_t& size,
                const char* function) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (flags & LR_LOADFROMFILE) {
        // A file needs a real path. The integer test comes first because name[0] may not be read
        // when the name is only a number.
        if (IS_INTRESOURCE(name) || name[0] == '\0') {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        std::error_code ec;
        std::filesystem::path path(name);
        // The error_code overload returns false instead of throwing, so a missing file, a
        // directory and a failed query all end here as not found.
        if (!std::filesystem::is_regular_file(path, ec)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        uintmax_t length = std::filesystem::file_size(path, ec);
        if (ec) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        // The length is checked before the buffer is allocated, so an oversized file costs no
        // memory.
        if (length > kMaxImageFile) {
            Refused(function, name, "file of " + std::to_string(length) + " bytes is too large");
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        storage.resize(static_cast<size_t>(length));
        in.read(reinterpret_cast<char*>(storage.data()), static_cast<std::streamsize>(length));
        // A file that shrinks after its size was taken, or a read error, gives fewer bytes than
        // expected. An empty file passes with size 0 and is left to the decoder.
        if (static_cast<uintmax_t>(in.gcount()) != length) {
            Refused(function, name, "file could not be read");
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        // The result points into the caller's vector, which must therefore stay alive and
        // unchanged until decoding has finished.
        data = storage.data();
        size = storage.size();
        return true;
    }
    // Resources belong to the program's module; a null module would mean the
    // system's own images, which this platform does not have.
    if (!IsProgramModule(instance)) {
        // A null module reports that the name was not found, any other foreign module that the
        // handle is invalid.
        SetLastError(instance == nullptr ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_INVALID_HANDLE);
        return false;
    }
    const ResourceEntry* entry = FindResourceEntry(resourceType, name);
    if (entry == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    // Resource bytes are used in place; storage stays empty on this path.
    data = entry->data;
    size = entry->size;
    return true;
}

// Returns the stored bits of a pixel, a palette index or a packed colour, without applying palette
// or masks. memoryRow counts rows in the order they are stored.
uint32_t RawPixel(const Dib& d, int32_t x, int32_t memoryRow) {
    const uint8_t* row = d.bits.data() + static_cast<size_t>(memoryRow) * d.stride;
    switch (d.bitsPerPixel) {
    case 1:
        // The leftmost pixel is the top bit of its byte: x = 10 is bit 5 of byte 1.
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        // An even x is the high half of the byte, an odd x the low half.
        return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    case 8:
        return row[x];
    case 16:
        return row[2 * x] | (row[2 * x + 1] << 8);
    case 24:
        return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
    default:
        // The top byte is widened to unsigned before the shift, since shifting it as an int could
        // run into the sign bit.
        return row[4 * x] | (row[4 * x + 1] << 8) | (row[4 * x + 2] << 16) |
               (static_cast<uint32_t>(row[4 * x + 3]) << 24);
    }
}

// The counterpart of RawPixel for the same bit depth. Below 8 bits several pixels share a byte, so
// only the bits of this pixel are replaced and its neighbours are kept.
void SetRawPixel(Dib& d, int32_t x, int32_t memoryRow, uint32_t v) {
    uint8_t* row = d.bits.data() + static_cast<size_t>(memoryRow) * d.stride;
    switch (d.bitsPerPixel) {
    case 1: {
        int shift = 7 - (x & 7);
        row[x >> 3] = static_cast<uint8_t>((row[x >> 3] & ~(1 << shift)) | ((v & 1) << shift));
        break;
    }
    case 4: {
        int shift = (x & 1) ? 0 : 4;
        row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & ~(0xF << shift)) | ((v & 0xF) << shift));
        break;
    }
    default:
        // Whole-byte depths are stored low byte first, matching the order in which RawPixel puts
        // them together.
        for (int b = 0; b < d.bitsPerPixel / 8; ++b)
            row[x * (d.bitsPerPixel / 8) + b] = static_cast<uint8_t>(v >> (8 * b));
    }
}

// LoadImageA with a size: the picture is resized to width x height by taking
// the nearest source pixel, keeping the bit depth, palette and masks.
bool Resize(Dib& d, int32_t width, int32_t height) {
    // Width and height must not be negative; LoadBitmapImage rejects such sizes before calling.
    if (width == d.width && height == d.height)
        return true;
    // Rows are padded to a multiple of 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32
    // = 8 words, so 32 bytes. The 64-bit arithmetic keeps a very large width from overflowing
    // before the limits are tested.
    uint64_t stride = (static_cast<uint64_t>(width) * d.bitsPerPixel + 31) / 32 * 4;
    if (width > kMaxDimension || height > kMaxDimension ||
        stride * static_cast<uint64_t>(height) > kMaxPixelBytes)
        return false;
    // Copying the whole picture carries over the palette, masks and bit depth; only the size,
    // stride and pixels are then replaced. The source stays untouched until the final move, so a
    // refused size leaves it as it was.
    Dib out = d;
    out.width = width;
    out.height = height;
    out.stride = static_cast<uint32_t>(stride);
    out.bits.assign(static_cast<size_t>(stride) * height, 0);
    for (int32_t y = 0; y < height; ++y) {
        // The division rounds down, so the source row stays below d.height. Shrinking 4 rows to 2
        // takes rows 0 and 2, enlarging 2 rows to 4 takes 0, 0, 1, 1. The product is 64-bit to
        // avoid overflow.
        int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y) * d.height / height);
        for (int32_t x = 0; x < width; ++x) {
            int32_t sx = static_cast<int32_t>(static_cast<int64_t>(x) * d.width / width);
            SetRawPixel(out, x, y, RawPixel(d, sx, sy));
        }
    }
    d = std::move(out);
    return true;
}

// Finds the bytes, decodes them, resizes the picture and only then registers it. Until the table
// takes the object it belongs to this function alone, so a failure at an earlier step frees it and
// leaves no handle behind.
HANDLE LoadBitmapImage(HINSTANCE instance, LPCSTR name, int cx, int cy, UINT flags) {
    std::vector<uint8_t> storage;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!ImageBytes(instance, name, kResourceBitmap, flags, storage, data, size, "LoadImageA"))
        return nullptr;
    auto object = std::make_unique<BitmapObject>();
    std::string error;
    if (!ReadBmpFile(data, size, object->dib, error)) {
        Refused("LoadImageA", name, error);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A zero size keeps that dimension of the picture: a 64 x 32 bitmap asked for as 0 x 16
    // becomes 64 x 16.
    if (cx < 0 || cy < 0 ||
        !Resize(object->dib, cx ? cx : object->dib.width, cy ? cy : object->dib.height)) {
        Refused("LoadImageA", name,
                "cannot be sized to " + std::to_string(cx) + " x " + std::to_string(cy));
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    object->dibSection = (flags & LR_CREATEDIBSECTION) != 0;
    Objects& o = TheObjects();
    // The lock is taken only now, so slow file reading and decoding do not hold up other users of
    // the tables.
    std::lock_guard<std::mutex> guard(o.lock);
    uint32_t bits = o.bitmaps.Add(std::move(object));
    // Zero from the table means that no handle could be given.
    if (bits == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return win32::MakeHandle<HANDLE>(bits);
}

// Shared by LoadImageA and LoadIconA; `function` names the caller in the debug messages. Of the
// flags only LR_LOADFROMFILE has an effect here, through ImageBytes.
HICON LoadIconImage(HINSTANCE instance, LPCSTR name, UINT flags, const char* function) {
    std::vector<uint8_t> storage;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!ImageBytes(instance, name, kResourceIcon, flags, storage, data, size, function))
        return nullptr;
    auto object = std::make_unique<IconObject>();
    std::string error;
    if (!ReadIconFile(data, size, object->images, error)) {
        Refused(function, name, error);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Objects& o = TheObjects();
    std::lock_guard<std::mutex> guard(o.lock);
    uint32_t bits = o.icons.Add(std::move(object));
    if (bits == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return win32::MakeHandle<HICON>(bits);
}

// ---- Menus and accelerator tables from their resource forms ---------------

constexpr uint16_t kTemplatePopup = 0x0010;
// Marks the last item of its own level. It steers the reading only and is masked out of the flags
// given to AppendMenuA.
constexpr uint16_t kTemplateEnd = 0x0080;
// Item flags a template may carry, passed on to AppendMenuA.
constexpr uint16_t kTemplateItemFlags =
    MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_MENUBARBREAK | MF_MENUBREAK | MF_HELP;
// Bounds the recursion of Items. The menu itself is depth 0, so popups down to depth 16 are read
// and depth 17 is refused.
constexpr int kMaxMenuDepth = 16;

// A cursor over the template bytes, which it does not own. It relies on pos never exceeding size,
// because the unsigned difference size - pos would otherwise wrap to a huge number.
struct TemplateReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    std::string error;

    // Builds the word from single bytes, low byte first, so the data needs no alignment. With
    // fewer than 2 bytes left it fails and does not move the cursor.
    bool Word(uint16_t& w) {
        if (size - pos < 2)
            return false;
        w = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
        pos += 2;
        return true;
    }

    // A NUL-terminated UTF-16 text, as UTF-8.
    bool Text(std::string& out) {
        out.clear();
        for (;;) {
            uint16_t u = 0;
            if (!Word(u))
                return false;
            if (u == 0)
                return true;
            uint32_t cp = u;
            // A high surrogate is half of a character and must be followed directly by a low one;
            // anything else makes the text invalid.
            if (u >= 0xD800 && u <= 0xDBFF) {
                uint16_t low = 0;
                if (!Word(low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                // Each surrogate carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                // A low surrogate with no high one before it is invalid.
                return false;
            }
            // The number of UTF-8 bytes follows from the size of the code point, with 6 bits in
            // each byte after the first: U+00E9 becomes C3 A9.
            if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else if (cp < 0x800) {
                out += static_cast<char>(0xC0 | (cp >> 6));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                out += static_cast<char>(0xE0 | (cp >> 12));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (cp >> 18));
                out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
    }

    // Reads the items of one menu level into `menu`, up to the item flagged as
    // the last one.
    bool Items(HMENU menu, int depth) {
        if (depth > kMaxMenuDepth) {
            error = "popups nested too deep";
            return false;
        }
        for (;;) {
            // Remembers where the item starts, so that a message names the item and not the place
            // where reading stopped.
            size_t at = pos;
            uint16_t flags = 0, id = 0;
            std::string text;
            if (!Word(flags)) {
                error = "menu template ends before its last item";
                return false;
            }
            bool popup = flags & kTemplatePopup;
            // A popup carries no id word; its text follows the flags directly. Reading an id here
            // would swallow the first character of the text.
            if (!popup && !Word(id)) {
                error = "menu template ends inside an item";
                return false;
            }
            if (!Text(text)) {
                error = "bad or unterminated item text at byte " + std::to_string(at);
                return false;
            }
            // Unknown bits are refused, not dropped, and before this item is added to the menu. A
            // flag word of 4, for example, ends the reading with an error.
            if (flags & ~(kTemplateItemFlags | kTemplatePopup | kTemplateEnd)) {
                error = "unknown item flags " + std::to_string(flags) + " at byte " +
                        std::to_string(at);
                return false;
            }
            UINT itemFlags = flags & kTemplateItemFlags;
            if (popup) {
                // A popup's items follow its text in the template, so the submenu is filled by
                // recursion before it is attached to its parent.
                HMENU sub = CreatePopupMenu();
                if (sub == nullptr) {
                    error = "CreatePopupMenu failed";
                    return false;
                }
                if (!Items(sub, depth + 1) ||
                    !AppendMenuA(menu, MF_POPUP | itemFlags, reinterpret_cast<UINT_PTR>(sub),
                                 text.c_str())) {
                    // A failed inner level has already set its own, more exact message, which must
                    // not be overwritten.
                    if (error.empty())
                        error = "AppendMenuA failed";
                    // Until AppendMenuA succeeds the submenu has no parent to free it, so it is
                    // destroyed here. Once attached it goes with the parent menu.
                    DestroyMenu(sub);
                    return false;
                }
            } else if (id == 0 && text.empty() && itemFlags == 0) {
                // An item with id 0, no text and no item flags is a separator. The end mark is not
                // among the item flags, so a separator can also be the last item.
                if (!AppendMenuA(menu, MF_SEPARATOR, 0, nullptr)) {
                    error = "AppendMenuA failed";
                    return false;
                }
            } else if (!AppendMenuA(menu, MF_STRING | itemFlags, id, text.c_str())) {
                error = "AppendMenuA failed";
                return false;
            }
            // Tested after the item was added, because the marked item still belongs to the menu.
            // It closes this level only; an outer level goes on with the next item.
            if (flags & kTemplateEnd)
                return true;
        }
    }
};

} // namespace

// True only while the handle is in the bitmap table; other kinds of object and deleted bitmaps
// give false.
bool IsBitmap(HGDIOBJ object) {
    return BitmapPixels(object) != nullptr;
}

// Ends every pointer obtained for this bitmap. An unknown or already deleted handle returns FALSE
// and does not set the last error.
BOOL DeleteBitmap(HGDIOBJ object) {
    Objects& o = TheObjects();
    // Declared outside the locked block so that the pixels are freed after the lock is released.
    std::unique_ptr<BitmapObject> gone;
    {
        std::lock_guard<std::mutex> guard(o.lock);
        gone = o.bitmaps.Remove(object);
    }
    return gone ? TRUE : FALSE;
}

int GetBitmapObject(HGDIOBJ object, int size, LPVOID buffer) {
    Objects& o = TheObjects();
    std::lock_guard<std::mutex> guard(o.lock);
    BitmapObject* b = o.bitmaps.Get(object);
    if (b == nullptr)
        return 0;
    // A null buffer asks for the size needed. This comes before the size check, so the query works
    // with size 0, but the handle must still be valid.
    if (buffer == nullptr)
        return static_cast<int>(sizeof(BITMAP));
    if (size < static_cast<int>(sizeof(BITMAP)))
        return 0;
    BITMAP bm{};
    bm.bmType = 0;
    bm.bmWidth = b->dib.width;
    bm.bmHeight = b->dib.height;
    bm.bmWidthBytes = static_cast<LONG>(b->dib.stride);
    bm.bmPlanes = 1;
    bm.bmBitsPixel = b->dib.bitsPerPixel;
    // Only bitmaps loaded as DIB sections reveal their pixels. The address points at the live
    // data, not a copy, and holds until DeleteBitmap.
    bm.bmBits = b->dibSection ? b->dib.bits.data() : nullptr;
    *static_cast<BITMAP*>(buffer) = bm;
    return static_cast<int>(sizeof(BITMAP));
}

// The lock covers only the lookup. The caller must make sure that the bitmap is not deleted while
// it uses the returned pointer.
const Dib* BitmapPixels(HGDIOBJ object) {
    Objects& o = TheObjects();
    std::lock_guard<std::mutex> guard(o.lock);
    BitmapObject* b = o.bitmaps.Get(object);
    return b ? &b->dib : nullptr;
}

// As with BitmapPixels, the result is valid only until the icon is destroyed; an unknown handle
// gives null.
const std::vector<IconImage>* IconImages(HICON icon) {
    Objects& o = TheObjects();
    std::lock_guard<std::mutex> guard(o.lock);
    IconObject* i = o.icons.Get(icon);
    return i ? &i->images : nullptr;
}

// Picks the narrowest picture at least `size` wide, or the widest one if all are smaller. With
// widths 16, 32 and 48, a size of 24 gives 32 and 64 gives 48. Only widths are compared, and among
// equal widths the first one wins.
const IconImage* IconImageForSize(HICON icon, int size) {
    const std::vector<IconImage>* images = IconImages(icon);
    if (images == nullptr || images->empty())
        return nullptr;
    const IconImage* best = nullptr;
    const IconImage* largest = &(*images)[0];
    for (const IconImage& image : *images) {
        if (image.width >= size && (best == nullptr || image.width < best->width))
            best = &image;
        if (image.width > largest->width)
            largest = &image;
    }
    return best ? best : largest;
}

size_t BitmapCount() {
    Objects& o = TheObjects();
    std::lock_guard<std::mutex> guard(o.lock);
    return o.bitmaps.Count();
}

size_t IconCount() {
    Objects& o = TheObjects();
    std::lock_guard<std::mutex> guard(o.lock);
    return o.icons.Count();
}

HMENU MenuFromTemplate(const uint8_t* data, size_t size, std::string& error) {
    // Null data is treated as zero bytes, so it fails at the header check below.
    TemplateReader reader{data, data ? size : 0, 0, {}};
    uint16_t version = 0, offset = 0;
    if (!reader.Word(version) || !reader.Word(offset)) {
        error = "menu template shorter than its header";
        return nullptr;
    }
    if (version != 0) {
        error = "menu template version " + std::to_string(version) + " is not supported";
        return nullptr;
    }
    // Compared with the bytes still left, so the addition cannot move the cursor past the end,
    // which Word depends on. The offset counts from the end of the 4-byte header; 0 means that the
    // items follow at once.
    if (offset > reader.size - reader.pos) {
        error = "menu template item offset past the end";
        return nullptr;
    }
    reader.pos += offset;
    HMENU menu = CreateMenu();
    if (menu == nullptr) {
        error = "CreateMenu failed";
        return nullptr;
    }
    if (!reader.Items(menu, 0)) {
        // Popups attached before the failure are destroyed together with the menu, so no partly
        // built menu is left.
        DestroyMenu(menu);
        error = reader.error;
        return nullptr;
    }
    return menu;
}

// Entries are 8 bytes: flags, key and command as words with the low byte first, then 2 bytes that
// are not read. The bytes 89 00 4F 00 39 30 give the last entry, with fVirt 9 (FCONTROL and
// FVIRTKEY), key 0x4F and command 12345.
HACCEL AcceleratorsFromResource(const uint8_t* data, size_t size, std::string& error) {
    constexpr size_t kEntry = 8;
    constexpr uint16_t kLast = 0x80;
    constexpr uint16_t kKnownFlags = FVIRTKEY | FNOINVERT | FSHIFT | FCONTROL | FALT | kLast;
    if (data == nullptr || size < kEntry) {
        error = "accelerator resource holds no entries";
        return nullptr;
    }
    std::vector<ACCEL> entries;
    bool last = false;
    // Stops after the entry marked as last, ignoring what follows it. An incomplete entry at the
    // end is not read.
    for (size_t at = 0; at + kEntry <= size && !last; at += kEntry) {
        uint16_t flags = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
        if (flags & ~kKnownFlags) {
            error = "accelerator entry " + std::to_string(entries.size()) + " has unknown flags";
            return nullptr;
        }
        last = flags & kLast;
        ACCEL a{};
        // The end mark belongs to the resource form only and is removed before the flags go into
        // the table.
        a.fVirt = static_cast<BYTE>(flags & ~kLast);
        a.key = static_cast<WORD>(data[at + 2] | (data[at + 3] << 8));
        a.cmd = static_cast<WORD>(data[at + 4] | (data[at + 5] << 8));
        entries.push_back(a);
    }
    // Running out of data before the mark means that the table was cut short, so nothing is
    // created from the entries read so far.
    if (!last) {
        error = "accelerator resource has no entry flagged as the last";
        return nullptr;
    }
    HACCEL table = CreateAcceleratorTableA(entries.data(), static_cast<int>(entries.size()));
    if (table == nullptr)
        error = "CreateAcceleratorTableA failed";
    return table;
}

} // namespace platform::resources

using namespace platform::resources;

// The size arguments apply to bitmaps only; for icons they are ignored. Any other type, cursors
// included, is refused.
HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
    switch (type) {
    case IMAGE_BITMAP:
        return LoadBitmapImage(instance, name, cx, cy, flags);
    case IMAGE_ICON:
        // All the sizes of the icon group are kept; users pick by size.
        return LoadIconImage(instance, name, flags, "LoadImageA");
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

// Flags of 0 mean that the icon comes from the program's resources, never from a file. A null
// instance, which elsewhere asks for a system icon, fails.
HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    return LoadIconImage(instance, name, 0, "LoadIconA");
}

// Ends every pointer obtained through IconImages or IconImageForSize for this icon. As in
// DeleteBitmap, the object is freed outside the lock, but an unknown handle also sets the last
// error.
BOOL DestroyIcon(HICON icon) {
    Objects& o = TheObjects();
    std::unique_ptr<IconObject> gone;
    {
        std::lock_guard<std::mutex> guard(o.lock);
        gone = o.icons.Remove(icon);
    }
    if (!gone) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// The caller owns the returned menu. Each call builds a new one from the template, so changing one
// does not affect another.
HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
    if (name == nullptr || !IsProgramModule(instance)) {
        SetLastError(instance == nullptr ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const platform::ResourceEntry* entry =
        platform::FindResourceEntry(platform::kResourceMenu, name);
    if (entry == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    std::string error;
    HMENU menu = MenuFromTemplate(entry->data, entry->size, error);
    if (menu == nullptr) {
        Refused("LoadMenuA", name, error);
        // Set after the message, so the caller sees the same error code whichever step of building
        // the menu failed; the exact reason goes to the debug output only.
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return menu;
}

// Follows the same steps as LoadMenuA, with the accelerator resource type and its own decoder.
HACCEL LoadAcceleratorsA(HINSTANCE instance, LPCSTR name) {
    if (name == nullptr || !IsProgramModule(instance)) {
        SetLastError(instance == nullptr ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const platform::ResourceEntry* entry =
        platform::FindResourceEntry(platform::kResourceAccelerators, name);
    if (entry == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    std::string error;
    HACCEL table = AcceleratorsFromResource(entry->data, entry->size, error);
    if (table == nullptr) {
        Refused("LoadAcceleratorsA", name, error);
        // Replaces whatever error code the failed step left, as in LoadMenuA.
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return table;
}
