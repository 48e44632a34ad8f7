// The real program's web-view shell, driven through the stand-in runtime
// (standin/StandIn.h), which plays the runtime and the page inside it.
#include "host/platform/windows/Text.h"
#include "host/platform/windows/tests/ErrorDialog.h"
#include "host/platform/windows/tests/ProgramProcess.h"
#include "host/platform/windows/tests/WineTestSupport.h"
#include "host/protection/ProtectionErrors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <knownfolders.h>
#include <shlobj.h>

#include <fstream>
#include <iterator>

namespace varnholt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr char kEntryPage[] = "http://varnholt.localhost/index.html";

using testing::file_bytes;
using testing::known_folder;

std::string base64_decode(const std::string& text)
{
    std::string out;
    int bits = 0;
    std::uint32_t value = 0;
    for (const char c : text) {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = c ? std::strchr(alphabet, c) : nullptr;
        if (!at)
            continue;
        value = (value << 6) | static_cast<std::uint32_t>(at - alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xff);
        }
    }
    return out;
}

// The program in a folder of its own with the stand-in as its loader, and
// the line of orders to the stand-in.
// How the stand-in is to play the runtime (standin/StandIn.h): variables of
// its environment, as name and value.
using RuntimeTraits = std::vector<std::pair<std::wstring, std::wstring>>;
const RuntimeTraits kHoldsTheController { { L"VARNHOLT_STANDIN_HOLD_CONTROLLER", L"1" } };
const RuntimeTraits kRefusesTheEnvironment { { L"VARNHOLT_STANDIN_REFUSE_ENVIRONMENT", L"1" } };

class StandInProgram {
public:
    explicit StandInProgram(const RuntimeTraits& traits = {})
    {
        static int started = 0;
        const std::wstring pipe
            = L"varnholt-standin-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++started);
        SetEnvironmentVariableW(L"VARNHOLT_STANDIN_PIPE", pipe.c_str());
        for (const auto& [name, value] : traits)
            SetEnvironmentVariableW(name.c_str(), value.c_str());
        m_program.emplace(testing::program_folder().parent_path() / "standin");
        for (const auto& [name, value] : traits)
            SetEnvironmentVariableW(name.c_str(), nullptr);
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        const std::wstring base = L"\\\\.\\pipe\\" + pipe;
        while (std::chrono::steady_clock::now() < deadline && m_program->running()) {
            m_orders = CreateFileW((base + L"-orders").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (m_orders != INVALID_HANDLE_VALUE)
                break;
            std::this_thread::sleep_for(100ms);
        }
        while (m_orders != INVALID_HANDLE_VALUE && std::chrono::steady_clock::now() < deadline) {
            m_replies = CreateFileW((base + L"-replies").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (m_replies != INVALID_HANDLE_VALUE)
                break;
            std::this_thread::sleep_for(50ms);
        }
    }
    ~StandInProgram()
    {
        if (m_orders != INVALID_HANDLE_VALUE)
            CloseHandle(m_orders);
        if (m_replies != INVALID_HANDLE_VALUE)
            CloseHandle(m_replies);
    }

    bool connected() const { return m_orders != INVALID_HANDLE_VALUE && m_replies != INVALID_HANDLE_VALUE; }
    testing::ProgramProcess& process() { return *m_program; }

    Json order(Json order)
    {
        order["rid"] = ++m_rid;
        const std::string line = order.dump() + "\n";
        DWORD written = 0;
        WriteFile(m_orders, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        for (;;) {
            const auto end = m_buffer.find('\n');
            if (end != std::string::npos) {
                Json reply = Json::parse(m_buffer.substr(0, end));
                m_buffer.erase(0, end + 1);
                if (reply["rid"] == m_rid)
                    return reply;
                continue;
            }
            char chunk[65536];
            DWORD got = 0;
            if (!ReadFile(m_replies, chunk, sizeof(chunk), &got, nullptr) || got == 0)
                return Json { { "error", "the stand-in went away" } };
            m_buffer.append(chunk, got);
        }
    }

    // What the stand-in recorded; an empty object once it has gone.
    Json state() { return order({ { "op", "state" } }).value("state", Json::object()); }

    // The state once the entry page has begun to load `pages` times.
    Json loaded(int pages = 1)
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        Json now = state();
        while (now.value("pages", 0) < pages && std::chrono::steady_clock::now() < deadline && m_program->running()) {
            std::this_thread::sleep_for(50ms);
            now = state();
        }
        return now;
    }

    // What the page at `source` gets back for `text` posted as call `id`,
    // or null when nothing came within `wait`.
    Json post(const std::string& text, long long id, const std::string& source = kEntryPage,
        std::chrono::milliseconds wait = 20s)
    {
        const Json reply = order(
            { { "op", "post" }, { "source", source }, { "text", text }, { "await", id }, { "wait_ms", wait.count() } });
        return reply.value("answered", false) ? reply["answer"] : Json();
    }

    // A call as the bridge script posts it, with the page's launch key.
    Json call(long long id, const std::string& command, const Json& args, const std::string& source = kEntryPage)
    {
        return post(std::to_string(id) + ":" + message(command, args, key()), id, source);
    }

    std::string key() { return state().value("launch_key", ""); }

    // The page's reloads once there are `at_least`, or after `wait`.
    int reloads(int at_least, std::chrono::milliseconds wait)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        int now = state().value("reloads", 0);
        while (now < at_least && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            now = state().value("reloads", 0);
        }
        return now;
    }

    static std::string message(const std::string& command, const Json& args, const std::string& key)
    {
        return Json { { "cmd", command }, { "args", args }, { "key", key } }.dump();
    }

private:
    std::optional<testing::ProgramProcess> m_program;
    HANDLE m_orders = INVALID_HANDLE_VALUE;
    HANDLE m_replies = INVALID_HANDLE_VALUE;
    long long m_rid = 0;
    std::string m_buffer;
};

Json ok(long long id, const Json& value)
{
    return Json::array({ id, 1, value });
}
Json err(long long id, const std::string& text)
{
    return Json::array({ id, 0, text });
}

class WebViewShell : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(program.connected()) << program.process().standard_error(); }
    void TearDown() override
    {
        if (program.process().running())
            program.order({ { "op", "close" } });
        program.process().wait(30s);
    }
    // The program inherits where the URL recorder writes, so it is set first.
    const fs::path record = recorded_opens();
    StandInProgram program;

