#include "host/app/ProgramGrant.h"
#include "host/dispatch/BridgeErrors.h"
#include "host/dispatch/CommandFailure.h"
#include "host/dispatch/Dispatcher.h"
#include "host/opener/OpenerModule.h"
#include "host/opener/UrlOpener.h"
#include "host/platform/SystemServices.h"
#include "host/platform/linux/ScriptMessageBridge.h"
#include "host/platform/linux/channel/PageChannel.h"
#include "tests/support/RecordingDesktop.h"
#include "tests/support/RecordingOpener.h"
#include "tests/support/TestWebView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace varnholt {
namespace {

using namespace std::chrono_literals;
using testing::post_to_main_context;
using testing::RecordingOpener;
using testing::spin_for;
using testing::spin_until;
using testing::TestWebView;
using Value = nlohmann::json;

// The desktop of the whole run, whose default https handler only records
// its argument. The system's data stays visible (the web view needs its
// settings schemas); the user's mimeapps.list decides the handler before any
// system-wide default.
std::optional<testing::RecordingDesktop> desktop;

// Stands in for the database module under its real name: `select` echoes its
// arguments (or fails when asked), `execute` waits for the gate first.
struct SqlStandIn {
    // Guards gate_open; the two counters are atomic because workers raise them while the tests
    // read them from the main thread.
    std::mutex mutex;
    std::condition_variable changed;
    bool gate_open = false;
    std::atomic<int> calls = 0;
    // Raised only by a command that gets to its normal end: a `select` that fails or answers with
    // `answer_bytes` counts in `calls` but not here.
    std::atomic<int> finished = 0;

    // The flag changes under the lock, so an `execute` between its check and its sleep cannot miss
    // the notification. The gate never closes again, and opening it twice does no harm.
    void open_gate()
    {
        {
            std::lock_guard lock(mutex);
            gate_open = true;
        }
        changed.notify_all();
    }
};

// Each handler captures its own copy of the shared state, so a command that is still running keeps
// the state alive whatever becomes of the module.
class SqlModuleStandIn final : public CommandModule {
public:
    explicit SqlModuleStandIn(std::shared_ptr<SqlStandIn> state)
        : m_state(std::move(state))
    {
    }
    std::string_view name() const override { return "sql"; }
    std::vector<std::string_view> commands() const override { return { "load", "execute", "select", "close" }; }
    CommandHandler handler(std::string_view command) const override
    {
        auto state = m_state;
        if (command == "select") {
            return [state](const CommandArgs& args) -> Json {
                ++state->calls;
                const Json& payload = args.payload();
                // The object check comes first because `value()` throws on any other JSON type; an
                // array or a plain value is simply echoed.
                if (payload.is_object() && payload.value("fail", false))
                    throw CommandFailure("database is locked");
                // Lets a page release a waiting `execute` by a call of its own, provided a second
                // worker is free to run it.
                if (payload.is_object() && payload.value("open_gate", false))
                    state->open_gate();
                // A few bytes of arguments ask for an answer of any size, which keeps the call
                // itself far below the message limit.
                if (payload.is_object() && payload.contains("answer_bytes"))
                    return std::string(payload["answer_bytes"].get<std::size_t>(), 'a');
                ++state->finished;
                return payload;
            };
        }
        if (command == "execute") {
            return [state](const CommandArgs&) -> Json {
                ++state->calls;
                std::unique_lock lock(state->mutex);
                // Bounded, so a gate that nobody opens delays the run by 20 seconds instead of
                // hanging it; the command then goes on as if it had been opened.
                state->changed.wait_for(lock, 20s, [&] { return state->gate_open; });
                // Released before the sleep, so neither open_gate() nor another `execute` has to
                // wait for it.
                lock.unlock();
                // Long enough that a call made after this one finishes first.
                std::this_thread::sleep_for(150ms);
                ++state->finished;
                return "executed";
            };
        }
        // Reached for `load` and `close`, which are listed in commands() but get an empty handler.
        return {};
    }

private:
    std::shared_ptr<SqlStandIn> m_state;
};

// The script in the head calls the bridge while the document is still loading, so the bridge must
// be there before any script of the page. It also means that each load of this page adds one
// `select` to the counters the tests compare.
const char* kTestPage = R"(<!doctype html><html><head><script>
  window.seenAtStart = typeof window.__VARNHOLT__;
  window.earlyCall = window.__VARNHOLT__.invoke('plugin:sql|select', { early: true });
</script></head><body><p id="text">test page</p></body></html>)";

class BridgeWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::serve_page("/index.html", kTestPage); }

    // One worker by default, so calls run in the order they were made.
    void start(std::unique_ptr<CommandModule> opener, WorkerPool::Limits pool = { 1, 1 })
    {
        modules.add(std::move(opener));
        modules.add(std::make_unique<SqlModuleStandIn>(sql));
        // The modules go into the registry first, since the grant for the window "main" is made
        // from it. Answers are posted to the main context, so a test receives them only while it
        // lets the main loop run.
        dispatcher.emplace(modules, program_grant(modules, "main"), LaunchKey::generate(), post_to_main_context, pool);
        page.emplace();
        if (record_sent)
            add_sent_text_recorder();
        // Comes after the recorder, because user scripts run in the order they were added. The
        // label must be the one the grant was made for.
        platform::install_command_bridge(page->view(), *dispatcher, "main");
    }

    // Placed before the bridge, so the bridge captures it as JSON.stringify:
    // every message text a page's bridge sends is kept in window.sentTexts.
    void add_sent_text_recorder()
    {
        const auto script = webkit_user_script_new(R"((() => {
              const stringify = JSON.stringify;
              const sent = [];
              Object.defineProperty(window, 'sentTexts', { value: sent });
              JSON.stringify = function (...args) {
                const text = Reflect.apply(stringify, this, args);
                if (typeof text === 'string' && text.includes('"cmd"')) sent.push(text);
                return text;
              };
            })();)",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        // The content manager takes its own reference, so ours can be dropped right after.
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(page->view()), script);
        webkit_user_script_unref(script);
    }
    // With the recording opener, no test that starts this way opens an address on the real
    // desktop. Passing `{}` asks for the pool's default limits instead of a single worker.
    void start_recording(WorkerPool::Limits pool = { 1, 1 }) { start(make_opener_module(recorder), pool); }

    // The gate opens first, or an `execute` still held there would keep its worker busy for up to
    // 20 seconds. The page goes before the dispatcher, which its bridge was installed with.
    void TearDown() override
    {
        sql->open_gate();
        page.reset();
        dispatcher.reset();
    }

    // Read by start(), so it has to be set before that call.
    bool record_sent = false;
    std::shared_ptr<RecordingOpener> recorder = std::make_shared<RecordingOpener>();
    std::shared_ptr<SqlStandIn> sql = std::make_shared<SqlStandIn>();
    ModuleRegistry modules;
    std::optional<Dispatcher> dispatcher;
    std::optional<TestWebView> page;
};

TEST_F(BridgeWindow, ContentPageReceivesResultsAndBareErrorValues)
{
    start_recording();
    page->load("varnholt://localhost/index.html");
    // `settle` turns a rejection into a value and notes the type of what was thrown, so the checks
    // below can tell a bare string from an Error object.
    Value out = page->run(R"(
        const bridge = window.__VARNHOLT__;
        const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err, type: typeof err }));
        return {
          seenAtStart: window.seenAtStart,
          early: await window.earlyCall,
          result: await bridge.invoke('plugin:sql|select', { n: 7, url: new URL('https://a.example/x?y=1'), gone: undefined }),
          noArgs: await bridge.invoke('plugin:sql|select'),
          refused: await settle(bridge.invoke('plugin:opener|open_path', { path: '/' })),
          notFound: await settle(bridge.invoke('load')),
          failed: await settle(bridge.invoke('plugin:sql|select', { fail: true })),
          typed: await settle(bridge.invoke('plugin:opener|open_url', new Uint8Array([104, 116]))),
          buffer: await settle(bridge.invoke('plugin:opener|open_url', new ArrayBuffer(2))),
          list: await settle(bridge.invoke('plugin:opener|open_url', ['https://a.example'])),
          missing: await settle(bridge.invoke('plugin:opener|open_url', {})),
          number: await settle(bridge.invoke('plugin:opener|open_url', { url: 3 })),
          capitals: await settle(bridge.invoke('plugin:opener|open_url', { url: 'HTTPS://a.example' })),
          opened: await settle(bridge.invoke('plugin:opener|open_url', { url: 'https://a.example/', with: null })),
        };
    )");
    EXPECT_EQ(out["seenAtStart"], "object");
    EXPECT_EQ(out["early"], (Value { { "early", true } }));
    // The arguments pass through JSON: the URL object arrives as its text, and the undefined
    // member is gone.
    EXPECT_EQ(out["result"], (Value { { "n", 7 }, { "url", "https://a.example/x?y=1" } }));
    // A call made without arguments reaches the command as an empty object, not as null.
    EXPECT_EQ(out["noArgs"], Value::object());
    // Pairs of result name and exact error text. A typed array, an array buffer and a plain array
    // all count as a bytes payload, so they share one message; `capitals` shows that the scheme is
    // matched by case.
    const std::pair<const char*, const char*> errors[] = {
        { "refused", "Command plugin:opener|open_path not allowed by ACL" },
        { "notFound", "Command load not found" },
        { "failed", "database is locked" },
        { "typed",
            "invalid args `url` for command `open_url`: command open_url expected a value for key url but the IPC call "
            "used a bytes payload" },
        { "buffer",
            "invalid args `url` for command `open_url`: command open_url expected a value for key url but the IPC call "
            "used a bytes payload" },
        { "list",
            "invalid args `url` for command `open_url`: command open_url expected a value for key url but the IPC call "
            "used a bytes payload" },
        { "missing", "invalid args `url` for command `open_url`: command open_url missing required key url" },
        { "number", "invalid args `url` for command `open_url`: invalid type: integer `3`, expected a string" },
        { "capitals", "Not allowed to open url HTTPS://a.example" },
    };
    for (const auto& [name, error] : errors) {
        EXPECT_EQ(out[name], (Value { { "err", error }, { "type", "string" } })) << name;
    }
    EXPECT_EQ(out["opened"], (Value { { "ok", nullptr } }));
    // Seven calls named `open_url`, and only the last reached the opener: the other six were
    // refused before it.
    EXPECT_EQ(recorder->take(), std::vector<std::string> { "https://a.example/" });
}

