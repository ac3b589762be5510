/*
 * Checks a parser that turns resource script text into a list of bitmaps, icons, menus and
 * accelerator tables, and the writers that turn parsed menus and accelerators into their binary
 * form. The parser gets the text and a source name; on success it fills the list, and on failure
 * it returns false, empties the list and gives a message that starts with the source name. The
 * tests run from the program's own script through accepted and refused forms to exact bytes and a
 * directory of saved inputs. Menu text is UTF-8 in the parsed items and becomes UTF-16 when
 * written.
 */
#include "tools/rescomp/rc_script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using rescomp::Accelerator;
using rescomp::MenuItem;
using rescomp::ParseScript;
using rescomp::ResourceKind;
using rescomp::ScriptResource;

namespace {

// Read in binary so that the parser sees the bytes unchanged, line ends included. A file that
// can't be opened gives an empty string, which the parser refuses because it defines no resources.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pins the names and command ids that the program's script must provide. `VD_RESOURCE_DIR` has to
// be a string literal, since it is joined to the file name by literal concatenation.
TEST(ResourceScript, ParsesTheProgramsScript) {
    std::vector<ScriptResource> r;
    std::string error;
    ASSERT_TRUE(ParseScript(ReadText(VD_RESOURCE_DIR "/veldrane.rc"), "veldrane.rc", r, error))
        << error;
    // Resources come back in script order, and the indexing below relies on it. The ASSERT keeps a
    // short list from being read past its end.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].kind, ResourceKind::Bitmap);
    EXPECT_EQ(r[0].name, "TEX_ENV");
    EXPECT_EQ(r[0].file, "tex_env.bmp");
    EXPECT_EQ(r[1].kind, ResourceKind::Icon);
    EXPECT_EQ(r[1].name, "ICO_QXL");
    EXPECT_EQ(r[1].file, "ico_qxl.ico");

    ASSERT_EQ(r[2].kind, ResourceKind::Menu);
    EXPECT_EQ(r[2].name, "MENU");
    ASSERT_EQ(r[2].menu.size(), 1u);
    const MenuItem& options = r[2].menu[0];
    EXPECT_EQ(options.text, "&Options");
    EXPECT_EQ(options.flags, rescomp::kMenuPopup);
    ASSERT_EQ(options.children.size(), 3u);
    // The tab separates the label from the shortcut shown beside it. That part is plain text; the
    // key itself works through the accelerator table checked below.
    EXPECT_EQ(options.children[0].text, "Toggle &Help Window\tF3");
    EXPECT_EQ(options.children[0].id, 40003);
    EXPECT_EQ(options.children[1].text, "&Next Page\tF2");
    EXPECT_EQ(options.children[1].id, 40004);
    EXPECT_EQ(options.children[2].text, "&Previous Page\tF1");
    EXPECT_EQ(options.children[2].id, 40005);

    ASSERT_EQ(r[3].kind, ResourceKind::Accelerators);
    EXPECT_EQ(r[3].name, "ACCEL");
    const uint16_t flags = rescomp::kAccelVirtKey | rescomp::kAccelNoInvert;
    ASSERT_EQ(r[3].accelerators.size(), 3u);
    const uint16_t keys[3] = {0x70, 0x71, 0x72}, ids[3] = {40005, 40004, 40003};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r[3].accelerators[i].flags, flags);
        EXPECT_EQ(r[3].accelerators[i].key, keys[i]);
        EXPECT_EQ(r[3].accelerators[i].id, ids[i]);
    }
}

