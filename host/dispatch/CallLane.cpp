#include "host/dispatch/CallLane.h"

#include <utility>

namespace varnholt {

CallLane::CallLane(WorkerPool::Limits pool, CallBounds bounds)
    : m_bounds(bounds)
    , m_pool(pool)
{
}

CallLane::Ticket::Ticket(std::shared_ptr<Load> load, std::size_t bytes)
    : m_load(std::move(load))
    , m_bytes(bytes)
{
}

void CallLane::Ticket::release()
{
    if (std::exchange(m_released, true))
        return;
    std::lock_guard lock(m_load->mutex);
    --m_load->calls;
    m_load->bytes -= m_bytes;
}

std::unique_ptr<CallLane::Ticket> CallLane::admit(std::size_t bytes)
{
    std::lock_guard lock(m_load->mutex);
    // An empty lane takes any one call, however large its arguments.
    if (m_load->calls >= m_bounds.calls || (m_load->calls > 0 && m_load->bytes + bytes > m_bounds.bytes))
        return nullptr;
    ++m_load->calls;
    m_load->bytes += bytes;
    return std::make_unique<Ticket>(m_load, bytes);
}

bool CallLane::submit(std::unique_ptr<Ticket> ticket, std::function<void(Ticket&)> task)
{
    // Shared, as std::function needs a copyable task.
    return m_pool.submit([ticket = std::shared_ptr<Ticket>(std::move(ticket)), task = std::move(task)]() mutable {
        task(*ticket);
        // The call's arguments go with the task, before its room is given back.
        task = nullptr;
        ticket.reset();
    });
}

} // namespace varnholt
