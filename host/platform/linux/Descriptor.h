#pragma once

#include <unistd.h>

#include <utility>

namespace varnholt::platform {

// Owns one file descriptor and closes it on destruction; the descriptors'
// member of the family whose GLib members are in GlibPtr.h.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    Descriptor(Descriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(-1); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    void reset(int fd)
    {
        if (const int old = std::exchange(m_fd, fd); old >= 0)
            close(old);
    }

    int m_fd = -1;
};

} // namespace varnholt::platform
