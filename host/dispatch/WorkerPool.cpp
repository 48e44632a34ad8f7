#include "host/dispatch/WorkerPool.h"

#include <algorithm>

namespace varnholt {

WorkerPool::WorkerPool()
    : WorkerPool(Limits {})
{
}

WorkerPool::WorkerPool(Limits limits)
    : m_limits { std::max<std::size_t>(1, limits.kept), std::max<std::size_t>({ 1, limits.kept, limits.most }),
        limits.idle_exit }
{
}

WorkerPool::~WorkerPool()
{
    shutdown();
}

std::size_t WorkerPool::threads() const
{
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

void WorkerPool::start_thread()
{
    // The new thread takes the lock before it looks at its own entry, and the
    // caller holds it until the entry is complete.
    auto self = m_threads.emplace(m_threads.end());
    *self = std::thread([this, self] { run(self); });
}

bool WorkerPool::submit(std::function<void()> task)
{
    std::vector<std::thread> finished;
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        m_tasks.push_back(std::move(task));
        finished.swap(m_finished);
        // Every idle thread will take one queued task; a task left over gets
        // a thread of its own rather than waiting behind a blocked one.
        if (m_tasks.size() > m_idle && m_threads.size() < m_limits.most)
            start_thread();
        else
            wake = true;
    }
    // After the lock is released: a worker woken while it is still held
    // would only go back to sleep on the mutex, one more wake-up per call.
    if (wake)
        m_ready.notify_one();
    for (std::thread& thread : finished)
        thread.join();
    return true;
}

void WorkerPool::shutdown()
{
    std::deque<std::function<void()>> dropped;
    Threads running;
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_tasks);
        // Threads no longer touch the list once the pool is stopping.
        running.swap(m_threads);
        finished.swap(m_finished);
    }
    m_ready.notify_all();
    // Outside the lock: a dropped task's captures may do work as they go.
    dropped.clear();
    for (std::thread& thread : running)
        thread.join();
    for (std::thread& thread : finished)
        thread.join();
}

void WorkerPool::run(Threads::iterator self)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (m_tasks.empty() && !m_stopping) {
            ++m_idle;
            const auto has_work = [this] { return !m_tasks.empty() || m_stopping; };
            // Only a thread beyond the kept ones has a reason to wake without
            // work (to leave); the kept ones sleep until there is some, so an
            // idle program wakes nobody.
            bool woken = true;
            if (m_threads.size() > m_limits.kept)
                woken = m_ready.wait_for(lock, m_limits.idle_exit, has_work);
            else
                m_ready.wait(lock, has_work);
            --m_idle;
            if (!woken && m_threads.size() > m_limits.kept) {
                m_finished.push_back(std::move(*self));
                m_threads.erase(self);
                return;
            }
        }
        if (m_tasks.empty())
            return;
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

} // namespace varnholt