private:
    static fs::path recorded_opens()
    {
        const fs::path record = fs::temp_directory_path() / "varnholt-standin-opened.txt";
        testing::record_scheme_into(L"https", record);
        return record;
    }
};

TEST_F(WebViewShell, MakesTheWebViewOnTheInstalledRuntimeWithThePartsSettingsAndTheBridgeBeforeThePage)
{
    const Json state = program.loaded();
    if (state.value("pages", 0) < 1)
        program.process().wait(30s);
    ASSERT_GE(state.value("pages", 0), 1) << state.dump(2) << program.process().standard_error();

    // The installed runtime (no folder of its own), the profile in the local
    // data directory, made before the runtime needs it.
    const Json& environment = state["environment"];
    EXPECT_TRUE(environment["browser_folder"].is_null());
    EXPECT_EQ(fs::path(environment["user_data_folder"].get<std::string>()),
        known_folder(FOLDERID_LocalAppData) / "com.varnholt.desktop");
    EXPECT_TRUE(environment["user_data_folder_exists"].get<bool>());
    EXPECT_FALSE(environment["options"].get<bool>());
    // The UI thread joined its apartment itself, before the runtime's call.
    EXPECT_TRUE(environment["apartment"].get<bool>());

    EXPECT_EQ(state["settings"],
        (Json { { "IsScriptEnabled", true }, { "IsWebMessageEnabled", true }, { "IsZoomControlEnabled", false },
            { "IsPinchZoomEnabled", false }, { "AreDevToolsEnabled", false },
            { "AreBrowserAcceleratorKeysEnabled", false } }));
    // Only the content origin is served by the program, to every source of
    // requests; the entry page itself came through it. Drops are off.
    EXPECT_EQ(state["filters"],
        (Json::array({ { { "uri", "http://varnholt.localhost/*" }, { "context", 0 }, { "sources", 0xFFFFFFFFu } } })));
    EXPECT_EQ(state.value("documents", Json()),
        (Json::array({ { { "uri", kEntryPage }, { "served", true }, { "status", 200 } } })));
    EXPECT_FALSE(state.contains("network")) << state["network"].dump();
    EXPECT_EQ(state.value("allow_external_drop", Json()), false);

    // The bridge script is in place before the entry page loads; it is the
    // shared page script over the web view's message transport, with this
    // start's launch key.
    EXPECT_EQ(state["events"], (Json::array({ "script", "navigate" })));
    EXPECT_EQ(state["navigated"], (Json::array({ kEntryPage })));
    const std::string script = state["script"];
    EXPECT_NE(script.find("window.chrome && window.chrome.webview"), std::string::npos);
    EXPECT_NE(script.find("defineProperty(window, '__VARNHOLT__'"), std::string::npos);
    EXPECT_GE(state["launch_key"].get<std::string>().size(), 16u);

    // The frame keeps the program's title, and the view fills it.
    EXPECT_EQ(state["controller_parent_title"], "Varnholt");
    EXPECT_EQ(state["title"], "Varnholt");
    EXPECT_EQ(state["bounds"], state["client"]);
    EXPECT_TRUE(state["visible"].get<bool>());
    // Every call into the runtime came from the UI thread.
    EXPECT_EQ(state["off_ui_thread_calls"], 0);
}

