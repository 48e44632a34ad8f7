// The request algorithm against the real generated content table.
#include "host/content/ContentRequest.h"

#include "host/content/ContentOrigin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace varnholt {
namespace {

// Runs requests against the linked table. The helpers take asset names and expected bytes from the
// table itself, so a rebuild that changes an asset's hash needs no edit here.
class ContentRequestTest : public testing::Test {
protected:
    ContentTable table { embedded_content_entries() };

    // The hashed name the build gave the script or the stylesheet.
    std::string asset_key(std::string_view extension) const
    {
        // The part between prefix and extension is not checked, and the first match wins; the test
        // of the exact key list would show a second one.
        for (const auto& entry : table.entries()) {
            if (entry.key.starts_with("/assets/index-") && entry.key.ends_with(extension))
                return std::string(entry.key);
        }
        // ADD_FAILURE is used because a function that returns a value cannot use the fatal macros;
        // the test goes on with an empty name and is still marked failed.
        ADD_FAILURE() << "no asset ending in " << extension;
        return {};
    }

    // Reads by exact key through find, past normalising and fallbacks, so an expected body does
    // not depend on the path steps under test.
    std::vector<std::uint8_t> plain(std::string_view key) const
    {
        const auto* entry = table.find(key);
        EXPECT_NE(entry, nullptr) << key;
        // A missing key is already reported above; empty bytes avoid following the null pointer.
        return entry ? decompress_entry(*entry) : std::vector<std::uint8_t> {};
    }

