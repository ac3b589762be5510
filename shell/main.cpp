// The program's entry point: joins the arguments into the one command line
// WinMain takes and returns its result as the process exit status.
#include "platform/win32/control.h"
#include "platform/win32/win32.h"
#include "shell/shell.h"

#include <string>

namespace {

bool NeedsQuotes(const std::string& text) {
    return text.find_first_of(" \t-") != std::string::npos && text.find('"') == std::string::npos;
}

// An option's value that holds blanks or hyphens is quoted, so that it stays
// one value: -capture_dir=/tmp/my-caps becomes -capture_dir="/tmp/my-caps".
std::string QuoteArgument(const std::string& argument) {
    size_t equals = argument.find('=');
    if (equals != std::string::npos) {
        std::string value = argument.substr(equals + 1);
        if (NeedsQuotes(value))
            return argument.substr(0, equals + 1) + '"' + value + '"';
        return argument;
    }
    if (argument.find_first_of(" \t") != std::string::npos &&
        argument.find('"') == std::string::npos)
        return '"' + argument + '"';
    return argument;
}

} // namespace

int main(int argc, char** argv) {
    // Before anything else: SIGINT and SIGTERM from now on stop the program
    // cleanly, and a closed standard error does not stop it at all.
    win32::InstallSignalHandlers();

    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (!commandLine.empty())
            commandLine += ' ';
        commandLine += QuoteArgument(argv[i]);
    }
    // WinMain returns 555 after the automatic stop; a process exit status has
    // 8 bits, so the calling shell sees 555 & 0xFF = 43.
    int result = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOWNORMAL);
    return result & 0xFF;
}
