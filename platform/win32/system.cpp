// The system side: clock, version, registry, debugger output, files, the last
// error and the module handle; and ResetState.
//
// Clock: real time by default (GetTickCount in milliseconds and the
// performance counter at 10 MHz, both from the monotonic clock). With
// VELDRANE_CLOCK=step:<ms> both start at 0 and advance by exactly <ms> at each
// presented frame and nowhere else; Sleep then returns at once without
// advancing them, so a run is the same every time.
//
// Registry: a read-only, in-memory HKEY_LOCAL_MACHINE holding the key
// "System\CurrentControlSet\Control\Windows" (and the keys above it) with the
// REG_DWORD value "CSDVersion" taken from the machine. Asking for write access
// is refused with ERROR_ACCESS_DENIED.
#include "platform/backend/backend.h"
#include "platform/machine/machine.h"
#include "platform/win32/internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sched.h>
#include <unistd.h>

namespace win32::detail {

namespace {

// One value for the whole program, not one per thread. Calls that succeed leave it as it was.
DWORD g_lastError = 0;

// ---- Clock ----------------------------------------------------------------
constexpr uint32_t kMaxStepMs = 3600000;
constexpr int64_t kCounterFrequency = 10000000; // 100 ns units

// A stepMs of 0 means real time.
struct Clock {
    bool configured = false;
    uint32_t stepMs = 0;
    // Kept in 64 bits, so the performance counter goes on rising after GetTickCount has wrapped.
    uint64_t steppedMs = 0;
};

Clock& C() {
    static Clock c;
    return c;
}

// Reads the environment at the first use after the start or after ResetClock, then keeps the
// answer. Clock readers go through here and not through C, or they could see a setting not yet
// read.
Clock& Configured() {
    Clock& c = C();
    if (!c.configured) {
        c.configured = true;
        c.stepMs = 0;
        const char* value = std::getenv("VELDRANE_CLOCK");
        std::string error;
        uint32_t step = 0;
        if (value != nullptr && *value != '\0') {
            // The setting "real" also parses successfully and leaves step at 0. A bad setting is
            // reported once and falls back to real time.
            if (ParseClockSetting(value, step, error))
                c.stepMs = step;
            else
                std::fprintf(stderr, "%s; using real time\n", error.c_str());
        }
    }
    return c;
}

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---- Registry -------------------------------------------------------------
constexpr uintptr_t kHiveLocalMachine = 0x80000002u;
// Lower case, because Lower folds a path before it is compared. RegQueryValueExA refers to the
// last entry by its index 4, so the order matters.
const char* const kKnownKeys[] = {"", "system", "system\\currentcontrolset",
                                  "system\\currentcontrolset\\control",
                                  "system\\currentcontrolset\\control\\windows"};

// An opened key holds its full path from the root, so a key opened below it does not depend on the
// parent staying open.
struct Key {
    uintptr_t hive = 0; // low 32 bits of the predefined root
    std::string path;   // lower case, components joined by '\'
    REGSAM access = 0;
};

HandleTable<Key>& Keys() {
    static HandleTable<Key> t{HandleKind::RegistryKey};
    return t;
}

// The predefined roots (HKEY_CLASSES_ROOT .. HKEY_USERS, and the others up to
// 0x80000006), or 0.
uintptr_t HiveOf(HKEY key) {
    // On a 64-bit host 0xFFFFFFFF80000002 gives 0x80000002. The same number without the upper bits
    // set is not a root and is looked up as an opened key.
    uint32_t low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
    uintptr_t full = reinterpret_cast<uintptr_t>(key);
    // The predefined values are sign-extended 32-bit numbers.
    if (full != static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(low))))
        return 0;
    return (low >= 0x80000000u && low <= 0x80000006u) ? low : 0;
}

// An empty path is the root itself, so every predefined root can be opened, but only the local
// machine has keys below it. The path must already be in lower case.
bool KeyExists(uintptr_t hive, const std::string& path) {
    if (path.empty())
        return true;
    if (hive != kHiveLocalMachine)
        return false;
    for (const char* k : kKnownKeys)
        if (path == k)
            return true;
    return false;
}

