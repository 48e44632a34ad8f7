/*
 * Converts a script value to UTF-8 within a byte limit, checking the UTF-16 length first so that a
 * plainly overlong string is refused before its UTF-8 is made.
 */
#include "host/platform/linux/channel/ScriptHandles.h"

#include "host/platform/linux/GlibPtr.h"

#include <glib.h>

namespace varnholt::platform {

std::optional<std::string> script_text(JSContextRef context, JSValueRef value, std::size_t max_bytes)
{
    JSValueRef thrown = nullptr;
    const ScriptString string(JSValueToStringCopy(context, value, &thrown));
    if (!string)
        return std::nullopt;
    const std::size_t units = JSStringGetLength(string.get());
    // Every UTF-16 unit takes at least one byte of UTF-8.
    if (units > max_bytes)
        return std::nullopt;
    glong written = 0;
    const auto utf8
        = GCharPtr::adopt(g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(JSStringGetCharactersPtr(string.get())),
            static_cast<glong>(units), nullptr, &written, nullptr));
    // The unit count is only a lower bound: three euro signs are 3 units but 9 bytes, so with a
    // limit of 5 they are refused here.
    if (!utf8 || static_cast<std::size_t>(written) > max_bytes)
        return std::nullopt;
    return std::string(utf8.get(), static_cast<std::size_t>(written));
}

} // namespace varnholt::platform
