/*
 * Derives the grant by walking the registered modules, so a new module's commands are admitted
 * without a list to edit here.
 */
#include "host/app/ProgramGrant.h"

#include <string>

namespace varnholt {

CommandGrant program_grant(const ModuleRegistry& modules, std::string_view window_label)
{
    CommandGrant::Commands commands;
    CommandGrant::Scopes scopes;
    for (const auto& module : modules.modules()) {
        const std::string name(module->name());
        // Command `load` of module `sql` gets the key `plugin:sql|load`.
        for (std::string_view command : module->commands())
            commands["plugin:" + name + "|" + std::string(command)].push_back(
                GrantEntry::local({ GlobPattern(std::string(window_label)) }));
        // A module without a scope gets no entry.
        if (auto scope = module->grant_scope())
            scopes[name] = std::move(scope);
    }
    return CommandGrant(std::move(commands), std::move(scopes));
}

} // namespace varnholt