TEST_F(WebViewShell, ServesTheContentOriginFromTheEmbeddedTable)
{
    program.loaded();
    const fs::path built(VARNHOLT_TEST_CONTENT_DIR);
    const fs::path sources(VARNHOLT_TEST_SOURCE_DIR);
    std::string script_path;
    std::string style_path;
    for (const auto& entry : fs::directory_iterator(built / "assets")) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".js"))
            script_path = "/assets/" + name;
        if (name.ends_with(".css"))
            style_path = "/assets/" + name;
    }
    ASSERT_FALSE(script_path.empty());
    ASSERT_FALSE(style_path.empty());
    const std::string entry_page = file_bytes(built / "index.html");

    struct Case {
        std::string path;
        std::string type;
        std::string body;
    };
    const Case cases[] = {
        { "/", "text/html", entry_page },
        { "/index.html", "text/html", entry_page },
        { script_path + "?v=2#top", "text/javascript", file_bytes(built / script_path.substr(1)) },
        { style_path, "text/css", file_bytes(built / style_path.substr(1)) },
        { "/VH_Mark.png", "image/png", file_bytes(sources / "content" / "VH_Mark.png") },
        { "/VH_Logo.png", "image/png", file_bytes(sources / "content" / "VH_Logo.png") },
        { "/dashboard", "text/html", entry_page },
    };
    for (const Case& c : cases) {
        const Json response
            = program.order({ { "op", "request" }, { "url", "http://varnholt.localhost" + c.path } })["response"];
        ASSERT_TRUE(response.value("served", false)) << c.path;
        EXPECT_EQ(response["status"], 200) << c.path;
        EXPECT_EQ(response["headers"],
            "Content-Type: " + c.type
                + "\r\nAccess-Control-Allow-Origin: http://varnholt.localhost\r\nCross-Origin-Opener-Policy: "
                  "same-origin")
            << c.path;
        const std::string body = base64_decode(response["body"]);
        EXPECT_EQ(body.size(), c.body.size()) << c.path;
        EXPECT_TRUE(body == c.body) << c.path;
    }
    // Another origin is not the program's to answer.
    EXPECT_FALSE(
        program.order({ { "op", "request" }, { "url", "http://varnholt.localhost.example/index.html" } })["response"]
            .value("served", true));

    // Whoever asks, a frame of another page or a worker, the content origin
    // never reaches the network (where loopback port 80 could answer it).
    for (const char* source : { "frame", "service_worker", "shared_worker" }) {
        const Json response = program.order(
            { { "op", "request" }, { "url", std::string(kEntryPage) }, { "source", source } })["response"];
        EXPECT_TRUE(response.value("served", false)) << source << ": " << response.dump();
    }
    const Json state = program.state();
    for (const Json& address : state["network"])
        EXPECT_FALSE(address.get<std::string>().starts_with("http://varnholt.localhost/")) << address;
    // Each response's content, a copy of the file, goes with the response.
    EXPECT_EQ(state["kept_streams"], 0);
}

