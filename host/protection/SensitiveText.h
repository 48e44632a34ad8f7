/*
 * Owns one string that can be moved but not copied, and zeroes it on destruction and before a move
 * assignment replaces it. What view() and c_str() return points into that string, so it must not
 * outlive the object.
 */
#pragma once

#include <sodium.h>

#include <string>
#include <string_view>
#include <utility>

namespace varnholt {

// Text that must not linger in freed memory (key material): wiped when dropped.
class SensitiveText {
public:
    explicit SensitiveText(std::string text)
        : m_text(std::move(text))
    {
    }
    SensitiveText(const SensitiveText&) = delete;
    SensitiveText& operator=(const SensitiveText&) = delete;
    SensitiveText(SensitiveText&& other) noexcept
        : m_text(std::exchange(other.m_text, {}))
    {
    }
    SensitiveText& operator=(SensitiveText&& other) noexcept
    {
        // Without this check, assigning to itself would wipe the text first.
        if (this != &other) {
            wipe();
            m_text = std::exchange(other.m_text, {});
        }
        return *this;
    }
    ~SensitiveText() { wipe(); }

    std::string_view view() const { return m_text; }
    const char* c_str() const { return m_text.c_str(); }

private:
    void wipe() noexcept { sodium_memzero(m_text.data(), m_text.size()); }

    std::string m_text;
};

} // namespace varnholt
