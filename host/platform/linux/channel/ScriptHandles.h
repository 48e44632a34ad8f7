#pragma once

// Owners and conversions for the engine's C script interface, which the
// extension uses for the page's calls: a call through it costs a fraction
// of a microsecond, where the GObject interface's marshalling of the same
// call costs several.

#include <JavaScriptCore/JavaScript.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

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

// A script function kept alive, with its document's context, until it has
// been called or is dropped.
class HeldFunction {
public:
    HeldFunction(JSContextRef context, JSObjectRef function)
        : m_context(JSGlobalContextRetain(JSContextGetGlobalContext(context)))
        , m_function(function)
    {
        JSValueProtect(m_context, m_function);
    }
    ~HeldFunction() { drop(); }
    HeldFunction(HeldFunction&& other) noexcept
        : m_context(std::exchange(other.m_context, nullptr))
        , m_function(std::exchange(other.m_function, nullptr))
    {
    }
    HeldFunction& operator=(HeldFunction&& other) noexcept
    {
        if (this != &other) {
            drop();
            m_context = std::exchange(other.m_context, nullptr);
            m_function = std::exchange(other.m_function, nullptr);
        }
        return *this;
    }
    HeldFunction(const HeldFunction&) = delete;
    HeldFunction& operator=(const HeldFunction&) = delete;

    // Calls it with one string; what it throws stays in the page.
    void call_with(const std::string& text) const
    {
        const JSValueRef argument = JSValueMakeString(m_context, script_string(text.c_str()).get());
        JSObjectCallAsFunction(m_context, m_function, nullptr, 1, &argument, nullptr);
    }

private:
    void drop()
    {
        if (!m_context)
            return;
        JSValueUnprotect(m_context, m_function);
        JSGlobalContextRelease(m_context);
        m_context = nullptr;
    }

    JSGlobalContextRef m_context;
    JSObjectRef m_function;
};

// The value as a script's String() gives it, in UTF-8; none when that takes
// more than `max_bytes`, when it holds a lone surrogate, which has no UTF-8
// form, or when the conversion throws.
std::optional<std::string> script_text(JSContextRef context, JSValueRef value, std::size_t max_bytes);

} // namespace varnholt::platform
