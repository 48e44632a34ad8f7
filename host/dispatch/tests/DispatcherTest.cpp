#include "host/dispatch/Dispatcher.h"
#include "host/dispatch/CommandFailure.h"
#include "host/dispatch/PageMessage.h"
#include "tests/support/PollUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace varnholt {
namespace {

using namespace std::chrono_literals;
using testing::poll_until;

// Stands in for a real module under its real name; echoes what reached it.
class EchoModule final : public CommandModule {
public:
    // `calls` is shared with the test, and several modules may count into the same counter. It is
    // atomic because handlers run on worker threads while the test reads it.
    EchoModule(std::string name, std::vector<std::string> commands, std::shared_ptr<std::atomic<int>> calls)
        : m_name(std::move(name))
        , m_commands(std::move(commands))
        , m_calls(std::move(calls))
    {
    }

    std::string_view name() const override { return m_name; }
    // The views point into `m_commands`, so they hold only while the module lives and its list
    // stays unchanged.
    std::vector<std::string_view> commands() const override { return { m_commands.begin(), m_commands.end() }; }

    CommandHandler handler(std::string_view command) const override
    {
        // An empty handler is how a module says it does not serve the command; the dispatcher
        // turns that into a "not found" answer, as the `plugin:sql|close` case below expects.
        if (std::find(m_commands.begin(), m_commands.end(), command) == m_commands.end())
            return {};
        // Captures copies of the name and the counter instead of `this`, so a running handler does
        // not touch the module object.
        return [module = m_name, calls = m_calls](const CommandArgs& args) -> Json {
            ++*calls;
            // The object check comes first because `value()` throws on JSON that is not an object,
            // which would turn a plain echo of a list into a failure.
            if (args.payload().is_object() && args.payload().value("fail", false))
                throw CommandFailure("it failed");
            // Not every library throws an std::exception.
            if (args.payload().is_object() && args.payload().value("throw", false))
                throw args.payload()["n"].get<int>();
            return Json { { "module", module }, { "command", args.command() }, { "args", args.payload() } };
        };
    }

private:
    std::string m_name;
    std::vector<std::string> m_commands;
    std::shared_ptr<std::atomic<int>> m_calls;
};

// A call that passes every check on its source: local, and from the window the grant below names.
// The window and webview labels are equal, as PageCalls makes them.
CallSource main_window()
{
    return { true, "varnholt://localhost/", "main", "main" };
}

// The program's grant: its seven commands to local pages of the window `main`.
CommandGrant program_grant()
{
    CommandGrant::Commands commands;
    for (const char* name : { "plugin:sql|load", "plugin:sql|execute", "plugin:sql|select", "plugin:sql|close",
             "plugin:opener|open_url", "plugin:vault|protect", "plugin:vault|unprotect" })
        commands[name].push_back(GrantEntry::local({ GlobPattern("main") }));
    return CommandGrant(std::move(commands), {});
}

// Holds one dispatcher over three echo modules that share a counter. `dispatcher` is declared last
// and so destroyed first, while the modules and the counter its workers may still use are alive.
class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest()
    {
        modules.add(
            std::make_unique<EchoModule>("opener", std::vector<std::string> { "open_url", "open_path" }, calls));
        // `close` is granted but this stand-in does not serve it.
        modules.add(
            std::make_unique<EchoModule>("sql", std::vector<std::string> { "load", "execute", "select" }, calls));
        modules.add(std::make_unique<EchoModule>("vault", std::vector<std::string> { "protect", "unprotect" }, calls));
        // This poster runs each task at once on the thread that hands it over, so no event loop is
        // needed; the answer may therefore arrive on a worker, and `call` has to wait for it.
        dispatcher.emplace(modules, program_grant(), LaunchKey("k3y"), [](std::function<void()> task) { task(); });
    }

    // The call's answer, or nullopt when it was not accepted.
    std::optional<Answer> call(const std::string& command, Json args = Json::object(),
        CallSource source = main_window(), std::string key = "k3y")
    {
        // Shared because std::function needs a copyable sink and a promise can only be moved. It
        // also holds the sink to one answer: a second `set_value` would throw.
        auto answered = std::make_shared<std::promise<Answer>>();
        auto future = answered->get_future();
        if (!dispatcher->dispatch({ command, std::move(args), std::move(key), std::move(source) },
                [answered](const Answer& a) { answered->set_value(a); }))
            return std::nullopt;
        // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(future.wait_for(5s), std::future_status::ready) << command;
        return future.get();
    }

    // Initialised before the constructor body runs, which hands copies of the pointer to the
    // modules.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    ModuleRegistry modules;
    // Optional so that it can be built after the modules are registered, and destroyed early by a
    // test that wants outstanding work finished before it reads the counter.
    std::optional<Dispatcher> dispatcher;
};

