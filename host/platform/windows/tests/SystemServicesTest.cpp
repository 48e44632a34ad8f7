/*
 * Checks the Windows side of the program's folders, its URL opener and its token vault against the
 * real system. Apart from the folder test, each test sends commands through
 * ThroughDispatch::call(), which passes them to a real Dispatcher and waits for the answer. The
 * tests work on state that outlives them: registry entries for URL schemes, a record file in the
 * temporary folder and the vault's token-secret file. Those that depend on a known state therefore
 * remove the record or forget the secret first.
 */
#include "host/platform/SystemServices.h"
#include "cache/vault/VaultModule.h"
#include "host/app/ProgramGrant.h"
#include "host/dispatch/Dispatcher.h"
#include "host/opener/OpenerModule.h"
#include "host/opener/tests/BackslashLinks.h"
#include "host/platform/Directories.h"
#include "host/platform/windows/tests/WineTestSupport.h"
#include "host/protection/Base64.h"
#include "host/protection/ProtectionErrors.h"

#include <gtest/gtest.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <future>
#include <regex>

namespace varnholt {
namespace {

namespace fs = std::filesystem;
using testing::record_scheme_into;
using testing::wait_for_record;

// The shell allocates the string, so it is copied into the result before CoTaskMemFree releases
// it.
fs::path known_folder(REFKNOWNFOLDERID id)
{
    wchar_t* path = nullptr;
    EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)));
    fs::path result(path);
    CoTaskMemFree(path);
    return result;
}

TEST(KnownFolders, AreTheUsersAppDataFoldersNamedByTheApplicationIdAndNotMadeInAdvance)
{
    const fs::path roaming = known_folder(FOLDERID_RoamingAppData);
    const fs::path local = known_folder(FOLDERID_LocalAppData);
    // Were both the same folder, the checks below could not tell config_dir() from
    // local_data_dir().
    ASSERT_NE(roaming, local);
    EXPECT_EQ(roaming, fs::path(_wgetenv(L"APPDATA")));
    EXPECT_EQ(local, fs::path(_wgetenv(L"LOCALAPPDATA")));

    // Removed first, so that the last two checks prove that asking for a folder's path does not
    // create it.
    fs::remove_all(roaming / "com.varnholt.desktop");
    fs::remove_all(local / "com.varnholt.desktop");
    EXPECT_EQ(platform::config_dir(), roaming / "com.varnholt.desktop");
    EXPECT_EQ(platform::local_data_dir(), local / "com.varnholt.desktop");
    EXPECT_FALSE(fs::exists(platform::config_dir()));
    EXPECT_FALSE(fs::exists(platform::local_data_dir()));
}

// The program's modules behind the real dispatch core, called as the main
// window's local page calls them.
class ThroughDispatch : public ::testing::Test {
protected:
    ThroughDispatch()
    {
        // Both modules go in before the grant is computed, because program_grant() is given the
        // registry. The last argument runs each task at once, on the thread that hands it over.
        modules.add(make_opener_module(platform::make_system_url_opener()));
        modules.add(make_vault_module(platform::make_user_token_protector));
        dispatcher = std::make_unique<Dispatcher>(
            modules, program_grant(modules, "main"), LaunchKey("k"), [](std::function<void()> task) { task(); });
    }

    // Sends one command and blocks until its answer is set. The key "k" and the window "main"
    // repeat what the constructor gave the dispatcher and the grant; with others the call would
    // not match them.
    Answer call(std::string command, Json args)
    {
        std::promise<Answer> answer;
        Call call { std::move(command), std::move(args), "k", CallSource { true, "", "main", "" } };
        EXPECT_TRUE(dispatcher->dispatch(std::move(call), [&](const Answer& a) { answer.set_value(a); }));
        return answer.get_future().get();
    }

    // The protected text of `token`. A refusal is reported as a test failure and gives an empty
    // string, as get() on a value that is not a string would throw.
    std::string protect(const std::string& token)
    {
        Answer answer = call("plugin:vault|protect", { { "data", token } });
        EXPECT_TRUE(answer.ok) << answer.value;
        return answer.value.is_string() ? answer.value.get<std::string>() : std::string();
    }

