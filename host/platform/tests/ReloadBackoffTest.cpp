#include "host/platform/ReloadBackoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnholt::platform {
namespace {

using namespace std::chrono_literals;

// Deaths at the given seconds after a start; each expects its pause.
struct Death {
    int at;
    int pause;
};

TEST(ReloadBackoff, DoublesWhileThePageKeepsDyingAndStartsOverOnceItLives)
{
    const std::vector<Death> deaths = {
        { 100, 0 }, // the first death: at once
        { 101, 1 },
        { 103, 2 },
        { 106, 4 },
        { 111, 8 },
        { 120, 16 },
        { 137, 32 },
        { 170, 60 },
        // A minute of pause: dying right after that reload is still dying
        // again, and the pause stays at its ceiling.
        { 231, 60 },
        // A minute alive after the last reload (at 291): a fresh start.
        { 352, 0 },
        { 353, 1 },
    };
    ReloadBackoff backoff;
    const auto start = ReloadBackoff::Clock::time_point {} + 1000h;
    for (const Death& death : deaths)
        EXPECT_EQ(backoff.pause_after_death(start + std::chrono::seconds(death.at)).count(), death.pause)
            << "death at " << death.at;
}

} // namespace
} // namespace varnholt::platform
