#include "host/opener/UrlScope.h"

namespace varnholt {

UrlScope::UrlScope(const ModuleScope* scope)
{
    if (!scope)
        return;
    m_allowed = patterns(scope->allowed);
    m_refused = patterns(scope->refused);
}

std::vector<GlobPattern> UrlScope::patterns(const std::vector<Json>& entries)
{
    std::vector<GlobPattern> result;
    for (const auto& entry : entries) {
        // An entry without a textual pattern can match nothing; skipping it
        // keeps a malformed grant from widening what is allowed.
        auto url = entry.find("url");
        if (url != entry.end() && url->is_string())
            result.emplace_back(url->get<std::string>());
    }
    return result;
}

bool UrlScope::allows(std::string_view url, const std::optional<std::string>& with) const
{
    for (const auto& pattern : m_refused) {
        if (pattern.matches(url))
            return false;
    }
    if (with)
        return false;
    for (const auto& pattern : m_allowed) {
        if (pattern.matches(url))
            return true;
    }
    return false;
}

} // namespace varnholt
