/*
 * Checks that failed starts give back their pipe descriptors and that a real program can still be
 * started, read and waited for afterwards.
 */
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <stdexcept>

namespace {

std::ptrdiff_t open_descriptors()
{
    // The listing's own descriptor is counted too, in both calls alike, so it cancels out when the
    // counts are compared.
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

} // namespace

TEST(ChildProcess, AStartThatFailsLeavesNoDescriptorOpen)
{
    const auto before = open_descriptors();
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(varnholt::testing::ChildProcess("/nonexistent/varnholt-program", {}), std::runtime_error);
    EXPECT_EQ(open_descriptors(), before);

    varnholt::testing::ChildProcess echo("/bin/echo", { "started" });
    EXPECT_EQ(echo.read_line(std::chrono::seconds(10)), "started");
    EXPECT_EQ(echo.wait(std::chrono::seconds(10)), 0);
}
