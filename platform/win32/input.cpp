// Keyboard state, the scripted input of VELDRANE_INPUT and the close request
// of SIGINT and SIGTERM.
//
// Scripted entries are delivered at the start of PeekMessageA, where Windows
// delivers what other threads send: keys and clicks are posted, the rest
// (window drags, activation, menu choices, desktop changes) runs through
// user.cpp, which sends what Windows sends. Injected keys take the path of
// real ones: they are posted as input messages
// to the main window (modifier downs, key down, key up, modifier ups, with the
// lParam bits Windows gives: repeat count 1, scan code, Alt context, previous
// state, transition); PeekMessageA updates the key state as it hands each one
// out, so GetKeyState and TranslateAcceleratorA see Alt, Ctrl and Shift exactly
// while the key is processed.
#include "platform/machine/machine.h"
#include "platform/win32/internal.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace win32::detail {

namespace {

struct KeyName {
    const char* name;
    WORD vk;
};

const KeyName kKeyNames[] = {
    {"F1", VK_F1},         {"F2", VK_F2},         {"F3", VK_F3},          {"F4", VK_F4},
    {"F5", VK_F5},         {"F6", VK_F6},         {"F7", VK_F7},          {"F8", VK_F8},
    {"F9", VK_F9},         {"F10", VK_F10},       {"F11", VK_F11},        {"F12", VK_F12},
    {"Escape", VK_ESCAPE}, {"Esc", VK_ESCAPE},    {"Tab", VK_TAB},        {"Enter", VK_RETURN},
    {"Return", VK_RETURN}, {"Space", VK_SPACE},   {"Backspace", VK_BACK}, {"Delete", VK_DELETE},
    {"Del", VK_DELETE},    {"Insert", VK_INSERT}, {"Ins", VK_INSERT},     {"Home", VK_HOME},
    {"End", VK_END},       {"PageUp", VK_PRIOR},  {"PgUp", VK_PRIOR},     {"PageDown", VK_NEXT},
    {"PgDn", VK_NEXT},     {"Up", VK_UP},         {"Down", VK_DOWN},      {"Left", VK_LEFT},
    {"Right", VK_RIGHT},
};

struct InputState {
    uint8_t keys[256] = {};  // as the queue has handed keys out: 0x80 down, 0x01 toggled
    uint8_t async[256] = {}; // as keys were pressed (posted)
    bool configured = false;
    std::vector<ScheduledInput> schedule;
    size_t next = 0;
    bool handlersInstalled = false;
    bool delivering = false; // an entry is being delivered (no nested delivery)
    // The idle rule: the last unfiltered PeekMessageA found nothing, at this
    // presented-frame count.
    bool lastPeekEmpty = false;
    uint64_t framesAtEmptyPeek = 0;
};

InputState& In() {
    static InputState s;
    return s;
}

volatile std::sig_atomic_t g_closeRequested = 0;

// The handler only sets a flag. A second signal before the first was seen
// means the message loop is not running: the default action then ends the
// process, so that a stuck program can still be interrupted.
void OnSignal(int sig) {
    if (g_closeRequested) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    g_closeRequested = 1;
}

void InstallHandlers() {
    InputState& s = In();
    if (s.handlersInstalled)
        return;
    s.handlersInstalled = true;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed standard error (the program's output piped into a reader that
    // has stopped) is a failed write, never the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Interrupts blocked by whatever started the program are let through, so
    // that one sent before the handlers existed is taken now as a close
    // request.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &interrupts, nullptr);
}

std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (out.size() >= 60) {
            out += "...";
            break;
        }
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return out;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool SameNoCase(const std::string& a, const char* b) {
    return SameTextNoCase(a.c_str(), b);
}

bool KeyFromName(const std::string& name, WORD& vk) {
    if (name.size() == 1) {
        unsigned char c = static_cast<unsigned char>(name[0]);
        if (std::isalpha(c)) {
            vk = static_cast<WORD>(std::toupper(c));
            return true;
        }
        if (std::isdigit(c)) {
            vk = c;
            return true;
        }
        return false;
    }
    for (const KeyName& k : kKeyNames)
        if (SameNoCase(name, k.name)) {
            vk = k.vk;
            return true;
        }
    return false;
}

// Scan code (bits 16-23 of a key message's lParam) and the extended-key flag.
uint32_t ScanCode(WORD vk, bool& extended) {
    static const char* const kRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    static const uint32_t kRowStart[] = {0x10, 0x1E, 0x2C};
    extended = false;
    if (vk >= 'A' && vk <= 'Z') {
        for (int r = 0; r < 3; ++r)
            if (const char* p = std::strchr(kRows[r], static_cast<char>(vk)))
                return kRowStart[r] + static_cast<uint32_t>(p - kRows[r]);
    }
    if (vk >= '1' && vk <= '9')
        return 0x02 + (vk - '1');
    if (vk >= VK_F1 && vk <= VK_F10)
        return 0x3B + (vk - VK_F1);
    switch (vk) {
    case '0':
        return 0x0B;
    case VK_F11:
        return 0x57;
    case VK_F12:
        return 0x58;
    case VK_ESCAPE:
        return 0x01;
    case VK_BACK:
        return 0x0E;
    case VK_TAB:
        return 0x0F;
    case VK_RETURN:
        return 0x1C;
    case VK_CONTROL:
        return 0x1D;
    case VK_SHIFT:
        return 0x2A;
    case VK_MENU:
        return 0x38;
    case VK_SPACE:
        return 0x39;
    default:
        break;
    }
    extended = true;
    switch (vk) {
    case VK_HOME:
        return 0x47;
    case VK_UP:
        return 0x48;
    case VK_PRIOR:
        return 0x49;
    case VK_LEFT:
        return 0x4B;
    case VK_RIGHT:
        return 0x4D;
    case VK_END:
        return 0x4F;
    case VK_DOWN:
        return 0x50;
    case VK_NEXT:
        return 0x51;
    case VK_INSERT:
        return 0x52;
    case VK_DELETE:
        return 0x53;
    default:
        extended = false;
        return 0;
    }
}

LPARAM KeyLParam(WORD vk, bool up, bool altDown, bool repeat) {
    bool extended = false;
    uint32_t bits = 1u | (ScanCode(vk, extended) << 16);
    if (extended)
        bits |= 1u << 24;
    if (altDown)
        bits |= 1u << 29;
    if (up)
        bits |= (1u << 30) | (1u << 31);
    else if (repeat)
        bits |= 1u << 30;
    return static_cast<LPARAM>(bits);
}

// Posts one transition of `vk` given which modifiers are down at that moment.
bool PostKey(HWND target, WORD vk, bool up, bool altDown, bool ctrlDown, bool repeat = false) {
    bool sys = (altDown && !ctrlDown) || (vk == VK_F10 && !ctrlDown);
    UINT message = up ? (sys ? WM_SYSKEYUP : WM_KEYUP) : (sys ? WM_SYSKEYDOWN : WM_KEYDOWN);
    InputState& s = In();
    if (up)
        s.async[vk & 0xFF] &= static_cast<uint8_t>(~0x80);
    else
        s.async[vk & 0xFF] |= 0x80;
    return Post(target, message, vk, KeyLParam(vk, up, altDown, repeat), true, false);
}

// Reads VELDRANE_INPUT once. A malformed list stops the program: the user
// asked for something that would otherwise silently not happen.
void Configure() {
    InputState& s = In();
    if (s.configured)
        return;
    s.configured = true;
    s.schedule.clear();
    s.next = 0;
    std::string error;
    if (!ParseInputSchedule(std::getenv("VELDRANE_INPUT"), s.schedule, error)) {
        std::fprintf(stderr, "veldrane: %s\n", error.c_str());
        std::fflush(stderr);
        std::exit(2);
    }
}

// Does what one entry says. A user action that cannot be done (a greyed menu
// item, a minimised window's border) does nothing, with a line saying why.
void Deliver(const ScheduledInput& e) {
    using Kind = ScheduledInput::Kind;
    std::fprintf(stderr, "VELDRANE_INPUT: frame %llu: %s\n",
                 static_cast<unsigned long long>(machine::PresentedFrames()), e.text.c_str());
    HWND main = MainWindow();
    std::string why;
    bool done = true;
    if (main == nullptr && e.kind != Kind::Desktop) {
        why = "there is no window";
        done = false;
    } else {
        switch (e.kind) {
        case Kind::Key:
            // Delivered only to an empty queue, so the press always fits.
            done = PressKey(e.vk, e.alt, e.ctrl, e.shift);
            if (!done)
                why = "the message queue is full";
            break;
        case Kind::Menu:
            done = ChooseMenuItem(main, static_cast<UINT>(e.a), why);
            break;
        case Kind::Resize:
            done = DragBorder(main, e.a, e.b, why);
            break;
        case Kind::Move:
            done = DragCaption(main, e.a, e.b, why);
            break;
        case Kind::Minimize:
            done = ClickFrameButton(main, SC_MINIMIZE, why);
            break;
        case Kind::Restore:
            done = ClickFrameButton(main, SC_RESTORE, why);
            break;
        case Kind::Close:
            done = ClickFrameButton(main, SC_CLOSE, why);
            break;
        case Kind::Activate:
            done = ActivateApplication(main, why);
            break;
        case Kind::Deactivate:
            DeactivateApplication();
            break;
        case Kind::Desktop:
            done = ChangeDesktopMode(static_cast<uint32_t>(e.a), static_cast<uint32_t>(e.b),
                                     static_cast<uint32_t>(e.c), why);
            break;
        case Kind::PrintMenu: {
            std::string text = DescribeMenuBar(main);
            std::fputs(text.c_str(), stderr);
            std::fflush(stderr);
            break;
        }
        }
    }
    if (!done) {
        std::fprintf(stderr, "VELDRANE_INPUT: %s does nothing: %s\n", e.text.c_str(), why.c_str());
        std::fflush(stderr);
    }
}

void SetKey(int vk, bool down) {
    uint8_t& k = In().keys[vk & 0xFF];
    if (down && !(k & 0x80))
        k ^= 0x01;
    if (down)
        k |= 0x80;
    else
        k &= static_cast<uint8_t>(~0x80);
}

} // namespace

void ApplyKeyMessage(UINT message, WPARAM wParam) {
    bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    int vk = static_cast<int>(wParam & 0xFF);
    SetKey(vk, down);
    // The generic modifier keys and their left-hand keys go together.
    switch (vk) {
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
        SetKey(VK_MENU, down);
        SetKey(vk == VK_RMENU ? VK_RMENU : VK_LMENU, down);
        break;
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
        SetKey(VK_CONTROL, down);
        SetKey(vk == VK_RCONTROL ? VK_RCONTROL : VK_LCONTROL, down);
        break;
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
        SetKey(VK_SHIFT, down);
        SetKey(vk == VK_RSHIFT ? VK_RSHIFT : VK_LSHIFT, down);
        break;
    default:
        break;
    }
}

bool KeyIsDown(int vk) {
    return (In().keys[vk & 0xFF] & 0x80) != 0;
}

int CharacterForKey(int vk, bool shift, bool ctrl) {
    if (vk >= 'A' && vk <= 'Z') {
        if (ctrl)
            return vk - 'A' + 1;
        return shift ? vk : vk + ('a' - 'A');
    }
    if (vk >= '0' && vk <= '9') {
        if (ctrl)
            return 0;
        return shift ? ")!@#$%^&*("[vk - '0'] : vk;
    }
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        return '0' + (vk - VK_NUMPAD0);
    switch (vk) {
    case VK_SPACE:
        return ' ';
    case VK_RETURN:
        return ctrl ? '\n' : '\r';
    case VK_TAB:
        return ctrl ? 0 : '\t';
    case VK_ESCAPE:
        return 0x1B;
    case VK_BACK:
        return ctrl ? 0x7F : 0x08;
    default:
        return 0;
    }
}

void DeliverDueInput(uint64_t presentedFrames, bool idle) {
    Configure();
    InputState& s = In();
    if (s.delivering)
        return;
    s.delivering = true;
    // Entries whose frame has come, in order, each once the messages posted
    // before it have been taken; while idle, the next one at once.
    while (s.next < s.schedule.size() && QueueEmpty()) {
        const ScheduledInput& e = s.schedule[s.next];
        bool due = e.frame <= presentedFrames;
        if (!due && !idle)
            break;
        if (!due)
            idle = false; // one entry per idle turn
        ++s.next;
        Deliver(e);
    }
    s.delivering = false;
}

void PollInput() {
    InstallHandlers();
    if (g_closeRequested) {
        g_closeRequested = 0;
        HWND main = MainWindow();
        if (main)
            Post(main, WM_SYSCOMMAND, SC_CLOSE, 0, false, false);
        else
            PostQuitMessage(0);
    }
    InputState& s = In();
    uint64_t frames = machine::PresentedFrames();
    bool idle = s.lastPeekEmpty && frames == s.framesAtEmptyPeek;
    s.lastPeekEmpty = false;
    DeliverDueInput(frames, idle);
}

void NotePeekResult(bool found) {
    InputState& s = In();
    s.lastPeekEmpty = !found;
    s.framesAtEmptyPeek = machine::PresentedFrames();
}

void ResetInput() {
    InputState& s = In();
    std::memset(s.keys, 0, sizeof(s.keys));
    std::memset(s.async, 0, sizeof(s.async));
    s.configured = false;
    s.schedule.clear();
    s.next = 0;
    s.delivering = false;
    s.lastPeekEmpty = false;
    s.framesAtEmptyPeek = 0;
    g_closeRequested = 0;
}

} // namespace win32::detail

