// Tests of the platform's Win32 core, driven headless on a small described machine.
#include "platform/backend/backend.h"
#include "platform/backend/headless.h"
#include "platform/machine/machine.h"
#include "platform/win32/control.h"
#include "platform/win32/gdi_font.h"
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// Heap allocations are counted while g_countAllocations is set (alloc_counter.cpp),
// so a test can show that the loop's per-frame path allocates nothing.
extern std::atomic<bool> g_countAllocations;
// The replaced operator new adds to this only while g_countAllocations is true and never clears
// it, so a test has to zero it before it starts to measure.
extern std::atomic<long> g_allocations;

namespace {

// One call of the window procedure with its raw arguments. Sent and dispatched messages look the
// same here. The tests unpack lParam later as packed numbers; a pointer carried in it is good only
// during the call itself.
struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Holds the calls of RecordingProc in order, for all windows of the test class together. Tests
// clear it just before the step they check, so that creation messages do not count. Its growth
// allocates, which the allocation test has to prevent.
std::vector<Seen> g_seen;
// The answer to WM_CREATE. Anything a test needs here must be set before Create(), because the
// message is sent from within CreateWindowExA.
LRESULT g_createResult = 0;
// When false, WM_DESTROY is still recorded and passed on, but no WM_QUIT is posted from here.
bool g_quitOnDestroy = true;

// Records first and acts afterwards, so a message sent from within DefWindowProcA stands after the
// one that caused it. WM_CREATE returns the chosen result without reaching the default handling;
// WM_DESTROY posts the quit message and then still goes on to it.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    g_seen.push_back(Seen{hwnd, message, wParam, lParam});
    if (message == WM_CREATE)
        return g_createResult;
    if (message == WM_DESTROY && g_quitOnDestroy)
        PostQuitMessage(0);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

std::vector<UINT> Messages() {
    std::vector<UINT> out;
    for (const Seen& s : g_seen)
        out.push_back(s.message);
    return out;
}

// Copies the matching records in the order they came. Callers take the first with at(0), which
// throws when the message never arrived, so the test fails there instead of reading past the end.
std::vector<Seen> Only(UINT message) {
    std::vector<Seen> out;
    for (const Seen& s : g_seen)
        if (s.message == message)
            out.push_back(s);
    return out;
}

// A fixed desktop gives the screen metrics and the cursor clipping known numbers to compare with,
// whatever screen the host has. The description takes effect only once it is given to
// machine::Set.
machine::Machine SmallMachine() {
    machine::Machine m;
    m.desktopWidth = 1024;
    m.desktopHeight = 768;
    m.desktopDepth = 32;
    return m;
}

// WS_VISIBLE is not among these bits, so a window made with this style stays hidden until it is
// shown; tests that need an active window add the bit themselves.
const DWORD kShellStyle =
    0x80CE0000; // WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX

// Cleared before and after each test of the fixture, so that neither the caller's environment nor
// a previous test decides a result. A further variable set by a test belongs in this list.
const char* const kVariables[] = {"VELDRANE_CLOCK", "VELDRANE_INPUT", "VELDRANE_MSGBOX",
                                  "VELDRANE_LOG", "VELDRANE_BACKEND"};

// Gives each test a fresh platform state, a described machine, default switches for RecordingProc
// and a registered window class. Tests that change the environment call Reread() before they
// create their window.
class Win32Test : public ::testing::Test {
  protected:
    // The order matters: the variables are settled and the machine is described before the state
    // is reset, and the class is registered last, so that the reset cannot take it away.
    // VELDRANE_BACKEND is itself in the cleared list and therefore is set after the loop.
    void SetUp() override {
        for (const char* v : kVariables)
            unsetenv(v);
        // Never a window on the desktop of whoever runs the tests.
        setenv("VELDRANE_BACKEND", "headless", 1);
        machine::Set(SmallMachine());
        win32::ResetState();
        backend::Reset();
        g_seen.clear();
        g_createResult = 0;
        g_quitOnDestroy = true;
        RegisterTestClass();
    }
    // An ASSERT in a helper leaves only the helper, so the test body would go on after a failed
    // registration. The failure is still recorded, and the tests' own checks of the window handle
    // stop them.
    static void RegisterTestClass() {
        WNDCLASSA wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = RecordingProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "TestClass";
        ASSERT_NE(RegisterClassA(&wc), 0);
    }
    // The variables go first, so that nothing read again during or after the reset can pick up
    // this test's settings.
    void TearDown() override {
        for (const char* v : kVariables)
            unsetenv(v);
        win32::ResetState();
    }
    // Re-reads the environment after setenv.
    void Reread() {
        // The machine description and the backend stay as they are. The class has to be registered
        // again because the reset starts the window state afresh; without it Create() would find
        // no "TestClass".
        win32::ResetState();
        RegisterTestClass();
    }

    // The default outer size of 648 x 526 leaves a client area of 640 x 499: 4 pixels of sizing
    // frame on each side, and 19 of caption at the top. Returns null when creation fails, so
    // callers check it where failure matters.
    HWND Create(DWORD style = kShellStyle, int x = 100, int y = 50, int w = 648, int h = 526,
                HMENU menu = nullptr) {
        return CreateWindowExA(0, "TestClass", "Title", style, x, y, w, h, nullptr, menu,
                               GetModuleHandleA(nullptr), nullptr);
    }