TEST_F(DispatcherTest, EveryGrantedCommandReachesItsModule)
{
    const std::pair<const char*, const char*> granted[] = {
        { "plugin:sql|load", "sql" },
        { "plugin:sql|execute", "sql" },
        { "plugin:sql|select", "sql" },
        { "plugin:opener|open_url", "opener" },
        { "plugin:vault|protect", "vault" },
        { "plugin:vault|unprotect", "vault" },
    };
    for (const auto& [name, module] : granted) {
        auto answer = call(name, { { "db", "sqlite:varnholt.db" } });
        ASSERT_TRUE(answer) << name;
        EXPECT_TRUE(answer->ok) << name << ": " << answer->value;
        EXPECT_EQ(answer->value["module"], module);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(answer->value["args"], (Json { { "db", "sqlite:varnholt.db" } }));
    }
    EXPECT_EQ(*calls, 6);
}

TEST_F(DispatcherTest, RefusesOrDoesNotFindWithoutReachingAModule)
{
    CallSource remote { false, "https://example.com/page", "main", "main" };
    CallSource other_window { true, "varnholt://localhost/", "settings", "settings" };
    struct Case {
        const char* command;
        CallSource source;
        const char* error;
    };
    // The cases show an order of checks. Names are compared exactly, so another case or a trailing
    // space is refused. A name without the `plugin:` prefix is "not found" for a local page, but a
    // remote page asking for the same `load` gets the ACL refusal, which does not tell it whether
    // the command exists. Once the grant has let a call through, the error names the bare command,
    // `close`, and no longer the full `plugin:sql|close`.
    const Case cases[] = {
        { "plugin:opener|open_path", main_window(), "Command plugin:opener|open_path not allowed by ACL" },
        { "plugin:sql", main_window(), "Command plugin:sql not allowed by ACL" },
        { "plugin:", main_window(), "Command plugin: not allowed by ACL" },
        { "plugin:nosuch|load", main_window(), "Command plugin:nosuch|load not allowed by ACL" },
        { "plugin:SQL|load", main_window(), "Command plugin:SQL|load not allowed by ACL" },
        { "plugin:sql|load ", main_window(), "Command plugin:sql|load  not allowed by ACL" },
        { "plugin:sql|load", remote, "Command plugin:sql|load not allowed by ACL" },
        { "plugin:opener|open_url", remote, "Command plugin:opener|open_url not allowed by ACL" },
        { "load", remote, "Command load not allowed by ACL" },
        { "plugin:sql|load", other_window, "Command plugin:sql|load not allowed by ACL" },
        { "load", main_window(), "Command load not found" },
        { "sql|load", main_window(), "Command sql|load not found" },
        { "", main_window(), "Command  not found" },
        // Granted, but the module does not serve it.
        { "plugin:sql|close", main_window(), "Command close not found" },
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, Json::object(), c.source);
        ASSERT_TRUE(answer) << c.command;
        EXPECT_FALSE(answer->ok) << c.command;
        EXPECT_EQ(answer->value, c.error);
    }
    // Neither kind of error may come from a handler: the counter would show a command that ran and
    // then failed.
    EXPECT_EQ(*calls, 0);
}

TEST_F(DispatcherTest, CallWithoutTheLaunchKeyIsNeverExecuted)
{
    // Near misses of `k3y`: cut short, with a trailing space, in capitals and doubled. A
    // comparison by prefix or without regard to case would let some of them in.
    for (const char* key : { "", "k3", "k3y ", "K3Y", "k3yk3y" }) {
        EXPECT_FALSE(call("plugin:sql|load", Json::object(), main_window(), key)) << key;
        // Refusals are not answered either, so a keyless caller learns nothing.
        EXPECT_FALSE(call("plugin:opener|open_path", Json::object(), main_window(), key)) << key;
    }
    dispatcher.reset(); // waits for anything that might have been queued
    EXPECT_EQ(*calls, 0);
}

TEST_F(DispatcherTest, CommandFailureIsAnsweredAsItsBareMessage)
{
    // The text of a CommandFailure is the whole error value, a plain JSON string with no prefix or
    // wrapping object.
    auto answer = call("plugin:sql|select", { { "fail", true } });
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, Json("it failed"));
}

TEST_F(DispatcherTest, AnythingThrownIsAnsweredAndLaterCallsRun)
{
    // The handler throws the int 7, which a catch for std::exception would miss. WorkerPool::run
    // has no handler around `task()`, so anything escaping there would end the process. The page
    // gets a general text that names the command and leaves out the thrown value.
    auto answer = call("plugin:vault|protect", { { "throw", true }, { "n", 7 } });
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, Json("command protect failed"));
    // The same command without `throw` shows that the pool still works after the exception.
    answer = call("plugin:vault|protect", { { "n", 8 } });
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
}

// A page's message text, from the console window.
std::optional<Answer> call_message(Dispatcher& dispatcher, std::string_view text)
{
    // Works as the fixture's `call` does, except that the launch key and the command come out of
    // the text, so malformed messages can be sent as they are.
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    if (!dispatcher.dispatch_message(text, main_window(), [answered](const Answer& a) { answered->set_value(a); }))
        return std::nullopt;
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready) << text;
    return future.get();
}

std::string message_with_args(std::string_view args_json)
{
    // `args_json` is pasted in unchecked, so a test can pass broken JSON or raw bytes. The key is
    // the fixture's; other dispatchers need their own message text.
    return R"({"cmd":"plugin:sql|select","args":)" + std::string(args_json) + R"(,"key":"k3y"})";
}

