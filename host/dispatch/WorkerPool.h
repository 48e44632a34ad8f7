#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varnholt {

// A fixed set of threads that run submitted tasks in any order. Destroying the
// pool runs every task already submitted to its end, then joins the threads,
// so a command whose page went away still finishes.
class WorkerPool {
public:
    // At least one thread; by default one per processor core, and never fewer
    // than two, so one slow command does not hold up the rest.
    explicit WorkerPool(size_t threads = default_size());
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> task);
    size_t size() const { return m_threads.size(); }

    static size_t default_size();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::vector<std::jthread> m_threads;
};

} // namespace varnholt
