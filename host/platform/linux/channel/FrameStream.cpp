/*
 * Serves a FrameSocket from a GLib main loop: a readable socket leads to read_available(), which
 * passes each whole frame to the frame handler, and send() writes at once or leaves the rest to a
 * writable watch. read_until() does the same reading by polling, without running the loop. Each
 * way of ending goes through end(). Handlers may destroy the stream, so code that runs after one
 * consults a copy of m_alive before touching a member.
 */
#include "host/platform/linux/channel/FrameStream.h"

#include <glib-unix.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace varnholt::platform {

namespace {

AttachedSourcePtr watch(int fd, GIOCondition condition, GUnixFDSourceFunc callback, gpointer self)
{
    // A null thread default stands for the global context, so the callbacks run wherever that
    // context is iterated.
    auto source = AttachedSourcePtr::adopt(g_unix_fd_source_new(fd, condition));
    g_source_set_callback(source.get(), G_SOURCE_FUNC(callback), self, nullptr);
    g_source_attach(source.get(), g_main_context_get_thread_default());
    return source;
}

} // namespace

FrameStream::FrameStream(Descriptor socket, std::size_t max_frame_bytes, FrameHandler on_frame, ClosedHandler on_closed)
    : m_socket(std::move(socket), max_frame_bytes)
    , m_on_frame(std::move(on_frame))
    , m_on_closed(std::move(on_closed))
{
    // Hang-ups and errors are watched too: they lead to the same read, which then reports the end.
    m_reading = watch(m_socket.fd(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this);
}

FrameStream::~FrameStream()
{
    *m_alive = false;
}

bool FrameStream::send(std::uint32_t number, std::string_view text)
{
    if (!m_open)
        return false;
    m_socket.queue(number, text);
    // An existing writable watch means earlier frames are still waiting, so this one just joins
    // them.
    return m_writing || flush();
}

bool FrameStream::flush()
{
    if (!m_socket.flush()) {
        end();
        return false;
    }
    // Writability is watched only while bytes wait: a socket with room is ready all the time and
    // would keep the loop spinning.
    if (m_socket.unwritten() == 0)
        m_writing = {};
    else if (!m_writing)
        m_writing = watch(m_socket.fd(), G_IO_OUT, on_writable, this);
    return true;
}

gboolean FrameStream::on_writable(gint, GIOCondition, gpointer self)
{
    auto* stream = static_cast<FrameStream*>(self);
    // Copied before flush(), which may end the stream and so run a handler that destroys it.
    const auto alive = stream->m_alive;
    stream->flush();
    // flush() has dropped this source once the queue is empty or the stream ended.
    return *alive && stream->m_writing ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean FrameStream::on_readable(gint, GIOCondition, gpointer self)
{
    return static_cast<FrameStream*>(self)->read_available();
}

bool FrameStream::read_until(
    const std::function<bool()>& answered, std::chrono::microseconds limit, std::chrono::microseconds look)
{
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto deadline = started + limit;
    // With a limit of 1000 µs and a look of 150 µs, ppoll is called with no timeout for the first
    // 150 µs, then sleeps for at most the remaining 850. The minimum keeps the look inside the
    // limit.
    const auto look_end = started + std::min(look, limit);
    const auto alive = m_alive;
    pollfd watched { m_socket.fd(), POLLIN, 0 };
    while (m_open && !answered()) {
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        // Looking costs less than sleeping and being woken while the answer
        // is expected any moment.
        const auto left = now < look_end ? std::chrono::nanoseconds::zero() : deadline - now;
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait { static_cast<time_t>(nanoseconds / 1000000000),
            static_cast<long>(nanoseconds % 1000000000) };
        const int ready = ppoll(&watched, 1, &wait, nullptr);
        // An interrupted or timed-out poll goes round again, where the condition and the deadline
        // are checked afresh.
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0) {
            read_available();
            if (!*alive)
                return false;
        }
    }
    // Asked once more because the answer may have been among the last frames before the stream
    // ended.
    return answered();
}

gboolean FrameStream::read_available()
{
    page_channel::Frames frames;
    const bool readable = m_socket.read(frames);
    // A handler may end or destroy the stream; nothing of it is touched after that.
    const auto alive = m_alive;
    for (auto& [number, text] : frames) {
        if (!*alive || !m_open)
            return G_SOURCE_REMOVE;
        m_on_frame(number, std::move(text));
    }
    if (!*alive)
        return G_SOURCE_REMOVE;
    // Only now, after the frames that came ahead of the end have been handed on.
    if (!readable) {
        end();
        return G_SOURCE_REMOVE;
    }
    return m_open ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void FrameStream::end()
{
    if (!m_open)
        return;
    // Cleared first, so a handler that sends or causes another end() finds the stream closed and
    // the closing handler cannot run twice.
    m_open = false;
    m_reading = {};
    m_writing = {};
    m_socket.shut();
    // Last: the handler may destroy the stream.
    if (m_on_closed)
        m_on_closed();
}

} // namespace varnholt::platform
