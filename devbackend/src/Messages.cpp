/*
 * Builds the texts that carry a variable part, such as a provider, a status code or a parser's
 * message.
 */
#include "devbackend/src/Messages.h"

#include "devbackend/src/Providers.h"

namespace varnholt::devbackend::messages {

std::string malformed_json(std::string_view detail)
{
    return "Malformed JSON: " + std::string(detail);
}

std::string member_must_be_string(std::string_view member)
{
    // Appended, not `"'" + std::string(...)`: GCC 12 at -O3 reports a false
    // -Wrestrict inside std::string for a one-character prefix.
    std::string text(1, '\'');
    // For the member email the result reads 'email' must be a string.
    text.append(member).append("' must be a string.");
    return text;
}

std::string unknown_provider(std::string_view provider)
{
    return "Unknown provider: " + std::string(provider);
}

std::string not_oauth(std::string_view provider)
{
    return std::string(provider) + " does not use OAuth authorization.";
}

// Codes without a text of their own are named by number: 405 gives "Request failed with 405".
std::string generic_status(int status)
{
    switch (status) {
    case 400:
        return std::string(kBadRequest);
    case 404:
        return std::string(kNotFound);
    case 413:
        return std::string(kBodyTooLarge);
    default:
        return "Request failed with " + std::to_string(status);
    }
}

// The job runner takes an empty result as success, so a new status that must fail needs a
// non-empty text here. Any status not tested by name, "error" included, ends in the rejection
// text.
std::string connection_problem(std::string_view provider, std::string_view status)
{
    const std::string p(provider);
    if (status == connection_status::connected)
        return {};
    if (status == connection_status::not_configured)
        return p + " is not connected.";
    if (status == connection_status::expired)
        return "Authorization for " + p + " expired. Reconnect to resume sync.";
    return p + " rejected the request. Check the connection.";
}

std::string records_synced(std::int64_t count)
{
    return "Synced " + std::to_string(count) + " records";
}

std::string invalid_fault_rule(std::string_view why)
{
    return "Invalid fault rule: " + std::string(why);
}

} // namespace varnholt::devbackend::messages
