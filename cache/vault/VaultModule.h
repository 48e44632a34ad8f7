#pragma once

#include "host/dispatch/CommandModule.h"
#include "host/protection/TokenProtector.h"

#include <functional>
#include <memory>

namespace varnholt {

// The host's token-protection module `vault`: `protect` answers the protected
// form of `data` as padded standard Base64, `unprotect` answers the plain text
// back, `forget` (no arguments, answers true) drops the user's key so that no
// token protected before can be opened again. Failures never carry the data
// they were given.
// `make_protector` runs once, on the worker of the first call, so that a
// protector that cannot start fails that call rather than start-up.
std::unique_ptr<CommandModule> make_vault_module(std::function<std::unique_ptr<TokenProtector>()> make_protector);

// The same module over a protector made beforehand (tests).
std::unique_ptr<CommandModule> make_vault_module(std::shared_ptr<TokenProtector> protector);

} // namespace varnholt
