// MessageBoxA. The answer comes from a script: VELDRANE_MSGBOX when it is set
// (a comma-separated list such as "ok,cancel", used in order, the last answer
// repeating), else the machine's msgboxAnswers (same rule), else OK. An answer
// the box cannot give (Cancel on an MB_OK box, OK on a Yes/No box) becomes the
// box's default button (MB_DEFBUTTONn). The backend shows the box; headless it
// is written to standard error with its answer.
#include "platform/backend/backend.h"
#include "platform/machine/machine.h"
#include "platform/win32/internal.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace win32::detail {

namespace {

struct Script {
    bool envKnown = false;
    std::string envValue; // VELDRANE_MSGBOX as last seen
    std::vector<int> envAnswers;
    size_t envIndex = 0;
    size_t machineIndex = 0;
    std::vector<win32::MessageBoxRecord> records;
};

Script& S() {
    static Script s;
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// IDxx of an answer's name, or 0.
int AnswerFromName(const std::string& name) {
    static const struct {
        const char* name;
        int id;
    } kNames[] = {{"ok", IDOK},
                  {"cancel", IDCANCEL},
                  {"yes", IDYES},
                  {"no", IDNO},
                  {"abort", IDABORT},
                  {"retry", IDRETRY},
                  {"ignore", IDIGNORE},
                  {"tryagain", IDTRYAGAIN},
                  {"try again", IDTRYAGAIN},
                  {"continue", IDCONTINUE}};
    for (const auto& n : kNames)
        if (SameTextNoCase(name.c_str(), n.name))
            return n.id;
    return 0;
}

std::vector<int> ParseAnswers(const std::string& list, const char* source) {
    std::vector<int> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item = Trim(
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        start = comma == std::string::npos ? list.size() + 1 : comma + 1;
        int id = AnswerFromName(item);
        if (id == 0) {
            std::string shown;
            for (char c : item.substr(0, 40))
                shown += (c >= 0x20 && c < 0x7F) ? c : '?';
            std::fprintf(stderr,
                         "%s: \"%s\" is not an answer (ok, cancel, yes, no, abort, retry, ignore, "
                         "tryagain, continue); that box gets its default button\n",
                         source, shown.c_str());
        }
        out.push_back(id); // 0 keeps its place: the default button answers
    }
    return out;
}

std::vector<int> Buttons(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
        return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default:
        return {IDOK};
    }
}

// The next scripted answer: -1 when nothing is scripted, 0 for an unreadable
// entry (default button), else IDxx.
int NextScripted() {
    Script& s = S();
    const char* env = std::getenv("VELDRANE_MSGBOX");
    if (env != nullptr && *env != '\0') {
        if (!s.envKnown || s.envValue != env) {
            s.envKnown = true;
            s.envValue = env;
            s.envAnswers = ParseAnswers(env, "VELDRANE_MSGBOX");
            s.envIndex = 0;
        }
        size_t i = std::min(s.envIndex, s.envAnswers.size() - 1);
        if (s.envIndex < s.envAnswers.size())
            ++s.envIndex;
        return s.envAnswers[i];
    }
    s.envKnown = false;
    const std::vector<std::string>& answers = machine::Current().msgboxAnswers;
    if (answers.empty())
        return -1;
    size_t i = std::min(s.machineIndex, answers.size() - 1);
    if (s.machineIndex < answers.size())
        ++s.machineIndex;
    int id = AnswerFromName(Trim(answers[i]));
    if (id == 0)
        std::fprintf(stderr,
                     "machine message-box answer \"%s\" is not an answer; that box gets its "
                     "default button\n",
                     answers[i].substr(0, 40).c_str());
    return id;
}

} // namespace

void ResetMessageBoxes() {
    Script& s = S();
    s.envKnown = false;
    s.envIndex = 0;
    s.machineIndex = 0;
}

} // namespace win32::detail

using namespace win32;
using namespace win32::detail;

const std::vector<win32::MessageBoxRecord>& win32::MessageBoxes() {
    return S().records;
}
void win32::ClearMessageBoxes() {
    S().records.clear();
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    std::vector<int> buttons = Buttons(type);
    size_t defaultIndex = (type & MB_DEFMASK) >> 8;
    int defaultButton = buttons[defaultIndex < buttons.size() ? defaultIndex : 0];
    auto canGive = [&](int id) {
        for (int b : buttons)
            if (b == id)
                return true;
        return false;
    };
    int scripted = NextScripted();
    backend::MessageBoxRequest request;
    request.owner = FindWindow(owner) ? owner : nullptr;
    request.title = caption ? caption : "Error";
    request.text = text ? text : "";
    request.type = type;
    request.scriptedAnswer = scripted < 0 ? 0 : (canGive(scripted) ? scripted : defaultButton);
    request.fallbackAnswer = canGive(IDOK) ? IDOK : defaultButton;
    int answer = backend::Active().ShowMessageBox(request);
    S().records.push_back(
        win32::MessageBoxRecord{request.owner, request.title, request.text, type, answer});
    return answer;
}
