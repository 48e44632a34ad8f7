/*
 * Converts between UTF-8 and UTF-16 and builds error texts on top. Each conversion calls the
 * system twice, first to measure, then to fill. Both error formatters get their wording from
 * system_message, which narrows the system's wide text.
 */
#include "host/platform/windows/Text.h"

#include "host/opener/OpenerErrors.h"

#include <cstdio>
#include <memory>

namespace varnholt::platform {

std::wstring widen(std::string_view text)
{
    // The system call rejects a zero length as an error, so empty text returns early.
    if (text.empty())
        return {};
    // The explicit size means no terminator is needed or counted; with no flags, malformed UTF-8
    // becomes U+FFFD.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int length
        = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::string system_message(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length
        = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // The system allocated this buffer, so LocalFree must release it, even if narrow throws; null
    // is skipped.
    std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
    if (length == 0)
        return "Unknown error";
    std::wstring_view text(buffer, length);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.remove_suffix(1);
    return narrow(text);
}

std::string os_error_text(DWORD code)
{
    return opener_errors::os_error(system_message(code), static_cast<long long>(code));
}

std::string hresult_text(HRESULT result)
{
    // Holds "0x", eight digits and the terminator: E_FAIL gives "0x80004005", 11 bytes in all.
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(result));
    return system_message(static_cast<DWORD>(result)) + " (HRESULT " + code + ")";
}

} // namespace varnholt::platform
