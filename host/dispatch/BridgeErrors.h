#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Every message text that the command bridge itself answers, in one place.
// Modules keep their own domain texts (database, opener) beside their code.
namespace varnholt::bridge_errors {

std::string not_allowed_by_acl(std::string_view full_command);
std::string not_found(std::string_view command);

// "invalid args `{arg}` for command `{command}`: {detail}"
std::string invalid_args(std::string_view command, std::string_view argument, std::string_view detail);
std::string missing_required_key(std::string_view command, std::string_view argument);
std::string bytes_payload(std::string_view command, std::string_view argument);
// The JSON decoder's type message: "invalid type: {found}, expected {wanted}".
std::string invalid_type(std::string_view found, std::string_view wanted);

// Page messages the host cannot read; each is answered with one of these.
std::string message_too_large(std::size_t bytes, std::size_t limit);
std::string message_too_deep(int limit);
std::string message_too_many_values(std::size_t limit);
std::string unreadable_message(std::string_view detail);
std::string message_without_command();

// A call past the bound on calls in flight, answered at once.
std::string too_many_calls(std::size_t calls, std::size_t bytes);

// A call whose way back to the page ended before its answer came.
std::string channel_ended();

// A command that failed with something other than an exception's message.
std::string unknown_failure(std::string_view command);

} // namespace varnholt::bridge_errors
