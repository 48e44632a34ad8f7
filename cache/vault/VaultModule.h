#pragma once

#include "bridge/CommandModule.h"

#include <memory>

namespace varnholt {

class TokenProtector;

// The host's token-protection module `vault`: `protect` answers the protected
// form of `data` as padded standard Base64, `unprotect` answers the plain text
// back. Failures never carry the data they were given.
std::unique_ptr<CommandModule> make_vault_module();

// The same module over another protector (tests, other platforms).
std::unique_ptr<CommandModule> make_vault_module(std::shared_ptr<TokenProtector> protector);

} // namespace varnholt
