/*
 * Decides whether a page may call a command, and refuses whatever no entry covers. The grant looks
 * the full command name up exactly, then asks that command's entries one by one until one admits
 * the source. An entry needs both a matching origin and a matching label.
 */
#include "host/dispatch/CommandGrant.h"

#include <algorithm>

namespace varnholt {

GrantEntry GrantEntry::local(std::vector<GlobPattern> windows)
{
    GrantEntry entry;
    entry.window_labels = std::move(windows);
    return entry;
}

bool GrantEntry::admits(const CallSource& source) const
{
    // A remote entry without a `remote_url` admits nothing, and a local page is never tested
    // against an address.
    bool origin_matches
        = origin == Origin::Local ? source.local : !source.local && remote_url && remote_url->matches(source.page_url);
    if (!origin_matches)
        return false;
    auto any = [](const std::vector<GlobPattern>& patterns, const std::string& label) {
        return std::any_of(patterns.begin(), patterns.end(), [&](const GlobPattern& p) { return p.matches(label); });
    };
    // One matching label of either kind is enough; with both lists empty the entry admits no
    // source.
    return any(window_labels, source.window_label) || any(webview_labels, source.webview_label);
}

CommandGrant::CommandGrant(Commands commands, Scopes scopes)
    : m_commands(std::move(commands))
    , m_scopes(std::move(scopes))
{
}

bool CommandGrant::admits(std::string_view full_command, const CallSource& source) const
{
    auto it = m_commands.find(full_command);
    if (it == m_commands.end())
        return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const GrantEntry& e) { return e.admits(source); });
}

std::shared_ptr<const ModuleScope> CommandGrant::scope(std::string_view module) const
{
    auto it = m_scopes.find(module);
    return it == m_scopes.end() ? nullptr : it->second;
}

} // namespace varnholt
