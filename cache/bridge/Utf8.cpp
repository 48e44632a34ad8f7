/*
 * Walks text one UTF-8 sequence at a time, either to judge it or to repair it. Both public
 * functions step by what valid_sequence_length returns, so they agree on which bytes are valid,
 * and 0 is its one sign of failure.
 */
#include "cache/bridge/Utf8.h"

#include <cstdint>

namespace varnholt {
namespace {

// Length of the valid sequence that starts at `at`, or 0 when it is invalid.
std::size_t valid_sequence_length(std::string_view text, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // These bounds apply to the second byte alone; later bytes take the full 0x80 to 0xBF. E0 80
    // 80 fails here because 0x80 is below 0xA0.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    // Must precede the reads below: E2 82 at the end of the text needs three bytes and has two.
    if (at + length > text.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = valid_sequence_length(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = valid_sequence_length(text, at);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            // Skips just one byte, so a valid character after a broken sequence survives: E2 82 41
            // gives two U+FFFD and then "A".
            ++at;
        } else {
            result.append(text.substr(at, length));
            at += length;
        }
    }
    return result;
}

} // namespace varnholt