// Folds ASCII letters only. An empty name is accepted and stands for the key itself; false means
// the name has an empty component.
bool Lower(const char* in, std::string& out) {
    out.clear();
    for (const char* p = in; *p; ++p) {
        char c = *p;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // Empty components (a leading, doubled or trailing backslash) name nothing.
    return out.empty() ||
           (out.front() != '\\' && out.back() != '\\' && out.find("\\\\") == std::string::npos);
}

// ---- Debugger output ------------------------------------------------------
struct DebugOutput {
    std::string logPath; // VELDRANE_LOG as last seen
    FILE* log = nullptr;
    bool capturing = false;
    std::string captured;
};

DebugOutput& D() {
    static DebugOutput d;
    return d;
}

// write may take only part of the text, so the loop continues from where it stopped. Any error but
// an interruption ends it silently, as there is nowhere left to report it.
void WriteStderr(const char* text, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(2, text, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

} // namespace

void SetError(DWORD error) {
    g_lastError = error;
}

// Folds ASCII letters only, whatever the locale. A null pointer equals only another null pointer.
bool SameTextNoCase(const char* a, const char* b) {
    if (!a || !b)
        return a == b;
    for (; *a && *b; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y)
            return false;
    }
    // At least one string has ended here; they are equal only if both have, so "abc" and "abcd"
    // differ.
    return *a == *b;
}

// In real time the step is 0 and this adds nothing.
void AdvanceClockForFrame() {
    Clock& c = Configured();
    c.steppedMs += c.stepMs;
}

// Only marks the clock as unread, so a changed VELDRANE_CLOCK takes effect at the next use.
void ResetClock() {
    Clock& c = C();
    c.configured = false;
    c.steppedMs = 0;
}

void OnFramePresented(uint64_t) {
    AdvanceClockForFrame();
}

namespace {

// The window system listens to the machine from the start of the program.
[[maybe_unused]] const bool ListeningToMachine = [] {
    // The constant exists only so that this call runs during static initialisation.
    machine::SetListener({OnFramePresented, ResetMessageBoxes});
    return true;
}();

} // namespace

} // namespace win32::detail

using namespace win32;
using namespace win32::detail;

// ---------------------------------------------------------------------------
// Control.

bool win32::ParseClockSetting(const char* text, uint32_t& stepMs, std::string& error) {
    // stepMs is left at 0 for "real" and on failure alike, so callers must look at the result. A
    // null text counts as empty and is refused.
    stepMs = 0;
    error.clear();
    std::string value = text ? text : "";
    if (SameTextNoCase(value.c_str(), "real"))
        return true;
    const std::string prefix = "step:";
    // The prefix is matched exactly, while "real" is accepted in any case. The size test requires
    // at least one character after the colon.
    bool ok = value.size() > prefix.size() && value.compare(0, prefix.size(), prefix) == 0;
    uint64_t ms = 0;
    if (ok) {
        std::string digits = value.substr(prefix.size());
        // Seven digits are enough for 3600000 and far too few to overflow strtoull. Leading zeros
        // count: 0000016 is 16, but one more zero is refused.
        ok = digits.size() <= 7;
        for (char c : digits)
            ok = ok && c >= '0' && c <= '9';
        if (ok)
            ms = std::strtoull(digits.c_str(), nullptr, 10);
        ok = ok && ms >= 1 && ms <= kMaxStepMs;
    }
    if (!ok) {
        std::string shown;
        // Control and non-ASCII bytes are masked and the text is cut at 60 characters, so a bad
        // setting cannot garble the terminal.
        for (char c : value.substr(0, 60))
            shown += (c >= 0x20 && c < 0x7F) ? c : '?';
        error = "VELDRANE_CLOCK=" + shown +
                " is not \"real\" or \"step:<ms>\" with <ms> a whole number from 1 to 3600000";
        return false;
    }
    stepMs = static_cast<uint32_t>(ms);
    return true;
}

uint32_t win32::ClockStepMs() {
    return Configured().stepMs;
}

// Switching off discards what was captured; switching on again keeps what is already there.
void win32::CaptureDebugOutput(bool on) {
    D().capturing = on;
    if (!on)
        D().captured.clear();
}

// Leaves the buffer empty and capturing as it was, so each call returns only the text since the
// last.
std::string win32::TakeDebugOutput() {
    std::string out;
    out.swap(D().captured);
    return out;
}

// The queue is cleared after the windows, so a message posted while they go away does not survive.
// The error is cleared last for the same reason. The debugger log and capture are not touched.
void win32::ResetState() {
    ResetWindows();
    ResetQueue();
    ResetInput();
    ResetMenus();
    ResetAccelerators();
    ResetGdi();
    ResetFiles();
    ResetClock();
    ResetMessageBoxes();
    ClearMessageBoxes();
    Keys().Clear();
    machine::ResetPresentedFrames();
    SetError(0);
}

// ---------------------------------------------------------------------------
// Clock.

