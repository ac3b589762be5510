// Screen capture: saves the shell's render surface as an uncompressed 24-bit
// BMP file, Screen00.bmp to Screen98.bmp in the capture directory (the first
// name not taken by anything, a link included; Screen00.bmp is replaced when
// all are). The surface is locked only while its rows are copied; conversion
// and file output work on the copy. A capture appears whole or not at all.
#include "texture/texture.h"

#include "platform/image/bmp_writer.h"
#include "platform/win32/win32.h"
#include "shell/contract/shell_state.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int CAPTURE_NAMES = 99; // Screen00.bmp .. Screen98.bmp
constexpr DWORD FILE_HEADER_SIZE = 14;
constexpr DWORD INFO_HEADER_SIZE = 40;
static_assert(FILE_HEADER_SIZE + INFO_HEADER_SIZE == platform::image::kBmpHeadersSize);

// A 16-bit channel: its mask, where it starts and how far its value moves left
// to fill the top of a byte (right when the channel is wider than a byte).
struct Channel16 {
    DWORD mask = 0;
    int lowest = 0;
    int bits = 0;
};

Channel16 ChannelOf(DWORD mask) {
    Channel16 channel;
    channel.mask = mask & 0xFFFFu;
    channel.bits = CountBits(channel.mask);
    if (channel.mask != 0)
        while (((channel.mask >> channel.lowest) & 1u) == 0)
            ++channel.lowest;
    return channel;
}

inline BYTE Expand(DWORD pixel, const Channel16& channel) {
    DWORD value = (pixel & channel.mask) >> channel.lowest;
    if (channel.bits <= 8)
        return static_cast<BYTE>(value << (8 - channel.bits));
    return static_cast<BYTE>(value >> (channel.bits - 8));
}

// Converts one packed surface row into blue, green, red bytes.
void ConvertRow(const BYTE* in, BYTE* out, DWORD width, DWORD bitCount, const Channel16& red,
                const Channel16& green, const Channel16& blue) {
    switch (bitCount) {
    case 16:
        for (DWORD x = 0; x < width; ++x) {
            DWORD pixel = static_cast<DWORD>(in[2 * x]) | (static_cast<DWORD>(in[2 * x + 1]) << 8);
            out[3 * x] = Expand(pixel, blue);
            out[3 * x + 1] = Expand(pixel, green);
            out[3 * x + 2] = Expand(pixel, red);
        }
        break;
    case 24:
        std::memcpy(out, in, 3 * static_cast<size_t>(width));
        break;
    default: // 32: blue, green, red of each X8R8G8B8 pixel; the fourth byte is dropped
        for (DWORD x = 0; x < width; ++x) {
            out[3 * x] = in[4 * x];
            out[3 * x + 1] = in[4 * x + 1];
            out[3 * x + 2] = in[4 * x + 2];
        }
        break;
    }
}

// Ends a capture: the main loop may run frames again.
int EndCapture(int result) {
    Shell.Busy = 0;
    return result;
}

constexpr int NO_FREE_NUMBER = -1;
constexpr int NAME_TOO_LONG = -2;

// The first n from `first` to 98 whose name is not taken, with its name in
// `name`; NO_FREE_NUMBER when all are taken.
int FirstFreeNumber(const char* directory, int first, char* name, size_t size) {
    for (int n = first; n < CAPTURE_NAMES; ++n) {
        int written = std::snprintf(name, size, "%sScreen%02d.bmp", directory, n);
        if (written < 0 || static_cast<size_t>(written) >= size)
            return NAME_TOO_LONG;
        if (!CaptureFileExists(name))
            return n;
    }
    return NO_FREE_NUMBER;
}

// A new file to write the capture `name` into, in the same directory, named
// after it; its name goes to `temporary`.
HANDLE CreateTemporaryFile(const char* name, char* temporary, size_t size) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int written = std::snprintf(temporary, size, "%s.tmp%02d", name, attempt);
        if (written < 0 || static_cast<size_t>(written) >= size) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return INVALID_HANDLE_VALUE;
        }
        HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE file, const BYTE* bytes, uint64_t count) {
    DWORD written = 0;
    return WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr) && written == count;
}