TEST_F(BridgeWindow, EveryCallFromThePageSettlesWhateverItCarries)
{
    start_recording();
    page->load("varnholt://localhost/index.html");
    // Each call is given 5 seconds; one that never settles reports "pending".
    Value out = page->run(R"(
        const bridge = window.__VARNHOLT__;
        const settle = (p) => Promise.race([
          p.then((ok) => ({ ok }), (err) => ({ err, type: typeof err })),
          new Promise((r) => setTimeout(() => r('pending'), 5000)),
        ]);
        const deep = (n) => (n === 0 ? 0 : [deep(n - 1)]);
        const cyclic = {};
        cyclic.self = cyclic;
        const [lone, pair, large, nested, cycle, big] = await Promise.all([
          settle(bridge.invoke('plugin:sql|select', { db: 'sqlite:varnholt.db', query: 'select ?', values: ['\ud800'] })),
          settle(bridge.invoke('plugin:sql|select', { q: 'cut \ud83d|\ud83d\ude00|\ude00' })),
          settle(bridge.invoke('plugin:sql|select', { q: 'x'.repeat(16 * 1024 * 1024) })),
          settle(bridge.invoke('plugin:sql|select', { q: deep(70) })),
          settle(bridge.invoke('plugin:sql|select', cyclic)),
          settle(bridge.invoke('plugin:sql|select', { n: 10n })),
        ]);
        return { lone, pair, large, nested, cycle, big,
                 after: await settle(bridge.invoke('plugin:sql|select', { n: 1 })) };
    )");
    // A lone surrogate has no UTF-8 form; it comes back as U+FFFD, the bytes EF BF BD, and the
    // rest of the call is untouched.
    EXPECT_EQ(out["lone"],
        (Value {
            { "ok", { { "db", "sqlite:varnholt.db" }, { "query", "select ?" }, { "values", { "\xEF\xBF\xBD" } } } } }));
    // The text holds a lone high half, a whole pair and a lone low half. Only the pair survives,
    // as the four bytes F0 9F 98 80; each lone half becomes U+FFFD.
    EXPECT_EQ(out["pair"], (Value { { "ok", { { "q", "cut \xEF\xBF\xBD|\xF0\x9F\x98\x80|\xEF\xBF\xBD" } } } }));
    // A call that never settled is the string "pending", and indexing a string by name would
    // throw, so the object check comes first. ASSERT_TRUE leaves only the lambda, and the
    // remaining calls are still checked.
    const auto rejected_with = [&](const char* name, const std::string& start) {
        ASSERT_TRUE(out[name].is_object()) << name << ": " << out[name];
        EXPECT_EQ(out[name]["type"], "string") << name << ": " << out[name];
        EXPECT_TRUE(out[name].value("err", "").starts_with(start)) << name << ": " << out[name];
    };
    // The value alone is 16 * 1024 * 1024 characters, exactly the limit, so the JSON around it is
    // what takes the message over.
    rejected_with("large", "message too large: ");
    // 70 nested arrays, against a limit of 64 levels.
    rejected_with("nested", "message nested deeper than 64 levels");
    // JSON.stringify throws on a cycle, and on the BigInt of the next case too; the caller must
    // see that as a rejected promise, not as an exception out of `invoke`.
    rejected_with("cycle", "arguments cannot be sent: ");
    rejected_with("big", "arguments cannot be sent: ");
    // None of the refused calls may leave the bridge unusable for the next one.
    EXPECT_EQ(out["after"], (Value { { "ok", { { "n", 1 } } } }));
}

