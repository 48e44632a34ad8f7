#include "host/platform/Directories.h"

#include <glib.h>

// GLib honours XDG_CONFIG_HOME and XDG_DATA_HOME, which is how tests keep
// their files apart from the user's.
namespace varnholt::platform {

std::filesystem::path config_dir()
{
    return std::filesystem::path(g_get_user_config_dir()) / kApplicationId;
}

std::filesystem::path local_data_dir()
{
    return std::filesystem::path(g_get_user_data_dir()) / kApplicationId;
}

} // namespace varnholt::platform
