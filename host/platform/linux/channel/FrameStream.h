#pragma once

#include "host/platform/linux/GlibPtr.h"
#include "host/platform/linux/channel/FrameSocket.h"

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace varnholt::platform {

// The page's end of the channel, served on the thread's default main
// context. A frame longer than the bound, or a closed or failed socket, ends
// the stream for good: `on_closed` runs once, and it may destroy the stream.
class FrameStream {
public:
    using FrameHandler = std::function<void(std::uint32_t number, std::string text)>;
    using ClosedHandler = std::function<void()>;

    FrameStream(Descriptor socket, std::size_t max_frame_bytes, FrameHandler on_frame, ClosedHandler on_closed);
    ~FrameStream();
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    // Queues one frame; false once the stream has ended (nothing is sent).
    bool send(std::uint32_t number, std::string_view text);
    bool open() const { return m_open; }

    // Holds the thread until `answered()` holds, for at most `limit`, handing
    // on each frame that arrives meanwhile as the main loop would; it keeps
    // looking without sleeping for the first `look` of that. True when
    // `answered()` held; false at the limit or when the stream ended (or was
    // destroyed by a handler) before that.
    bool read_until(
        const std::function<bool()>& answered, std::chrono::microseconds limit, std::chrono::microseconds look = {});

private:
    static gboolean on_readable(gint, GIOCondition, gpointer self);
    static gboolean on_writable(gint, GIOCondition, gpointer self);
    // Reads what the socket holds and hands on the whole frames; may end or
    // destroy the stream.
    gboolean read_available();
    // False once the stream has ended.
    bool flush();
    void end();

    FrameSocket m_socket;
    FrameHandler m_on_frame;
    ClosedHandler m_on_closed;
    AttachedSourcePtr m_reading;
    AttachedSourcePtr m_writing;
    bool m_open = true;
    // Shared with the callbacks in flight, which learn from it that a handler
    // destroyed the stream.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace varnholt::platform