TEST_F(BridgeWindow, PageScriptsCannotReplaceTheBridgeOrReadTheKey)
{
    start_recording();
    page->load("varnholt://localhost/index.html");
    // An attempt may throw or be ignored without a sound, so exceptions are swallowed and only the
    // state afterwards is judged. The inherited `toJSON` matters most: JSON.stringify calls it on
    // every object it meets, so it would be handed the bridge's own message, key included, if that
    // message inherited from Object.prototype.
    Value out = page->run(R"(
        const original = window.__VARNHOLT__;
        const invoke = original.invoke;
        const channel = window.__varnholtPageChannel;
        const attempts = [
          () => { window.__varnholtPageChannel = () => true; },
          () => { delete window.__varnholtPageChannel; },
          () => { Object.defineProperty(window, '__varnholtPageChannel', { value: () => true }); },
          () => { window.__VARNHOLT__ = { invoke: () => 'fake' }; },
          () => { 'use strict'; original.invoke = () => 'fake'; },
          () => { delete window.__VARNHOLT__; },
          () => { Object.defineProperty(window, '__VARNHOLT__', { value: {} }); },
          () => { Object.defineProperty(original, 'invoke', { value: () => 'fake' }); },
        ];
        attempts.forEach((attempt) => { try { attempt(); } catch (_) {} });
        // Globals the bridge uses, replaced after it was placed.
        const seen = [];
        const handler = window.webkit.messageHandlers.varnholt;
        try { handler.postMessage = (m) => { seen.push(m); return Promise.resolve('[1,"fake"]'); }; } catch (_) {}
        JSON.stringify = (v) => { seen.push(v); return '{}'; };
        JSON.parse = () => [1, 'fake'];
        Object.prototype.toJSON = function () { seen.push(this); return this; };
        const answer = await window.__VARNHOLT__.invoke('plugin:sql|select', { n: 1 });
        delete Object.prototype.toJSON;
        return {
          same: window.__VARNHOLT__ === original && original.invoke === invoke,
          sameChannel: typeof channel === 'function' && window.__varnholtPageChannel === channel,
          frozen: Object.isFrozen(original),
          answer,
          leaked: seen.some((v) => v && typeof v === 'object' && 'key' in v),
        };
    )");
    EXPECT_EQ(out["same"], true);
    EXPECT_EQ(out["sameChannel"], true);
    EXPECT_EQ(out["frozen"], true);
    // The real echo: the replaced handler and the replaced JSON.parse would both have produced
    // "fake".
    EXPECT_EQ(out["answer"], (Value { { "n", 1 } }));
    EXPECT_EQ(out["leaked"], false);
}

// A page of another origin keeps a bridge, but one without the key: its
// calls are refused as remote ones, and nothing it sends holds the key.
TEST_F(BridgeWindow, PagesOfOtherOriginsAreRefusedAndNeverSeeTheKey)
{
    // The recorder must be in place before the bridge captures JSON.stringify.
    record_sent = true;
    start_recording();
    const std::string key(dispatcher->launch_key().text());
    // The list must not be empty, or a page whose texts were never recorded would pass as one that
    // does not hold the key.
    const auto sent_key = [&] {
        const Value sent = page->run("return window.sentTexts");
        EXPECT_FALSE(sent.empty());
        return std::any_of(sent.begin(), sent.end(),
            [&](const Value& text) { return text.get<std::string>().find(key) != std::string::npos; });
    };
    for (const char* base : { "https://remote.example/console/", "varnholt://elsewhere/", "http://localhost/",
             "varnholt://localhost.example/" }) {
        page->load_html("<!doctype html><p>remote</p>", base);
        Value out = page->run(R"(
            try { return { ok: await window.__VARNHOLT__.invoke('plugin:sql|select', { n: 1 }) }; }
            catch (err) { return { err }; }
        )");
        EXPECT_EQ(out, (Value { { "err", "Command plugin:sql|select not allowed by ACL" } })) << base;
        EXPECT_FALSE(sent_key()) << base;
    }
    EXPECT_EQ(sql->calls, 0);

    // The content origin's page works as before, with the key.
    page->load("varnholt://localhost/index.html");
    EXPECT_EQ(
        page->run("return await window.__VARNHOLT__.invoke('plugin:sql|select', { n: 2 })"), (Value { { "n", 2 } }));
    // The counterpart of the checks above: the same search does find the key where the page is
    // meant to have it.
    EXPECT_TRUE(sent_key());
}

