/*
 * Writes and parses the channel's length-and-number framing on plain byte strings, with no socket
 * involved.
 */
#include "host/platform/linux/channel/ChannelProtocol.h"

#include <bit>
#include <cstring>

namespace varnholt::platform::page_channel {

// Both ends run on the same machine, whose order is the wire's.
static_assert(std::endian::native == std::endian::little);

// Text "hi" with number 7 appends ten bytes: 2 and 7 as four bytes each, then the text.
void append_frame(std::string& out, std::uint32_t number, std::string_view text)
{
    const std::uint32_t header[] = { static_cast<std::uint32_t>(text.size()), number };
    static_assert(sizeof header == kHeaderBytes);
    out.append(reinterpret_cast<const char*>(header), kHeaderBytes);
    out.append(text);
}

bool take_frames(std::string& received, std::size_t max_frame_bytes, Frames& frames)
{
    bool readable = true;
    std::size_t at = 0;
    while (received.size() - at >= kHeaderBytes) {
        std::uint32_t header[2];
        std::memcpy(header, received.data() + at, kHeaderBytes);
        const auto [length, number] = header;
        // Checked before waiting for the body, so an oversized frame is refused from its header
        // alone.
        if (length > max_frame_bytes) {
            readable = false;
            break;
        }
        // Cannot wrap below zero, as the loop condition guarantees a whole header.
        if (received.size() - at - kHeaderBytes < length)
            break;
        frames.emplace_back(number, received.substr(at + kHeaderBytes, length));
        at += kHeaderBytes + length;
    }
    // Erased once for all frames taken, rather than shifting the buffer for each.
    received.erase(0, at);
    return readable;
}

} // namespace varnholt::platform::page_channel
