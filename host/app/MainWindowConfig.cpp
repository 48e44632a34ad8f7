/*
 * Fills in the fixed settings with which the main window opens.
 */
#include "host/app/MainWindowConfig.h"

#include "host/app/AppIdentity.h"
#include "host/content/ContentOrigin.h"

namespace varnholt {

platform::WindowConfig main_window_config()
{
    platform::WindowConfig config;
    config.label = std::string(kMainWindowLabel);
    // The page's own title never reaches the frame.
    config.title = std::string(kAppIdentity.product_name);
    config.width = 1200;
    config.height = 780;
    // Below the opening size, so the window can shrink by 220 in width and 60 in height.
    config.min_width = 980;
    config.min_height = 720;
    config.resizable = true;
    config.centred = false;
    config.url = std::string(kEntryPageUrl);
    return config;
}

} // namespace varnholt
