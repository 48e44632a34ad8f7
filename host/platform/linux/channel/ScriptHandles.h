#pragma once

// Owners and conversions for the engine's C script interface, which the
// extension uses for the page's calls: a call through it costs a fraction
// of a microsecond, where the GObject interface's marshalling of the same
// call costs several.

#include <JavaScriptCore/JavaScript.h>

#include <memory>
#include <optional>
#include <string>

namespace varnholt::platform {

struct ReleaseScriptString {
    void operator()(JSStringRef string) const { JSStringRelease(string); }
};
// A string of the C interface, released with its owner.
using ScriptString = std::unique_ptr<OpaqueJSString, ReleaseScriptString>;

inline ScriptString script_string(const char* utf8)
{
    return ScriptString(JSStringCreateWithUTF8CString(utf8));
}

// Lets go of a function that HeldFunction kept, and of its context.
struct ReleaseHeldFunction {
    JSGlobalContextRef context;
    void operator()(OpaqueJSValue* function) const
    {
        JSValueUnprotect(context, function);
        JSGlobalContextRelease(context);
    }
};
// A script function kept alive, with its document's context, until it is
// dropped.
using HeldFunction = std::unique_ptr<OpaqueJSValue, ReleaseHeldFunction>;

inline HeldFunction hold_function(JSContextRef context, JSObjectRef function)
{
    const JSGlobalContextRef global = JSGlobalContextRetain(JSContextGetGlobalContext(context));
    JSValueProtect(global, function);
    return HeldFunction(function, { global });
}

// Calls it with one string; what it throws stays in the page.
inline void call_with(const HeldFunction& function, const std::string& text)
{
    const JSGlobalContextRef context = function.get_deleter().context;
    const JSValueRef argument = JSValueMakeString(context, script_string(text.c_str()).get());
    JSObjectCallAsFunction(context, function.get(), nullptr, 1, &argument, nullptr);
}

// The value as a script's String() gives it, in UTF-8; none when that takes
// more than `max_bytes`, when it holds a lone surrogate, which has no UTF-8
// form, or when the conversion throws.
std::optional<std::string> script_text(JSContextRef context, JSValueRef value, std::size_t max_bytes);

} // namespace varnholt::platform
