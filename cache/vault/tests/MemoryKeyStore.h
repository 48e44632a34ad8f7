#pragma once

#include "cache/vault/KeyStore.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace varnholt::testing {

// A key store in memory. It can be slow to write (to widen a race), or keep
// another value than the one written (another process storing at the same time).
class MemoryKeyStore final : public KeyStore {
public:
    explicit MemoryKeyStore(std::optional<std::string> value = std::nullopt)
        : m_value(std::move(value))
    {
    }

    std::optional<SensitiveText> read() override
    {
        std::lock_guard lock(m_mutex);
        if (!m_value)
            return std::nullopt;
        return SensitiveText(*m_value);
    }

    void write(std::string_view key_text) override
    {
        std::this_thread::sleep_for(write_delay);
        std::lock_guard lock(m_mutex);
        ++writes;
        m_value = kept_instead.value_or(std::string(key_text));
    }

    std::optional<std::string> value() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    std::chrono::milliseconds write_delay { 0 };
    std::optional<std::string> kept_instead;
    std::atomic<int> writes { 0 };

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_value;
};

} // namespace varnholt::testing
