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
// Starts whatever the protector's first call would otherwise wait for, in the
// background, on the calling thread's main loop; failing there is left to
// that call to report. Start-up calls it before the window opens, so a saved
// session is unsealed without that wait.
void prepare_token_protection();

} // namespace varnholt::platform