using namespace win32;
using namespace win32::detail;

namespace {

// A whole decimal number, optionally signed, within [lo, hi].
bool ParseNumber(const std::string& text, int64_t lo, int64_t hi, int32_t& out) {
    std::string t = Trim(text);
    size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    if (t.size() == i || t.size() - i > 9)
        return false;
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9')
            return false;
    int64_t v = std::strtoll(t.c_str(), nullptr, 10);
    if (v < lo || v > hi)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Splits "<a>x<b>" or "<a>x<b>x<c>" (x or X) into exactly `count` parts.
bool SplitDimensions(const std::string& text, size_t count, std::vector<std::string>& parts) {
    parts.clear();
    size_t p = 0;
    while (true) {
        size_t x = text.find_first_of("xX", p);
        parts.push_back(text.substr(p, x == std::string::npos ? std::string::npos : x - p));
        if (x == std::string::npos)
            break;
        p = x + 1;
    }
    return parts.size() == count;
}

// Parses the entry part of an item (after "<frame>:"). Returns a reason on failure.
const char* ParseEntry(const std::string& entryText, ScheduledInput& e) {
    using Kind = ScheduledInput::Kind;
    size_t colon = entryText.find(':');
    std::string name = Trim(entryText.substr(0, colon));
    std::string value = colon == std::string::npos ? "" : Trim(entryText.substr(colon + 1));
    bool hasValue = colon != std::string::npos;
    struct Plain {
        const char* name;
        Kind kind;
    };
    static const Plain kPlain[] = {
        {"Minimize", Kind::Minimize}, {"Restore", Kind::Restore}, {"Deactivate", Kind::Deactivate},
        {"Activate", Kind::Activate}, {"Close", Kind::Close},     {"PrintMenu", Kind::PrintMenu}};
    for (const Plain& p : kPlain)
        if (SameNoCase(name, p.name)) {
            if (hasValue)
                return "this entry takes no value";
            e.kind = p.kind;
            return nullptr;
        }
    std::vector<std::string> parts;
    if (SameNoCase(name, "Menu")) {
        e.kind = Kind::Menu;
        if (!ParseNumber(value, 0, 65535, e.a))
            return "the menu item is not an identifier 0..65535 (Menu:<id>)";
        return nullptr;
    }
    if (SameNoCase(name, "Resize")) {
        e.kind = Kind::Resize;
        if (!SplitDimensions(value, 2, parts) || !ParseNumber(parts[0], 0, 100000, e.a) ||
            !ParseNumber(parts[1], 0, 100000, e.b))
            return "the size is not <width>x<height> of 0..100000 each (Resize:<w>x<h>)";
        return nullptr;
    }
    if (SameNoCase(name, "Move")) {
        e.kind = Kind::Move;
        size_t comma = value.find(',');
        if (comma == std::string::npos ||
            !ParseNumber(value.substr(0, comma), -100000, 100000, e.a) ||
            !ParseNumber(value.substr(comma + 1), -100000, 100000, e.b))
            return "the position is not <x>,<y> of -100000..100000 each (Move:<x>,<y>)";
        return nullptr;
    }
    if (SameNoCase(name, "Desktop")) {
        e.kind = Kind::Desktop;
        if (!SplitDimensions(value, 3, parts) || !ParseNumber(parts[0], 1, 16384, e.a) ||
            !ParseNumber(parts[1], 1, 16384, e.b) || !ParseNumber(parts[2], 1, 32, e.c) ||
            (e.c != 8 && e.c != 16 && e.c != 24 && e.c != 32))
            return "the mode is not <width>x<height>x<bpp> with sizes 1..16384 and a depth of 8, "
                   "16, 24 or 32 (Desktop:<w>x<h>x<bpp>)";
        return nullptr;
    }
    // A key, with its modifiers.
    e.kind = Kind::Key;
    std::vector<std::string> keyParts;
    size_t p = 0;
    while (true) {
        size_t plus = entryText.find('+', p);
        keyParts.push_back(
            Trim(entryText.substr(p, plus == std::string::npos ? std::string::npos : plus - p)));
        if (plus == std::string::npos)
            break;
        p = plus + 1;
    }
    for (size_t i = 0; i + 1 < keyParts.size(); ++i) {
        if (SameNoCase(keyParts[i], "Alt"))
            e.alt = true;
        else if (SameNoCase(keyParts[i], "Ctrl") || SameNoCase(keyParts[i], "Control"))
            e.ctrl = true;
        else if (SameNoCase(keyParts[i], "Shift"))
            e.shift = true;
        else
            return "unknown modifier (Alt, Ctrl, Shift)";
    }
    if (keyParts.back().empty())
        return "nothing to do";
    if (!KeyFromName(keyParts.back(), e.vk))
        return "unknown key or entry";
    return nullptr;
}

bool AllDigits(const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(),
                                     [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

} // namespace

bool win32::ParseInputSchedule(const char* text, std::vector<ScheduledInput>& out,
                               std::string& error) {
    out.clear();
    error.clear();
    if (text == nullptr || Trim(text).empty())
        return true;
    // Items are separated by commas; the comma inside "Move:<x>,<y>" belongs
    // to its item (a piece without a frame that follows a Move joins it).
    std::vector<std::string> pieces;
    std::string all(text);
    size_t start = 0;
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        pieces.push_back(
            all.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        start = comma == std::string::npos ? all.size() + 1 : comma + 1;
    }
    std::vector<std::string> items;
    for (const std::string& piece : pieces) {
        if (!items.empty() && AllDigits(Trim(piece))) {
            std::string prev = items.back();
            size_t colon = prev.find(':');
            std::string entry = colon == std::string::npos ? "" : Trim(prev.substr(colon + 1));
            if (entry.size() >= 5 && SameNoCase(entry.substr(0, 5), "Move:") &&
                entry.find(',') == std::string::npos) {
                items.back() += "," + piece;
                continue;
            }
        }
        items.push_back(piece);
    }
    for (const std::string& raw : items) {
        std::string item = Trim(raw);
        auto fail = [&](const char* reason) {
            error = "VELDRANE_INPUT: bad item \"" + Printable(item) + "\": " + reason +
                    " (expected <frame>:<entry>, e.g. 10:F2, 20:Alt+Enter, 30:Menu:49809 or "
                    "40:Resize:800x600)";
            out.clear();
            return false;
        };
        if (item.empty())
            return fail("empty item");
        size_t colon = item.find(':');
        if (colon == std::string::npos)
            return fail("no ':' between frame and entry");
        std::string frameText = Trim(item.substr(0, colon));
        if (frameText.empty() || frameText.size() > 12 ||
            !std::all_of(frameText.begin(), frameText.end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            return fail("the frame is not a number of at most 12 digits");
        ScheduledInput e;
        e.frame = std::strtoull(frameText.c_str(), nullptr, 10);
        e.text = Printable(Trim(item.substr(colon + 1)));
        if (const char* reason = ParseEntry(Trim(item.substr(colon + 1)), e))
            return fail(reason);
        out.push_back(e);
    }
    std::stable_sort(out.begin(), out.end(), [](const ScheduledInput& a, const ScheduledInput& b) {
        return a.frame < b.frame;
    });
    return true;
}

bool win32::CheckInputSetting(std::string& error) {
    std::vector<ScheduledInput> entries;
    return ParseInputSchedule(std::getenv("VELDRANE_INPUT"), entries, error);
}

bool win32::PressKey(WORD vk, bool alt, bool ctrl, bool shift) {
    HWND target = MainWindow();
    if (!target)
        return false;
    // A press goes in whole or not at all: half of one would leave a
    // modifier down.
    if (!QueueHasRoom(2 + 2 * (static_cast<size_t>(alt) + ctrl + shift))) {
        SetError(1816); // ERROR_NOT_ENOUGH_QUOTA
        return false;
    }
    bool ok = true;
    if (ctrl)
        ok &= PostKey(target, VK_CONTROL, false, false, false);
    if (shift)
        ok &= PostKey(target, VK_SHIFT, false, false, ctrl);
    if (alt)
        ok &= PostKey(target, VK_MENU, false, true, ctrl);
    ok &= PostKey(target, vk, false, alt, ctrl);
    ok &= PostKey(target, vk, true, alt, ctrl);
    if (alt)
        ok &= PostKey(target, VK_MENU, true, false, ctrl);
    if (shift)
        ok &= PostKey(target, VK_SHIFT, true, false, ctrl);
    if (ctrl)
        ok &= PostKey(target, VK_CONTROL, true, false, false);
    return ok;
}

bool win32::PostDesktopKey(HWND window, WORD vk, bool up) {
    if (!FindWindow(window) || vk == 0 || vk > 0xFF)
        return false;
    const InputState& s = In();
    bool repeat = !up && (s.async[vk] & 0x80) != 0;
    // Alt's own press already counts as Alt held; its release no longer does.
    bool altDown = vk == VK_MENU ? !up : (s.async[VK_MENU] & 0x80) != 0;
    bool ctrlDown = vk == VK_CONTROL ? !up : (s.async[VK_CONTROL] & 0x80) != 0;
    return PostKey(window, vk, up, altDown, ctrlDown, repeat);
}

void win32::ReleaseDesktopKeys(HWND window) {
    if (!FindWindow(window))
        return;
    for (int vk = 1; vk < 256; ++vk)
        if (In().async[vk] & 0x80)
            PostDesktopKey(window, static_cast<WORD>(vk), true);
}

void win32::RequestClose() {
    g_closeRequested = 1;
}

void win32::InstallSignalHandlers() {
    InstallHandlers();
}

SHORT GetKeyState(int virtKey) {
    uint8_t k = In().keys[virtKey & 0xFF];
    return static_cast<SHORT>(((k & 0x80) ? 0xFF80 : 0) | (k & 0x01));
}

SHORT GetAsyncKeyState(int virtKey) {
    return static_cast<SHORT>((In().async[virtKey & 0xFF] & 0x80) ? 0x8000 : 0);
}
