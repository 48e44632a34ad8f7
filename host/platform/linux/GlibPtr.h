#pragma once

#include <glib-object.h>

#include <type_traits>
#include <utility>

namespace varnholt::platform {

// Owns one GLib-allocated resource and gives it back with `Release` on
// destruction: a GObject reference, a GError, a string from g_malloc, a boxed
// or reference-counted type. `Retain`, where the type can be shared, takes a
// new reference. Every GLib resource of the platform layer goes through this
// one handle, so none is freed by hand.
template<typename T, auto Release, auto Retain = nullptr>
class GlibPtr {
public:
    GlibPtr() = default;
    // Takes over a reference or allocation the caller already owns (a
    // "transfer full" result).
    static GlibPtr adopt(T* resource) { return GlibPtr(resource); }
    // Takes a new reference to a resource someone else owns.
    static GlibPtr retain(T* resource) requires(!std::is_null_pointer_v<decltype(Retain)>)
    {
        return GlibPtr(resource ? static_cast<T*>(Retain(resource)) : nullptr);
    }

    GlibPtr(GlibPtr&& other) noexcept
        : m_resource(std::exchange(other.m_resource, nullptr))
    {
    }
    GlibPtr& operator=(GlibPtr&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_resource, nullptr));
        return *this;
    }
    GlibPtr(const GlibPtr&) = delete;
    GlibPtr& operator=(const GlibPtr&) = delete;
    ~GlibPtr() { reset(nullptr); }

    T* get() const { return m_resource; }
    T* operator->() const { return m_resource; }
    T& operator*() const { return *m_resource; }
    explicit operator bool() const { return m_resource != nullptr; }

    // Hands the resource over to a callee that takes ownership.
    [[nodiscard]] T* release() { return std::exchange(m_resource, nullptr); }

    // For a GLib out-parameter (`GError**`, `gchar**`): drops what is held and
    // lets the callee fill the handle.
    T** out()
    {
        reset(nullptr);
        return &m_resource;
    }

private:
    explicit GlibPtr(T* resource)
        : m_resource(resource)
    {
    }
    void reset(T* resource)
    {
        if (T* old = std::exchange(m_resource, resource))
            Release(old);
    }

    T* m_resource = nullptr;
};

namespace glib_release {

// A list that holds one reference to each of its objects.
inline void object_list(GList* list)
{
    g_list_free_full(list, g_object_unref);
}

// A source attached to a main context: it is detached as it is let go.
inline void attached_source(GSource* source)
{
    g_source_destroy(source);
    g_source_unref(source);
}

} // namespace glib_release

// A GObject reference; `retain` sinks a floating one.
template<typename T>
using GObjectPtr = GlibPtr<T, g_object_unref, g_object_ref_sink>;

using GErrorPtr = GlibPtr<GError, g_error_free>;
// A string from g_malloc (g_strdup, g_file_get_uri, ...).
using GCharPtr = GlibPtr<char, g_free>;
using GBytesPtr = GlibPtr<GBytes, g_bytes_unref, g_bytes_ref>;
using GHashTablePtr = GlibPtr<GHashTable, g_hash_table_unref, g_hash_table_ref>;
using GVariantPtr = GlibPtr<GVariant, g_variant_unref, g_variant_ref_sink>;
using GUriPtr = GlibPtr<GUri, g_uri_unref, g_uri_ref>;
using GObjectListPtr = GlibPtr<GList, glib_release::object_list>;
// A source while it is set up; once attached, its context holds its own
// reference.
using SourcePtr = GlibPtr<GSource, g_source_unref, g_source_ref>;
using AttachedSourcePtr = GlibPtr<GSource, glib_release::attached_source>;

} // namespace varnholt::platform
