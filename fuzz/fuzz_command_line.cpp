// libFuzzer target: the shell's two command-line passes on arbitrary bytes.
// Built with clang -fsanitize=fuzzer,address,undefined (see fuzz/CMakeLists.txt).
#include "display/display.h"
#include "shell/shell.h"

#include <cstdint>
#include <cstring>
#include <string>

// The passes need the display-mode table and nothing else from the shell;
// these stand-ins keep the target small.
DirectDrawConfig Config;
ShellState Shell;
char ShellText[SHELL_TEXT_SIZE];
void OutputDebugStringA(const char*) {}
void ShellLog(const char*, ...) {}
int FindDisplayMode(int, DWORD width, DWORD height, DWORD) {
    return width == 800 && height == 600 ? 1 : -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.c_str(); // stop at an embedded NUL, as a C string would
    std::memset(&Shell, 0, sizeof(Shell));
    Shell.CaptureFrame = -1;
    char application[COMMAND_LINE_SIZE];
    StripShellOptions(line.c_str(), application);
    if (std::strlen(application) >= COMMAND_LINE_SIZE)
        __builtin_trap();
    ApplyCommandLine(line.data());
    if (std::strlen(Shell.CaptureDirectory) >= sizeof(Shell.CaptureDirectory))
        __builtin_trap();
    return 0;
}
