/*
 * Checks good, cut-short and non-hex escapes, including that a broken one does not stop later
 * ones.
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
    EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
    // A plain "\0" literal would compare as an empty string, so the length is given.
    EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

} // namespace
} // namespace varnholt
