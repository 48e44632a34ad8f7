/*
 * Drives the `open_url` command as a page's call would, with a recording opener in place of the
 * system's, and checks both the answer and what reached the opener. Calls pass from the fixture
 * through the module's handler, which judges arguments, scope and address before the opener is
 * asked. A refusal comes back as text and must leave the recorder empty.
 */
#include "host/app/ProgramGrant.h"
#include "host/dispatch/CommandFailure.h"
#include "host/opener/OpenerModule.h"
#include "host/opener/UrlOpener.h"
#include "host/opener/UrlScope.h"
#include "host/opener/tests/BackslashLinks.h"
#include "tests/support/RecordingOpener.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnholt {
namespace {

using testing::RecordingOpener;

// What a call came to: the command's answer when `ok`, otherwise the failure's message as a JSON
// string, so that both can be compared through `value`.
struct Outcome {
    bool ok;
    Json value;
};

// Test fixtures are built anew for each test, so no recorded address carries over from one test to
// another; within a test, the cases share one recorder.
class OpenUrl : public ::testing::Test {
protected:
    // The handler is called without a check, so `command` must be one the module serves. Only
    // CommandFailure becomes an outcome; another exception escapes and fails the test.
    Outcome run(const char* command, Json args, std::shared_ptr<const ModuleScope> scope)
    {
        try {
            return { true, module->handler(command)(CommandArgs(command, std::move(args), std::move(scope))) };
        } catch (const CommandFailure& failure) {
            return { false, failure.what() };
        }
    }
    // Uses the program's own grant, so these cases also pin down the patterns it ships with.
    Outcome open(Json args) { return run("open_url", std::move(args), opener_url_scope()); }

