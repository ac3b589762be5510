// Accelerator tables as data, and their translation of key messages into
// WM_COMMAND.
//
// TranslateAcceleratorA looks at WM_KEYDOWN and WM_SYSKEYDOWN for FVIRTKEY
// entries and at WM_CHAR and WM_SYSCHAR for character entries. A virtual-key
// entry matches when its key is the message's key and Alt, Ctrl and Shift
// are down exactly as its FALT, FCONTROL and FSHIFT flags say (the key state
// is the one the queue tracks as it hands out key messages). The first
// matching entry wins: WM_COMMAND with MAKEWPARAM(cmd, 1) is sent to the
// window and the function returns nonzero.
#include "platform/win32/internal.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace win32::detail {

namespace {

constexpr BYTE kValidFlags = FVIRTKEY | FNOINVERT | FSHIFT | FCONTROL | FALT;
constexpr int kMaxEntries = 32767;

struct Table {
    std::vector<ACCEL> entries;
};

HandleTable<Table>& Tables() {
    static HandleTable<Table> t{HandleKind::Accelerators};
    return t;
}

} // namespace

void ResetAccelerators() {
    Tables().Clear();
}

} // namespace win32::detail

using namespace win32;
using namespace win32::detail;

HACCEL CreateAcceleratorTableA(LPACCEL entries, int count) {
    if (entries == nullptr || count <= 0 || count > kMaxEntries) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto t = std::make_unique<Table>();
    t->entries.assign(entries, entries + count);
    for (ACCEL& a : t->entries)
        a.fVirt &= kValidFlags;
    uint32_t bits = Tables().Add(std::move(t));
    if (!bits)
        SetError(ERROR_NOT_ENOUGH_MEMORY);
    return MakeHandle<HACCEL>(bits);
}

int CopyAcceleratorTableA(HACCEL source, LPACCEL destination, int count) {
    Table* t = Tables().Get(source);
    if (!t) {
        SetError(ERROR_INVALID_ACCEL_HANDLE);
        return 0;
    }
    int total = static_cast<int>(t->entries.size());
    if (destination == nullptr)
        return total;
    int n = std::clamp(count, 0, total);
    std::copy(t->entries.begin(), t->entries.begin() + n, destination);
    return n;
}

BOOL DestroyAcceleratorTable(HACCEL table) {
    if (!Tables().Remove(table)) {
        SetError(ERROR_INVALID_ACCEL_HANDLE);
        return FALSE;
    }
    return TRUE;
}

int TranslateAcceleratorA(HWND hwnd, HACCEL table, LPMSG msg) {
    Table* t = Tables().Get(table);
    if (!t || msg == nullptr) {
        SetError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_ACCEL_HANDLE);
        return 0;
    }
    if (!FindWindow(hwnd)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    bool keyDown = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
    bool character = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
    if (!keyDown && !character)
        return 0;
    bool alt = KeyIsDown(VK_MENU);
    bool ctrl = KeyIsDown(VK_CONTROL);
    bool shift = KeyIsDown(VK_SHIFT);
    for (const ACCEL& a : t->entries) {
        bool matched = false;
        if (a.fVirt & FVIRTKEY) {
            matched = keyDown && a.key == static_cast<WORD>(msg->wParam) &&
                      ((a.fVirt & FALT) != 0) == alt && ((a.fVirt & FCONTROL) != 0) == ctrl &&
                      ((a.fVirt & FSHIFT) != 0) == shift;
        } else {
            // A character entry: the character typed, with Alt as FALT says.
            matched = character && a.key == static_cast<WORD>(msg->wParam) &&
                      ((a.fVirt & FALT) != 0) == (msg->message == WM_SYSCHAR);
        }
        if (matched) {
            SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
            return 1;
        }
    }
    return 0;
}