// Writes a warning (a format with one %s for the file's name, without its line
// end) followed by the system's text for the last error.
void LogFailure(const char* format, const char* name) {
    const DWORD error = GetLastError();
    char reason[256];
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, reason, sizeof(reason), nullptr) == 0)
        std::snprintf(reason, sizeof(reason), "Error %lu", static_cast<unsigned long>(error));
    // Room for the longest name and the words around it.
    char line[SHELL_TEXT_SIZE + 64];
    std::snprintf(line, sizeof(line), format, name);
    ShellLog("%s %s.\n", line, reason);
}

} // namespace

bool CaptureFileExists(const char* name) {
    if (name == nullptr)
        return false;
    // Whatever has the name takes it: a file this program cannot read, a
    // directory, a link (dangling or not). Only a name known to be absent (or
    // one that cannot exist) is free; one that cannot be looked at counts as
    // taken.
    if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
           error != ERROR_FILENAME_EXCED_RANGE;
}

int D3DFEScreenCapture(const char* directory) {
    // The frame last presented: in full screen the front buffer (after a flip
    // the back buffer holds an older frame, or none yet), in a window the back
    // buffer, which the frame was copied from into the window.
    IDirectDrawSurface7* surface = Shell.FullScreen == 1 ? Shell.PrimarySurface : Shell.BackBuffer;
    Shell.Busy = 1;
    if (surface == nullptr) {
        OutputDebugStringA("Corvane *WARNING* : No surface to capture in D3DFEScreenCapture()\n");
        return EndCapture(0);
    }
    if (directory == nullptr)
        directory = "";

    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    if (FAILED(surface->GetSurfaceDesc(&desc))) {
        OutputDebugStringA("Corvane *WARNING* : GetSurfaceDesc() failed in D3DFEScreenCapture()\n");
        return EndCapture(0);
    }

    const DWORD bitCount = desc.ddpfPixelFormat.dwRGBBitCount;
    if (bitCount != 16 && bitCount != 24 && bitCount != 32) {
        OutputDebugStringA(
            "Corvane *WARNING* : Don't support screen capture for 8-bit surfaces.\n");
        return EndCapture(0);
    }

    const DWORD width = desc.dwWidth;
    const DWORD height = desc.dwHeight;
    const uint64_t packedRow = static_cast<uint64_t>(width) * (bitCount / 8);
    const uint64_t rowBytes = platform::image::BmpRowBytes(width, 24);
    BYTE headers[platform::image::kBmpHeadersSize];
    if (!platform::image::BmpHeaders(width, height, 24, headers)) {
        OutputDebugStringA(
            "Corvane *WARNING* : Surface too large for a BMP file in D3DFEScreenCapture()\n");
        return EndCapture(0);
    }

    // The copy of the surface (its rows packed) and one converted file row.
    // Both are made before the lock so that the lock covers the copy only.
    std::unique_ptr<BYTE[]> copy(new (std::nothrow) BYTE[packedRow * height + 1]);
    std::unique_ptr<BYTE[]> fileRow(new (std::nothrow) BYTE[rowBytes + 1]);
    if (!copy || !fileRow) {
        OutputDebugStringA(
            "Corvane *WARNING* : Not enough memory to copy the surface in D3DFEScreenCapture()\n");
        return EndCapture(0);
    }

    DDSURFACEDESC2 locked;
    std::memset(&locked, 0, sizeof(locked));
    locked.dwSize = sizeof(locked);
    if (FAILED(surface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr))) {
        OutputDebugStringA("Corvane *WARNING* : Lock() failed in D3DFEScreenCapture().\n");
        return EndCapture(0);
    }
    // A surface whose rows are shorter than its pixels (or that gave no memory)
    // cannot be read whole; it is refused rather than read past its end.
    const bool readable =
        locked.lpSurface != nullptr &&
        (height <= 1 || static_cast<int64_t>(locked.lPitch) >= static_cast<int64_t>(packedRow));
    if (readable) {
        const BYTE* rows = static_cast<const BYTE*>(locked.lpSurface);
        for (DWORD y = 0; y < height; ++y)
            std::memcpy(copy.get() + packedRow * y,
                        rows + static_cast<ptrdiff_t>(y) * locked.lPitch, packedRow);
    }
    if (FAILED(surface->Unlock(nullptr))) {
        OutputDebugStringA("Corvane *WARNING* : Unlock() failed in D3DFEScreenCapture.\n");
        return EndCapture(0);
    }
    if (!readable) {
        OutputDebugStringA(
            "Corvane *WARNING* : Surface memory is not readable in D3DFEScreenCapture()\n");
        return EndCapture(0);
    }

    // The name: the first of Screen00.bmp .. Screen98.bmp not present, else
    // Screen00.bmp again.
    char name[512];
    int number = FirstFreeNumber(directory, 0, name, sizeof(name));
    if (number == NAME_TOO_LONG) {
        OutputDebugStringA("Corvane *WARNING* : Capture directory name is too long in "
                           "D3DFEScreenCapture()\n");
        return EndCapture(0);
    }
    if (number == NO_FREE_NUMBER) {
        std::snprintf(name, sizeof(name), "%sScreen00.bmp", directory);
        OutputDebugStringA("Corvane *WARNING* : Overwriting Screen00.bmp\n");
    }
    ShellLog("Corvane : Saving %s\n", name);

    // The picture is written to a new file beside the capture and takes the
    // capture's name only once it is whole and on the disk: a failed write
    // (a full disk) or an interrupted one never leaves a truncated bitmap nor
    // destroys the file it was to replace. The temporary file is made new
    // (never through a link); the rename never follows a link either.
    char temporary[sizeof(name) + 16];
    HANDLE file = CreateTemporaryFile(name, temporary, sizeof(temporary));
    if (file == INVALID_HANDLE_VALUE) {
        LogFailure("Corvane *WARNING* : Unable to write %s.", name);
        return EndCapture(0);
    }

    const char* failure = nullptr;
    if (!WriteAll(file, headers, FILE_HEADER_SIZE))
        failure = "Corvane *WARNING* : Error in writing BITMAPFILEHEADER in %s.";
    else if (!WriteAll(file, headers + FILE_HEADER_SIZE, INFO_HEADER_SIZE))
        failure = "Corvane *WARNING* : Error in writing BITMAPINFOHEADER in %s.";

    if (failure == nullptr) {
        const Channel16 red = ChannelOf(desc.ddpfPixelFormat.dwRBitMask);
        const Channel16 green = ChannelOf(desc.ddpfPixelFormat.dwGBitMask);
        const Channel16 blue = ChannelOf(desc.ddpfPixelFormat.dwBBitMask);
        std::memset(fileRow.get(), 0, rowBytes); // the pad bytes stay 0
        for (DWORD y = height; y-- > 0;) {
            ConvertRow(copy.get() + packedRow * y, fileRow.get(), width, bitCount, red, green,
                       blue);
            if (!WriteAll(file, fileRow.get(), rowBytes)) {
                failure = "Corvane *WARNING* : Error in writing %s.";
                break;
            }
        }
        // Data that cannot reach the disk is a failed write too.
        if (failure == nullptr && !FlushFileBuffers(file))
            failure = "Corvane *WARNING* : Error in writing %s.";
    }

    if (failure != nullptr) {
        LogFailure(failure, name);
        CloseHandle(file);
        DeleteFileA(temporary);
        return EndCapture(0);
    }
    if (!CloseHandle(file))
        LogFailure("Corvane *WARNING* : Error in closing %s.", name);

    // A new name is taken only while it is free: another program may have
    // made it since it was chosen, and then the next free one is taken.
    bool placed = false;
    while (!placed) {
        placed = MoveFileExA(temporary, name,
                             MOVEFILE_WRITE_THROUGH |
                                 (number == NO_FREE_NUMBER ? MOVEFILE_REPLACE_EXISTING : 0));
        if (placed || number == NO_FREE_NUMBER || GetLastError() != ERROR_ALREADY_EXISTS)
            break;
        number = FirstFreeNumber(directory, number + 1, name, sizeof(name));
        if (number < 0)
            break;
        ShellLog("Corvane : Saving %s\n", name);
    }
    if (!placed) {
        LogFailure("Corvane *WARNING* : Unable to write %s.", name);
        DeleteFileA(temporary);
        return EndCapture(0);
    }

    copy.reset();
    fileRow.reset();
    MessageBeep(MB_OK);
    OutputDebugStringA("Corvane : Screen capture successful\n");
    return EndCapture(1);
}