TEST_F(WebViewShell, CarriesTheEntryPagesCallsToTheModulesAndBack)
{
    program.loaded();
    const fs::path database = known_folder(FOLDERID_RoamingAppData) / "com.varnholt.desktop" / "varnholt.db";
    fs::remove(database);
    EXPECT_EQ(program.call(1, "plugin:sql|load", { { "db", "sqlite:varnholt.db" } }), ok(1, "sqlite:varnholt.db"));
    EXPECT_TRUE(fs::exists(database));
    EXPECT_EQ(program.call(2, "plugin:sql|execute",
                  { { "db", "sqlite:varnholt.db" }, { "query", "create table if not exists notes (text text)" },
                      { "values", Json::array() } }),
        ok(2, Json::array({ 0, 0 })));
    EXPECT_EQ(program.call(3, "plugin:sql|execute",
                  { { "db", "sqlite:varnholt.db" }, { "query", "insert into notes (text) values ($1)" },
                      { "values", { "über" } } }),
        ok(3, Json::array({ 1, 1 })));
    EXPECT_EQ(
        program.call(4, "plugin:sql|select",
            { { "db", "sqlite:varnholt.db" }, { "query", "select text from notes" }, { "values", Json::array() } }),
        ok(4, Json::array({ { { "text", "über" } } })));

    EXPECT_EQ(
        program.call(5, "plugin:opener|open_url", { { "url", "https://example.com/consent?x=1" } }), ok(5, nullptr));
    EXPECT_EQ(testing::wait_for_record(record), "https://example.com/consent?x=1");

    const Json sealed = program.call(6, "plugin:vault|protect", { { "data", "operator-token" } });
    ASSERT_EQ(sealed[1], 1) << sealed.dump();
    EXPECT_EQ(program.call(7, "plugin:vault|unprotect", { { "data", sealed[2] } }), ok(7, "operator-token"));
    EXPECT_EQ(program.call(8, "plugin:vault|forget", Json::object()), ok(8, true));
    EXPECT_EQ(program.call(9, "plugin:vault|unprotect", { { "data", sealed[2] } }),
        err(9, protection_errors::no_key_stored()));
}

TEST_F(WebViewShell, RefusesWhatTheGrantDoesNotAllowAndIgnoresWhatIsNotACall)
{
    program.loaded();
    const std::string key = program.key();
    // Not granted; from a page that is not the program's own; a call without
    // this start's key; texts that are not calls at all.
    EXPECT_EQ(program.call(1, "plugin:opener|open_path", { { "path", "C:\\" } }),
        err(1, "Command plugin:opener|open_path not allowed by ACL"));
    EXPECT_EQ(program.call(2, "plugin:sql|load", { { "db", "sqlite:varnholt.db" } }, "https://example.com/index.html"),
        err(2, "Command plugin:sql|load not allowed by ACL"));
    EXPECT_EQ(program.call(3, "plugin:sql|load", { { "db", "sqlite:varnholt.db" } },
                  "http://varnholt.localhost:8080/index.html"),
        err(3, "Command plugin:sql|load not allowed by ACL"));
    EXPECT_EQ(program.call(7, "plugin:vault|forget", Json::object(), "https://example.com/index.html"),
        err(7, "Command plugin:vault|forget not allowed by ACL"));
    // Such a page's bridge has no key, and is answered all the same.
    EXPECT_EQ(program.post("8:" + Json { { "cmd", "plugin:sql|load" }, { "args", { { "db", "x" } } } }.dump(), 8,
                  "https://example.com/index.html"),
        err(8, "Command plugin:sql|load not allowed by ACL"));
    // The script hands the key to documents of the content origin alone.
    EXPECT_NE(program.state()["script"].get<std::string>().find(
                  "(location.origin === \"http://varnholt.localhost\" ? \"" + key + "\" : null)"),
        std::string::npos);
    EXPECT_EQ(program.call(4, "varnholt_ping", Json::object()), err(4, "Command varnholt_ping not found"));
    EXPECT_TRUE(
        program
            .post("5:" + StandInProgram::message("plugin:sql|load", { { "db", "x" } }, "wrong"), 5, kEntryPage, 1500ms)
            .is_null());
    EXPECT_TRUE(program.post(StandInProgram::message("plugin:sql|load", {}, key), 0, kEntryPage, 1500ms).is_null());
    EXPECT_TRUE(program.post("x6:{}", 6, kEntryPage, 1500ms).is_null());
}

TEST_F(WebViewShell, KeepsTheViewFillingTheWindowThroughResizesAndScaleChanges)
{
    const Json before = program.loaded();
    EXPECT_EQ(before["bounds"], before["client"]);
    const int scale = before["dpi"];
    // Client area 1200 x 780 logical pixels at the window's scale.
    EXPECT_EQ(before["client"]["right"], MulDiv(1200, scale, 96));
    EXPECT_EQ(before["client"]["bottom"], MulDiv(780, scale, 96));

    const Json resized = program.order({ { "op", "resize" }, { "width", 1500 }, { "height", 1000 } })["state"];
    EXPECT_EQ(resized["bounds"], resized["client"]);
    EXPECT_NE(resized["client"], before["client"]);

    // Dragged to a monitor of another scale, the window takes the frame the
    // system suggests and the view follows it.
    const int other = scale == 96 ? 144 : 96;
    const Json scaled = program.order({ { "op", "dpi" }, { "dpi", other } });
    EXPECT_EQ(scaled["state"]["bounds"], scaled["state"]["client"]);
    EXPECT_NE(scaled["state"]["client"], resized["client"]);
}

