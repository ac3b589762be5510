// What a user does to a window (drags, frame buttons, activation, the menu
// bar, desktop changes) and the scripted input that drives it headless.
#include "platform/backend/backend.h"
#include "platform/machine/machine.h"
#include "platform/win32/control.h"
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Plays a user's actions on a window whose procedure records what it receives, then checks the
// messages, their order and the state left behind. UserProc appends to g_seen before g_handler may
// answer, and the tests read that log through Messages, Only and Has. Create empties the log once
// the window is up, so it starts with the action under test; sent messages appear in it at once,
// posted ones after Drain or a dispatch by hand. Tests of the script set VELDRANE_INPUT first and
// then call Reset, because the setting is read again after a reset, and they move time on with
// machine::OnFramePresented.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    RECT rect; // WM_SIZING and WM_MOVING: the proposed rectangle as received
};

// Shared by the procedure and the tests. A test clears it between steps, so that counts and at(0)
// refer to the latest action alone.
std::vector<Seen> g_seen;
// Lets a test answer a message its own way (return true when handled).
std::function<bool(HWND, UINT, WPARAM, LPARAM)> g_handler;

// Records first and asks g_handler second, so a message the handler swallows is still in the log.
// When the handler returns true the procedure answers 0 and skips both the quit message and
// DefWindowProcA; when it returns false the default handling goes on as if no handler were there.
LRESULT CALLBACK UserProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Seen s{message, wParam, lParam, RECT{}};
    // For these two messages lParam points at a rectangle owned by the sender, which the handler
    // may rewrite in place. Copying it here keeps the proposal as it arrived, before any
    // correction.
    if ((message == WM_SIZING || message == WM_MOVING) && lParam != 0)
        s.rect = *reinterpret_cast<RECT*>(lParam);
    g_seen.push_back(s);
    if (g_handler && g_handler(hwnd, message, wParam, lParam))
        return 0;
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Keeps the order and drops the parameters, which lets a test compare a whole sequence with a
// plain list of message numbers.
std::vector<UINT> Messages() {
    std::vector<UINT> out;
    for (const Seen& s : g_seen)
        out.push_back(s.message);
    return out;
}

// Keeps the order of arrival. Callers often take at(0) of the result, which throws on an empty
// list, so a message that never came fails the test instead of being read past the end.
std::vector<Seen> Only(UINT message) {
    std::vector<Seen> out;
    for (const Seen& s : g_seen)
        if (s.message == message)
            out.push_back(s);
    return out;
}

bool Has(UINT message) {
    return !Only(message).empty();
}

// WS_VISIBLE is not among these bits; Create adds it itself.
const DWORD kShellStyle = 0x80CE0000; // popup, caption, system menu, sizing frame, minimise box
// Unset both before and after a test, so neither the caller's environment nor a script set by one
// test reaches the next.
const char* const kVariables[] = {"VELDRANE_CLOCK", "VELDRANE_INPUT", "VELDRANE_MSGBOX",
                                  "VELDRANE_LOG", "VELDRANE_BACKEND"};

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class UserInputTest : public ::testing::Test {
  protected:
    // The variables go first: Reset makes the platform read its settings again, and a leftover
    // script would otherwise be picked up by this test.
    void SetUp() override {
        for (const char* v : kVariables)
            unsetenv(v);
        machine::Machine m;
        m.desktopWidth = 1024;
        m.desktopHeight = 768;
        m.desktopDepth = 32;
        machine::Set(m);
        Reset();
    }
    // Handlers often capture locals of the test body by reference, and those are gone by now.
    // Dropping the handler before the reset means no message can run it on dead variables.
    void TearDown() override {
        for (const char* v : kVariables)
            unsetenv(v);
        g_handler = nullptr;
        win32::ResetState();
    }
    // Also called inside tests, after setenv or between cases. It clears g_handler too, so a test
    // has to install its handler after this call, and windows made earlier are not to be used
    // afterwards.
    void Reset() {
        win32::ResetState();
        backend::Reset();
        g_seen.clear();
        g_handler = nullptr;
        WNDCLASSA wc{};
        wc.lpfnWndProc = UserProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "UserClass";
        // The class is registered anew after each reset, since Create refers to it by name.
        ASSERT_NE(RegisterClassA(&wc), 0);
    }
    // A shown window with a client area of 640 x 480 at (100, 50).
    HWND Create(DWORD style = kShellStyle, HMENU menu = nullptr) {
        // Starts from the wanted client area and grows it by the frame, so the client is 640 x 480
        // whatever the style. With kShellStyle and no menu the outer rectangle becomes (96, 27) to
        // (744, 534): 4 on each side, plus 19 for the caption on top.
        RECT r{100, 50, 740, 530};
        AdjustWindowRect(&r, style, menu != nullptr);
        HWND w = CreateWindowExA(0, "UserClass", "Title", style | WS_VISIBLE, r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, nullptr, menu,
                                 GetModuleHandleA(nullptr), nullptr);
        ValidateRect(w, nullptr); // painted: nothing waits in the queue
        // Forgets what creation, showing and activation sent.
        g_seen.clear();
        return w;
    }
    // One turn of a message loop: takes and dispatches everything waiting.
    // Returns true once WM_QUIT was seen.
    bool Drain() {
        MSG msg;
        // The queue is asked again after each dispatch, so messages posted by a handler during
        // this turn are taken in the same turn.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // WM_QUIT belongs to no window, so it is turned into the return value instead of being
            // dispatched.
            if (msg.message == WM_QUIT)
                return true;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        return false;
    }
    // A client rectangle starts at (0, 0), so right and bottom are the width and the height.
    static RECT Client(HWND w) {
        RECT r{};
        GetClientRect(w, &r);
        return r;
    }
};

