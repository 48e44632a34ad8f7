#include "host/app/AppContext.h"

#include "host/app/MainWindowConfig.h"
#include "host/app/ProgramGrant.h"
#include "host/app/WindowIcon.h"

#include <stdexcept>

namespace varnholt {

AppContext build_app_context(const ModuleRegistry& modules)
{
#if VARNHOLT_HAS_EMBEDDED_CONTENT
    ContentTable content(embedded_content_entries());
    // Every request falls back to the entry page, so without it the window
    // could show nothing at all.
    if (!content.find("/index.html"))
        throw std::runtime_error("the embedded content has no entry page");
#endif
    return AppContext
    {
        kAppIdentity, main_window_config(),
#if VARNHOLT_HAS_EMBEDDED_CONTENT
            content,
#endif
            program_grant(modules, kMainWindowLabel),
            platform::WindowIcon { kWindowIconSide, default_window_icon_rgba() },
    };
}

} // namespace varnholt
