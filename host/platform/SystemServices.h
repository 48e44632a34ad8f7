#pragma once

#include <memory>

namespace varnholt {
class TokenProtector;
class UrlOpener;
} // namespace varnholt

namespace varnholt::platform {

// The system's handlers for URLs and files: the `opener` module's other half.
std::shared_ptr<UrlOpener> make_system_url_opener();

// Protects tokens with what the system keeps for the signed-in user alone.
// The `vault` module makes it on its first call, so a protector that cannot
// start fails that call, not start-up.
std::unique_ptr<TokenProtector> make_user_token_protector();

} // namespace varnholt::platform