TEST_F(WebViewShell, GivesThePageTheKeyboardWhenTheWindowIsActivatedAgain)
{
    program.loaded();
    const Json activated = program.order({ { "op", "activate" } });
    ASSERT_TRUE(activated.value("focus_on_window", false)) << activated.dump();
    EXPECT_GT(activated["focused_after"].get<int>(), activated["focused_before"].get<int>()) << activated.dump();
}

// window.open, a form's or link's target, a middle click: never a window of
// the runtime's own (it would have none of the program's filters, and its page
// would hold the console as `window.opener`). What the grant and scope allow
// goes to the system's browser, as an intercepted link does; a drop never
// replaces the console; a remote page gets no key and no local call.
TEST_F(WebViewShell, OpensNoWindowOfTheRuntimesOwnAndLetsNothingReplaceTheConsole)
{
    program.loaded();
    const Json own = program.order({ { "op", "open_window" }, { "url", "https://example.com/help" } });
    EXPECT_TRUE(own.value("handled", false)) << own.dump();
    EXPECT_FALSE(own.value("runtime_window", true));
    EXPECT_EQ(testing::wait_for_record(record), "https://example.com/help");

    const Json dropped = program.order({ { "op", "drop" }, { "url", "https://evil.example/" } });
    EXPECT_FALSE(dropped.value("loaded", true));
    EXPECT_EQ(program.state()["navigated"], (Json::array({ kEntryPage })));

    // A remote page in the main window asks for the content origin in a new
    // window, and for an address of its own.
    program.order({ { "op", "go" }, { "url", "https://evil.example/page" } });
    const Json remote = program.loaded(2);
    EXPECT_EQ(remote["launch_key"], "");
    std::error_code ignored;
    fs::remove(record, ignored);
    for (const std::string& url : { std::string(kEntryPage), std::string("https://evil.example/popup") }) {
        const Json asked = program.order({ { "op", "open_window" }, { "url", url } });
        EXPECT_TRUE(asked.value("handled", false)) << url;
        EXPECT_FALSE(asked.value("runtime_window", true)) << url;
    }
    EXPECT_EQ(testing::wait_for_record(record, 2s), "");
    const Json after = program.state();
    EXPECT_FALSE(after.contains("runtime_windows"));
    EXPECT_EQ(program.call(1, "plugin:sql|load", { { "db", "sqlite:varnholt.db" } }, "https://evil.example/page"),
        err(1, "Command plugin:sql|load not allowed by ACL"));
}

// The operator's keys with the focus in the page: the window's own work (the
// runtime keeps Alt+F4 and Alt+Space from the window otherwise), a browser's
// commands do nothing at all, and everything else is the page's.
TEST_F(WebViewShell, TheWindowsKeysWorkTheBrowsersDoNothingAndThePageGetsTheRest)
{
    program.loaded();
    struct Case {
        const char* key;
        bool ctrl;
        bool alt;
        bool shift;
        const char* reached;
    };
    const Case cases[] = {
        { "F5", false, false, false, "nobody" },
        { "R", true, false, false, "nobody" },
        { "P", true, false, false, "nobody" },
        { "F", true, false, false, "nobody" },
        { "Left", false, true, false, "nobody" },
        { "BrowserBack", false, false, false, "nobody" },
        { "C", true, false, false, "page" },
        { "V", true, false, false, "page" },
        { "A", false, false, true, "page" },
        { "Left", false, false, false, "page" },
    };
    for (const Case& c : cases) {
        const Json pressed = program.order(
            { { "op", "key" }, { "key", c.key }, { "ctrl", c.ctrl }, { "alt", c.alt }, { "shift", c.shift } })["key"];
        EXPECT_EQ(pressed.value("reached", ""), c.reached)
            << c.key << (c.ctrl ? " ctrl" : "") << (c.alt ? " alt" : "") << (c.shift ? " shift" : "");
    }
    const Json state = program.state();
    EXPECT_EQ(state.value("reloads", 0), 0);
    EXPECT_FALSE(state.contains("window_commands")) << state["window_commands"].dump();

    // The window menu, asked for after the runtime's call has returned.
    EXPECT_EQ(
        program.order({ { "op", "key" }, { "key", "Space" }, { "alt", true } })["key"].value("reached", ""), "nobody");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    Json commands = program.state().value("window_commands", Json::array());
    while (commands.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        commands = program.state().value("window_commands", Json::array());
    }
    EXPECT_EQ(
        commands, (Json::array({ { { "command", "keymenu" }, { "key", ' ' }, { "inside_runtime_call", false } } })));

    // Alt+F4 closes the window, and with it the program, as its close box does.
    EXPECT_EQ(
        program.order({ { "op", "key" }, { "key", "F4" }, { "alt", true } })["key"].value("reached", ""), "nobody");
    const auto status = program.process().wait(30s);
    ASSERT_TRUE(status) << "Alt+F4 left the window open";
    EXPECT_EQ(*status, 0u) << program.process().standard_error();
}

