#include "host/text/Utf8.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnholt::utf8 {
namespace {

TEST(Utf8, ValidatesStrictly)
{
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        { "", true }, { "plain", true }, { std::string("nul\0inside", 10), true },
        { "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true }, // é € 😀
        { "\xF4\x8F\xBF\xBF", true }, // U+10FFFF
        { "\xFF", false }, { "\xC0\xAF", false }, // overlong '/'
        { "\xE0\x80\xAF", false }, // overlong '/'
        { "\xED\xA0\x80", false }, // surrogate
        { "\xF4\x90\x80\x80", false }, // above U+10FFFF
        { "\xE2\x82", false }, // truncated
        { "\x80", false }, // stray continuation
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_valid(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Utf8, EachInvalidByteBecomesOneReplacement)
{
    EXPECT_EQ(replace_invalid_per_byte("a\xFF"
                                       "b\xE2\x82"),
        "a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, EachMaximalBadSubsequenceBecomesOneReplacement)
{
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases {
        { "plain/ascii", "plain/ascii" },
        { "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" },
        { "a\xFF"
          "b",
            "a" + r + "b" },
        { "\xC3(", r + "(" }, // lead without its continuation
        { "\xF0\x9F\x98", r }, // truncated at the end: one replacement
        { "\xF0\x9F\x98"
          "A",
            r + "A" },
        { "\xC0\xAF", r + r }, // overlong form
        { "\xE0\x80\xAF", r + r + r }, // overlong, second byte out of range
        { "\xED\xA0\x80", r + r + r }, // surrogate
        { "\xF4\x90\x80\x80", r + r + r + r }, // past U+10FFFF
        { "\x80\x80", r + r }, // stray continuations
    };
    for (const auto& c : cases)
        EXPECT_EQ(replace_invalid_per_subsequence(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf8, LenientDecodingKeepsEveryByteMatchable)
{
    struct Case {
        std::string in;
        std::u32string out;
    };
    const std::vector<Case> cases {
        { "a\xC3\xA9\xF0\x9F\x98\x80", U"a\u00E9\U0001F600" },
        { "\xC0\xAF", U"/" }, // overlong form: decoded by its bits
        { "\xED\xA0\x80", { 0xD800 } }, // surrogate: decoded by its bits
        { "\xFF"
          "a",
            { 0xFF, U'a' } }, // no lead: the byte itself
        { "\xE2\x82", { 0xE2, 0x82 } }, // truncated: each byte itself
        { "\xC3"
          "a",
            { 0xC3, U'a' } }, // lead without its continuation
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_leniently(c.in), c.out) << testing::PrintToString(c.in);
}

} // namespace
} // namespace varnholt::utf8