// ---------------------------------------------------------------------------
// The script's syntax.

TEST_F(UserInputTest, ScriptEntriesParseOrNameTheBadItem) {
    using Kind = win32::ScheduledInput::Kind;
    // a, b and c hold the numbers of an entry in the order written, and the ones an entry does not
    // use are 0: "9:Desktop:1024x768x8" gives 1024, 768, 8, while "8:Close" gives three zeros.
    struct Good {
        const char* text;
        Kind kind;
        int a, b, c;
    } good[] = {
        {"5:Menu:49809", Kind::Menu, 49809, 0, 0},
        {"5:menu: 0", Kind::Menu, 0, 0, 0},
        {"6:Resize:800x600", Kind::Resize, 800, 600, 0},
        {"6:RESIZE:1X2", Kind::Resize, 1, 2, 0},
        {"7:Move:10,-20", Kind::Move, 10, -20, 0},
        {"7:Move: 10 , 20", Kind::Move, 10, 20, 0},
        {"8:Minimize", Kind::Minimize, 0, 0, 0},
        {"8:restore", Kind::Restore, 0, 0, 0},
        {"8:Deactivate", Kind::Deactivate, 0, 0, 0},
        {"8:Activate", Kind::Activate, 0, 0, 0},
        {"8:Close", Kind::Close, 0, 0, 0},
        {"9:Desktop:1024x768x8", Kind::Desktop, 1024, 768, 8},
        {"9:PrintMenu", Kind::PrintMenu, 0, 0, 0},
    };
    std::vector<win32::ScheduledInput> out;
    std::string error;
    // The same vector is passed each time and must hold exactly one entry afterwards, so a parse
    // replaces the earlier result rather than adding to it. The table also covers names in any
    // case and blanks around the numbers.
    for (const Good& g : good) {
        ASSERT_TRUE(win32::ParseInputSchedule(g.text, out, error)) << g.text << ": " << error;
        ASSERT_EQ(out.size(), 1u) << g.text;
        EXPECT_EQ(out[0].kind, g.kind) << g.text;
        EXPECT_EQ(out[0].a, g.a) << g.text;
        EXPECT_EQ(out[0].b, g.b) << g.text;
        EXPECT_EQ(out[0].c, g.c) << g.text;
    }
    // The comma of a Move belongs to it; the list stays sorted by frame.
    ASSERT_TRUE(win32::ParseInputSchedule("9:Tab,3:Move:5,6,3:F4,0:PrintMenu", out, error));
    // Five comma-separated pieces make four entries. Both entries of frame 3 keep their written
    // order, Move before F4, between PrintMenu at 0 and Tab at 9.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].kind, Kind::PrintMenu);
    EXPECT_EQ(out[1].kind, Kind::Move);
    EXPECT_EQ(out[1].b, 6);
    EXPECT_EQ(out[2].vk, VK_F4);
    EXPECT_EQ(out[3].vk, VK_TAB);

    // Covers a missing, malformed or surplus argument and values out of range. 70000 does not fit
    // the 16 bits in which WM_COMMAND carries an identifier; a size may not be negative, although
    // a Move position may.
    const char* bad[] = {"1:Menu:",
                         "1:Menu:70000",
                         "1:Menu:x",
                         "1:Resize:800",
                         "1:Resize:800x",
                         "1:Resize:-5x5",
                         "1:Move:5",
                         "1:Desktop:1024x768x15",
                         "1:Desktop:0x768x32",
                         "1:Desktop:1024x768",
                         "1:Minimize:3",
                         "1:PrintMenus",
                         "1:Resize:8x6x4"};
    for (const char* b : bad) {
        EXPECT_FALSE(win32::ParseInputSchedule(b, out, error)) << b;
        // The message has to quote the whole item, frame number included, so that it can be found
        // in a long script.
        EXPECT_NE(error.find(std::string("\"") + b + "\""), std::string::npos) << error;
    }
    // A third number after a Move is an item of its own, without a frame.
    EXPECT_FALSE(win32::ParseInputSchedule("1:Move:5,6,7", out, error));
    // The list is split at the second comma, so the item complained about is the bare "7" and not
    // the Move before it.
    EXPECT_NE(error.find("\"7\""), std::string::npos) << error;
}

