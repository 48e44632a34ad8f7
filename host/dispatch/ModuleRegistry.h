#pragma once

#include "host/dispatch/CommandModule.h"

#include <memory>
#include <string_view>
#include <vector>

namespace varnholt {

// The host's command modules in registration order, one per name: registering
// a name again removes the earlier module and appends the new one.
class ModuleRegistry {
public:
    void add(std::unique_ptr<CommandModule> module);
    // The module registered under `name`, or nullptr.
    CommandModule* find(std::string_view name) const;
    // Every module, in registration order.
    const std::vector<std::unique_ptr<CommandModule>>& modules() const { return m_modules; }

private:
    std::vector<std::unique_ptr<CommandModule>> m_modules;
};

} // namespace varnholt
