/*
 * Runs LoopHold on the main loop's own thread and counts how often it lets a call wait. The hold's
 * budget is used up by waits in a row and comes back once the loop turns, so the tests turn it by
 * hand.
 */
#include "host/platform/linux/channel/LoopHold.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace varnholt::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

void turn_the_loop()
{
    while (g_main_context_iteration(nullptr, FALSE)) { }
}

TEST(LoopHoldTest, CallsHoldTheLoopForAboutAFrameInARowAndNeverOneInsideAnother)
{
    LoopHold hold;
    int waits = 0;
    int nested = 0;
    const auto started = std::chrono::steady_clock::now();
    // The loop does not turn: calls wait, each for 1 ms, until about a frame
    // has gone, and then no longer.
    while (std::chrono::steady_clock::now() - started < 100ms) {
        hold.wait_if_allowed([&](microseconds limit, microseconds) {
            ++waits;
            EXPECT_EQ(limit, LoopHold::kAnswerWait);
            hold.wait_if_allowed([&](microseconds, microseconds) { ++nested; });
            std::this_thread::sleep_for(1ms);
        });
    }
    EXPECT_GE(waits, 1);
    // Each wait sleeps at least 1 ms; the extra one may begin just before the limit is reached and
    // run past it.
    EXPECT_LE(waits, LoopHold::kHeldAtMost / 1ms + 1);
    EXPECT_EQ(nested, 0);

    // One turn of the loop, and calls wait again.
    turn_the_loop();
    int after = 0;
    hold.wait_if_allowed([&](microseconds, microseconds) { ++after; });
    EXPECT_EQ(after, 1);
    turn_the_loop();
}

TEST(LoopHoldTest, LooksForAnswersOnlyWithAnotherCpuForTheHost)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    for (const bool single : { true, false }) {
        // Pid 0 is the calling thread. The full mask comes second, so the thread gets its CPUs
        // back even where the rest of that pass is skipped.
        ASSERT_EQ(sched_setaffinity(0, sizeof one, single ? &one : &all), 0);
        if (!single && CPU_COUNT(&all) < 2)
            continue;
        LoopHold hold;
        microseconds look { -1 };
        hold.wait_if_allowed([&](microseconds, microseconds given) { look = given; });
        EXPECT_EQ(look, single ? microseconds::zero() : LoopHold::kLook) << single;
        turn_the_loop();
    }
}

} // namespace
} // namespace varnholt::platform