TEST_F(UserInputTest, AMalformedScriptStopsTheProgramWithStatusTwo) {
    // The first item is valid; one bad item is enough to refuse the whole script, and the error
    // names that item.
    setenv("VELDRANE_INPUT", "3:Tab,4:Resize:huge", 1);
    std::string error;
    EXPECT_FALSE(win32::CheckInputSetting(error));
    EXPECT_NE(error.find("\"4:Resize:huge\""), std::string::npos) << error;
    // CheckInputSetting merely reports, whereas the first look at the queue ends the process.
    // EXPECT_EXIT runs the block in a child process, so the test itself survives, and the reset
    // inside makes that child read the setting afresh.
    EXPECT_EXIT(
        {
            win32::ResetState();
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
        },
        ::testing::ExitedWithCode(2), "veldrane: VELDRANE_INPUT: bad item \"4:Resize:huge\"");
    setenv("VELDRANE_INPUT", "3:Tab,4:Resize:640x480", 1);
    EXPECT_TRUE(win32::CheckInputSetting(error));
}

// ---------------------------------------------------------------------------
// Dragging the border and the caption.

TEST_F(UserInputTest, BorderDragProposesTheRectangleAndTakesWhatIsLeft) {
    // DragBorder takes the wanted client size. It sends its messages directly, so the log is
    // complete when it returns and no Drain is needed.
    HWND w = Create();
    RECT before;
    GetWindowRect(w, &before);
    std::string why;
    ASSERT_TRUE(win32::DragBorder(w, 800, 600, why)) << why;
    // The size limits are asked for before the proposal is made, and the window position changes
    // only after WM_SIZING has been answered; the procedure can therefore still alter the
    // rectangle.
    std::vector<UINT> expected = {WM_ENTERSIZEMOVE,     WM_GETMINMAXINFO,    WM_SIZING,
                                  WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_SIZE,
                                  WM_EXITSIZEMOVE};
    EXPECT_EQ(Messages(), expected);
    Seen sizing = Only(WM_SIZING).at(0);
    EXPECT_EQ(sizing.wParam, static_cast<WPARAM>(WMSZ_BOTTOMRIGHT));
    // The frame is 8 wide and 27 high (sizing border 4, caption 19).
    EXPECT_TRUE(
        SameRect(sizing.rect, RECT{before.left, before.top, before.left + 808, before.top + 627}));
    EXPECT_EQ(Client(w).right, 800);
    EXPECT_EQ(Client(w).bottom, 600);
    EXPECT_EQ(LOWORD(Only(WM_SIZE).at(0).lParam), 800);

    // The procedure's corrections are what the window takes.
    g_handler = [](HWND, UINT m, WPARAM, LPARAM l) {
        if (m != WM_SIZING)
            return false;
        // Narrows the proposal to an outer width of 400 and leaves the height alone. Less the 8 of
        // the frame this gives a client width of 392, while the height stays at the 300 asked for.
        RECT* r = reinterpret_cast<RECT*>(l);
        r->right = r->left + 400;
        return true;
    };
    g_seen.clear();
    ASSERT_TRUE(win32::DragBorder(w, 900, 300, why));
    EXPECT_EQ(Client(w).right, 392);
    EXPECT_EQ(Client(w).bottom, 300);
    g_handler = nullptr;

    // The corner stays within the tracking limits.
    g_seen.clear();
    ASSERT_TRUE(win32::DragBorder(w, 5000, 5000, why));
    // The limit is applied before WM_SIZING is sent: the recorded proposal is already cut to the
    // maximum tracking size, not 5000 plus the frame. The drag to 0 x 0 below is raised to the
    // minimum in the same way.
    Seen big = Only(WM_SIZING).at(0);
    EXPECT_EQ(big.rect.right - big.rect.left, GetSystemMetrics(SM_CXMAXTRACK));
    EXPECT_EQ(big.rect.bottom - big.rect.top, GetSystemMetrics(SM_CYMAXTRACK));
    g_seen.clear();
    ASSERT_TRUE(win32::DragBorder(w, 0, 0, why));
    Seen small = Only(WM_SIZING).at(0);
    EXPECT_EQ(small.rect.right - small.rect.left, GetSystemMetrics(SM_CXMINTRACK));
    EXPECT_EQ(small.rect.bottom - small.rect.top, GetSystemMetrics(SM_CYMINTRACK));
}

