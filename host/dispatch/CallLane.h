#pragma once

#include "host/dispatch/WorkerPool.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace varnholt {

// How much one lane may hold at once, counting queued and running calls: a
// page that floods the host is answered at once instead of growing a queue
// (and the memory of its arguments) without end. Bytes are what the parsed
// arguments hold (JsonFootprint), not the length of their text.
struct CallBounds {
    std::size_t calls = 256;
    // Well above one message at its largest, so a lone call always fits.
    std::size_t bytes = std::size_t { 64 } * 1024 * 1024;
};

// The argument bytes all lanes together may hold: the program's lanes (the
// shared one, `sql`'s and `vault`'s) at the default bound. The host's memory
// bound is counted with this figure, so a dispatcher whose lanes could hold
// more is refused when it is made.
inline constexpr std::size_t kMaxArgumentBytesInFlight = 3 * CallBounds {}.bytes;

// Workers of their own for one kind of call, behind a bound on the calls and
// argument bytes in flight. Calls that may park for long (a busy database)
// get a lane apart from the others, so they can neither take every thread
// nor fill the bound that the others need.
class CallLane {
    struct Load {
        std::mutex mutex;
        std::size_t calls = 0;
        std::size_t bytes = 0;
    };

public:
    // A call's room in the lane, given back when the ticket goes away.
    class Ticket {
    public:
        Ticket(std::shared_ptr<Load> load, std::size_t bytes);
        ~Ticket() { release(); }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        // Gives the room back now; once only.
        void release();

    private:
        std::shared_ptr<Load> m_load;
        std::size_t m_bytes;
        bool m_released = false;
    };

    CallLane(WorkerPool::Limits pool, CallBounds bounds);

    // Room for one more call of `bytes`, or null when the lane already holds
    // as many calls or bytes as it may.
    std::unique_ptr<Ticket> admit(std::size_t bytes);
    // Runs `task` on the lane's workers with `ticket`, which it holds until
    // the task releases it or has finished or, once the lane has shut down,
    // has been dropped. False, running nothing, after shutdown.
    bool submit(std::unique_ptr<Ticket> ticket, std::function<void(Ticket&)> task);
    void shutdown() { m_pool.shutdown(); }

    const CallBounds& bounds() const { return m_bounds; }

private:
    const CallBounds m_bounds;
    std::shared_ptr<Load> m_load = std::make_shared<Load>();
    // Last, so its threads are joined while the rest is still whole.
    WorkerPool m_pool;
};

} // namespace varnholt
