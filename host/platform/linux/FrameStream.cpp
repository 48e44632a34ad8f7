/*
 * Carries numbered frames over a non-blocking socket on a GLib main loop, without a thread or a
 * lock. A read source collects input and hands whole frames to the handler; send() writes at once,
 * and a write source exists only while the socket is full. Handlers may destroy the stream from
 * inside its own methods, so code that goes on after a handler first checks a copy of `m_alive`.
 * The stream belongs to the thread that runs its main context.
 */
#include "host/platform/linux/FrameStream.h"

#include "host/platform/linux/FrameCodec.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>
#include <vector>

namespace varnholt::platform {

namespace {

// Read per wake-up before the frames read so far are handed on, so that one
// busy peer neither starves the main loop nor piles up unbounded input.
constexpr std::size_t kReadPerWakeup = 1024 * 1024;

AttachedSourcePtr watch(GSocket* socket, GIOCondition condition, GSocketSourceFunc callback, gpointer self)
{
    auto source = AttachedSourcePtr::adopt(g_socket_create_source(socket, condition, nullptr));
    g_source_set_callback(source.get(), G_SOURCE_FUNC(callback), self, nullptr);
    // Attached to the calling thread's default context, so callbacks run on the loop of the thread
    // that made the stream.
    g_source_attach(source.get(), g_main_context_get_thread_default());
    return source;
}

} // namespace

std::unique_ptr<FrameStream> FrameStream::adopt(
    int fd, std::size_t max_frame_bytes, FrameHandler on_frame, ClosedHandler on_closed)
{
    GError* error = nullptr;
    auto socket = GObjectPtr<GSocket>::adopt(g_socket_new_from_fd(fd, &error));
    // On failure GLib leaves the descriptor to the caller, so it is closed here; on success the
    // GSocket owns it.
    if (!socket) {
        g_clear_error(&error);
        close(fd);
        return nullptr;
    }
    // The send and receive loops rely on this: they stop at "would block", where a blocking socket
    // would hang the main loop.
    g_socket_set_blocking(socket.get(), FALSE);
    return std::unique_ptr<FrameStream>(
        new FrameStream(std::move(socket), max_frame_bytes, std::move(on_frame), std::move(on_closed)));
}

FrameStream::FrameStream(
    GObjectPtr<GSocket> socket, std::size_t max_frame_bytes, FrameHandler on_frame, ClosedHandler on_closed)
    : m_socket(std::move(socket))
    , m_max_frame_bytes(max_frame_bytes)
    , m_on_frame(std::move(on_frame))
    , m_on_closed(std::move(on_closed))
{
    m_reading = watch(m_socket.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this);
}

// Clears the shared flag first, for calls of this stream still on the stack. The sources go before
// the socket they watch. The closed handler is not called: it reports an end, not the owner's own
// destruction.
FrameStream::~FrameStream()
{
    *m_alive = false;
    m_reading = {};
    m_writing = {};
    g_socket_close(m_socket.get(), nullptr);
}

bool FrameStream::send(std::uint32_t number, std::string_view text)
{
    if (!m_open)
        return false;
    frame_codec::append(m_unsent, number, text);
    // With a write source in place, earlier bytes are still waiting and on_writable() sends this
    // frame after them. A failed flush() may have run the closed handler and destroyed the stream,
    // so no member is read after it.
    if (!m_writing && !flush())
        return false;
    return true;
}

// False only when the stream has ended, after which it may no longer exist. A full socket counts
// as success: the rest waits from `m_sent` on, and the write source calls again when there is
// room.
bool FrameStream::flush()
{
    while (m_sent < m_unsent.size()) {
        GError* error = nullptr;
        const gssize wrote
            = g_socket_send(m_socket.get(), m_unsent.data() + m_sent, m_unsent.size() - m_sent, nullptr, &error);
        if (wrote < 0) {
            const bool full = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            g_clear_error(&error);
            if (!full) {
                end();
                return false;
            }
            if (!m_writing)
                m_writing = watch(m_socket.get(), G_IO_OUT, on_writable, this);
            return true;
        }
        m_sent += static_cast<std::size_t>(wrote);
    }
    m_unsent.clear();
    m_sent = 0;
    m_writing = {};
    return true;
}

gboolean FrameStream::on_writable(GSocket*, GIOCondition, gpointer self)
{
    auto* stream = static_cast<FrameStream*>(self);
    // A copy that outlives the stream, since flush() can end it and the closed handler may destroy
    // it.
    const auto alive = stream->m_alive;
    stream->flush();
    // flush() has dropped this source once the queue is empty or the stream ended.
    return *alive && stream->m_writing ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean FrameStream::on_readable(GSocket*, GIOCondition, gpointer self)
{
    return static_cast<FrameStream*>(self)->read_available();
}

// Waits for an answer without running the main loop; every frame that arrives meanwhile goes to
// the usual handler, which is what can make `answered` true. False on timeout, on a failed poll,
// or when the stream was destroyed or ended without the answer.
bool FrameStream::read_until(
    const std::function<bool()>& answered, std::chrono::microseconds limit, std::chrono::microseconds look)
{
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto deadline = started + limit;
    const auto look_end = started + std::min(look, limit);
    const auto alive = m_alive;
    pollfd watched { g_socket_get_fd(m_socket.get()), POLLIN, 0 };
    while (m_open && !answered()) {
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        // Looking costs less than sleeping and being woken while the answer
        // is expected any moment.
        const auto left = now < look_end ? std::chrono::nanoseconds::zero() : deadline - now;
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // During the look the wait is zero and the loop spins; after it, one sleep may last until
        // the deadline. With a limit of 2 s and a look of 100 µs, a round at 500 µs has 1.9995 s
        // left, split into 1 s and 999500000 ns.
        const timespec wait { static_cast<time_t>(nanoseconds / 1000000000),
            static_cast<long>(nanoseconds % 1000000000) };
        const int ready = ppoll(&watched, 1, &wait, nullptr);
        // A signal only interrupts the sleep; the next round works out the time left anew.
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0) {
            read_available();
            if (!*alive)
                return false;
        }
    }
    // Asked once more because the answer may have come in the same read as the end of the stream.
    return answered();
}

gboolean FrameStream::read_available()
{
    bool ended = false;
    std::size_t read = 0;
    std::array<char, 64 * 1024> chunk;
    // Stops after 1 MiB even if more is there; the read source then fires again, with other
    // sources getting their turn in between.
    while (read < kReadPerWakeup) {
        GError* error = nullptr;
        const gssize got = g_socket_receive(m_socket.get(), chunk.data(), chunk.size(), nullptr, &error);
        if (got < 0) {
            ended = !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            g_clear_error(&error);
            break;
        }
        if (got == 0) {
            ended = true;
            break;
        }
        m_received.append(chunk.data(), static_cast<std::size_t>(got));
        read += static_cast<std::size_t>(got);
    }

    frame_codec::Frames frames;
    // An overlong frame leaves no way to find the next one, so it is handled like the peer's end,
    // after the frames before it.
    if (!frame_codec::take(m_received, m_max_frame_bytes, frames))
        ended = true;

    // A handler may end or destroy the stream; nothing of it is touched after that.
    const auto alive = m_alive;
    for (auto& [number, text] : frames) {
        if (!*alive || !m_open)
            return G_SOURCE_REMOVE;
        m_on_frame(number, std::move(text));
    }
    if (!*alive)
        return G_SOURCE_REMOVE;
    // Comes after the handlers, so the last frames are delivered before the closed handler runs.
    // `m_open` is checked because a handler's failed send may already have ended the stream.
    if (ended && m_open) {
        end();
        return G_SOURCE_REMOVE;
    }
    return m_open ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Clearing `m_open` first makes a second call do nothing, so the closed handler runs at most once.
// The socket is shut down but not closed, which leaves the descriptor valid until the destructor.
void FrameStream::end()
{
    if (!m_open)
        return;
    m_open = false;
    m_reading = {};
    m_writing = {};
    g_socket_shutdown(m_socket.get(), TRUE, TRUE, nullptr);
    // Last: the handler may destroy the stream.
    if (m_on_closed)
        m_on_closed();
}

} // namespace varnholt::platform
