/*
 * Pins two decoding steps separately: percent escapes to bytes, then invalid UTF-8 to replacement
 * characters.
 */
#include "host/content/PathDecoding.h"

#include <gtest/gtest.h>

namespace varnholt {
namespace {

TEST(PathDecodingTest, PercentDecodingLeavesBrokenEscapesAlone)
{
    EXPECT_EQ(percent_decode("a%20b%2fc%2F"), "a b/c/");
    EXPECT_EQ(percent_decode("%"), "%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    // A bad escape does not stop decoding: the valid one after it still becomes "A".
    EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
    // Built with a length, since a plain literal would end at the null byte.
    EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

TEST(PathDecodingTest, EachMaximalBadSubsequenceBecomesOneReplacement)
{
    // U+FFFD in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    // F0 9F 98 is a valid start cut short, hence one replacement. E0 cannot be followed by 80, so
    // E0, 80 and AF are replaced one by one.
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
        EXPECT_EQ(replace_invalid_utf8(c.in), c.out) << testing::PrintToString(c.in);
}

} // namespace
} // namespace varnholt
