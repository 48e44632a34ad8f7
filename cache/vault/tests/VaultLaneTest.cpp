// A keyring prompt can wait on the user for as long as the user takes: the
// vault's calls must park in a lane of their own, so that a page's opener
// calls are still run while they wait.
#include "cache/vault/VaultModule.h"
#include "host/app/ProgramGrant.h"
#include "host/dispatch/Dispatcher.h"
#include "host/opener/OpenerModule.h"
#include "host/opener/UrlOpener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace varnholt {
namespace {

using namespace std::chrono_literals;

// Waits, as a keyring's unlock prompt does, until the gate opens.
class PromptingProtector final : public TokenProtector {
public:
    explicit PromptingProtector(std::shared_future<void> gate)
        : m_gate(std::move(gate))
    {
    }
    std::string protect(std::string_view token) override
    {
        m_gate.wait_for(20s);
        return std::string(token);
    }
    std::string unprotect(std::string_view sealed) override { return std::string(sealed); }
    void forget() override { }

private:
    std::shared_future<void> m_gate;
};

class NoOpener final : public UrlOpener {
public:
    void open_url(const std::string&) override { }
};

TEST(VaultLane, CallsWaitingOnTheKeyringLeaveRoomForOtherModules)
{
    std::promise<void> gate;
    ModuleRegistry modules;
    modules.add(make_vault_module(std::make_shared<PromptingProtector>(gate.get_future().share())));
    modules.add(make_opener_module(std::make_shared<NoOpener>()));
    const CallSource local { true, "", "main", "main" };
    // Before the dispatcher, which may still answer into them as it goes.
    std::promise<Answer> protected_answers[2];
    std::promise<Answer> opened;
    // Room for two calls in each lane: two waiting vault calls fill theirs.
    Dispatcher dispatcher(
        modules, program_grant(modules, "main"), LaunchKey("k"), [](std::function<void()> task) { task(); }, {},
        CallBounds { .calls = 2 });

    for (auto& answer : protected_answers)
        dispatcher.dispatch({ "plugin:vault|protect", Json { { "data", "t" } }, "k", local },
            [&answer](const Answer& a) { answer.set_value(a); });

    dispatcher.dispatch({ "plugin:opener|open_url", Json { { "url", "https://example.com/" } }, "k", local },
        [&](const Answer& a) { opened.set_value(a); });
    auto answer = opened.get_future();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const Answer open_answer = answer.get();
    EXPECT_TRUE(open_answer.ok) << open_answer.value.dump();

    // The waiting calls are answered once the prompt is.
    gate.set_value();
    for (auto& waiting : protected_answers) {
        auto future = waiting.get_future();
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(future.get().ok);
    }
}

} // namespace
} // namespace varnholt