TEST(ResourceScript, AcceptsTheScriptFormsItKnows) {
    // A raw string, so escapes such as \t and \xc3 reach the parser as written and are decoded
    // there, not by the compiler. The menu opens with a brace and closes with END, which shows
    // that the two block styles may be mixed.
    const char* script = R"rc(
/* block comment
   over lines */ 7 BITMAP DISCARDABLE "a b.bmp"   // numeric name
lower icon "x.ico"
M MENU PRELOAD
{
    POPUP "&File", HELP
    {
        MENUITEM "&Open...\tCtrl+O", 100, CHECKED, GRAYED
        MENUITEM SEPARATOR
        POPUP "More"
        BEGIN
            MENUITEM "Say ""hi""\a!", 0x65 MENUBREAK
        END
    }
    MENUITEM "Caf\xc3\xa9", 102, INACTIVE
END
A ACCELERATORS
BEGIN
    "a", 1
    "^Z", 2
    "q", 3, VIRTKEY, SHIFT, CONTROL, ALT
    65, 4, ASCII, NOINVERT
    VK_F12, 5, VIRTKEY
    VK_NUMPAD7, 6, VIRTKEY
END
)rc";
    std::vector<ScriptResource> r;
    std::string error;
    ASSERT_TRUE(ParseScript(script, "t.rc", r, error)) << error;
    ASSERT_EQ(r.size(), 4u);
    // A resource given by number is stored as text with "#" in front, so 7 becomes "#7".
    EXPECT_EQ(r[0].name, "#7");
    EXPECT_EQ(r[0].file, "a b.bmp");
    EXPECT_EQ(r[0].line, 3);
    // Names are folded to upper case, which is also why `X` and `x` count as duplicates in the
    // refusal test. The lower-case `icon` shows that type keywords ignore case too.
    EXPECT_EQ(r[1].name, "LOWER");
    const MenuItem& file = r[2].menu[0];
    EXPECT_EQ(file.flags, rescomp::kMenuPopup | rescomp::kMenuHelp);
    ASSERT_EQ(file.children.size(), 3u);
    EXPECT_EQ(file.children[0].flags, rescomp::kMenuChecked | rescomp::kMenuGrayed);
    EXPECT_TRUE(file.children[1].separator);
    // A doubled quote inside a string stands for one quote, and \a in a script becomes the
    // backspace character, not the bell that C++ would make of it.
    EXPECT_EQ(file.children[2].children[0].text, "Say \"hi\"\b!");
    EXPECT_EQ(file.children[2].children[0].id, 0x65);
    // MENUBREAK follows the id without a comma, so the comma before an option may be left out.
    EXPECT_EQ(file.children[2].children[0].flags, rescomp::kMenuBreak);
    EXPECT_EQ(r[2].menu[1].text, "Caf\xc3\xa9");
    EXPECT_EQ(r[2].menu[1].flags, rescomp::kMenuInactive);

    const std::vector<Accelerator>& a = r[3].accelerators;
    ASSERT_EQ(a.size(), 6u);
    // Without VIRTKEY the key is a character code, so the case of the letter is kept.
    EXPECT_EQ(a[0].key, 'a');
    EXPECT_EQ(a[0].flags, 0);
    // Z is the 26th letter, and Ctrl with a letter gives that letter's position in the alphabet.
    EXPECT_EQ(a[1].key, 26); // Ctrl+Z
    // With VIRTKEY the letter is raised to upper case, because the virtual-key codes of letters
    // are the codes of the capitals.
    EXPECT_EQ(a[2].key, 'Q');
    EXPECT_EQ(a[2].flags, rescomp::kAccelVirtKey | rescomp::kAccelShift | rescomp::kAccelControl |
                              rescomp::kAccelAlt);
    EXPECT_EQ(a[3].key, 65);
    // ASCII adds no flag of its own; it is the absence of the virtual-key flag.
    EXPECT_EQ(a[3].flags, rescomp::kAccelNoInvert);
    // Function keys count up from 0x70 for F1, so F12 is 0x70 + 11 = 0x7B. The number pad starts
    // at 0x60, so its 7 is 0x67.
    EXPECT_EQ(a[4].key, 0x7B);
    EXPECT_EQ(a[5].key, 0x67);
}

