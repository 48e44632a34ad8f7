#include "host/platform/linux/channel/ChannelProtocol.h"

namespace varnholt::platform::page_channel {

namespace {

std::uint32_t read_u32(const char* bytes)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

void append_u32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

} // namespace

void append_frame(std::string& out, std::uint32_t number, std::string_view text)
{
    append_u32(out, static_cast<std::uint32_t>(text.size()));
    append_u32(out, number);
    out.append(text);
}

bool take_frames(std::string& received, std::size_t max_frame_bytes, Frames& frames)
{
    bool readable = true;
    std::size_t at = 0;
    while (received.size() - at >= kHeaderBytes) {
        const std::uint32_t length = read_u32(received.data() + at);
        if (length > max_frame_bytes) {
            readable = false;
            break;
        }
        if (received.size() - at - kHeaderBytes < length)
            break;
        frames.emplace_back(read_u32(received.data() + at + 4), received.substr(at + kHeaderBytes, length));
        at += kHeaderBytes + length;
    }
    received.erase(0, at);
    return readable;
}

} // namespace varnholt::platform::page_channel