// The page's context menu offers what an operator uses on text and fields,
// nothing that navigates, saves, prints or inspects; none at all when
// nothing of that is in it.
TEST_F(WebViewShell, TheContextMenuKeepsOnlyTheClipboardsCommands)
{
    program.loaded();
    const Json field = program.order({ { "op", "context_menu" } });
    EXPECT_TRUE(field.value("shown", false)) << field.dump();
    EXPECT_EQ(field["items"], (Json::array({ "cut", "copy", "paste", "selectAll" })));
    const Json background = program.order(
        { { "op", "context_menu" }, { "items", { "back", "forward", "reload", "separator", "saveAs", "print" } } });
    EXPECT_FALSE(background.value("shown", true)) << background.dump();
}

// A new window opens in the system's browser only when the operator's click
// or key asked for it, from a frame of the content origin; a page's script
// alone, or a frame of another origin inside the console, opens nothing.
TEST_F(WebViewShell, ANewWindowOpensOnlyForTheOperatorsGestureInALocalFrame)
{
    program.loaded();
    const Json refused[] = {
        { { "op", "open_window" }, { "url", "https://example.com/script" }, { "gesture", false } },
        { { "op", "open_window" }, { "url", "https://example.com/framed" }, { "frame", "https://evil.example/ad" } },
    };
    for (const Json& request : refused) {
        const Json asked = program.order(request);
        EXPECT_TRUE(asked.value("handled", false)) << request.dump();
        EXPECT_FALSE(asked.value("runtime_window", true)) << request.dump();
    }
    EXPECT_EQ(testing::wait_for_record(record, 2s), "");
    program.order({ { "op", "open_window" }, { "url", "https://example.com/asked" },
        { "frame", "http://varnholt.localhost/frames/help.html" } });
    EXPECT_EQ(testing::wait_for_record(record), "https://example.com/asked");
}

TEST_F(WebViewShell, ReloadsADeadPageAndAnswersTheNewPageOnly)
{
    program.loaded();
    EXPECT_EQ(
        program.call(1, "plugin:opener|open_path", {}), err(1, "Command plugin:opener|open_path not allowed by ACL"));
    ASSERT_EQ(program.call(2, "plugin:sql|load", { { "db", "sqlite:varnholt.db" } }), ok(2, "sqlite:varnholt.db"));
    // A call still running when the page dies: its answer must not reach the
    // new page, whose own call 3 would take it for its answer.
    const std::string slow = "with recursive n(x) as (select 1 union all select x + 1 from n where x < 2000000) "
                             "select count(*) as c from n";
    program.post("3:"
            + StandInProgram::message("plugin:sql|select",
                { { "db", "sqlite:varnholt.db" }, { "query", slow }, { "values", Json::array() } }, program.key()),
        3, kEntryPage, 0ms);

    program.order({ { "op", "crash" } });
    EXPECT_EQ(program.loaded(2)["pages"], 2);
    // The reloaded page's first call reuses id 1 and gets its own answer.
    EXPECT_EQ(program.call(1, "varnholt_ping", Json::object()), err(1, "Command varnholt_ping not found"));
    // Long enough for the old page's statement to end.
    std::this_thread::sleep_for(5s);
    const Json after = program.state();
    for (const Json& answer : after["posted"])
        EXPECT_NE(answer[0], 3) << "the dead page's answer reached the new page: " << answer.dump();
}

