// Basic Win32 types used across the platform layer and by the code above it.
// Sizes match the 32-bit-era interfaces the shell was written against where it
// matters (DWORD and LONG are 32 bits); pointer-sized types follow the host.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int INT;
typedef unsigned int UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef char CHAR;
typedef float FLOAT;
typedef int32_t HRESULT;
// WPARAM and LPARAM are as wide as a pointer, so handles and addresses such as a TIMERPROC pass
// through a message intact.
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef BYTE* LPBYTE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Each handle points to its own structure, which is left undefined, so the compiler refuses an
// HMENU where an HWND is expected.
#define WIN_DECLARE_HANDLE(name)                                                                   \
    struct name##__;                                                                               \
    typedef name##__* name

WIN_DECLARE_HANDLE(HWND);
WIN_DECLARE_HANDLE(HINSTANCE);
WIN_DECLARE_HANDLE(HMENU);
WIN_DECLARE_HANDLE(HACCEL);
WIN_DECLARE_HANDLE(HICON);
WIN_DECLARE_HANDLE(HDC);
WIN_DECLARE_HANDLE(HKEY);
WIN_DECLARE_HANDLE(HGDIOBJ);
// Plain aliases: the compiler does not tell a cursor from an icon, or a brush from a font.
typedef HICON HCURSOR;
typedef HINSTANCE HMODULE;
typedef HGDIOBJ HBITMAP;
typedef HGDIOBJ HBRUSH;
typedef HGDIOBJ HPEN;
typedef HGDIOBJ HFONT;
typedef void* HANDLE;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

// right and bottom lie just outside the area, so the width is right - left.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;

struct POINT {
    LONG x;
    LONG y;
};
typedef POINT* LPPOINT;

struct SIZE {
    LONG cx;
    LONG cy;
};
typedef SIZE* LPSIZE;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // A GetTickCount value: the time of posting for posted messages, the time of retrieval for
    // WM_QUIT, WM_PAINT and WM_TIMER.
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

// The two halves line up with QuadPart on a little-endian host only.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef const GUID& REFGUID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
typedef GUID IID;
typedef GUID* LPGUID;

inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}

#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
// MAKELONG(640, 480) is 0x01E00280. The high half is widened to an unsigned DWORD before the
// shift, so a value from 0x8000 up does not overflow an int.
#define MAKELONG(a, b)                                                                             \
    ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff)))     \
                                                      << 16))
// Going through DWORD clears the upper half on a 64-bit host; without it a high word from 0x8000
// up would make the LPARAM negative.
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))

// Result codes shared by every interface.
#define S_OK ((HRESULT)0)
// Not negative, so SUCCEEDED accepts it; a comparison with S_OK does not.
#define S_FALSE ((HRESULT)1)
// The cast turns the top bit into the sign, which is what FAILED tests.
#define E_FAIL ((HRESULT)0x80004005L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
