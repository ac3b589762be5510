// The parts of the desktop window that are plain data transformations, kept
// free of the toolkit so that they can be tested without a display: key
// symbols to virtual keys, menu texts to toolkit labels, the full-screen fit
// and the copy of presented pixels into the window's picture.
#pragma once

#include "platform/backend/backend.h"

#include <cstdint>
#include <string>

namespace backend::gtk {

// The virtual key of an X key symbol (the toolkit's key values are X key
// symbols), or 0 for a key the program has no code for. Letters map to 'A'..'Z'
// in either case, digits to '0'..'9', the keypad digits to VK_NUMPAD0..9, and
// the left and right modifier keys to VK_SHIFT, VK_CONTROL and VK_MENU.
WORD VirtualKeyFromKeysym(uint32_t keysym);

// A menu item's text split at its first tab: the label before it, the
// accelerator text after it ("&Exit\tAlt+F4" -> "&Exit", "Alt+F4").
void SplitMenuText(const std::string& text, std::string& label, std::string& accelerator);

// A Win32 menu label with its '&' mnemonic written the toolkit's way: "&File"
// -> "_File", "&&" -> "&", and a literal '_' doubled so that it shows.
std::string MnemonicLabel(const std::string& label);

// The largest rectangle of the source's aspect ratio that fits a
// destination of dstWidth x dstHeight, centred in it (the rest are the black
// bars). Empty when either size is not positive.
RECT FitKeepingAspect(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

// Copies the part of `frame` that falls inside a picture of pictureWidth x
// pictureHeight 32-bit pixels (0x00RRGGBB in native byte order, rows
// pictureStride bytes apart) at (x, y) of the picture, converting from the
// frame's pixel format. 32-bit frames laid out like the picture are copied
// row by row; 16-, 24- and other 32-bit layouts are converted by their masks.
// Returns the rectangle written in picture coordinates (empty when none).
RECT CopyFrameToPicture(const Frame& frame, int x, int y, uint8_t* picture, int pictureWidth,
                        int pictureHeight, int pictureStride);

} // namespace backend::gtk
