// The resource script of the program, in the familiar form:
//
//   TEX_ENV  BITMAP "tex_env.bmp"
//   ICO_QXL  ICON   "ico_qxl.ico"
//   #define IDM_TOGGLE_HELP 40003
//   MENU MENU
//   BEGIN
//       POPUP "&Options"
//       BEGIN
//           MENUITEM "Toggle &Help Window\tF3", IDM_TOGGLE_HELP
//           MENUITEM SEPARATOR
//       END
//   END
//   ACCEL ACCELERATORS
//   BEGIN
//       VK_F1, 40005, VIRTKEY, NOINVERT
//       "^C", 100
//   END
//
// The parser is strict: anything it does not understand is an error naming the
// script and line. It also turns menus and accelerator tables into the binary
// forms the program loads (a standard menu template; 8-byte accelerator entries).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rescomp {

// Item flags as a menu template stores them.
constexpr uint16_t kMenuGrayed = 0x0001;
constexpr uint16_t kMenuInactive = 0x0002;
constexpr uint16_t kMenuChecked = 0x0008;
constexpr uint16_t kMenuPopup = 0x0010;
constexpr uint16_t kMenuBarBreak = 0x0020;
constexpr uint16_t kMenuBreak = 0x0040;
constexpr uint16_t kMenuEnd = 0x0080;
constexpr uint16_t kMenuHelp = 0x4000;

// Accelerator flags as an accelerator resource stores them.
constexpr uint16_t kAccelVirtKey = 0x01;
constexpr uint16_t kAccelNoInvert = 0x02;
constexpr uint16_t kAccelShift = 0x04;
constexpr uint16_t kAccelControl = 0x08;
constexpr uint16_t kAccelAlt = 0x10;
constexpr uint16_t kAccelLast = 0x80;

struct MenuItem {
    std::string text; // UTF-8, escapes resolved ("\t" is a tab)
    uint16_t id = 0;
    uint16_t flags = 0; // kMenuGrayed, kMenuChecked, ... (kMenuPopup for popups)
    bool separator = false;
    std::vector<MenuItem> children; // of a popup
};

struct Accelerator {
    uint16_t flags = 0; // kAccelVirtKey, kAccelNoInvert, kAccelShift, ...
    uint16_t key = 0;   // virtual key with kAccelVirtKey, else a character code
    uint16_t id = 0;
};

enum class ResourceKind { Bitmap, Icon, Menu, Accelerators };

struct ScriptResource {
    ResourceKind kind = ResourceKind::Bitmap;
    std::string name; // upper-case, or "#123" for a numeric name
    int line = 0;
    std::string file; // BITMAP and ICON: the file named, as written
    std::vector<MenuItem> menu;
    std::vector<Accelerator> accelerators;
};

// The type name a resource table uses for a kind ("BITMAP", "ICON", "MENU",
// "ACCELERATORS").
const char* KindName(ResourceKind kind);

// A command id named in the script ("#define IDM_NEXT_PAGE 40004"); menu
// items and accelerators may then use the name. The resource compiler writes
// them into a header the program includes.
struct SymbolicId {
    std::string name;
    uint16_t value = 0;
    int line = 0;
};

// Parses a script. `source` names it in messages ("veldrane.rc:12: ..."). On
// failure returns false with one message in `error`. The #define'd command
// ids go to `ids` when it is given.
bool ParseScript(std::string_view text, const std::string& source, std::vector<ScriptResource>& out,
                 std::string& error, std::vector<SymbolicId>* ids = nullptr);

// The binary forms of a menu and of an accelerator table.
std::vector<uint8_t> MenuTemplate(const std::vector<MenuItem>& items);
std::vector<uint8_t> AcceleratorTable(const std::vector<Accelerator>& entries);

} // namespace rescomp
