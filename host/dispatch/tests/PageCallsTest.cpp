/*
 * Drives PageCalls through a real Dispatcher with one small module and a grant for "main", and
 * checks the answer strings that come back. A call's result is queued in `posted` by the
 * dispatcher's poster, and reaches `answers` only when a test calls deliver(). That gap lets a
 * test change the page between a call and its answer.
 */
#include "host/dispatch/PageCalls.h"
#include "host/content/ContentOrigin.h"
#include "host/dispatch/Dispatcher.h"
#include "tests/support/PollUntil.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace varnholt {
namespace {

using testing::poll_until;

// Echoes the url argument back, so a successful answer shows that the handler ran and which
// arguments it got.
class NameModule final : public CommandModule {
public:
    std::string_view name() const override { return "opener"; }
    std::vector<std::string_view> commands() const override { return { "open_url" }; }
    CommandHandler handler(std::string_view) const override
    {
        return [](const CommandArgs& args) -> Json { return args.payload()["url"]; };
    }
};

// Answers wait in the poster's queue until the test lets them through, as
// they would wait for the UI thread.
class PageCallsTest : public ::testing::Test {
protected:
    PageCallsTest()
    {
        modules.add(std::make_unique<NameModule>());
        CommandGrant::Commands commands;
        commands["plugin:opener|open_url"].push_back(GrantEntry::local({ GlobPattern("main") }));
        // The poster can run on a worker thread, so it takes the mutex before touching the queue.
        // The launch key here must equal the "key" that send() writes into its message.
        dispatcher.emplace(
            modules, CommandGrant(std::move(commands), {}), LaunchKey("k3y"), [this](std::function<void()> task) {
                std::lock_guard lock(mutex);
                posted.push_back(std::move(task));
            });
        calls.emplace(*dispatcher, "main");
    }

    void send(PageCalls::Page page, std::optional<unsigned long long> id = std::nullopt)
    {
        // `answers` needs no lock: it is filled by the tasks that deliver() runs on the test's own
        // thread.
        calls->call(R"({"cmd":"plugin:opener|open_url","args":{"url":"https://a.example/"},"key":"k3y"})", page, id,
            [this](const std::string& answer) { answers.push_back(answer); });
    }
    // Runs the answers that have arrived from the workers, on this thread.
    void deliver(std::size_t count)
    {
        ASSERT_TRUE(poll_until([&] {
            std::lock_guard lock(mutex);
            return posted.size() >= count;
        }));
        // The tasks are swapped out and run with the mutex released; one that posted again under
        // the lock would deadlock, as std::mutex is not recursive.
        std::vector<std::function<void()>> ready;
        {
            std::lock_guard lock(mutex);
            ready.swap(posted);
        }
        for (auto& task : ready)
            task();
    }

    const std::string ours = std::string(kEntryPageUrl);
    const std::string foreign = "https://example.com/";
    // Declaration order matters: members are destroyed in reverse, so `calls` goes before the
    // dispatcher it was built on, and the dispatcher before the queue and mutex its poster uses.
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
    std::vector<std::string> answers;
    ModuleRegistry modules;
    std::optional<Dispatcher> dispatcher;
    std::optional<PageCalls> calls;
};

TEST_F(PageCallsTest, ACallIsLocalOnlyWhenThePageShownAndItsOwnPageAreBothOurs)
{
    const std::string refused = R"([0,"Command plugin:opener|open_url not allowed by ACL"])";
    const std::pair<PageCalls::Page, std::string> cases[] = {
        { { ours, ours }, R"([1,"https://a.example/"])" },
        // A navigation away has begun, or the call came from a page before ours.
        { { foreign, ours }, refused },
        { { ours, foreign }, refused },
        { { foreign, foreign }, refused },
    };
    for (const auto& [page, expected] : cases) {
        send(page);
        deliver(1);
        // A failed assertion inside deliver() leaves only deliver(), so the size is checked here
        // before back() is read.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers.back(), expected) << page.shown << " / " << page.committed;
        answers.clear();
    }
}

TEST_F(PageCallsTest, AnswersCarryTheTransportsIdAndNeverReachALaterPage)
{
    send({ ours, ours }, 42);
    deliver(1);
    EXPECT_EQ(answers, std::vector<std::string> { R"([42,1,"https://a.example/"])" });
    answers.clear();

    // Both calls carry id 1, so the id cannot tell the old page's answer from the new one's.
    // Waiting for two posted tasks makes sure the old answer has really arrived and been run, not
    // merely that it is late.
    send({ ours, ours }, 1);
    calls->page_changed();
    send({ ours, ours }, 1);
    deliver(2);
    // Only the new page's call 1 is answered.
    EXPECT_EQ(answers, std::vector<std::string> { R"([1,1,"https://a.example/"])" });
}

} // namespace
} // namespace varnholt