// Once committed, a page of ours gets a channel of its own to the host, and
// its calls take it; a page of any other address never gets one, and its
// calls keep going as remote ones by script message.
TEST_F(BridgeWindow, OnlyPagesOfOursCallOverAChannelOfTheirOwn)
{
    start_recording();
    // The count belongs to the class and not to one page, so the test works only with differences.
    const auto carried = [] { return platform::PageChannel::calls_carried(); };
    // True when the text went out over a channel, false when the document holds none.
    const auto channel_answers = [&] { return page->run("return window.__varnholtPageChannel('{}', () => {})"); };
    // The second visit shows that a page of ours gets a new channel after a page of another origin
    // has taken its place.
    for (int visit = 0; visit < 2; ++visit) {
        page->load("varnholt://localhost/index.html");
        // The keyless call that finds the channel is carried too, and counted
        // on the channel's own thread, perhaps a moment later.
        std::uint64_t with_probe = 0;
        ASSERT_TRUE(spin_until(
            [&] {
                // Taken anew before each try: a try that answers false is not carried, so only the
                // one that succeeds adds to the count.
                with_probe = carried() + 1;
                return channel_answers() == true;
            },
            5s))
            << "visit " << visit;
        // Without this wait the probe could be counted after `before` is read, and the 20 calls
        // below would look like 21.
        ASSERT_TRUE(spin_until([&] { return carried() == with_probe; }, 5s)) << "visit " << visit;
        const auto before = carried();
        Value out = page->run(R"(
            const answers = [];
            for (let n = 0; n < 20; n++) answers.push(await window.__VARNHOLT__.invoke('plugin:sql|select', { n }));
            return answers.map((a) => a.n);
        )");
        ASSERT_EQ(out.size(), 20u);
        EXPECT_EQ(out[19], 19);
        // Exactly as many as were made, so not one of the calls fell back to the script message.
        EXPECT_EQ(carried() - before, 20u);
        // An empty text goes (and is answered as unreadable); one with a lone
        // surrogate has no UTF-8 form and takes the script message.
        EXPECT_EQ(page->run(R"(
            const sent = [window.__varnholtPageChannel('', () => {}), window.__varnholtPageChannel('{"a":"\ud800"}', () => {})];
            return sent;
        )"),
            (Value::array({ true, false })));

        page->load_html("<!doctype html><p>remote</p>", "https://remote.example/console/");
        const auto remote_before = carried();
        EXPECT_EQ(channel_answers(), false);
        out = page->run(R"(
            try { return { ok: await window.__VARNHOLT__.invoke('plugin:sql|select', { n: 1 }) }; }
            catch (err) { return { err }; }
        )");
        EXPECT_EQ(out, (Value { { "err", "Command plugin:sql|select not allowed by ACL" } }));
        // Time for a channel handed over late to arrive, so that the second look means more than
        // the first.
        spin_for(200ms);
        EXPECT_EQ(channel_answers(), false);
        // The refused call was still answered, yet the count did not move: it went by script
        // message.
        EXPECT_EQ(carried(), remote_before);
    }
}

