#include "host/dispatch/WorkerPool.h"
#include "tests/support/PollUntil.h"
#include "tests/support/ThreadWakeups.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace varnholt;
using varnholt::testing::other_threads_wakeups;
using varnholt::testing::poll_until;
using namespace std::chrono_literals;

TEST(WorkerPool, ThreadsBeyondTheKeptOnesLeaveAndTheKeptOnesSleepUntilThereIsWork)
{
    WorkerPool pool({ .kept = 2, .most = 8, .idle_exit = 5ms });
    // Four tasks that wait for each other need four threads at once.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started = 0;
    for (int i = 0; i < 4; ++i)
        pool.submit([&started, released] {
            ++started;
            released.wait();
        });
    ASSERT_TRUE(poll_until([&] { return started == 4; }));
    EXPECT_EQ(pool.threads(), 4u);
    release.set_value();
    EXPECT_TRUE(poll_until([&] { return pool.threads() == 2; }));

    // An idle program wakes nobody: the kept threads wait without a timeout
    // (a timed wait here would wake each of them every 5 ms).
    std::this_thread::sleep_for(50ms);
    const long before = other_threads_wakeups();
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(other_threads_wakeups() - before, 2);

    std::promise<void> ran;
    pool.submit([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}
