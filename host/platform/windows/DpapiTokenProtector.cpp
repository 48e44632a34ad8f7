#include "host/platform/windows/DpapiTokenProtector.h"

#include "host/protection/ProtectionErrors.h"
#include "host/platform/windows/Text.h"

#include <windows.h>

#include <dpapi.h>

namespace varnholt::platform {

namespace {

DATA_BLOB blob_of(std::string_view bytes)
{
    return DATA_BLOB { static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())) };
}

// Takes the system's output and frees it, wiping it first when it is plain.
std::string take(DATA_BLOB& output, bool wipe)
{
    std::string bytes(reinterpret_cast<const char*>(output.pbData), output.cbData);
    if (wipe)
        SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
    return bytes;
}

} // namespace

std::string DpapiTokenProtector::protect(std::string_view token)
{
    DATA_BLOB input = blob_of(token);
    DATA_BLOB output {};
    // Current-user scope (no machine flag), and never a prompt.
    if (!CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
        throw ProtectionFailure(protection_errors::system_refused_protection(os_error_text(GetLastError())));
    return take(output, false);
}

std::string DpapiTokenProtector::unprotect(std::string_view sealed)
{
    DATA_BLOB input = blob_of(sealed);
    DATA_BLOB output {};
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
        throw ProtectionFailure(protection_errors::damaged_or_foreign());
    return take(output, true);
}

} // namespace varnholt::platform