// An action the user could not perform has to return false, give a reason, and leave both the
// message log and the queue empty.
TEST_F(UserInputTest, WhatAUserCannotDoSendsNothing) {
    struct Case {
        const char* name;
        DWORD style;
        bool minimise;
        // Receives the window as a parameter because the loop creates a new one for each case.
        std::function<bool(HWND, std::string&)> act;
        // A fragment to look for in the explanation, not its full text.
        const char* reason;
    } cases[] = {
        {"border without sizing frame", kShellStyle & ~WS_THICKFRAME, false,
         [](HWND w, std::string& why) { return win32::DragBorder(w, 300, 300, why); },
         "no sizing border"},
        {"border of a minimised window", kShellStyle, true,
         [](HWND w, std::string& why) { return win32::DragBorder(w, 300, 300, why); }, "minimised"},
        {"caption of a minimised window", kShellStyle, true,
         [](HWND w, std::string& why) { return win32::DragCaption(w, 0, 0, why); }, "minimised"},
        {"caption of a window without one", WS_POPUP, false,
         [](HWND w, std::string& why) { return win32::DragCaption(w, 0, 0, why); }, "no caption"},
        {"minimise box missing", kShellStyle & ~WS_MINIMIZEBOX, false,
         [](HWND w, std::string& why) { return win32::ClickFrameButton(w, SC_MINIMIZE, why); },
         "no minimise box"},
        {"restore of a shown window", kShellStyle, false,
         [](HWND w, std::string& why) { return win32::ClickFrameButton(w, SC_RESTORE, why); },
         "not minimised"},
        {"activation of a minimised window", kShellStyle, true,
         [](HWND w, std::string& why) { return win32::ActivateApplication(w, why); }, "minimised"},
        {"menu of a window without a bar", kShellStyle, false,
         [](HWND w, std::string& why) { return win32::ChooseMenuItem(w, 100, why); },
         "no menu bar"},
    };
    for (const Case& c : cases) {
        // Starts each case from a fresh platform, so no window or minimised state carries over
        // from the one before.
        Reset();
        HWND w = Create(c.style);
        if (c.minimise)
            ShowWindow(w, SW_MINIMIZE);
        // Drain returns true only on WM_QUIT, so this repeats until a turn ends without one. What
        // the minimising sent or posted is then out of the way, and the log is cleared for the
        // action itself.
        while (Drain()) {
        }
        g_seen.clear();
        std::string why;
        EXPECT_FALSE(c.act(w, why)) << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
        EXPECT_TRUE(g_seen.empty()) << c.name;
        // An empty log covers messages that were sent; the empty queue shows that nothing was
        // posted either.
        MSG msg;
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << c.name;
    }
}

