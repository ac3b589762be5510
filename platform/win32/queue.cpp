// The message queue and timers of the one thread.
//
// PeekMessageA never blocks. It looks, in this order, for: a posted message
// (in posting order, key messages included), WM_QUIT (after every posted
// message, whatever the filter), WM_PAINT for a visible window with an area to
// paint, and WM_TIMER for the timer that fell due first. WM_PAINT stays until
// the window is validated (BeginPaint, ValidateRect, DefWindowProcA); a timer
// taken out with PM_REMOVE is due again one period later. Timers are due by
// GetTickCount, so under VELDRANE_CLOCK=step:<ms> they fire after a fixed
// number of presented frames.
#include "platform/backend/backend.h"
#include "platform/win32/internal.h"

#include <algorithm>

namespace win32::detail {

namespace {

// Also the capacity reserved in Queue, so raising one without the other would let a post
// reallocate.
constexpr size_t kQueueLimit = 10000; // posted messages waiting at once
constexpr size_t kTimerLimit = 10000;
constexpr UINT kMinimumTimerPeriod = 10; // USER_TIMER_MINIMUM
// Due compares by signed 32-bit difference, so a period above 0x80000000 would look due at once.
// This bound stays below that.
constexpr UINT kMaximumTimerPeriod = 0x7FFFFFFF;
constexpr DWORD kErrorNotEnoughQuota = 1816;
constexpr DWORD kErrorInvalidTimerId = 1402;

// input marks a message passed to Post as real input. Peek updates the key state only for those,
// so a key message posted through PostMessageA leaves it alone.
struct Queued {
    MSG msg;
    bool input;
};

// hwnd is null for a timer without a window. The pair of hwnd and id identifies a timer, and due
// is a GetTickCount value that may have wrapped.
struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT period;
    TIMERPROC proc;
    DWORD due;
};

struct Queue {
    Queue() {
        // Reserved once, so that posting and taking messages never allocates.
        posted.reserve(kQueueLimit);
        timers.reserve(64);
    }
    std::vector<Queued> posted;
    // Quit is a flag and not a queued message, so a full queue cannot refuse it, and a second
    // PostQuitMessage before it is taken only replaces the code.
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    UINT_PTR nextThreadTimerId = 1;
    // Entries outlive KillTimer, so a WM_TIMER already taken from the queue still reaches its
    // callback. Only ResetQueue empties the list.
    std::vector<TIMERPROC> timerProcs; // every callback SetTimer was given
};

Queue& Q() {
    static Queue q;
    return q;
}

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

// A null filter accepts everything, -1 accepts only messages without a window, and any other
// filter accepts that window and its descendants.
bool WindowMatches(HWND messageWindow, HWND filter) {
    if (filter == nullptr)
        return true;
    if (filter == kThreadMessagesOnly)
        return messageWindow == nullptr;
    return messageWindow != nullptr && IsSelfOrDescendant(messageWindow, filter);
}

// Both ends are inclusive, and 0 with 0 means no filter.
bool RangeMatches(UINT message, UINT min, UINT max) {
    return (min == 0 && max == 0) || (message >= min && message <= max);
}

// The signed difference survives the wrap of the tick count: with due 0xFFFFFFFB and now 5 the
// difference is 10, so the timer is due, though now is the smaller number.
bool Due(DWORD now, DWORD due) {
    return static_cast<int32_t>(now - due) >= 0;
}

bool IsKeyMessage(UINT m) {
    return m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP;
}

} // namespace

// Fails with the last error set once the limit is reached. The time and cursor position are those
// of posting, not of retrieval.
bool Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool input, bool front) {
    Queue& q = Q();
    if (q.posted.size() >= kQueueLimit) {
        SetError(kErrorNotEnoughQuota);
        return false;
    }
    Queued item{MSG{hwnd, message, wParam, lParam, GetTickCount(), CursorPosition()}, input};
    if (front)
        q.posted.insert(q.posted.begin(), item);
    else
        q.posted.push_back(item);
    return true;
}

