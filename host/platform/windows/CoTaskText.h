#pragma once

#include <windows.h>

#include <objbase.h>

#include <string_view>
#include <utility>

namespace varnholt::platform {

// A wide text that the web view hands out and the caller frees with
// CoTaskMemFree.
class CoTaskText {
public:
    CoTaskText() = default;
    ~CoTaskText() { CoTaskMemFree(m_text); }
    CoTaskText(const CoTaskText&) = delete;
    CoTaskText& operator=(const CoTaskText&) = delete;

    LPWSTR* out()
    {
        CoTaskMemFree(std::exchange(m_text, nullptr));
        return &m_text;
    }
    std::wstring_view view() const { return m_text ? std::wstring_view(m_text) : std::wstring_view(); }

private:
    LPWSTR m_text = nullptr;
};

} // namespace varnholt::platform
