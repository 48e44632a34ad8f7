/*
 * Checks the start-up thread from inside the work it runs: its identity, its stack size and the
 * way back for an exception.
 */
#include "host/app/StartupThread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace varnholt {
namespace {

TEST(StartupThreadTest, RunsOnItsOwnThreadWithAnEightMebibyteStack)
{
    const pthread_t caller = pthread_self();
    bool other_thread = false;
    std::size_t stack = 0;
    run_on_startup_thread([&] {
        other_thread = !pthread_equal(pthread_self(), caller);
        pthread_attr_t attributes;
        // A failed ASSERT leaves only the lambda; the stack size then stays 0 and the check after
        // the run fails too.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    });
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, kStartupStackSize);
}

TEST(StartupThreadTest, HandsTheWorksFailureBackToTheCaller)
{
    EXPECT_THROW(run_on_startup_thread([] { throw std::runtime_error("no table"); }), std::runtime_error);
}

} // namespace
} // namespace varnholt