std::string nested(int depth)
{
    // A depth of 3 gives `[[[]]]`. The result is valid JSON at any depth above zero, so a refusal
    // is for its nesting and not its syntax.
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST_F(DispatcherTest, LoneSurrogateEscapesReachTheCommandAsReplacementCharacters)
{
    const std::string replacement = "\xEF\xBF\xBD";
    const std::pair<const char*, std::string> cases[] = {
        { R"({"q":"cut \ud83d"})", "cut " + replacement },
        { R"({"q":"\udc00 end"})", replacement + " end" },
        { R"({"q":"\ud83d\ude00"})", "\xF0\x9F\x98\x80" },
        { R"({"q":"\ude00\ud83d"})", replacement + replacement },
        { R"({"q":"\ud800\u0041"})", replacement + "A" },
        { R"({"q":"\uD800x"})", replacement + "x" },
        // An escaped backslash before "ud800" is text, not an escape.
        { R"({"q":"\\ud800"})", "\\ud800" },
        { R"({"q":"\"\ud800"})", "\"" + replacement },
    };
    for (const auto& [args, expected] : cases) {
        auto answer = call_message(*dispatcher, message_with_args(args));
        ASSERT_TRUE(answer) << args;
        EXPECT_TRUE(answer->ok) << args << ": " << answer->value;
        EXPECT_EQ(answer->value["args"]["q"], expected) << args;
    }
    // In a member name too.
    auto answer = call_message(*dispatcher, message_with_args(R"({"\udbff":1})"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value["args"], (Json { { replacement, 1 } }));
}

TEST_F(DispatcherTest, UnreadableMessagesAreAnsweredWithWhyAndRunNothing)
{
    // The message object and the arguments object are two of the levels.
    const std::string deep = message_with_args(R"({"v":)" + nested(62) + "}");
    // The two objects and 62 lists make exactly 64, which passes since the scan refuses only
    // depths above the limit. With 63 lists, as in the table below, the innermost makes 65.
    ASSERT_TRUE(call_message(*dispatcher, deep)->ok) << "64 levels are read";

    // The string alone fills the limit, so the text around it pushes the message over. Size is
    // checked before anything is copied or scanned, which is why the error can report the exact
    // length.
    std::string large = message_with_args(R"({"v":")" + std::string(kMaxMessageBytes, 'x') + R"("})");
    const std::pair<std::string, std::string> cases[] = {
        { large, "message too large: " + std::to_string(large.size()) + " bytes, at most 16777216" },
        { message_with_args(R"({"v":)" + nested(63) + "}"), "message nested deeper than 64 levels" },
        { nested(100000), "message nested deeper than 64 levels" },
        { R"(["plugin:sql|select"])", "unreadable message: not an object" },
        { "", "unreadable message: not JSON at byte 1" },
        { message_with_args(R"({"v":"\x"})"), "unreadable message: not JSON at byte " },
        { message_with_args(R"({"v":"\u12"})"), "unreadable message: not JSON at byte " },
        { message_with_args("{\"v\":\"\xC3\x28\"}"), "unreadable message: not JSON at byte " },
        { message_with_args(R"({"v":1e999})"), "unreadable message: a value out of range" },
        { R"({"args":{},"key":"k3y"})", "unreadable message: no command name" },
        { R"({"cmd":7,"args":{},"key":"k3y"})", "unreadable message: no command name" },
    };
    for (const auto& [text, error] : cases) {
        // Cut to 80 characters, because the first text is over 16 MB and would flood a failure's
        // output.
        SCOPED_TRACE(text.substr(0, 80));
        auto answer = call_message(*dispatcher, text);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok);
        ASSERT_TRUE(answer->value.is_string());
        // Carries none of the unreadable bytes, so it always reaches the page.
        EXPECT_NO_THROW((void)answer->value.dump());
        // Compares the beginning only, since the "not JSON at byte " entries leave the position
        // open.
        EXPECT_TRUE(answer->value.get<std::string>().starts_with(error)) << answer->value;
    }
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(call_message(*dispatcher, message_with_args(R"({"v":")" + nested(500) + R"("})"))->ok);
    // The two that ran are the 64-level message at the start and the one with brackets inside a
    // string.
    EXPECT_EQ(*calls, 2);
}

// `{"v":[e,e,…]}` as a message's arguments.
std::string message_with_elements(std::string_view element, std::size_t count)
{
    std::string list;
    // One extra byte per element for its comma; the largest list built here is close to 16 MB, so
    // growing it step by step would copy a lot.
    list.reserve(count * (element.size() + 1));
    for (std::size_t i = 0; i < count; ++i) {
        list += i ? "," : "";
        list += element;
    }
    return message_with_args(R"({"v":[)" + list + "]}");
}

