// The shell's menu bar: the File, Devices, Buffering and Modes popups beside
// the application's own, built when Direct3D is initialised, their marks kept
// up to date, and taken down when everything is released.
//
// Identifiers are the base of a list plus the index in the inventory's table,
// so an entry left out (a T&L device on request, a mode wider than 1024)
// shifts nothing. Marks and greying find items by command anywhere on the
// bar. Video-memory sums are taken in 64 bits: with large modes a 32-bit
// product wraps round to a small figure and a mode that cannot fit would be
// offered.
#include "display/display.h"
#include "platform/win32/win32.h"
#include "shell/shell.h"

#include <cstdint>
#include <cstdio>

namespace {

// Folds the letters A to Z and nothing else, so the result does not depend on the locale. The loop
// ends at the first difference or at the end of the shorter text.
bool EqualsNoCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y)
            return false;
    }
    // Equal when both texts ended together: "File" against "Files" stops with '\0' facing 's' and
    // gives false.
    return *a == *b;
}

// Building, appending and detaching all sort the application's items by this test and must go on
// sharing it: an item taken for File in one place and not in another would be shown twice or
// destroyed with the bar. The whole title has to match, so "F&ile" counts as an ordinary popup.
bool IsFileItem(const char* text) {
    return EqualsNoCase(text, "File") || EqualsNoCase(text, "&File");
}

// The text of a top-level item of the application's menu (at most 99
// characters).
struct ItemText {
    char text[100];
};
ItemText ApplicationItemText(int position) {
    ItemText t;
    t.text[0] = '\0';
    GetMenuStringA(Shell.ApplicationMenu, static_cast<UINT>(position), t.text, 99, MF_BYPOSITION);
    return t;
}

// The driver and device in use, or null when the variables do not name them.
const DriverInfo* DriverInUse() {
    if (Shell.Driver < 0 || Shell.Driver >= Config.DriverCount || Shell.Driver >= MAX_DRIVERS)
        return nullptr;
    return &Config.Drivers[Shell.Driver];
}

const DeviceInfo* DeviceInUse() {
    if (DriverInUse() == nullptr || Shell.Device < 0 ||
        Shell.Device >= Config.DeviceCount[Shell.Driver])
        return nullptr;
    return &Config.Devices[Shell.Driver][Shell.Device];
}

int ModeCount() {
    return DriverInUse() != nullptr ? Config.ModeCount[Shell.Driver] : 0;
}

// Cut to MAX_ZBUFFER_FORMATS, so that an index below the result stays within both the device's
// list and the range of the format commands. No device means no formats.
int ZFormatCount(const DeviceInfo* device) {
    if (device == nullptr)
        return 0;
    return device->ZBufferFormatCount < MAX_ZBUFFER_FORMATS ? device->ZBufferFormatCount
                                                            : MAX_ZBUFFER_FORMATS;
}

// True when at least one of the bits is set, not all of them; the FORCE_ masks below depend on
// that.
bool AnyFlag(DWORD flags) {
    return (Shell.PreferenceFlags & flags) != 0;
}

const DWORD FORCE_BUFFERING =
    PREF_FORCE_SINGLE_BUFFER | PREF_FORCE_DOUBLE_BUFFER | PREF_FORCE_TRIPLE_BUFFER;
const DWORD FORCE_ZBUFFER = PREF_FORCE_ZBUFFER_ON | PREF_FORCE_ZBUFFER_OFF;
const DWORD FORCE_CLEAR = PREF_FORCE_CLEAR_ON | PREF_FORCE_CLEAR_OFF;

// Makes one of the shell's popups and appends it to the bar; only a warning
// when it cannot be made.
HMENU AddPopup(const char* title, const char* warning) {
    HMENU popup = CreatePopupMenu();
    if (popup == nullptr) {
        OutputDebugStringA(warning);
        return nullptr;
    }
    if (Shell.MenuBar != nullptr)
        AppendMenuA(Shell.MenuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), title);
    return popup;
}

