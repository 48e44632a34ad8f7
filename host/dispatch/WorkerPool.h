#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace varnholt {

// Threads that run submitted tasks in any order. A task that blocks (a busy
// database, a keyring prompt) must not hold up the others, so the pool grows
// a thread whenever a task finds none idle, up to a generous ceiling; threads
// beyond the kept ones leave after a while without work, so the common call
// reuses a waiting thread. Shutting down drops the tasks not yet started and
// waits for the running ones.
class WorkerPool {
public:
    struct Limits {
        std::size_t kept = 2;
        std::size_t most = 64;
        std::chrono::milliseconds idle_exit = std::chrono::seconds(30);
    };

    WorkerPool();
    explicit WorkerPool(Limits limits);
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Returns false, dropping the task, once the pool is shutting down.
    bool submit(std::function<void()> task);
    // Drops the tasks that have not started, waits for the running ones, and
    // refuses later tasks. Safe to call more than once.
    void shutdown();

    std::size_t threads() const;

private:
    using Threads = std::list<std::thread>;
    void run(Threads::iterator self);
    void start_thread();

    const Limits m_limits;
    // Guards every field below it.
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_tasks;
    std::size_t m_idle = 0;
    bool m_stopping = false;
    Threads m_threads;
    // Threads that left for lack of work, joined by the next caller.
    std::vector<std::thread> m_finished;
};

} // namespace varnholt
