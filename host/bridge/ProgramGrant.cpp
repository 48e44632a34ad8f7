/*
 * Builds the program's grant from two maps: every listed command gets one local entry with the
 * pattern "main", and the opener module gets a scope of allowed URL patterns.
 */
#include "CommandGrant.h"

namespace varnholt {

CommandGrant program_grant()
{
    static constexpr const char* kGranted[] = {
        "plugin:sql|load",
        "plugin:sql|execute",
        "plugin:sql|select",
        "plugin:sql|close",
        "plugin:opener|open_url",
        "plugin:opener|reveal_item_in_dir",
        "plugin:vault|protect",
        "plugin:vault|unprotect",
    };
    CommandGrant::Commands commands;
    for (const char* name : kGranted)
        commands[name].push_back(GrantEntry::local({ GlobPattern("main") }));

    // These four patterns are the scope's whole allowed list; adding opener commands above does
    // not widen it.
    auto urls = std::make_shared<ModuleScope>();
    for (const char* pattern : { "mailto:*", "tel:*", "http://*", "https://*" })
        urls->allowed.push_back(Json { { "url", pattern } });

    CommandGrant::Scopes scopes;
    scopes["opener"] = std::move(urls);
    return CommandGrant(std::move(commands), std::move(scopes));
}

} // namespace varnholt
