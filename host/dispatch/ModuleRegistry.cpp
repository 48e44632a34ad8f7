/*
 * Owns the modules and finds them by name, keeping at most one for each name.
 */
#include "host/dispatch/ModuleRegistry.h"

#include <algorithm>

namespace varnholt {

void ModuleRegistry::add(std::unique_ptr<CommandModule> module)
{
    // A later module replaces its namesake, which is destroyed here, so pointers from find() to it
    // end.
    std::erase_if(m_modules, [&](const auto& existing) { return existing->name() == module->name(); });
    m_modules.push_back(std::move(module));
}

CommandModule* ModuleRegistry::find(std::string_view name) const
{
    auto it = std::find_if(m_modules.begin(), m_modules.end(), [&](const auto& m) { return m->name() == name; });
    return it == m_modules.end() ? nullptr : it->get();
}

} // namespace varnholt
