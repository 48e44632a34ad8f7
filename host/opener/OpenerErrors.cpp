#include "host/opener/OpenerErrors.h"

namespace varnholt::opener_errors {

std::string not_allowed_to_open(std::string_view url, const std::optional<std::string>& with)
{
    std::string text = "Not allowed to open url " + std::string(url);
    if (with)
        text += " with " + *with;
    return text;
}

std::string os_error(std::string_view message, long long code)
{
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

} // namespace varnholt::opener_errors
