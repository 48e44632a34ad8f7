#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace varnholt {

inline constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;

// The start-up thread could not be started.
class StartupThreadError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs `work` on a new thread with an 8 MiB stack and waits for it to end.
// An exception thrown by `work` is rethrown here.
void run_on_startup_thread(const std::function<void()>& work);

} // namespace varnholt
