/*
 * Hands the shell the application id in UTF-16 and drops the result, so a refusal goes unreported.
 */
#include "host/platform/windows/TaskbarIdentity.h"

#include "host/platform/Directories.h"
#include "host/platform/windows/Text.h"

#include <windows.h>

#include <shobjidl.h>

namespace varnholt::platform {

void claim_taskbar_identity()
{
    SetCurrentProcessExplicitAppUserModelID(widen(kApplicationId).c_str());
}

} // namespace varnholt::platform
