/*
 * Carries numbered frames over a socket with a thread of its own. That thread polls, cuts the
 * input into frames and runs the handler, while replies may be sent from any thread: they write
 * directly when nothing is queued and otherwise leave the rest to the line's thread. Both sides
 * meet in Wire, whose mutex guards the queue and the `ended` flag. Once `ended` is set it stays
 * set, and every later send fails.
 */
#include "host/platform/linux/FrameLine.h"

#include "host/platform/linux/FrameCodec.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace varnholt::platform {

namespace {

// Read per wake-up before the frames read so far are handed on, so that one
// busy peer cannot pile up unbounded input.
constexpr std::size_t kReadPerWakeup = 1024 * 1024;

} // namespace

// The socket and what waits to be written on it, shared by the line's thread
// and every reply in flight; the last of them closes the socket.
struct FrameLine::Wire {
    Wire(int socket_fd, int wake_fd, std::size_t max_unsent)
        : socket(socket_fd)
        , wake(wake_fd)
        , max_unsent_bytes(max_unsent)
    {
    }
    ~Wire()
    {
        close(socket);
        close(wake);
    }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    // True means written or queued, not received by the peer. Appending under the lock keeps
    // frames from different threads whole and in order.
    bool send(std::uint32_t number, std::string_view text)
    {
        std::lock_guard lock(mutex);
        if (ended)
            return false;
        const std::size_t waiting = unsent.size() - sent;
        // The limit applies only behind other data, so a single frame of any size can pass on an
        // idle line. With a limit of 100 and 60 bytes waiting, a text of 32 just fits (60 + 8 +
        // 32), while one of 33 ends the line: a peer that does not read is cut off.
        if (waiting > 0 && waiting + frame_codec::kHeaderBytes + text.size() > max_unsent_bytes) {
            end_locked();
            return false;
        }
        frame_codec::append(unsent, number, text);
        // Behind others, it goes when the line's thread finds room for them.
        if (waiting > 0)
            return true;
        flush_locked();
        // What did not fit now waits for the line's thread to see room.
        if (!ended && sent < unsent.size())
            rouse();
        return !ended;
    }

    // Writes what the socket takes now.
    void flush_locked()
    {
        // `sent` marks how far the queue has gone out: if the socket takes 40 of 100 bytes and is
        // then full, the other 60 stay for the next POLLOUT. MSG_NOSIGNAL turns a closed peer into
        // an error instead of a SIGPIPE that would end the process.
        while (sent < unsent.size()) {
            const ssize_t wrote
                = ::send(socket, unsent.data() + sent, unsent.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (wrote < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    end_locked();
                return;
            }
            sent += static_cast<std::size_t>(wrote);
        }
        unsent.clear();
        sent = 0;
    }

    // Needs the mutex held; a second call does nothing. It shuts the socket down but leaves
    // closing to the destructor, so the descriptor's number cannot be reused while a thread still
    // polls or sends on it.
    void end_locked()
    {
        if (ended)
            return;
        ended = true;
        unsent.clear();
        sent = 0;
        // The peer sees the end at once, whoever still holds the wire.
        shutdown(socket, SHUT_RDWR);
        rouse();
    }

    // Wakes the line's thread to look at the wire again.
    void rouse() const
    {
        const std::uint64_t one = 1;
        // Wake-ups add up in the eventfd's counter. A write can fail only when the counter is
        // full, and then the thread is due to wake anyway, so the result does not matter.
        [[maybe_unused]] const auto wrote = write(wake, &one, sizeof one);
    }

    const int socket;
    const int wake;
    const std::size_t max_unsent_bytes;
    std::mutex mutex;
    std::string unsent;
    std::size_t sent = 0;
    bool ended = false;
};

FrameLine::Reply::Reply(std::weak_ptr<Wire> wire, std::uint32_t number)
    : m_wire(std::move(wire))
    , m_number(number)
{
}

bool FrameLine::Reply::send(std::string_view text) const
{
    // Holds the wire for the length of the send, so the socket stays open even if the line is
    // destroyed meanwhile.
    const auto wire = m_wire.lock();
    return wire && wire->send(m_number, text);
}

// Takes over `fd` in every case: when nullptr is returned it has been closed, either here or by
// the wire's destructor after the thread could not be started.
std::unique_ptr<FrameLine> FrameLine::start(
    int fd, std::size_t max_frame_bytes, std::size_t max_unsent_bytes, FrameHandler on_frame)
{
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        close(fd);
        return nullptr;
    }
    auto wire = std::make_shared<Wire>(fd, wake, max_unsent_bytes);
    try {
        return std::unique_ptr<FrameLine>(new FrameLine(std::move(wire), max_frame_bytes, std::move(on_frame)));
    } catch (const std::system_error&) {
        return nullptr;
    }
}

FrameLine::FrameLine(std::shared_ptr<Wire> wire, std::size_t max_frame_bytes, FrameHandler on_frame)
    : m_wire(std::move(wire))
    , m_max_frame_bytes(max_frame_bytes)
    , m_on_frame(std::move(on_frame))
    , m_thread([this] { serve(); })
{
}

// The lock is released before the join because serve() needs it to see the end. The join waits for
// a running handler to return, so the line must not be destroyed from within its own handler.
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
    std::lock_guard lock(m_wire->mutex);
    return !m_wire->ended;
}

void FrameLine::serve()
{
    Wire& wire = *m_wire;
    std::string received;
    while (true) {
        short wanted = POLLIN;
        {
            std::lock_guard lock(wire.mutex);
            if (wire.ended)
                return;
            if (wire.sent < wire.unsent.size())
                wanted |= POLLOUT;
        }
        std::array<pollfd, 2> fds { { { wire.socket, wanted, 0 }, { wire.wake, POLLIN, 0 } } };
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            std::lock_guard lock(wire.mutex);
            wire.end_locked();
            return;
        }
        if (fds[1].revents & POLLIN) {
            // Reading resets the counter; otherwise the next poll would return at once.
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = read(wire.wake, &count, sizeof count);
        }
        if (fds[0].revents & POLLOUT) {
            std::lock_guard lock(wire.mutex);
            wire.flush_locked();
        }
        // A hang-up or error also goes to read_frames(), which takes what the peer sent before it
        // and then finds the end.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !read_frames(received))
            return;
    }
}

bool FrameLine::read_frames(std::string& received)
{
    Wire& wire = *m_wire;
    bool ending = false;
    std::size_t read = 0;
    std::array<char, 64 * 1024> chunk;
    // At most 16 full chunks of 64 KiB per call. What is left stays in the socket, and the next
    // poll reports it again.
    while (read < kReadPerWakeup) {
        const ssize_t got = recv(wire.socket, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ending = errno != EAGAIN && errno != EWOULDBLOCK;
            break;
        }
        if (got == 0) {
            ending = true;
            break;
        }
        received.append(chunk.data(), static_cast<std::size_t>(got));
        read += static_cast<std::size_t>(got);
    }
    frame_codec::Frames frames;
    if (!frame_codec::take(received, m_max_frame_bytes, frames))
        ending = true;
    // The handler runs on the line's thread without the lock, so it may reply at once, or keep the
    // Reply and answer later from another thread. Until it returns, nothing more is read.
    for (auto& [number, text] : frames) {
        if (!open())
            return false;
        m_on_frame(std::move(text), Reply(m_wire, number));
    }
    // Ended only now, so that whole frames received ahead of the end, or ahead of an overlong
    // frame, still reach the handler.
    if (ending) {
        std::lock_guard lock(wire.mutex);
        wire.end_locked();
        return false;
    }
    return true;
}

} // namespace varnholt::platform
