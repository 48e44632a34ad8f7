/*
 * Carries numbered frames over a non-blocking stream socket. Incoming bytes collect in m_received
 * until take_frames can cut whole frames from its front; outgoing frames are laid end to end in
 * m_unsent, which flush() drains as far as the socket allows. On the wire a frame is its text's
 * length, its number, then the text.
 */
#include "host/platform/linux/channel/FrameSocket.h"

#include <sys/socket.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

namespace varnholt::platform {

namespace page_channel {

// Both ends run on the same machine, whose order is the wire's.
static_assert(std::endian::native == std::endian::little);

void append_frame(std::string& out, std::uint32_t number, std::string_view text)
{
    const std::uint32_t header[] = { static_cast<std::uint32_t>(text.size()), number };
    static_assert(sizeof header == kHeaderBytes);
    out.append(reinterpret_cast<const char*>(header), kHeaderBytes);
    out.append(text);
}

// `at` moves past whole frames only, so a partial one stays at the front of `received` for the
// next call. Given the 13 bytes of a "hello" frame and 3 bytes of the next, one frame is taken and
// those 3 bytes remain.
bool take_frames(std::string& received, std::size_t max_frame_bytes, Frames& frames)
{
    bool readable = true;
    std::size_t at = 0;
    while (received.size() - at >= kHeaderBytes) {
        std::uint32_t header[2];
        std::memcpy(header, received.data() + at, kHeaderBytes);
        const auto [length, number] = header;
        // Checked on the header alone, so an overlong frame is refused before its text is
        // collected.
        if (length > max_frame_bytes) {
            readable = false;
            break;
        }
        if (received.size() - at - kHeaderBytes < length)
            break;
        frames.emplace_back(number, received.substr(at + kHeaderBytes, length));
        at += kHeaderBytes + length;
    }
    received.erase(0, at);
    return readable;
}

} // namespace page_channel

FrameSocket::FrameSocket(Descriptor socket, std::size_t max_frame_bytes)
    : m_socket(std::move(socket))
    , m_max_frame_bytes(max_frame_bytes)
{
}

bool FrameSocket::read(page_channel::Frames& frames)
{
    bool readable = true;
    std::size_t read = 0;
    std::array<char, 64 * 1024> chunk;
    // The cap keeps a busy peer from holding the caller here; what is left waits in the socket for
    // the next call.
    while (read < page_channel::kReadPerWakeup) {
        const ssize_t got = recv(fd(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Zero bytes is the peer's end; an empty socket is no failure.
            readable = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
        m_received.append(chunk.data(), static_cast<std::size_t>(got));
        read += static_cast<std::size_t>(got);
    }
    // take_frames stands first so that frames received just before the end are still handed out.
    return page_channel::take_frames(m_received, m_max_frame_bytes, frames) && readable;
}

void FrameSocket::queue(std::uint32_t number, std::string_view text)
{
    page_channel::append_frame(m_unsent, number, text);
}

bool FrameSocket::flush()
{
    while (m_sent < m_unsent.size()) {
        const ssize_t wrote
            = send(fd(), m_unsent.data() + m_sent, m_unsent.size() - m_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote < 0 && errno == EINTR)
            continue;
        // m_sent keeps what was written so far, so the next flush resumes in the middle of a frame
        // if need be.
        if (wrote < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        m_sent += static_cast<std::size_t>(wrote);
    }
    m_unsent.clear();
    m_sent = 0;
    return true;
}

void FrameSocket::shut()
{
    m_unsent.clear();
    m_sent = 0;
    shutdown(fd(), SHUT_RDWR);
}

} // namespace varnholt::platform