// File: the application's File items first, then capture and exit.
void BuildFileMenu() {
    Shell.FileMenu =
        AddPopup("&File", "Corvane *WARNING* : Failed to create System menu in BuildMenus().\n");
    if (Shell.FileMenu == nullptr)
        return;
    if (Shell.ApplicationMenu != nullptr) {
        const int count = GetMenuItemCount(Shell.ApplicationMenu);
        for (int i = 0; i < count; ++i) {
            if (!IsFileItem(ApplicationItemText(i).text))
                continue;
            HMENU file = GetSubMenu(Shell.ApplicationMenu, i);
            const int items = file != nullptr ? GetMenuItemCount(file) : 0;
            for (int j = 0; j < items; ++j) {
                char text[100];
                text[0] = '\0';
                GetMenuStringA(file, static_cast<UINT>(j), text, 99, MF_BYPOSITION);
                // A nested popup is shared by its handle, not copied, which is why
                // D3DFEDetachMenus has to remove it from this popup before the bar is destroyed. A
                // plain entry is copied with its state and identifier, so it sends the same
                // command.
                if (HMENU popup = GetSubMenu(file, j))
                    AppendMenuA(Shell.FileMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text);
                else
                    AppendMenuA(Shell.FileMenu,
                                GetMenuState(file, static_cast<UINT>(j), MF_BYPOSITION),
                                GetMenuItemID(file, j), text);
            }
            AppendMenuA(Shell.FileMenu, MF_SEPARATOR, 0, nullptr);
        }
    }
    AppendMenuA(Shell.FileMenu, MF_STRING, CMD_SCREEN_CAPTURE, "&Screen capture\tF12");
    AppendMenuA(Shell.FileMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(Shell.FileMenu, MF_STRING, CMD_EXIT, "&Exit\tAlt+F4");
}

// Devices: the drivers, then the devices of the driver in use.
void BuildDevicesMenu() {
    Shell.DevicesMenu = AddPopup(
        "&Devices", "Corvane *WARNING* : Failed to create Devices menu in D3DFEBuildMenus().\n");
    if (Shell.DevicesMenu == nullptr)
        return;
    for (int i = 0; i < Config.DriverCount && i < MAX_DRIVERS; ++i) {
        // PREF_PRIMARY_DRIVER_ONLY is decided first and lets through index 0 alone; otherwise
        // PREF_SECONDARY_DRIVER_ONLY lets through index 1 alone. With neither, no driver is held
        // back.
        if (AnyFlag(PREF_PRIMARY_DRIVER_ONLY) ? i != 0
                                              : AnyFlag(PREF_SECONDARY_DRIVER_ONLY) && i != 1)
            continue;
        AppendMenuA(Shell.DevicesMenu, MF_STRING, CMD_DRIVER_BASE + i,
                    Config.Drivers[i].Description);
    }
    AppendMenuA(Shell.DevicesMenu, MF_SEPARATOR, 0, nullptr);
    if (DriverInUse() == nullptr)
        return;
    for (int i = 0; i < Config.DeviceCount[Shell.Driver] && i < MAX_DEVICES; ++i) {
        const DeviceInfo& device = Config.Devices[Shell.Driver][i];
        if (AnyFlag(PREF_NO_TNL_DEVICE) && device.Desc.deviceGUID == IID_IDirect3DTnLHalDevice)
            continue;
        AppendMenuA(Shell.DevicesMenu, MF_STRING, CMD_DEVICE_BASE + i, device.Name);
    }
}

// Buffering: VSync, the Z-buffer and its formats, the buffering modes, Clear.
void BuildBufferingMenu() {
    Shell.BufferingMenu =
        AddPopup("&Buffering",
                 "Corvane *WARNING* : Failed to create Buffering menu in D3DFEBuildMenus().\n");
    if (Shell.BufferingMenu == nullptr)
        return;
    const DriverInfo* driver = DriverInUse();
    // A driver that cannot flip without waiting for the vertical retrace leaves no choice to
    // offer. HandleCommand makes the same test, because the key can arrive without the item.
    if (driver != nullptr && (driver->HalCaps.dwCaps2 & DDCAPS2_FLIPNOVSYNC)) {
        AppendMenuA(Shell.BufferingMenu, MF_STRING, CMD_VSYNC, "&VSync\tF4");
        AppendMenuA(Shell.BufferingMenu, MF_SEPARATOR, 0, nullptr);
    }
    if (!AnyFlag(FORCE_ZBUFFER)) {
        AppendMenuA(Shell.BufferingMenu, MF_STRING, CMD_ZBUFFER, "&Z Buffer\tF5");
        const DeviceInfo* device = DeviceInUse();
        const int formats = ZFormatCount(device);
        if (formats > 1) {
            for (int i = 0; i < formats; ++i) {
                const DDPIXELFORMAT& f = device->ZBufferFormats[i];
                char text[64];
                if (!(f.dwFlags & DDPF_STENCILBUFFER)) {
                    std::snprintf(text, sizeof(text), "ZBuffer %d bits",
                                  static_cast<int>(f.dwZBufferBitDepth));
                } else if (AnyFlag(PREF_STENCIL)) {
                    // The order letters come from comparing the masks as numbers, where the one
                    // holding the higher bits is greater. A Z mask of 0x00FFFFFF with a stencil
                    // mask of 0xFF000000 gives "SZ".
                    std::snprintf(text, sizeof(text), "ZBuffer Z:%d S:%d  (%s)",
                                  CountBits(f.dwZBitMask) % 65536,
                                  CountBits(f.dwStencilBitMask) % 65536,
                                  f.dwZBitMask > f.dwStencilBitMask ? "ZS" : "SZ");
                } else {
                    // Skipped, not renumbered: with formats 0 (16 bits), 1 (with stencil) and 2
                    // (32 bits), the entries carry CMD_ZBUFFER_FORMAT_BASE + 0 and + 2, and
                    // HandleCommand gets the right table index back.
                    continue;
                }
                AppendMenuA(Shell.BufferingMenu, MF_STRING, CMD_ZBUFFER_FORMAT_BASE + i, text);
            }
        }
    }
    if (!AnyFlag(FORCE_BUFFERING)) {
        AppendMenuA(Shell.BufferingMenu, MF_SEPARATOR, 0, nullptr);
        // The offsets 0, 1 and 2 stand for buffering modes 1, 2 and 3; HandleCommand adds the 1
        // back. Leaving out Single or Triple does not move the others.
        if (!AnyFlag(PREF_NO_SINGLE_BUFFER))
            AppendMenuA(Shell.BufferingMenu, MF_STRING, CMD_BUFFERING_BASE, "&Single Buffer");
        AppendMenuA(Shell.BufferingMenu, MF_STRING, CMD_BUFFERING_BASE + 1, "&Double Buffer");
        if (!AnyFlag(PREF_NO_TRIPLE_BUFFER))
            AppendMenuA(Shell.BufferingMenu, MF_STRING, CMD_BUFFERING_BASE + 2, "&Triple Buffer");
    }
    if (!AnyFlag(FORCE_CLEAR)) {
        AppendMenuA(Shell.BufferingMenu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(Shell.BufferingMenu, MF_STRING, CMD_CLEAR, "&Clear\tF6");
    }
    // Everything the popup could offer is forced: it goes (VSync with it).
    if (AnyFlag(FORCE_BUFFERING) && AnyFlag(FORCE_ZBUFFER) && AnyFlag(FORCE_CLEAR)) {
        // Windows identifies a popup on a bar by its handle in place of a command, hence the cast.
        // DeleteMenu both takes the entry off and destroys the popup; one that was not attached
        // has to be destroyed directly.
        if (Shell.MenuBar != nullptr)
            DeleteMenu(Shell.MenuBar,
                       static_cast<UINT>(reinterpret_cast<UINT_PTR>(Shell.BufferingMenu)),
                       MF_BYCOMMAND);
        else
            DestroyMenu(Shell.BufferingMenu);
        Shell.BufferingMenu = nullptr;
    }
}

// Modes: full screen, then the display modes of the driver in use.
void BuildModesMenu() {
    Shell.ModesMenu = AddPopup(
        "&Modes", "Corvane *WARNING* : Failed to create Modes menu in D3DFEBuildMenus().\n");
    if (Shell.ModesMenu == nullptr)
        return;
    if (!AnyFlag(PREF_FORCE_FULLSCREEN)) {
        AppendMenuA(Shell.ModesMenu, MF_STRING, CMD_FULLSCREEN, "&Full Screen\tAlt+Enter");
        AppendMenuA(Shell.ModesMenu, MF_SEPARATOR, 0, nullptr);
    }
    for (int i = 0; i < ModeCount() && i < MAX_DISPLAY_MODES; ++i) {
        const DisplayModeInfo& mode = Config.Modes[Shell.Driver][i];
        if (AnyFlag(PREF_MODES_UP_TO_1024) && mode.Width > 1024)
            continue;
        char text[40];
        // The longest text is three ten-digit numbers, two letters and the terminator, 33
        // characters, so 40 is enough. A usual one reads "640x480x16".
        std::snprintf(text, sizeof(text), "%ux%ux%u", static_cast<unsigned>(mode.Width),
                      static_cast<unsigned>(mode.Height), static_cast<unsigned>(mode.BitsPerPixel));
        AppendMenuA(Shell.ModesMenu, MF_STRING, CMD_DISPLAY_MODE_BASE + i, text);
    }
}

// The application's popups other than File follow the shell's, shared.
void AppendApplicationPopups() {
    if (Shell.ApplicationMenu == nullptr || Shell.MenuBar == nullptr)
        return;
    const int count = GetMenuItemCount(Shell.ApplicationMenu);
    for (int i = 0; i < count; ++i) {
        ItemText item = ApplicationItemText(i);
        if (IsFileItem(item.text))
            continue;
        // A top-level item that is a plain command has no popup and is not carried over to the
        // bar.
        if (HMENU popup = GetSubMenu(Shell.ApplicationMenu, i))
            AppendMenuA(Shell.MenuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), item.text);
    }
}

// An identifier that is not on the bar is simply left alone. The update functions count on this:
// they go through whole lists without asking which entries the builders left out.
void Check(UINT id, bool on) {
    CheckMenuItem(Shell.MenuBar, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void Enable(UINT id, bool on) {
    EnableMenuItem(Shell.MenuBar, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

// Bytes of w x h pixels of `bits` bits, in 64 bits: products of large modes
// would wrap round in 32 and let a mode that cannot fit look small.
uint64_t Bytes(uint64_t bits, uint64_t width, uint64_t height, uint64_t count = 1) {
    // For example 32 bits at 1024x768 with two frames is 50331648 bits, or 6291456 bytes. At
    // 16384x8192 the product for one frame is exactly 2^32, which 32 bits would turn into 0.
    return (bits * width * height * count) >> 3;
}

// Marks the Devices popup: the driver and the device in use.
void UpdateDevices() {
    // These are separate check marks, not a radio group: without clearing the whole list first,
    // the earlier driver or device would stay marked beside the new one.
    for (int i = 0; i < Config.DriverCount && i < MAX_DRIVERS; ++i)
        Check(CMD_DRIVER_BASE + i, false);
    Check(CMD_DRIVER_BASE + Shell.Driver, true);
    for (int i = 0; i < Config.DeviceCount[Shell.Driver] && i < MAX_DEVICES; ++i)
        Check(CMD_DEVICE_BASE + i, false);
    Check(CMD_DEVICE_BASE + Shell.Device, true);
}

// Marks the Buffering popup: VSync, Z-buffer and format, buffering, Clear.
void UpdateBuffering(const DeviceInfo& device) {
    Check(CMD_VSYNC, Shell.VSync != 0);
    // Switched back on at each update, because GreyForMemory, which runs later, can grey but not
    // ungrey.
    Enable(CMD_ZBUFFER, true);
    Check(CMD_ZBUFFER, Shell.ZBuffer == 1);
    const int formats = ZFormatCount(&device);
    for (int i = 0; i < formats; ++i) {
        Check(CMD_ZBUFFER_FORMAT_BASE + i, false);
        // A format can be picked only while the Z-buffer is on; GreyForMemory may then still grey
        // it.
        Enable(CMD_ZBUFFER_FORMAT_BASE + i, Shell.ZBuffer == 1);
    }
    if (Shell.ZBuffer == 1)
        Check(CMD_ZBUFFER_FORMAT_BASE + Shell.ZBufferFormat, true);
    for (int i = 0; i < 3; ++i)
        Check(CMD_BUFFERING_BASE + i, false);
    if (Shell.FullScreen) {
        for (int i = 0; i < 3; ++i)
            Enable(CMD_BUFFERING_BASE + i, true);
        // Mode 1 is the item at offset 0, so the mode in use is marked at its number less one.
        // Outside 1 to 3 no item is marked, as the identifier could belong to something else.
        if (Shell.BufferingMode >= 1 && Shell.BufferingMode <= 3)
            Check(CMD_BUFFERING_BASE + Shell.BufferingMode - 1, true);
        else
            OutputDebugStringA("Corvane *WARNING* : Incorrect value for Buffering Mode\n");
    } else {
        for (int i = 0; i < 3; ++i)
            Enable(CMD_BUFFERING_BASE + i, false);
    }
    Check(CMD_CLEAR, Shell.Clear != 0);
}

// Greys what would not fit in video memory.
void GreyForMemory(const DriverInfo& driver, const DeviceInfo& device) {
    if (device.Hardware == 0 || AnyFlag(PREF_NO_MEMORY_CHECK))
        return;
    const bool shared = driver.SharedZBufferMemory != 0;
    uint64_t width, height, bits, buffers, memory;
    if (Shell.FullScreen && Shell.DisplayMode >= 0 && Shell.DisplayMode < ModeCount()) {
        const DisplayModeInfo& mode = Config.Modes[Shell.Driver][Shell.DisplayMode];
        width = mode.Width;
        height = mode.Height;
        bits = mode.BitsPerPixel;
        // Negative values become 0 before the cast, which would otherwise turn -1 into an enormous
        // count.
        buffers = static_cast<uint64_t>(Shell.BufferingMode > 0 ? Shell.BufferingMode : 0);
        memory = driver.TotalVideoMemory;
    } else {
        width = Shell.WindowWidth;
        height = Shell.WindowHeight;
        bits = Shell.GdiBitsPerPixel;
        buffers = 1;
        memory = driver.FreeVideoMemory;
    }
    const uint64_t frames = Bytes(bits, width, height, buffers);
    const int formats = ZFormatCount(&device);
    auto zbytes = [&](int format) {
        return Bytes(device.ZBufferFormats[format].dwZBufferBitDepth, width, height);
    };
    auto zDoesNotFit = [&](int format) {
        // In shared memory, 1024x768x16 with double buffering takes 3145728 bytes of frames and a
        // 16-bit Z-buffer 1572864 more; the sum, 4718592, does not fit 4 MB (4194304), and the
        // format is greyed.
        return shared ? zbytes(format) + frames > memory
                      : zbytes(format) > driver.FreeZBufferMemory;
    };
    // While the Z-buffer is off, the question is whether it may be switched on, judged by the
    // first format. While it is on, the switch stays usable for turning it off, and the formats
    // are judged one by one.
    if (Shell.ZBuffer == 0) {
        if (formats > 0 && zDoesNotFit(0))
            Enable(CMD_ZBUFFER, false);
    } else {
        for (int i = 0; i < formats; ++i) {
            if (device.ZBufferFormats[i].dwStencilBitDepth != 0 && !AnyFlag(PREF_STENCIL))
                continue;
            if (zDoesNotFit(i))
                Enable(CMD_ZBUFFER_FORMAT_BASE + i, false);
        }
    }
    const bool formatKnown = Shell.ZBufferFormat >= 0 && Shell.ZBufferFormat < formats;
    const uint64_t zInUse = formatKnown ? zbytes(Shell.ZBufferFormat) : 0;
    if (Shell.FullScreen) {
        uint64_t avail = memory;
        // The subtraction is on unsigned numbers: a Z-buffer larger than the memory would wrap to
        // a huge remainder, so it becomes 0. In the 4 MB example above 2621440 bytes remain, less
        // than the 3145728 of two frames, and both Double and Triple are greyed.
        if (Shell.ZBuffer == 1 && shared)
            avail = zInUse > memory ? 0 : memory - zInUse;
        if (Bytes(bits, width, height, 2) > avail)
            Enable(CMD_BUFFERING_BASE + 1, false);
        if (Bytes(bits, width, height, 3) > avail)
            Enable(CMD_BUFFERING_BASE + 2, false);
    }
    const uint64_t z =
        formatKnown ? device.ZBufferFormats[Shell.ZBufferFormat].dwZBufferBitDepth : 0;
    // Each mode is judged as if it were chosen with the present buffering and Z-buffer depth, so
    // the greying changes when either of those does.
    const uint64_t n = static_cast<uint64_t>(Shell.BufferingMode > 0 ? Shell.BufferingMode : 0);
    for (int k = 0; k < ModeCount() && k < MAX_DISPLAY_MODES; ++k) {
        DisplayModeInfo& mode = Config.Modes[Shell.Driver][k];
        const uint64_t modeFrames = Bytes(mode.BitsPerPixel, mode.Width, mode.Height, n);
        const uint64_t modeZ = Bytes(z, mode.Width, mode.Height);
        bool tooBig;
        if (Shell.ZBuffer == 1)
            tooBig = shared
                         ? modeZ + modeFrames > driver.TotalVideoMemory
                         : modeFrames > driver.TotalVideoMemory || modeZ > driver.FreeZBufferMemory;
        else
            tooBig = modeFrames > driver.TotalVideoMemory;
        if (tooBig) {
            // D3DFEUpdateMenus has already set Enabled from the colour depth; here it is only
            // cleared, so a mode the device cannot draw stays off.
            mode.Enabled = 0;
            Enable(CMD_DISPLAY_MODE_BASE + k, false);
        }
    }
}

} // namespace

int D3DFEBuildMenus() {
    if (AnyFlag(PREF_NO_MENU))
        return 1;
    if (Shell.MenuBar != nullptr)
        DestroyMenu(Shell.MenuBar);
    Shell.MenuBar = CreateMenu();
    if (Shell.MenuBar == nullptr)
        OutputDebugStringA("Corvane *WARNING* : Failed to create main menu in BuildMenus().\n");
    BuildFileMenu();
    BuildDevicesMenu();
    BuildBufferingMenu();
    BuildModesMenu();
    AppendApplicationPopups();
    // SetMenu changes the client area and so brings a WM_SIZE; without the flag D3DFEWindowProc
    // would answer it by releasing and initialising Direct3D in the middle of this call.
    Shell.IgnoreSizeMessages = 1;
    SetMenu(Shell.Window, Shell.MenuBar);
    DrawMenuBar(Shell.Window);
    Shell.IgnoreSizeMessages = 0;
    return 1;
}

void D3DFEUpdateMenus() {
    if (AnyFlag(PREF_NO_MENU))
        return;
    const DriverInfo* driver = DriverInUse();
    const DeviceInfo* device = DeviceInUse();
    if (driver == nullptr || device == nullptr)
        return;
    UpdateDevices();
    if (Shell.BufferingMenu != nullptr)
        UpdateBuffering(*device);
    for (int i = 0; i < ModeCount() && i < MAX_DISPLAY_MODES; ++i)
        Check(CMD_DISPLAY_MODE_BASE + i, false);
    Check(CMD_FULLSCREEN, Shell.FullScreen != 0);
    if (Shell.FullScreen)
        Check(CMD_DISPLAY_MODE_BASE + Shell.DisplayMode, true);
    for (int k = 0; k < ModeCount() && k < MAX_DISPLAY_MODES; ++k) {
        DisplayModeInfo& mode = Config.Modes[Shell.Driver][k];
        // dwDeviceRenderBitDepth is a set of DDBD_ bits, one for each depth the device can draw
        // in, so a mode is offered when its own bit is in the set.
        const bool drawable =
            (device->Desc.dwDeviceRenderBitDepth & BitDepthToDDBD(mode.BitsPerPixel)) != 0;
        mode.Enabled = drawable ? 1 : 0;
        Enable(CMD_DISPLAY_MODE_BASE + k, drawable);
    }
    // Last, because it only takes away: run earlier, its greying would be undone by the Enable
    // calls above.
    GreyForMemory(*driver, *device);
}

// Takes the menu bar down without destroying the application's popups: they
// are removed from the bar (and from the shell's File popup) first, so that
// the next D3DFEBuildMenus can share them again.
void D3DFEDetachMenus() {
    if (Shell.MenuBar == nullptr)
        return;
    if (Shell.ApplicationMenu != nullptr) {
        const int count = GetMenuItemCount(Shell.ApplicationMenu);
        for (int i = 0; i < count; ++i) {
            char text[100];
            text[0] = '\0';
            GetMenuStringA(Shell.ApplicationMenu, static_cast<UINT>(i), text, 99, MF_BYPOSITION);
            if (IsFileItem(text)) {
                if (Shell.FileMenu == nullptr)
                    continue;
                // Backwards, since each removal moves the later entries down one place and a
                // forward walk would skip one. The nested popups here are the application's, as
                // the shell adds plain entries.
                for (int j = GetMenuItemCount(Shell.FileMenu) - 1; j >= 0; --j)
                    if (GetSubMenu(Shell.FileMenu, j) != nullptr)
                        RemoveMenu(Shell.FileMenu, static_cast<UINT>(j), MF_BYPOSITION);
            } else {
                HMENU popup = GetSubMenu(Shell.ApplicationMenu, i);
                // RemoveMenu, unlike DeleteMenu, takes the entry off and leaves the popup itself
                // alive; the popup's handle serves as its identifier.
                if (popup != nullptr)
                    RemoveMenu(Shell.MenuBar, static_cast<UINT>(reinterpret_cast<UINT_PTR>(popup)),
                               MF_BYCOMMAND);
            }
        }
    }
    // DestroyMenu also destroys each popup still attached, so it has to come after the removals.
    DestroyMenu(Shell.MenuBar);
    Shell.MenuBar = nullptr;
    // The shell's popups went with the bar.
    Shell.FileMenu = nullptr;
    Shell.DevicesMenu = nullptr;
    Shell.BufferingMenu = nullptr;
    Shell.ModesMenu = nullptr;
}
