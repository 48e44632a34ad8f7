#pragma once

#include <string>
#include <string_view>

// Every message start-up writes to standard error before it exits with 101.
namespace varnholt::startup_errors {

inline constexpr int kExitStatus = 101;

std::string thread_not_created();
std::string context_failed(std::string_view description);
std::string application_failed(std::string_view description);
std::string window_failed(std::string_view description);

} // namespace varnholt::startup_errors
