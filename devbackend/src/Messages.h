/*
 * Fixed texts are compile-time constants, and texts with a variable part come from functions that
 * return a new string. The constants view string literals, so they stay valid for the whole run.
 */
#pragma once

// Every text this backend sends to a client, in one place.

#include <cstdint>
#include <string>
#include <string_view>

namespace varnholt::devbackend::messages {

// The wording does not say which of the two was wrong.
inline constexpr std::string_view kInvalidCredentials = "Invalid email or password.";
inline constexpr std::string_view kMissingToken = "Missing bearer token.";
inline constexpr std::string_view kUnknownToken = "Invalid session token. Sign in again.";
inline constexpr std::string_view kExpiredToken = "Session expired. Sign in again.";

inline constexpr std::string_view kBodyNotObject = "Request body must be a JSON object.";
// generic_status() also returns this text for 413.
inline constexpr std::string_view kBodyTooLarge = "Request body too large.";
inline constexpr std::string_view kNotFound = "Not found.";
inline constexpr std::string_view kBadRequest = "Bad request.";
inline constexpr std::string_view kInternalError = "Internal server error.";
inline constexpr std::string_view kUnknownWebhook = "Unknown webhook endpoint.";
inline constexpr std::string_view kUnknownHost
    = "Unknown host: this backend answers only 127.0.0.1 or localhost on its port.";
inline constexpr std::string_view kJsonBodiesOnly = "Request body must be sent as application/json.";
// Goes out with status 403 from the fault control routes.
inline constexpr std::string_view kLoopbackOnly = "Fault controls answer loopback clients only.";

inline constexpr std::string_view kJobQueued = "Queued by manual sync";
inline constexpr std::string_view kJobRunning = "Sync in progress";

// `detail` is the JSON parser's own message, passed on to the client.
std::string malformed_json(std::string_view detail);
std::string member_must_be_string(std::string_view member);
std::string unknown_provider(std::string_view provider);
std::string not_oauth(std::string_view provider);
std::string generic_status(int status);

// Why a platform in `status` cannot be reached; empty for "connected".
std::string connection_problem(std::string_view provider, std::string_view status);
// The message of a job that succeeded; the job runner derives the count from the job id.
std::string records_synced(std::int64_t count);

// `why` is the text parse_fault_rule() throws, so the wording of those exceptions reaches clients.
std::string invalid_fault_rule(std::string_view why);

} // namespace varnholt::devbackend::messages
