#pragma once

#include "devbackend/src/Store.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace varnholt::devbackend {

// Moves sync jobs along in the background, one step per `step`: a queued job
// starts at the next step and finishes at the one after. A job succeeds when
// its platform is connected and fails (opening an error) otherwise, so what
// an operator sees follows from the connections they have set up.
class JobRunner {
public:
    JobRunner(Store& store, std::chrono::milliseconds step);
    ~JobRunner(); // stops and joins
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

private:
    void run();
    void step();

    Store& m_store;
    const std::chrono::milliseconds m_step;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread; // last, so it starts after everything it uses
};

} // namespace varnholt::devbackend