DWORD GetTickCount() {
    // The result wraps after about 49.7 days, so ticks must be compared by their difference, as
    // Due does.
    Clock& c = Configured();
    if (c.stepMs)
        return static_cast<DWORD>(c.steppedMs);
    return static_cast<DWORD>(MonotonicNs() / 1000000);
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (frequency == nullptr)
        return FALSE;
    frequency->QuadPart = kCounterFrequency;
    return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (count == nullptr)
        return FALSE;
    // Both branches count in 100 ns units: a stepped clock at 16 ms gives 160000, and real
    // nanoseconds are divided by 100.
    Clock& c = Configured();
    if (c.stepMs)
        count->QuadPart = static_cast<LONGLONG>(c.steppedMs) * (kCounterFrequency / 1000);
    else
        count->QuadPart = MonotonicNs() / (1000000000 / kCounterFrequency);
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    if (Configured().stepMs)
        return;
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the time left back into left, so a signal resumes the wait and does not
    // restart it.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// ---------------------------------------------------------------------------
// Version and registry.

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (info == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The caller states by the size which of the two structures it passed; any other size is
    // refused before anything is written.
    DWORD size = info->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
        SetError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    machine::Machine& m = machine::Current();
    info->dwMajorVersion = m.osMajor;
    info->dwMinorVersion = m.osMinor;
    info->dwBuildNumber = m.osBuild;
    info->dwPlatformId = m.osPlatform;
    std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
    // The high byte is the major number and the low byte the minor one: 0x0300 gives 3 and 0, and
    // the text "Service Pack 3".
    unsigned major = (m.servicePack >> 8) & 0xFF;
    unsigned minor = m.servicePack & 0xFF;
    if (m.osPlatform == VER_PLATFORM_WIN32_NT && major != 0)
        std::snprintf(info->szCSDVersion, sizeof(info->szCSDVersion), "Service Pack %u", major);
    if (size == sizeof(OSVERSIONINFOEXA)) {
        // The size has shown that the caller's buffer is the longer structure, which begins with
        // the same fields.
        OSVERSIONINFOEXA* ex = reinterpret_cast<OSVERSIONINFOEXA*>(info);
        ex->wServicePackMajor = static_cast<WORD>(major);
        ex->wServicePackMinor = static_cast<WORD>(minor);
        ex->wSuiteMask = 0;
        ex->wProductType = VER_NT_WORKSTATION;
        ex->wReserved = 0;
    }
    return TRUE;
}

// The registry functions return their error and leave the last error alone. On failure the result
// is null, provided the pointer itself was given.
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (options != 0 && options != 8 /* REG_OPTION_OPEN_LINK */)
        return ERROR_INVALID_PARAMETER;
    uintptr_t hive = HiveOf(key);
    std::string path;
    if (!hive) {
        const Key* k = Keys().Get(key);
        if (!k)
            return ERROR_INVALID_HANDLE;
        hive = k->hive;
        path = k->path;
    }
    std::string sub;
    if (subKey != nullptr && !Lower(subKey, sub))
        return ERROR_FILE_NOT_FOUND;
    // The name is relative to the key passed in: "system" with "CurrentControlSet" becomes
    // "system\currentcontrolset". A null or empty name opens the same key again under a new
    // handle.
    if (!sub.empty())
        path = path.empty() ? sub : path + "\\" + sub;
    // Tested before the access rights, so a missing key is reported as not found even when write
    // access was asked for.
    if (!KeyExists(hive, path))
        return ERROR_FILE_NOT_FOUND;
    // The registry here is read-only.
    if (desired & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | 0x00010000 /* DELETE */ |
                   0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */))
        return ERROR_ACCESS_DENIED;
    auto k = std::make_unique<Key>();
    k->hive = hive;
    k->path = path;
    // Kept for RegQueryValueExA, which refuses a key opened without KEY_QUERY_VALUE.
    k->access = desired;
    uint32_t bits = Keys().Add(std::move(k));
    if (!bits)
        return ERROR_NOT_ENOUGH_MEMORY;
    *result = MakeHandle<HKEY>(bits);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
    uintptr_t hive = HiveOf(key);
    std::string path;
    // A predefined root was never opened, so it counts as readable; its path is empty, so the
    // lookup below finds no value in it.
    REGSAM access = KEY_READ;
    if (!hive) {
        const Key* k = Keys().Get(key);
        if (!k)
            return ERROR_INVALID_HANDLE;
        hive = k->hive;
        path = k->path;
        access = k->access;
    }
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr))
        return ERROR_INVALID_PARAMETER;
    if (!(access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    bool found = hive == kHiveLocalMachine && path == kKnownKeys[4] && valueName != nullptr &&
                 SameTextNoCase(valueName, "CSDVersion");
    if (!found)
        return ERROR_FILE_NOT_FOUND;
    DWORD value = machine::Current().servicePack;
    // Written before the size is checked, so a caller whose buffer is too small still learns the
    // type.
    if (type)
        *type = REG_DWORD;
    // Without a buffer this is a question about the size, and succeeds.
    if (data == nullptr) {
        if (dataSize)
            *dataSize = sizeof(DWORD);
        return ERROR_SUCCESS;
    }
    // The needed size is handed back, so the caller can retry with a larger buffer.
    if (*dataSize < sizeof(DWORD)) {
        *dataSize = sizeof(DWORD);
        return ERROR_MORE_DATA;
    }
    // Copied as bytes, because the caller's buffer need not be aligned for a DWORD.
    std::memcpy(data, &value, sizeof(DWORD));
    *dataSize = sizeof(DWORD);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    // The predefined roots hold no table entry, so closing one succeeds and changes nothing.
    if (HiveOf(key))
        return ERROR_SUCCESS;
    return Keys().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// ---------------------------------------------------------------------------
// Debugger output, files, errors, module.

void OutputDebugStringA(LPCSTR text) {
    if (text == nullptr)
        return;
    size_t n = std::strlen(text);
    WriteStderr(text, n);
    DebugOutput& d = D();
    // Read at every call, so the log can be switched to another file or off while the program
    // runs.
    const char* path = std::getenv("VELDRANE_LOG");
    std::string wanted = path ? path : "";
    if (wanted != d.logPath) {
        if (d.log)
            std::fclose(d.log);
        d.log = nullptr;
        // Remembered even if the open below fails, so the failure is reported once and not at
        // every line. Only a different path leads to another attempt.
        d.logPath = wanted;
        if (!wanted.empty()) {
            d.log = std::fopen(wanted.c_str(), "a");
            if (!d.log) {
                std::string msg = "VELDRANE_LOG: cannot open " + wanted + " for appending (" +
                                  std::strerror(errno) +
                                  "); debugger output goes to standard "
                                  "error only\n";
                WriteStderr(msg.data(), msg.size());
            }
        }
    }
    if (d.log) {
        // A log that cannot be written (a full disk, /dev/full) is said once
        // and given up: the lines still reach standard error.
        bool written = std::fwrite(text, 1, n, d.log) == n;
        // Saved before fflush, which may overwrite it.
        int error = errno;
        // fwrite may only fill the buffer, so a full disk often shows up here first.
        if (std::fflush(d.log) != 0) {
            written = false;
            error = errno;
        }
        if (!written) {
            std::fclose(d.log);
            // logPath stays as it is, so the next call sees no change and does not reopen the
            // file.
            d.log = nullptr;
            std::string msg = "VELDRANE_LOG: cannot write to " + d.logPath + " (" +
                              std::strerror(error) +
                              "); debugger output goes to standard error only\n";
            WriteStderr(msg.data(), msg.size());
        }
    }
    if (d.capturing)
        d.captured.append(text, n);
}

BOOL DeleteFileA(LPCSTR fileName) {
    if (fileName == nullptr || *fileName == '\0') {
        SetError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (::unlink(fileName) == 0)
        return TRUE;
    switch (errno) {
    case ENOENT:
        SetError(ERROR_FILE_NOT_FOUND);
        break;
    case ENOTDIR:
    case ENAMETOOLONG:
        SetError(ERROR_PATH_NOT_FOUND);
        break;
    // Everything else, such as a directory or missing rights, is reported as access denied.
    default:
        SetError(ERROR_ACCESS_DENIED);
        break;
    }
    return FALSE;
}

DWORD GetLastError() {
    return g_lastError;
}
void SetLastError(DWORD error) {
    g_lastError = error;
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    // The program's own module (the classic image base); no other module is loaded.
    static const HMODULE kProgram = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x00400000));
    if (moduleName == nullptr)
        return kProgram;
    char exe[4096];
    // readlink does not terminate the text, so one byte is kept back for the zero.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) {
        exe[n] = '\0';
        const char* base = std::strrchr(exe, '/');
        base = base ? base + 1 : exe;
        // A program file named shell answers to both "shell" and "shell.exe", in any case. If the
        // link cannot be read, no name matches.
        std::string withExe = std::string(base) + ".exe";
        if (SameTextNoCase(moduleName, base) || SameTextNoCase(moduleName, withExe.c_str()))
            return kProgram;
    }
    SetError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}
