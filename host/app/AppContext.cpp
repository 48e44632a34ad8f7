#include "host/app/AppContext.h"

#include "host/app/MainWindowConfig.h"
#include "host/app/ProgramGrant.h"
#include "host/app/ProgramParts.h"
#include "host/app/WindowIcon.h"

namespace varnholt {

AppContext build_app_context(const ModuleRegistry& modules)
{
    return AppContext {
        kAppIdentity,
        main_window_config(),
        embedded_content_handler(),
        program_grant(modules, kMainWindowLabel),
        platform::WindowIcon { kWindowIconSide, default_window_icon_rgba() },
    };
}

} // namespace varnholt
