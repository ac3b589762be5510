/*
 * Implements a backend whose window, frame and event calls have empty bodies, so the one operation
 * with an effect is the message box. That path picks an answer, formats the request together with
 * the answer as a text block, writes the block to standard error and returns the answer without
 * waiting. The backend object holds no state, so its calls may come in any order.
 */
#include "platform/backend/headless.h"

#include "platform/win32/win32.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace backend {

const char* AnswerName(int answer) {
    switch (answer) {
    case IDOK:
        return "OK";
    case IDCANCEL:
        return "Cancel";
    case IDABORT:
        return "Abort";
    case IDRETRY:
        return "Retry";
    case IDIGNORE:
        return "Ignore";
    case IDYES:
        return "Yes";
    case IDNO:
        return "No";
    case IDTRYAGAIN:
        return "Try Again";
    case IDCONTINUE:
        return "Continue";
    default:
        return "?";
    }
}

const char* IconName(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        return "error";
    case MB_ICONWARNING:
        return "warning";
    case MB_ICONINFORMATION:
        return "information";
    case MB_ICONQUESTION:
        return "question";
    default:
        return "none";
    }
}

namespace {

// Masks out the icon and other bits first; MB_OK and unlisted button sets both end in the default.
const char* ButtonsText(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return "OK, Cancel";
    case MB_ABORTRETRYIGNORE:
        return "Abort, Retry, Ignore";
    case MB_YESNOCANCEL:
        return "Yes, No, Cancel";
    case MB_YESNO:
        return "Yes, No";
    case MB_RETRYCANCEL:
        return "Retry, Cancel";
    case MB_CANCELTRYCONTINUE:
        return "Cancel, Try Again, Continue";
    default:
        return "OK";
    }
}

class Headless final : public Backend {
  public:
    const char* Name() const override { return "headless"; }
    void OpenWindow(HWND, const char*, const RECT&, bool) override {}
    void UpdateWindow(HWND, const char*, const RECT&, bool) override {}
    void CloseWindow(HWND) override {}
    void Present(const Frame&) override {}
    void PumpEvents() override {}
    int ShowMessageBox(const MessageBoxRequest& request) override {
        // A scripted answer of 0 means that none was given, so the fallback applies.
        int answer = request.scriptedAnswer ? request.scriptedAnswer : request.fallbackAnswer;
        WriteToStandardError(FormatMessageBox(request, answer) + "\n");
        return answer;
    }
};

} // namespace

void WriteToStandardError(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        // write may accept only part of the text, so the loop advances by the count it returns;
        // EINTR repeats the same call.
        const ssize_t n = ::write(2, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 also ends the loop, which could otherwise spin without progress.
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::string FormatMessageBox(const MessageBoxRequest& request, int answer) {
    std::string out = "+-- Message box \"";
    out += request.title ? request.title : "";
    out += "\" (";
    out += IconName(request.type);
    out += ")\n";
    // Every line of the text on its own line, so a multi-line text stays readable.
    const char* text = request.text ? request.text : "";
    out += "| ";
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            // A newline that ends the text adds no empty row: "a\n" prints one row, while "a\n\nb"
            // prints three.
            if (p[1] != '\0')
                out += "\n| ";
        } else {
            out += *p;
        }
    }
    out += "\n| Buttons: ";
    out += ButtonsText(request.type);
    out += "\n| Answer: ";
    out += AnswerName(answer);
    out += "\n+--";
    return out;
}

std::unique_ptr<Backend> MakeHeadlessBackend() {
    return std::make_unique<Headless>();
}

} // namespace backend
