#pragma once

#include "cache/bridge/Connection.h"
#include "cache/bridge/DiskBudget.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace varnholt {

struct PoolSettings {
    std::size_t max_connections = 10;
    // No connection is kept open for its own sake: idle ones all close in time.
    std::chrono::milliseconds acquire_timeout { std::chrono::seconds(30) };
    std::chrono::milliseconds idle_timeout { std::chrono::seconds(600) };
    std::chrono::milliseconds max_lifetime { std::chrono::seconds(1800) };
    std::chrono::milliseconds statement_timeout { Connection::kStatementTimeout };
    // All the database keeps on disk: its file, log and temporary files.
    std::int64_t max_database_bytes = sql_limits::kMaxDatabaseBytes;
    // All the folder of the databases keeps on disk (SqlDatabases).
    std::int64_t max_folder_bytes = sql_limits::kMaxFolderBytes;
};

// The connections of one database file. Connections open when callers need
// them, up to the maximum; callers beyond it wait in arrival order. A
// connection taken from the idle set is pinged first and replaced when it
// is dead, has been idle too long or has reached its lifetime.
class ConnectionPool {
public:
    // A connection lent to one caller; given back when destroyed.
    class Lease {
    public:
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        ~Lease();

        Connection& operator*() const { return *m_connection; }
        Connection* operator->() const { return m_connection.get(); }

    private:
        friend class ConnectionPool;
        Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection);

        ConnectionPool* m_pool;
        std::unique_ptr<Connection> m_connection;
    };

    // Every file the pool's connections write also counts against `folder`,
    // when given, which may be shared with other pools.
    explicit ConnectionPool(
        std::filesystem::path file, PoolSettings settings = {}, std::shared_ptr<DiskBudget> folder = nullptr);
    // Closes the pool, waiting for leased connections.
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Throws SqlFailure when the pool is or becomes closed, when no
    // connection frees up within the acquire timeout, or when opening fails.
    Lease acquire();
    // Refuses further callers (waiting ones too), waits until every leased
    // connection is given back and closes all of them. Idempotent.
    void close();
    // Refuses further callers and stops the statements running on leased
    // connections, without waiting for them.
    void interrupt();
    // Closes idle connections that have been idle too long or reached their
    // lifetime. Answers when the first of the idle ones left comes due, or
    // nothing when none is idle.
    std::optional<Connection::Clock::time_point> reap();

    bool closed() const;
    // Connections open, leased or idle (or being opened).
    std::size_t open_connections() const;
    // Callers waiting for a connection.
    std::size_t waiting() const;

private:
    using Clock = Connection::Clock;
    struct Idle {
        std::unique_ptr<Connection> connection;
        Clock::time_point since;
    };

    void give_back(std::unique_ptr<Connection> connection);
    bool expired(const Connection& connection, Clock::time_point now) const;
    void leave_queue(std::uint64_t ticket);

    const std::filesystem::path m_file;
    const PoolSettings m_settings;
    // Before the connections: they count their files here until they close.
    std::shared_ptr<DiskBudget> m_folder;
    DiskBudget m_disk;

    // Guards every field below it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // Every field below is guarded by m_mutex.
    std::deque<Idle> m_idle; // most recently given back last
    std::vector<Connection*> m_leased;
    std::size_t m_open = 0;
    std::deque<std::uint64_t> m_queue; // tickets of waiting callers
    std::uint64_t m_next_ticket = 0;
    bool m_closed = false;
    bool m_interrupted = false;
};

} // namespace varnholt
