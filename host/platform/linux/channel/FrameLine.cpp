#include "host/platform/linux/channel/FrameLine.h"

#include "host/platform/linux/channel/FrameSocket.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace varnholt::platform {

// The socket and what waits to be written on it, shared by the line's thread
// and every reply in flight; the last of them closes the socket. Only the
// line's thread reads, under no lock; writing and ending take the lock.
struct FrameLine::Wire {
    Wire(Descriptor socket_fd, Descriptor wake_fd, std::size_t max_frame, std::size_t max_unsent)
        : socket(std::move(socket_fd), max_frame)
        , wake(std::move(wake_fd))
        , max_unsent_bytes(max_unsent)
    {
    }

    bool send(std::uint32_t number, std::string_view text)
    {
        std::lock_guard lock(mutex);
        if (ended)
            return false;
        const std::size_t waiting = socket.unwritten();
        if (waiting > 0 && waiting + page_channel::kHeaderBytes + text.size() > max_unsent_bytes) {
            end_locked();
            return false;
        }
        socket.queue(number, text);
        // Behind others, it goes when the line's thread finds room for them.
        if (waiting > 0)
            return true;
        if (!socket.flush())
            end_locked();
        // What did not fit now waits for the line's thread to see room.
        if (!ended && socket.unwritten() > 0)
            rouse();
        return !ended;
    }

    void end_locked()
    {
        if (ended)
            return;
        ended = true;
        // The peer sees the end at once, whoever still holds the wire.
        socket.shut();
        rouse();
    }

    bool open()
    {
        std::lock_guard lock(mutex);
        return !ended;
    }

    // Wakes the line's thread to look at the wire again.
    void rouse() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto wrote = write(wake.get(), &one, sizeof one);
    }

    FrameSocket socket;
    const Descriptor wake;
    const std::size_t max_unsent_bytes;
    std::mutex mutex;
    bool ended = false;
};

FrameLine::Reply::Reply(std::weak_ptr<Wire> wire, std::uint32_t number)
    : m_wire(std::move(wire))
    , m_number(number)
{
}

bool FrameLine::Reply::send(std::string_view text) const
{
    const auto wire = m_wire.lock();
    return wire && wire->send(m_number, text);
}

std::unique_ptr<FrameLine> FrameLine::start(
    Descriptor socket, std::size_t max_frame_bytes, std::size_t max_unsent_bytes, FrameHandler on_frame)
{
    Descriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake)
        return nullptr;
    auto wire = std::make_shared<Wire>(std::move(socket), std::move(wake), max_frame_bytes, max_unsent_bytes);
    try {
        return std::unique_ptr<FrameLine>(new FrameLine(std::move(wire), std::move(on_frame)));
    } catch (const std::system_error&) {
        return nullptr;
    }
}

FrameLine::FrameLine(std::shared_ptr<Wire> wire, FrameHandler on_frame)
    : m_wire(std::move(wire))
    , m_on_frame(std::move(on_frame))
    , m_thread([this] { serve(); })
{
}

FrameLine::~FrameLine()
{
    {
        std::lock_guard lock(m_wire->mutex);
        m_wire->end_locked();
    }
    m_thread.join();
}

bool FrameLine::open() const
{
    return m_wire->open();
}

void FrameLine::serve()
{
    Wire& wire = *m_wire;
    while (true) {
        short wanted = POLLIN;
        {
            std::lock_guard lock(wire.mutex);
            if (wire.ended)
                return;
            if (wire.socket.unwritten() > 0)
                wanted |= POLLOUT;
        }
        std::array<pollfd, 2> fds { { { wire.socket.fd(), wanted, 0 }, { wire.wake.get(), POLLIN, 0 } } };
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            std::lock_guard lock(wire.mutex);
            wire.end_locked();
            return;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = read(wire.wake.get(), &count, sizeof count);
        }
        if (fds[0].revents & POLLOUT) {
            std::lock_guard lock(wire.mutex);
            if (!wire.socket.flush())
                wire.end_locked();
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        page_channel::Frames frames;
        const bool readable = wire.socket.read(frames);
        for (auto& [number, text] : frames) {
            if (!wire.open())
                return;
            m_on_frame(std::move(text), Reply(m_wire, number));
        }
        if (!readable) {
            std::lock_guard lock(wire.mutex);
            wire.end_locked();
            return;
        }
    }
}

} // namespace varnholt::platform
