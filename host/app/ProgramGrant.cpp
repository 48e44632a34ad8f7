#include "host/app/ProgramGrant.h"

#include <string>

namespace varnholt {

std::shared_ptr<const ModuleScope> opener_url_scope()
{
    auto urls = std::make_shared<ModuleScope>();
    for (const char* pattern : { "mailto:*", "tel:*", "http://*", "https://*" })
        urls->allowed.push_back(Json { { "url", pattern } });
    return urls;
}

CommandGrant program_grant(const ModuleRegistry& modules, std::string_view window_label)
{
    CommandGrant::Commands commands;
    for (std::string_view module : modules.names())
        for (std::string_view command : modules.find(module)->commands())
            commands["plugin:" + std::string(module) + "|" + std::string(command)].push_back(
                GrantEntry::local({ GlobPattern(std::string(window_label)) }));

    CommandGrant::Scopes scopes;
    scopes["opener"] = opener_url_scope();
    return CommandGrant(std::move(commands), std::move(scopes));
}

} // namespace varnholt
