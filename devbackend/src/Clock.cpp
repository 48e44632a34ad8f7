/*
 * Turns system clock time points into UTC text and whole Unix seconds; the start of a day goes
 * through the same formatter.
 */
#include "devbackend/src/Clock.h"

#include <cstdio>
#include <ctime>

namespace varnholt::devbackend {

std::string iso_utc(TimePoint t)
{
    using namespace std::chrono;
    const auto ms = time_point_cast<milliseconds>(t);
    // Floor, not truncation, keeps ms - secs within 0 to 999 even before 1970: -0.25 s becomes
    // second -1 and .750.
    const auto secs = floor<seconds>(ms);
    const std::time_t tt = system_clock::to_time_t(secs);
    std::tm utc {};
    gmtime_r(&tt, &utc);
    char text[64]; // room for any int the compiler can imagine
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>((ms - secs).count()));
    return text;
}

std::string start_of_utc_day(TimePoint t)
{
    return iso_utc(std::chrono::floor<std::chrono::days>(t));
}

std::int64_t unix_seconds(TimePoint t)
{
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

} // namespace varnholt::devbackend