TEST_F(UserInputTest, CaptionDragMovesUnlessTheProcedureKeepsTheRectangle) {
    // The two numbers given to DragCaption are the new top left corner of the outer rectangle;
    // WM_MOVE reports the client origin instead, which lies further in.
    HWND w = Create();
    std::string why;
    ASSERT_TRUE(win32::DragCaption(w, 10, 20, why));
    Seen moving = Only(WM_MOVING).at(0);
    EXPECT_EQ(moving.rect.left, 10);
    EXPECT_EQ(moving.rect.top, 20);
    RECT now;
    GetWindowRect(w, &now);
    EXPECT_EQ(now.left, 10);
    EXPECT_EQ(now.top, 20);
    ASSERT_EQ(Only(WM_MOVE).size(), 1u);
    EXPECT_EQ(LOWORD(Only(WM_MOVE)[0].lParam), 14); // client origin: inside the frame
    EXPECT_FALSE(Has(WM_SIZE));

    // A procedure that keeps the window where it is (as the shell does in
    // full screen) leaves it in place: no WM_MOVE.
    g_handler = [](HWND hwnd, UINT m, WPARAM, LPARAM l) {
        if (m != WM_MOVING)
            return false;
        // Overwrites the proposed rectangle with the current one. The drag still counts as carried
        // out and returns true, but since the position does not change no WM_MOVE follows.
        GetWindowRect(hwnd, reinterpret_cast<RECT*>(l));
        return true;
    };
    g_seen.clear();
    ASSERT_TRUE(win32::DragCaption(w, 300, 300, why));
    GetWindowRect(w, &now);
    EXPECT_EQ(now.left, 10);
    EXPECT_FALSE(Has(WM_MOVE));
}

// ---------------------------------------------------------------------------
// Frame buttons and activation.

TEST_F(UserInputTest, FrameButtonsArePostedAndActivationIsSent) {
    // A frame button posts WM_SYSCOMMAND and DefWindowProcA acts on it at dispatch.
    // ActivateApplication and DeactivateApplication send their messages before they return.
    HWND w = Create();
    std::string why;
    ASSERT_TRUE(win32::ClickFrameButton(w, SC_MINIMIZE, why));
    EXPECT_TRUE(g_seen.empty()); // posted, not sent
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_SYSCOMMAND));
    EXPECT_EQ(msg.wParam, static_cast<WPARAM>(SC_MINIMIZE));
    // Dispatched by hand, one message only, so that its effects can be checked on their own: the
    // window becomes iconic and the application is told with wParam 0 that it is no longer active.
    DispatchMessageA(&msg);
    EXPECT_TRUE(IsIconic(w));
    ASSERT_EQ(Only(WM_ACTIVATEAPP).size(), 1u);
    EXPECT_EQ(Only(WM_ACTIVATEAPP)[0].wParam, 0u);

    g_seen.clear();
    ASSERT_TRUE(win32::ClickFrameButton(w, SC_RESTORE, why));
    // False here means that no WM_QUIT turned up; restoring must not end the loop.
    EXPECT_FALSE(Drain());
    EXPECT_FALSE(IsIconic(w));
    EXPECT_EQ(Only(WM_SIZE).at(0).wParam, static_cast<WPARAM>(SIZE_RESTORED));
    EXPECT_EQ(Only(WM_ACTIVATEAPP).at(0).wParam, 1u);

    g_seen.clear();
    win32::DeactivateApplication();
    ASSERT_EQ(Only(WM_ACTIVATEAPP).size(), 1u);
    EXPECT_EQ(Only(WM_ACTIVATEAPP)[0].wParam, 0u);
    EXPECT_EQ(GetActiveWindow(), nullptr);
    win32::DeactivateApplication(); // already inactive: nothing more
    EXPECT_EQ(Only(WM_ACTIVATEAPP).size(), 1u);
    ASSERT_TRUE(win32::ActivateApplication(w, why));
    ASSERT_EQ(Only(WM_ACTIVATEAPP).size(), 2u);
    // The log was not cleared after the deactivation, so index 0 is that message and index 1 the
    // activation.
    EXPECT_EQ(Only(WM_ACTIVATEAPP)[1].wParam, 1u);
    EXPECT_EQ(GetActiveWindow(), w);

    ASSERT_TRUE(win32::ClickFrameButton(w, SC_CLOSE, why));
    // Closing ends in WM_DESTROY, for which UserProc posts the quit message that Drain reports.
    EXPECT_TRUE(Drain());
    EXPECT_FALSE(IsWindow(w));
}

// ---------------------------------------------------------------------------
// The menu bar.

struct TestMenu {
    // bar holds file and options, and sub hangs below options. Once attached, a popup is destroyed
    // along with the menu that holds it.
    HMENU bar, file, options, sub;
};

