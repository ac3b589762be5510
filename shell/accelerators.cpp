// The shell's keyboard shortcuts, merged after the application's own.
#include "platform/win32/win32.h"
#include "shell/shell.h"

namespace {

// Builds one accelerator table from the application's entries followed by the shell's fixed ones.
// Shell.AcceleratorTable is both input and output: it supplies the application's table on entry
// and holds the merged one afterwards.
constexpr int MAX_ACCELERATORS = 50;
constexpr int SHELL_ACCELERATOR_COUNT = 7;

const ACCEL SHELL_ACCELERATORS[SHELL_ACCELERATOR_COUNT] = {
    {FALT | FVIRTKEY, VK_RETURN, CMD_FULLSCREEN},
    {FVIRTKEY, VK_ESCAPE, CMD_EXIT},
    {FVIRTKEY, VK_TAB, CMD_INFORMATION},
    {FVIRTKEY, VK_F4, CMD_VSYNC},
    {FVIRTKEY, VK_F5, CMD_ZBUFFER},
    {FVIRTKEY, VK_F6, CMD_CLEAR},
    {FVIRTKEY, VK_F12, CMD_SCREEN_CAPTURE},
};

ACCEL MergedAccelerators[MAX_ACCELERATORS];

} // namespace

void D3DFEBuildAccelerators() {
    int count = 0;
    if (Shell.AcceleratorTable != nullptr) {
        count = CopyAcceleratorTableA(Shell.AcceleratorTable, nullptr, 0);
        if (count < 0)
            count = 0;
        // The application's entries are kept all together or not at all: 43 of them plus the
        // shell's 7 fill the array exactly, while 44 would make 51, so count drops to 0.
        if (count + SHELL_ACCELERATOR_COUNT > MAX_ACCELERATORS) {
            OutputDebugStringA("Corvane *WARNING* : Number of accelerators is too high : "
                               "disabling user accelerators\n");
            count = 0;
        } else if (count > 0) {
            // The number actually copied becomes the offset where the shell's entries start.
            count = CopyAcceleratorTableA(Shell.AcceleratorTable, MergedAccelerators, count);
        }
    }
    for (int i = 0; i < SHELL_ACCELERATOR_COUNT; ++i)
        MergedAccelerators[count + i] = SHELL_ACCELERATORS[i];
    Shell.AcceleratorTable =
        CreateAcceleratorTableA(MergedAccelerators, count + SHELL_ACCELERATOR_COUNT);
}