TEST(ResourceScript, RefusesBadScriptsNamingTheLine) {
    struct Case {
        const char* script;
        const char* message; // the whole "source:line: message" or a leading part of it
    };
    const Case cases[] = {
        {"", "t.rc: the script defines no resources"},
        {"// nothing\n", "t.rc: the script defines no resources"},
        {"#include \"resource.h\"\n", "t.rc:1: preprocessor directives"},
        {"X BITMAP\n", "t.rc:1: expected a file name in quotes, found the end of the script"},
        {"X BITMAP x.bmp\n", "t.rc:1: expected a file name in quotes, found a name 'x'"},
        {"X BITMAP \"\"\n", "t.rc:1: empty file name"},
        {"X BITMAP \"x.bmp\n", "t.rc:1: unterminated string"},
        {"\n\nX DIALOG \"x\"\n", "t.rc:3: resource type DIALOG is not supported"},
        {"X PICTURE \"x\"\n", "t.rc:1: unknown resource type 'PICTURE'"},
        {"X BITMAP \"a\"\nx BITMAP \"b\"\n",
         "t.rc:2: duplicate BITMAP resource X (first defined on line 1)"},
        {"70000 BITMAP \"a\"\n", "t.rc:1: a resource number 70000 does not fit in 16 bits"},
        {"99999999999 BITMAP \"a\"\n", "t.rc:1: number too large"},
        {"12ab BITMAP \"a\"\n", "t.rc:1: malformed number"},
        {"X BITMAP \"a\" $\n", "t.rc:1: unexpected character '$'"},
        {"/* open\n\nX BITMAP \"a\"\n", "t.rc:1: unterminated /* comment"},
        {"X BITMAP \"a\\q\"\n", "t.rc:1: unknown escape sequence \\q"},
        {"M MENU\nBEGIN\nEND\n", "t.rc:1: menu has no items"},
        {"M MENU\nBEGIN\n MENUITEM \"a\", 1\n", "t.rc:1: menu block is not closed with END"},
        {"M MENU\nBEGIN\n MENUITEM \"a\"\nEND\n",
         "t.rc:4: expected ',' and the item's command id, found END"},
        {"M MENU\nBEGIN\n MENUITEM \"a\", 65536\nEND\n",
         "t.rc:3: a command id 65536 does not fit in 16 bits"},
        {"M MENU\nBEGIN\n MENUITEM \"a\", 1, BOLD\nEND\n", "t.rc:3: expected a menu option"},
        {"M MENU\nBEGIN\n MENUITEM \"a\", 1, CHECKED, CHECKED\nEND\n",
         "t.rc:3: menu option CHECKED given twice"},
        {"M MENU\nBEGIN\n MENUITEM \"\", 1\nEND\n", "t.rc:3: menu item with empty text"},
        {"M MENU\nBEGIN\n MENUITEM \"\\xff\", 1\nEND\n", "t.rc:3: text is not valid UTF-8"},
        {"M MENU\nBEGIN\n POPUP \"p\"\n BEGIN\n END\nEND\n", "t.rc:3: menu has no items"},
        {"M MENU\nBEGIN\n ITEM \"a\", 1\nEND\n",
         "t.rc:3: expected MENUITEM, POPUP or END, found a name 'ITEM'"},
        {"A ACCELERATORS\nBEGIN\nEND\n", "t.rc:1: accelerator table has no entries"},
        {"A ACCELERATORS\nBEGIN\n VK_F1, 1\nEND\n", "t.rc:3: VK_F1 needs the VIRTKEY option"},
        {"A ACCELERATORS\nBEGIN\n VK_NOPE, 1, VIRTKEY\nEND\n", "t.rc:3: unknown key name"},
        {"A ACCELERATORS\nBEGIN\n \"a\", 1, VIRTKEY, ASCII\nEND\n",
         "t.rc:3: an accelerator cannot be both VIRTKEY and ASCII"},
        {"A ACCELERATORS\nBEGIN\n \"a\", 1, SHIFT\nEND\n",
         "t.rc:3: SHIFT and CONTROL apply only to VIRTKEY"},
        {"A ACCELERATORS\nBEGIN\n \"^1\", 1\nEND\n", "t.rc:3: \"^1\": a control key must be"},
        {"A ACCELERATORS\nBEGIN\n \"^A\", 1, VIRTKEY\nEND\n",
         "t.rc:3: a \"^\" control key cannot be VIRTKEY"},
        {"A ACCELERATORS\nBEGIN\n \"ab\", 1\nEND\n", "t.rc:3: key \"ab\" must be one"},
        {"A ACCELERATORS\nBEGIN\n \"+\", 1, VIRTKEY\nEND\n",
         "t.rc:3: \"+\" is not a letter or digit"},
        {"A ACCELERATORS\nBEGIN\n 0, 1\nEND\n", "t.rc:3: key code 0 is out of range"},
        {"A ACCELERATORS\nBEGIN\n 300, 1, VIRTKEY\nEND\n", "t.rc:3: key code 300 is out of range"},
        {"A ACCELERATORS\nBEGIN\n \"a\", 1, ALT, ALT\nEND\n",
         "t.rc:3: accelerator option ALT given twice"},
        {"A ACCELERATORS\nBEGIN\n \"a\", 1, FAST\nEND\n",
         "t.rc:3: unknown accelerator option 'FAST'"},
        {"A ACCELERATORS\nBEGIN\n \"a\" 1\nEND\n", "t.rc:3: expected ',' and the command id"},
        {"A ACCELERATORS\nBEGIN\n \"a\", ID_OPEN\nEND\n",
         "t.rc:3: 'ID_OPEN' is not a command id named by #define"},
        {"A ACCELERATORS\nBEGIN\n \"a\", ID_OPEN\nEND\n#define ID_OPEN 7\n",
         "t.rc:3: 'ID_OPEN' is not a command id named by #define"},
        {"#define ID_OPEN 7\n#define ID_OPEN 8\n",
         "t.rc:2: #define ID_OPEN repeats a name (first defined on line 1)"},
        {"#define ID_OPEN\nX BITMAP \"x\"\n", "t.rc:2: expected the number of ID_OPEN"},
        {"#define ID_OPEN 70000\n", "t.rc:1: the number of ID_OPEN 70000 does not fit in 16 bits"},
        {"#define 7 ID_OPEN\n", "t.rc:1: expected a name after #define, found a number 7"},
        {"#ifdef X\n", "t.rc:1: preprocessor directives other than #define"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Starts with one element, so the emptiness check below proves that a refusal clears the
        // caller's list and doesn't just leave it alone.
        std::vector<ScriptResource> r(1);
        std::string error;
        EXPECT_FALSE(ParseScript(c.script, "t.rc", r, error));
        // `rfind` with position 0 can match at the start and nowhere else, so this asks whether
        // the message begins with the expected text.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << "message: " << error;
        EXPECT_TRUE(r.empty());
    }
}

TEST(ResourceScript, NamedCommandIdsServeMenusAndAcceleratorsAndAreReported) {
    // The second #define uses a tab after the keyword, so both kinds of blank are covered.
    const char* script = R"rc(#define IDM_OPEN 0x101
#define	IDM_QUIT 258
M MENU
BEGIN
    MENUITEM "&Open", IDM_OPEN
    MENUITEM "&Quit", IDM_QUIT
END
A ACCELERATORS
BEGIN
    "^O", IDM_OPEN
END
)rc";
    std::vector<ScriptResource> r;
    std::vector<rescomp::SymbolicId> ids;
    std::string error;
    // The last argument is optional; when given, it receives the #define names and values in
    // script order.
    ASSERT_TRUE(ParseScript(script, "t.rc", r, error, &ids)) << error;
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].name, "IDM_OPEN");
    EXPECT_EQ(ids[0].value, 0x101);
    EXPECT_EQ(ids[1].name, "IDM_QUIT");
    EXPECT_EQ(ids[1].value, 258);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].menu[0].id, 0x101);
    EXPECT_EQ(r[0].menu[1].id, 258);
    // The menu item and the Ctrl+O key resolve to the same number, 0x101, so both send one
    // command.
    EXPECT_EQ(r[1].accelerators[0].id, 0x101);
}

