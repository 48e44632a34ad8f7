/*
 * Builds the bridge's error texts by plain concatenation; nothing is escaped or shortened, so a
 * caller's text appears in the message as given. The errors for missing keys and bytes payloads
 * pass through invalid_args and so share its opening words. Each result is a new string that does
 * not depend on the views passed in.
 */
#include "host/dispatch/BridgeErrors.h"

namespace varnholt::bridge_errors {

std::string not_allowed_by_acl(std::string_view full_command)
{
    // The view is copied into a string first because `+` does not join a literal and a
    // string_view.
    return "Command " + std::string(full_command) + " not allowed by ACL";
}

std::string not_found(std::string_view command)
{
    return "Command " + std::string(command) + " not found";
}

std::string invalid_args(std::string_view command, std::string_view argument, std::string_view detail)
{
    return "invalid args `" + std::string(argument) + "` for command `" + std::string(command)
        + "`: " + std::string(detail);
}

std::string missing_required_key(std::string_view command, std::string_view argument)
{
    // The command and key appear twice: for "load" and "db" this gives "invalid args `db` for
    // command `load`: command load missing required key db".
    return invalid_args(
        command, argument, "command " + std::string(command) + " missing required key " + std::string(argument));
}

std::string bytes_payload(std::string_view command, std::string_view argument)
{
    return invalid_args(command, argument,
        "command " + std::string(command) + " expected a value for key " + std::string(argument)
            + " but the IPC call used a bytes payload");
}

std::string invalid_type(std::string_view found, std::string_view wanted)
{
    // Gives only the detail, without command or argument; invalid_args can put those in front.
    return "invalid type: " + std::string(found) + ", expected " + std::string(wanted);
}

std::string message_too_large(std::size_t bytes, std::size_t limit)
{
    return "message too large: " + std::to_string(bytes) + " bytes, at most " + std::to_string(limit);
}

std::string message_too_deep(int limit)
{
    return "message nested deeper than " + std::to_string(limit) + " levels";
}

std::string message_too_many_values(std::size_t limit)
{
    return "message holds more than " + std::to_string(limit) + " values";
}

std::string unreadable_message(std::string_view detail)
{
    return "unreadable message: " + std::string(detail);
}

std::string message_without_command()
{
    return "unreadable message: no command name";
}

std::string too_many_calls(std::size_t calls, std::size_t bytes)
{
    return "too many calls in flight: at most " + std::to_string(calls) + " calls and " + std::to_string(bytes)
        + " bytes of arguments at once";
}

std::string channel_ended()
{
    return "the host cannot be reached: the page's channel ended before the answer came";
}

std::string unknown_failure(std::string_view command)
{
    return "command " + std::string(command) + " failed";
}

} // namespace varnholt::bridge_errors