// The runtime's browser process ending takes the web view along: it is made
// again, after the runtime's call has returned, and after a growing pause
// while the runtime keeps ending; the program never ends on its own.
TEST_F(WebViewShell, MakesTheWebViewAgainWheneverTheRuntimeEndsAfterAGrowingPause)
{
    program.loaded();
    // Pauses of 0, 1, 2 and 4 s under the reload policy.
    for (int failure = 1; failure <= 4; ++failure) {
        const auto ended = std::chrono::steady_clock::now();
        program.order({ { "op", "crash" }, { "process", "browser" } });
        const Json state = program.loaded(failure + 1);
        const auto back_after = std::chrono::steady_clock::now() - ended;
        ASSERT_EQ(state.value("pages", 0), failure + 1) << program.process().standard_error();
        EXPECT_EQ(state.value("environments", 0), failure + 1);
        EXPECT_FALSE(state.value("made_inside_handler", false));
        EXPECT_EQ(state["navigated"].back(), kEntryPage);
        if (failure > 1) {
            EXPECT_GE(back_after, std::chrono::seconds(1 << (failure - 2))) << failure;
        }
        EXPECT_EQ(
            program.call(failure, "varnholt_ping", Json::object()), err(failure, "Command varnholt_ping not found"));
    }
    EXPECT_TRUE(program.process().running());
}

// A page that stopped answering is reported every few seconds while it
// lasts: after a few reports it is reloaded. Failures of the runtime's other
// processes are its own to recover from.
TEST_F(WebViewShell, ReloadsAPageThatStaysUnresponsiveAndLeavesOtherProcessesToTheRuntime)
{
    program.loaded();
    for (const char* process : { "gpu", "frame", "utility" })
        EXPECT_FALSE(program.order({ { "op", "crash" }, { "process", process } }).value("reloaded", true)) << process;
    program.order({ { "op", "crash" }, { "process", "unresponsive" } });
    program.order({ { "op", "crash" }, { "process", "unresponsive" } });
    EXPECT_EQ(program.reloads(1, 1500ms), 0);
    program.order({ { "op", "crash" }, { "process", "unresponsive" } });
    EXPECT_EQ(program.reloads(1, 5s), 1);
    const Json state = program.loaded(2);
    EXPECT_EQ(state.value("pages", 0), 2);
    EXPECT_EQ(state.value("environments", 0), 1);
    EXPECT_TRUE(program.process().running());
}

TEST_F(WebViewShell, APageThatKeepsDyingIsBroughtBackAfterAPauseNotAtOnce)
{
    program.loaded();
    program.order({ { "op", "crash" } });
    EXPECT_EQ(program.reloads(1, 5s), 1);
    // Dying again right after its reload: the next one waits (a second), so
    // a page that dies as it loads cannot keep the runtime reloading it.
    program.order({ { "op", "crash" } });
    EXPECT_EQ(program.reloads(2, 400ms), 1);
    EXPECT_EQ(program.reloads(2, 5s), 2);
}

// The runtime's browser goes on ending, in the loader's code, after the
// program has let go of every object of it: the program ends cleanly all the
// same (the loader stays loaded until the process ends).
TEST_F(WebViewShell, ClosingTheWindowClosesTheWebViewAndEndsTheProgram)
{
    program.loaded();
    const Json closed = program.order({ { "op", "close" } })["state"];
    EXPECT_EQ(closed["events"].back(), "close");
    EXPECT_EQ(closed["browser"], "shutting down");
    // The runtime's were the last references to the program's handlers and
    // to the page's content.
    EXPECT_EQ(closed["kept_handlers"], 0);
    EXPECT_EQ(closed["kept_streams"], 0);
    const auto status = program.process().wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0u) << program.process().standard_error();
    EXPECT_EQ(program.process().standard_error(), "");
}

// The runtime fails a controller whose window went before it was made; the
// environment let go of, its browser goes on ending after the program.
TEST(WebViewShellClosing, ClosingTheWindowWhileTheWebViewIsMadeEndsTheProgramCleanly)
{
    StandInProgram program(kHoldsTheController);
    ASSERT_TRUE(program.connected()) << program.process().standard_error();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!program.state().contains("controller_parent_title") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    const Json closed = program.order({ { "op", "close" } })["state"];
    EXPECT_EQ(closed["browser"], "shutting down");
    EXPECT_TRUE(closed.value("aborted_in_destroy", false));
    const auto status = program.process().wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0u) << program.process().standard_error();
    EXPECT_EQ(program.process().standard_error(), "");
}

