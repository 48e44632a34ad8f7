#pragma once

#include "cache/vault/VaultModule.h"
#include "host/dispatch/CommandFailure.h"
#include "host/platform/SystemServices.h"

#include <string>

namespace varnholt::testing {

inline Json call_vault(const CommandModule& vault, const std::string& command, const std::string& data)
{
    return vault.handler(command)(CommandArgs(command, Json { { "data", data } }));
}

// The failure message of a call, or "(no failure)".
inline std::string vault_failure(const CommandModule& vault, const std::string& command, const std::string& data)
{
    try {
        call_vault(vault, command, data);
    } catch (const CommandFailure& failure) {
        return failure.what();
    }
    return "(no failure)";
}

} // namespace varnholt::testing
