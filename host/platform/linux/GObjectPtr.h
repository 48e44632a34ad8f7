#pragma once

#include <glib-object.h>

#include <utility>

namespace varnholt::platform {

// Owns one strong reference to a GObject and drops it on destruction.
template<typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller already owns (a "transfer full" result).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Takes a new reference; sinks a floating one.
    static GObjectPtr retain(T* object)
    {
        return GObjectPtr(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
    }

    GObjectPtr(GObjectPtr&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    GObjectPtr& operator=(GObjectPtr&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_object, nullptr));
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    ~GObjectPtr() { reset(nullptr); }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    explicit GObjectPtr(T* object)
        : m_object(object)
    {
    }
    void reset(T* object)
    {
        if (m_object)
            g_object_unref(m_object);
        m_object = object;
    }

    T* m_object = nullptr;
};

} // namespace varnholt::platform