// A start that fails ends with its message and status, never a fault: the
// runtime's loader (and its threads) stays loaded while the program ends.
TEST(WebViewShellClosing, ARuntimeThatRefusesTheEnvironmentEndsTheStartWithItsMessage)
{
    StandInProgram program(kRefusesTheEnvironment);
    ASSERT_TRUE(program.connected()) << program.process().standard_error();
    const auto status = program.process().wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 101u);
    EXPECT_EQ(program.process().standard_error(),
        "Failed to setup app: the web view's environment cannot be made: " + platform::hresult_text(E_ACCESSDENIED)
            + "\r\n");
}

// A runtime that cannot make a response (short of memory) after the first:
// every request of the content origin is answered all the same, with an
// error, and none reaches the network, where loopback port 80 could answer.
TEST(WebViewShellFailures, TheContentOriginNeverReachesTheNetworkWhenNoResponseCanBeMade)
{
    StandInProgram program(RuntimeTraits { { L"VARNHOLT_STANDIN_RESPONSE_LIMIT", L"1" } });
    ASSERT_TRUE(program.connected()) << program.process().standard_error();
    program.loaded();
    for (const char* source : { "document", "frame", "service_worker" }) {
        for (const char* path : { "/index.html", "/VH_Logo.png", "/missing" }) {
            const Json response = program.order({ { "op", "request" },
                { "url", std::string("http://varnholt.localhost") + path }, { "source", source } })["response"];
            EXPECT_TRUE(response.value("served", false)) << source << path << ": " << response.dump();
            EXPECT_EQ(response.value("status", 0), 503) << source << path;
        }
    }
    const Json state = program.state();
    EXPECT_EQ(state.value("documents", Json()),
        (Json::array({ { { "uri", kEntryPage }, { "served", true }, { "status", 503 } } })));
    EXPECT_FALSE(state.contains("network")) << state["network"].dump();
    program.order({ { "op", "close" } });
    EXPECT_EQ(program.process().wait(30s), 0u);
}

// A runtime that cannot say which frame asked for a new window: nothing is
// opened on the page's word alone.
TEST(WebViewShellFailures, ANewWindowOpensNothingWhenTheRuntimeCannotSayWhichFrameAsked)
{
    const fs::path record = fs::temp_directory_path() / "varnholt-standin-opened.txt";
    testing::record_scheme_into(L"https", record);
    StandInProgram program(
        RuntimeTraits { { L"VARNHOLT_STANDIN_WITHHOLD", L"ICoreWebView2NewWindowRequestedEventArgs3" } });
    ASSERT_TRUE(program.connected()) << program.process().standard_error();
    program.loaded();
    const Json asked = program.order({ { "op", "open_window" }, { "url", "https://example.com/help" } });
    EXPECT_TRUE(asked.value("handled", false)) << asked.dump();
    EXPECT_FALSE(asked.value("runtime_window", true));
    EXPECT_EQ(testing::wait_for_record(record, 2s), "");
    program.order({ { "op", "close" } });
    EXPECT_EQ(program.process().wait(30s), 0u);
}

// An older runtime, without an interface the program needs, is no usable
// runtime: the "Error" dialog as when none is installed, then 101.
TEST(WebViewShellFailures, ARuntimeWithoutAnInterfaceTheProgramNeedsBringsUpTheMissingRuntimeDialog)
{
    for (const std::wstring interface_name : { L"ICoreWebView2_22", L"ICoreWebView2Controller4" }) {
        StandInProgram program(RuntimeTraits { { L"VARNHOLT_STANDIN_WITHHOLD", interface_name } });
        ASSERT_TRUE(program.connected()) << program.process().standard_error();
        HWND dialog = testing::wait_for_dialog(program.process(), 120s);
        ASSERT_TRUE(dialog) << "no \"Error\" dialog; standard error: " << program.process().standard_error();
        std::wstring shown;
        HWND ok = nullptr;
        for (const auto& child : testing::children_of(dialog)) {
            shown += child.text + L"\n";
            if (child.class_name == L"Button" && IsWindowVisible(child.handle))
                ok = child.handle;
        }
        EXPECT_NE(shown.find(L"Could not find the WebView2 Runtime."), std::wstring::npos) << platform::narrow(shown);
        ASSERT_TRUE(ok);
        SendMessageTimeoutW(ok, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, nullptr);
        const auto status = program.process().wait(30s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 101u);
        EXPECT_EQ(program.process().standard_error(),
            "Failed to setup app: no usable WebView2 Runtime is available for this user: the installed one lacks "
                + platform::narrow(interface_name) + "\r\n");
    }
}

} // namespace
} // namespace varnholt