// Builds a bar with one item for each state the tests need: 100 plain, 101 greyed, 200 disabled,
// and 300 checked one level deeper under Options > More.
TestMenu MakeMenu() {
    TestMenu m{CreateMenu(), CreatePopupMenu(), CreatePopupMenu(), CreatePopupMenu()};
    AppendMenuA(m.file, MF_STRING, 100, "&Open");
    AppendMenuA(m.file, MF_SEPARATOR, 0, nullptr);
    // The tab separates the item's name from its shortcut text.
    AppendMenuA(m.file, MF_STRING | MF_GRAYED, 101, "E&xit\tAlt+F4");
    // A doubled ampersand stands for a literal one; a single ampersand marks the mnemonic letter.
    AppendMenuA(m.sub, MF_STRING | MF_CHECKED, 300, "Fish && &Chips");
    AppendMenuA(m.options, MF_POPUP, reinterpret_cast<UINT_PTR>(m.sub), "&More");
    AppendMenuA(m.options, MF_STRING | MF_DISABLED, 200, "&Help");
    AppendMenuA(m.bar, MF_POPUP, reinterpret_cast<UINT_PTR>(m.file), "&File");
    AppendMenuA(m.bar, MF_POPUP, reinterpret_cast<UINT_PTR>(m.options), "&Options");
    return m;
}

// Item 300 lies two popups deep, so WM_INITMENUPOPUP comes twice, the outer popup first.
// WM_COMMAND is missing from the sent messages because it is posted and waits in the queue.
TEST_F(UserInputTest, MenuChoiceRunsTheMenuLoopAndPostsTheCommand) {
    TestMenu menu = MakeMenu();
    HWND w = Create(kShellStyle, menu.bar);
    std::string why;
    ASSERT_TRUE(win32::ChooseMenuItem(w, 300, why)) << why;
    std::vector<UINT> expected = {WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_INITMENUPOPUP,
                                  WM_EXITMENULOOP};
    EXPECT_EQ(Messages(), expected);
    EXPECT_EQ(Only(WM_INITMENU)[0].wParam, reinterpret_cast<WPARAM>(menu.bar));
    EXPECT_EQ(Only(WM_INITMENUPOPUP)[0].wParam, reinterpret_cast<WPARAM>(menu.options));
    // The low word of lParam is the position of the popup in its parent: Options is the second
    // entry of the bar, hence 1.
    EXPECT_EQ(Only(WM_INITMENUPOPUP)[0].lParam, 1);
    EXPECT_EQ(Only(WM_INITMENUPOPUP)[1].wParam, reinterpret_cast<WPARAM>(menu.sub));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_COMMAND));
    // The high word is 0 for a menu choice, so the whole wParam equals the identifier.
    EXPECT_EQ(msg.wParam, 300u);
    EXPECT_EQ(msg.lParam, 0);

    struct Refused {
        UINT id;
        const char* reason;
        bool loopRuns; // the user opened the menu and found the item unusable
    } refused[] = {
        {101, "greyed", true}, {200, "disabled", true}, {999, "not on the menu bar", false}};
    // 101 and 200 exist, so the menu is opened and closed again before the refusal. 999 is not
    // found, and the menu loop does not start.
    for (const Refused& r : refused) {
        g_seen.clear();
        EXPECT_FALSE(win32::ChooseMenuItem(w, r.id, why)) << r.id;
        EXPECT_NE(why.find(r.reason), std::string::npos) << why;
        EXPECT_EQ(Has(WM_ENTERMENULOOP), r.loopRuns) << r.id;
        EXPECT_EQ(Has(WM_EXITMENULOOP), r.loopRuns) << r.id;
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << r.id;
    }

    // A greyed popup keeps its items out of reach.
    EnableMenuItem(menu.options, 0, MF_BYPOSITION | MF_GRAYED);
    // Item 300 is still enabled itself; what blocks it is the popup above it, and the reason has
    // to say so.
    EXPECT_FALSE(win32::ChooseMenuItem(w, 300, why));
    EXPECT_NE(why.find("popup"), std::string::npos) << why;
    EnableMenuItem(menu.options, 0, MF_BYPOSITION | MF_ENABLED);

    // What the user sees once the popups are open decides: an item the
    // procedure enables on WM_INITMENUPOPUP can be chosen.
    g_handler = [&](HWND, UINT m, WPARAM, LPARAM) {
        // Addressed by command from the bar, the call finds 101 inside the File popup. The item is
        // still greyed when ChooseMenuItem is called, so the choice succeeds only if the state is
        // read after this message.
        if (m == WM_INITMENUPOPUP)
            EnableMenuItem(menu.bar, 101, MF_ENABLED);
        return false;
    };
    EXPECT_TRUE(win32::ChooseMenuItem(w, 101, why)) << why;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 101u);
}

