// The image loader behind the Win32 resource and image calls declared in
// platform/win32/win32.h: LoadImageA (bitmaps and icons, from the program's
// resources or from files), LoadIconA, DestroyIcon, LoadMenuA and
// LoadAcceleratorsA are implemented here (MessageBeep beside the backends). This
// header gives the rest of the platform what it needs besides those calls: the
// GDI side of bitmap handles (DeleteObject and GetObjectA hand bitmap handles
// over to these), the pixels behind bitmap and icon handles, and the builders of
// menus and accelerator tables from their resource forms.
#pragma once

#include "platform/image/bmp_reader.h"
#include "platform/win32/win32.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::resources {

// True when `object` is a live bitmap handle of the image loader.
bool IsBitmap(HGDIOBJ object);

// DeleteObject for bitmap handles: frees the bitmap. FALSE for anything that is
// not a live bitmap handle (a stale handle, another GDI object).
BOOL DeleteBitmap(HGDIOBJ object);

// GetObjectA for bitmap handles: with a null buffer returns sizeof(BITMAP);
// otherwise fills a BITMAP when size is at least sizeof(BITMAP) and returns the
// bytes written, or 0 (size too small, not a bitmap). bmBits is the first byte of
// the bottom row for DIB sections (LR_CREATEDIBSECTION) and null for the
// device-dependent bitmaps loaded without that flag, as on the original system.
int GetBitmapObject(HGDIOBJ object, int size, LPVOID buffer);

// The bitmap behind a handle, or null.
const image::Dib* BitmapPixels(HGDIOBJ object);

// The images of an icon handle (all the sizes its icon group holds), or null.
const std::vector<image::IconImage>* IconImages(HICON icon);
// The image of an icon closest to size x size: the smallest image at least
// that big, else the largest. Null for a bad handle.
const image::IconImage* IconImageForSize(HICON icon, int size);

// Live objects, so tests can see that nothing leaks.
size_t BitmapCount();
size_t IconCount();

// Builds a menu bar (CreateMenu, then CreatePopupMenu/AppendMenuA for its
// items) from a standard menu template. Returns null with a reason on bad data;
// nothing is left behind then.
HMENU MenuFromTemplate(const uint8_t* data, size_t size, std::string& error);

// Builds an accelerator table (CreateAcceleratorTableA) from the 8-byte entries
// of an accelerator resource. Returns null with a reason on bad data.
HACCEL AcceleratorsFromResource(const uint8_t* data, size_t size, std::string& error);

} // namespace platform::resources
