/*
 * Runs GlobPattern over a table of pattern and text pairs and compares each verdict with the
 * expected one. The rows pin down that a pattern must cover the whole text, that case counts, and
 * how stars, question marks and bracket sets behave at their edges.
 */
#include "host/dispatch/GlobPattern.h"

#include <gtest/gtest.h>

namespace varnholt {
namespace {

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

TEST(GlobPattern, MatchesWholeTextCaseSensitively)
{
    // In "a*bc" against "abcbc" a star that settles for the empty string leaves the last "bc"
    // over; it has to grow to "bc" to match.
    const GlobCase cases[] = {
        { "https://*", "https://", true },
        { "https://*", "https://a/b/c?d#e", true },
        { "https://*", "HTTPS://a", false },
        { "https://*", " https://a", false },
        { "main", "main", true },
        { "main", "main2", false },
        { "main", "Main", false },
        { "a*b*c", "axxbyyc", true },
        { "a*b*c", "axxbyyca", false },
        { "a*bc", "abcbc", true },
        { "**", "", true },
        { "?", "", false },
        { "?", "é", true }, // one character, two bytes
        { "t?l:*", "tel:1", true },
        { "[abc]x", "bx", true },
        { "[abc]x", "dx", false },
        { "[a-c]", "b", true },
        { "[!a-c]", "b", false },
        { "[^a-c]", "d", true },
        { "[]]", "]", true },
        { "[a-]", "-", true },
        { "[ab", "[ab", true }, // unclosed: literal
        { "x[*]", "x*", true },
        { "x[*]", "xy", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(GlobPattern(c.pattern).matches(c.text), c.matches) << c.pattern << " vs " << c.text;
}

} // namespace
} // namespace varnholt
