#include "cache/bridge/SqlModule.h"
#include "host/app/ProgramParts.h"
#include "host/platform/Directories.h"

namespace varnholt {

void add_database_module(ModuleRegistry& modules)
{
    modules.add(make_sql_module(platform::config_dir));
}

} // namespace varnholt