// Each call text, sent by script message and over the page channel: both
// answer it alike, except that the channel refuses what its rule sends the
// other way (a text longer than it reads, or one with no UTF-8 form).
TEST_F(BridgeWindow, BothTransportsAnswerEveryCallAlike)
{
    start_recording();
    page->load("varnholt://localhost/index.html");
    ASSERT_TRUE(
        spin_until([&] { return page->run("return window.__varnholtPageChannel('{}', () => {})") == true; }, 5s));
    // dump() puts the key into the script as a quoted literal. Each text is sent both ways, one
    // after the other, and given a second each time; an undefined reply and silence both read as
    // 'no answer', because the script message settles an unanswered call by itself and the channel
    // does not.
    const Value out = page->run("const key = " + Value(std::string(dispatcher->launch_key().text())).dump() + R"(;
        const inTime = (answer) => Promise.race([answer, new Promise((r) => setTimeout(() => r('no answer'), 1000))]);
        const read = (reply) => (reply === undefined ? 'no answer' : JSON.parse(reply));
        const byMessage = (text) => inTime(window.webkit.messageHandlers.varnholt.postMessage(text).then(read));
        const byChannel = (text) => {
          let done;
          const answer = new Promise((resolve) => { done = resolve; });
          return window.__varnholtPageChannel(text, done) ? inTime(answer.then(read)) : 'refused';
        };
        const call = (fields) => JSON.stringify(Object.assign({ key }, fields));
        const deep = (n) => (n === 0 ? 0 : [deep(n - 1)]);
        const texts = {
          answered: call({ cmd: 'plugin:sql|select', args: { n: 1 } }),
          failed: call({ cmd: 'plugin:sql|select', args: { fail: true } }),
          refused: call({ cmd: 'plugin:opener|open_path', args: { path: '/' } }),
          unknown: call({ cmd: 'load', args: {} }),
          noCommand: call({ args: {} }),
          deep: call({ cmd: 'plugin:sql|select', args: { q: deep(70) } }),
          notJson: 'not json',
          empty: '',
          wrongKey: JSON.stringify({ cmd: 'plugin:sql|select', args: {}, key: '0'.repeat(32) }),
          tooLong: 'x'.repeat(16 * 1024 * 1024 + 1),
          // JSON.stringify escapes a lone surrogate; the text itself holds one.
          loneSurrogate: call({ cmd: 'plugin:sql|select', args: { q: 'x' } }).replace('"x"', '"\ud800"'),
        };
        const out = {};
        for (const [name, text] of Object.entries(texts)) out[name] = [await byMessage(text), await byChannel(text)];
        return out;
    )");
    // A reply is a pair: 0 with an error text, or 1 with the result.
    const auto error = [](const std::string& text) { return Value::array({ 0, text }); };
    // One entry for each text of the page's script, under the same name. `tooLong` is 16777217
    // characters, one more than the limit, so the script message reports its size while the
    // channel does not take it at all.
    const struct {
        const char* name;
        Value answer; // null: any error
        bool channel_refuses = false;
    } cases[] = {
        { "answered", Value::array({ 1, { { "n", 1 } } }) },
        { "failed", error("database is locked") },
        { "refused", error("Command plugin:opener|open_path not allowed by ACL") },
        { "unknown", error("Command load not found") },
        { "noCommand", error(bridge_errors::message_without_command()) },
        { "deep", error("message nested deeper than 64 levels") },
        { "notJson", nullptr },
        { "empty", nullptr },
        { "wrongKey", "no answer" },
        { "tooLong", error(bridge_errors::message_too_large(16 * 1024 * 1024 + 1, 16 * 1024 * 1024)), true },
        { "loneSurrogate", nullptr, true },
    };
    // Catches a text added to the script without a case here, or the reverse.
    ASSERT_EQ(out.size(), std::size(cases)) << out;
    for (const auto& c : cases) {
        const Value& by_message = out[c.name][0];
        const Value& by_channel = out[c.name][1];
        if (c.answer.is_null()) {
            // The wording is left open here, but the comparison below still demands the same
            // wording from both transports.
            EXPECT_TRUE(by_message.is_array() && by_message[0] == 0 && by_message[1].is_string())
                << c.name << by_message;
        } else {
            EXPECT_EQ(by_message, c.answer) << c.name;
        }
        // Compared with the other transport's reply and not with the table, so cases that accept
        // any error are held to equality as well.
        EXPECT_EQ(by_channel, c.channel_refuses ? Value("refused") : by_message) << c.name;
    }
}

// A page that leaves more answers unread than the host keeps for it loses its
// channel; the calls that were waiting on it are answered all the same.
TEST_F(BridgeWindow, CallsWaitingOnAChannelThatEndsAreAnswered)
{
    start_recording();
    page->load("varnholt://localhost/index.html");
    ASSERT_TRUE(
        spin_until([&] { return page->run("return window.__varnholtPageChannel('{}', () => {})") == true; }, 5s));
    // Eight answers of 12 MiB make 96 MiB for a page that keeps its thread busy. The probe inside
    // the loop is how the page notices the end: the function turns false once the channel is gone.
    // After 20 seconds the script gives up and returns a text instead of the list.
    Value out = page->run(R"(
        const bridge = window.__VARNHOLT__;
        const settle = (p) => Promise.race([
          p.then((ok) => ({ ok: ok.length }), (err) => ({ err })),
          new Promise((r) => setTimeout(() => r('pending'), 5000)),
        ]);
        const calls = [];
        for (let i = 0; i < 8; i++) {
          calls.push(settle(bridge.invoke('plugin:sql|select', { answer_bytes: 12 * 1024 * 1024 })));
        }
        // The page reads none of the answers while it is busy; it learns that
        // the host ended its channel when it can no longer send on it.
        const stop = Date.now() + 20000;
        let ended = false;
        while (!ended && Date.now() < stop) {
          const next = Date.now() + 10;
          while (Date.now() < next) {}
          ended = !window.__varnholtPageChannel('{}', () => {});
        }
        if (!ended) return 'the channel did not end';
        return await Promise.all(calls);
    )");
    // If the channel never ended, `out` is that text, whose JSON size is 1, so the test stops here
    // and prints it.
    ASSERT_EQ(out.size(), 8u) << out;
    int errors = 0;
    for (const auto& call : out) {
        // Both outcomes are allowed, since some answers may have got through before the end. An
        // answer that did must be whole, 12582912 characters; "pending" fits neither branch and
        // fails.
        if (call.contains("err")) {
            EXPECT_EQ(call["err"], bridge_errors::channel_ended());
            ++errors;
        } else {
            EXPECT_EQ(call, (Value { { "ok", 12 * 1024 * 1024 } }));
        }
    }
    // With no error at all, no call would have been waiting when the channel ended, and the test
    // would have shown nothing.
    EXPECT_GT(errors, 0);
    // The page's next calls take the script message.
    EXPECT_EQ(
        page->run("return await window.__VARNHOLT__.invoke('plugin:sql|select', { n: 3 })"), (Value { { "n", 3 } }));
}