TEST_F(UserInputTest, MenuBarIsDescribedAsAUserSeesIt) {
    HWND w = Create();
    EXPECT_EQ(win32::DescribeMenuBar(w), "menu: (no menu bar)\n");
    TestMenu menu = MakeMenu();
    SetMenu(w, menu.bar);
    // Each row gives the path, the identifier or kind, the text, the check mark and the state. A
    // popup's row is followed at once by its contents. Mnemonic ampersands are dropped, "&&" is
    // shown as "&", and the tab before Alt+F4 becomes two blanks.
    EXPECT_EQ(win32::DescribeMenuBar(w), "menu: (bar) | popup | File | - | -\n"
                                         "menu: File | 100 | Open | - | -\n"
                                         "menu: File | separator |  | - | -\n"
                                         "menu: File | 101 | Exit  Alt+F4 | - | greyed\n"
                                         "menu: (bar) | popup | Options | - | -\n"
                                         "menu: Options | popup | More | - | -\n"
                                         "menu: Options > More | 300 | Fish & Chips | checked | -\n"
                                         "menu: Options | 200 | Help | - | disabled\n");
}

TEST_F(UserInputTest, MenuChangesAreCounted) {
    uint64_t start = win32::MenuChangeCount();
    TestMenu menu = MakeMenu();
    // Building the menu counts as changes in itself, so the exact comparisons below start from
    // this value.
    uint64_t made = win32::MenuChangeCount();
    EXPECT_GT(made, start);
    CheckMenuItem(menu.bar, 300, MF_CHECKED); // already checked: no change
    EnableMenuItem(menu.bar, 100, MF_ENABLED);
    EXPECT_EQ(win32::MenuChangeCount(), made);
    CheckMenuItem(menu.bar, 300, MF_UNCHECKED);
    EXPECT_EQ(win32::MenuChangeCount(), made + 1);
    EnableMenuItem(menu.bar, 100, MF_GRAYED);
    EXPECT_EQ(win32::MenuChangeCount(), made + 2);
    HWND w = Create();
    uint64_t before = win32::MenuChangeCount();
    SetMenu(w, menu.bar);
    // Asks only for a rise, since SetMenu and RemoveMenu are not held to an exact number of steps.
    EXPECT_GT(win32::MenuChangeCount(), before);
    before = win32::MenuChangeCount();
    RemoveMenu(menu.bar, 1, MF_BYPOSITION);
    EXPECT_GT(win32::MenuChangeCount(), before);
}

// ---------------------------------------------------------------------------
// The desktop.

int g_listenerCalls = 0;
// A plain function with a global counter, so that the same listener can be registered twice and
// its calls still be counted.
void CountingListener() {
    ++g_listenerCalls;
}

TEST_F(UserInputTest, DesktopChangeIsToldToEveryWindow) {
    HWND a = Create();
    HWND b = Create();
    g_seen.clear();
    g_listenerCalls = 0;
    win32::AddDesktopChangeListener(CountingListener);
    win32::AddDesktopChangeListener(CountingListener); // kept once
    std::string why;
    // Both windows must hear of the change through WM_DISPLAYCHANGE, with the depth in wParam, the
    // width in the low word of lParam and the height in the high word. The metrics and the
    // screen's device context must agree with it.
    ASSERT_TRUE(win32::ChangeDesktopMode(800, 600, 16, why));
    EXPECT_EQ(g_listenerCalls, 1);
    auto changes = Only(WM_DISPLAYCHANGE);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].wParam, 16u);
    EXPECT_EQ(LOWORD(changes[0].lParam), 800);
    EXPECT_EQ(HIWORD(changes[0].lParam), 600);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 16);
    ReleaseDC(nullptr, screen);

    // A zero width, a height beyond the limit, and two unsupported depths. A refused mode sends no
    // message, calls no listener and leaves the screen at 800 wide.
    struct Bad {
        uint32_t w, h, bpp;
    } bad[] = {{0, 600, 32}, {800, 16385, 32}, {800, 600, 15}, {800, 600, 0}};
    for (const Bad& x : bad) {
        g_seen.clear();
        EXPECT_FALSE(win32::ChangeDesktopMode(x.w, x.h, x.bpp, why));
        EXPECT_TRUE(g_seen.empty());
    }
    EXPECT_EQ(g_listenerCalls, 1);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
    DestroyWindow(a);
    DestroyWindow(b);
}

