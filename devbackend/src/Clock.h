#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace varnholt::devbackend {

using TimePoint = std::chrono::system_clock::time_point;

// ISO 8601 in UTC with milliseconds and a trailing Z, e.g.
// "2025-01-31T09:15:00.250Z". Fixed width, so the text sorts like the time.
std::string iso_utc(TimePoint t);

// Midnight UTC of the day that holds `t`, in the same text form.
std::string start_of_utc_day(TimePoint t);

std::int64_t unix_seconds(TimePoint t);

} // namespace varnholt::devbackend
