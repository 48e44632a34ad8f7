#pragma once

#include "host/platform/linux/Descriptor.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace varnholt::platform {

// The host's end of the channel, served by a thread of the line's own: each
// frame read is handed to the frame handler on that thread, and its reply
// may be sent from any thread. So neither a call nor its answer waits for the
// UI thread's loop. A frame longer than the bound, a closed or failed socket,
// or a peer that leaves more than `max_unsent_bytes` unread (beyond one
// frame, which always fits) ends the line for good; so does destroying it.
class FrameLine {
    struct Wire;

public:
    // The way back for one frame, under the frame's own number.
    class Reply {
    public:
        // From any thread; false once the line has ended (nothing is sent).
        bool send(std::string_view text) const;

    private:
        friend class FrameLine;
        Reply(std::weak_ptr<Wire> wire, std::uint32_t number);
        std::weak_ptr<Wire> m_wire;
        std::uint32_t m_number;
    };
    using FrameHandler = std::function<void(std::string text, Reply reply)>;

    // Nothing when the line's thread cannot be set up.
    static std::unique_ptr<FrameLine> start(
        Descriptor socket, std::size_t max_frame_bytes, std::size_t max_unsent_bytes, FrameHandler on_frame);
    // Ends the line and waits for its thread, so never from the handler.
    ~FrameLine();
    FrameLine(const FrameLine&) = delete;
    FrameLine& operator=(const FrameLine&) = delete;

    bool open() const;

private:
    FrameLine(std::shared_ptr<Wire> wire, FrameHandler on_frame);
    void serve();

    const std::shared_ptr<Wire> m_wire;
    FrameHandler m_on_frame;
    // Last, so the thread starts once everything it reads is in place.
    std::thread m_thread;
};

} // namespace varnholt::platform