TEST_F(DispatcherTest, MessagesHoldingTooManyValuesAreRefusedWhatEverTheValues)
{
    // The refusal's text, or what came instead (an admitted call echoes its
    // arguments, too long to print).
    const auto refusal = [&](const std::string& text) -> std::string {
        // Folds the outcome into a short text, so that a failed comparison prints a few words
        // instead of hundreds of thousands of values.
        auto answer = call_message(*dispatcher, text);
        if (!answer)
            return "no answer";
        if (answer->ok || !answer->value.is_string())
            return "admitted";
        return answer->value.get<std::string>();
    };
    // The message, its command, arguments, list and key are five of the values.
    const std::size_t room = kMaxMessageValues - 5;
    const std::string too_many = "message holds more than 262144 values";
    // Space inside an empty container, and commas and brackets inside a string, are no values.
    for (const char* element : { "{}", "[ \n]", " 0", "null", R"(",[\",")" }) {
        SCOPED_TRACE(element);
        EXPECT_EQ(refusal(message_with_elements(element, room)), "admitted");
        EXPECT_EQ(refusal(message_with_elements(element, room + 1)), too_many);
    }
    // Members count by their values; a value's own nesting counts too.
    EXPECT_EQ(refusal(message_with_elements(R"({"a":[0]})", room / 2)), too_many);
    // A full-size message of empty objects, which read whole would take ~20 times its text.
    EXPECT_EQ(refusal(message_with_elements("{}", kMaxMessageBytes / 3 - 40)), too_many);
    // One admitted call for each of the five spellings above.
    EXPECT_EQ(*calls, 5);
}

TEST_F(DispatcherTest, MessagesWithoutTheLaunchKeyAreNeverAnswered)
{
    // No key, a wrong key, a key that is a number and therefore read as absent, and a wrong key
    // with the command missing too. The last shows that even the "no command name" error is held
    // back until the key is right.
    for (const char* text : { R"({"cmd":"plugin:sql|select","args":{}})", R"({"cmd":"plugin:sql|select","key":"k"})",
             R"({"cmd":"plugin:sql|select","key":7})", R"({"args":{},"key":"nope"})" })
        EXPECT_FALSE(call_message(*dispatcher, text)) << text;
    EXPECT_EQ(*calls, 0);
}

TEST(LaunchKey, IsSixteenRandomBytesInHex)
{
    LaunchKey a = LaunchKey::generate();
    LaunchKey b = LaunchKey::generate();
    // Two hex digits a byte, so 16 bytes give 32 characters.
    EXPECT_EQ(a.text().size(), 32u);
    EXPECT_EQ(a.text().find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two 128-bit random values could be equal in principle, but the chance is too small to make
    // this test unreliable.
    EXPECT_NE(a.text(), b.text());
    EXPECT_TRUE(a.matches(a.text()));
    EXPECT_FALSE(a.matches(b.text()));
    EXPECT_FALSE(LaunchKey("").matches(""));
}

// A module whose first call waits until the second has been answered.
class RaceModule final : public CommandModule {
public:
    // The future is shared because every handler copies it and each copy may wait on it.
    explicit RaceModule(std::shared_future<void> second_answered)
        : m_second_answered(std::move(second_answered))
    {
    }
    std::string_view name() const override { return "sql"; }
    std::vector<std::string_view> commands() const override { return { "select" }; }
    CommandHandler handler(std::string_view) const override
    {
        return [gate = m_second_answered](const CommandArgs& args) -> Json {
            // Only the call marked `slow` waits. Its 5 s limit is below the test's 10 s, so if the
            // other call were held up behind it, the test would get "timed out" as an answer.
            if (args.payload()["slow"] == true && gate.wait_for(5s) != std::future_status::ready)
                return "timed out";
            return args.payload()["n"];
        };
    }

private:
    std::shared_future<void> m_second_answered;
};

TEST(DispatcherOrder, AnswersArriveInCompletionOrderThroughThePoster)
{
    std::promise<void> second_answered;
    ModuleRegistry modules;
    modules.add(std::make_unique<RaceModule>(second_answered.get_future().share()));

    // The poster stands for the UI thread's queue: it records what arrives.
    std::mutex mutex;
    // Written by the sink without a lock of its own: the poster runs each delivery under `mutex`,
    // so two workers cannot append at the same time.
    std::vector<Json> delivered;
    std::promise<void> both;
    {
        // In an inner block so that the dispatcher is gone, and no worker can still be delivering,
        // before `delivered` is read without the lock.
        Dispatcher dispatcher(modules, program_grant(), LaunchKey("k"), [&](std::function<void()> task) {
            std::lock_guard lock(mutex);
            task();
        });
        // Delivering 2 is what releases the first call, so 1 cannot arrive before it. That makes
        // the expected order 2, 1 certain, not a matter of timing.
        auto sink = [&](const Answer& answer) {
            delivered.push_back(answer.value);
            if (answer.value == 2)
                second_answered.set_value();
            if (delivered.size() == 2)
                both.set_value();
        };
        dispatcher.dispatch({ "plugin:sql|select", { { "n", 1 }, { "slow", true } }, "k", main_window() }, sink);
        dispatcher.dispatch({ "plugin:sql|select", { { "n", 2 } }, "k", main_window() }, sink);
        ASSERT_EQ(both.get_future().wait_for(10s), std::future_status::ready);
    }
    EXPECT_EQ(delivered, (std::vector<Json> { 2, 1 }));
}

// A transport that writes from any thread has its answers handed over where
// they are made, and never through the poster: a command's on its worker, a
// refusal at once on the calling thread.
TEST(DispatcherOrder, AnswersForAnyThreadSkipThePoster)
{
    auto calls = std::make_shared<std::atomic<int>>(0);
    ModuleRegistry modules;
    modules.add(std::make_unique<EchoModule>("sql", std::vector<std::string> { "select" }, calls));
    std::atomic<int> posted = 0;
    // Counts the task and drops it, so an answer sent this way would be missed as well as counted.
    Dispatcher dispatcher(modules, program_grant(), LaunchKey("k"), [&](std::function<void()>) { ++posted; });
    const auto caller = std::this_thread::get_id();

    std::promise<std::pair<Answer, std::thread::id>> ran;
    // The sink records the thread it runs on; a thread other than the caller's shows that the
    // command's answer was handed over on its worker.
    ASSERT_TRUE(dispatcher.dispatch_message(R"({"cmd":"plugin:sql|select","args":{"n":1},"key":"k"})", main_window(),
        [&](const Answer& answer) {
            ran.set_value({ answer, std::this_thread::get_id() });
        },
        AnswerThread::any));
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const auto [answer, thread] = future.get();
    EXPECT_TRUE(answer.ok);
    EXPECT_NE(thread, caller);

    // A command outside the grant, an unknown module, a missing command name and text that is not
    // JSON: each is refused before any worker is involved.
    for (const std::string text : { R"({"cmd":"plugin:sql|drop","key":"k"})", R"({"cmd":"plugin:nope|x","key":"k"})",
             R"({"key":"k"})", "not json" }) {
        // Read right after `dispatch_message` returns, with no wait, so the sink must already have
        // run by then. The call still returns true, because a refusal is an answer.
        std::optional<std::thread::id> refused_on;
        ASSERT_TRUE(dispatcher.dispatch_message(
            text, main_window(),
            [&](const Answer& refusal) {
                EXPECT_FALSE(refusal.ok) << text;
                refused_on = std::this_thread::get_id();
            },
            AnswerThread::any));
        EXPECT_EQ(refused_on, caller) << text;
    }
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(*calls, 1);
}

// Commands that wait for each other: each `meet` call returns only once
// `count` of them are running at the same time; `hold` waits for the gate.
class MeetingModule final : public CommandModule {
public:
    // `count` is how many `select` calls must overlap before any returns; `gate` releases the
    // `execute` calls and stays in the test's hands.
    MeetingModule(std::ptrdiff_t count, std::shared_future<void> gate)
        : m_met(std::make_shared<TimedLatch>(count))
        , m_gate(std::move(gate))
    {
    }
    std::string_view name() const override { return "sql"; }
    std::vector<std::string_view> commands() const override { return { "select", "execute" }; }
    // Has the dispatcher run this module's calls in a lane of their own, which the bounds and lane
    // tests below depend on.
    bool calls_may_park() const override { return true; }
    CommandHandler handler(std::string_view command) const override
    {
        // `execute` is the held command and `select` the meeting one; they borrow these names
        // because the program's grant covers them.
        if (command == "execute")
            return [gate = m_gate, ran = m_ran](const CommandArgs&) -> Json {
                // Counted before the wait, so a test polling `ran()` knows that the call occupies
                // a worker and is not merely queued.
                ++*ran;
                return gate.wait_for(20s) == std::future_status::ready ? "held" : "gate timed out";
            };
        return [met = m_met, ran = m_ran](const CommandArgs&) -> Json {
            ++*ran;
            // Counts itself in first; waiting before that would leave every caller stuck until the
            // limit.
            met->count_down();
            return met->wait_for_all(20s) ? "met" : "meeting timed out";
        };
    }
    int ran() const { return *m_ran; }

private:
    // A latch with a bounded wait, so a failure ends the test instead of hanging it.
    struct TimedLatch {
        // std::latch offers no wait with a time limit, hence this small one.
        explicit TimedLatch(std::ptrdiff_t n)
            : left(n)
        {
        }
        void count_down()
        {
            std::lock_guard lock(mutex);
            // Only the arrival that reaches zero wakes the waiters. Later ones take `left` below
            // zero, and the wait accepts that, so the latch stays open for them.
            if (--left == 0)
                done.notify_all();
        }
        bool wait_for_all(std::chrono::seconds limit)
        {
            std::unique_lock lock(mutex);
            return done.wait_for(lock, limit, [&] { return left <= 0; });
        }
        std::mutex mutex;
        std::condition_variable done;
        std::ptrdiff_t left;
    };
    std::shared_ptr<TimedLatch> m_met;
    std::shared_future<void> m_gate;
    std::shared_ptr<std::atomic<int>> m_ran = std::make_shared<std::atomic<int>>(0);
};

// Collects answers delivered on any thread.
struct Answers {
    void add(const Answer& answer)
    {
        std::lock_guard lock(mutex);
        values.push_back(answer.value);
        arrived.notify_all();
    }
    // Counts the answers held now, not all that ever arrived: after `take` the count starts again
    // from zero.
    bool wait_for(size_t count, std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return values.size() >= count; });
    }
    std::vector<Json> take()
    {
        std::lock_guard lock(mutex);
        // Hands the list out and leaves an empty one under the same lock, so an answer arriving
        // meanwhile lands in exactly one of the two.
        return std::exchange(values, {});
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Json> values;
};

TEST(DispatcherPool, ABlockedCommandNeverHoldsUpTheOthers)
{
    // Twenty calls that can only finish together, beside one held call: they
    // all need a thread of their own at once, however few cores there are.
    constexpr int kMeeting = 20;
    std::promise<void> gate;
    ModuleRegistry modules;
    auto module = std::make_unique<MeetingModule>(kMeeting, gate.get_future().share());
    // Stays valid after the move: the registry takes over the pointer, and the module itself does
    // not change address.
    MeetingModule& meeting = *module;
    modules.add(std::move(module));
    Answers answers;
    Dispatcher dispatcher(modules, program_grant(), LaunchKey("k"), [](std::function<void()> task) { task(); });
    auto sink = [&](const Answer& answer) { answers.add(answer); };

    // Sent first, so it already occupies a thread when the other twenty come. With it, 21 threads
    // are needed at once, within the default ceiling of 64.
    dispatcher.dispatch({ "plugin:sql|execute", Json::object(), "k", main_window() }, sink);
    for (int i = 0; i < kMeeting; ++i)
        dispatcher.dispatch({ "plugin:sql|select", Json::object(), "k", main_window() }, sink);
    // Longer than the 20 s the meeting waits, so too few threads would show as "meeting timed out"
    // answers in the next check.
    ASSERT_TRUE(answers.wait_for(kMeeting, 30s));
    EXPECT_EQ(answers.take(), std::vector<Json>(kMeeting, "met"));

    gate.set_value();
    ASSERT_TRUE(answers.wait_for(1, 30s));
    EXPECT_EQ(answers.take(), std::vector<Json> { "held" });
    // The twenty meeting calls and the held one, each run once.
    EXPECT_EQ(meeting.ran(), kMeeting + 1);
}

TEST(DispatcherPool, ClosingDropsCommandsNotStartedAndWaitsForRunningOnes)
{
    std::promise<void> gate;
    ModuleRegistry modules;
    // With a count of 1 a `select` returns at once, so any queued call that did start would show
    // in `ran()` and in the answers.
    auto module = std::make_unique<MeetingModule>(1, gate.get_future().share());
    MeetingModule& held = *module;
    modules.add(std::move(module));
    Answers answers;
    // One thread at most, so the calls after the held one have to queue.
    Dispatcher dispatcher(
        modules, program_grant(), LaunchKey("k"), [](std::function<void()> task) { task(); }, { 1, 1 });
    auto sink = [&](const Answer& answer) { answers.add(answer); };
    // Used only for its reference count: every queued sink holds a copy, so the count falls back
    // to 1 when the last of the fifty has been freed.
    auto queued_sink = std::make_shared<int>(0);
    dispatcher.dispatch({ "plugin:sql|execute", Json::object(), "k", main_window() }, sink);
    for (int i = 0; i < 50; ++i)
        dispatcher.dispatch({ "plugin:sql|select", Json::object(), "k", main_window() },
            [&, queued_sink](const Answer& answer) { answers.add(answer); });
    // Closing before the held call has started would drop it with the rest, and there would be no
    // running call to wait for.
    ASSERT_TRUE(poll_until([&] { return held.ran() == 1; }));

    // On a thread of its own, because `close` does not return until the held call ends, and that
    // needs the gate this thread opens.
    std::thread closer([&] { dispatcher.close(); });
    // The queued calls are let go (their sinks freed) while the held one runs.
    EXPECT_TRUE(poll_until([&] { return queued_sink.use_count() == 1; }));
    // Reached even when the check above fails, since that is an EXPECT. Returning early would
    // destroy a std::thread that has not been joined, which ends the process.
    gate.set_value();
    closer.join();
    EXPECT_EQ(answers.take(), std::vector<Json> { "held" });
    EXPECT_EQ(held.ran(), 1);

    // Nothing runs once the window has gone.
    dispatcher.dispatch({ "plugin:sql|select", Json::object(), "k", main_window() }, sink);
    EXPECT_EQ(held.ran(), 1);
}

// A database call parked on the gate beside the opener and the vault, with
// one worker for each kind of call.
class ParkedDatabase : public ::testing::Test {
protected:
    ParkedDatabase()
    {
        auto module = std::make_unique<MeetingModule>(1, gate_future);
        // Kept for `ran()`; the registry owns the module from the next line on.
        database = module.get();
        modules.add(std::move(module));
        auto calls = std::make_shared<std::atomic<int>>(0);
        modules.add(std::make_unique<EchoModule>("opener", std::vector<std::string> { "open_url" }, calls));
        modules.add(std::make_unique<EchoModule>("vault", std::vector<std::string> { "protect" }, calls));
    }
    // The gate opens first because destroying the dispatcher waits for running calls, which would
    // otherwise stay until their 20 s limit. The dispatcher goes while `answers` still exists,
    // since the sinks write to it.
    ~ParkedDatabase() override
    {
        open_gate();
        dispatcher.reset();
    }
    void open_gate()
    {
        // A promise accepts one value and throws on a second, and the destructor calls this again
        // after a test that has opened the gate itself.
        if (!gate_open)
            gate.set_value();
        gate_open = true;
    }

    void start(CallBounds bounds)
    {
        // Built by each test, not the constructor, because the bounds differ. One worker a lane
        // means a single parked call blocks its whole lane.
        dispatcher.emplace(
            modules, program_grant(), LaunchKey("k"), [](std::function<void()> task) { task(); },
            WorkerPool::Limits { 1, 1 }, bounds);
    }
    void send(const std::string& command, Json args = Json::object())
    {
        // Holds for calls over the bound too: they are accepted and answered with an error. ASSERT
        // leaves only this helper, not the test that called it.
        ASSERT_TRUE(dispatcher->dispatch(
            { command, std::move(args), "k", main_window() }, [this](const Answer& a) { answers.add(a); }));
    }

    std::promise<void> gate;
    bool gate_open = false;
    // Must stay below `gate`: members are initialised in the order they are declared.
    std::shared_future<void> gate_future = gate.get_future().share();
    ModuleRegistry modules;
    MeetingModule* database = nullptr;
    Answers answers;
    std::optional<Dispatcher> dispatcher;
};

TEST_F(ParkedDatabase, OpenerAndVaultCallsAreAnsweredWhileDatabaseCallsWait)
{
    start({});
    send("plugin:sql|execute");
    send("plugin:sql|execute");
    // One call is parked on the lane's only worker and the second waits behind it, so a lane
    // shared with the others would answer nothing.
    ASSERT_TRUE(poll_until([&] { return database->ran() == 1; }));
    send("plugin:vault|protect", { { "n", 1 } });
    send("plugin:opener|open_url", { { "n", 2 } });
    ASSERT_TRUE(answers.wait_for(2, 5s));
    const auto first = answers.take();
    // The order is fixed: both calls share the other lane, whose single worker takes tasks from
    // the front of the queue.
    EXPECT_EQ(first[0]["module"], "vault");
    EXPECT_EQ(first[1]["module"], "opener");
}

TEST_F(ParkedDatabase, CallsPastTheBoundAreAnsweredAtOnceAndRoomComesBack)
{
    start({ 3, 1000 });
    // One runs and two are queued, and all three count as in flight, so the fourth is over the
    // bound.
    for (int i = 0; i < 3; ++i)
        send("plugin:sql|execute");
    ASSERT_TRUE(poll_until([&] { return database->ran() == 1; }));
    const std::string refusal = "too many calls in flight: at most 3 calls and 1000 bytes of arguments at once";
    send("plugin:sql|execute");
    // The gate is still shut, so this answer cannot have waited for a worker of the database lane.
    ASSERT_TRUE(answers.wait_for(1, 1s));
    EXPECT_EQ(answers.take(), std::vector<Json> { refusal });
    // The other lane's bound is its own.
    send("plugin:vault|protect");
    ASSERT_TRUE(answers.wait_for(1, 5s));
    EXPECT_EQ(answers.take()[0]["module"], "vault");

    open_gate();
    ASSERT_TRUE(answers.wait_for(3, 10s));
    EXPECT_EQ(answers.take(), std::vector<Json>(3, "held"));
    // Every finished call gave its room back.
    for (int i = 0; i < 3; ++i)
        send("plugin:sql|execute");
    // These go out as soon as the third answer has arrived, so the test relies on a call's room
    // being free again by the time its answer is delivered. The gate is open now, and they return
    // at once.
    ASSERT_TRUE(answers.wait_for(3, 10s));
    EXPECT_EQ(answers.take(), std::vector<Json>(3, "held"));
}

// Arguments are counted as they are held once parsed: an empty string, three
// bytes of text, holds a value slot and a string object.
TEST_F(ParkedDatabase, ArgumentsInFlightAreCountedAsTheyAreHeld)
{
    const auto empty_strings = [](std::size_t count) {
        return Json { { "values", Json(std::vector<Json>(count, "")) } };
    };
    // 100 calls is far more than this test sends, so any refusal here is for the bytes.
    start({ 100, 20000 });
    send("plugin:sql|execute", empty_strings(100));
    ASSERT_TRUE(poll_until([&] { return database->ran() == 1; }));
    // About 900 bytes of text, which the bound would take many times over.
    send("plugin:sql|execute", empty_strings(300));
    ASSERT_TRUE(answers.wait_for(1, 1s));
    EXPECT_EQ(answers.take(),
        std::vector<Json> { "too many calls in flight: at most 100 calls and 20000 bytes of arguments at once" });
    // Fits beside the first hundred, where three hundred did not. The refused call therefore left
    // nothing charged against the bound.
    send("plugin:sql|execute", empty_strings(100));
    // A lone call is never refused for its size alone (the message bound
    // decides that); the vault's lane is empty.
    send("plugin:vault|protect", empty_strings(1000));
    ASSERT_TRUE(answers.wait_for(1, 5s));
    // If 400 strings exceed the 20,000 bytes, as the refusal above shows, 1,000 do so by
    // themselves, and yet the call is admitted because nothing else is in flight in its lane.
    EXPECT_EQ(answers.take()[0]["module"], "vault");
    open_gate();
    ASSERT_TRUE(answers.wait_for(2, 10s));
    // The first and third database calls; the refused one was answered earlier and did not run.
    EXPECT_EQ(answers.take(), std::vector<Json>(2, "held"));
}

// A module of any name whose calls wait until it is interrupted.
class ParkingModule final : public CommandModule {
public:
    ParkingModule(std::string name, std::string command)
        : m_name(std::move(name))
        , m_command(std::move(command))
    {
    }
    std::string_view name() const override { return m_name; }
    std::vector<std::string_view> commands() const override { return { m_command }; }
    CommandHandler handler(std::string_view command) const override
    {
        if (command != m_command)
            return {};
        // Waits on the module's own future, so unlike MeetingModule nothing in the test can
        // release it except `interrupt`. The 20 s limit gives a different text, which tells a
        // missed interrupt apart.
        return [interrupted = m_interrupted, parked = m_parked](const CommandArgs&) -> Json {
            ++*parked;
            return interrupted.wait_for(20s) == std::future_status::ready ? "interrupted" : "never interrupted";
        };
    }
    bool calls_may_park() const override { return true; }
    // May be called once: the promise throws std::future_error on a second value.
    void interrupt() override { m_interrupt.set_value(); }
    int parked() const { return *m_parked; }

private:
    std::string m_name;
    std::string m_command;
    std::promise<void> m_interrupt;
    // Taken from `m_interrupt`, so it has to be declared after it.
    std::shared_future<void> m_interrupted = m_interrupt.get_future().share();
    std::shared_ptr<std::atomic<int>> m_parked = std::make_shared<std::atomic<int>>(0);
};

TEST(DispatcherLanes, AModuleThatSaysItParksHasItsOwnLaneAndIsInterruptedAtClose)
{
    ModuleRegistry modules;
    // Here the vault parks and `sql` is a plain echo, which shows that the lane follows from
    // `calls_may_park` and not from the module's name.
    auto module = std::make_unique<ParkingModule>("vault", "protect");
    ParkingModule& vault = *module;
    modules.add(std::move(module));
    auto calls = std::make_shared<std::atomic<int>>(0);
    modules.add(std::make_unique<EchoModule>("opener", std::vector<std::string> { "open_url" }, calls));
    modules.add(std::make_unique<EchoModule>("sql", std::vector<std::string> { "select" }, calls));
    Answers answers;
    // One worker a lane: the parked call would hold up any call of its lane.
    Dispatcher dispatcher(
        modules, program_grant(), LaunchKey("k"), [](std::function<void()> task) { task(); }, { 1, 1 });
    auto sink = [&](const Answer& answer) { answers.add(answer); };

    dispatcher.dispatch({ "plugin:vault|protect", Json::object(), "k", main_window() }, sink);
    ASSERT_TRUE(poll_until([&] { return vault.parked() == 1; }));
    dispatcher.dispatch({ "plugin:opener|open_url", Json::object(), "k", main_window() }, sink);
    dispatcher.dispatch({ "plugin:sql|select", Json::object(), "k", main_window() }, sink);
    ASSERT_TRUE(answers.wait_for(2, 5s));
    // An echo is an object with a `module` member, while the parked call would answer with a bare
    // string, so this also shows which calls finished.
    for (const Json& answer : answers.take())
        EXPECT_TRUE(answer.contains("module")) << answer;

    const auto started = std::chrono::steady_clock::now();
    dispatcher.close();
    // The parked call would give up by itself after 20 s, so closing in under 10 s means that it
    // was interrupted.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_TRUE(answers.wait_for(1, 1s));
    // A call cut short at close still has its answer delivered.
    EXPECT_EQ(answers.take(), std::vector<Json> { "interrupted" });
}

// The host's memory bound counts three lanes of arguments at the default
// bound: a fourth is refused when the dispatcher is made, a smaller bound
// makes room for it.
TEST(DispatcherLanes, LanesThatCouldHoldMoreArgumentsThanTheHostCountsAreRefused)
{
    ModuleRegistry modules;
    // Three modules that park have a lane each, and the lane for all other calls makes the fourth,
    // even though no module here uses it.
    for (const char* name : { "vault", "sql", "other" })
        modules.add(std::make_unique<ParkingModule>(name, "park"));
    // Makes and destroys a dispatcher without sending anything, so the result depends on its
    // construction alone.
    const auto make = [&](CallBounds bounds) {
        Dispatcher dispatcher(
            modules, program_grant(), LaunchKey("k"), [](std::function<void()> task) { task(); }, {}, bounds);
    };
    EXPECT_THROW(make({}), std::logic_error);
    // Four lanes of a quarter each come to one `kMaxArgumentBytesInFlight` in total, so the same
    // modules are accepted.
    EXPECT_NO_THROW(make({ .bytes = kMaxArgumentBytesInFlight / 4 }));
}

} // namespace
} // namespace varnholt
