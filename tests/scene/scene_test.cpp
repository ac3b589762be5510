// The demo's help-window commands.
#include "platform/win32/win32.h"
#include "resources/resource_ids.h"

#include <gtest/gtest.h>

int SceneHelpVisible();
int SceneHelpPage();
LRESULT AppWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

namespace {

void Command(WORD id) {
    AppWindowProc(nullptr, WM_COMMAND, id, 0);
}

TEST(SceneCommands, PagesTurnAndTheHelpWindowToggles) {
    ASSERT_EQ(1, SceneHelpVisible());
    ASSERT_EQ(0, SceneHelpPage());
    Command(IDM_NEXT_PAGE); // F2: next page
    EXPECT_EQ(1, SceneHelpPage());
    Command(IDM_NEXT_PAGE);
    EXPECT_EQ(0, SceneHelpPage()) << "past the last page comes the first";
    Command(IDM_PREVIOUS_PAGE); // F1: previous page
    EXPECT_EQ(1, SceneHelpPage());
    Command(IDM_TOGGLE_HELP); // F3 hides the window; pages still turn while hidden
    EXPECT_EQ(0, SceneHelpVisible());
    Command(IDM_NEXT_PAGE);
    EXPECT_EQ(0, SceneHelpPage());
    Command(IDM_TOGGLE_HELP);
    EXPECT_EQ(1, SceneHelpVisible());
    EXPECT_EQ(0, SceneHelpPage());
    // Other commands and other messages are left alone.
    Command(40006);
    AppWindowProc(nullptr, WM_KEYDOWN, IDM_NEXT_PAGE, 0);
    EXPECT_EQ(0, SceneHelpPage());
    EXPECT_EQ(1, SceneHelpVisible());
}

} // namespace
