#include "cache/bridge/Utf8.h"

#include <gtest/gtest.h>

namespace varnholt {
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
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
    EXPECT_EQ(to_valid_utf8("a\xFF"
                            "b\xE2\x82"),
        "a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

} // namespace
} // namespace varnholt
