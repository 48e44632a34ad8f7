#pragma once

#include "host/dispatch/GlobPattern.h"
#include "host/dispatch/ModuleScope.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt {

// The `opener` module's reading of its grant scope: entries `{"url": pattern}`.
// An entry names no application, so it admits only calls that give none.
class UrlScope {
public:
    // No scope at all admits nothing.
    explicit UrlScope(const ModuleScope* scope);

    bool allows(std::string_view url, const std::optional<std::string>& with) const;

private:
    static std::vector<GlobPattern> patterns(const std::vector<Json>& entries);

    std::vector<GlobPattern> m_allowed;
    std::vector<GlobPattern> m_refused;
};

} // namespace varnholt