// ---------------------------------------------------------------------------
// The script in a message loop.

// The loop of a program that presents a frame each turn unless it is
// minimised or inactive.
TEST_F(UserInputTest, EntriesWaitForTheirFrameAndGoAtOnceWhileNoFrameIsPresented) {
    // Set before Reset so that it is read; the handler comes after, because Reset would drop it.
    setenv("VELDRANE_INPUT", "2:Minimize,6:Restore,8:Deactivate,11:Activate,14:Close", 1);
    Reset();
    HWND w = Create();
    bool active = true;
    std::vector<std::string> events;
    g_handler = [&](HWND, UINT m, WPARAM wp, LPARAM) {
        // Stamps each event with the number of frames presented so far, which is what the script's
        // frame numbers count.
        std::string at = "@";
        at += std::to_string(machine::PresentedFrames());
        if (m == WM_SYSCOMMAND)
            events.push_back((wp == SC_MINIMIZE  ? "minimize"
                              : wp == SC_RESTORE ? "restore"
                              : wp == SC_CLOSE   ? "close"
                                                 : "other") +
                             at);
        if (m == WM_ACTIVATEAPP) {
            // wParam is 0 when the application loses activation. The loop below reads the flag to
            // decide whether it presents.
            active = wp != 0;
            events.push_back((active ? "active" : "inactive") + at);
        }
        return false;
    };
    int turns = 0;
    // Drain comes first, so entries due now act before the next frame is presented. The limit of
    // 200 turns stops the loop should Close never arrive.
    while (!Drain() && ++turns < 200)
        if (!IsIconic(w) && active)
            machine::OnFramePresented();
    ASSERT_LT(turns, 200);
    // Minimised after frame 2, the program shows nothing, so Restore (due at
    // 6) comes at once; frames run again up to 8, where Deactivate stops them
    // and Activate follows at once; Close waits for frame 14.
    std::vector<std::string> expected = {"minimize@2", "inactive@2", "restore@2", "active@2",
                                         "inactive@8", "active@8",   "close@14"};
    // In each pair the system command precedes the activation it causes, because the handler notes
    // WM_SYSCOMMAND before DefWindowProcA carries it out.
    EXPECT_EQ(events, expected);
}

TEST_F(UserInputTest, EntriesOfOneFrameActInTheirOrder) {
    // All five entries are due at frame 1. Each PrintMenu must show the effect of the entries
    // before it, so an entry may act only once the messages of the previous one have been handled.
    setenv("VELDRANE_INPUT", "1:F5,1:PrintMenu,1:Menu:100,1:PrintMenu,1:Menu:101", 1);
    Reset();
    TestMenu menu = MakeMenu();
    HWND w = Create(kShellStyle, menu.bar);
    // F5 checks "Open"; the menu command greys it.
    g_handler = [&](HWND, UINT m, WPARAM wp, LPARAM) {
        if (m == WM_KEYDOWN && wp == VK_F5)
            CheckMenuItem(menu.bar, 100, MF_CHECKED);
        // Runs when the posted command is dispatched, which has to happen before the second
        // PrintMenu.
        if (m == WM_COMMAND && LOWORD(wp) == 100)
            EnableMenuItem(menu.bar, 100, MF_GRAYED);
        return false;
    };
    // A single frame makes the whole script due, and the single Drain below works through it.
    machine::OnFramePresented();
    ::testing::internal::CaptureStderr();
    Drain();
    std::string err = ::testing::internal::GetCapturedStderr();
    // The first print shows the check mark set by F5 and nothing greyed; the second also shows the
    // grey state set by the command. Comparing the two offsets proves their order.
    size_t first = err.find("menu: File | 100 | Open | checked | -\n");
    size_t second = err.find("menu: File | 100 | Open | checked | greyed\n");
    ASSERT_NE(first, std::string::npos) << err;
    ASSERT_NE(second, std::string::npos) << err;
    EXPECT_LT(first, second);
    EXPECT_NE(err.find("VELDRANE_INPUT: frame 1: PrintMenu\n"), std::string::npos) << err;
    EXPECT_NE(err.find("VELDRANE_INPUT: Menu:101 does nothing: the item is greyed"),
              std::string::npos)
        << err;
    // Menu:101 was refused, so only Menu:100 led to a command.
    EXPECT_EQ(Only(WM_COMMAND).size(), 1u);
    DestroyWindow(w);
}

} // namespace
