#include "host/platform/windows/tests/ErrorDialog.h"
#include "host/platform/windows/tests/ProgramProcess.h"
#include "host/platform/windows/tests/WineTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace varnholt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::children_of;
using testing::text_of;
using testing::wait_for_dialog;

const std::wstring kDownloadUrl = L"https://developer.microsoft.com/microsoft-edge/webview2/";

// Clicks across the control row by row until a click lands on its link,
// which the record of the opened address shows.
std::string click_link(HWND link_control, const fs::path& record)
{
    RECT area {};
    GetClientRect(link_control, &area);
    for (int y = 3; y < area.bottom; y += 5) {
        for (int x = 4; x < area.right; x += 24) {
            const LPARAM at = MAKELPARAM(x, y);
            SendMessageTimeoutW(link_control, WM_LBUTTONDOWN, MK_LBUTTON, at, SMTO_ABORTIFHUNG, 2000, nullptr);
            SendMessageTimeoutW(link_control, WM_LBUTTONUP, 0, at, SMTO_ABORTIFHUNG, 2000, nullptr);
        }
        // The handler was started before the click returned, if it hit.
        std::string line = testing::wait_for_record(record, 1500ms);
        if (!line.empty())
            return line;
    }
    return {};
}

TEST(MissingRuntime, ErrorDialogWithItsLinkThenTheFailureLineAndStatus101)
{
    const fs::path record = fs::temp_directory_path() / "varnholt-download-link.txt";
    testing::record_scheme_into(L"https", record);

    testing::ProgramProcess program(testing::program_folder());
    ASSERT_TRUE(program.started());
    HWND dialog = wait_for_dialog(program, 240s);
    ASSERT_TRUE(dialog) << "no \"Error\" dialog; standard error: " << program.standard_error();

    // Modal over the program's own main window.
    HWND owner = GetWindow(dialog, GW_OWNER);
    ASSERT_TRUE(owner);
    EXPECT_EQ(text_of(owner), L"Varnholt");
    EXPECT_FALSE(IsWindowEnabled(owner));

    const auto children = children_of(dialog);
    std::wstring all_text;
    HWND link = nullptr;
    std::vector<HWND> buttons;
    for (const auto& child : children) {
        all_text += child.text + L"\n";
        if (child.class_name == L"SysLink")
            link = child.handle;
        if (child.class_name == L"Button" && IsWindowVisible(child.handle))
            buttons.push_back(child.handle);
    }
    const std::string shown = platform::narrow(all_text);
    EXPECT_NE(all_text.find(L"Could not find the WebView2 Runtime."), std::wstring::npos) << shown;
    EXPECT_NE(all_text.find(L"Make sure it is installed or download it from"), std::wstring::npos) << shown;
    EXPECT_NE(
        all_text.find(L"You may have it installed on another user account, but it is not available for this one."),
        std::wstring::npos)
        << shown;
    ASSERT_EQ(buttons.size(), 1u) << shown;
    EXPECT_EQ(text_of(buttons[0]), L"OK");

    // The link opens the download page and leaves the dialog open.
    ASSERT_TRUE(link) << shown;
    EXPECT_EQ(click_link(link, record), platform::narrow(kDownloadUrl));
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_TRUE(program.running());

    // Only after OK does the program end, with the failure line and 101.
    SendMessageTimeoutW(buttons[0], BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, nullptr);
    const auto status = program.wait(30s);
    ASSERT_TRUE(status) << "the program did not end after OK";
    EXPECT_EQ(*status, 101u);
    EXPECT_EQ(program.standard_error(), "Failed to setup app: no WebView2 Runtime is available for this user\r\n");
}

} // namespace
} // namespace varnholt