// Lets a caller check that a group of messages will fit before it posts the first one.
bool QueueHasRoom(size_t messages) {
    return Q().posted.size() + messages <= kQueueLimit;
}

// Matches this exact window only; messages of its children stay queued.
void RemoveWindowMessages(HWND hwnd) {
    auto& posted = Q().posted;
    posted.erase(std::remove_if(posted.begin(), posted.end(),
                                [&](const Queued& m) { return m.msg.hwnd == hwnd; }),
                 posted.end());
}

bool QueueEmpty() {
    return Q().posted.empty();
}

void KillWindowTimers(HWND hwnd) {
    auto& timers = Q().timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const Timer& t) { return t.hwnd == hwnd; }),
                 timers.end());
}

// Clearing the vectors keeps their capacity, so the space reserved in the constructor still serves
// after a reset.
void ResetQueue() {
    Queue& q = Q();
    q.posted.clear();
    q.quit = false;
    q.quitCode = 0;
    q.timers.clear();
    q.nextThreadTimerId = 1;
    q.timerProcs.clear();
}

} // namespace win32::detail

using namespace win32;
using namespace win32::detail;

namespace {

BOOL Peek(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);

} // namespace

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
    if (msg == nullptr)
        return FALSE;
    // Runs before the search, so a message it posts can be returned by this same call.
    PollInput();
    BOOL found = Peek(msg, hwnd, filterMin, filterMax, removeMsg);
    // A message loop's drain: every message, taken out.
    if (hwnd == nullptr && filterMin == 0 && filterMax == 0 && (removeMsg & PM_REMOVE))
        NotePeekResult(found != FALSE);
    return found;
}

namespace {

BOOL Peek(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
    backend::Active().PumpEvents();
    Queue& q = Q();
    bool remove = (removeMsg & PM_REMOVE) != 0;
    for (size_t i = 0; i < q.posted.size(); ++i) {
        const Queued& item = q.posted[i];
        if (!WindowMatches(item.msg.hwnd, hwnd) ||
            !RangeMatches(item.msg.message, filterMin, filterMax))
            continue;
        *msg = item.msg;
        if (remove) {
            // item refers into the vector, so the flag has to be copied before the erase.
            bool input = item.input;
            q.posted.erase(q.posted.begin() + static_cast<std::ptrdiff_t>(i));
            // The key state follows the messages taken, not those posted, so TranslateMessage sees
            // Shift and Control as they stood at this point in the stream. A peek without
            // PM_REMOVE leaves it unchanged.
            if (input && IsKeyMessage(msg->message))
                ApplyKeyMessage(msg->message, msg->wParam);
        }
        return TRUE;
    }
    DWORD now = GetTickCount();
    // The exit code is widened with its sign, so -1 arrives as a WPARAM with every bit set.
    if (q.quit) {
        *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<intptr_t>(q.quitCode)),
                   0,       now,     CursorPosition()};
        if (remove)
            q.quit = false;
        return TRUE;
    }
    // A paint message always has a window, so the filter for thread messages cannot match it.
    if (hwnd != kThreadMessagesOnly && RangeMatches(WM_PAINT, filterMin, filterMax)) {
        if (HWND target = WindowNeedingPaint(hwnd)) {
            *msg = MSG{target, WM_PAINT, 0, 0, now, CursorPosition()};
            return TRUE;
        }
    }
    if (RangeMatches(WM_TIMER, filterMin, filterMax)) {
        Timer* first = nullptr;
        for (Timer& t : q.timers) {
            if (!Due(now, t.due) || !WindowMatches(t.hwnd, hwnd))
                continue;
            // Strictly earlier, so of two timers due at the same tick the one stored first wins.
            if (!first || static_cast<int32_t>(t.due - first->due) < 0)
                first = &t;
        }
        if (first) {
            *msg =
                MSG{first->hwnd, WM_TIMER,        first->id, reinterpret_cast<LPARAM>(first->proc),
                    now,         CursorPosition()};
            // Counted from now and not from the missed time, so a late timer does not fire in a
            // burst: period 50, due at 100, taken at 230 gives 280.
            if (remove)
                first->due = now + first->period;
            return TRUE;
        }
    }
    return FALSE;
}

} // namespace

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd != nullptr && !FindWindow(hwnd)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return Post(hwnd, message, wParam, lParam, false, false) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode) {
    Queue& q = Q();
    q.quit = true;
    q.quitCode = exitCode;
}

