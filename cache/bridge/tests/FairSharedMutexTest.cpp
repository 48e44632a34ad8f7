/*
 * Checks with real threads that shared holders overlap, that waiters get the lock in arrival
 * order, and that an exclusive holder is alone. The order test reads waiting() to know that one
 * thread has queued before it starts the next.
 */
#include "cache/bridge/FairSharedMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace varnholt {
namespace {

// Has no time limit: if fewer than `count` threads ever queue, the test hangs here.
void wait_until_waiting(const FairSharedMutex& lock, std::uint64_t count)
{
    while (lock.waiting() < count)
        std::this_thread::yield();
}

TEST(FairSharedMutex, ReadersShareTheLock)
{
    FairSharedMutex lock;
    std::shared_lock first(lock);
    std::thread second([&] { std::shared_lock again(lock); });
    second.join(); // would hang if readers excluded each other
}

TEST(FairSharedMutex, WaitingWriterIsNotOvertakenByLaterReaders)
{
    FairSharedMutex lock;
    std::mutex order_mutex;
    std::vector<std::string> order;
    auto record = [&](std::string who) {
        std::lock_guard guard(order_mutex);
        order.push_back(std::move(who));
    };

    // Held shared so that the writer must queue; the late reader could join this hold, and has to
    // wait only because the writer came first.
    lock.lock_shared();
    std::thread writer([&] {
        std::lock_guard exclusive(lock);
        record("writer");
    });
    wait_until_waiting(lock, 1);
    std::thread late_reader([&] {
        std::shared_lock shared(lock);
        record("late reader");
    });
    wait_until_waiting(lock, 2);
    std::thread second_writer([&] {
        std::lock_guard exclusive(lock);
        record("second writer");
    });
    wait_until_waiting(lock, 3);
    EXPECT_TRUE(order.empty());

    lock.unlock_shared();
    writer.join();
    late_reader.join();
    second_writer.join();
    EXPECT_EQ(order, (std::vector<std::string> { "writer", "late reader", "second writer" }));
}

TEST(FairSharedMutex, WriterExcludesEveryone)
{
    FairSharedMutex lock;
    int counter = 0; // plain: a second writer inside would lose increments
    std::atomic<bool> writer_inside = false;
    std::atomic<int> readers_beside_writer = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 2000; ++n) {
                std::lock_guard exclusive(lock);
                writer_inside = true;
                ++counter;
                writer_inside = false;
            }
        });
        threads.emplace_back([&] {
            for (int n = 0; n < 2000; ++n) {
                std::shared_lock shared(lock);
                // A writer clears the flag before its guard releases the lock, so a reader that
                // sees it set is inside together with a writer.
                if (writer_inside)
                    ++readers_beside_writer;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Three writers of 2000 rounds each.
    EXPECT_EQ(counter, 6000);
    EXPECT_EQ(readers_beside_writer, 0);
}

} // namespace
} // namespace varnholt
