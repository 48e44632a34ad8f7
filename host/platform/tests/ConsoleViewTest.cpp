/*
 * Checks how ConsoleView sorts keys, brings back dead or frozen pages and lets new-window requests
 * through. FakeView opens the report_ methods to the tests and logs what the view asks of its
 * backend in done, while delayed work waits in pending until run_due, so no test sleeps for a
 * reload. RecordingOpener sits behind a real Dispatcher, which lets the last test follow an
 * address from the view to the command that would open it.
 */
#include "host/platform/ConsoleView.h"
#include "host/content/ContentOrigin.h"
#include "host/dispatch/Dispatcher.h"
#include "tests/support/PollUntil.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace varnholt::platform {
namespace {

using testing::poll_until;

TEST(KeyActionTest, WindowKeysWorkBrowserCommandsDoNothingAndTheRestReachThePage)
{
    using keys::function_key;
    // The three flags are ctrl, alt and shift, in that order, so { function_key(4), false, true,
    // false } is Alt+F4. They share one type, so a swapped pair would still compile and test
    // another chord.
    const std::pair<KeyChord, KeyAction> cases[] = {
        { { function_key(4), false, true, false }, KeyAction::close_window },
        { { ' ', false, true, false }, KeyAction::window_menu },
        { { function_key(5), false, false, false }, KeyAction::ignored },
        { { 'R', true, false, false }, KeyAction::ignored },
        { { 'R', true, false, true }, KeyAction::ignored },
        { { 'P', true, false, false }, KeyAction::ignored },
        { { 'F', true, false, false }, KeyAction::ignored },
        { { keys::kLeft, false, true, false }, KeyAction::ignored },
        { { keys::kRight, false, true, false }, KeyAction::ignored },
        { { keys::kBrowserBack, false, false, false }, KeyAction::ignored },
        { { function_key(12), false, false, false }, KeyAction::ignored },
        { { 'I', true, false, true }, KeyAction::ignored },
        { { 'S', true, false, false }, KeyAction::ignored },
        // Editing, the clipboard, moving and typing belong to the page.
        { { 'C', true, false, false }, KeyAction::to_page },
        { { 'V', true, false, false }, KeyAction::to_page },
        { { 'X', true, false, false }, KeyAction::to_page },
        { { 'A', true, false, false }, KeyAction::to_page },
        { { 'Z', true, false, true }, KeyAction::to_page },
        { { keys::kLeft, false, false, false }, KeyAction::to_page },
        { { keys::kLeft, true, false, true }, KeyAction::to_page },
        { { 'R', false, false, false }, KeyAction::to_page },
        { { ' ', false, false, false }, KeyAction::to_page },
        // Another modifier makes another chord.
        { { function_key(4), true, true, false }, KeyAction::to_page },
        { { 'P', true, true, false }, KeyAction::to_page },
    };
    for (const auto& [chord, expected] : cases)
        EXPECT_EQ(key_action(chord), expected) << std::hex << static_cast<unsigned>(chord.key) << " ctrl " << chord.ctrl
                                               << " alt " << chord.alt << " shift " << chord.shift;
}

class RecordingOpener final : public CommandModule {
public:
    std::string_view name() const override { return "opener"; }
    std::vector<std::string_view> commands() const override { return { "open_url" }; }
    CommandHandler handler(std::string_view) const override
    {
        // The handler keeps a pointer to this module, so the module has to outlive it. The lock
        // pairs with the one the test holds while it polls opened.
        return [this](const CommandArgs& args) -> Json {
            std::lock_guard lock(mutex);
            opened.push_back(args.payload()["url"].get<std::string>());
            return nullptr;
        };
    }
    mutable std::mutex mutex;
    mutable std::vector<std::string> opened;
};

// A backend whose engine and window system are the test: delays are recorded
// and run when the test says.
class FakeView final : public ConsoleView {
public:
    explicit FakeView(std::optional<PageCalls> calls)
        : ConsoleView(std::move(calls))
    {
    }
    using ConsoleView::report_color_scheme;
    using ConsoleView::report_key;
    using ConsoleView::report_new_window_request;
    using ConsoleView::report_page_died;
    using ConsoleView::report_page_responsive;
    using ConsoleView::report_page_unresponsive;

