#pragma once

#include "host/dispatch/ModuleRegistry.h"
#include "host/platform/WindowShell.h"

// The program's parts that need a library not every target has: the `sql`
// module (SQLite) and the embedded content (a Brotli decoder). A build
// without the library compiles the file that leaves the part out
// (host/app/CMakeLists.txt), so start-up reads the same everywhere.
namespace varnholt {

// Registers `sql` where the build has it.
void add_database_module(ModuleRegistry& modules);
// Stops the statements that `sql` runs, so the program's end waits on none.
void interrupt_database_statements(const ModuleRegistry& modules);

// The content origin's handler over the embedded content; throws when the
// content has no entry page. An empty handler where the build embeds none.
platform::ContentHandler embedded_content_handler();

} // namespace varnholt
