#pragma once

#include "host/protection/KeyStore.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace varnholt::testing {

// A key store in memory. It can be slow to write (to widen a race), or keep
// another value than the one written (another process storing at the same
// time). Stores made by share() see the same key and lock, like two programs
// of one user.
class MemoryKeyStore final : public KeyStore {
public:
    explicit MemoryKeyStore(std::optional<std::string> value = std::nullopt)
        : m_shared(std::make_shared<Shared>())
    {
        m_shared->value = std::move(value);
    }

    std::unique_ptr<MemoryKeyStore> share() const
    {
        return std::unique_ptr<MemoryKeyStore>(new MemoryKeyStore(m_shared));
    }

    std::optional<SensitiveText> read() override
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->value)
            return std::nullopt;
        return SensitiveText(*m_shared->value);
    }

    void write(std::string_view key_text) override
    {
        std::this_thread::sleep_for(m_shared->write_delay);
        std::lock_guard lock(m_shared->mutex);
        ++m_shared->writes;
        m_shared->value = m_shared->kept_instead.value_or(std::string(key_text));
    }

    void remove() override
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->value.reset();
    }

    std::unique_ptr<Lock> lock() override { return std::make_unique<Held>(m_shared->change); }

    std::optional<std::string> value() const
    {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->value;
    }
    int writes() const { return m_shared->writes; }
    void set_write_delay(std::chrono::milliseconds delay) { m_shared->write_delay = delay; }
    void keep_instead(std::string value) { m_shared->kept_instead = std::move(value); }

private:
    struct Shared {
        std::mutex mutex;
        std::mutex change;
        std::optional<std::string> value;
        std::chrono::milliseconds write_delay { 0 };
        std::optional<std::string> kept_instead;
        std::atomic<int> writes { 0 };
    };
    struct Held final : Lock {
        explicit Held(std::mutex& mutex)
            : lock(mutex)
        {
        }
        std::unique_lock<std::mutex> lock;
    };

    explicit MemoryKeyStore(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {
    }

    std::shared_ptr<Shared> m_shared;
};

} // namespace varnholt::testing
