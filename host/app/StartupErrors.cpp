/*
 * Builds the texts for start-up failures: a fixed one for the thread, and three that put a prefix
 * for the failed stage before the caller's description.
 */
#include "host/app/StartupErrors.h"

namespace varnholt::startup_errors {

std::string thread_not_created()
{
    return "unable to create thread with 8MiB stack";
}

std::string context_failed(std::string_view description)
{
    return "Failed to create the application context: " + std::string(description);
}

std::string application_failed(std::string_view description)
{
    return "error while running Varnholt: " + std::string(description);
}

std::string window_failed(std::string_view description)
{
    return "Failed to setup app: " + std::string(description);
}

} // namespace varnholt::startup_errors