    // Shared with the module, so the test can look at what the module passed on.
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::unique_ptr<CommandModule> module = make_opener_module(opener);
};

TEST_F(OpenUrl, ProgramScopeAdmitsExactlyTheFourLowerCaseSchemes)
{
    struct Case {
        Json args;
        const char* refusal; // nullptr: opened, answering null
    };
    const Case cases[] = {
        { { { "url", "https://accounts.example.com/o/oauth2?x=1&y=%20" } }, nullptr },
        { { { "url", "https://" } }, nullptr },
        { { { "url", "http://127.0.0.1:8080/a/b" } }, nullptr },
        { { { "url", "mailto:ops@example.com" } }, nullptr },
        { { { "url", "tel:+4930123" } }, nullptr },
        { { { "url", "https://example.com" }, { "with", nullptr } }, nullptr },
        { { { "url", "HTTPS://example.com" } }, "Not allowed to open url HTTPS://example.com" },
        { { { "url", "Mailto:ops@example.com" } }, "Not allowed to open url Mailto:ops@example.com" },
        { { { "url", "file:///etc/passwd" } }, "Not allowed to open url file:///etc/passwd" },
        { { { "url", "/oauth/start" } }, "Not allowed to open url /oauth/start" },
        { { { "url", "example.com" } }, "Not allowed to open url example.com" },
        { { { "url", " https://example.com" } }, "Not allowed to open url  https://example.com" },
        { { { "url", "" } }, "Not allowed to open url " },
        { { { "url", "https://example.com" }, { "with", "firefox" } },
            "Not allowed to open url https://example.com with firefox" },
        { { { "url", "https://example.com" }, { "with", "" } }, "Not allowed to open url https://example.com with " },
    };
    for (const auto& c : cases) {
        Outcome outcome = open(c.args);
        if (c.refusal) {
            EXPECT_FALSE(outcome.ok) << c.args;
            EXPECT_EQ(outcome.value, c.refusal);
            // Checked besides the message, since an address could be opened and still be reported
            // as refused.
            EXPECT_TRUE(opener->take().empty()) << c.args;
        } else {
            EXPECT_TRUE(outcome.ok) << c.args << " -> " << outcome.value;
            EXPECT_TRUE(outcome.value.is_null());
            // Comparing with a list of one shows that the address was opened once and unchanged,
            // and that nothing from an earlier case was left behind.
            EXPECT_EQ(opener->take(), std::vector<std::string> { c.args["url"].get<std::string>() });
        }
    }
}

// What reaches the system's handler: the same on every platform.
TEST_F(OpenUrl, EscapesWhatBrowsersLeaveInAQueryAndRefusesWhatNoCommandLineMayCarry)
{
    const std::string unsafe = "Not allowed to open url: it holds ";
    const std::string attach = "Not allowed to open url: a mail address may not ask to attach files";
    struct Case {
        std::string url;
        std::string opened; // empty: refused with `refusal`
        std::string refusal;
    };
    // The refusal names the first offending character: in `x" --evil` that is the quote, U+0022,
    // not the space after it. Characters are decoded before they are judged, so the bytes E3 80 80
    // are reported as U+3000. For mail, the field's name decides after its escapes are decoded:
    // `%61ttach%6Dent` reads as `attachment` and is refused, while `body=attach=/etc/passwd` is a
    // field named `body` and is opened. A bare `attach` without a value is refused too.
    const Case cases[] = {
        // As `url.href` leaves a link's query.
        { "https://example.com/?q={a}", "https://example.com/?q=%7Ba%7D", "" },
        { "https://a.example/x|y^z`w", "https://a.example/x%7Cy%5Ez%60w", "" },
        { "https://a.example/?q=<b>\\c", "https://a.example/?q=%3Cb%3E%5Cc", "" },
        // Escapes already in place, and the apostrophe, stay as they are.
        { "https://a.example/O'Brien?q=a%20b%22%7B", "https://a.example/O'Brien?q=a%20b%22%7B", "" },
        { "https://a.example/x\" --evil", "", unsafe + "U+0022, which a well-formed url never holds" },
        { "https://a.example/x y", "", unsafe + "U+0020, which a well-formed url never holds" },
        { "https://a.example/x\ty", "", unsafe + "U+0009, which a well-formed url never holds" },
        { "https://a.example/x\ny", "", unsafe + "U+000A, which a well-formed url never holds" },
        { "https://a.example/x\x7f", "", unsafe + "U+007F, which a well-formed url never holds" },
        { "https://a.example/x\xc2\x85", "", unsafe + "U+0085, which a well-formed url never holds" },
        { "https://a.example/x\xe3\x80\x80y", "", unsafe + "U+3000, which a well-formed url never holds" },
        // Mail: fields that name files to attach, however they are written.
        { "mailto:ops@example.com?subject=Sync&body=a%20b", "mailto:ops@example.com?subject=Sync&body=a%20b", "" },
        { "mailto:ops@example.com?body=attach=/etc/passwd", "mailto:ops@example.com?body=attach=/etc/passwd", "" },
        { "mailto:ops@example.com?attach=/etc/passwd", "", attach },
        { "mailto:ops@example.com?subject=x&attachment=C:/Users/o/token-secret", "", attach },
        { "mailto:ops@example.com?ATTACH=x", "", attach },
        { "mailto:ops@example.com?%61ttach%6Dent=x", "", attach },
        { "mailto:?to=ops@example.com&attach", "", attach },
        // Only mail programs read such a field.
        { "https://example.com/?attach=x", "https://example.com/?attach=x", "" },
    };
    for (const auto& c : cases) {
        const Outcome outcome = open({ { "url", c.url } });
        // An empty `opened` marks a refusal, so a case that expects success must give the address
        // in full, even where it equals `url`.
        if (c.opened.empty()) {
            EXPECT_FALSE(outcome.ok) << c.url;
            EXPECT_EQ(outcome.value, c.refusal) << c.url;
            EXPECT_TRUE(opener->take().empty()) << c.url;
        } else {
            EXPECT_TRUE(outcome.ok) << c.url << " -> " << outcome.value;
            EXPECT_EQ(opener->take(), std::vector<std::string> { c.opened }) << c.url;
        }
    }
}

// A `\` before the query becomes `/`, one in the query or fragment becomes `%5C`: `/x\y?q=\c#f\g`
// is handed on as `/x/y?q=%5Cc#f%5Cg`. Dot segments are left in place, so `/x\..\y` arrives as
// `/x/../y`.
TEST_F(OpenUrl, AnAddressWithABackslashGoesWhereThePagesParserReadsIt)
{
    for (const auto& c : testing::kBackslashLinks) {
        const Outcome outcome = open({ { "url", c.link } });
        EXPECT_TRUE(outcome.ok) << c.link << " -> " << outcome.value;
        // The test compares with `handed` alone; `page_reads` only explains a failure.
        EXPECT_EQ(opener->take(), std::vector<std::string> { c.handed })
            << c.link << " (the page reads " << c.page_reads << ")";
    }
}

// A missing key, a null and a value of the wrong type each have their own message. The case with
// `with` set to 1.5 has a valid `url`, so the error names the second argument. An array of numbers
// counts as a bytes payload, which has no keys to look up.
TEST_F(OpenUrl, ArgumentErrorsNameTheFirstBadArgument)
{
    const std::pair<Json, const char*> cases[] = {
        { Json::object(), "invalid args `url` for command `open_url`: command open_url missing required key url" },
        { { { "url", nullptr } }, "invalid args `url` for command `open_url`: invalid type: null, expected a string" },
        { { { "url", 42 } },
            "invalid args `url` for command `open_url`: invalid type: integer `42`, expected a string" },
        { { { "url", "https://x" }, { "with", 1.5 } },
            "invalid args `with` for command `open_url`: invalid type: floating point `1.5`, expected a string" },
        { Json::array({ 104, 116 }),
            "invalid args `url` for command `open_url`: command open_url expected a value for key url but the IPC call "
            "used a bytes payload" },
    };
    for (const auto& [args, error] : cases) {
        Outcome outcome = open(args);
        EXPECT_FALSE(outcome.ok) << args;
        EXPECT_EQ(outcome.value, error);
    }
    // One look after the loop is enough, as none of these calls may reach the opener.
    EXPECT_TRUE(opener->take().empty());
}

TEST_F(OpenUrl, SystemRefusalIsPassedOnAndNoScopeAdmitsNothing)
{
    // The program's scope admits this https address, so the refusal comes from the recording
    // opener and its message must arrive unaltered.
    Outcome refused = open({ { "url", "https://refuse-me.example" } });
    EXPECT_EQ(refused.value, "No application is registered (os error 15)");

    // With a null scope, UrlScope keeps both of its lists empty, so an address that the program's
    // grant would admit matches nothing.
    Outcome unscoped = run("open_url", { { "url", "https://example.com" } }, nullptr);
    EXPECT_EQ(unscoped.value, "Not allowed to open url https://example.com");
    EXPECT_TRUE(opener->take().empty());
}

TEST_F(OpenUrl, RefusedEntriesWinOverAllowedOnes)
{
    auto scope = std::make_shared<ModuleScope>();
    scope->allowed = { { { "url", "https://*" } } };
    scope->refused = { { { "url", "https://*.internal/*" } } };
    EXPECT_TRUE(run("open_url", { { "url", "https://a.example/x" } }, scope).ok);
    EXPECT_EQ(run("open_url", { { "url", "https://db.internal/x" } }, scope).value,
        "Not allowed to open url https://db.internal/x");
}

// Revealing a path would tell a page whether any path exists and reach
// network shares; the module serves opening addresses alone.
TEST_F(OpenUrl, OnlyOpenUrlIsServed)
{
    // An unserved name yields an empty handler rather than an exception. `Open_url` shows that
    // names are compared with their case.
    EXPECT_FALSE(module->handler("reveal_item_in_dir"));
    EXPECT_FALSE(module->handler("open_path"));
    EXPECT_FALSE(module->handler("Open_url"));
}

} // namespace
} // namespace varnholt