    // Runs the loop the way the shell does for one turn: drain, dispatching.
    // Returns true once WM_QUIT was seen (its wParam in *code).
    bool Drain(HWND window, HACCEL accel = nullptr, WPARAM* code = nullptr) {
        // WM_QUIT ends the turn at once, and *code is written only then, so a caller's preset
        // value shows whether it came. An empty queue returns false without waiting.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                if (code)
                    *code = msg.wParam;
                return true;
            }
            // A key matched by the accelerator table must not be translated or dispatched as well,
            // or the window would get the key besides its command. TranslateMessage comes before
            // the dispatch and posts WM_CHAR, which a later pass of this same loop picks up.
            if (!accel || !TranslateAcceleratorA(window, accel, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        return false;
    }
};

// ---------------------------------------------------------------------------
// Windows.

TEST_F(Win32Test, CreationSendsItsMessagesInOrder) {
    HWND w = Create();
    ASSERT_NE(w, nullptr);
    // The lists are compared whole, so an additional message fails the test as surely as a missing
    // one. A hidden window in particular gets no WM_SHOWWINDOW and no activation.
    std::vector<UINT> expected = {WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE,
                                  WM_CREATE,        WM_SIZE,     WM_MOVE};
    EXPECT_EQ(Messages(), expected);
    // Client = outer minus sizing frame (4 each side), caption (19); no menu yet.
    Seen size = Only(WM_SIZE).at(0);
    EXPECT_EQ(size.wParam, static_cast<WPARAM>(SIZE_RESTORED));
    EXPECT_EQ(LOWORD(size.lParam), 640);
    EXPECT_EQ(HIWORD(size.lParam), 526 - 8 - 19);
    Seen move = Only(WM_MOVE).at(0);
    // WM_MOVE gives the corner of the client area, not of the window: 100 + 4 = 104 across and 50
    // + 4 + 19 = 73 down.
    EXPECT_EQ(LOWORD(move.lParam), 104);
    EXPECT_EQ(HIWORD(move.lParam), 50 + 4 + 19);
    char text[16];
    EXPECT_EQ(GetWindowTextA(w, text, sizeof(text)), 5);
    EXPECT_STREQ(text, "Title");
    EXPECT_FALSE(IsWindowVisible(w));
    // The window counts as the main window although it was never shown.
    EXPECT_EQ(win32::MainWindow(), w);
}

TEST_F(Win32Test, VisibleCreationShowsAndActivates) {
    HWND w = Create(kShellStyle | WS_VISIBLE);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindowVisible(w));
    std::vector<UINT> m = Messages();
    // Gives the index of the first occurrence. The checks compare only the order of these
    // messages, so others may come in between.
    auto at = [&](UINT msg) { return std::find(m.begin(), m.end(), msg) - m.begin(); };
    EXPECT_LT(at(WM_MOVE), at(WM_SHOWWINDOW));
    EXPECT_LT(at(WM_SHOWWINDOW), at(WM_ACTIVATEAPP));
    EXPECT_LT(at(WM_ACTIVATEAPP), at(WM_ACTIVATE));
    EXPECT_EQ(Only(WM_ACTIVATEAPP).at(0).wParam, static_cast<WPARAM>(TRUE));
    EXPECT_EQ(GetActiveWindow(), w);
}

TEST_F(Win32Test, CreateFailingInWmCreateDestroysTheWindow) {
    // -1 is the answer to WM_CREATE that refuses the window. The half-made window must still get
    // its WM_DESTROY and WM_NCDESTROY, once each, so that a procedure can release what it set up,
    // and it must not remain the main window.
    g_createResult = -1;
    HWND w = Create();
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(Only(WM_DESTROY).size(), 1u);
    EXPECT_EQ(Only(WM_NCDESTROY).size(), 1u);
    EXPECT_EQ(win32::MainWindow(), nullptr);
    EXPECT_EQ(
        CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
        nullptr);
}

TEST_F(Win32Test, DestroyWindowSendsDestroyAndTheHandleGoesStale) {
    HWND w = Create();
    // The timer and the posted message give the window something pending when it is destroyed.
    SetTimer(w, 5, 100, nullptr);
    PostMessageA(w, WM_USER, 0, 0);
    g_seen.clear();
    EXPECT_TRUE(DestroyWindow(w));
    std::vector<UINT> m = Messages();
    // Guards the next line: with fewer than two messages, m.size() - 2 would wrap round to a huge
    // unsigned index. The two are looked for at the end, since other messages may come before
    // them.
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m[m.size() - 2], static_cast<UINT>(WM_DESTROY));
    EXPECT_EQ(m.back(), static_cast<UINT>(WM_NCDESTROY));
    EXPECT_FALSE(IsWindow(w));
    RECT r;
    // From here the handle is stale. Each call has to recognise that and report failure;
    // SendMessageA has no failure code and gives 0.
    EXPECT_FALSE(GetWindowRect(w, &r));
    EXPECT_FALSE(DestroyWindow(w));
    EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 0);
    EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
    // Its posted message went with it; the quit message posted by WM_DESTROY stays.
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Win32Test, SetWindowPosSendsSizeAndMoveWhenTheyChange) {
    HWND w = Create();
    // The rows share one window, and each starts from where the previous one left it. "move", for
    // example, repeats the 808 x 626 of "resize", so only the position changes and only WM_MOVE is
    // due. Reordering the rows changes what they should expect.
    struct Case {
        const char* name;
        int x, y, cx, cy;
        UINT flags;
        bool size, move;
    } cases[] = {
        {"resize", 100, 50, 808, 626, SWP_NOZORDER, true, false},
        {"move", 10, 20, 808, 626, SWP_NOZORDER, false, true},
        {"both", 0, 0, 408, 326, SWP_NOZORDER, true, true},
        {"nothing changes", 0, 0, 408, 326, SWP_NOZORDER, false, false},
        {"NOMOVE and NOSIZE ignore the numbers", 5, 5, 9, 9, SWP_NOMOVE | SWP_NOSIZE, false, false},
        {"NOMOVE keeps the place", 77, 77, 508, 426, SWP_NOMOVE, true, false},
    };
    for (const Case& c : cases) {
        g_seen.clear();
        EXPECT_TRUE(SetWindowPos(w, nullptr, c.x, c.y, c.cx, c.cy, c.flags)) << c.name;
        EXPECT_EQ(Only(WM_SIZE).size(), c.size ? 1u : 0u) << c.name;
        EXPECT_EQ(Only(WM_MOVE).size(), c.move ? 1u : 0u) << c.name;
    }
    // The last row moved nothing and set 508 x 426, so the corner is still (0, 0) and the client
    // area is 508 - 8 = 500 by 426 - 8 - 19 = 399. g_seen was cleared at the start of that row, so
    // the WM_SIZE read below belongs to it.
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right - r.left, 508);
    RECT c;
    GetClientRect(w, &c);
    EXPECT_EQ(c.right, 500);
    EXPECT_EQ(c.bottom, 426 - 8 - 19);
    Seen size = Only(WM_SIZE).at(0);
    EXPECT_EQ(LOWORD(size.lParam), 500);
    // SWP_SHOWWINDOW shows and activates.
    EXPECT_TRUE(SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW));
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(GetActiveWindow(), w);
}

TEST_F(Win32Test, AdjustWindowRectAgreesWithTheClientArea) {
    struct Case {
        DWORD style;
        bool menu;
        int left, top, right, bottom; // frame added on each side
    } cases[] = {
        {kShellStyle, true, 4, 4 + 19 + 19, 4, 4},
        {kShellStyle, false, 4, 4 + 19, 4, 4},
        {WS_OVERLAPPEDWINDOW, false, 4, 23, 4, 4},
        {WS_POPUP | WS_CAPTION | WS_SYSMENU, false, 3, 3 + 19, 3, 3},
        {WS_POPUP | WS_BORDER, false, 1, 1, 1, 1},
        {WS_POPUP, false, 0, 0, 0, 0},
    };
    // The figures in the table are built from these metrics. The first row's top, for instance, is
    // the sizing frame 4, the caption 19 and the menu 19, together 42.
    EXPECT_EQ(GetSystemMetrics(SM_CXFRAME), 4);
    EXPECT_EQ(GetSystemMetrics(SM_CXDLGFRAME), 3);
    EXPECT_EQ(GetSystemMetrics(SM_CXBORDER), 1);
    EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 19);
    EXPECT_EQ(GetSystemMetrics(SM_CYMENU), 19);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    for (const Case& c : cases) {
        // The wanted client area is 640 x 480 at (192, 144). With a sizing frame, a caption and a
        // menu it grows to left 188, top 102, right 836 and bottom 628.
        RECT r{192, 144, 192 + 640, 144 + 480};
        ASSERT_TRUE(AdjustWindowRect(&r, c.style, c.menu));
        EXPECT_EQ(r.left, 192 - c.left);
        EXPECT_EQ(r.top, 144 - c.top);
        EXPECT_EQ(r.right, 832 + c.right);
        EXPECT_EQ(r.bottom, 624 + c.bottom);
        // AdjustWindowRect knows of the menu only by a flag, so a real menu is attached exactly
        // when the flag was set. The window created from the adjusted rectangle must then give
        // back the client area that was asked for, in size and in place.
        HMENU menu = c.menu ? CreateMenu() : nullptr;
        if (menu)
            AppendMenuA(menu, MF_STRING, 1, "&File");
        HWND w = Create(c.style, r.left, r.top, r.right - r.left, r.bottom - r.top, menu);
        ASSERT_NE(w, nullptr);
        RECT client;
        GetClientRect(w, &client);
        EXPECT_EQ(client.right, 640) << std::hex << c.style;
        EXPECT_EQ(client.bottom, 480) << std::hex << c.style;
        POINT origin{0, 0};
        ClientToScreen(w, &origin);
        EXPECT_EQ(origin.x, 192);
        EXPECT_EQ(origin.y, 144);
        DestroyWindow(w);
        // In the rows without a menu the handle is null, which must not be taken for a menu
        // either.
        EXPECT_FALSE(IsMenu(menu)); // a window's menu goes with it
    }
}

TEST_F(Win32Test, StyleMenuAndClassLongsChangeTheFrame) {
    // The outer height 507 is 480 + 8 + 19, which makes the client area a round 640 x 480 before
    // the frame changes.
    HWND w = Create(kShellStyle, 0, 0, 648, 507);
    RECT c;
    GetClientRect(w, &c);
    EXPECT_EQ(c.right, 640);
    EXPECT_EQ(c.bottom, 480);
    // Without the sizing frame the thinner fixed frame remains.
    EXPECT_EQ(
        static_cast<DWORD>(SetWindowLongA(
            w, GWL_STYLE, static_cast<LONG>(kShellStyle & ~static_cast<DWORD>(WS_THICKFRAME)))),
        kShellStyle);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE)), kShellStyle & ~WS_THICKFRAME);
    // The outer size stays 648 x 507 while the frame goes from 4 to 3 pixels a side: 648 - 6 = 642
    // wide and 507 - 6 - 19 = 482 high.
    GetClientRect(w, &c);
    EXPECT_EQ(c.right, 642);
    EXPECT_EQ(c.bottom, 482);
    // Setting a menu takes a row from the client area and reports it.
    g_seen.clear();
    HMENU bar = CreateMenu();
    AppendMenuA(bar, MF_STRING, 1, "&File");
    EXPECT_TRUE(SetMenu(w, bar));
    EXPECT_EQ(GetMenu(w), bar);
    // Setting the menu changes the client area though not the window, so one WM_SIZE is due, with
    // the height 482 - 19 = 463.
    ASSERT_EQ(Only(WM_SIZE).size(), 1u);
    EXPECT_EQ(HIWORD(Only(WM_SIZE)[0].lParam), 482 - 19);
    // An icon handle survives the LONG-sized class long.
    HICON icon = reinterpret_cast<HICON>(LoadCursorA(nullptr, IDC_ARROW));
    ASSERT_NE(icon, nullptr);
    // The handle passes through a LONG and comes back widened without a sign, so only a handle
    // value that fits in those bits can compare equal afterwards.
    SetClassLongA(w, GCL_HICON, static_cast<LONG>(reinterpret_cast<LONG_PTR>(icon)));
    EXPECT_EQ(reinterpret_cast<HICON>(static_cast<uintptr_t>(GetClassLongA(w, GCL_HICON))), icon);
    // 0 may also be a legitimate previous value, so the unknown index is told apart by the last
    // error.
    EXPECT_EQ(SetClassLongA(w, 12345, 0), 0u);
    EXPECT_EQ(GetLastError(), 1413u);
}

