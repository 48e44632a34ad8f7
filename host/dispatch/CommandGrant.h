#pragma once

#include "host/dispatch/CallSource.h"
#include "host/dispatch/GrantEntry.h"
#include "host/dispatch/ModuleScope.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt {

// Which commands which pages may call, and each module's scope. Built once
// before the first page loads and never changed afterwards, so it is read from
// any thread without a lock.
class CommandGrant {
public:
    using Commands = std::map<std::string, std::vector<GrantEntry>, std::less<>>;
    using Scopes = std::map<std::string, std::shared_ptr<const ModuleScope>, std::less<>>;

    CommandGrant(Commands commands, Scopes scopes);

    // Whether some entry of the full command name admits the call's source.
    bool admits(std::string_view full_command, const CallSource& source) const;
    // The module's scope, or nullptr when the grant gives it none.
    std::shared_ptr<const ModuleScope> scope(std::string_view module) const;

private:
    Commands m_commands;
    Scopes m_scopes;
};

} // namespace varnholt