TEST_F(BridgeWindow, CallsWithoutTheKeyAreNeverExecuted)
{
    start_recording();
    page->load("varnholt://localhost/index.html");
    spin_until([&] { return sql->calls == 1; }); // the page's own early call
    // Three ways to lack the key: a wrong one, none, and an object posted in place of a text.
    Value out = page->run(R"(
        const handler = window.webkit.messageHandlers.varnholt;
        const outcome = (p) => Promise.race([
          Promise.resolve(p).then((v) => 'answered ' + v, (e) => 'rejected'),
          new Promise((r) => setTimeout(() => r('no answer'), 300)),
        ]);
        return [
          await outcome(handler.postMessage(JSON.stringify({ cmd: 'plugin:sql|select', args: {}, key: '0'.repeat(32) }))),
          await outcome(handler.postMessage(JSON.stringify({ cmd: 'plugin:sql|select', args: {} }))),
          await outcome(handler.postMessage({ cmd: 'plugin:sql|select', args: {} })),
        ];
    )");
    // The transport settles an unanswered message with undefined on its own;
    // what matters is that no command ran and no answer came from one.
    for (const auto& outcome : out)
        EXPECT_TRUE(outcome == "no answer" || outcome == "answered undefined") << outcome;
    // Still only the early call, which is why the test waited for it before sending anything.
    EXPECT_EQ(sql->calls, 1);
}

TEST_F(BridgeWindow, TwoQuickCallsAreBothAnsweredTheSlowerFirstOneLast)
{
    // Needs the pool's default limits: with a single worker, the `select` that opens the gate
    // would be queued behind the `execute` that waits for it.
    start_recording({});
    page->load("varnholt://localhost/index.html");
    Value out = page->run(R"(
        const bridge = window.__VARNHOLT__;
        const order = [];
        const first = bridge.invoke('plugin:sql|execute', {}).then((v) => order.push(v));
        const second = bridge.invoke('plugin:sql|select', { open_gate: true }).then(() => order.push('selected'));
        await Promise.all([first, second]);
        return order;
    )");
    EXPECT_EQ(out, (Value::array({ "selected", "executed" })));
}

TEST_F(BridgeWindow, CallOfAReloadedPageRunsToItsEndAndIsDropped)
{
    start_recording();
    page->load("varnholt://localhost/index.html");
    // The promise is not awaited, so run() returns while the command is still held at the gate.
    page->run("window.__VARNHOLT__.invoke('plugin:sql|execute', {}); return null;");
    // The early call and the `execute`: once both are counted, the `execute` has begun and the
    // reload cannot come before it.
    ASSERT_TRUE(spin_until([&] { return sql->calls >= 2; }));
    page->reload();
    // Opened only after the reload was asked for, so that the command outlasts the page that
    // called it.
    sql->open_gate();
    ASSERT_TRUE(spin_until([&] { return sql->finished >= 3; })); // early calls of both pages and the execute
    // Gives the old page's answer time to arrive, so that any harm to the new page would show in
    // the next call.
    spin_for(200ms);
    EXPECT_EQ(page->run("return await window.__VARNHOLT__.invoke('plugin:sql|select', { after: 1 });"),
        (Value { { "after", 1 } }));
}

TEST_F(BridgeWindow, OpenUrlReachesTheSystemsDefaultHandler)
{
    // The only test with the system's own opener; the recording desktop set up in main() receives
    // what it opens.
    start(make_opener_module(platform::make_system_url_opener()));
    page->load("varnholt://localhost/index.html");
    // The ampersand and the %20 must arrive as they are, neither cut off nor decoded on the way.
    const std::string url = "https://accounts.example.com/o/oauth2/auth?client_id=a&state=b%20c";
    Value out = page->run("return await window.__VARNHOLT__.invoke('plugin:opener|open_url', { url: '" + url + "' });");
    EXPECT_TRUE(out.is_null()) << out;
    std::string recorded;
    // The handler may record the address after `open_url` has answered, so the test polls for it.
    EXPECT_TRUE(spin_until([&] {
        auto opened = desktop->first_opened();
        recorded = opened.value_or("");
        return opened.has_value();
    }));
    EXPECT_EQ(recorded, url);
}

struct ClickCase {
    const char* name;
    const char* link; // attributes of the link
    const char* event; // MouseEvent options
    const char* opened; // what reaches open_url, or nullptr
    bool navigates; // left to the web view, which follows the link (checked where certain)
};

