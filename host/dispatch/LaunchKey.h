#pragma once

#include <string>
#include <string_view>

namespace varnholt {

// The random value made once per launch and placed into every page with the
// bridge; a call that does not carry it is never executed.
class LaunchKey {
public:
    // 16 random bytes from the system's generator, as 32 lower-case hex digits.
    static LaunchKey generate();
    // A fixed key, for tools and tests that drive the dispatcher directly.
    explicit LaunchKey(std::string text);

    const std::string& text() const { return m_text; }
    // Compares in constant time, so the key cannot be guessed byte by byte.
    bool matches(std::string_view candidate) const;

private:
    std::string m_text;
};

} // namespace varnholt
