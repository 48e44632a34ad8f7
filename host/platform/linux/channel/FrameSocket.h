#pragma once

#include "host/platform/linux/Descriptor.h"
#include "host/platform/linux/channel/ChannelProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnholt::platform {

// One end of the channel's socket, read and written without ever blocking:
// the frames read so far and those still to be written. Both ends build on
// it, the page's on its main loop (FrameStream) and the host's on a thread of
// its own (FrameLine). Reading and writing share nothing but the socket, so
// one thread may read while another writes.
class FrameSocket {
public:
    FrameSocket(Descriptor socket, std::size_t max_frame_bytes);

    // Reads what the socket holds now (at most kReadPerWakeup) and moves the
    // whole frames into `frames`. False once nothing more can be read: the
    // peer left, the socket failed, or a frame is longer than the bound (the
    // frames before it are still taken).
    bool read(page_channel::Frames& frames);

    // Queues one frame behind those still unwritten.
    void queue(std::uint32_t number, std::string_view text);
    std::size_t unwritten() const { return m_unsent.size() - m_sent; }
    // Writes what the socket takes now; false when it failed.
    bool flush();

    // Ends both ways, dropping what is unwritten: the peer sees the end at
    // once.
    void shut();
    int fd() const { return m_socket.get(); }

private:
    const Descriptor m_socket;
    const std::size_t m_max_frame_bytes;
    std::string m_received;
    std::string m_unsent;
    std::size_t m_sent = 0;
};

} // namespace varnholt::platform
