/*
 * Runs a background thread that has the store advance its jobs once per interval until the
 * destructor stops it. The store receives decide() as the callback that turns a job and its
 * connection status into an outcome.
 */
#include "devbackend/src/JobRunner.h"

#include "devbackend/src/Clock.h"
#include "devbackend/src/Messages.h"

#include <iostream>

namespace varnholt::devbackend {

namespace {

// The count depends on the job id alone: job 1 gives 5 + 37 = 42, job 6 gives 5 + 222 % 200 = 27.
JobOutcome decide(const Job& job, std::string_view connection_status)
{
    std::string problem = messages::connection_problem(job.provider, connection_status);
    if (!problem.empty())
        return { false, std::move(problem) };
    // A plausible, repeatable record count.
    return { true, messages::records_synced(5 + (job.id * 37) % 200) };
}

} // namespace

JobRunner::JobRunner(Store& store, std::chrono::milliseconds step)
    : m_store(store)
    , m_step(step)
    , m_thread([this] { run(); })
{
}

JobRunner::~JobRunner()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void JobRunner::step()
{
    m_store.advance_jobs(iso_utc(std::chrono::system_clock::now()), decide);
}

void JobRunner::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, m_step, [this] { return m_stopping; })) {
        // Released during the step so that the destructor can set m_stopping meanwhile; its join()
        // then waits for the step to end.
        lock.unlock();
        try {
            step();
        } catch (const std::exception& e) {
            // A busy or failing database skips one step; the next one retries.
            std::cerr << "varnholt-devbackend: job runner: " << e.what() << '\n';
        }
        lock.lock();
    }
}

} // namespace varnholt::devbackend
