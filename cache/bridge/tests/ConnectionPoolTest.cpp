/*
 * Exercises the connection pool against a real database file in a temporary folder. The fixture
 * creates the file before each test, since the pool refuses to. Tests take and drop leases, then
 * read open_connections() and waiting() to see what the pool did; those with threads use waiting()
 * to know that a caller has queued before they go on.
 */
#include "cache/bridge/ConnectionPool.h"

#include "cache/bridge/SqlErrors.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace varnholt::testing {
namespace {

using namespace std::chrono_literals;

class ConnectionPoolTest : public ::testing::Test {
protected:
    void SetUp() override { Connection::create_file(file); }

    // The lease is a temporary that ends with its statement, so a successful acquire gives the
    // connection straight back.
    static std::string failure_of(ConnectionPool& pool)
    {
        try {
            pool.acquire();
        } catch (const SqlFailure& error) {
            return error.what();
        }
        return "acquired";
    }

    // Has no time limit: if fewer than `count` callers ever queue, the test hangs here.
    static void wait_for_waiters(const ConnectionPool& pool, std::size_t count)
    {
        while (pool.waiting() < count)
            std::this_thread::yield();
    }

    TempDir temp { "varnholt-sql" };
    // Must stay below `temp`, whose path its initializer reads.
    std::filesystem::path file = temp.path() / "pool.db";
};

TEST_F(ConnectionPoolTest, OpensLazilyAndReusesIdleConnections)
{
    ConnectionPool pool(file);
    EXPECT_EQ(pool.open_connections(), 0u);
    sqlite3* first = nullptr;
    {
        auto lease = pool.acquire();
        first = lease->handle();
        auto second = pool.acquire();
        // The first lease is still held, so the pool has to open another connection.
        EXPECT_NE(second->handle(), first);
        EXPECT_EQ(pool.open_connections(), 2u);
    }
    // Both leases ended with the block, yet their connections stay open for reuse.
    EXPECT_EQ(pool.open_connections(), 2u);
    EXPECT_NE(pool.acquire()->handle(), nullptr);
    EXPECT_EQ(pool.open_connections(), 2u);
}

// A flush to disk at every commit made each cache write wait milliseconds
// for the disk; with the write-ahead log only checkpoints need one.
TEST_F(ConnectionPoolTest, CommitsWithoutAFlushEach)
{
    ConnectionPool pool(file);
    auto lease = pool.acquire();
    // The page may not read this pragma; the test may.
    sqlite3_set_authorizer(lease->handle(), nullptr, nullptr);
    sqlite3_stmt* raw = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(lease->handle(), "PRAGMA synchronous", -1, &raw, nullptr), SQLITE_OK);
    // Declared after the lease, so the statement is destroyed before the connection goes back.
    StatementPtr statement(raw);
    ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement.get(), 0), 1) << "1 is NORMAL";
}

TEST_F(ConnectionPoolTest, NeverCreatesTheFile)
{
    ConnectionPool pool(temp.path() / "missing.db");
    EXPECT_EQ(failure_of(pool), "error returned from database: (code: 14) unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "missing.db"));
    // A failed open must not count as an open connection.
    EXPECT_EQ(pool.open_connections(), 0u);
}

TEST_F(ConnectionPoolTest, TimesOutWhenAllConnectionsStayLeased)
{
    ConnectionPool pool(file, { .max_connections = 2, .acquire_timeout = 50ms });
    auto first = pool.acquire();
    auto second = pool.acquire();
    EXPECT_EQ(failure_of(pool), "pool timed out while waiting for an open connection");
    // A caller that timed out must also have left the queue.
    EXPECT_EQ(pool.waiting(), 0u);
}

TEST_F(ConnectionPoolTest, ServesWaitersInArrivalOrder)
{
    ConnectionPool pool(file, { .max_connections = 1 });
    std::mutex order_mutex;
    std::vector<int> order;
    // The optional lets the test give the lease back at a chosen moment.
    std::optional<ConnectionPool::Lease> held(pool.acquire());

    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            auto lease = pool.acquire();
            // The guard is released before the lease, so each number is recorded while the only
            // connection is still held, and the list shows the order of service.
            std::lock_guard guard(order_mutex);
            order.push_back(i);
        });
        // Thread i + 1 starts only once thread i is queued, which fixes the arrival order as 0, 1,
        // 2, 3.
        wait_for_waiters(pool, static_cast<std::size_t>(i) + 1);
    }
    held.reset();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2, 3 }));
}

TEST_F(ConnectionPoolTest, CloseRefusesWaitersAndWaitsForLeases)
{
    ConnectionPool pool(file, { .max_connections = 1 });
    std::optional<ConnectionPool::Lease> held(pool.acquire());
    auto waiter = std::async(std::launch::async, [&] { return failure_of(pool); });
    wait_for_waiters(pool, 1);

    // Runs on its own thread because close() blocks until the held lease is returned.
    auto closing = std::async(std::launch::async, [&] { pool.close(); });
    // Once the waiter is refused, the pool is known to be closed, so the next acquire cannot end
    // up queueing instead.
    EXPECT_EQ(waiter.get(), "attempted to acquire a connection on a closed pool");
    EXPECT_EQ(failure_of(pool), "attempted to acquire a connection on a closed pool");
    EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);
    // Still usable by its holder until given back.
    EXPECT_TRUE(held.value()->ping());

    held.reset();
    closing.get();
    EXPECT_EQ(pool.open_connections(), 0u);
}

TEST_F(ConnectionPoolTest, ClosesIdleAndAgedConnections)
{
    {
        // With a limit of zero, a connection is due for closing as soon as it is idle, so the test
        // needs no sleep.
        ConnectionPool pool(file, { .idle_timeout = 0ms });
        pool.acquire();
        EXPECT_EQ(pool.open_connections(), 1u);
        pool.reap();
        EXPECT_EQ(pool.open_connections(), 0u);
    }
    {
        ConnectionPool pool(file, { .idle_timeout = 1h });
        pool.acquire();
        pool.reap();
        EXPECT_EQ(pool.open_connections(), 1u);
    }
    {
        // Aged connections are retired when given back instead of kept.
        ConnectionPool pool(file, { .max_lifetime = 0ms });
        pool.acquire();
        EXPECT_EQ(pool.open_connections(), 0u);
    }
}

TEST_F(ConnectionPoolTest, ReplacesAnExpiredIdleConnectionOnAcquire)
{
    // A limit set on a connection lives only as long as the connection.
    constexpr int kMarker = 7;
    auto mark = [](const ConnectionPool::Lease& lease) {
        sqlite3_limit(lease->handle(), SQLITE_LIMIT_VARIABLE_NUMBER, kMarker);
    };
    // Passing -1 reads the limit without changing it.
    auto has_marker = [](const ConnectionPool::Lease& lease) {
        return sqlite3_limit(lease->handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1) == kMarker;
    };
    {
        ConnectionPool pool(file, { .idle_timeout = 1h });
        // The temporary lease ends with this statement, so the marked connection is idle again
        // before the next acquire.
        mark(pool.acquire());
        EXPECT_TRUE(has_marker(pool.acquire()));
    }
    {
        ConnectionPool pool(file, { .idle_timeout = 0ms });
        mark(pool.acquire());
        EXPECT_FALSE(has_marker(pool.acquire()));
        // The count of one shows that the expired connection was closed, not merely passed over.
        EXPECT_EQ(pool.open_connections(), 1u);
    }
}

} // namespace
} // namespace varnholt::testing
