#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace varnholt::devbackend {

// The platforms the service syncs with, in the order they are always listed.
inline constexpr std::array<std::string_view, 3> kProviders { "monday", "casebook", "google" };

inline bool is_provider(std::string_view key)
{
    return std::find(kProviders.begin(), kProviders.end(), key) != kProviders.end();
}

// Connection values the console styles; the backend writes only these.
namespace connection_status {
inline constexpr std::string_view connected = "connected";
inline constexpr std::string_view expired = "expired";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view not_configured = "not_configured";
} // namespace connection_status

inline constexpr std::string_view kOAuthAuthorizationCode = "oauth_authorization_code";
inline constexpr std::string_view kApiKey = "api_key";

} // namespace varnholt::devbackend