TEST_F(BridgeWindow, LinkInterceptorOpensOnlyTheClicksItShould)
{
    start_recording();
    page->load("varnholt://localhost/index.html");
    // Modifier keys send an ordinary link to the opener, as target="_blank" does on its own.
    // Another mouse button, alt or meta, a scheme such as ftp, an address in the page's own
    // origin, or a handler that already prevented the click keeps it out.
    const ClickCase cases[] = {
        { "ctrl", R"(href="http://example.com/a")", "{ ctrlKey: true }", "http://example.com/a", false },
        { "shift", R"(href="http://example.com/a")", "{ shiftKey: true }", "http://example.com/a", false },
        { "plain", R"(href="http://example.com/a")", "{}", nullptr, true },
        { "blank", R"(href="https://example.com/b" target="_blank")", "{}", "https://example.com/b", false },
        { "mailto", R"(href="mailto:ops@example.com" target="_blank")", "{}", "mailto:ops@example.com", false },
        { "middle", R"(href="https://example.com/b" target="_blank")", "{ button: 1 }", nullptr, false },
        { "alt", R"(href="https://example.com/b" target="_blank")", "{ altKey: true }", nullptr, false },
        { "meta", R"(href="https://example.com/b")", "{ metaKey: true, ctrlKey: true }", nullptr, false },
        { "ftp", R"(href="ftp://example.com/c" target="_blank")", "{}", nullptr, false },
        { "own origin", R"(href="/other.html")", "{ ctrlKey: true }", nullptr, false },
        { "no address", R"(target="_blank")", "{}", nullptr, false },
        { "prevented", R"x(href="https://example.com/b" target="_blank" onclick="event.preventDefault()")x", "{}",
            nullptr, false },
    };
    for (const auto& c : cases) {
        // The test's view refuses to leave the page and notes each attempt, so a link that is
        // followed shows as one more entry.
        size_t refused_before = page->refused_navigations().size();
        // The click lands on the span inside the link, so the interceptor has to find the link
        // among the elements around the target.
        page->run(std::string(R"(
            document.body.innerHTML = '<a id="link" )")
            + c.link + R"(><span id="inner">link</span></a>';
            const options = Object.assign({ bubbles: true, cancelable: true, composed: true, button: 0 }, )"
            + c.event + R"();
            document.getElementById('inner').dispatchEvent(new MouseEvent('click', options));
            // Same worker, so an open_url the click caused has run by now.
            await window.__VARNHOLT__.invoke('plugin:sql|select', {});
            return null;
        )");
        // The web view reports a navigation some time after the click, so an expected one is
        // polled for; otherwise a short spin gives an unexpected one the chance to appear.
        if (c.navigates)
            EXPECT_TRUE(spin_until([&] { return page->refused_navigations().size() > refused_before; }, 3s)) << c.name;
        else
            spin_for(50ms);
        std::vector<std::string> expected;
        if (c.opened)
            expected.emplace_back(c.opened);
        // Each round expects its own address alone, so whatever the earlier clicks opened must
        // have been taken out by then.
        EXPECT_EQ(recorder->take(), expected) << c.name;
        if (c.opened) {
            // A click that went to the opener must not be followed by the web view as well.
            EXPECT_EQ(page->refused_navigations().size(), refused_before) << c.name;
        }
        EXPECT_STREQ(webkit_web_view_get_uri(page->view()), "varnholt://localhost/index.html") << c.name;
    }
}

TEST_F(BridgeWindow, LinkInterceptorFindsLinksInsideShadowTrees)
{
    start_recording();
    page->load("varnholt://localhost/index.html");
    // Outside a shadow tree the event's target is the host element, so looking upwards from the
    // target would miss the link. `composed` is what lets the click leave the tree at all.
    Value prevented = page->run(R"(
        const host = document.createElement('div');
        document.body.appendChild(host);
        const root = host.attachShadow({ mode: 'open' });
        root.innerHTML = '<A href="https://example.com/shadow" target="_blank"><b>in shadow</b></A>';
        const event = new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, button: 0 });
        root.querySelector('b').dispatchEvent(event);
        await window.__VARNHOLT__.invoke('plugin:sql|select', {});
        return event.defaultPrevented;
    )");
    // dispatchEvent runs its listeners before it returns, so the interceptor's decision is already
    // final when the script reads it.
    EXPECT_EQ(prevented, true);
    EXPECT_EQ(recorder->take(), std::vector<std::string> { "https://example.com/shadow" });
}

} // namespace
} // namespace varnholt

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Before GTK and GIO read the desktop's settings.
    varnholt::desktop.emplace();
    varnholt::desktop->use();
    gtk_init(&argc, &argv);
    // As the program runs its pages: sandboxed, with its extension.
    WebKitWebContext* context = varnholt::testing::test_web_context();
    // Set before the first page is made, because a web process takes its sandbox when it starts.
    // The extension is loaded at this point for the same reason: without it, no page would have
    // the channel function.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    varnholt::platform::PageChannel::load_extension(context);
    return RUN_ALL_TESTS();
}