TEST_F(Win32Test, DefWindowProcHandlesCloseMinimiseAndRestore) {
    HWND w = Create(kShellStyle | WS_VISIBLE);
    g_seen.clear();
    // The command goes through RecordingProc to DefWindowProcA, which does the work before
    // SendMessageA returns. No turn of the loop is needed between the steps of this test.
    SendMessageA(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_EQ(Only(WM_SIZE).size(), 1u);
    EXPECT_EQ(Only(WM_SIZE)[0].wParam, static_cast<WPARAM>(SIZE_MINIMIZED));
    EXPECT_TRUE(IsIconic(w));
    RECT c;
    // A minimised window reports an empty client area, so users of its size have to cope with
    // zero.
    GetClientRect(w, &c);
    EXPECT_EQ(c.right, 0);
    g_seen.clear();
    SendMessageA(w, WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_EQ(Only(WM_SIZE).size(), 1u);
    EXPECT_EQ(Only(WM_SIZE)[0].wParam, static_cast<WPARAM>(SIZE_RESTORED));
    // The size from before the minimising has to be remembered and reported again.
    EXPECT_EQ(LOWORD(Only(WM_SIZE)[0].lParam), 640);
    g_seen.clear();
    // SC_CLOSE sends WM_CLOSE, whose default handling destroys the window, so the handle is
    // already stale when this call returns.
    SendMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    std::vector<UINT> m = Messages();
    EXPECT_NE(std::find(m.begin(), m.end(), static_cast<UINT>(WM_CLOSE)), m.end());
    EXPECT_NE(std::find(m.begin(), m.end(), static_cast<UINT>(WM_DESTROY)), m.end());
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(SendMessageA(w, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
}

TEST_F(Win32Test, UpdateWindowPaintsOnlyWhatIsInvalid) {
    HWND w = Create();
    ShowWindow(w, SW_SHOWNORMAL);
    g_seen.clear();
    // UpdateWindow sends WM_PAINT straight to the procedure instead of through the queue, which is
    // why it is recorded without a loop. The second call sends nothing, so the count stays at one.
    EXPECT_TRUE(UpdateWindow(w));
    EXPECT_EQ(Only(WM_PAINT).size(), 1u);
    EXPECT_TRUE(UpdateWindow(w)); // DefWindowProcA validated it
    EXPECT_EQ(Only(WM_PAINT).size(), 1u);
    InvalidateRect(w, nullptr, FALSE);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
    // The dispatch lets the default handling validate the window. Until that happens the window
    // stays invalid, and each further peek would report WM_PAINT again.
    DispatchMessageA(&msg);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

// ---------------------------------------------------------------------------
// The queue, timers and the clock.

TEST_F(Win32Test, QueueKeepsOrderFiltersAndDeliversQuitLast) {
    // Two windows and one message without a window let the filters take messages from the middle
    // of the queue. The quit is posted second on purpose: it must still come out last.
    HWND a = Create();
    HWND b = Create();
    PostMessageA(a, WM_USER + 1, 1, 0);
    PostQuitMessage(7);
    PostMessageA(b, WM_USER + 2, 2, 0);
    PostMessageA(nullptr, WM_USER + 3, 3, 0);
    MSG msg;
    // PM_NOREMOVE looks without taking.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    // A window filter skips the others; a range filter too.
    ASSERT_TRUE(PeekMessageA(&msg, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    // The range is a single message number and no window is named, so the message that was posted
    // to no window is found. It skips WM_USER + 1, which the earlier look left in the queue.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, nullptr);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    // WM_QUIT once everything posted is gone, with its code; whatever the filter.
    ASSERT_TRUE(PeekMessageA(&msg, b, WM_USER, WM_USER, PM_NOREMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    // Without a place to write the message to, the peek reports that there is none.
    EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, PM_REMOVE));
}

int g_timerCalls = 0;
DWORD g_timerTime = 0;
// Each timer that uses this callback is set with the id 99. The last time passed in is kept, so
// that a test can compare it with the clock.
void CALLBACK CountingTimer(HWND, UINT, UINT_PTR id, DWORD time) {
    EXPECT_EQ(id, 99u);
    ++g_timerCalls;
    g_timerTime = time;
}

TEST_F(Win32Test, TimersFireThroughTheLoopOnTheSteppingClock) {
    setenv("VELDRANE_CLOCK", "step:16", 1);
    Reread();
    // The frame counts below hold only at 16 ms a frame, so the test stops here if the setting was
    // not taken.
    ASSERT_EQ(win32::ClockStepMs(), 16u);
    HWND w = Create();
    ASSERT_NE(w, nullptr);
    g_timerCalls = 0;
    ASSERT_NE(SetTimer(w, 99, 2000, CountingTimer), 0u);
    std::vector<int> firedAfter;
    // 260 turns are enough to see the second firing, which shows at turn 251 with 250 frames
    // presented. A third would need 375 frames.
    for (int frame = 1; frame <= 260; ++frame) {
        int before = g_timerCalls;
        // The messages are drained before the frame is presented, so turn n sees the clock after n
        // - 1 frames.
        Drain(w);
        if (g_timerCalls != before)
            firedAfter.push_back(frame - 1); // frames presented before this turn
        machine::OnFramePresented();
    }
    // 2000 ms at 16 ms a frame: due after frame 125, then after frame 250.
    EXPECT_EQ(firedAfter, (std::vector<int>{125, 250}));
    // The callback gets the clock's time at its firing: 250 frames of 16 ms are 4000 ms, counted
    // from a clock that stood at 0 when the timer was set.
    EXPECT_EQ(g_timerTime, 4000u);
    // A killed timer stays quiet; a timer does not jump the queue.
    ASSERT_TRUE(KillTimer(w, 99));
    EXPECT_FALSE(KillTimer(w, 99));
    // Two frames move the clock on by 32 ms, past the timer's 10 ms, so it is due before WM_USER
    // is posted. The posted message must come first all the same.
    SetTimer(w, 99, 10, CountingTimer);
    for (int i = 0; i < 2; ++i)
        machine::OnFramePresented();
    PostMessageA(w, WM_USER, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    // Only a callback given to SetTimer is called from a WM_TIMER's lParam.
    g_timerCalls = 0;
    // The message is made by hand, but its id and callback match the timer still registered on the
    // window, so the dispatch calls it once. KillTimer has to wait until afterwards for that
    // reason.
    MSG forged{w, WM_TIMER, 99, reinterpret_cast<LPARAM>(&CountingTimer), 0, {0, 0}};
    DispatchMessageA(&forged);
    EXPECT_EQ(g_timerCalls, 1);
    KillTimer(w, 99);
}

TEST_F(Win32Test, SteppingClockAdvancesOnlyOnPresentedFrames) {
    setenv("VELDRANE_CLOCK", "step:40", 1);
    Reread();
    LARGE_INTEGER f, q0, q1;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    // The counter runs at 10,000,000 ticks a second, which is 10,000 a millisecond. Two frames of
    // 40 ms therefore add 80 to the tick count and 800,000 to the counter, and both clocks stay in
    // step.
    EXPECT_EQ(f.QuadPart, 10000000);
    DWORD t0 = GetTickCount();
    QueryPerformanceCounter(&q0);
    Sleep(500); // does not sleep, does not advance
    EXPECT_EQ(GetTickCount(), t0);
    machine::OnFramePresented();
    machine::OnFramePresented();
    QueryPerformanceCounter(&q1);
    EXPECT_EQ(GetTickCount(), t0 + 80);
    EXPECT_EQ(q1.QuadPart - q0.QuadPart, 800000);
    EXPECT_EQ(machine::PresentedFrames(), 2u);

    // A step has to be a whole number from 1 to 3600000, both included, with nothing after it.
    // "real" is valid and gives 0, so a step of 0 alone does not tell real time from a refused
    // setting; the return value does.
    struct Case {
        const char* value;
        bool ok;
        uint32_t step;
    } cases[] = {
        {"step:1", true, 1},           {"real", true, 0},          {"step:3600000", true, 3600000},
        {"step:0", false, 0},          {"step:", false, 0},        {"step:-5", false, 0},
        {"step:16ms", false, 0},       {"step:3600001", false, 0}, {"fast", false, 0},
        {"step:99999999999", false, 0}};
    for (const Case& c : cases) {
        // The preset 123 shows that a refused setting writes 0 and does not leave the old value.
        // The error text is new for each row, so it is empty exactly when parsing succeeded.
        uint32_t step = 123;
        std::string error;
        EXPECT_EQ(win32::ParseClockSetting(c.value, step, error), c.ok) << c.value;
        EXPECT_EQ(step, c.step) << c.value;
        EXPECT_EQ(error.empty(), c.ok) << c.value;
    }
    // A malformed setting is refused aloud and real time is used.
    setenv("VELDRANE_CLOCK", "step:abc", 1);
    Reread();
    ::testing::internal::CaptureStderr();
    // The setting is read and complained about here, on the first use after the reset, which is
    // why the capture starts just before this call.
    EXPECT_EQ(win32::ClockStepMs(), 0u);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("VELDRANE_CLOCK=step:abc"), std::string::npos) << err;
    EXPECT_NE(err.find("using real time"), std::string::npos);
}

// Takes the way through SetTimer and the dispatch without recording or allocating anything, so
// that whatever is counted comes from the platform.
void CALLBACK QuietTimer(HWND, UINT, UINT_PTR, DWORD) {}

TEST_F(Win32Test, TheLoopsPerFramePathAllocatesNothing) {
    setenv("VELDRANE_CLOCK", "step:16", 1);
    setenv("VELDRANE_INPUT", "30:Escape,60:Alt+Enter,90:F2", 1);
    Reread();
    HWND w = Create(kShellStyle | WS_VISIBLE);
    // Only Alt+Enter and Escape are in the table. F2, scheduled as well, goes the other way
    // through the loop, by TranslateMessage and the dispatch.
    ACCEL entries[] = {{FVIRTKEY | FALT, VK_RETURN, 1}, {FVIRTKEY, VK_ESCAPE, 2}};
    HACCEL table = CreateAcceleratorTableA(entries, 2);
    SetTimer(w, 99, 100, QuietTimer);
    g_quitOnDestroy = false;
    // One turn as measured: drain with accelerators, read both clocks, present. Presenting also
    // moves the stepping clock and makes scheduled keys due.
    auto frame = [&] {
        Drain(w, table);
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        GetTickCount();
        machine::OnFramePresented();
    };
    for (int i = 0; i < 5; ++i) // first uses may set things up
        frame();
    g_seen.clear();
    // RecordingProc appends to this vector for each message. The room is taken before counting
    // starts, since a vector that grows would be counted as an allocation of the loop.
    g_seen.reserve(4096);
    g_allocations = 0;
    g_countAllocations = true;
    // The pointer is volatile so that the compiler cannot remove the matching new and delete. The
    // exchange below keeps the probe's count of 1 and sets the counter back to 0 in one step,
    // ready for the measured frames.
    int* volatile probe = new int(1); // the counter does count
    delete probe;
    long probeCount = g_allocations.exchange(0);
    // With the 5 turns before, 125 frames are presented in all, so the keys scheduled for frames
    // 30, 60 and 90 all fall within the counted part.
    for (int i = 0; i < 120; ++i)
        frame();
    // Counting has to stop before the checks, since Only() builds a vector of its own.
    g_countAllocations = false;
    EXPECT_EQ(probeCount, 1);
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(Only(WM_COMMAND).size(), 2u); // the keys and timers did go through
    DestroyAcceleratorTable(table);
}

// ---------------------------------------------------------------------------
// Accelerators and key input.

TEST_F(Win32Test, AcceleratorsMatchModifiersAndTheFirstEntryWins) {
    HWND w = Create();
    // F2 is listed twice with different commands, so that a match shows which entry was taken. The
    // modifiers have to agree exactly: an entry without FSHIFT does not answer to Shift+Escape.
    ACCEL entries[] = {
        {FVIRTKEY | FALT, VK_RETURN, 49809},
        {FVIRTKEY, VK_ESCAPE, 19802},
        {FVIRTKEY, VK_F2, 1},
        {FVIRTKEY, VK_F2, 2},
        {FVIRTKEY | FCONTROL, 'S', 3},
        {FVIRTKEY | FSHIFT, VK_F1, 4},
    };
    HACCEL table = CreateAcceleratorTableA(entries, 6);
    ASSERT_NE(table, nullptr);
    struct Case {
        const char* name;
        WORD vk;
        bool alt, ctrl, shift;
        int command; // 0: none
    } cases[] = {
        {"Alt+Enter", VK_RETURN, true, false, false, 49809},
        {"Enter alone", VK_RETURN, false, false, false, 0},
        {"Escape", VK_ESCAPE, false, false, false, 19802},
        {"Shift+Escape", VK_ESCAPE, false, false, true, 0},
        {"F2, first entry", VK_F2, false, false, false, 1},
        {"Ctrl+S", 'S', false, true, false, 3},
        {"S alone", 'S', false, false, false, 0},
        {"Shift+F1", VK_F1, false, false, true, 4},
        {"Ctrl+Shift+F1", VK_F1, false, true, true, 0},
    };
    for (const Case& c : cases) {
        // The press only queues the messages; the command comes out of the drain. The records are
        // cleared for each row, so that a command from the previous one cannot be mistaken for
        // this row's.
        g_seen.clear();
        ASSERT_TRUE(win32::PressKey(c.vk, c.alt, c.ctrl, c.shift));
        Drain(w, table);
        std::vector<Seen> commands = Only(WM_COMMAND);
        if (c.command == 0) {
            EXPECT_TRUE(commands.empty()) << c.name;
        } else {
            ASSERT_EQ(commands.size(), 1u) << c.name;
            // 49809 lies above 32767, so the command has to be carried as an unsigned 16-bit
            // number to compare equal.
            EXPECT_EQ(LOWORD(commands[0].wParam), c.command) << c.name;
            // The high word is 1 for a command from an accelerator and 0 for one from a menu,
            // which is how a window can tell them apart.
            EXPECT_EQ(HIWORD(commands[0].wParam), 1) << c.name;
        }
        // GetKeyState is negative while a key is down. A modifier left down would spoil the match
        // of the next row.
        EXPECT_GE(GetKeyState(VK_MENU), 0) << "Alt released after " << c.name;
    }
    // Copying: a null buffer gives the count; a short buffer gets what fits.
    EXPECT_EQ(CopyAcceleratorTableA(table, nullptr, 0), 6);
    // The buffer holds 2 of the 6 entries, and the result is the number copied, not the size of
    // the table. The entries come in the order they were given.
    ACCEL copy[2] = {};
    EXPECT_EQ(CopyAcceleratorTableA(table, copy, 2), 2);
    EXPECT_EQ(copy[1].cmd, 19802);
    EXPECT_EQ(copy[0].fVirt, FVIRTKEY | FALT);
    EXPECT_TRUE(DestroyAcceleratorTable(table));
    EXPECT_FALSE(DestroyAcceleratorTable(table));
    EXPECT_EQ(CopyAcceleratorTableA(table, nullptr, 0), 0);
    // Escape was in the table, so only the destroyed handle can be the reason that nothing
    // matches.
    MSG key{w, WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
    EXPECT_EQ(TranslateAcceleratorA(w, table, &key), 0);
    EXPECT_EQ(CreateAcceleratorTableA(entries, 0), nullptr);
    EXPECT_EQ(CreateAcceleratorTableA(nullptr, 3), nullptr);
}

TEST_F(Win32Test, KeysBecomeCharactersAndAltF4Closes) {
    HWND w = Create(kShellStyle | WS_VISIBLE);
    g_seen.clear();
    // Shift is part of this press and makes no character of its own, so two presses give two
    // WM_CHAR messages. They are drained without an accelerator table, which lets both reach
    // TranslateMessage.
    win32::PressKey('Q', false, false, true);
    win32::PressKey('7', false, false, false);
    Drain(w);
    std::vector<Seen> chars = Only(WM_CHAR);
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(chars[0].wParam, static_cast<WPARAM>('Q'));
    EXPECT_EQ(chars[1].wParam, static_cast<WPARAM>('7'));
    // Alt+F4 reaches DefWindowProcA as WM_SYSKEYDOWN, which closes the window.
    win32::PressKey(VK_F4, true, false, false);
    // The preset 99 tells a quit code of 0 from a code that was never written. WM_QUIT may surface
    // in this turn or the next, so a second drain is allowed.
    WPARAM code = 99;
    EXPECT_TRUE(Drain(w, nullptr, &code) || Drain(w, nullptr, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(Win32Test, InputSchedulesParseOrNameTheBadItem) {
    std::vector<win32::ScheduledInput> keys;
    std::string error;
    ASSERT_TRUE(win32::ParseInputSchedule("10:F2,20:F12,30:Escape,40:Alt+Enter", keys, error));
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].frame, 10u);
    EXPECT_EQ(keys[0].vk, VK_F2);
    EXPECT_EQ(keys[1].vk, VK_F12);
    EXPECT_EQ(keys[2].vk, VK_ESCAPE);
    EXPECT_EQ(keys[3].vk, VK_RETURN);
    EXPECT_TRUE(keys[3].alt);
    EXPECT_FALSE(keys[3].ctrl || keys[3].shift);
    ASSERT_TRUE(
        win32::ParseInputSchedule(" 7 : ctrl+SHIFT+a , 3:Tab,0:space,5:return", keys, error));
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].frame, 0u); // sorted by frame, stable
    EXPECT_EQ(keys[0].vk, VK_SPACE);
    EXPECT_EQ(keys[3].vk, 'A');
    EXPECT_TRUE(keys[3].ctrl && keys[3].shift && !keys[3].alt);
    EXPECT_TRUE(win32::ParseInputSchedule("", keys, error));
    EXPECT_TRUE(keys.empty());

    // `item` is the text that the message must quote. Where a comma has nothing next to it, the
    // bad item is empty and appears as a pair of quotation marks.
    struct Bad {
        const char* text;
        const char* item; // must be named in the message
    } bad[] = {
        {"10F2", "10F2"},     {"x:F2", "x:F2"},           {"10:", "10:"},
        {"10:Foo", "10:Foo"}, {"10:Meta+A", "10:Meta+A"}, {"5:F2,,6:F3", "\"\""},
        {"10:F2,", "\"\""},   {"-1:F2", "-1:F2"},         {"1234567890123:F2", "1234567890123:F2"},
        {"3:Alt+", "3:Alt+"}, {"4:F13", "4:F13"},         {"2:AB", "2:AB"}};
    for (const Bad& b : bad) {
        // The list starts with one entry, so that a refused schedule has to clear it. "10:F2," is
        // the telling row: its first item is good and must not be left behind.
        keys.assign(1, win32::ScheduledInput{});
        EXPECT_FALSE(win32::ParseInputSchedule(b.text, keys, error)) << b.text;
        EXPECT_TRUE(keys.empty()) << b.text;
        EXPECT_NE(error.find(b.item), std::string::npos) << error;
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the text.
        EXPECT_EQ(error.rfind("VELDRANE_INPUT: bad item", 0), 0u) << error;
    }
}

TEST_F(Win32Test, InjectedKeysArriveAfterTheirFrame) {
    setenv("VELDRANE_INPUT", "2:Escape,2:Alt+Enter", 1);
    Reread();
    HWND w = Create();
    MSG msg;
    machine::OnFramePresented();
    // Both keys are due at frame 2; after one frame nothing may arrive.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    machine::OnFramePresented();
    std::vector<std::pair<UINT, WPARAM>> got;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        EXPECT_EQ(msg.hwnd, w);
        got.emplace_back(msg.message, msg.wParam);
        if (msg.message == WM_SYSKEYDOWN && msg.wParam == VK_RETURN) {
            // The key state follows the messages as they are taken out. At this moment Alt's press
            // has been read and its release has not, so Alt counts as down although its release is
            // scheduled together with the press.
            EXPECT_LT(GetKeyState(VK_MENU), 0);
        }
    }
    // Keys of one frame keep their order in the schedule. Enter goes down and up as a system key
    // because Alt is held, Alt itself goes down as one, and its release comes as a plain WM_KEYUP.
    std::vector<std::pair<UINT, WPARAM>> expected = {
        {WM_KEYDOWN, VK_ESCAPE},    {WM_KEYUP, VK_ESCAPE},    {WM_SYSKEYDOWN, VK_MENU},
        {WM_SYSKEYDOWN, VK_RETURN}, {WM_SYSKEYUP, VK_RETURN}, {WM_KEYUP, VK_MENU}};
    EXPECT_EQ(got, expected);
}

// Keys injected while the queue is full were each reported as having no
// window to receive them.
// Scripted keys wait for the queue: thousands due at one frame all arrive,
// whole and in order, and never fill it. A press that finds the queue full
// (posted by something else) goes in not at all, never half.
TEST_F(Win32Test, ScriptedKeysNeverFillTheQueueAndNoPressIsHalfPosted) {
    std::string schedule;
    // Each press is four messages, Alt and F2 down and both up again, so one frame makes 12,000 of
    // them due.
    for (int i = 0; i < 3000; ++i)
        schedule += std::string(schedule.empty() ? "" : ",") + "1:Alt+F2";
    setenv("VELDRANE_INPUT", schedule.c_str(), 1);
    Reread();
    Create();
    ::testing::internal::CaptureStderr();
    machine::OnFramePresented();
    MSG msg;
    int down = 0, up = 0;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // The system and the plain form are counted together, since Alt goes down as WM_SYSKEYDOWN
        // but comes up as WM_KEYUP. Each comparison adds 1 or 0.
        down += msg.message == WM_SYSKEYDOWN || msg.message == WM_KEYDOWN;
        up += msg.message == WM_SYSKEYUP || msg.message == WM_KEYUP;
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(down, 2 * 3000); // Alt and F2 of every press
    EXPECT_EQ(up, down);
    EXPECT_EQ(err.find("does nothing"), std::string::npos);
    // Every Alt that went down has come up again, so no key remains held after the long run.
    EXPECT_FALSE(GetKeyState(VK_MENU) < 0);

    HWND w = win32::MainWindow();
    int posted = 0;
    // Posts until the queue refuses one more. The capacity itself is not fixed by the test; the
    // check below only shows that the queue had room again after the scripted keys.
    while (PostMessageA(w, WM_USER, 0, 0))
        ++posted;
    EXPECT_GT(posted, 100);
    // The refused press must leave nothing behind. The count that follows empties the queue and
    // finds neither a press nor a release, since a lone press would leave a key held down.
    EXPECT_FALSE(win32::PressKey(VK_F2, true, false, false));
    down = up = 0;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        down += msg.message == WM_SYSKEYDOWN || msg.message == WM_KEYDOWN;
        up += msg.message == WM_SYSKEYUP || msg.message == WM_KEYUP;
    }
    EXPECT_EQ(down, 0);
    EXPECT_EQ(up, 0);
}

// Writing to a pipe nobody reads ended the program (SIGPIPE).
TEST(SignalHandlers, AClosedPipeIsAFailedWriteNotTheEnd) {
    // The body runs in a child process, so a fatal signal there cannot end the test program. With
    // the reading end closed, the write has to return -1 with EPIPE. Exit code 3 means that no
    // pipe could be made and 4 that the write went another way.
    EXPECT_EXIT(
        {
            win32::InstallSignalHandlers();
            int ends[2];
            if (pipe(ends) != 0)
                std::_Exit(3);
            close(ends[0]);
            ssize_t n = write(ends[1], "x", 1);
            std::_Exit(n == -1 && errno == EPIPE ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Win32Test, InterruptSignalClosesTheMainWindow) {
    HWND w = Create(kShellStyle | WS_VISIBLE);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); // installs the handlers
    // raise returns only after the handler has run, so the next peek has to report the request
    // already. The handler leaves the closing to the loop: it shows up as an ordinary SC_CLOSE
    // command, which the window procedure sees and handles.
    std::raise(SIGINT);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, w);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_SYSCOMMAND));
    EXPECT_EQ(msg.wParam, static_cast<WPARAM>(SC_CLOSE));
    DispatchMessageA(&msg);
    EXPECT_FALSE(IsWindow(w));
    WPARAM code = 99;
    EXPECT_TRUE(Drain(nullptr, nullptr, &code));
    EXPECT_EQ(code, 0u);
    // Without a window there is nobody to send SC_CLOSE to, so the drain must meet WM_QUIT
    // directly.
    std::raise(SIGTERM); // no window left: the loop is told to quit
    EXPECT_TRUE(Drain(nullptr, nullptr, &code));
    EXPECT_EQ(code, 0u);
}

// ---------------------------------------------------------------------------
// Menus.

TEST_F(Win32Test, MenusAreRealData) {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    HMENU options = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuA(file, MF_STRING, 100, "&Open"));
    ASSERT_TRUE(AppendMenuA(file, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenuA(file, MF_STRING | MF_GRAYED, 101, "E&xit\tAlt+F4"));
    ASSERT_TRUE(AppendMenuA(options, MF_STRING | MF_CHECKED, 200, "&Help"));
    ASSERT_TRUE(AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File"));
    ASSERT_TRUE(AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(options), "&Options"));
    // `options` already hangs below `bar`. Attaching `bar` to it would close a ring, and a search
    // or a destruction that follows the popups would never end.
    EXPECT_FALSE(AppendMenuA(options, MF_POPUP, reinterpret_cast<UINT_PTR>(bar), "loop"));

    EXPECT_EQ(GetMenuItemCount(bar), 2);
    EXPECT_EQ(GetMenuItemCount(file), 3);
    char text[100];
    // The length counts the ampersand that marks the shortcut letter: "&Options" has 8 characters.
    EXPECT_EQ(GetMenuStringA(bar, 1, text, sizeof(text), MF_BYPOSITION), 8);
    EXPECT_STREQ(text, "&Options");
    // A buffer of 3 holds two characters and the terminator, and the result is what was copied.
    // Item 101 sits in `file`; a search by command from the bar goes down into the popups, while a
    // position counts only within the menu given.
    EXPECT_EQ(GetMenuStringA(bar, 101, text, 3, MF_BYCOMMAND), 2); // truncated, found in a popup
    EXPECT_STREQ(text, "E&");
    EXPECT_EQ(GetMenuStringA(bar, 999, text, sizeof(text), MF_BYCOMMAND), 0);
    EXPECT_EQ(GetMenuItemID(bar, 0), static_cast<UINT>(-1)); // a popup
    EXPECT_EQ(GetMenuItemID(file, 1), 0u);                   // a separator
    EXPECT_EQ(GetMenuItemID(file, 2), 101u);
    EXPECT_EQ(GetSubMenu(bar, 1), options);
    EXPECT_EQ(GetSubMenu(file, 0), nullptr);
    // For a popup the high byte holds the number of its items and the low byte its flags, here 3
    // and MF_POPUP.
    EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION), (3u << 8) | MF_POPUP);
    EXPECT_EQ(GetMenuState(file, 101, MF_BYCOMMAND), static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(GetMenuState(file, 1, MF_BYPOSITION), static_cast<UINT>(MF_SEPARATOR));
    EXPECT_EQ(GetMenuState(bar, 4242, MF_BYCOMMAND), static_cast<UINT>(-1));

    // Check and enable return the previous state, -1 when absent.
    EXPECT_EQ(CheckMenuItem(bar, 200, MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
    EXPECT_EQ(CheckMenuItem(bar, 200, MF_CHECKED), static_cast<DWORD>(MF_UNCHECKED));
    EXPECT_EQ(CheckMenuItem(bar, 4242, MF_CHECKED), static_cast<DWORD>(-1));
    EXPECT_EQ(EnableMenuItem(bar, 101, MF_ENABLED), MF_GRAYED);
    // This is the same item as in the call before, now named by its position in its own menu. It
    // therefore reports the enabled state just set and leaves the item grayed.
    EXPECT_EQ(EnableMenuItem(file, 2, MF_BYPOSITION | MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(EnableMenuItem(bar, 4242, MF_GRAYED), -1);
    EXPECT_EQ(GetMenuState(file, 101, MF_BYCOMMAND), static_cast<UINT>(MF_GRAYED));

    // RemoveMenu detaches a popup; DeleteMenu destroys it; DestroyMenu takes
    // what is still attached.
    EXPECT_TRUE(RemoveMenu(bar, 1, MF_BYPOSITION));
    EXPECT_TRUE(IsMenu(options));
    EXPECT_EQ(GetMenuItemCount(bar), 1);
    HMENU spare = CreatePopupMenu();
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(spare), "Spare");
    EXPECT_TRUE(DeleteMenu(bar, 1, MF_BYPOSITION));
    EXPECT_FALSE(IsMenu(spare));
    EXPECT_FALSE(DeleteMenu(bar, 5, MF_BYPOSITION));
    EXPECT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(IsMenu(bar));
    EXPECT_FALSE(IsMenu(file));
    EXPECT_TRUE(IsMenu(options));

    // Stale and foreign handles fail cleanly.
    EXPECT_EQ(GetMenuItemCount(bar), -1);
    EXPECT_FALSE(AppendMenuA(bar, MF_STRING, 1, "x"));
    EXPECT_FALSE(DestroyMenu(bar));
    EXPECT_EQ(GetMenuStringA(file, 0, text, sizeof(text), MF_BYPOSITION), 0);
    ACCEL a{FVIRTKEY, VK_F1, 1};
    HACCEL accel = CreateAcceleratorTableA(&a, 1);
    // The handle is live but belongs to an accelerator table, so the menu functions must check the
    // kind of a handle and not only whether it exists.
    EXPECT_FALSE(IsMenu(reinterpret_cast<HMENU>(accel)));
    EXPECT_EQ(GetMenuItemCount(reinterpret_cast<HMENU>(accel)), -1);
    EXPECT_FALSE(IsMenu(reinterpret_cast<HMENU>(static_cast<uintptr_t>(0xDEADBEEF))));
    EXPECT_TRUE(DestroyMenu(options));
}

// ---------------------------------------------------------------------------
// Message boxes.

TEST_F(Win32Test, MessageBoxAnswersComeFromTheScript) {
    // The buttons a box is shown with and the answer it must give.
    struct Box {
        UINT type;
        int answer;
    };
    // Each row is one script and the boxes it meets in turn. The last answer repeats when the
    // script runs out. An answer that the box has no button for, or that is no known word, gives
    // way to the default button: "ok" on a Yes/No box with MB_DEFBUTTON2 gives IDNO.
    struct Case {
        const char* env; // null: unset
        // Used in the rows where the variable is unset. With no answers here either, a box gives
        // its first button.
        std::vector<std::string> machineAnswers;
        std::vector<Box> boxes;
    } cases[] = {
        {"ok,cancel", {}, {{MB_OKCANCEL, IDOK}, {MB_OKCANCEL, IDCANCEL}, {MB_OKCANCEL, IDCANCEL}}},
        {"cancel", {}, {{MB_OK | MB_ICONERROR, IDOK}}},
        {"ok", {}, {{MB_YESNO | MB_DEFBUTTON2, IDNO}}},
        {" Yes , NO ", {}, {{MB_YESNOCANCEL, IDYES}, {MB_YESNOCANCEL, IDNO}}},
        {"maybe,cancel", {}, {{MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL}, {MB_OKCANCEL, IDCANCEL}}},
        {nullptr, {"cancel", "ok"}, {{MB_OKCANCEL, IDCANCEL}, {MB_OKCANCEL, IDOK}, {MB_OK, IDOK}}},
        {nullptr, {}, {{MB_OKCANCEL, IDOK}, {MB_YESNO, IDYES}, {MB_RETRYCANCEL, IDRETRY}}},
    };
    for (const Case& c : cases) {
        machine::Machine m = SmallMachine();
        m.msgboxAnswers = c.machineAnswers;
        machine::Set(m);
        if (c.env)
            setenv("VELDRANE_MSGBOX", c.env, 1);
        else
            unsetenv("VELDRANE_MSGBOX");
        ::testing::internal::CaptureStderr();
        for (const Box& b : c.boxes)
            EXPECT_EQ(MessageBoxA(nullptr, "text", "Corvane", b.type), b.answer)
                << (c.env ? c.env : "(unset)");
        ::testing::internal::GetCapturedStderr();
    }
    // Each box is written to standard error as one block, and recorded.
    setenv("VELDRANE_MSGBOX", "cancel", 1);
    // The boxes of the loop above were recorded too, so the record is emptied to make the count of
    // one below hold.
    win32::ClearMessageBoxes();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "Rendering has failed\nAborting program", "Corvane",
                          MB_OKCANCEL | MB_ICONERROR),
              IDCANCEL);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The text is compared exactly. A line break in the message starts a new line with its own
    // bar, so the block stays whole however long the message is.
    EXPECT_EQ(err, "+-- Message box \"Corvane\" (error)\n"
                   "| Rendering has failed\n"
                   "| Aborting program\n"
                   "| Buttons: OK, Cancel\n"
                   "| Answer: Cancel\n"
                   "+--\n");
    ASSERT_EQ(win32::MessageBoxes().size(), 1u);
    EXPECT_EQ(win32::MessageBoxes()[0].answer, IDCANCEL);
    EXPECT_EQ(win32::MessageBoxes()[0].title, "Corvane");
}

// ---------------------------------------------------------------------------
// Registry, version, debug output, GDI, faults, backend.

TEST_F(Win32Test, RegistryAndVersionComeFromTheMachine) {
    machine::Machine m = SmallMachine();
    m.osMajor = 5;
    m.osMinor = 1;
    m.osBuild = 2600;
    // The high byte is the service pack's number. 0x0200 becomes "Service Pack 2" in the version
    // structure, while the registry value below gives the number as it is.
    m.servicePack = 0x0200;
    machine::Set(m);
    OSVERSIONINFOA v{};
    // The caller states the structure's size before the call, and it is checked: 148 bytes are
    // five 4-byte fields and 128 characters. A size of 100 is refused further down.
    v.dwOSVersionInfoSize = sizeof(v);
    ASSERT_EQ(sizeof(v), 148u);
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(v.dwMajorVersion, 5u);
    EXPECT_EQ(v.dwMinorVersion, 1u);
    EXPECT_EQ(v.dwBuildNumber, 2600u);
    EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_STREQ(v.szCSDVersion, "Service Pack 2");
    v.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExA(&v));
    EXPECT_FALSE(GetVersionExA(nullptr));

    const char* path = "System\\CurrentControlSet\\Control\\Windows";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    DWORD value = 0, size = sizeof(value), type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "CSDVersion", nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                               &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 0x0200u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(size, 4u);
    // `size` goes in as the room available and comes out as the room needed. With 2 bytes the call
    // fails, but sets it to 4, so a caller can try again with enough.
    size = 2;
    EXPECT_EQ(RegQueryValueExA(key, "CSDVersion", nullptr, nullptr,
                               reinterpret_cast<LPBYTE>(&value), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    // Without a buffer the call only asks for the size, so a room of 0 is no error. The name is
    // written in small letters here to show that its case does not matter.
    size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "csdversion", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(RegQueryValueExA(key, "CSDVersion", nullptr, nullptr,
                               reinterpret_cast<LPBYTE>(&value), nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(key, "Other", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(key, "CSDVersion", nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE);

    // The handle starts as a value that is not null, so the null found afterwards must have been
    // written by the failed call.
    HKEY other = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\Nothing", 0, KEY_QUERY_VALUE, &other),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, &other),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &other),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, nullptr),
              ERROR_INVALID_PARAMETER);
    // A key opened step by step, without the right to read values.
    HKEY system = nullptr, windows = nullptr;
    // A path may be opened in parts, each relative to the key before it, and its case does not
    // matter. The rights belong to each opened handle: `windows` names the same key as before, but
    // was opened without KEY_QUERY_VALUE, so reading its value is denied.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_ENUMERATE_SUB_KEYS, &system),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(system, "CurrentControlSet\\Control\\Windows", 0,
                            KEY_ENUMERATE_SUB_KEYS, &windows),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(windows, "CSDVersion", nullptr, nullptr, nullptr, &size),
              ERROR_ACCESS_DENIED);
    RegCloseKey(windows);
    RegCloseKey(system);
}

TEST_F(Win32Test, DebugOutputGoesToStderrAndTheLogFile) {
    // The process number keeps test programs that run at the same time from sharing a log. Any
    // file left under that name is removed first, because the content is compared whole.
    std::string log = ::testing::TempDir() + "w32_debug_log_" + std::to_string(getpid()) + ".txt";
    std::remove(log.c_str());
    setenv("VELDRANE_LOG", log.c_str(), 1);
    win32::CaptureDebugOutput(true);
    ::testing::internal::CaptureStderr();
    OutputDebugStringA("Corvane : one\n");
    OutputDebugStringA("Corvane : two\n");
    // A null text writes nothing, neither to standard error nor to the captured output or the
    // file.
    OutputDebugStringA(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Corvane : one\nCorvane : two\n");
    EXPECT_EQ(win32::TakeDebugOutput(), "Corvane : one\nCorvane : two\n");
    win32::CaptureDebugOutput(false);
    // The log is still open on the platform's side at this point, so each line must have reached
    // the file by the time its call returned.
    std::ifstream in(log);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "Corvane : one\nCorvane : two\n");
    unsetenv("VELDRANE_LOG");
    ::testing::internal::CaptureStderr();
    OutputDebugStringA("three\n"); // closes the log
    ::testing::internal::GetCapturedStderr();
    std::remove(log.c_str());
}

// A log that cannot be written lost every line silently.
TEST_F(Win32Test, ALogThatCannotBeWrittenIsSaidOnce) {
    // This device can be opened, but each write to it fails for lack of space, so the error
    // appears at the write and not at the opening.
    setenv("VELDRANE_LOG", "/dev/full", 1);
    ::testing::internal::CaptureStderr();
    OutputDebugStringA("Corvane : one\n");
    OutputDebugStringA("Corvane : two\n");
    std::string err = ::testing::internal::GetCapturedStderr();
    // The debug line itself comes first and is not lost. The complaint follows once, and the
    // second line passes without it.
    EXPECT_EQ(err, "Corvane : one\nVELDRANE_LOG: cannot write to /dev/full (No space left on "
                   "device); debugger output goes to standard error only\nCorvane : two\n");
    unsetenv("VELDRANE_LOG");
    ::testing::internal::CaptureStderr();
    OutputDebugStringA("three\n");
    ::testing::internal::GetCapturedStderr();
}

// ---------------------------------------------------------------------------
// Files.

class FileTest : public Win32Test {
  protected:
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array; the
    // finished name is then kept in dir_. Each test gets a directory of its own.
    void SetUp() override {
        Win32Test::SetUp();
        char pattern[] = "/tmp/w32_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        Win32Test::TearDown();
    }
    std::string At(const char* name) const { return dir_ + "/" + name; }
    // A file that cannot be opened gives an empty text, so an empty result alone does not show
    // that the file exists.
    static std::string Content(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next call looks at it. A file already there is overwritten.
    static void Put(const std::string& path, const char* text) { std::ofstream(path) << text; }
    std::string dir_;
};

TEST_F(FileTest, NewFilesAreNeverMadeThroughALink) {
    Put(At("target"), "keep");
    symlink(At("target").c_str(), At("link").c_str());
    // This link leads to a name that does not exist. A check that followed it would find nothing
    // there, and creating the file would then make "nowhere" through the link.
    symlink(At("nowhere").c_str(), At("dangling").c_str());
    for (const char* name : {"link", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CreateFileA(At(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
        // CREATE_ALWAYS would normally empty an existing file. With the flag the link itself is
        // meant, so the call fails and the file behind it keeps its content.
        EXPECT_EQ(CreateFileA(At(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
        // The attributes are those of the link and not of its target, so the link that leads
        // nowhere is reported like the other.
        EXPECT_EQ(GetFileAttributesA(At(name).c_str()),
                  static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT));
    }
    EXPECT_EQ(Content(At("target")), "keep");
    EXPECT_FALSE(std::filesystem::exists(At("nowhere")));

    HANDLE file = CreateFileA(At("new").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "bytes", 5, &written, nullptr));
    EXPECT_EQ(written, 5u);
    EXPECT_TRUE(FlushFileBuffers(file));
    EXPECT_TRUE(CloseHandle(file));
    // A second close must report a handle that is no longer valid, and must not close anything
    // else that may have taken its place.
    EXPECT_FALSE(CloseHandle(file));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(Content(At("new")), "bytes");
    EXPECT_EQ(GetFileAttributesA(At("new").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA(dir_.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesA(At("absent").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileTest, RenamesReplaceOnlyWhenAskedAndNeverThroughALink) {
    Put(At("a"), "A");
    Put(At("b"), "B");
    Put(At("target"), "keep");
    symlink(At("target").c_str(), At("link").c_str());
    // Without the flag to replace, an existing destination stops the rename and the source stays
    // where it was. The next renames rely on "a" still being there. A link counts as an existing
    // destination too.
    EXPECT_FALSE(MoveFileExA(At("a").c_str(), At("b").c_str(), MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(MoveFileExA(At("a").c_str(), At("link").c_str(), 0));
    EXPECT_EQ(Content(At("b")), "B");
    EXPECT_TRUE(MoveFileExA(At("a").c_str(), At("c").c_str(), MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(Content(At("c")), "A");
    // The rename takes the place of the link itself. Afterwards "link" is a plain file with the
    // new content, and "target" was never written to.
    EXPECT_TRUE(MoveFileExA(At("c").c_str(), At("link").c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_FALSE(std::filesystem::is_symlink(At("link")));
    EXPECT_EQ(Content(At("link")), "A");
    EXPECT_EQ(Content(At("target")), "keep");
}

TEST_F(FileTest, ErrorsHaveTheSystemsText) {
    // The last row is an errno value under an added high bit, and it must still get the system's
    // text for that errno. The other rows are Win32 codes that have to find the matching one.
    const struct {
        DWORD code;
        const char* text;
    } cases[] = {
        {ERROR_DISK_FULL, "No space left on device"},
        {ERROR_FILE_NOT_FOUND, "No such file or directory"},
        {ERROR_ACCESS_DENIED, "Permission denied"},
        {ERROR_ALREADY_EXISTS, "File exists"},
        {0x20000000 | EXDEV, "Invalid cross-device link"},
    };
    for (const auto& c : cases) {
        char text[128];
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, c.code, 0, text, sizeof(text), nullptr);
        // The returned length leaves out the terminator. The text must match without a line break
        // at its end, so it can be put in the middle of a sentence.
        EXPECT_EQ(n, std::strlen(c.text));
        EXPECT_STREQ(text, c.text);
    }
    // A write to a full device fails with the code of a full disk.
    HANDLE full = CreateFileA("/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(full, INVALID_HANDLE_VALUE);
    // The preset 1 shows that a failed write sets the count to 0.
    DWORD written = 1;
    EXPECT_FALSE(WriteFile(full, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(written, 0u);
    CloseHandle(full);
}

TEST_F(Win32Test, DeviceContextsKeepTheirState) {
    machine::Machine m = SmallMachine();
    m.desktopDepth = 16;
    machine::Set(m);
    HWND w = Create();
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 16);
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 1024);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    // The second release returns 0 because the context is gone; the query after it gives 0 as well
    // instead of an old value.
    EXPECT_EQ(ReleaseDC(nullptr, screen), 0);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 0);

    HDC dc = GetDC(w);
    // SelectObject returns what was selected before, so the first two calls show the defaults of a
    // fresh context. The default brush is kept in `brush` and selected again later.
    HGDIOBJ pen = SelectObject(dc, GetStockObject(NULL_PEN));
    HGDIOBJ brush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(pen, GetStockObject(BLACK_PEN));
    EXPECT_EQ(brush, GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    EXPECT_EQ(SetTextColor(dc, 0x00FFFFFF), 0u);
    SIZE s{};
    EXPECT_TRUE(GetTextExtentPoint32A(dc, "Loading", 7, &s));
    int advances = 0;
    // The glyph table starts at the font's first character, so a character's index is its distance
    // from that one. The width of a text is the plain sum of the advances, and its height is that
    // of the font.
    for (char c : std::string("Loading"))
        advances += win32::kGdiFont.glyphs[c - win32::kGdiFont.first].advance;
    EXPECT_EQ(s.cx, advances);
    EXPECT_EQ(s.cy, win32::kGdiFont.height);
    EXPECT_FALSE(GetTextExtentPoint32A(dc, "x", -1, &s));
    // Empties the log so that the next two calls are its entries 0 and 1. Each entry keeps the
    // brush and background mode in force when it was drawn.
    win32::ClearDrawLog();
    EXPECT_TRUE(Rectangle(dc, 0, 0, 641, 481));
    EXPECT_TRUE(TextOutA(dc, 292, 232, "Loading", 7));
    ASSERT_EQ(win32::DrawLog().size(), 2u);
    EXPECT_EQ(win32::DrawLog()[0].brush, GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(win32::DrawLog()[1].text, "Loading");
    EXPECT_EQ(win32::DrawLog()[1].bkMode, TRANSPARENT);
    EXPECT_EQ(SelectObject(dc, brush), GetStockObject(BLACK_BRUSH));
    HBRUSH own = CreateSolidBrush(0x123456);
    // A brush in use by a context cannot be deleted. Another has to be selected first, as is done
    // below; after the deletion its handle is refused both for deleting and for selecting.
    SelectObject(dc, own);
    EXPECT_FALSE(DeleteObject(own)); // still selected
    SelectObject(dc, brush);
    EXPECT_TRUE(DeleteObject(own));
    EXPECT_FALSE(DeleteObject(own));
    EXPECT_EQ(SelectObject(dc, own), nullptr);
    EXPECT_EQ(ReleaseDC(w, dc), 1);
    EXPECT_FALSE(Rectangle(dc, 0, 0, 1, 1));

    // Cursor: ShowCursor's counter, ClipCursor's rectangle.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(TRUE), 0);
    // The rectangle is cut to the 1024 x 768 desktop: left -50 becomes 0, right 5000 becomes 1024,
    // and the bottom of 300 stays.
    RECT clip{-50, 10, 5000, 300}, got;
    EXPECT_TRUE(ClipCursor(&clip));
    ASSERT_TRUE(win32::CursorClipped(&got));
    EXPECT_EQ(got.left, 0);
    EXPECT_EQ(got.right, 1024);
    EXPECT_EQ(got.bottom, 300);
    EXPECT_TRUE(ClipCursor(nullptr));
    EXPECT_FALSE(win32::CursorClipped(nullptr));
    GetClipCursor(&got);
    EXPECT_EQ(got.right, 1024);
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    EXPECT_NE(arrow, nullptr);
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);
    // SetCursor returns the cursor that was set before, and at first there is none.
    EXPECT_EQ(SetCursor(arrow), nullptr);
    EXPECT_EQ(SetCursor(nullptr), arrow);
}

TEST_F(Win32Test, InjectedFaultsCountEveryCall) {
    machine::Machine m = SmallMachine();
    // The number after the name chooses the call that fails, counted from 1, and 0 means each
    // call. Both "Lock" entries watch one count: call 1 gives E_POINTER, call 2 nothing and call 3
    // E_FAIL, though they are listed the other way round.
    m.faults.push_back(machine::FaultDesc{"CreateSurface:zbuffer", 2, E_OUTOFMEMORY, 0});
    m.faults.push_back(machine::FaultDesc{"Flip", 0, E_FAIL, 0});
    m.faults.push_back(machine::FaultDesc{"Lock", 3, E_FAIL, 0});
    m.faults.push_back(machine::FaultDesc{"Lock", 1, E_POINTER, 0});
    machine::Set(m);
    EXPECT_EQ(machine::InjectedFault("CreateSurface:zbuffer"), 0);
    EXPECT_EQ(machine::InjectedFault("CreateSurface:zbuffer"), E_OUTOFMEMORY);
    EXPECT_EQ(machine::InjectedFault("CreateSurface:zbuffer"), 0);
    // The name has to match whole and in its case; the part before the colon is not enough.
    EXPECT_EQ(machine::InjectedFault("CreateSurface"), 0);
    EXPECT_EQ(machine::InjectedFault("createsurface:zbuffer"), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(machine::InjectedFault("Flip"), E_FAIL);
    EXPECT_EQ(machine::InjectedFault("Lock"), E_POINTER);
    EXPECT_EQ(machine::InjectedFault("Lock"), 0);
    EXPECT_EQ(machine::InjectedFault("Lock"), E_FAIL);
    EXPECT_EQ(machine::InjectedFault(nullptr), 0);
    machine::Set(m); // counts restart with a new machine
    EXPECT_EQ(machine::InjectedFault("Lock"), E_POINTER);
}

TEST_F(Win32Test, BackendIsChosenByNameAndRefusesBadFrames) {
    std::string error;
    EXPECT_EQ(backend::ParseBackendName(nullptr, error), "");
    EXPECT_EQ(backend::ParseBackendName("", error), "");
    EXPECT_EQ(backend::ParseBackendName("gtk", error), "gtk");
    EXPECT_EQ(backend::ParseBackendName("headless", error), "headless");
    EXPECT_TRUE(error.empty());
    // An unknown name falls back to headless and fills in the error. The control character is
    // shown as '?', so that text from the environment cannot upset the terminal it is printed on.
    EXPECT_EQ(backend::ParseBackendName("vulkan\x01", error), "headless");
    EXPECT_NE(error.find("VELDRANE_BACKEND=vulkan?"), std::string::npos) << error;
    setenv("VELDRANE_BACKEND", "vulkan", 1);
    // The name is read again only after a reset. The complaint appears when the backend is first
    // asked for, within the capture below.
    backend::Reset();
    ::testing::internal::CaptureStderr();
    EXPECT_STREQ(backend::ActiveName(), "headless");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("using headless"), std::string::npos);

    uint32_t pixels[4 * 3] = {};
    backend::Frame f;
    f.pixels = pixels;
    // A row is 4 pixels of 4 bytes, so 16 is the smallest pitch that fits. The narrow frame below
    // has 12, which is less than a row and must be refused.
    f.pitch = 16;
    f.width = 4;
    f.height = 3;
    f.format.bitsPerPixel = 32;
    EXPECT_TRUE(backend::Present(f));
    backend::Frame narrow = f;
    narrow.pitch = 12;
    backend::Frame odd = f;
    odd.format.bitsPerPixel = 12;
    backend::Frame empty = f;
    empty.pixels = nullptr;
    EXPECT_FALSE(backend::Present(narrow));
    EXPECT_FALSE(backend::Present(odd));
    EXPECT_FALSE(backend::Present(empty));
    // Only the good frame counts. The three refused ones leave the statistics as they were.
    EXPECT_EQ(backend::Stats().frames, 1u);
    EXPECT_EQ(backend::Stats().lastWidth, 4u);
}

} // namespace