    std::string url(std::string_view path) const { return std::string(kContentOrigin) + std::string(path); }
};

TEST_F(ContentRequestTest, TableHoldsExactlyTheFiveFilesAndThePageNamesItsAssets)
{
    const auto script = asset_key(".js");
    const auto style = asset_key(".css");
    std::vector<std::string> keys;
    for (const auto& entry : table.entries())
        keys.emplace_back(entry.key);
    std::vector<std::string> expected { "/VH_Logo.png", "/VH_Mark.png", script, style, "/index.html" };
    // Both lists are sorted because table order does not matter here and the hashed names are not
    // known in advance. Comparing whole vectors also catches extra or doubled entries.
    std::sort(keys.begin(), keys.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);

    const auto page = plain("/index.html");
    const std::string text(page.begin(), page.end());
    // The page must name the assets by their current keys: a stale name would be answered with the
    // entry page, as HTML, and not with an error.
    EXPECT_NE(text.find("src=\"" + script + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("href=\"" + style + "\""), std::string::npos) << text;
}

TEST_F(ContentRequestTest, ResolvesAddressesToFilesAndTypes)
{
    const auto script = asset_key(".js");
    const auto style = asset_key(".css");
    struct Case {
        std::string address;
        std::string served_key;
        std::string type;
    };
    // Two cases worth tracing: "/index" misses as it stands and hits as "/index.html" on the
    // second try. In the backslash case substr(8) drops "/assets/", so only the separator differs
    // from the real key.
    const std::vector<Case> cases {
        { url(""), "/index.html", "text/html" },
        { url("/"), "/index.html", "text/html" },
        { url("/index.html"), "/index.html", "text/html" },
        { url(script), script, "text/javascript" },
        { url(style), style, "text/css" },
        { url("/VH_Mark.png"), "/VH_Mark.png", "image/png" },
        { url("/VH_Logo.png"), "/VH_Logo.png", "image/png" },
        // The ".html" step.
        { url("/index"), "/index.html", "text/html" },
        // Names of no file get the entry page, typed by its bytes.
        { url("/dashboard"), "/index.html", "text/html" },
        { url("/assets/missing.js"), "/index.html", "text/html" },
        { url("/VH_Mark.png/extra"), "/index.html", "text/html" },
        // Query and fragment are cut, even when they hold "/" or "%".
        { url(script + "?v=2#top"), script, "text/javascript" },
        { url("/VH_Mark.png#a/b?c"), "/VH_Mark.png", "image/png" },
        { url("/?x=/VH_Mark.png"), "/index.html", "text/html" },
        // Percent-decoding before lookup; the key is case-sensitive.
        { url("/VH%5FMark.png"), "/VH_Mark.png", "image/png" },
        { url("/%56H_Mark%2Epng"), "/VH_Mark.png", "image/png" },
        { url("/vh_mark.png"), "/index.html", "text/html" },
        { url("/VH_MARK.PNG"), "/index.html", "text/html" },
        // One trailing slash is dropped.
        { url("/index.html/"), "/index.html", "text/html" },
        { url("/VH_Mark.png/"), "/VH_Mark.png", "image/png" },
        // Separators: runs count as one, "." segments vanish, "\" separates.
        { url("//VH_Mark.png"), "/VH_Mark.png", "image/png" },
        { url("/./VH_Mark.png"), "/VH_Mark.png", "image/png" },
        { url("/assets\\" + script.substr(8)), script, "text/javascript" },
        // Invalid UTF-8 becomes U+FFFD and names no file.
        { url("/VH_Mark.png%FF"), "/index.html", "text/html" },
        { url("/%C3%28"), "/index.html", "text/html" },
        { url("/%F0%9F%98"), "/index.html", "text/html" },
        // Hostile paths never leave the table.
        { url("/../../etc/passwd"), "/index.html", "text/html" },
        { url("/%2e%2e/%2e%2e/etc/passwd"), "/index.html", "text/html" },
        { url("/..%2F..%2Fetc%2Fpasswd"), "/index.html", "text/html" },
        { url("/..\\..\\etc\\passwd"), "/index.html", "text/html" },
        { url("/%2Fetc%2Fpasswd"), "/index.html", "text/html" },
        { url("/VH_Mark.png%00.html"), "/index.html", "text/html" },
        { url("/assets/../VH_Mark.png"), "/index.html", "text/html" },
        // A bare path (no scheme) is read the same way.
        { "/VH_Mark.png", "/VH_Mark.png", "image/png" },
    };
    for (const auto& c : cases) {
        // Adds the address to each failure in this pass, as the checks below do not print it.
        SCOPED_TRACE(c.address);
        const auto response = answer_content_request(table, c.address);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content_type, c.type);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the bytes of both files.
        EXPECT_TRUE(response.body == plain(c.served_key)) << "not the body of " << c.served_key;
        const std::vector<std::pair<std::string, std::string>> headers {
            { "Content-Type", c.type },
            { "Access-Control-Allow-Origin", "varnholt://localhost" },
            { "Cross-Origin-Opener-Policy", "same-origin" },
        };
        // Order counts as well as content, since this compares vectors of pairs.
        EXPECT_EQ(response.headers, headers);
    }
}

TEST_F(ContentRequestTest, ImagesAreServedWhole)
{
    for (const auto* key : { "/VH_Mark.png", "/VH_Logo.png" }) {
        const auto response = answer_content_request(table, url(key));
        EXPECT_EQ(response.body.size(), table.find(key)->plain_size) << key;
        // Fatal on purpose: with too few bytes the read of body[1] below could run past the end.
        // Byte 0 of the PNG signature is 0x89, so "P" is the second byte.
        ASSERT_GE(response.body.size(), 8u);
        EXPECT_EQ(response.body[1], 'P');
    }
}

TEST(ContentTypeTest, LeadingBytesWinOverTheExtension)
{
    // The returned vector is a temporary that lives until the end of the full expression, long
    // enough for the span that content_type_for takes.
    const auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    struct Case {
        std::string path;
        std::string body;
        std::string type;
    };
    // "<htmlx>" fails on the byte after the tag and "<html" has none, so both fall to the
    // extension. "a.JS" shows that extensions are matched in exact case, and the indented doctype
    // that three white-space bytes are skipped before the tag.
    const std::vector<Case> cases {
        { "a.js", "\x89PNG\r\n\x1a\n....", "image/png" },
        { "a.js", "<!DOCTYPE html>", "text/html" },
        { "a.css", "  \n<!doctype HTML>", "text/html" },
        { "a.js", "<html lang=\"en\">", "text/html" },
        { "a", "<HEAD>", "text/html" },
        { "a.js", "<htmlx>", "text/javascript" },
        { "a.js", "<html", "text/javascript" },
        { "a.js", "const a = 1 < 2;", "text/javascript" },
        { "a.css", "body { color: red }", "text/css" },
        { "a.html", "plain words", "text/html" },
        { "a.JS", "x", "application/octet-stream" },
        { "a.b/c", "x", "application/octet-stream" },
        { "noextension", "", "application/octet-stream" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(content_type_for(c.path, bytes(c.body)), c.type) << c.path << " / " << c.body;
}

} // namespace
} // namespace varnholt