    void run_due()
    {
        // Moved out first, so a task that schedules another appends to the fresh queue for the
        // next call instead of growing the vector under the loop. The recorded delay is not waited
        // for: everything queued runs at once, in the order it was asked for.
        auto due = std::move(pending);
        pending.clear();
        for (auto& [delay, task] : due)
            task();
    }

    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
    std::vector<std::string> done;

private:
    void reload_page() override { done.push_back("reload"); }
    void end_frozen_page() override { done.push_back("end"); }
    void run_after(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        pending.emplace_back(delay, std::move(task));
    }
    void set_frame_dark(bool dark) override { done.push_back(dark ? "dark" : "light"); }
    void close_window() override { done.push_back("close"); }
    void show_window_menu() override { done.push_back("menu"); }
};

TEST(ConsoleViewTest, ADeadPageComesBackOnceAndAFrozenOneAfterItsReportsUnderTheSamePolicy)
{
    FakeView view(std::nullopt);
    view.report_page_died();
    ASSERT_EQ(view.pending.size(), 1u);
    EXPECT_EQ(view.pending[0].first, std::chrono::milliseconds(0));
    // A second death before the first reload ran: one reload, after a pause.
    view.report_page_died();
    ASSERT_EQ(view.pending.size(), 2u);
    EXPECT_GT(view.pending[1].first, std::chrono::milliseconds(0));
    view.run_due();
    // Both queued tasks have run, yet just one reloads: the other has to notice that it is out of
    // date.
    EXPECT_EQ(view.done, std::vector<std::string> { "reload" });

    view.done.clear();
    // Counting from 1 stops one report short of the limit: were kFrozenReports 3, this loop would
    // send two, and the second loop two more after the reset. Those four reports leave done empty
    // and the fifth, below, acts.
    for (int report = 1; report < ConsoleView::kFrozenReports; ++report)
        view.report_page_unresponsive();
    // It answered again: the count starts over.
    view.report_page_responsive();
    for (int report = 1; report < ConsoleView::kFrozenReports; ++report)
        view.report_page_unresponsive();
    EXPECT_TRUE(view.done.empty());
    view.report_page_unresponsive();
    ASSERT_EQ(view.pending.size(), 1u);
    // Within a minute of the last reload: backed off like a death.
    EXPECT_GT(view.pending[0].first, std::chrono::milliseconds(0));
    view.run_due();
    EXPECT_EQ(view.done, (std::vector<std::string> { "end", "reload" }));
}

TEST(ConsoleViewTest, APendingReloadDoesNothingOnceTheViewHasGone)
{
    std::function<void()> task;
    {
        FakeView view(std::nullopt);
        view.report_page_died();
        task = std::move(view.pending.at(0).second);
    }
    // Moved out above, the task outlives its view. There is no expectation here: the test passes
    // if the call returns without touching the destroyed view.
    task();
}

TEST(ConsoleViewTest, KeysOfTheWindowReachTheWindowAndBrowserCommandsNobody)
{
    FakeView view(std::nullopt);
    EXPECT_TRUE(view.report_key({ keys::function_key(4), false, true, false }));
    EXPECT_TRUE(view.report_key({ ' ', false, true, false }));
    // True means the page does not get the key, even where nothing is done: F5 returns true but
    // adds no entry to done below, while Ctrl+C returns false.
    EXPECT_TRUE(view.report_key({ keys::function_key(5), false, false, false }));
    EXPECT_FALSE(view.report_key({ 'C', true, false, false }));
    view.report_color_scheme(true);
    EXPECT_EQ(view.done, (std::vector<std::string> { "close", "menu", "dark" }));
}

TEST(ConsoleViewTest, ANewWindowOpensInTheBrowserOnlyForAGestureOfALocalPage)
{
    ModuleRegistry modules;
    auto opener = std::make_unique<RecordingOpener>();
    // Taken before the move: the registry then owns the module, but the object stays where it is,
    // so the reference holds as long as the registry keeps it.
    const RecordingOpener& recorded = *opener;
    modules.add(std::move(opener));
    CommandGrant::Commands commands;
    // The key joins the module's name() and one of its commands(); "main" is also the label handed
    // to PageCalls below, and the two have to agree for the grant to apply.
    commands["plugin:opener|open_url"].push_back(GrantEntry::local({ GlobPattern("main") }));
    Dispatcher dispatcher(
        modules, CommandGrant(std::move(commands), {}), LaunchKey("k3y"), [](std::function<void()> task) { task(); });
    FakeView view(PageCalls(dispatcher, "main"));

    const std::string ours(kEntryPageUrl);
    const std::string foreign = "https://example.com/";
    view.report_new_window_request("https://a.example/", { ours, ours }, true);
    // No gesture: a script alone asked.
    view.report_new_window_request("https://b.example/", { ours, ours }, false);
    // A frame of another origin inside our page, or our frame in another page.
    view.report_new_window_request("https://c.example/", { ours, foreign }, true);
    view.report_new_window_request("https://d.example/", { foreign, ours }, true);
    view.report_new_window_request("https://e.example/", { ours, ours }, true);
    // The allowed request for e.example goes last, so waiting for two openings also gives the
    // refused ones before it their turn. With >= a surplus opening ends the wait too and then
    // fails the exact comparison below.
    ASSERT_TRUE(poll_until([&] {
        std::lock_guard lock(recorded.mutex);
        return recorded.opened.size() >= 2;
    }));
    dispatcher.close();
    std::lock_guard lock(recorded.mutex);
    EXPECT_EQ(recorded.opened, (std::vector<std::string> { "https://a.example/", "https://e.example/" }));
}

} // namespace
} // namespace varnholt::platform
