#pragma once

#include <chrono>
#include <thread>

namespace varnholt::testing {

// Whether `done` becomes true within `limit`, asked every few milliseconds
// from a thread that has nothing else to do meanwhile.
template<typename Condition>
bool poll_until(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace varnholt::testing
