#include "host/app/AppContext.h"

#include "host/app/MainWindowConfig.h"
#include "host/app/ProgramGrant.h"
#include "host/app/WindowIcon.h"
#include "host/content/ContentEntry.h"
#include "host/content/ContentRequest.h"
#include "host/content/ContentTable.h"

#include <memory>
#include <stdexcept>

namespace varnholt {
namespace {

// The content origin's handler over the embedded content.
platform::ContentHandler embedded_content_handler()
{
    auto table = std::make_shared<const ContentTable>(embedded_content_entries());
    // Every request falls back to the entry page, so without it the window
    // could show nothing at all.
    if (!table->find("/index.html"))
        throw std::runtime_error("the embedded content has no entry page");
    return [table](std::string_view address) { return answer_content_request(*table, address); };
}

std::vector<platform::WindowIcon> window_icon_sizes()
{
    std::vector<platform::WindowIcon> sizes;
    for (const auto& image : window_icon_images())
        sizes.push_back(platform::WindowIcon { image.side, image.rgba });
    return sizes;
}

} // namespace

AppContext build_app_context(const ModuleRegistry& modules)
{
    return AppContext {
        kAppIdentity,
        main_window_config(),
        embedded_content_handler(),
        program_grant(modules, kMainWindowLabel),
        platform::WindowIcon { kWindowIconSide, default_window_icon_rgba() },
        window_icon_sizes(),
    };
}

} // namespace varnholt
