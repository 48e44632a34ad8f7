#include "app/AppContext.h"

#include "app/MainWindowConfig.h"
#include "app/WindowIcon.h"

#include <stdexcept>

namespace varnholt {

AppContext build_app_context()
{
    ContentTable content(embedded_content_entries());
    // Every request falls back to the entry page, so without it the window
    // could show nothing at all.
    if (!content.find("/index.html"))
        throw std::runtime_error("the embedded content has no entry page");
    return AppContext {
        kAppIdentity,
        main_window_config(),
        content,
        program_grant(),
        platform::WindowIcon { kWindowIconSide, default_window_icon_rgba() },
    };
}

} // namespace varnholt