TEST(ResourceScript, RefusesPopupsNestedWithoutEnd) {
    // Opens 100000 popups and closes none. A parser that called itself for each level could run
    // out of stack here, so the depth has to be checked on the way in, before the missing END
    // could be noticed.
    std::string script = "M MENU\nBEGIN\n";
    for (int i = 0; i < 100000; ++i)
        script += "POPUP \"p\" BEGIN\n";
    std::vector<ScriptResource> r;
    std::string error;
    EXPECT_FALSE(ParseScript(script, "t.rc", r, error));
    // Searched for anywhere in the message, as the line at which the limit strikes is not fixed
    // here.
    EXPECT_NE(error.find("nested more than 16 deep"), std::string::npos) << error;
}

TEST(ResourceScript, WritesMenuTemplatesAndAcceleratorTables) {
    // The initialisers are in the order text, id, flags, separator, children.
    MenuItem open{"Op\xc3\xa9n", 0x1234, rescomp::kMenuChecked, false, {}};
    MenuItem separator;
    separator.separator = true;
    MenuItem popup{"F", 0, rescomp::kMenuPopup, false, {open, separator}};
    MenuItem last{"\xf0\x9f\x98\x80", 7, 0, false, {}}; // outside the 16-bit plane
    // Words are written low byte first, so the id 0x1234 appears as 0x34, 0x12. A popup has no id
    // word: its text follows the flags at once. 0x80 is added to the last item of each level, here
    // the separator and the final item, but not to the popup, which has a sibling after it. The
    // emoji is U+1F600; less 0x10000 that is 0xF600, which splits into the pair 0xD83D, 0xDE00.
    const std::vector<uint8_t> expected = {
        0,    0, 0,    0,                                                   // header
        0x10, 0, 'F',  0,    0,    0,                                       // POPUP "F"
        0x08, 0, 0x34, 0x12, 'O',  0,    'p',  0,    0xE9, 0, 'n', 0, 0, 0, // "Opén", CHECKED
        0x80, 0, 0,    0,    0,    0,                         // SEPARATOR, last in popup
        0x80, 0, 7,    0,    0x3D, 0xD8, 0x00, 0xDE, 0,    0, // last item, a surrogate pair
    };
    EXPECT_EQ(rescomp::MenuTemplate({popup, last}), expected);

    std::vector<Accelerator> accels = {{0x03, 0x70, 40005}, {0x01, 'A', 9}};
    // Each entry takes 8 bytes: flags, key, id and two bytes of padding. The id 40005 is 0x9C45,
    // stored as 0x45, 0x9C. The last entry is marked with 0x80, so its flags 0x01 become 0x81.
    const std::vector<uint8_t> table = {0x03, 0, 0x70, 0, 0x45, 0x9C, 0, 0,
                                        0x81, 0, 'A',  0, 9,    0,    0, 0};
    EXPECT_EQ(rescomp::AcceleratorTable(accels), table);
}

TEST(ResourceScript, SavedParserInputsAreHandled) {
    // Inputs kept from fuzzing the parser: each must parse or fail with a message.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(VD_RESOURCE_CORPUS_DIR)) {
        std::string text = ReadText(e.path());
        std::vector<ScriptResource> r;
        std::string error;
        bool ok = ParseScript(text, "fuzz.rc", r, error);
        // A success has to yield at least one resource, and a failure has to give a message that
        // begins with the source name; a silent refusal or an empty success fails the test.
        EXPECT_TRUE(ok ? !r.empty() : error.rfind("fuzz.rc", 0) == 0) << e.path();
        for (const ScriptResource& res : r) {
            if (res.kind == ResourceKind::Menu) {
                // The header takes four bytes and an item at least two for its flags, so 6 is a
                // floor for a menu with any item. The call mainly shows that whatever the parser
                // accepts can also be written.
                EXPECT_GE(rescomp::MenuTemplate(res.menu).size(), 6u);
            }
        }
        ++files;
    }
    // An empty directory would pass without checking anything, so at least one input is required.
    EXPECT_GT(files, 0u);
}

} // namespace
