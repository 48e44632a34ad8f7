/*
 * Copies a script value's text out as UTF-8, or gives nullopt when the conversion throws, the text
 * is over the limit or a lone surrogate leaves it without a UTF-8 form.
 */
#include "host/platform/linux/extension/ScriptHandles.h"

#include "host/platform/linux/GlibPtr.h"

#include <glib.h>

namespace varnholt::platform {

std::optional<std::string> script_text(JSContextRef context, JSValueRef value, std::size_t max_bytes)
{
    JSValueRef thrown = nullptr;
    JSStringRef string = JSValueToStringCopy(context, value, &thrown);
    if (!string)
        return std::nullopt;
    const std::size_t units = JSStringGetLength(string);
    std::optional<std::string> text;
    // Every UTF-16 unit takes at least one byte of UTF-8.
    if (units <= max_bytes) {
        glong written = 0;
        const auto utf8
            = GCharPtr::adopt(g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(JSStringGetCharactersPtr(string)),
                static_cast<glong>(units), nullptr, &written, nullptr));
        // Passing the unit count is not enough: three euro signs are 3 units but 9 bytes.
        if (utf8 && static_cast<std::size_t>(written) <= max_bytes)
            text.emplace(utf8.get(), static_cast<std::size_t>(written));
    }
    JSStringRelease(string);
    return text;
}

} // namespace varnholt::platform
