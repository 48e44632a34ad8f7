/*
 * Lends database connections to callers in order of arrival, up to a set number at once. A caller
 * queues with a ticket until it is first and a slot is free, then gets an idle connection or opens
 * one, and its lease hands the connection back when destroyed. One mutex guards the slot count,
 * the queue and the lists of idle and leased connections, while opening, checking and closing a
 * connection happen outside it.
 */
#include "cache/bridge/ConnectionPool.h"

#include "cache/bridge/SqlErrors.h"

#include <algorithm>
#include <vector>

namespace varnholt {

ConnectionPool::Lease::Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection)
    : m_pool(&pool)
    , m_connection(std::move(connection))
{
}

ConnectionPool::Lease::~Lease()
{
    if (m_connection)
        m_pool->give_back(std::move(m_connection));
}

ConnectionPool::ConnectionPool(std::filesystem::path file, PoolSettings settings, std::shared_ptr<DiskBudget> folder)
    : m_file(std::move(file))
    , m_settings(settings)
    , m_folder(std::move(folder))
    , m_disk(sql_limits::log_and_temp_bytes(settings.max_database_bytes), DiskBudget::Counts::side_files,
          m_folder ? m_folder->name() : nullptr)
{
}

ConnectionPool::~ConnectionPool()
{
    close();
}

bool ConnectionPool::expired(const Connection& connection, Clock::time_point now) const
{
    return now - connection.opened_at() >= m_settings.max_lifetime;
}

// Needs the mutex held and the ticket still queued. A caller that times out may leave from the
// middle of the line.
void ConnectionPool::leave_queue(std::uint64_t ticket)
{
    m_queue.erase(std::find(m_queue.begin(), m_queue.end(), ticket));
    // The caller behind may now be first in line.
    m_changed.notify_all();
}

ConnectionPool::Lease ConnectionPool::acquire()
{
    std::unique_lock lock(m_mutex);
    if (m_closed)
        throw SqlFailure(sql_errors::pool_closed());

    const std::uint64_t ticket = m_next_ticket++;
    m_queue.push_back(ticket);
    // With two slots both leased and tickets 7 and 8 waiting, one return wakes both callers, but
    // only 7 is at the front; 8 sleeps on until 7 has left and another slot is free.
    const auto my_turn = [&] {
        return m_closed || (m_queue.front() == ticket && (!m_idle.empty() || m_open < m_settings.max_connections));
    };
    // The clock is read only by a caller that has to wait.
    const bool served = my_turn() || m_changed.wait_until(lock, Clock::now() + m_settings.acquire_timeout, my_turn);
    leave_queue(ticket);
    if (m_closed)
        throw SqlFailure(sql_errors::pool_closed());
    if (!served)
        throw SqlFailure(sql_errors::pool_timed_out());

    // Either way the caller now owns one of the pool's slots.
    std::unique_ptr<Connection> connection;
    Clock::time_point idle_since;
    if (!m_idle.empty()) {
        connection = std::move(m_idle.back().connection);
        idle_since = m_idle.back().since;
        m_idle.pop_back();
    } else {
        // Counted before the lock is released, so callers arriving during the open cannot exceed
        // the maximum.
        ++m_open;
    }
    lock.unlock();

    try {
        if (connection) {
            const auto now = Clock::now();
            // Dropping a stale connection keeps its slot, so m_open stays as it is and the
            // replacement opened below takes its place.
            if (expired(*connection, now) || now - idle_since >= m_settings.idle_timeout || !connection->ping())
                connection.reset();
        }
        if (!connection)
            connection
                = Connection::open(m_file, m_settings.statement_timeout, m_settings.max_database_bytes, m_disk.name());
    } catch (...) {
        {
            std::lock_guard relock(m_mutex);
            --m_open;
        }
        m_changed.notify_all();
        throw;
    }
    std::lock_guard relock(m_mutex);
    // Interrupted while it was being opened: the pool is closing.
    if (m_interrupted)
        connection->interrupt();
    m_leased.push_back(connection.get());
    return Lease(*this, std::move(connection));
}

void ConnectionPool::give_back(std::unique_ptr<Connection> connection)
{
    connection->end_open_transaction();
    // Destroyed after the lock is released: closing may write back the log.
    std::unique_ptr<Connection> retired;
    {
        std::lock_guard lock(m_mutex);
        // Off the list under the lock before it can be destroyed, so interrupt() never follows a
        // dangling pointer.
        std::erase(m_leased, connection.get());
        const auto now = Clock::now();
        if (m_closed || expired(*connection, now)) {
            retired = std::move(connection);
            --m_open;
        } else {
            m_idle.push_back({ std::move(connection), now });
        }
    }
    m_changed.notify_all();
}

// Waits without a time limit until every open slot is idle, so a thread that holds a lease must
// not call it. A repeated call finds no slots left and returns at once.
void ConnectionPool::close()
{
    std::deque<Idle> closing;
    {
        std::unique_lock lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open == m_idle.size(); });
        closing.swap(m_idle);
        m_open = 0;
    }
    m_changed.notify_all();
}

void ConnectionPool::interrupt()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_interrupted = true;
        for (Connection* connection : m_leased)
            connection->interrupt();
    }
    m_changed.notify_all();
}

std::optional<ConnectionPool::Clock::time_point> ConnectionPool::reap()
{
    std::vector<std::unique_ptr<Connection>> closing;
    std::optional<Clock::time_point> next_due;
    {
        std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        for (auto it = m_idle.begin(); it != m_idle.end();) {
            if (expired(*it->connection, now) || now - it->since >= m_settings.idle_timeout) {
                closing.push_back(std::move(it->connection));
                it = m_idle.erase(it);
                --m_open;
            } else {
                // With an idle timeout of 60 s and a lifetime of 600 s, a connection opened at 0 s
                // and returned at 570 s is due at 600 s, not 630 s.
                const auto due = std::min(
                    it->since + m_settings.idle_timeout, it->connection->opened_at() + m_settings.max_lifetime);
                next_due = next_due ? std::min(*next_due, due) : due;
                ++it;
            }
        }
    }
    if (!closing.empty())
        m_changed.notify_all();
    return next_due;
}

bool ConnectionPool::closed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

std::size_t ConnectionPool::open_connections() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

// A caller served at once joins and leaves the queue under one lock, so only those really waiting
// are counted.
std::size_t ConnectionPool::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

} // namespace varnholt
