#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace varnholt {

// A readers-writer lock that admits callers in arrival order: each caller
// draws a ticket, and a reader queued behind a waiting writer stays behind it.
// Readers that arrive together still share the lock. std::shared_mutex makes
// no such promise, so a stream of statements could starve a load.
// Not recursive: a thread holding it must not lock it again.
class FairSharedMutex {
public:
    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

    // Callers that drew a ticket and have not been admitted yet.
    std::uint64_t waiting() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_next_ticket = 0;
    std::uint64_t m_now_serving = 0;
    std::uint64_t m_readers = 0;
    bool m_writer = false;
};

} // namespace varnholt
