// The program's entry point: joins the arguments into the one command line
// WinMain takes and turns WinMain's result into the process exit status.
#include "platform/win32/control.h"
#include "platform/win32/win32.h"
#include "shell/shell.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    // Before anything else: SIGINT and SIGTERM from now on stop the program
    // cleanly, and a closed standard error does not stop it at all.
    win32::InstallSignalHandlers();

    // A malformed input script would otherwise do something else than asked:
    // it stops the program before anything starts.
    std::string error;
    if (!win32::CheckInputSetting(error)) {
        std::fprintf(stderr, "veldrane: %s\n", error.c_str());
        return 2;
    }
    // Frame statistics asked for in a file that cannot be written.
    if (!FrameStatsOpen(error)) {
        std::fprintf(stderr, "veldrane: %s\n", error.c_str());
        return 2;
    }
    std::string commandLine;
    if (!JoinArguments(argc - 1, argv + 1, commandLine, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    int result = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOWNORMAL);
    return ExitStatus(result);
}
