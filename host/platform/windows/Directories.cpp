#include "host/platform/Directories.h"

#include "host/platform/windows/Text.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <memory>
#include <stdexcept>

namespace varnholt::platform {

namespace {

// The known folder joined with the application identifier. Neither is created
// here: the user's profile has the known folder, and the application's own
// folder is made by whoever first writes into it.
std::filesystem::path known_folder_child(REFKNOWNFOLDERID folder, const char* what)
{
    wchar_t* path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(folder, KF_FLAG_DEFAULT, nullptr, &path);
    std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(path, &CoTaskMemFree);
    if (FAILED(result))
        throw std::runtime_error(std::string("the ") + what + " folder is unknown: "
            + os_error_text(HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : result));
    return std::filesystem::path(path) / kApplicationId;
}

} // namespace

std::filesystem::path config_dir()
{
    return known_folder_child(FOLDERID_RoamingAppData, "roaming application data");
}

std::filesystem::path local_data_dir()
{
    return known_folder_child(FOLDERID_LocalAppData, "local application data");
}

} // namespace varnholt::platform
