/*
 * Registers the `sql` module over the configuration directory, and later finds it again by name to
 * interrupt its statements, if registered.
 */
#include "cache/bridge/SqlModule.h"
#include "host/app/ProgramParts.h"
#include "host/platform/Directories.h"

namespace varnholt {

void add_database_module(ModuleRegistry& modules)
{
    modules.add(make_sql_module(platform::config_dir));
}

void interrupt_database_statements(const ModuleRegistry& modules)
{
    if (CommandModule* sql = modules.find("sql"))
        interrupt_sql_statements(*sql);
}

} // namespace varnholt