    // Declared before the dispatcher and so destroyed after it.
    ModuleRegistry modules;
    std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(ThroughDispatch, OpenUrlHandsTheAddressUnchangedToTheSchemesHandler)
{
    const fs::path record = fs::temp_directory_path() / "varnholt-opened.txt";
    record_scheme_into(L"https", record);
    // Holds an escape and an `&`, so that escaping the address again or cutting it at a special
    // character would show in the record.
    const std::string url = "https://accounts.example.com/o/oauth2?state=a%20b&x=1";
    Answer answer = call("plugin:opener|open_url", { { "url", url } });
    EXPECT_TRUE(answer.ok) << answer.value;
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(wait_for_record(record), url);

    // Outside the scope nothing reaches the shell.
    Answer refused = call("plugin:opener|open_url", { { "url", "file:///C:/windows/notepad.exe" } });
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Not allowed to open url file:///C:/windows/notepad.exe");
}

// What the shell gets: links as browsers leave them open, escaped; what a
// command line could read as an argument of its own is refused.
TEST_F(ThroughDispatch, OpenUrlEscapesWhatLinksCarryAndRefusesWhatAWellFormedUrlNeverHolds)
{
    const fs::path record = fs::temp_directory_path() / "varnholt-opened.txt";
    record_scheme_into(L"https", record);
    // Each pair is the address asked for and the one the handler must receive. In the second, the
    // `?` stays the start of the query while the `\` behind it becomes %5C; in the third, %20
    // stays as it is and does not turn into %2520.
    const std::pair<std::string, std::string> opened[] = {
        { "https://example.com/?q={a}", "https://example.com/?q=%7Ba%7D" },
        { "https://a.example/x|y^z`w<b>?\\c", "https://a.example/x%7Cy%5Ez%60w%3Cb%3E?%5Cc" },
        // An apostrophe and escapes are what real links hold.
        { "https://a.example/O'Brien?q=a%20b%22", "https://a.example/O'Brien?q=a%20b%22" },
    };
    for (const auto& [url, handed] : opened) {
        std::error_code ignored;
        // The recorder appends, so a line from the previous address would otherwise stand before
        // this one.
        fs::remove(record, ignored);
        Answer answer = call("plugin:opener|open_url", { { "url", url } });
        EXPECT_TRUE(answer.ok) << url << " -> " << answer.value;
        EXPECT_EQ(wait_for_record(record), handed) << url;
    }
    // A `\` goes where the page's URL parser reads it, as on Linux.
    for (const auto& link : testing::kBackslashLinks) {
        // Only https is routed to the recorder here; a link of another scheme would leave no
        // record to compare.
        if (!link.link.starts_with("https:"))
            continue;
        std::error_code ignored;
        fs::remove(record, ignored);
        Answer answer = call("plugin:opener|open_url", { { "url", link.link } });
        EXPECT_TRUE(answer.ok) << link.link << " -> " << answer.value;
        EXPECT_EQ(wait_for_record(record), link.handed) << link.link;
    }
    // Each address with the character its refusal must name. The last holds the three UTF-8 bytes
    // E3 80 80, which decode to the single code point U+3000, so the message has to name the
    // character and not its first byte.
    const std::pair<std::string, const char*> refused[] = {
        { "https://a.example/x\" --evil", "U+0022" },
        { "https://a.example/x y", "U+0020" },
        { "https://a.example/x\ty", "U+0009" },
        { "https://a.example/x\x7f", "U+007F" },
        { "https://a.example/x\xe3\x80\x80y", "U+3000" },
    };
    std::error_code ignored;
    // Removed once, before the loop: the record has to stay empty through all the refusals and is
    // read only at the end.
    fs::remove(record, ignored);
    for (const auto& [url, code] : refused) {
        Answer answer = call("plugin:opener|open_url", { { "url", url } });
        EXPECT_FALSE(answer.ok) << url;
        EXPECT_EQ(answer.value,
            std::string("Not allowed to open url: it holds ") + code + ", which a well-formed url never holds");
    }
    Answer attach = call("plugin:opener|open_url", { { "url", "mailto:ops@example.com?attachment=C:/token-secret" } });
    EXPECT_EQ(attach.value, "Not allowed to open url: a mail address may not ask to attach files");
    // An empty result needs a wait of its own, since a handler started by mistake would write its
    // line a moment after the call returned.
    EXPECT_EQ(wait_for_record(record, std::chrono::seconds(2)), "");
}

TEST_F(ThroughDispatch, OpenUrlPassesOnTheShellsRefusalWithItsCode)
{
    // A scheme the scope admits but no program handles.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\tel");
    // The system merges the classes of both hives, so a handler left in either one would still be
    // found.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\tel");
    testing::MessageBoxCloser closer;
    Answer answer = call("plugin:opener|open_url", { { "url", "tel:+4930123" } });
    ASSERT_FALSE(answer.ok);
    const std::string text = answer.value.get<std::string>();
    std::smatch parts;
    // Splits a text such as "message (os error 1155)" into the message and 1155. The test stops
    // here on a mismatch, because the number is parsed from the second group next.
    ASSERT_TRUE(std::regex_match(text, parts, std::regex("(.+) \\(os error ([0-9]+)\\)"))) << text;
    const DWORD code = static_cast<DWORD>(std::stoul(parts[2]));
    // The system's own code where it sets one (which one is the shell's
    // business: Wine gives 1155, 2 or, now and then, 5); the one its result
    // stands for where it leaves zero (as Wine does after its error box).
    EXPECT_NE(code, 0u);
    // The message is looked up again from the code, so text and number must belong together
    // whichever code the shell gave.
    EXPECT_EQ(parts[1], platform::system_message(code));
}

TEST_F(ThroughDispatch, VaultRoundTripsThroughTheUsersDataProtection)
{
    const std::string token = "eyJhbGciOiJIUzI1NiJ9.operator-token.c2lnbmF0dXJl";
    const std::string first = protect(token);
    const std::string second = protect(token);
    // The same token protected twice gives two different texts, so equal tokens cannot be
    // recognised by comparing what is stored.
    EXPECT_NE(first, second);
    // Groups of four characters, of which the last may end in one or two `=`; the length is thus a
    // multiple of four.
    const std::regex padded("^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$");
    for (const std::string& text : { first, second }) {
        EXPECT_TRUE(std::regex_match(text, padded)) << text;
        // Searched in the decoded bytes, as base64 alone would already hide a token kept in plain
        // form.
        EXPECT_EQ(base64_decode(text)->find("operator-token"), std::string::npos);
        Answer back = call("plugin:vault|unprotect", { { "data", text } });
        EXPECT_TRUE(back.ok);
        EXPECT_EQ(back.value, token);
    }
    // Two- and three-byte UTF-8 sequences have to come back byte for byte. The empty token below
    // is valid input too, unlike an empty protected text, which the next test expects to be
    // refused.
    const std::string unicode = "t\xc3\xb6ken \xe2\x9c\x93";
    EXPECT_EQ(call("plugin:vault|unprotect", { { "data", protect(unicode) } }).value, unicode);
    EXPECT_EQ(call("plugin:vault|unprotect", { { "data", protect("") } }).value, "");
}

TEST_F(ThroughDispatch, VaultRefusesDamagedTextsWithoutShowingThem)
{
    const std::string good = protect("operator-token");
    std::string damaged = good;
    // Swaps one character for another of the base64 alphabet, so the text still decodes and only
    // its content is wrong. The choice between A and B makes sure that it really changes.
    damaged[good.size() / 2] = damaged[good.size() / 2] == 'A' ? 'B' : 'A';
    // Two kinds of refusal: texts that decode but hold nothing this secret protected, and texts
    // that are not padded standard base64. Cut to 32 characters, the text is still eight whole
    // groups and decodes to 24 bytes, so it belongs to the first kind, as does the empty text.
    // "-_-_" has a proper length and is refused for its characters alone.
    const struct {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        { "damaged", damaged, protection_errors::damaged_or_foreign() },
        { "truncated", good.substr(0, 32), protection_errors::damaged_or_foreign() },
        { "empty", "", protection_errors::damaged_or_foreign() },
        { "plain token", "operator-token", protection_errors::not_base64() },
        { "unpadded", good.substr(0, good.size() - 1), protection_errors::not_base64() },
        { "url alphabet", "-_-_", protection_errors::not_base64() },
        { "line break", good.substr(0, 8) + "\r\n" + good.substr(8), protection_errors::not_base64() },
        { "blank", good.substr(0, 8) + " " + good.substr(8), protection_errors::not_base64() },
    };
    for (const auto& c : cases) {
        Answer answer = call("plugin:vault|unprotect", { { "data", c.text } });
        EXPECT_FALSE(answer.ok) << c.name;
        EXPECT_EQ(answer.value, c.message) << c.name;
    }
}

TEST_F(ThroughDispatch, VaultForgetLeavesNothingThatUnprotects)
{
    const std::string before = protect("operator-token");
    Answer forgot = call("plugin:vault|forget", Json::object());
    EXPECT_TRUE(forgot.ok) << forgot.value;
    EXPECT_EQ(forgot.value, true);
    EXPECT_FALSE(fs::exists(platform::local_data_dir() / "token-secret"));
    // The answer is that no key is stored, not that the text is damaged: unprotecting must not
    // make a new secret.
    EXPECT_EQ(call("plugin:vault|unprotect", { { "data", before } }).value, protection_errors::no_key_stored());

    // The next protection makes a new secret, which opens only what it
    // protected.
    const std::string after = protect("operator-token");
    EXPECT_EQ(call("plugin:vault|unprotect", { { "data", after } }).value, "operator-token");
    // A secret exists again, so the old text now fails as foreign instead of for want of a key.
    EXPECT_EQ(call("plugin:vault|unprotect", { { "data", before } }).value, protection_errors::damaged_or_foreign());
    EXPECT_TRUE(call("plugin:vault|forget", Json::object()).ok) << "forgetting twice";
}

TEST_F(ThroughDispatch, VaultReplacesADamagedSecretOnTheNextProtection)
{
    const std::string before = protect("operator-token");
    const fs::path secret = platform::local_data_dir() / "token-secret";
    ASSERT_EQ(fs::file_size(secret), 32u);
    // Cuts the 32-byte secret to 7 bytes. Unprotecting names the stored key as the cause, not the
    // text it was given, which is intact.
    fs::resize_file(secret, 7);
    EXPECT_EQ(call("plugin:vault|unprotect", { { "data", before } }).value, protection_errors::stored_key_damaged());

    const std::string after = protect("operator-token");
    // Protecting does not stop at the damaged secret but writes a whole one in its place.
    EXPECT_EQ(fs::file_size(secret), 32u);
    EXPECT_EQ(call("plugin:vault|unprotect", { { "data", after } }).value, "operator-token");
}

// The page names files in the cache database's folder, so the secret is
// kept elsewhere; one an earlier release left there is taken along once.
TEST_F(ThroughDispatch, VaultKeepsItsSecretOutOfTheDatabasesFolderAndTakesAnEarlierOneAlong)
{
    const fs::path earlier = platform::config_dir() / "token-secret";
    const fs::path secret = platform::local_data_dir() / "token-secret";
    // Clears both places, so that the secret protect() uses next is newly made and not one taken
    // along from an earlier test.
    ASSERT_TRUE(call("plugin:vault|forget", Json::object()).ok);

    const std::string fresh = protect("operator-token");
    EXPECT_TRUE(fs::exists(secret));
    EXPECT_FALSE(fs::exists(earlier));

    // As an earlier release left it: the secret beside the database.
    fs::create_directories(earlier.parent_path());
    // Moved, not copied: the earlier place holds the only secret now, so the text below can open
    // only if the vault finds it there.
    fs::rename(secret, earlier);
    EXPECT_EQ(call("plugin:vault|unprotect", { { "data", fresh } }).value, "operator-token");
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_EQ(fs::file_size(secret), 32u);

    // Forgetting leaves nothing in either place that could be taken along.
    fs::copy_file(secret, earlier);
    // With a copy in each place, both have to go. One left beside the database would be taken
    // along by the next call, and `fresh` would open again.
    ASSERT_TRUE(call("plugin:vault|forget", Json::object()).ok);
    EXPECT_FALSE(fs::exists(secret));
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_EQ(call("plugin:vault|unprotect", { { "data", fresh } }).value, protection_errors::no_key_stored());
}

} // namespace
} // namespace varnholt