// Returns TRUE for any key message, even when it yields no character.
BOOL TranslateMessage(const MSG* msg) {
    if (msg == nullptr || !IsKeyMessage(msg->message))
        return FALSE;
    if (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) {
        // Control counts only without Alt, so Ctrl+Alt is looked up as if Control were up.
        int ch = CharacterForKey(static_cast<int>(msg->wParam), KeyIsDown(VK_SHIFT),
                                 KeyIsDown(VK_CONTROL) && !KeyIsDown(VK_MENU));
        // Goes to the front, so the character precedes input already waiting, such as the release
        // of the same key.
        if (ch != 0)
            Post(msg->hwnd, msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR,
                 static_cast<WPARAM>(ch), msg->lParam, false, true);
    }
    return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (msg == nullptr)
        return 0;
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        // Only a callback given to SetTimer is called; any other lParam goes to
        // the window procedure like an ordinary message.
        TIMERPROC proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        const auto& procs = Q().timerProcs;
        if (std::find(procs.begin(), procs.end(), proc) != procs.end()) {
            proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
            return 0;
        }
    }
    // The window may have been destroyed after the message was taken; the message is then dropped.
    if (msg->hwnd == nullptr || !FindWindow(msg->hwnd))
        return 0;
    return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Setting an existing pair of window and id replaces its period, callback and due time. Returns 0
// only on failure.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    if (hwnd != nullptr && !FindWindow(hwnd)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    Queue& q = Q();
    UINT period = std::clamp(elapseMs, kMinimumTimerPeriod, kMaximumTimerPeriod);
    DWORD due = GetTickCount() + period;
    if (proc && std::find(q.timerProcs.begin(), q.timerProcs.end(), proc) == q.timerProcs.end())
        q.timerProcs.push_back(proc);
    for (Timer& t : q.timers) {
        if (t.hwnd == hwnd && t.id == id) {
            t.period = period;
            t.proc = proc;
            t.due = due;
            // A window timer with id 0 reports 1, because 0 would mean failure. It is still stored
            // under 0, which is the id WM_TIMER carries and KillTimer expects.
            return hwnd ? (id ? id : 1) : id;
        }
    }
    // Checked after the search, so an existing timer can be changed even when the table is full.
    if (q.timers.size() >= kTimerLimit) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (hwnd == nullptr) {
        // A timer without a window gets an identifier of its own.
        auto used = [&](UINT_PTR candidate) {
            for (const Timer& t : q.timers)
                if (t.hwnd == nullptr && t.id == candidate)
                    return true;
            return false;
        };
        // Skips 0, which the counter reaches if it wraps, and identifiers still in use.
        while (q.nextThreadTimerId == 0 || used(q.nextThreadTimerId))
            ++q.nextThreadTimerId;
        id = q.nextThreadTimerId++;
    }
    q.timers.push_back(Timer{hwnd, id, period, proc, due});
    return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    auto& timers = Q().timers;
    for (size_t i = 0; i < timers.size(); ++i) {
        if (timers[i].hwnd == hwnd && timers[i].id == id) {
            timers.erase(timers.begin() + static_cast<std::ptrdiff_t>(i));
            return TRUE;
        }
    }
    SetError(kErrorInvalidTimerId);
    return FALSE;
}
