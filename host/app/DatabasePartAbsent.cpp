#include "host/app/ProgramParts.h"

namespace varnholt {

// The target has no SQLite, so the page finds no `sql` commands: the grant
// is built from the registered modules and names none either.
void add_database_module(ModuleRegistry&)
{
}

void interrupt_database_statements(const ModuleRegistry&)
{
}

} // namespace varnholt
